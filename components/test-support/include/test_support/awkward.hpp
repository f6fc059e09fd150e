// Awkward panels for the replays that run a factorization beside its previous implementation:
// ties between pivot candidates, exact zeros, singular and indefinite blocks, NaN, and values at
// both ends of float's range. Each family gives rows x cols row-major values, the same on every
// run; what matters is that old and new see the same input, not what it factors to.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "test_support/random.hpp"

namespace test_support {

enum class Awkward {
    random,       // uniform in [-1, 1)
    ties,         // small integers: equal pivot magnitudes, exact cancellations, singular blocks
    zero_column,  // the middle column exactly zero
    nan_entry,    // one NaN in the middle
    tiny,         // random scaled to the subnormal range
    huge,         // random near float's largest values: the elimination overflows
    spd,          // leading columns of a symmetric positive-definite matrix of order rows
    spd_tiny,     // spd scaled so that its products underflow
    spd_huge,     // spd scaled so that its products overflow
    indefinite,   // spd with a negative diagonal entry in the middle
};

inline std::string awkward_name(Awkward family) {
    switch (family) {
        case Awkward::random: return "Random";
        case Awkward::ties: return "Ties";
        case Awkward::zero_column: return "ZeroColumn";
        case Awkward::nan_entry: return "NaN";
        case Awkward::tiny: return "Tiny";
        case Awkward::huge: return "Huge";
        case Awkward::spd: return "Spd";
        case Awkward::spd_tiny: return "SpdTiny";
        case Awkward::spd_huge: return "SpdHuge";
        case Awkward::indefinite: return "Indefinite";
    }
    return "?";
}

inline void PrintTo(Awkward family, std::ostream* os) { *os << awkward_name(family); }

inline const std::vector<Awkward>& all_awkward() {
    static const std::vector<Awkward> families{
        Awkward::random, Awkward::ties, Awkward::zero_column, Awkward::nan_entry,
        Awkward::tiny,   Awkward::huge, Awkward::spd,         Awkward::spd_tiny,
        Awkward::spd_huge, Awkward::indefinite};
    return families;
}

inline std::vector<float> scaled(std::vector<float> values, int exponent) {
    for (float& v : values) v = std::ldexp(v, exponent);
    return values;
}

// The first cols columns of an spd matrix of order rows.
inline std::vector<float> spd_columns(std::size_t rows, std::size_t cols, std::uint32_t seed) {
    const auto full = gram_plus_n_identity(rows, seed);
    std::vector<float> a(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) a[i * cols + j] = full[i * rows + j];
    return a;
}

inline std::vector<float> awkward_matrix(Awkward family, std::size_t rows, std::size_t cols,
                                         std::uint32_t seed) {
    auto a = uniform_24bit(rows * cols, seed);
    switch (family) {
        case Awkward::random: break;
        case Awkward::ties:
            for (float& v : a) v = std::round(2.0f * v);
            break;
        case Awkward::zero_column:
            for (std::size_t i = 0; cols > 0 && i < rows; ++i) a[i * cols + cols / 2] = 0.0f;
            break;
        case Awkward::nan_entry:
            if (!a.empty()) a[a.size() / 2] = std::numeric_limits<float>::quiet_NaN();
            break;
        case Awkward::tiny: return scaled(std::move(a), -140);
        case Awkward::huge: return scaled(std::move(a), 127);
        case Awkward::spd: return spd_columns(rows, cols, seed);
        case Awkward::spd_tiny: return scaled(spd_columns(rows, cols, seed), -80);
        case Awkward::spd_huge: return scaled(spd_columns(rows, cols, seed), 60);
        case Awkward::indefinite:
            a = spd_columns(rows, cols, seed);
            if (cols > 0) a[(cols / 2) * cols + cols / 2] = -1.0f;
            break;
    }
    return a;
}

}  // namespace test_support
