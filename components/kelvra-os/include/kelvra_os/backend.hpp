// The operating-system backend: anonymous mappings, madvise advice and unmapping. Bound
// statically: the allocator calls `MemoryBackendWrapper`, which forwards to `UnixBackend` and keeps
// process-wide mapping recorders. Nothing here allocates from any heap or takes a lock.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace kelvra_os {

// A memory provider as the allocator instantiates it.
template <typename B>
concept MemoryBackend = requires(void* p, std::size_t len) {
    { B::allocate(len) } -> std::same_as<void*>;
    { B::decommit(p, len) } -> std::same_as<bool>;
    { B::page_reset(p, len) } -> std::same_as<bool>;
    { B::deallocate(p, len) } -> std::same_as<bool>;
};

struct UnixBackend {
    // mmap of `len` private anonymous bytes; huge-page advice on 2 MiB or more when the hint
    // option is on. Null on failure.
    static void* allocate(std::size_t len);
    // MADV_DONTNEED over the range; false for a null pointer, a zero length or a refusal.
    static bool decommit(void* p, std::size_t len);
    static bool page_reset(void* p, std::size_t len);
    // munmap; false for a null pointer or a refusal.
    static bool deallocate(void* p, std::size_t len);
};

// Write-only recorders of what the allocator asked of the OS; nothing reads them in production.
struct MappingRecorders {
    std::atomic<std::uint64_t> map_calls{0};
    std::atomic<std::uint64_t> unmap_calls{0};
    std::atomic<std::uint64_t> decommit_calls{0};
    std::atomic<std::uint64_t> decommitted_bytes{0};
    std::atomic<std::uint64_t> mapped_bytes{0};
    std::atomic<std::uint64_t> peak_mapped_bytes{0};
};

inline MappingRecorders MAPPING_RECORDERS;

struct MemoryBackendWrapper {
    static void* allocate(std::size_t len);
    static bool decommit(void* p, std::size_t len);
    static bool page_reset(void* p, std::size_t len);
    static bool deallocate(void* p, std::size_t len);
};

static_assert(MemoryBackend<UnixBackend> && MemoryBackend<MemoryBackendWrapper>);

}  // namespace kelvra_os
