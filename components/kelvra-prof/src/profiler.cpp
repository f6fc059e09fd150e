/*
 * Decides which allocations to record and keeps those records in 64 shards chosen by block
 * address. on_alloc_cold captures and interns the stack, then files the record under the shard
 * lock; on_free_cold takes the record out and gives its stack reference back. Interner calls
 * happen outside the shard lock, so the two kinds of lock are never nested. The countdown and
 * random state belong to the thread, and the in-hook flag stays set while either function works,
 * so allocations made by its own containers are not recorded.
 */
#include "kelvra_prof/profiler.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "base/cache_line.hpp"
#include "samples.hpp"

namespace kelvra_prof {

thread_local constinit ThreadState THREAD_STATE{};

namespace {

constexpr std::size_t sample_shards = 64;
constexpr std::int64_t countdown_limit = INT64_MAX;

// Aligned to a cache line so that threads locking neighbouring shards do not slow each other down.
struct alignas(base::kCacheLine) SampleShard {
    std::mutex lock;
    std::optional<std::unordered_map<std::uint64_t, Sample, FastBuildHasher>> samples;
    std::atomic<bool> non_empty{false};  // read without the lock as a cheap filter
};

// Never destroyed: threads may still free while the process runs its exit handlers.
SampleShard* const ACTIVE_SAMPLES = new SampleShard[sample_shards];
std::mutex UPDATE_LOCK;

thread_local constinit std::uint64_t SAMPLER_STATE = 0;

SampleShard& shard_of(std::uint64_t address) {
    // Address 0x1000 gives 64 & 63 = 0 and 0x1040 gives 1, so neighbouring 64-byte steps use
    // different shards. The mask needs a power-of-two shard count.
    return ACTIVE_SAMPLES[(address >> 6) & (sample_shards - 1)];
}

// Call with UPDATE_LOCK held and after storing the flag that changed, since the gate is derived
// from both flags.
void recompute_gate() {
    const bool on = PROFILING_ACTIVE.load(std::memory_order_relaxed) != 0 ||
                    LEAK_DETECTOR_ACTIVE.load(std::memory_order_relaxed) != 0;
    PROFILING_OR_HOOKS_ACTIVE.store(on ? 1 : 0, std::memory_order_relaxed);
}

std::uint64_t next_random() {
    std::uint64_t x = SAMPLER_STATE;
    // Zero means this thread has not been seeded. The shifts below turn a nonzero state into
    // another nonzero one, so seeding is not repeated after that; a zero state would stay zero.
    if (x == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        x = 0x0123456789ABCDEFull;
        if (now.tv_sec >= 0) {
            x ^= static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
                 static_cast<std::uint64_t>(now.tv_nsec);
        }
    }
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    SAMPLER_STATE = x;
    return x;
}

// Bytes until the next sample: exponentially distributed with mean SAMPLE_INTERVAL, never more
// than about 20.7 means (u is kept at or above 1e-9).
std::int64_t draw_distance() {
    // Dividing by 2^64 brings the number into 0 to 1. With u = 0.5 and the default mean of 524288
    // the distance is about 363,000 bytes.
    const double u = static_cast<double>(next_random()) / 18446744073709551616.0;
    const double distance = -std::log(std::max(u, 1e-9)) *
                            static_cast<double>(SAMPLE_INTERVAL.load(std::memory_order_relaxed));
    // An interval of zero ends here, which makes each allocation a sample; the negated test would
    // also catch a NaN.
    if (!(distance > 0.0)) return 0;
    // Converting a double of 2^63 or more to int64 is undefined, so it is capped first.
    if (distance >= 9223372036854775808.0) return countdown_limit;
    return static_cast<std::int64_t>(distance);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? INT64_MIN : INT64_MAX;
    return r;
}

}  // namespace

void enable_profiling(std::uint64_t interval) {
    std::lock_guard guard(UPDATE_LOCK);
    // A thread in mid-countdown keeps its old distance; the new mean takes effect at its next
    // draw.
    SAMPLE_INTERVAL.store(interval, std::memory_order_relaxed);
    PROFILING_ACTIVE.store(1, std::memory_order_relaxed);
    recompute_gate();
}

void enable_leak_detector() {
    std::lock_guard guard(UPDATE_LOCK);
    LEAK_DETECTOR_ACTIVE.store(1, std::memory_order_relaxed);
    recompute_gate();
}

void on_alloc_cold(void* p, std::uint64_t n) {
    if (p == nullptr) return;
    ThreadState& state = THREAD_STATE;
    const bool leak_mode = LEAK_DETECTOR_ACTIVE.load(std::memory_order_relaxed) != 0;
    const bool sampling = PROFILING_ACTIVE.load(std::memory_order_relaxed) != 0;
    if (!(leak_mode || sampling) || state.in_hook) return;
    state.in_hook = true;

    // Clamped so that a size above INT64_MAX does not turn negative in the cast.
    const auto m = static_cast<std::int64_t>(std::min<std::uint64_t>(n, countdown_limit));
    if (!leak_mode) {
        // on_allocation has already ruled this case out, so it matters for direct callers:
        // countdown 100 and size 30 leave 70 and no record.
        if (state.countdown > m) {
            state.countdown = saturating_sub(state.countdown, m);
            state.in_hook = false;
            return;
        }
        // The old remainder is discarded, not carried over. A new thread starts at 0 and so
        // reaches this line on its first allocation.
        state.countdown = draw_distance();
    }

    const FrameBuffer frames = capture_stack_frames();
    const StackId id = intern_stack(frames.view());
    const auto address = reinterpret_cast<std::uint64_t>(p);
    std::optional<StackId> replaced;
    {
        SampleShard& shard = shard_of(address);
        std::lock_guard guard(shard.lock);
        if (!shard.samples) shard.samples.emplace();
        // The record takes over the reference that intern_stack returned; removing or replacing
        // the record must release it.
        const auto [it, inserted] = shard.samples->try_emplace(address, Sample{n, id});
        if (inserted) {
            shard.non_empty.store(true, std::memory_order_relaxed);
        } else {
            // The address still had a record, so its old stack must lose one reference or it would
            // stay interned for good.
            replaced = it->second.stack;
            it->second = Sample{n, id};
        }
    }
    if (replaced) release_stack(*replaced);
    // The sampled block counts against the new distance: a draw of 1000 and a size of 300 leave
    // 700. A draw smaller than the block goes negative, and the next allocation is sampled too.
    if (!leak_mode) state.countdown = saturating_sub(state.countdown, m);
    state.in_hook = false;
}

void on_free_cold(void* p, std::uint64_t /*size*/) {
    if (p == nullptr) return;
    ThreadState& state = THREAD_STATE;
    const auto address = reinterpret_cast<std::uint64_t>(p);
    SampleShard& shard = shard_of(address);
    if (!shard.non_empty.load(std::memory_order_relaxed) || state.in_hook) return;
    state.in_hook = true;
    std::optional<StackId> removed;
    {
        std::lock_guard guard(shard.lock);
        if (shard.samples) {
            const auto it = shard.samples->find(address);
            if (it != shard.samples->end()) {
                removed = it->second.stack;
                shard.samples->erase(it);
                // Changed under the lock, so frees in an empty shard go back to skipping the
                // mutex.
                if (shard.samples->empty()) shard.non_empty.store(false, std::memory_order_relaxed);
            }
        }
    }
    if (removed) release_stack(*removed);
    state.in_hook = false;
}

void record_free_profile(void* p, const kelvra_core::Page& d, std::size_t i) {
    std::uint64_t size = d.block_size;
    if (i == 0 || size == 0) {
        // A large block: its header records the requested size.
        const auto* header = *(static_cast<kelvra_core::SegmentHeader* const*>(p) - 1);
        size = header->requested_size();
        if (size == 0) {
            // With no recorded size, take the bytes from `p` to the mapping's end: base 0x200000,
            // length 0x400000 and p 0x210000 give 0x3F0000.
            size = reinterpret_cast<std::uint64_t>(header->raw_base) + header->mapping_length() -
                   reinterpret_cast<std::uint64_t>(p);
        }
    }
    if (shard_of(reinterpret_cast<std::uint64_t>(p)).non_empty.load(std::memory_order_relaxed)) {
        on_free_cold(p, size);
    }
}

std::optional<Sample> sample_at(const void* p) {
    const auto address = reinterpret_cast<std::uint64_t>(p);
    SampleShard& shard = shard_of(address);
    std::lock_guard guard(shard.lock);
    if (!shard.samples) return std::nullopt;
    const auto it = shard.samples->find(address);
    if (it == shard.samples->end()) return std::nullopt;
    // Returns a copy that outlives the lock, but takes no reference on the stack id.
    return it->second;
}

}  // namespace kelvra_prof
