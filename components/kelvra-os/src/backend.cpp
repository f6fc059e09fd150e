/*
 * Maps, discards and unmaps anonymous memory and keeps running totals of those requests. The
 * wrapper functions end in the UnixBackend calls and update the shared atomic recorders around
 * them. A call is counted before its outcome is known but its bytes only after success, so a
 * failed request moves the first number and not the second.
 */
#include "kelvra_os/backend.hpp"

#include <sys/mman.h>

#include "kelvra_core/geometry.hpp"
#include "kelvra_core/options.hpp"
#include "kelvra_core/poison.hpp"

namespace kelvra_os {

void* UnixBackend::allocate(std::size_t len) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (len >= kelvra_core::segment_size &&
        kelvra_core::ENABLE_HUGEPAGE_HINT.load(std::memory_order_relaxed)) {
        (void)madvise(p, len, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    }
    return p;
}

bool UnixBackend::decommit(void* p, std::size_t len) {
    if (p == nullptr || len == 0) return false;
    return madvise(p, len, MADV_DONTNEED) == 0;
}

// Same effect as decommit: the contents are gone at once, so a caller must not expect data to
// survive.
bool UnixBackend::page_reset(void* p, std::size_t len) { return decommit(p, len); }

bool UnixBackend::deallocate(void* p, std::size_t len) {
    if (p == nullptr) return false;
    // The sanitizer's shadow outlives the mapping: whatever maps these addresses next must not
    // find the allocator's poisoning on them.
    kelvra_core::unpoison(p, len);
    return munmap(p, len) == 0;
}

void* MemoryBackendWrapper::allocate(std::size_t len) {
    auto& r = MAPPING_RECORDERS;
    r.map_calls.fetch_add(1, std::memory_order_relaxed);
    void* p = UnixBackend::allocate(len);
    if (p != nullptr) {
        // fetch_add returns the total before this call, hence the second `+ len`: 3 MiB mapped
        // plus a new 1 MiB gives 4 MiB.
        const std::uint64_t now = r.mapped_bytes.fetch_add(len, std::memory_order_relaxed) + len;
        std::uint64_t peak = r.peak_mapped_bytes.load(std::memory_order_relaxed);
        // A failed exchange reloads `peak`, so the loop ends once another thread has stored a peak
        // of at least `now`.
        while (now > peak &&
               !r.peak_mapped_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    }
    return p;
}

bool MemoryBackendWrapper::decommit(void* p, std::size_t len) {
    auto& r = MAPPING_RECORDERS;
    r.decommit_calls.fetch_add(1, std::memory_order_relaxed);
    const bool ok = UnixBackend::decommit(p, len);
    // The range stays mapped, so mapped_bytes is left alone; discarding one range twice counts its
    // bytes twice.
    if (ok) r.decommitted_bytes.fetch_add(len, std::memory_order_relaxed);
    return ok;
}

bool MemoryBackendWrapper::page_reset(void* p, std::size_t len) { return decommit(p, len); }

bool MemoryBackendWrapper::deallocate(void* p, std::size_t len) {
    auto& r = MAPPING_RECORDERS;
    r.unmap_calls.fetch_add(1, std::memory_order_relaxed);
    const bool ok = UnixBackend::deallocate(p, len);
    // `len` has to match the allocated length, or the total drifts.
    if (ok) r.mapped_bytes.fetch_sub(len, std::memory_order_relaxed);
    return ok;
}

}  // namespace kelvra_os
