// A gathered column or row part for building a reflector: up to 128 values live inside the
// object (on the caller's stack), longer parts go to the heap.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace omnar_ops {

class GatherBuffer {
public:
    static constexpr std::size_t inline_capacity = 128;

    // A span of `len` values, valid until the next call.
    std::span<float> take(std::size_t len) {
        if (len <= inline_capacity) return std::span<float>(inline_).first(len);
        heap_.resize(len);
        return heap_;
    }

    // Entries a[first + i·stride] for i < len.
    std::span<const float> gather(std::span<const float> a, std::size_t first, std::size_t stride,
                                  std::size_t len) {
        const auto out = take(len);
        for (std::size_t i = 0; i < len; ++i) out[i] = a[first + i * stride];
        return out;
    }

private:
    std::array<float, inline_capacity> inline_;
    std::vector<float> heap_;
};

}  // namespace omnar_ops
