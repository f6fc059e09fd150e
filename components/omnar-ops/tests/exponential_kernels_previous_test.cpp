// The exponential's float64 routines against their previous implementation
// (tests/previous_exponential.cpp), bit for bit, on every instruction set this processor runs:
// the product, the elimination and the substitutions on orders 1..70 and around the block
// edges, with values over wide exponent ranges, subnormals and zeros; and the whole exponential
// of that time over the current routines against itself over the previous ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "exponential_kernels.hpp"
#include "host_matrix_support.hpp"
#include "previous_exponential.hpp"
#include "test_support/awkward.hpp"
#include "test_support/simd_instance.hpp"

namespace exponential_kernels_previous {

using namespace omnar_ops_test;
namespace previous_exponential = omnar_ops_previous::exponential;
namespace current = omnar_ops::exponential::kernels;

using test_support::ForcedInstance;
using test_support::instance_name;
using vastro_simd_dispatch::Instance;

// The kinds differ only in what entries() does with picks 2 to 5. Signed zeros and the wide spread
// of exponents occur in both.
enum class Values { Wide, Subnormal };

// n × n doubles: Wide spreads the exponents over 2^-60 .. 2^60 with exact zeros and negative
// zeros; Subnormal puts a third of the entries below double's normal range.
std::vector<double> entries(std::size_t n, Values kind, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::vector<double> v(n * n);
    for (double& x : v) {
        // Twelve equally likely picks: 0 gives +0, 1 gives −0, and for Subnormal 2 to 5 give
        // magnitudes under 2^-1050, where double's normal range ends at 2^-1022. Every other pick,
        // and for Wide all of 2 to 11, takes a random exponent.
        const unsigned pick = engine() % 12;
        if (pick == 0)
            x = 0.0;
        else if (pick == 1)
            x = -0.0;
        else if (kind == Values::Subnormal && pick < 6)
            x = std::ldexp(mantissa(engine), -1050);
        else
            x = std::ldexp(mantissa(engine), exponent(engine));
    }
    return v;
}

// A diagonally dominant matrix with off-diagonal entries of the given kind, scaled under 2^-8:
// the elimination meets no overflow and keeps its wide exponents.
std::vector<double> dominant(std::size_t n, Values kind, std::uint32_t seed) {
    auto d = entries(n, kind, seed);
    for (std::size_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            // Entries reach at most 2^60 in magnitude, so the shift by 2^-68 leaves every
            // off-diagonal at or under 2^-8. The sum beside it skips the diagonal, whose drawn
            // value is overwritten below.
            d[i * n + j] = std::ldexp(d[i * n + j], -68);
            row += std::abs(d[i * n + j]);
        }
        // The magnitude exceeds the row's off-diagonal sum by 1 plus a power of two between 2^-8
        // and 1, so dominance holds strictly for every row. Rows with i % 3 == 1 get a negative
        // pivot: row 4 holds −(1 + row + 1/16).
        d[i * n + i] = (i % 3 == 1 ? -1.0 : 1.0) * (1.0 + row + std::ldexp(1.0, -(int(i) % 9)));
    }
    return d;
}

// Comparing the bit patterns tells −0 from +0, which compare equal as doubles, and lets a NaN
// match a NaN of the same bits.
std::vector<std::uint64_t> double_bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> bits(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) bits[i] = std::bit_cast<std::uint64_t>(v[i]);
    return bits;
}

std::vector<std::size_t> kernel_replay_orders() {
    std::vector<std::size_t> orders;
    for (std::size_t n = 1; n <= 70; ++n) orders.push_back(n);
    // These orders sit at or one off multiples of 32: 95 is just under 96, 127 to 129 straddle
    // 128, and 193 and 257 are just over 192 and 256.
    for (const std::size_t n : {95, 127, 128, 129, 193, 257}) orders.push_back(n);
    return orders;
}

using InstanceValuesOrder = std::tuple<Instance, Values, std::size_t>;

class ExponentialKernelsAgainstPrevious : public ::testing::TestWithParam<InstanceValuesOrder> {
protected:
    // Skipping in SetUp keeps the test body from running on a processor without this instruction
    // set.
    void SetUp() override {
        if (!forced_.supported())
            GTEST_SKIP() << instance_name(instance()) << " not supported here";
    }
    Instance instance() const { return std::get<0>(GetParam()); }
    Values kind() const { return std::get<1>(GetParam()); }
    std::size_t n() const { return std::get<2>(GetParam()); }
    // Depends on the order alone, so every instance and kind starts from the same seed. Order 10
    // gives 73, and the tests add up to 2 for further matrices, which stays clear of the next
    // order's 80.
    std::uint32_t seed() const { return static_cast<std::uint32_t>(n() * 7 + 3); }

private:
    // Built with the fixture, before SetUp queries it, and destroyed after the test body, so both
    // routines run within its lifetime.
    ForcedInstance forced_{std::get<0>(GetParam())};
};

TEST_P(ExponentialKernelsAgainstPrevious, ProductGivesTheSameBits) {
    const auto p = entries(n(), kind(), seed()), q = entries(n(), kind(), seed() + 1);
    std::vector<double> now(n() * n(), 0.0), before(n() * n(), 0.0);
    current::product(p, q, now, n());
    previous_exponential::product(p, q, before, n());
    EXPECT_EQ(double_bits(now), double_bits(before));
}

