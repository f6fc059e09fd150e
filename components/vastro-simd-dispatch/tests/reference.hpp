// An independent scalar model of the kernels' arithmetic for a lane count L (4, 8 or 16): the
// same fused and unfused steps, in the same order, one float at a time. The tiled product's
// model is the plain fma loop the kernels must all equal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reference {

using Lanes = std::vector<float>;

// Writing a step as product() then sum() means two roundings, where std::fmaf rounds once. The
// models choose between the two forms deliberately, so folding these helpers into one expression
// could change the last bit of a result.
inline float product(float a, float b) { return a * b; }
inline float sum(float a, float b) { return a + b; }

// The horizontal sum in each lane type's fixed order.
inline float sum_reduce(const Lanes& v) {
    // Four lanes are added strictly left to right, ((v0 + v1) + v2) + v3, not pairwise as the
    // wider types are.
    if (v.size() == 4) return sum(sum(sum(v[0], v[1]), v[2]), v[3]);
    Lanes t(v.size() / 2);
    // Folds the upper half onto the lower. For 8 lanes the full order is ((v0 + v4) + (v2 + v6)) +
    // ((v1 + v5) + (v3 + v7)); 16 lanes fold once more, through u, before the same final step.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = sum(v[i], v[i + t.size()]);
    if (t.size() == 4) return sum(sum(t[0], t[2]), sum(t[1], t[3]));
    Lanes u(4);
    for (std::size_t i = 0; i < 4; ++i) u[i] = sum(t[i], t[i + 4]);
    return sum(sum(u[0], u[2]), sum(u[1], u[3]));
}

// Runs in three stages: four accumulators over blocks of 4 * L, one accumulator over the remaining
// blocks of L, then single elements. With n = 37 and L = 4, quad_end is 32 and block_end 36,
// leaving one tail element; with L = 16, quad_end is 0 and block_end 32, leaving five. b must be
// at least as long as a, since only a's size is read.
inline float dot(std::size_t L, std::span<const float> a, std::span<const float> b) {
    const std::size_t n = a.size();
    const std::size_t quad_end = n / (4 * L) * (4 * L);
    const std::size_t block_end = n / L * L;
    Lanes s(L, 0.0f);
    bool started = false;
    std::size_t i = 0;
    if (quad_end > 0) {
        std::vector<Lanes> acc(4, Lanes(L));
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t lane = 0; lane < L; ++lane) {
                // The first quad block is a plain product, not a fused step onto zero. The two
                // differ for a negative zero: -0.0 * 1 stays -0.0, while fma(-0.0, 1, +0.0) gives
                // +0.0.
                acc[j][lane] = product(a[j * L + lane], b[j * L + lane]);
            }
        }
        for (i = 4 * L; i < quad_end; i += 4 * L) {
            for (std::size_t j = 0; j < 4; ++j) {
                for (std::size_t lane = 0; lane < L; ++lane) {
                    const std::size_t e = i + j * L + lane;
                    acc[j][lane] = std::fmaf(a[e], b[e], acc[j][lane]);
                }
            }
        }
        for (std::size_t lane = 0; lane < L; ++lane) {
            // The accumulators merge lane by lane in the order 0, 1, 2, 3; a pairwise merge would
            // round differently.
            s[lane] = sum(sum(sum(acc[0][lane], acc[1][lane]), acc[2][lane]), acc[3][lane]);
        }
        started = true;
    }
    for (; i < block_end; i += L) {
        for (std::size_t lane = 0; lane < L; ++lane) {
            // After a quad stage the remaining blocks go on fusing into the merged lanes. Without
            // one, for n below 4 * L, the first block is a product that overwrites the zeros in s.
            s[lane] = started ? std::fmaf(a[i + lane], b[i + lane], s[lane])
                              : product(a[i + lane], b[i + lane]);
        }
        started = true;
    }
    // Below L elements no block ran, so the total starts at +0.0. The tail is added after the
    // reduction, in index order, with two roundings per element.
    float total = started ? sum_reduce(s) : 0.0f;
    for (; i < n; ++i) total = sum(total, product(a[i], b[i]));
    return total;
}

// Elements before `fused_end` take one fused step, the rest a product and a sum.
inline float axpy_element(float x, float alpha, float y, bool fused) {
    return fused ? std::fmaf(x, alpha, y) : sum(product(x, alpha), y);
}

