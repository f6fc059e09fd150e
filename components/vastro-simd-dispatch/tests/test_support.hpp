// Test data, bit-exact comparison and guarded memory for the kernel tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "variants.hpp"

namespace test_support {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Signed values spread over several binades, so that every change of rounding order shows.
inline std::vector<float> random_floats(std::size_t count, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    std::vector<float> values(count);
    for (float& value : values) value = std::ldexp(mantissa(engine), exponent(engine));
    return values;
}

inline void expect_same_bits(std::span<const float> got, std::span<const float> want,
                             const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i])) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected "
                          << want[i];
            return;
        }
    }
}

inline bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Floats placed so that the last one sits right before an inaccessible page (and the first
// one page after another): any access past either end faults.
class GuardedFloats {
public:
    explicit GuardedFloats(std::span<const float> values) : size_(values.size()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_bytes = (size_ * sizeof(float) + page - 1) / page * page;
        mapping_bytes_ = data_bytes + 2 * page;
        void* base = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::byte*>(base);
        guard_ = base_ + page + data_bytes;
        mprotect(guard_, page, PROT_NONE);
        mprotect(base_, page, PROT_NONE);
        data_ = reinterpret_cast<float*>(guard_) - size_;
        std::copy(values.begin(), values.end(), data_);
    }
    GuardedFloats(const GuardedFloats&) = delete;
    GuardedFloats& operator=(const GuardedFloats&) = delete;
    ~GuardedFloats() { munmap(base_, mapping_bytes_); }

    std::span<float> span() { return {data_, size_}; }

private:
    std::size_t size_;
    std::size_t mapping_bytes_;
    std::byte* base_;
    std::byte* guard_;
    float* data_;
};

// `count` floats of inaccessible memory, for calls that must not touch their operands at all.
inline std::span<float> poisoned(std::size_t count) {
    constexpr std::size_t kBytes = std::size_t{4} << 20;
    static void* const region =
        mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED || count * sizeof(float) > kBytes) {
        throw std::runtime_error("poisoned region unavailable");
    }
    return {static_cast<float*>(region), count};
}

// Runs a test body on each instance the processor supports.
class EachVariant : public testing::TestWithParam<const Variant*> {
protected:
    void SetUp() override {
        if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " not supported here";
    }
    const Variant& variant() const { return *GetParam(); }
    std::size_t lanes() const { return GetParam()->lanes; }
};

}  // namespace test_support

#define INSTANTIATE_FOR_EACH_VARIANT(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Variants, suite, testing::Values(&portable_variant(), &avx2_variant(), &avx512_variant()), \
        [](const auto& info) { return info.param->name; })