// Both eliminations work in place, so each gets its own copy of one matrix.
TEST_P(ExponentialKernelsAgainstPrevious, EliminationGivesTheSameBits) {
    auto now = dominant(n(), kind(), seed());
    auto before = now;
    current::factor_dominant(now, n());
    previous_exponential::factor_dominant(before, n());
    EXPECT_EQ(double_bits(now), double_bits(before));
}

TEST_P(ExponentialKernelsAgainstPrevious, SubstitutionsGiveTheSameBits) {
    auto lu = dominant(n(), kind(), seed());
    // One factorization, by the previous routine, feeds both substitutions, so a difference in the
    // current elimination cannot show up here.
    previous_exponential::factor_dominant(lu, n());
    auto now = entries(n(), kind(), seed() + 2);
    auto before = now;
    current::substitute(lu, now, n());
    previous_exponential::substitute(lu, before, n());
    EXPECT_EQ(double_bits(now), double_bits(before));
}

INSTANTIATE_TEST_SUITE_P(Orders, ExponentialKernelsAgainstPrevious,
                         ::testing::Combine(::testing::Values(Instance::Portable,
                                                              Instance::Avx2Fma,
                                                              Instance::Avx512f),
                                            ::testing::Values(Values::Wide, Values::Subnormal),
                                            ::testing::ValuesIn(kernel_replay_orders())),
                         [](const auto& info) {
                             return std::string(instance_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == Values::Wide ? "Wide"
                                                                             : "Subnormal") +
                                    std::to_string(std::get<2>(info.param));
                         });

// Float inputs for the whole exponential: random at norms that need no, one and many scalings,
// integer ties, a nilpotent upper triangle with wide entries, subnormal floats and zero.
struct WholeCase {
    // Becomes the test's name, so it must be unique in the table and hold only letters, digits or
    // underscores.
    std::string name;
    std::size_t n;
    std::vector<float> values;
};

std::vector<WholeCase> whole_cases() {
    std::vector<WholeCase> cases;
    for (const std::size_t n : {1, 2, 5, 33, 64, 65, 130, 200}) {
        for (const float norm : {0.3f, 1.0f, 100.0f, 3000.0f}) {
            // The seed is the order, so the four norms of one order scale the same random matrix.
            auto v = awkward_matrix(Awkward::random, n, n, static_cast<std::uint32_t>(n));
            float row_max = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                float row = 0.0f;
                for (std::size_t j = 0; j < n; ++j) row += std::abs(v[i * n + j]);
                row_max = std::max(row_max, row);
            }
            // Brings the largest absolute row sum to `norm`, up to rounding: a row_max of 50 with
            // norm 100 doubles every entry. The division needs a non-zero row_max.
            for (float& x : v) x *= norm / row_max;
            // The norm is named in tenths, since a cast of 0.3 itself would give 0: the four are
            // Norm3, Norm10, Norm1000 and Norm30000.
            cases.push_back({"Random" + std::to_string(n) + "Norm" +
                                 std::to_string(static_cast<int>(norm * 10)),
                             n, v});
        }
    }
    for (const std::size_t n : {7, 66}) {
        cases.push_back({"Ties" + std::to_string(n), n, awkward_matrix(Awkward::ties, n, n, 5)});
        cases.push_back({"Tiny" + std::to_string(n), n, awkward_matrix(Awkward::tiny, n, n, 6)});
        std::vector<float> upper(n * n, 0.0f);
        // Filling only j > i leaves a zero diagonal, so the n-th power vanishes. Exponents run
        // from −20 to 19 and the factor from 1 to 1.5: entry (0, 1) is 1.125·2^-19.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                upper[i * n + j] = std::ldexp(1.0f + float(j % 5) / 8, int((i * 7 + j) % 40) - 20);
        cases.push_back({"NilpotentWide" + std::to_string(n), n, upper});
        cases.push_back({"Zero" + std::to_string(n), n, std::vector<float>(n * n, 0.0f)});
    }
    return cases;
}

// Holds no ForcedInstance, unlike the kernel fixture: the cases vary only in their matrix.
class MatexpAgainstPrevious : public ::testing::TestWithParam<WholeCase> {};

TEST_P(MatexpAgainstPrevious, CurrentRoutinesGiveTheSameBits) {
    const auto& c = GetParam();
    const auto a = make_matrix(c.n, c.n, c.values);
    // The same matexp runs twice and only this table of three routines changes, so differing bits
    // trace back to one of them. The initializers are positional: product, elimination,
    // substitution.
    const previous_exponential::Kernels before{previous_exponential::product,
                                               previous_exponential::factor_dominant,
                                               previous_exponential::substitute};
    const previous_exponential::Kernels now{current::product, current::factor_dominant,
                                            current::substitute};
    const auto want = previous_exponential::matexp(a.view(), before);
    const auto got = previous_exponential::matexp(a.view(), now);
    // Failures must agree too. The texts are compared first, and a case that fails ends at the
    // next line, as it has no storage to compare.
    ASSERT_EQ(error_text(got), error_text(want));
    if (!got) return;
    EXPECT_EQ(bits_of(got->storage()), bits_of(want->storage()));
}

INSTANTIATE_TEST_SUITE_P(Table, MatexpAgainstPrevious, ::testing::ValuesIn(whole_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace exponential_kernels_previous
