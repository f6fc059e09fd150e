// The device interface of a compute backend, resolved at build time (a concept, not a table
// of virtual functions), and its placement argument.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "dorvan/locality.hpp"

namespace tarvex_core {

// Where a new buffer should live: no request (what every caller passes) or an explicit tier.
struct PlacementHint {
    std::optional<dorvan::MemoryTier> tier;

    static constexpr PlacementHint none() { return {}; }
    static constexpr PlacementHint explicit_tier(dorvan::MemoryTier t) { return {t}; }
};

// A device that uploads slices of T and allocates zero-filled buffers of T; both return the
// backend's typed buffer or a TarvexError, and neither waits for the device.
template <class Device, class T>
concept ComputeDevice =
    requires(const Device& device, std::span<const T> data, std::size_t count, PlacementHint hint) {
        device.template upload_with_hint<T>(data, hint);
        device.template alloc_zeroed_with_hint<T>(count, hint);
    };

}  // namespace tarvex_core
