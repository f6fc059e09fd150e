/*
 * Builds the tables of kernel entry points through which tests call one instance directly,
 * bypassing the selection rule. Each accessor returns a reference to a function-local static that
 * is filled on first use and then stays at one address, so the pointers can serve as test
 * parameters. The portable row instantiates the core templates itself, while the other two point
 * at named entries of their own namespaces. Filling a row runs no kernel; callers check
 * supported() before calling through it.
 */
#include "variants.hpp"

#include "lane_probes.hpp"

const Variant& portable_variant() {
    using K = vastro_simd_portable::Scalar;
    namespace core = vastro_simd_core;
    // The lane count must match the real width of K, because the tests pass it to the scalar model
    // to choose block limits and reduction order. The bool template argument is all that separates
    // the add slot from the subtract slot.
    static const Variant variant = {
        .name = "portable",
        .lanes = 4,
        .instance = vastro_simd_dispatch::Instance::Portable,
        .dot = core::dispatch_dot_kernel<K>,
        .axpy = core::dispatch_axpy_kernel<K>,
        .axpy_rows = core::dispatch_axpy_rows_kernel<K>,
        .axpy_rows_batch = core::dispatch_axpy_rows_batch_kernel<K>,
        .gemv_strided = core::dispatch_gemv_strided_kernel<K>,
        .gemv_transpose_strided = core::dispatch_gemv_transpose_strided_kernel<K>,
        .tiled_gemm = core::dispatch_tiled_gemm_kernel<K>,
        .product_add_f64 =
            core::dispatch_product_f64_kernel<vastro_simd_portable::ScalarF64, false>,
        .product_subtract_f64 =
            core::dispatch_product_f64_kernel<vastro_simd_portable::ScalarF64, true>,
        .wide_sums = core::dispatch_wide_sums_kernel<vastro_simd_portable::ScalarF64,
                                                     vastro_simd_portable::kWideLanes>,
        .sum_reduce = lane_probes::sum_reduce<K>,
        .masked_load = lane_probes::masked_load<K>,
        .masked_store = lane_probes::masked_store<K>,
    };
    return variant;
}

const Variant& avx2_variant() {
    using namespace vastro_simd_avx2;
    // The kernel slots in Variant take their types from these very functions. The name becomes a
    // test name suffix, so it has to be unique and limited to letters, digits and underscores.
    static const Variant variant = {
        .name = "avx2_fma",
        .lanes = 8,
        .instance = vastro_simd_dispatch::Instance::Avx2Fma,
        .dot = dispatch_dot_avx2_fma,
        .axpy = dispatch_axpy_avx2_fma,
        .axpy_rows = dispatch_axpy_rows_avx2_fma,
        .axpy_rows_batch = dispatch_axpy_rows_batch_avx2_fma,
        .gemv_strided = dispatch_gemv_strided_avx2_fma,
        .gemv_transpose_strided = dispatch_gemv_transpose_strided_avx2_fma,
        .tiled_gemm = dispatch_tiled_gemm_avx2_fma,
        .product_add_f64 = dispatch_product_add_f64_avx2_fma,
        .product_subtract_f64 = dispatch_product_subtract_f64_avx2_fma,
        .wide_sums = dispatch_wide_sums_avx2_fma,
        .sum_reduce = lane_probes::sum_reduce<Avx2>,
        .masked_load = lane_probes::masked_load<Avx2>,
        .masked_store = lane_probes::masked_store<Avx2>,
    };
    return variant;
}

const Variant& avx512_variant() {
    using namespace vastro_simd_avx512;
    // An entry whose parameters or result differed from its AVX2 counterpart would not compile
    // here, which keeps the three rows interchangeable.
    static const Variant variant = {
        .name = "avx512f",
        .lanes = 16,
        .instance = vastro_simd_dispatch::Instance::Avx512f,
        .dot = dispatch_dot_avx512f,
        .axpy = dispatch_axpy_avx512f,
        .axpy_rows = dispatch_axpy_rows_avx512f,
        .axpy_rows_batch = dispatch_axpy_rows_batch_avx512f,
        .gemv_strided = dispatch_gemv_strided_avx512f,
        .gemv_transpose_strided = dispatch_gemv_transpose_strided_avx512f,
        .tiled_gemm = dispatch_tiled_gemm_avx512f,
        .product_add_f64 = dispatch_product_add_f64_avx512f,
        .product_subtract_f64 = dispatch_product_subtract_f64_avx512f,
        .wide_sums = dispatch_wide_sums_avx512f,
        .sum_reduce = lane_probes::sum_reduce<Avx512>,
        .masked_load = lane_probes::masked_load<Avx512>,
        .masked_store = lane_probes::masked_store<Avx512>,
    };
    return variant;
}
