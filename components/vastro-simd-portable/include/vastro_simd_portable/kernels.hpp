// The kernels instantiated over the portable lanes. They are compiled once, in this component;
// callers reach them as vastro_simd_core::dispatch_*_kernel<Scalar>.
#pragma once

#include <cstddef>

#include "vastro_simd_core/kernels/gemm.hpp"
#include "vastro_simd_core/kernels/gemv.hpp"
#include "vastro_simd_core/kernels/product_f64.hpp"
#include "vastro_simd_core/kernels/vector.hpp"
#include "vastro_simd_core/kernels/wide_sums.hpp"
#include "vastro_simd_portable/lanes.hpp"
#include "vastro_simd_portable/lanes_f64.hpp"

namespace vastro_simd_portable {
// Doubles per vector of the portable wide sums: two fill the baseline's 128-bit registers.
inline constexpr std::size_t kWideLanes = 2;
}  // namespace vastro_simd_portable

// Lists the ten kernel instances once, with `prefix` put before each, so that the declarations in
// this header and the definitions in kernels.cpp cannot drift apart. The seven float kernels run
// on Scalar; the two forms of the double product and the wide sums run on ScalarF64. The wide sums
// take their vector width as a separate argument, kWideLanes, which is 2 although a ScalarF64
// register holds 4. Each signature must match its template's declaration or the instantiation does
// not compile. The last entry carries its own semicolon, so a use of the macro needs none.
#define VASTRO_SIMD_PORTABLE_INSTANCES(prefix)                                                     \
    prefix vastro_simd_core::DotResult                                                             \
        vastro_simd_core::dispatch_dot_kernel<vastro_simd_portable::Scalar>(                       \
            std::span<const float>, std::span<const float>);                                       \
    prefix vastro_simd_core::KernelStatus                                                          \
    vastro_simd_core::dispatch_axpy_kernel<vastro_simd_portable::Scalar>(std::span<const float>,   \
                                                                         std::span<float>, float); \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_axpy_rows_kernel<vastro_simd_portable::Scalar>(                 \
            std::span<const float>, std::span<const float>, std::span<float>, std::uint64_t,       \
            std::uint64_t, std::uint64_t);                                                         \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_axpy_rows_batch_kernel<vastro_simd_portable::Scalar>(           \
            std::span<const float>, std::span<const float>, std::span<float>, std::uint64_t,       \
            std::uint64_t, std::uint64_t, std::uint64_t);                                          \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_gemv_strided_kernel<vastro_simd_portable::Scalar>(              \
            std::span<const float>, std::span<const float>, std::span<float>, std::uint64_t,       \
            std::uint64_t, std::uint64_t);                                                         \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_gemv_transpose_strided_kernel<vastro_simd_portable::Scalar>(    \
            std::span<const float>, std::span<const float>, std::span<float>, std::uint64_t,       \
            std::uint64_t, std::uint64_t);                                                         \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_tiled_gemm_kernel<vastro_simd_portable::Scalar>(                \
            std::span<const float>, std::span<const float>, std::span<float>, std::uint64_t,       \
            std::uint64_t, std::uint64_t);                                                         \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_product_f64_kernel<vastro_simd_portable::ScalarF64, false>(     \
            std::span<const double>, std::span<const double>, std::span<double>, std::uint64_t,    \
            std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);            \
    prefix vastro_simd_core::KernelStatus                                                          \
        vastro_simd_core::dispatch_product_f64_kernel<vastro_simd_portable::ScalarF64, true>(      \
            std::span<const double>, std::span<const double>, std::span<double>, std::uint64_t,    \
            std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);            \
    prefix vastro_simd_core::KernelStatus vastro_simd_core::dispatch_wide_sums_kernel<             \
        vastro_simd_portable::ScalarF64, vastro_simd_portable::kWideLanes>(                        \
        vastro_simd_core::WideRows, vastro_simd_core::WideRows, vastro_simd_core::WideTarget,      \
        std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, vastro_simd_core::WideSum);

// Tells every including file that these instances are defined elsewhere, so a call to a kernel
// that is not inline becomes a reference for the linker instead of another compiled copy. The
// definitions come from kernels.cpp, and a program that calls such a kernel without linking it
// fails with undefined symbols. kernels.cpp includes this header too, which is allowed because the
// declaration comes before the definition. Only the exact arguments listed are covered: a kernel
// used with another lane type or another width than kWideLanes is instantiated in the file that
// uses it.
VASTRO_SIMD_PORTABLE_INSTANCES(extern template)
