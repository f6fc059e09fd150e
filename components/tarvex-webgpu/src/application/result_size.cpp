/*
 * Tests result sizes against the device's buffer limit and returns an allocation error for the
 * first that does not fit. The byte count is built in two overflow-checked products, so a wrapped
 * size cannot pass as a small one.
 */
#include "tarvex_webgpu/application/result_size.hpp"

#include "base/text.hpp"

namespace tarvex_webgpu {

namespace {

// For a byte count beyond 64 bits: the elements are named instead.
std::unexpected<TarvexError> refused(std::string_view elements, std::size_t element_bytes,
                                     std::uint64_t limit) {
    return std::unexpected(TarvexError::allocation(
        base::cat("buffer of ", elements, " of ", element_bytes,
                  " bytes exceeds the device's maximum buffer size of ", limit, " bytes")));
}

}  // namespace

Result<void> require_results_fit(const WebGpuDevice& device,
                                 std::initializer_list<ResultExtent> results) {
    const std::uint64_t limit = device.limits().maxBufferSize;
    for (const ResultExtent& result : results) {
        std::size_t elements = 0;
        std::size_t bytes = 0;
        // With a 64-bit size_t, 2^32 x 2^32 elements would wrap to 0 and pass the limit test.
        if (__builtin_mul_overflow(result.rows, result.cols, &elements)) {
            return refused(base::cat(result.rows, " x ", result.cols, " elements"),
                           result.element_bytes, limit);
        }
        // Likewise 2^62 elements of 4 bytes would wrap to 0.
        if (__builtin_mul_overflow(elements, result.element_bytes, &bytes)) {
            return refused(base::cat(elements, " elements"), result.element_bytes, limit);
        }
        // Each result is measured alone, not their sum; a size equal to the limit passes.
        if (bytes > limit) {
            return std::unexpected(TarvexError::allocation(
                base::cat("buffer of ", bytes,
                          " bytes exceeds the device's maximum buffer size of ", limit, " bytes")));
        }
    }
    return {};
}

}  // namespace tarvex_webgpu
