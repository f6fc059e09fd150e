// Byte-size rules and the three ways data gets into a device buffer: upload, zero-filled
// allocation and a queued write into part of an existing buffer.
#include <cstring>
#include <limits>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "infrastructure/create_buffer.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"

namespace tarvex_webgpu {

namespace {
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();
}  // namespace

Result<std::size_t> WebGpuDevice::aligned_size(std::size_t size, std::size_t alignment) {
    base::fatal_unless(alignment != 0, "invariant: buffer alignment is non-zero");
    if (size > kMaxSize - (alignment - 1)) {
        return std::unexpected(TarvexError::allocation(
            base::cat("buffer byte size ", size, " cannot be aligned to ", alignment, " bytes")));
    }
    const std::size_t sum = size + (alignment - 1);
    return sum - sum % alignment;
}

Result<std::size_t> WebGpuDevice::element_bytes(std::size_t len, std::size_t element_size) {
    if (element_size != 0 && len > kMaxSize / element_size) {
        return std::unexpected(TarvexError::allocation(base::cat(
            "buffer length ", len, " overflows byte size for ", element_size, "-byte elements")));
    }
    return len * element_size;
}

Result<gpu::Buffer> WebGpuDevice::upload_bytes(const void* data, std::size_t len,
                                               std::size_t element_size, PlacementHint hint) const {
    auto bytes = TRY(element_bytes(len, element_size));
    auto aligned = TRY(aligned_size(bytes, 4));
    TRY(device_tier(hint));  // the hint must name a tier this device has

    auto buffer = create_buffer(*this, label::kUpload, usage::kStorage, aligned, false);
    if (!buffer || aligned == 0) return buffer;

    // The contents go in as a queued write: wgpu stages the bytes once and copies them in with
    // the next submission, where a buffer mapped at creation would first have its staging memory
    // zero-filled. A size that is not a whole number of words travels padded with zeros.
    std::vector<std::byte> padded;
    if (aligned != bytes) {
        padded.assign(aligned, std::byte{0});
        std::memcpy(padded.data(), data, bytes);
        data = padded.data();
    }
    TRY(queue_write(*buffer, 0, data, aligned, &TarvexError::allocation));
    return buffer;
}

Result<gpu::Buffer> WebGpuDevice::alloc_zeroed_bytes(std::size_t len, std::size_t element_size,
                                                     PlacementHint hint) const {
    if (element_size != 0 && len > kMaxSize / element_size) {
        return std::unexpected(TarvexError::allocation(
            base::cat("Buffer byte size calculation overflows (elements: ", len,
                      ", element size: ", element_size, ")")));
    }
    TRY(device_tier(hint));  // the hint must name a tier this device has
    auto size = TRY(aligned_size(len * element_size, 4));
    // WebGPU zero-initialises every new buffer: nothing to write.
    return create_buffer(*this, label::kStorage, usage::kStorage, size, false);
}

Result<void> WebGpuDevice::write_sub_bytes(const gpu::Buffer& buffer, std::size_t buffer_len,
                                           std::size_t offset, const void* data, std::size_t len,
                                           std::size_t element_size) const {
    if (offset > kMaxSize - len) {
        return std::unexpected(TarvexError::allocation(
            base::cat("offset ", offset, " + host.len() ", len, " overflows usize")));
    }
    if (offset + len > buffer_len)
        return std::unexpected(TarvexError::length_mismatch(offset + len, buffer_len));
    if (len == 0) return {};
    auto byte_offset = TRY(element_bytes(offset, element_size));

    // WebGPU moves whole 4-byte words; refused here rather than by wgpu-native, which may not
    // return from a refused queue write.
    const std::size_t bytes = len * element_size;
    if (byte_offset % 4 != 0 || bytes % 4 != 0) {
        return std::unexpected(
            TarvexError::transfer(base::cat("queue write of ", bytes, " bytes at byte offset ",
                                            byte_offset, " is not 4-byte aligned")));
    }
    return queue_write(buffer, byte_offset, data, bytes, &TarvexError::transfer);
}

Result<void> WebGpuDevice::queue_write(const gpu::Buffer& buffer, std::uint64_t byte_offset,
                                       const void* data, std::size_t bytes,
                                       TarvexError (*make)(std::string)) const {
    TRY(require_acquired_by_this_process(make));
    ErrorScope scope(device(), events());
    driver::call(wgpuQueueWriteBuffer, queue(), buffer.get(), byte_offset, data, bytes);
    settle_queued_write(bytes);
    return scope.close_or(make);
}

void WebGpuDevice::settle_queued_write(std::uint64_t bytes) const {
    const std::uint64_t charge = bytes + kQueuedWriteOverheadBytes;
    const std::uint64_t spent =
        unsubmitted_write_bytes_->fetch_add(charge, std::memory_order_relaxed) + charge;
    // The thread that takes a spent budget submits; a charge lost to a racing reset only
    // delays the next submission a little.
    if (spent < kQueuedWriteBudgetBytes) return;
    if (unsubmitted_write_bytes_->exchange(0, std::memory_order_relaxed) < kQueuedWriteBudgetBytes)
        return;
    driver::call(wgpuQueueSubmit, queue(), 0, nullptr);
}

}  // namespace tarvex_webgpu
