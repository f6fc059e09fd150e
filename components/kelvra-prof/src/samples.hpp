// The live records of sampled allocations, sharded by address.
#pragma once

#include <cstdint>
#include <optional>

#include "stacks.hpp"

namespace kelvra_prof {

struct Sample {
    std::uint64_t size;  // the requested size
    StackId stack;
};

// The record of a live block, for tests.
std::optional<Sample> sample_at(const void* p);

}  // namespace kelvra_prof
