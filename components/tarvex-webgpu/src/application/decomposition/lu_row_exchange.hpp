// The row interchanges of the blocked LU's partial pivoting on the device: the kernel
// "tarvex-lu-row-exchange" (lu_row_exchange.wgsl) applies one panel's interchanges to every
// column of the working matrix outside that panel, its uniform record `RowExchangeMeta` is
// filled here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The most interchanges one record carries: one per column of a block.
inline constexpr std::size_t kMaxRowExchanges = 64;

// The kernel's uniform record: a vec4<u32> and 16 more holding the targets, 272 bytes.
struct RowExchangeMeta {
    std::array<std::uint32_t, 4> geometry{};  // row stride, first row, interchanges, 0
    std::array<std::uint32_t, kMaxRowExchanges> targets{};
};
static_assert(sizeof(RowExchangeMeta) == 272);
// WGSL packs the targets four to a vector: a uniform array's elements are 16-byte aligned.
inline constexpr uniform::WgslStruct kRowExchangeMetaWgsl{
    "RowExchangeMeta", sizeof(RowExchangeMeta),
    std::array{
        uniform::WgslField{"geometry", "vec4<u32>", offsetof(RowExchangeMeta, geometry)},
        uniform::WgslField{"targets", "array<vec4<u32>, 16>", offsetof(RowExchangeMeta, targets)}}};

// For the block column at row and column k of the row-major n x n `working` matrix: interchange
// j exchanges rows k + j and k + pivots[j] in every column outside k..k+pivots.size()-1.
// Adds one dispatch to `batch`, none when no row moves.
Result<void> add_row_exchanges(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                               std::size_t n, std::size_t k, std::span<const std::size_t> pivots,
                               PassBatch& batch);

}  // namespace tarvex_webgpu::decomposition::detail
