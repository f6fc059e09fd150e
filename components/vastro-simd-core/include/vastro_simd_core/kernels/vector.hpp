// Dot product, axpy, row-wise axpy and batched row-wise axpy, written once over any lane type.
//
// The arithmetic is fixed to the bit: which products are fused, the order partial sums are
// combined in, and that tails take a separately rounded product and sum. Every kernel tests its
// extents first and touches no memory when they fail.
//
// These templates are instantiated in translation units compiled for wider instruction sets.
// Anything they call that does not depend on the lane type must stay out of line in a baseline
// translation unit (the extent checks), so that no differently compiled copy of it can exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vastro_simd_core/extents.hpp"
#include "vastro_simd_core/lanes.hpp"
#include "vastro_simd_core/status.hpp"

namespace vastro_simd_core {

// Σ a[i]·b[i]: four accumulators over quad blocks (the first quad block plain products), the
// leftover whole blocks fused into their sum, one horizontal reduction, then an unfused tail.
template <SimdKernel K>
DotResult dispatch_dot_kernel(std::span<const float> a, std::span<const float> b) {
    const KernelStatus status = check_lengths_equal(a.size(), b.size());
    if (status != KernelStatus::Done) return std::unexpected(status);
    constexpr std::size_t L = K::lanes;
    const float* pa = a.data();
    const float* pb = b.data();
    const std::size_t n = a.size();
    const std::size_t quad_end = n / (4 * L) * (4 * L);
    const std::size_t block_end = n / L * L;

    typename K::Register s = K::zero();
    std::size_t i = 0;
    bool started = false;
    if (quad_end > 0) {
        auto acc0 = K::mul(K::load_unaligned(pa), K::load_unaligned(pb));
        auto acc1 = K::mul(K::load_unaligned(pa + L), K::load_unaligned(pb + L));
        auto acc2 = K::mul(K::load_unaligned(pa + 2 * L), K::load_unaligned(pb + 2 * L));
        auto acc3 = K::mul(K::load_unaligned(pa + 3 * L), K::load_unaligned(pb + 3 * L));
        for (i = 4 * L; i < quad_end; i += 4 * L) {
            acc0 = K::fmadd(K::load_unaligned(pa + i), K::load_unaligned(pb + i), acc0);
            acc1 = K::fmadd(K::load_unaligned(pa + i + L), K::load_unaligned(pb + i + L), acc1);
            acc2 = K::fmadd(K::load_unaligned(pa + i + 2 * L), K::load_unaligned(pb + i + 2 * L),
                            acc2);
            acc3 = K::fmadd(K::load_unaligned(pa + i + 3 * L), K::load_unaligned(pb + i + 3 * L),
                            acc3);
        }
        s = K::add(K::add(K::add(acc0, acc1), acc2), acc3);
        started = true;
    }
    for (; i < block_end; i += L) {
        const auto block_a = K::load_unaligned(pa + i);
        const auto block_b = K::load_unaligned(pb + i);
        s = started ? K::fmadd(block_a, block_b, s) : K::mul(block_a, block_b);
        started = true;
    }
    float sum = started ? K::sum_reduce(s) : 0.0f;
    for (; i < n; ++i) {
        const float product = pa[i] * pb[i];
        sum = sum + product;
    }
    return sum;
}

// y += alpha·x: fused whole blocks, four per step, each stored before the next is loaded; the
// tail unfused.
template <SimdKernel K>
KernelStatus dispatch_axpy_kernel(std::span<const float> x, std::span<float> y, float alpha) {
    const KernelStatus status = check_lengths_equal(x.size(), y.size());
    if (status != KernelStatus::Done) return status;
    constexpr std::size_t L = K::lanes;
    const float* px = x.data();
    float* py = y.data();
    const std::size_t n = x.size();
    const std::size_t quad_end = n / (4 * L) * (4 * L);
    const std::size_t block_end = n / L * L;
    const auto v = K::splat(alpha);
    std::size_t i = 0;
    for (; i < quad_end; i += 4 * L) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4 * L; j += L) {
            K::store_unaligned(py + i + j, K::fmadd(K::load_unaligned(px + i + j), v,
                                                    K::load_unaligned(py + i + j)));
        }
    }
    for (; i < block_end; i += L) {
        K::store_unaligned(py + i,
                           K::fmadd(K::load_unaligned(px + i), v, K::load_unaligned(py + i)));
    }
    for (; i < n; ++i) {
        const float product = px[i] * alpha;
        py[i] = product + py[i];
    }
    return KernelStatus::Done;
}

// Row r of y (from r·y_stride) += alphas[r]·x over the first cols columns; gaps between rows
// are never touched.
template <SimdKernel K>
KernelStatus dispatch_axpy_rows_kernel(std::span<const float> alphas, std::span<const float> x,
                                       std::span<float> y, std::uint64_t y_stride,
                                       std::uint64_t rows, std::uint64_t cols) {
    const KernelStatus status =
        check_axpy_rows_extents(alphas.size(), x.size(), y.size(), y_stride, rows, cols);
    if (status != KernelStatus::Done || rows == 0 || cols == 0) return status;
    constexpr std::size_t L = K::lanes;
    const float* px = x.data();
    const std::size_t block_end = cols / L * L;
    for (std::size_t r = 0; r < rows; ++r) {
        const float alpha = alphas[r];
        const auto v = K::splat(alpha);
        float* row = y.data() + r * y_stride;
        std::size_t j = 0;
        for (; j < block_end; j += L) {
            K::store_unaligned(row + j,
                               K::fmadd(K::load_unaligned(px + j), v, K::load_unaligned(row + j)));
        }
        for (; j < cols; ++j) {
            const float product = px[j] * alpha;
            row[j] = product + row[j];
        }
    }
    return KernelStatus::Done;
}

// c[i·c_stride + j] += Σ_l a[l·rows + i]·b[l·cols + j]: each block of an output row stays in a
// register for all k steps, so c is read and written once per call.
template <SimdKernel K>
KernelStatus dispatch_axpy_rows_batch_kernel(std::span<const float> a, std::span<const float> b,
                                             std::span<float> c, std::uint64_t c_stride,
                                             std::uint64_t rows, std::uint64_t k,
                                             std::uint64_t cols) {
    const BatchExtents extents =
        check_axpy_rows_batch_extents(a.size(), b.size(), c.size(), c_stride, rows, k, cols);
    if (extents.error) return KernelStatus::Refused;
    if (extents.empty) return KernelStatus::Done;
    constexpr std::size_t L = K::lanes;
    const float* pa = a.data();
    const float* pb = b.data();
    const std::size_t block_end = cols / L * L;
    for (std::size_t i = 0; i < rows; ++i) {
        float* row = c.data() + i * c_stride;
        std::size_t q = 0;
        for (; q < block_end; q += L) {
            auto acc = K::load_unaligned(row + q);
            for (std::size_t l = 0; l < k; ++l) {
                acc =
                    K::fmadd(K::load_unaligned(pb + l * cols + q), K::splat(pa[l * rows + i]), acc);
            }
            K::store_unaligned(row + q, acc);
        }
        for (; q < cols; ++q) {
            float g = row[q];
            for (std::size_t l = 0; l < k; ++l) {
                const float product = pa[l * rows + i] * pb[l * cols + q];
                g = product + g;
            }
            row[q] = g;
        }
    }
    return KernelStatus::Done;
}

}  // namespace vastro_simd_core
