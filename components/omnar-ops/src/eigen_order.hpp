// Stable orderings of eigenvalues and singular values by index.
//
// An insertion sort: stable, and well defined for any comparison, so a NaN (which makes the
// floating-point order partial) can never send it outside the array. The values come from
// O(n³) algorithms, so its O(n²) worst case is never the cost that matters.
#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace omnar_ops {

// The indices 0..n−1, stably ordered so that `before(a, b)` true puts index a ahead of b.
template <class Before>
std::vector<std::size_t> stable_index_order(std::size_t n, Before before) {
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t x = idx[i];
        std::size_t j = i;
        for (; j > 0 && before(x, idx[j - 1]); --j) idx[j] = idx[j - 1];
        idx[j] = x;
    }
    return idx;
}

}  // namespace omnar_ops
