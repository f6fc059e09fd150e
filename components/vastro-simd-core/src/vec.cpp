/*
 * Creates, moves and releases the aligned float buffer. A buffer owns its block through the pair
 * of a non-null pointer and a non-zero capacity; moving hands both over and clears the source, and
 * release() does nothing once either is gone. Destruction and move assignment both free through
 * release(), which also advances the process-wide release count.
 */
#include "vastro_simd_core/vec.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/fatal.hpp"
#include "system_allocator.hpp"
#include "vastro_simd_core/numa.hpp"

namespace vastro_simd_core {
namespace {

using Vec = AlignedVec<float, Aligned<64>>;

constexpr std::uint64_t kMaxCapacity = (std::uint64_t{1} << 62) - 1;
constexpr std::uint64_t kMaxSignedSize = (std::uint64_t{1} << 63) - 1;

// Holds for every buffer with_capacity makes; checked again on release so that a corrupted
// record stops instead of handing the allocator a wrong size.
void check_layout(std::uint64_t capacity, std::uint64_t alignment) {
    // Tested before the multiplication below, which cannot wrap for capacities up to 2^62 - 1.
    if (capacity > kMaxCapacity) base::fatal("Capacity overflow");
    const bool power_of_two = alignment != 0 && (alignment & (alignment - 1)) == 0;
    // At alignment 64 the limit is 2^63 - 64 bytes: 2^61 - 16 elements just fit, one more stops.
    if (!power_of_two || capacity * 4 > kMaxSignedSize + 1 - alignment) {
        base::fatal("align is power-of-2, size validated by checked_mul");
    }
}

// Never read, written or freed: the data pointer of an empty buffer is still non-null and
// aligned, like every other.
alignas(64) float empty_placeholder;

}  // namespace

Vec Vec::with_capacity(std::size_t capacity) {
    if (capacity == 0) return Vec(&empty_placeholder, 0);
    check_layout(capacity, Aligned<64>::bytes);
    const std::size_t bytes = capacity * 4;
    const std::size_t request = bytes < Aligned<64>::bytes ? Aligned<64>::bytes : bytes;
    void* block = detail::allocate_aligned(request, Aligned<64>::bytes);
    // Ends the process here, so a buffer returned from this function never holds a null pointer.
    if (block == nullptr) {
        std::fprintf(stderr, "memory allocation of %zu bytes failed\n", bytes);
        std::abort();
    }
    return Vec(static_cast<float*>(block), capacity);
}

Vec::AlignedVec(float* pointer, std::size_t capacity) : pointer_(pointer), capacity_(capacity) {}

// The source keeps a null pointer and zero capacity, so its destructor frees nothing; its data()
// is null afterwards, unlike that of a zero-capacity buffer.
Vec::AlignedVec(Vec&& other) noexcept
    : node_tag_(other.node_tag_),
      node_(other.node_),
      pointer_(std::exchange(other.pointer_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      alignment_(other.alignment_) {}

Vec& Vec::operator=(Vec&& other) noexcept {
    // Without this test a self-move would free the block it is meant to keep.
    if (this != &other) {
        release();
        node_tag_ = other.node_tag_;
        node_ = other.node_;
        pointer_ = std::exchange(other.pointer_, nullptr);
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        alignment_ = other.alignment_;
    }
    return *this;
}

Vec::~AlignedVec() { release(); }

void Vec::release() {
    // The null test covers moved-from records; the capacity test keeps the static placeholder away
    // from the allocator.
    if (pointer_ == nullptr || capacity_ == 0) return;
    const std::uint64_t alignment = alignment_;
    const std::uint64_t capacity = capacity_;
    // The record is emptied before the block is handed back, so a repeated call returns at the
    // guard above.
    float* const block = std::exchange(pointer_, nullptr);
    length_ = 0;
    capacity_ = 0;
    check_layout(capacity, alignment);
    if (node_tag_ != 0) {
        numa::KelvraNumaAllocator{}.dealloc_on_node(block, alignment, capacity * 4, node_);
    } else {
        detail::release_aligned(block, capacity * 4, alignment);
    }
    numa::ALLOC_GENERATION.fetch_add(1, std::memory_order_relaxed);
}

float* Vec::data() { return pointer_; }
const float* Vec::data() const { return pointer_; }
std::size_t Vec::size() const { return length_; }
std::size_t Vec::capacity() const { return capacity_; }

void Vec::set_len(std::size_t length) {
    // Only the bound is checked; elements brought into use by a larger length stay uninitialised
    // until written.
    base::fatal_unless(length <= capacity_, "invariant: AlignedVec length exceeds its capacity");
    length_ = length;
}

}  // namespace vastro_simd_core
