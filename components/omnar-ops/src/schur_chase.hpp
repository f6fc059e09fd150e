// The bulge chase of one Francis double-shift step, laid out for memory: Q is kept transposed
// (a reflection of Q's columns k..k+2 becomes one of Qᵀ's contiguous rows), and a reflection
// of H's columns reaches at once only the rows the chase still reads (the bulge's own rows and
// those of a group not yet passed); rows the bulge has left behind take their column
// reflections in a batch after the chase, a group of rows at a time through a transposed tile.
// Each entry still sees the same operations in the same order as when every reflection was
// applied at once to every row: rows the chase has passed are read by nothing else until the
// chase ends.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace omnar_ops::schur::francis {

inline constexpr float smallest_normal = std::numeric_limits<float>::min();

// The n × n matrix under iteration, row-major with rows `stride` floats apart.
struct Matrix {
    std::span<float> values;
    std::size_t n;
    std::size_t stride;
    float& operator()(std::size_t i, std::size_t j) const { return values[i * stride + j]; }
};

// A row stride for an n × n working copy whose rows, an odd number of cache lines apart, fall
// into different cache sets: a column walk over a power-of-two stride keeps evicting itself.
std::size_t padded_stride(std::size_t n);

// The reflector I − beta·v·vᵀ of one chase step, v = (p − alpha, q, r) (r only when `three`).
// alpha·unscale is the subdiagonal entry the step leaves behind.
struct BulgeReflector {
    std::array<float, 3> v;
    float beta;
    float alpha;
    float unscale;
    bool three;
    bool present;  // false for a step whose bulge needed no reflection

    std::span<const float> entries() const { return {v.data(), three ? 3u : 2u}; }
};

// What the chases of one iteration share: the scratch of the row reflections, the reflectors
// of the chase under way, and the tile of the batched column reflections.
struct ChaseWork {
    explicit ChaseWork(std::size_t n);

    std::vector<float> scratch;
    std::vector<BulgeReflector> reflectors;  // indexed by step − lo
    std::vector<float> tile;
    // Whether every entry two or more rows below the diagonal is +0.0, so that a column
    // reflection leaves such rows as they are and can skip them.
    bool zero_below_subdiagonal = false;
};

// Whether the entries two or more rows below the diagonal of `h` are all +0.0.
bool zero_below_subdiagonal(const Matrix& h);

// Chases the bulge started by `first` down the window lo..hi. The accumulating instance updates
// whole rows and columns of H and the rows of `qt` (Qᵀ, row-major); the other confines every
// update to the window.
template <bool Accumulate>
void chase(const Matrix& h, std::span<float> qt, std::size_t lo, std::size_t hi,
           std::array<float, 3> first, ChaseWork& work);

// apply_left over columns b..c of rows whose columns b..first_needed − 1 hold +0.0, which a
// finite reflector leaves as they are: the same bits, without reading most of those zeros.
void apply_left_from(std::span<const float> v, float beta, std::size_t k, std::size_t b,
                     std::size_t first_needed, std::size_t c, std::span<float> h,
                     std::size_t stride, std::span<float> scratch);

}  // namespace omnar_ops::schur::francis
