/*
 * Turns one block's pivot list into a record of matrix row numbers and adds a single compute pass
 * to the caller's batch. The bounds are checked first, then a list that moves no row returns
 * early, before a pipeline or a uniform is asked for. Nothing is submitted here: the exchange
 * happens when the batch is encoded and submitted, after the passes added ahead of it.
 */
#include "application/decomposition/lu_row_exchange.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct RowExchangeKernel {};
constexpr std::uint32_t kRowExchangeWorkgroupSize = 64;
constexpr std::string_view kRowExchangeLabel = "tarvex-lu-row-exchange";

}  // namespace

Result<void> add_row_exchanges(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                               std::size_t n, std::size_t k, std::span<const std::size_t> pivots,
                               PassBatch& batch) {
    base::fatal_unless(pivots.size() <= kMaxRowExchanges && k + pivots.size() <= n,
                       "invariant: one block's interchanges within the matrix");
    bool exchanged = false;
    // An entry equal to its own position exchanges a row with itself: {0, 1, 2} queues nothing,
    // while {2, 1, 2} queues a pass because of its first entry.
    for (std::size_t j = 0; j < pivots.size(); ++j) exchanged = exchanged || pivots[j] != j;
    // A panel as wide as the matrix leaves no column outside it.
    if (!exchanged || pivots.size() == n) return {};

    RowExchangeMeta meta;
    std::uint32_t last_index = 0;  // every element index the kernel forms is at most n * n - 1
    // last_index is not sent to the kernel; narrowing it rejects a matrix whose last element a u32
    // cannot address. n is at least 1 here, since an empty pivot list has already returned, so n *
    // n - 1 does not wrap below zero.
    TRY(uniform::narrow({{&meta.geometry[0], n, "LU row exchange stride"},
                         {&meta.geometry[1], k, "LU row exchange first row"},
                         {&last_index, n * n - 1, "LU row exchange index"}},
                        uniform::kTerse));
    meta.geometry[2] = static_cast<std::uint32_t>(pivots.size());
    // Pivots count from the block's first row, the record from the matrix's: with k = 64, a pivot
    // of 3 is stored as 67.
    for (std::size_t j = 0; j < pivots.size(); ++j)
        meta.targets[j] = static_cast<std::uint32_t>(k + pivots[j]);

    auto groups = TRY(pipeline::workgroups(n, kRowExchangeWorkgroupSize));
    auto kernel = TRY(pipeline::cached_pipeline(
        device, pipeline::key_of<RowExchangeKernel>(kRowExchangeWorkgroupSize), kRowExchangeLabel,
        [] { return std::string(lu_row_exchange_wgsl); }));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, working.buffer),
        pipeline::first_bytes(1, uniform.buffer(), sizeof(RowExchangeMeta))};
    batch.add(TRY(pipeline::prepare_launch(device, std::move(kernel), kRowExchangeLabel, entries,
                                           pipeline::Grid{groups, 1}, std::move(uniform))));
    return {};
}

}  // namespace tarvex_webgpu::decomposition::detail
