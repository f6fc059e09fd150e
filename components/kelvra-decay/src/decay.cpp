/*
 * Runs decay passes over the segment pools from a background thread, which init_decay_engine
 * starts. SPAWNED marks the thread's role as taken; the thread gives it up when it finds the
 * cadence set to zero. While segments are in hand between pools, their pool_next fields link them
 * into a private chain, and the loops read that link before a segment is pushed or unmapped.
 */
#include "kelvra_decay/decay.hpp"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "dorvan/locality.hpp"
#include "kelvra_arena/arena.hpp"
#include "kelvra_core/options.hpp"

namespace kelvra_decay {

using kelvra_arena::PoolSet;
using kelvra_arena::SegmentHeader;
using kelvra_core::PURGE_CADENCE_MS;

namespace {

SegmentHeader* header_at(std::uint64_t address) {
    return reinterpret_cast<SegmentHeader*>(address);
}

// Blocks still in use in a segment after taking back the remote frees of its live pages.
std::uint64_t reclaim_live_blocks(SegmentHeader& segment) {
    std::uint64_t live = 0;
    kelvra_core::for_each_live_page(segment, [&](kelvra_core::Page& page) {
        // used still counts remotely freed blocks until they are taken back, so it is read only
        // after the reclaim.
        kelvra_core::reclaim_thread_free_dynamic_for_segment(page, segment.encoded_free_lists != 0,
                                                             segment, page.page_index);
        live += page.used;
    });
    return live;
}

void drain_abandoned(PoolSet& pools) {
    SegmentHeader* kept = nullptr;
    while (SegmentHeader* segment = pools.abandoned.pop()) {
        if (reclaim_live_blocks(*segment) != 0) {
            // Segments with live blocks wait on a private chain until the pool is empty; pushed
            // back at once, they could be popped again and the loop might not end.
            segment->pool_next.store(reinterpret_cast<std::uint64_t>(kept),
                                     std::memory_order_relaxed);
            kept = segment;
            continue;
        }
        segment->owner.store(nullptr, std::memory_order_relaxed);
        segment->owner_next = nullptr;
        segment->owner_prev = nullptr;
        kelvra_arena::deallocate_segment(segment, pools);
    }
    while (kept != nullptr) {
        SegmentHeader* next = header_at(kept->pool_next.load(std::memory_order_relaxed));
        pools.abandoned.push(kept->node, kept);
        kept = next;
    }
}

std::uint64_t empty_clean_pool(PoolSet& pools) {
    std::uint64_t unmapped = 0;
    for (auto& shard : pools.clean.shards) {
        // Detaching the whole chain first keeps segments pushed back below from being visited
        // again by this loop.
        SegmentHeader* segment = shard.detach_all().head;
        // Once one unmapping fails, that segment and the rest of the chain go back untouched.
        bool failed = false;
        while (segment != nullptr) {
            // The link lives in the segment's header, so it must be read before unmapping takes
            // the header away.
            SegmentHeader* next = header_at(segment->pool_next.load(std::memory_order_relaxed));
            if (!failed && kelvra_arena::unmap_segment(*segment)) {
                ++unmapped;
            } else {
                failed = true;
                shard.push(segment);
            }
            segment = next;
        }
    }
    return unmapped;
}

void sleep_for_cadence(std::uint64_t cadence_ms) {
    // cadence / 1000 always fits a time_t, so the period cannot overflow.
    timespec period{static_cast<time_t>(cadence_ms / 1000),
                    static_cast<long>((cadence_ms % 1000) * 1'000'000)};
    // When a signal interrupts it, nanosleep writes the time left into period, so the next round
    // sleeps only the rest.
    while (nanosleep(&period, &period) != 0 && errno == EINTR) {}
}

void* decay_thread_main(void* argument) {
    auto cadence = reinterpret_cast<std::uintptr_t>(argument);
    for (;;) {
        sleep_for_cadence(cadence);
        decay_step();
        cadence = PURGE_CADENCE_MS.load(std::memory_order_relaxed);
        if (cadence != 0) continue;
        SPAWNED.store(false, std::memory_order_release);
        // Read again after SPAWNED is cleared: a caller of init_decay_engine that came before the
        // clearing found the role taken and started no thread. The exchange then lets either this
        // thread or a new one take the role, not both.
        cadence = PURGE_CADENCE_MS.load(std::memory_order_relaxed);
        bool expected = false;
        if (cadence == 0 || !SPAWNED.compare_exchange_strong(expected, true)) return nullptr;
    }
}

}  // namespace

void decay_step(PoolSet& pools) {
    drain_abandoned(pools);
    const std::uint64_t unmapped = empty_clean_pool(pools);
    auto& own = pools.clean.shards[dorvan::current_numa_node() % kelvra_arena::shard_count];
    // The total covers the segments of all shards but is booked in the one shard of the current
    // node.
    own.decay_unmapped.fetch_add(unmapped, std::memory_order_relaxed);
    own.decay_passes.fetch_add(1, std::memory_order_relaxed);
    pools.huge.purge();
}

void init_decay_engine() {
    const std::uint64_t cadence = PURGE_CADENCE_MS.load(std::memory_order_relaxed);
    if (cadence == 0 || SPAWNED.exchange(true)) return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, decay_thread_main,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(cadence))) != 0) {
        // No decay thread: memory is still served and released at the retention limit; the
        // pools only keep what they cache until reuse.
        SPAWNED.store(false, std::memory_order_release);
        return;
    }
    // Naming comes before detaching because the handle may be invalid once a detached thread has
    // ended.
    pthread_setname_np(thread, "kelvra-decay");
    pthread_detach(thread);
}

}  // namespace kelvra_decay
