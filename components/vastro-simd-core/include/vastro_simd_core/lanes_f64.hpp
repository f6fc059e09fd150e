// `DoubleLanes`: what a vector instruction set must offer for the float64 kernels to be written
// once. The float64 kernels keep every multiplication and addition separately rounded, so the
// interface has no fused multiply-add on purpose: an instruction set contributes its register
// width and its register tile, never a different rounding.
//
// Each implementation is a struct of static functions over its register and mask types,
// instantiated in its instruction set's own translation units, like `SimdKernel`.
#pragma once

#include <concepts>
#include <cstddef>

namespace vastro_simd_core {

template <class K>
concept DoubleLanes = requires(const double* src, double* dst, double x, typename K::Register v,
                               typename K::Mask mask, std::size_t count) {
    requires std::same_as<decltype(K::lanes), const std::size_t>;
    // Register tile of the float64 product: rows, and registers per row.
    requires std::same_as<decltype(K::product_tile_rows), const std::size_t>;
    requires std::same_as<decltype(K::product_tile_registers), const std::size_t>;

    { K::splat(x) } -> std::same_as<typename K::Register>;
    { K::load_unaligned(src) } -> std::same_as<typename K::Register>;
    K::store_unaligned(dst, v);
    // Unselected lanes are zero and their addresses are never touched.
    { K::masked_load_unaligned(src, mask) } -> std::same_as<typename K::Register>;
    K::masked_store_unaligned(dst, mask, v);
    { K::add(v, v) } -> std::same_as<typename K::Register>;
    { K::sub(v, v) } -> std::same_as<typename K::Register>;
    { K::mul(v, v) } -> std::same_as<typename K::Register>;
    // Selects lanes 0..count-1, 0 <= count <= lanes.
    { K::leading_k_mask(count) } -> std::same_as<typename K::Mask>;
};

}  // namespace vastro_simd_core
