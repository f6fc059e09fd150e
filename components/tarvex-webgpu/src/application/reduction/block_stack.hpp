// WGSL text that sums a long lane in blocks, combined pairwise, so that its rounding error grows
// with the logarithm of its length instead of the length.
//
// An invocation folds its chains (register_tree.hpp) one step after another. With these snippets
// its fold is cut into blocks of kBlockSteps steps: a finished block's chains are combined by the
// halving tree over them, and that value is pushed onto the invocation's stack of subtree sums, a
// binary counter (`blocks`) telling which levels are occupied; it is carried up while its level
// is taken (stack_<level> holds the earlier blocks, so it stays on the left). At the end the
// chains' own tree (`lane_total`, the last, partial block) is combined with the occupied levels
// from the lowest up into `invocation_total`. An invocation that finishes no block pushes
// nothing, so its total keeps the plain fold's order and bits.
//
// Every level is a named variable, not an element of an indexed array: an indexed private array
// costs a gather and a scatter per access on a device that runs invocations as SIMD lanes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex_webgpu::reduction {

// Steps of one block: 64 equal values sum within a few ulp, and a push every 64 steps is cheap.
inline constexpr std::uint32_t kBlockSteps = 64;

// The stack's WGSL for `chains` chains starting from `identity`, `levels` deep.
struct BlockStack {
    std::uint32_t chains;
    std::uint32_t levels;
    std::string_view identity;

    // `var blocks` and `var stack_<level>`.
    std::string declare() const;
    // Pushes the finished block and restarts the chains.
    std::string push() const;
    // A loop over the whole blocks of a lane, before the kernel's own loop takes the steps left:
    // while `length` - `counter` covers a block, kBlockSteps times `fold` and `counter` += `step`,
    // then the push. Its inner loop has a fixed count and no test of the block's end.
    std::string whole_blocks(std::string_view length, std::string_view counter, std::uint32_t step,
                             std::string_view fold) const;
    // `var invocation_total`: `lane_total` with the occupied levels folded in.
    std::string collapse() const;
};

// Levels enough for every block count of a lane whose steps cover `elements_per_step` elements
// each, for lines of up to 2^32 elements.
std::uint32_t block_stack_levels(std::uint32_t elements_per_step,
                                 std::uint32_t block_steps = kBlockSteps);

}  // namespace tarvex_webgpu::reduction
