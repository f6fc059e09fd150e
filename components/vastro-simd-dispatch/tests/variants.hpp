// The three kernel instances as a table, so that every test runs on each instance the processor
// supports by calling its entries directly.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "vastro_simd_avx2/entries.hpp"
#include "vastro_simd_avx512/entries.hpp"
#include "vastro_simd_dispatch/features.hpp"
#include "vastro_simd_portable/kernels.hpp"

struct Variant {
    std::string name;
    std::size_t lanes;
    vastro_simd_dispatch::Instance instance;
    decltype(&vastro_simd_avx2::dispatch_dot_avx2_fma) dot;
    decltype(&vastro_simd_avx2::dispatch_axpy_avx2_fma) axpy;
    decltype(&vastro_simd_avx2::dispatch_axpy_rows_avx2_fma) axpy_rows;
    decltype(&vastro_simd_avx2::dispatch_axpy_rows_batch_avx2_fma) axpy_rows_batch;
    decltype(&vastro_simd_avx2::dispatch_gemv_strided_avx2_fma) gemv_strided;
    decltype(&vastro_simd_avx2::dispatch_gemv_transpose_strided_avx2_fma) gemv_transpose_strided;
    decltype(&vastro_simd_avx2::dispatch_tiled_gemm_avx2_fma) tiled_gemm;
    decltype(&vastro_simd_avx2::dispatch_product_add_f64_avx2_fma) product_add_f64;
    decltype(&vastro_simd_avx2::dispatch_product_subtract_f64_avx2_fma) product_subtract_f64;
    decltype(&vastro_simd_avx2::dispatch_wide_sums_avx2_fma) wide_sums;
    // Lane probes (lane_probes.hpp).
    float (*sum_reduce)(const float*);
    void (*masked_load)(const float*, std::size_t, float, float*);
    void (*masked_store)(float*, std::size_t, const float*);

    // The processor has what this instance needs.
    bool supported() const {
        using namespace vastro_simd_dispatch;
        const FeatureWord features = processor_features();
        switch (instance) {
            case Instance::Avx512f: return (features & kAvx512f) != 0;
            case Instance::Avx2Fma: return (features & kAvx2) != 0 && (features & kFma) != 0;
            case Instance::Portable: break;
        }
        return true;
    }
};

// Test parameters are Variant pointers; name the instance instead of printing the address.
inline void PrintTo(const Variant* variant, std::ostream* out) { *out << variant->name; }

const Variant& portable_variant();
const Variant& avx2_variant();
const Variant& avx512_variant();
