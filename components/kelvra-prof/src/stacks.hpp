// Stack capture and the stack interner: identical stacks share one `StackId`, reference counted
// by the samples that use it; a released id's index is reused last-in first-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelvra_prof {

inline constexpr std::size_t max_frames = 32;

// shard (6 bits) << 26 | entry index (26 bits)
using StackId = std::uint32_t;
using Frames = std::shared_ptr<const std::vector<std::uint64_t>>;

struct FrameBuffer {
    std::uint64_t frames[max_frames];
    std::size_t length = 0;
    std::span<const std::uint64_t> view() const { return {frames, length}; }
};

// Return addresses of the calling thread, innermost first, at most 32, zero addresses skipped.
FrameBuffer capture_stack_frames();

StackId intern_stack(std::span<const std::uint64_t> frames);
void release_stack(StackId id);

// The frames and reference count behind an id, for tests.
struct InternedStack {
    std::vector<std::uint64_t> frames;
    std::uint64_t references;
};
std::optional<InternedStack> interned_stack(StackId id);

// splitmix64's finaliser, then the golden-ratio multiplier; frame lists continue byte by byte.
struct FastBuildHasher {
    using is_transparent = void;
    static std::uint64_t word(std::uint64_t x);
    std::uint64_t operator()(std::span<const std::uint64_t> frames) const;
    std::uint64_t operator()(const Frames& frames) const { return (*this)(std::span(*frames)); }
    std::uint64_t operator()(std::uint64_t address) const { return word(address); }
};

}  // namespace kelvra_prof
