// GpuCsrMatrix: upload of a host CSR matrix into the values and packed index buffers, and the
// way back.
#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/application/result_size.hpp"
#include "tarvex_webgpu/application/sparse/sparse.hpp"

namespace tarvex_webgpu::sparse {

namespace {

// Appends `from` to `words`; Dispatch "<what> <value> exceeds u32 range" at the first that does not
// fit.
Result<void> append_narrowed(std::vector<std::uint32_t>& words,
                             const std::vector<std::uint64_t>& from, std::string_view what) {
    for (const std::uint64_t value : from) {
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return tarvex_core::dispatch_error(base::cat(what, " ", value, " exceeds u32 range"));
        }
        words.push_back(static_cast<std::uint32_t>(value));
    }
    return {};
}

template <class T>
Result<std::vector<T>> download_all(const WebGpuDevice& device, const WebGpuBuffer<T>& buffer) {
    std::vector<T> host(buffer.len);
    if (host.empty()) return host;
    auto bytes = TRY(WebGpuDevice::byte_size<T>(buffer.len));
    auto copy_bytes = TRY(WebGpuDevice::aligned_size(bytes, 4));
    TRY(device.stage_and_read<T>(buffer.buffer, copy_bytes, bytes, host));
    return host;
}

}  // namespace

Result<void> GpuCsrMatrix::require_fits(const WebGpuDevice& device, std::uint64_t rows,
                                        std::uint64_t cols) {
    // Saturating: a count past the largest word count is refused all the same.
    const std::uint64_t row_pointers =
        rows == std::numeric_limits<std::uint64_t>::max() ? rows : rows + 1;
    return require_results_fit(device, {{1, row_pointers, sizeof(std::uint32_t)}, {rows, cols}});
}

Result<GpuCsrMatrix> GpuCsrMatrix::from_cpu(const WebGpuDevice& device,
                                            const omnar_ops::CsrMatrix& host) {
    std::vector<std::uint32_t> words;
    words.reserve(host.col_indices.size() + host.row_ptr.size());
    TRY(append_narrowed(words, host.col_indices, "CSR column index"));
    TRY(append_narrowed(words, host.row_ptr, "CSR row pointer"));
    auto values = TRY(device.upload_with_hint<float>(host.values, PlacementHint::none()));
    auto indices = TRY(device.upload_with_hint<std::uint32_t>(words, PlacementHint::none()));
    return GpuCsrMatrix{
        host.col_indices.size(), {host.nrows, host.ncols}, std::move(values), std::move(indices)};
}

Result<omnar_ops::CsrMatrix> GpuCsrMatrix::to_cpu(const WebGpuDevice& device) const {
    auto host_values = TRY(download_all(device, values));
    auto words = TRY(download_all(device, indices));

    // A matrix made by from_cpu holds at least nnz words; a shorter one fails the rebuild below.
    const auto split =
        words.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(nnz, words.size()));
    std::vector<std::uint64_t> col_indices(words.begin(), split);
    std::vector<std::uint64_t> row_ptr(split, words.end());
    auto rebuilt = omnar_ops::CsrMatrix::from_parts(std::move(host_values), std::move(col_indices),
                                                    std::move(row_ptr), shape[0], shape[1]);
    if (!rebuilt) {
        return std::unexpected(TarvexError::allocation(
            base::cat("Failed to reconstruct CPU CsrMatrix: ", omnar::to_string(rebuilt.error()))));
    }
    return std::move(*rebuilt);
}

}  // namespace tarvex_webgpu::sparse