inline void axpy(std::size_t L, std::span<const float> x, std::span<float> y, float alpha) {
    // For 11 elements and L = 4, fused_end is 8: the last three elements round twice.
    const std::size_t fused_end = x.size() / L * L;
    for (std::size_t i = 0; i < x.size(); ++i) {
        y[i] = axpy_element(x[i], alpha, y[i], i < fused_end);
    }
}

inline void axpy_rows(std::size_t L, std::span<const float> alphas, std::span<const float> x,
                      std::span<float> y, std::size_t y_stride, std::size_t rows,
                      std::size_t cols) {
    const std::size_t fused_end = cols / L * L;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < cols; ++j) {
            // Only the first cols elements of each row are visited, so the gap up to y_stride
            // keeps its contents.
            float& out = y[r * y_stride + j];
            out = axpy_element(x[j], alphas[r], out, j < fused_end);
        }
    }
}

inline void axpy_rows_batch(std::size_t L, std::span<const float> a, std::span<const float> b,
                            std::span<float> c, std::size_t c_stride, std::size_t rows,
                            std::size_t k, std::size_t cols) {
    const std::size_t fused_end = cols / L * L;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            float g = c[i * c_stride + j];
            for (std::size_t l = 0; l < k; ++l) {
                // a is grouped by l, with rows coefficients in each group, while b holds k packed
                // rows of cols elements. Each c element takes its k steps in rising l from its old
                // value, so k = 0 leaves it as it was.
                const float coefficient = a[l * rows + i];
                const float element = b[l * cols + j];
                g = j < fused_end ? std::fmaf(element, coefficient, g)
                                  : sum(product(coefficient, element), g);
            }
            c[i * c_stride + j] = g;
        }
    }
}

// Each row: a fused chain per lane over the column chunks, the tail chunk zero-padded (its
// padding lanes still take a fused step with 0 × 0), then the lane sum added to y.
inline void gemv_strided(std::size_t L, std::span<const float> a, std::span<const float> x,
                         std::span<float> y, std::size_t rows, std::size_t cols,
                         std::size_t stride) {
    // Rounds up: 5 columns at L = 4 make two chunks, the second with one real element and three of
    // padding.
    const std::size_t chunks = (cols + L - 1) / L;
    for (std::size_t i = 0; i < rows; ++i) {
        Lanes acc(L, 0.0f);
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            for (std::size_t lane = 0; lane < L; ++lane) {
                const std::size_t j = chunk * L + lane;
                // The bound check also keeps the last chunk from reading past the end of a row or
                // of x.
                const float aij = j < cols ? a[i * stride + j] : 0.0f;
                const float xj = j < cols ? x[j] : 0.0f;
                acc[lane] = std::fmaf(aij, xj, acc[lane]);
            }
        }
        // The old y enters once, after the reduction, and does not seed the chain.
        y[i] = sum(sum_reduce(acc), y[i]);
    }
}

inline void gemv_transpose_strided(std::size_t L, std::span<const float> a,
                                   std::span<const float> x, std::span<float> y, std::size_t rows,
                                   std::size_t cols, std::size_t stride) {
    // The fused limit runs along the columns, the direction of the lanes: y[j] is fused over all
    // rows or over none.
    const std::size_t fused_end = cols / L * L;
    for (std::size_t j = 0; j < cols; ++j) {
        float t = y[j];
        for (std::size_t i = 0; i < rows; ++i) {
            t = j < fused_end ? std::fmaf(x[i], a[i * stride + j], t)
                              : sum(t, product(x[i], a[i * stride + j]));
        }
        y[j] = t;
    }
}

// c ← fma(A[i,l], B[l,j], c) for l = 0..k-1, from the old value of C.
inline void gemm(std::span<const float> a, std::span<const float> b, std::span<float> c,
                 std::size_t m, std::size_t n, std::size_t k) {
    // No lane count appears because every element is fused, those at the edges included. All
    // instances must therefore give the same bits here, unlike in the other models.
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float acc = c[i * n + j];
            for (std::size_t l = 0; l < k; ++l) acc = std::fmaf(a[i * k + l], b[l * n + j], acc);
            c[i * n + j] = acc;
        }
    }
}

}  // namespace reference
