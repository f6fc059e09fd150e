// Block-wise pairwise summation of an invocation's chains: the stack, the push and the collapse.
#include "application/reduction/block_stack.hpp"

#include <bit>

#include "application/reduction/register_tree.hpp"
#include "base/text.hpp"

namespace tarvex_webgpu::reduction {

std::string BlockStack::declare() const {
    std::string text = "    var blocks = 0u;\n";
    // The 0.0 never reaches a total: push and collapse read a level just when its bit in `blocks`
    // is set.
    for (std::uint32_t level = 0; level < levels; ++level)
        text += base::cat("    var stack_", level, " = 0.0;\n");
    return text;
}

// The carry runs through the levels below the lowest free one, which then takes the block.
std::string BlockStack::push() const {
    std::string text = register_tree("block_total", chains, [](std::uint32_t c) {
        return base::cat("chain_", c);
    });
    // With blocks = 3 the free level is 2: the block takes in stack_0, then stack_1, and lands in
    // stack_2, and blocks becomes 4.
    text += "    var carried = block_total;\n    let free_level = countTrailingZeros(~blocks);\n";
    for (std::uint32_t level = 0; level < levels; ++level) {
        text += base::cat("    if (free_level > ", level, "u) {\n        carried = combine(stack_",
                          level, ", carried);\n    }\n");
        text += base::cat("    if (free_level == ", level, "u) {\n        stack_", level,
                          " = carried;\n    }\n");
    }
    // Without this restart the next block would count the elements of this one again.
    for (std::uint32_t c = 0; c < chains; ++c)
        text += base::cat("    chain_", c, " = f32(", identity, ");\n");
    return text + "    blocks = blocks + 1u;\n";
}

std::string BlockStack::whole_blocks(std::string_view length, std::string_view counter,
                                     std::uint32_t step, std::string_view fold) const {
    // The bound subtracts, because `counter` plus a whole block could wrap in u32; `counter` must
    // therefore not start above `length`. The push sits inside the loop's braces, so its `let`
    // names are new in each round.
    return base::cat("    for (; ", length, " - ", counter, " >= ", step * kBlockSteps, "u;) {\n",
                     "        for (var block_step = 0u; block_step < ", kBlockSteps,
                     "u; block_step = block_step + 1u) {\n", fold, "        ", counter, " = ",
                     counter, " + ", step, "u;\n", "        }\n", push(), "    }\n");
}

// A lane without a finished block (every line shorter than one) skips the levels at once.
std::string BlockStack::collapse() const {
    std::string text = "    var invocation_total = lane_total;\n    if (blocks != 0u) {\n";
    // Higher levels hold earlier blocks, so going up with the level on the left keeps the order:
    // blocks = 5 gives combine(stack_2, combine(stack_0, lane_total)).
    for (std::uint32_t level = 0; level < levels; ++level) {
        text += base::cat("        if (((blocks >> ", level, "u) & 1u) == 1u) {\n",
                          "            invocation_total = combine(stack_", level,
                          ", invocation_total);\n        }\n");
    }
    return text + "    }\n";
}

std::uint32_t block_stack_levels(std::uint32_t elements_per_step, std::uint32_t block_steps) {
    // Eight elements a step and 64 steps give 3 + 6 = 9, so 23 levels.
    const std::uint32_t per_block_log2 =
        std::bit_width(elements_per_step) - 1 + std::bit_width(block_steps) - 1;
    return per_block_log2 >= 32 ? 1 : 32 - per_block_log2;
}

}  // namespace tarvex_webgpu::reduction
