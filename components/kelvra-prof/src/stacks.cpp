/*
 * Captures call stacks and turns each distinct one into a 32-bit id with a reference count.
 * intern_stack picks a shard by the stack's hash, finds or adds an entry there and packs shard and
 * index into the id; release_stack and interned_stack unpack it to reach the entry again. A
 * shard's entries, free list and forward map change together under its slot lock. Each
 * intern_stack needs one matching release_stack, after which the id may come to mean another
 * stack.
 */
#include "stacks.hpp"

#include <unwind.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/cache_line.hpp"
#include "base/fatal.hpp"

namespace kelvra_prof {

namespace {

constexpr std::size_t interner_shards = 64;
constexpr unsigned index_bits = 26;
constexpr std::uint32_t index_mask = (1u << index_bits) - 1;

// Compares frame contents, not pointers. Being transparent, like the hasher, it lets the map be
// searched with a plain span, so a lookup allocates nothing.
struct FramesEqual {
    using is_transparent = void;
    static std::span<const std::uint64_t> view(const Frames& f) { return std::span(*f); }
    static std::span<const std::uint64_t> view(std::span<const std::uint64_t> f) { return f; }
    bool operator()(const auto& a, const auto& b) const {
        return std::ranges::equal(view(a), view(b));
    }
};

struct StackEntry {
    // The same vector serves as the forward map's key, so the frames are stored once.
    Frames frames;
    std::uint64_t references;
};

struct StackInternerShard {
    // An empty optional marks a released index. The vector never shrinks, so the indices inside
    // live ids stay valid.
    std::vector<std::optional<StackEntry>> entries;
    std::vector<std::uint32_t> free_ids;
    std::unordered_map<Frames, StackId, FastBuildHasher, FramesEqual> forward;
};

struct alignas(base::kCacheLine) InternerSlot {
    std::mutex lock;
    std::optional<StackInternerShard> shard;
};

// Never destroyed: threads may still allocate while the process runs its exit handlers.
InternerSlot* const STACK_INTERNER = new InternerSlot[interner_shards];
std::mutex* const UNWINDER_LOCK = new std::mutex;

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg) {
    auto& buffer = *static_cast<FrameBuffer*>(arg);
    const auto ip = static_cast<std::uint64_t>(_Unwind_GetIP(context));
    if (ip != 0) buffer.frames[buffer.length++] = ip;
    // Stops the walk as soon as the buffer is full, before another frame could be written past its
    // end; the outermost frames are the ones lost.
    return buffer.length == max_frames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// A hit in the forward map: the entry's id with one more reference.
std::optional<StackId> find_interned(StackInternerShard& shard,
                                     std::span<const std::uint64_t> frames) {
    const auto it = shard.forward.find(frames);
    if (it == shard.forward.end()) return std::nullopt;
    const std::uint32_t index = it->second & index_mask;
    if (index >= shard.entries.size() || !shard.entries[index]) {
        base::fatal("invariant: stack interner forward map points at a live entry");
    }
    auto& entry = *shard.entries[index];
    // One more increment would wrap to zero and let a later release drop a stack still in use.
    if (entry.references == UINT64_MAX)
        base::fatal("invariant: stack interner reference count overflow");
    ++entry.references;
    return it->second;
}

}  // namespace

// Zero maps to zero. Each step can be inverted, so two different words never give the same result.
std::uint64_t FastBuildHasher::word(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x * 0x9E3779B97F4A7C15ull;
}

std::uint64_t FastBuildHasher::operator()(std::span<const std::uint64_t> frames) const {
    std::uint64_t state = word(frames.size());
    for (std::uint64_t frame : frames) {
        // Bytes go in lowest first: 0x1234 feeds 0x34, 0x12 and then six zeros.
        for (int byte = 0; byte < 8; ++byte) state = (state * 109) ^ ((frame >> (8 * byte)) & 0xFF);
    }
    return state;
}

FrameBuffer capture_stack_frames() {
    FrameBuffer buffer;
    std::lock_guard guard(*UNWINDER_LOCK);
    _Unwind_Backtrace(collect_frame, &buffer);
    return buffer;
}

StackId intern_stack(std::span<const std::uint64_t> frames) {
    const std::uint32_t shard_index = FastBuildHasher{}(frames) & (interner_shards - 1);
    InternerSlot& slot = STACK_INTERNER[shard_index];
    {
        std::lock_guard guard(slot.lock);
        if (!slot.shard) slot.shard.emplace();
        // A known stack ends here with one more reference and without building a vector.
        if (const auto id = find_interned(*slot.shard, frames)) return *id;
    }
    // Built outside the lock; dropped if another thread interned the same stack meanwhile.
    Frames shared =
        std::make_shared<const std::vector<std::uint64_t>>(frames.begin(), frames.end());
    std::lock_guard guard(slot.lock);
    StackInternerShard& shard = *slot.shard;
    // The lock was free in between, so look again; inserting blindly would give one stack two ids.
    if (const auto id = find_interned(shard, frames)) return *id;

    std::uint32_t index = 0;
    if (!shard.free_ids.empty()) {
        index = shard.free_ids.back();
        shard.free_ids.pop_back();
        // The count of 1 is the caller's own reference.
        shard.entries[index] = StackEntry{shared, 1};
    } else {
        // The last index that fits is 67108863; one more would spill into the shard bits.
        if (shard.entries.size() > index_mask) {
            base::fatal("invariant: stack interner shard id count exceeds its bit budget");
        }
        index = static_cast<std::uint32_t>(shard.entries.size());
        shard.entries.emplace_back(StackEntry{shared, 1});
    }
    // Shard 3 with index 5 gives 3 * 67108864 + 5 = 201326597.
    const StackId id = shard_index << index_bits | index;
    shard.forward.insert_or_assign(std::move(shared), id);
    return id;
}

void release_stack(StackId id) {
    // A 32-bit id leaves six bits after the shift, at most 63, so the slot always exists.
    InternerSlot& slot = STACK_INTERNER[id >> index_bits];
    const std::uint32_t index = id & index_mask;
    Frames removed;
    {
        std::lock_guard guard(slot.lock);
        // An id without a live entry is ignored.
        if (!slot.shard || index >= slot.shard->entries.size() || !slot.shard->entries[index])
            return;
        StackInternerShard& shard = *slot.shard;
        auto& entry = shard.entries[index];
        if (entry->references >= 2) {
            --entry->references;
            return;
        }
        // Taken out before the reset because the frames are still needed to find the map key, and
        // to keep the vector alive past the lock.
        removed = std::move(entry->frames);
        entry.reset();
        const auto it = shard.forward.find(removed);
        if (it == shard.forward.end())
            base::fatal("invariant: live stack entry must have a forward-map key");
        if (it->second != id)
            base::fatal("invariant: stack interner forward map points at a different id");
        shard.forward.erase(it);
        // The index becomes reusable only once its entry and map key are gone.
        shard.free_ids.push_back(index);
    }
    // `removed` is dropped here, outside the lock.
}

std::optional<InternedStack> interned_stack(StackId id) {
    InternerSlot& slot = STACK_INTERNER[id >> index_bits];
    const std::uint32_t index = id & index_mask;
    std::lock_guard guard(slot.lock);
    if (!slot.shard || index >= slot.shard->entries.size() || !slot.shard->entries[index]) {
        return std::nullopt;
    }
    const auto& entry = *slot.shard->entries[index];
    // Copies the frames, so the result stays usable after the stack is released.
    return InternedStack{*entry.frames, entry.references};
}

}  // namespace kelvra_prof
