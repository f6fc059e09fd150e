// `AlignedVec`: a fixed-capacity float32 buffer whose first element sits on a 64-byte boundary,
// taken from the system's own allocator rather than the process heap. Its one user is the tiled
// matrix product, which packs panels of B into it so that every panel row starts a cache line.
//
// Every member is defined out of line in a baseline translation unit: the kernels that own a
// buffer are compiled once per instruction set, and the buffer's code must exist only once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorvan/locality.hpp"

namespace vastro_simd_core {

// Alignment marker; the only instance in use is Aligned<64>.
template <std::uint32_t Bytes>
struct Aligned {
    static_assert(Bytes != 0 && (Bytes & (Bytes - 1)) == 0, "alignment must be a power of two");
    static constexpr std::uint32_t bytes = Bytes;
};

template <class T, class A>
class AlignedVec;

template <>
class AlignedVec<float, Aligned<64>> {
public:
    // Length 0, the given capacity, no node binding. Elements are left uninitialised.
    // Stops with "Capacity overflow" past 2^62 - 1 elements and with "align is power-of-2, size
    // validated by checked_mul" when the byte size would pass 2^63 - 64; ends the process when
    // memory is exhausted.
    static AlignedVec with_capacity(std::size_t capacity);

    AlignedVec(AlignedVec&& other) noexcept;
    AlignedVec& operator=(AlignedVec&& other) noexcept;
    AlignedVec(const AlignedVec&) = delete;
    AlignedVec& operator=(const AlignedVec&) = delete;
    ~AlignedVec();

    float* data();
    const float* data() const;
    std::size_t size() const;
    std::size_t capacity() const;
    // The owner sets how many elements are in use; at most the capacity.
    void set_len(std::size_t length);

private:
    AlignedVec(float* pointer, std::size_t capacity);
    void release();

    // Node binding: tag 0 is an ordinary buffer; any other tag binds it to `node_`.
    std::uint32_t node_tag_ = 0;
    dorvan::NumaNodeId node_ = 0;
    float* pointer_;
    std::uint64_t length_ = 0;
    std::uint64_t capacity_;
    std::uint32_t alignment_ = 64;
};

}  // namespace vastro_simd_core
