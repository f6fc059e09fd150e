// `SimdKernel`: what a vector instruction set must offer for the kernels to be written once.
//
// Each implementation (AVX-512F, AVX2 with FMA, portable) is a struct of static functions over
// its register and mask types, together with the register blocking its kernels use. Kernels
// are templates over it, instantiated once per implementation in that implementation's own
// translation units; there is no table of functions and no run-time polymorphism.
#pragma once

#include <concepts>
#include <cstddef>

namespace vastro_simd_core {

template <class K>
concept SimdKernel = requires(const float* src, float* dst, float x, typename K::Register v,
                              typename K::Mask mask, std::size_t count) {
    requires std::same_as<decltype(K::lanes), const std::size_t>;
    // Rows that the strided matrix-vector product handles together.
    requires std::same_as<decltype(K::gemv_rows_per_block), const std::size_t>;
    // Registers in one wide column block of the transposed matrix-vector product.
    requires std::same_as<decltype(K::gemv_t_registers), const std::size_t>;
    // Register tile of the tiled matrix product: rows, and registers per row.
    requires std::same_as<decltype(K::gemm_tile_rows), const std::size_t>;
    requires std::same_as<decltype(K::gemm_tile_registers), const std::size_t>;

    { K::splat(x) } -> std::same_as<typename K::Register>;
    { K::zero() } -> std::same_as<typename K::Register>;
    { K::load_unaligned(src) } -> std::same_as<typename K::Register>;
    K::store_unaligned(dst, v);
    // Unselected lanes take the fallback's value and their addresses are never touched.
    { K::masked_load_unaligned(src, mask, v) } -> std::same_as<typename K::Register>;
    K::masked_store_unaligned(dst, mask, v);
    { K::add(v, v) } -> std::same_as<typename K::Register>;
    { K::mul(v, v) } -> std::same_as<typename K::Register>;
    // a*b + c with a single rounding.
    { K::fmadd(v, v, v) } -> std::same_as<typename K::Register>;
    // The lanes' sum in the implementation's fixed order.
    { K::sum_reduce(v) } -> std::same_as<float>;
    // Selects lanes 0..count-1, 0 <= count <= lanes.
    { K::leading_k_mask(count) } -> std::same_as<typename K::Mask>;
};

}  // namespace vastro_simd_core
