// How many draws a randomised accuracy family takes, and the margin each of its checks keeps.
//
// A family's usual count keeps the everyday run short. OMNAR_TEST_DRAWS=N gives every family N
// draws instead, and then each family prints, for each of its checks, one line
//     margin FAMILY SIZE CHECK RATIO
// on standard output, RATIO being the bound over the worst correct result of the N draws: a bound
// too tight for some instance shows as a ratio near 1, a loose one as a large ratio. The
// measurement a bound's constant rests on is this run (scripts/measure_margins.sh runs it under
// every SIMD instance the processor has and sums up the lines).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/dense.hpp"

namespace test_support {

// The count OMNAR_TEST_DRAWS sets, if any: a positive integer, read once.
inline std::optional<std::size_t> requested_draws() {
    static const std::optional<std::size_t> requested = []() -> std::optional<std::size_t> {
        const char* text = std::getenv("OMNAR_TEST_DRAWS");
        if (text == nullptr || *text == '\0') return std::nullopt;
        char* end = nullptr;
        const unsigned long long count = std::strtoull(text, &end, 10);
        if (*text < '0' || *text > '9' || *end != '\0' || count == 0) {  // strtoull takes "-5"
            std::fprintf(stderr, "OMNAR_TEST_DRAWS must be a positive count, not '%s'\n", text);
            std::exit(2);
        }
        return static_cast<std::size_t>(count);
    }();
    return requested;
}

// Whether this run measures margins (OMNAR_TEST_DRAWS is set).
inline bool measuring_margins() { return requested_draws().has_value(); }

// The draws a family takes: `usual`, or what OMNAR_TEST_DRAWS asks for.
inline std::size_t draws(std::size_t usual) { return requested_draws().value_or(usual); }

// error / bound, with 0 for an exact 0 (a bound of 0 then allows nothing else).
inline double fraction_of(double error, double bound) { return error == 0.0 ? 0.0 : error / bound; }

// The worst of each check over one family's draws at one size. Each draw's error is held to its
// bound as it comes (a NaN fails); when margins are measured, the worst of each check is printed
// as its margin line once the family is done.
class Margins {
public:
    Margins(std::string family, std::string size)
        : family_(std::move(family)), size_(std::move(size)) {}
    Margins(const Margins&) = delete;
    Margins& operator=(const Margins&) = delete;

    ~Margins() {
        if (!measuring_margins()) return;
        for (const auto& [check, worst] : worst_) {
            const double ratio = worst == 0.0 ? INFINITY : 1.0 / worst;
            std::printf("margin %s %s %s %.3g\n", field(family_).c_str(), field(size_).c_str(),
                        field(check).c_str(), ratio);
        }
        std::fflush(stdout);
    }

    // Holds `error` to `bound` for the check named `check` on the draw named `draw`.
    void record(std::string_view check, double error, double bound, std::string_view draw = {}) {
        record_fraction(check, fraction_of(error, bound), draw);
    }

    // The same for an error already divided by its bound.
    void record_fraction(std::string_view check, double fraction, std::string_view draw = {}) {
        EXPECT_LE(fraction, 1.0) << family_ << " " << size_ << ": " << check
                                 << ", in units of its bound" << (draw.empty() ? "" : ", draw ")
                                 << draw;
        double& worst = worst_of(check);
        worst = worse(worst, fraction);
    }

private:
    double& worst_of(std::string_view check) {
        for (auto& [name, worst] : worst_)
            if (name == check) return worst;
        return worst_.emplace_back(std::string(check), 0.0).second;
    }

    // A name as one field of a margin line: spaces become underscores.
    static std::string field(std::string text) {
        for (char& c : text)
            if (c == ' ' || c == '\t') c = '_';
        return text.empty() ? "-" : text;
    }

    std::string family_, size_;
    std::vector<std::pair<std::string, double>> worst_;
};

}  // namespace test_support
