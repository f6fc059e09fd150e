// Straight-line halving trees for the reduction kernels.
#include "application/reduction/register_tree.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tarvex_webgpu::reduction {

namespace {

// Emits the subtree over the positions first, first + step, ... of `count` and returns the name
// of its value: the subtree of the even multiples of step on the left, of the odd ones on the
// right, exactly as the level of stride `step` combines them.
std::string emit_subtree(std::string& text, std::string_view result, std::uint32_t& next,
                         std::uint32_t count, std::uint32_t first, std::uint32_t step,
                         const std::function<std::string(std::uint32_t)>& leaf) {
    // The number is taken before the recursion but the line is written after it. For count 4 the
    // leaves come out as 0, 2, 1, 3: _1 combines 0 and 2, _4 combines 1 and 3, and the root _0
    // combines those two and is written last.
    std::string name = base::cat(result, "_", next++);
    if (step >= count) {
        text += base::cat("    let ", name, " = ", leaf(first), ";\n");
        return name;
    }
    // Two statements, not two calls inside one expression: both append to `text` and advance
    // `next`, and C++ leaves the evaluation order of arguments open.
    const std::string lhs = emit_subtree(text, result, next, count, first, step * 2, leaf);
    const std::string rhs = emit_subtree(text, result, next, count, first + step, step * 2, leaf);
    text += base::cat("    let ", name, " = combine(", lhs, ", ", rhs, ");\n");
    return name;
}

}  // namespace

std::string register_tree(std::string_view result, std::uint32_t count,
                          const std::function<std::string(std::uint32_t)>& leaf) {
    // With count 3 the walk would ask for leaf(3), and with 0 for leaf(0).
    base::fatal_unless(count != 0 && (count & (count - 1)) == 0,
                       "invariant: a register tree has 2^k values");
    std::string text;
    std::uint32_t next = 0;
    const std::string root = emit_subtree(text, result, next, count, 0, 1, leaf);
    text += base::cat("    let ", result, " = ", root, ";\n");
    return text;
}

std::string combine_function(std::string_view element, std::string_view combine) {
    return base::cat("fn combine(lhs: ", element, ", rhs: ", element, ") -> ", element,
                     " {\n    return ", combine, ";\n}\n");
}

std::string declare_chains(std::uint32_t count, std::string_view identity) {
    std::string text;
    for (std::uint32_t c = 0; c < count; ++c)
        text += base::cat("    var chain_", c, " = f32(", identity, ");\n");
    return text;
}

std::string fold_chains(std::uint32_t count, std::string_view function,
                        const std::function<std::string(std::uint32_t)>& arguments) {
    std::string text;
    // Each line updates its own chain alone, for example `chain_1 = fold(chain_1, row + t + 32u,
    // n);` in the final kernel at width 256.
    for (std::uint32_t c = 0; c < count; ++c) {
        text += base::cat("        chain_", c, " = ", function, "(chain_", c, ", ", arguments(c),
                          ");\n");
    }
    return text;
}

std::string chain_tree(std::uint32_t count) {
    // BlockStack::collapse starts from the name `lane_total`, so its text must come after this
    // tree's.
    return register_tree("lane_total", count,
                         [](std::uint32_t c) { return base::cat("chain_", c); });
}

std::string shared_tree(std::uint32_t count, std::string_view shared, std::string_view first) {
    return register_tree("block_total", count, [&](std::uint32_t j) {
        return base::cat(shared, "[", first, " + ", j, "u]");
    });
}

std::uint32_t chains_per_invocation(std::uint32_t width) {
    // The min keeps width / chains at 1, not 0, for widths below 8.
    return std::min<std::uint32_t>(width, 8);
}

std::uint32_t lanes_per_block(std::uint32_t width) {
    // Width 4 has 4 lanes of one value, width 256 has 8 of 32, and width 1024 has 32 of 32.
    return std::max(std::min<std::uint32_t>(width, 8), width / 32);
}

}  // namespace tarvex_webgpu::reduction
