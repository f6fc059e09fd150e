// WGSL text that walks levels of a reduction's halving tree in one invocation's registers.
//
// The halving tree over 2^k positions combines, at each level, position p with p + stride
// (stride = 2^(k-1), ..., 1), the lower position on the left. The levels of stride >= s never
// mix positions of different residues mod s, so an invocation holding the positions r, r + s,
// r + 2s, ... can walk those levels alone and leave exactly the value that the shared-memory tree
// would hold at position r; the last log2(s) levels then combine the s residues. These helpers
// write such a walk as straight-line code, in the order a pairwise sum of the positions in
// bit-reversed order would take (so few values are live at once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvex_webgpu::reduction {

// Lines of WGSL ending in `let <result> = ...;`: the halving tree over `count` values (a power of
// two), value j being the WGSL expression leaf(j), combined as `combine(lhs, rhs)`. Temporaries
// are named <result>_<n>.
std::string register_tree(std::string_view result, std::uint32_t count,
                          const std::function<std::string(std::uint32_t)>& leaf);

// The WGSL function `combine` that the trees call, over the operation's combine snippet (which
// names its operands `lhs` and `rhs`).
std::string combine_function(std::string_view element, std::string_view combine);

// Folds run side by side in one invocation: `var chain_<c> = f32(<identity>);` for c < count,
// and a loop body of one step per chain, `chain_<c> = <function>(chain_<c>, <arguments(c)>);`
// (the kernels define `fold`, which tests the bounds, and `combine_element`, which does not).
std::string declare_chains(std::uint32_t count, std::string_view identity);
std::string fold_chains(std::uint32_t count, std::string_view function,
                        const std::function<std::string(std::uint32_t)>& arguments);

// The halving tree over the chains, as `lane_total`, and over `count` values of the workgroup
// array `shared` starting at `first` (a WGSL expression), as `block_total`.
std::string chain_tree(std::uint32_t count);
std::string shared_tree(std::uint32_t count, std::string_view shared, std::string_view first);

// Lanes folded side by side by one invocation of a lane-strided kernel: one SIMD vector's worth.
std::uint32_t chains_per_invocation(std::uint32_t width);

// Lanes per block of the block-tiled kernels: each holds width / lanes positions in registers.
// Eight lanes fill one vector of the device's SIMD; wider blocks keep at most 32 positions per
// lane so that the straight-line code stays short.
std::uint32_t lanes_per_block(std::uint32_t width);

}  // namespace tarvex_webgpu::reduction
