// Two splits of a square matrix by its non-zero pattern, for powers whose entries span more than
// one scale can hold.
// - Independent blocks: index sets that no non-zero entry links. A symmetric permutation makes the
//   matrix block diagonal with them as its blocks, and each block of e^A is that block's own
//   exponential; the zeros between them stay zeros.
// - Strongly connected blocks: index sets in which every index leads to every other through
//   non-zero entries (row to column). Listed in topological order they make the matrix block
//   upper triangular, and so every power and e^A: a diagonal block of e^A is the exponential of
//   that block alone, and an entry between two blocks depends only on the blocks on the paths from
//   the first to the second.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace omnar_ops::exponential {

// Index sets, each ascending.
using IndexBlocks = std::vector<std::vector<std::size_t>>;

// The independent blocks of the finite row-major n × n `a`, in order of their first index. O(n²).
IndexBlocks independent_blocks(std::span<const float> a, std::size_t n);

// The strongly connected blocks, in topological order: a non-zero entry leads from a block to
// itself or to a later one. O(n²).
IndexBlocks strongly_connected_blocks(std::span<const float> a, std::size_t n);

}  // namespace omnar_ops::exponential
