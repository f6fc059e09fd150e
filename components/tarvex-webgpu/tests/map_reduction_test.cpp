// Dot product, trace and norms against host references in double precision that walk the same
// layouts. Sums are folded in float32 as trees of 256-element blocks, so their error is bounded
// by about log2(n) roundings of the sum of magnitudes; the maximum norm is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"

namespace tarvex_webgpu {
namespace {

namespace mr = map_reduction;
using omnar::Layout;
using namespace testing;

std::vector<float> random_entries(std::size_t n, unsigned seed) {
    return testing::uniform_real(n, seed, -3.0F, 3.0F);
}

// The elements of a layout in row-major order of its logical shape.
template <std::size_t D>
std::vector<double> elements(const std::vector<float>& storage, const Layout<D>& layout) {
    std::vector<double> out;
    // A vector is walked as a single row, so one pair of loops serves both ranks; its column
    // extent and stride are then entry 0, for a matrix entry 1.
    const std::size_t rows = D == 2 ? layout.shape[0] : 1;
    const std::size_t cols = layout.shape[D - 1];
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            // Positions are worked out in signed 64-bit integers because strides may be negative:
            // a reversed vector with offset 999 and stride -1 reaches index 0 at j = 999.
            std::int64_t at = static_cast<std::int64_t>(layout.offset) +
                              static_cast<std::int64_t>(j) * layout.strides[D - 1];
            if constexpr (D == 2) at += static_cast<std::int64_t>(i) * layout.strides[0];
            // at() throws when a layout leaves its storage, and a negative position cast to
            // std::size_t turns huge and throws too, so a wrongly written case fails on the host
            // instead of yielding a wild reference.
            out.push_back(storage.at(static_cast<std::size_t>(at)));
        }
    }
    return out;
}

float single_value(const Result<WebGpuBuffer<float>>& result) {
    if (!result) base::fatal("map-reduction", text_of(result.error()));
    EXPECT_EQ(result->len, 1U);
    return download(*result)[0];
}

// The tolerance grows with the depth of the summation tree. For n = 256 the logarithm is 8, so 10
// roundings of 2^-24 are allowed, doubled to 20, about 1.2e-6 of the magnitude. Scaling by the sum
// of magnitudes rather than by |exact| matters when terms cancel: the sum may be close to 0 while
// the roundings keep the size of the terms.
void expect_sum(float got, double exact, double magnitude, std::size_t n) {
    // Clamping n to 2 keeps the logarithm at 1 or more, so one element gets 3 rounds, and n = 0
    // does not reach log2(0).
    const double rounds = std::log2(static_cast<double>(std::max<std::size_t>(n, 2))) + 2.0;
    EXPECT_NEAR(got, exact, 2.0 * rounds * std::ldexp(1.0, -24) * magnitude) << "n = " << n;
}

// ---- norms of vectors and matrices -----------------------------------------------------------

enum class Norm { L1, L2, Max };

// One view into a buffer of `storage` elements. The last element reached must stay below storage:
// for every_third that is 200 + 899 * 3 = 2897 out of 3000.
struct NormCase {
    const char* name;
    std::size_t storage;
    std::size_t rows;  // 0: a vector
    std::size_t cols;
    std::int64_t row_stride, col_stride;
    std::size_t offset;
};

class Norms : public ::testing::TestWithParam<NormCase> {};

template <std::size_t D>
void check_norms(const std::vector<float>& x, const WebGpuBuffer<float>& buf,
                 const Layout<D>& layout) {
    const std::vector<double> e = elements(x, layout);
    double l1 = 0.0, squares = 0.0, largest = 0.0;
    for (const double v : e) {
        l1 += std::fabs(v);
        squares += v * v;
        largest = std::max(largest, std::fabs(v));
    }
    // The terms of an L1 norm are non-negative, so the sum is its own magnitude and the bound
    // becomes a relative one.
    expect_sum(single_value(mr::map_reduction<mr::NormL1Op>(test_device(), DeviceView{buf, layout},
                                                            DeviceView{buf, layout})),
               l1, l1, e.size());
    // Taking a maximum rounds nothing, hence exact equality; the host value started as a float, so
    // the cast back from double loses nothing.
    EXPECT_EQ(single_value(mr::map_reduction<mr::NormMaxOp>(test_device(), DeviceView{buf, layout},
                                                            DeviceView{buf, layout})),
              static_cast<float>(largest));
    const float l2 = single_value(mr::norm_l2(test_device(), DeviceView{buf, layout}));
    // A bound relative to the norm itself: for 256 elements log2(258) is about 8, which gives 4 *
    // 10 * 2^-24, or about 2.4e-6. Adding 2 inside the logarithm keeps it positive for a single
    // element without a clamp.
    EXPECT_NEAR(
        l2, std::sqrt(squares),
        4.0 * std::ldexp(1.0, -24) * (std::log2(double(e.size()) + 2) + 2) * std::sqrt(squares));
}

TEST_P(Norms, MatchHostNorms) {
    const NormCase& c = GetParam();
    const std::vector<float> x = random_entries(c.storage, static_cast<unsigned>(c.storage));
    const WebGpuBuffer<float> buf = upload(x);
    if (c.rows == 0) {
        check_norms(x, buf, Layout<1>{{c.cols}, {c.col_stride}, c.offset});
    } else {
        check_norms(x, buf, Layout<2>{{c.rows, c.cols}, {c.row_stride, c.col_stride}, c.offset});
    }
}

// The lengths 256 and 257 sit on either side of a block boundary. The matrix views combine strides
// and offsets: reversed_rows starts at 440 = 11 * 40 and steps back to 0, and sliced_matrix ends
// at 105 + 19 * 50 + 14 * 2 = 1083 inside 2500 elements.
INSTANTIATE_TEST_SUITE_P(Layouts, Norms,
                         ::testing::Values(NormCase{"one_element", 1, 0, 1, 0, 1, 0},
                                           NormCase{"one_block", 256, 0, 256, 0, 1, 0},
                                           NormCase{"two_blocks", 257, 0, 257, 0, 1, 0},
                                           NormCase{"many_blocks", 70000, 0, 70000, 0, 1, 0},
                                           NormCase{"reversed_vector", 1000, 0, 1000, 0, -1, 999},
                                           NormCase{"every_third", 3000, 0, 900, 0, 3, 200},
                                           NormCase{"matrix", 37 * 23, 37, 23, 23, 1, 0},
                                           NormCase{"transposed_matrix", 40 * 30, 30, 40, 1, 30, 0},
                                           NormCase{"sliced_matrix", 50 * 50, 20, 15, 50, 2, 105},
                                           NormCase{"reversed_rows", 12 * 40, 12, 40, -40, 1, 440}),
                         [](const auto& info) { return std::string(info.param.name); });

// Values whose squares overflow float32 or fall below its normal range (subnormal values
// included): the norm is taken scaled, within 2 ulp of a long double reference, on the layouts
// above.
class ScaledNormL2 : public ::testing::TestWithParam<std::tuple<float, NormCase>> {};

template <std::size_t D>
void expect_scaled_norm(const std::vector<float>& x, const WebGpuBuffer<float>& buf,
                        const Layout<D>& layout) {
    // Squares are formed and summed in long double, so neither the 1e25 scale (squares near 1e50)
    // nor the 1e-42 scale (near 1e-84) leaves the range; the root is rounded to float32 once, at
    // the end.
    long double squares = 0.0L;
    for (double v : elements(x, layout)) squares += static_cast<long double>(v) * v;
    const auto want = static_cast<float>(std::sqrt(squares));
    const float got = single_value(mr::norm_l2(test_device(), DeviceView{buf, layout}));
    // The gap to the next float above the reference is the unit of the tolerance. For a subnormal
    // reference it is the fixed step 2^-149, so the bound stays meaningful where a relative one
    // would not.
    const float ulp = std::nextafter(want, std::numeric_limits<float>::infinity()) - want;
    EXPECT_LE(std::fabs(got - want), 2.0F * ulp) << got << " vs " << want;
}

TEST_P(ScaledNormL2, WithinTwoUlpOfLongDouble) {
    const auto& [scale, c] = GetParam();
    std::vector<float> x = random_entries(c.storage, static_cast<unsigned>(c.storage));
    // Scaling happens before the upload and before elements() reads x, so device and reference see
    // the same values, including those that scaling by 1e-42 rounds to a multiple of 2^-149.
    for (float& v : x) v *= scale;
    const WebGpuBuffer<float> buf = upload(x);
    if (c.rows == 0) {
        expect_scaled_norm(x, buf, Layout<1>{{c.cols}, {c.col_stride}, c.offset});
    } else {
        expect_scaled_norm(x, buf,
                           Layout<2>{{c.rows, c.cols}, {c.row_stride, c.col_stride}, c.offset});
    }
}

// Three scales times six layouts. Squares at 1e25 exceed the float32 maximum of about 3.4e38, and
// at 1e-28 they fall below its smallest subnormal of about 1.4e-45; at 1e-42 the inputs themselves
// are already subnormal.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScaledNormL2,
    ::testing::Combine(::testing::Values(1e25F, 1e-28F, 1e-42F),
                       ::testing::Values(NormCase{"one_element", 1, 0, 1, 0, 1, 0},
                                         NormCase{"many_blocks", 70000, 0, 70000, 0, 1, 0},
                                         NormCase{"reversed_vector", 1000, 0, 1000, 0, -1, 999},
                                         NormCase{"every_third", 3000, 0, 900, 0, 3, 200},
                                         NormCase{"transposed_matrix", 40 * 30, 30, 40, 1, 30, 0},
                                         NormCase{"reversed_rows", 12 * 40, 12, 40, -40, 1, 440})),
    [](const auto& info) {
        // The scale becomes a prefix because test names must be unique: 1e-28 passes the 1e-30
        // threshold and gives tiny_, 1e-42 does not and gives subnormal_.
        const float scale = std::get<0>(info.param);
        return std::string(scale > 1 ? "huge_" : scale > 1e-30F ? "tiny_" : "subnormal_") +
               std::get<1>(info.param).name;
    });

TEST(Norms, MatrixNormEqualsTheNormOfItsElements) {
    const std::vector<float> x = random_entries(600, 5);
    const WebGpuBuffer<float> buf = upload(x);
    const Layout<2> matrix{{20, 30}, {30, 1}, 0};
    const Layout<1> vector{{600}, {1}, 0};
    // The same elements in the same order: the same tree of float32 sums.
    EXPECT_EQ(single_value(mr::norm_l2(test_device(), DeviceView{buf, matrix})),
              single_value(mr::norm_l2(test_device(), DeviceView{buf, vector})));
    EXPECT_EQ(single_value(mr::map_reduction<mr::NormMaxOp>(test_device(), DeviceView{buf, matrix},
                                                            DeviceView{buf, matrix})),
              single_value(mr::map_reduction<mr::NormMaxOp>(test_device(), DeviceView{buf, vector},
                                                            DeviceView{buf, vector})));
}

// Every norm of an empty input is 0, as in NumPy.
TEST(Norms, EmptyInputsGiveZero) {
    const WebGpuBuffer<float> none = upload(std::vector<float>{});
    const Layout<1> empty_vector{{0}, {1}, 0};
    const Layout<2> empty_matrix{{0, 3}, {3, 1}, 0};
    EXPECT_EQ(single_value(mr::map_reduction<mr::NormL1Op>(
                  test_device(), DeviceView{none, empty_vector}, DeviceView{none, empty_vector})),
              0.0F);
    EXPECT_EQ(single_value(mr::map_reduction<mr::NormMaxOp>(
                  test_device(), DeviceView{none, empty_matrix}, DeviceView{none, empty_matrix})),
              0.0F);
    EXPECT_EQ(single_value(mr::norm_l2(test_device(), DeviceView{none, empty_matrix})), 0.0F);
    EXPECT_EQ(single_value(mr::dot(test_device(), {none, empty_vector}, {none, empty_vector})),
              0.0F);
}

// One block past what a grid row of 65535 workgroups covers: the map pass spreads over a second
// row, whose spare workgroup owns no block. The largest value sits in the very last block, so a
// spare workgroup writing its identity over that block's partial would show.
TEST(Norms, MapPassBeyondOneGridRow) {
    // 16777217 elements make 65537 blocks, the last of which holds a single element.
    const std::size_t n = 65536 * 256 + 1;
    std::vector<float> x(n, 1.0F);
    // Negative, so the result 5 also depends on the absolute value being taken; the other entries
    // give 1.
    x[n - 1] = -5.0F;
    const WebGpuBuffer<float> buf = upload(x);
    const Layout<1> layout{{n}, {1}, 0};
    auto prepared = mr::prepare_map_reduction<mr::NormMaxOp>(test_device(), DeviceView{buf, layout},
                                                             DeviceView{buf, layout});
    ASSERT_TRUE(prepared) << text_of(prepared.error());
    EXPECT_EQ(prepared->map_pass->grid.y, 2U);
    EXPECT_EQ(single_value(mr::map_reduction<mr::NormMaxOp>(test_device(), DeviceView{buf, layout},
                                                            DeviceView{buf, layout})),
              5.0F);
}

// The maximum norm by NumPy's rule: |+-inf| = inf comes through, a NaN anywhere gives NaN, in
// the map pass and in every pass of the second stage.
struct SpecialNormCase {
    const char* name;
    std::size_t n;
    std::vector<std::pair<std::size_t, float>> placed;  // over random finite values
    // cols must divide n: 600 with cols = 30 is seen as 20 x 30. A remainder would stay outside
    // the view while the host loop still counts it.
    std::size_t cols = 0;  // non-zero: seen as an [n / cols, cols] matrix
};

class NormMaxSpecialValues : public ::testing::TestWithParam<SpecialNormCase> {};

TEST_P(NormMaxSpecialValues, FollowIeeeAndNumpy) {
    const SpecialNormCase& c = GetParam();
    std::vector<float> x = random_entries(c.n, static_cast<unsigned>(c.n));
    for (const auto& [at, value] : c.placed) x.at(at) = value;
    const WebGpuBuffer<float> buf = upload(x);
    const float got =
        c.cols == 0
            ? single_value(mr::map_reduction<mr::NormMaxOp>(
                  test_device(), DeviceView{buf, Layout<1>{{c.n}, {1}, 0}},
                  DeviceView{buf, Layout<1>{{c.n}, {1}, 0}}))
            : single_value(mr::map_reduction<mr::NormMaxOp>(
                  test_device(), DeviceView{buf, *Layout<2>::c_contiguous({c.n / c.cols, c.cols})},
                  DeviceView{buf, *Layout<2>::c_contiguous({c.n / c.cols, c.cols})}));
    double largest = 0.0;
    // std::max(largest, NaN) would return largest, because comparisons with NaN are false, so a
    // NaN has to be tested for by hand; once largest is NaN it stays NaN whatever follows.
    for (const float v : x)
        largest =
            std::isnan(largest) || std::isnan(v) ? NAN : std::max(largest, double{std::fabs(v)});
    // NaN is unequal to itself, so it needs its own check; infinities compare equal and pass
    // through EXPECT_EQ.
    if (std::isnan(largest)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(got, static_cast<float>(largest));
    }
}

// With 70000 elements, 273 full blocks end at 69888, so index 69999 lies in a last block of 112
// elements. In nan_after_inf the infinity sits in block 0 and the NaN in block 156, so the two
// meet in the second stage.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormMaxSpecialValues,
    ::testing::Values(SpecialNormCase{"nan_alone", 1, {{0, kNaN}}},
                      SpecialNormCase{"minus_inf", 300, {{10, -kInf}}},
                      SpecialNormCase{"nan_in_the_first_block", 1000, {{3, kNaN}}},
                      SpecialNormCase{"nan_in_the_padded_block", 70000, {{69999, kNaN}}},
                      SpecialNormCase{"nan_after_inf", 70000, {{0, kInf}, {40000, kNaN}}},
                      SpecialNormCase{"nan_in_a_matrix", 600, {{599, -kNaN}}, 30},
                      // 65537 partials: the second stage runs an ordinary pass before its final.
                      SpecialNormCase{
                          "nan_through_every_pass", 65536 * 256 + 1, {{65536 * 256, kNaN}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- dot product -----------------------------------------------------------------------------

TEST(Dot, MatchesHostSumOfProducts) {
    for (const std::size_t n : {1U, 255U, 256U, 257U, 5000U}) {
        // a holds twice the elements because its view takes every second one: for n = 256 it
        // starts at 510 and ends at 510 - 255 * 2 = 0.
        const std::vector<float> a = random_entries(2 * n, 7), b = random_entries(n, 8);
        const Layout<1> al{{n}, {-2}, 2 * n - 2};  // every second element, backwards
        const Layout<1> bl{{n}, {1}, 0};
        const std::vector<double> ea = elements(a, al), eb = elements(b, bl);
        double exact = 0.0, magnitude = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            exact += ea[i] * eb[i];
            magnitude += std::fabs(ea[i] * eb[i]);
        }
        expect_sum(single_value(mr::dot(test_device(), {upload(a), al}, {upload(b), bl})), exact,
                   magnitude, n);
    }
}

TEST(Dot, SecondStageOnlyBeyondOneBlock) {
    // 256 ones reduce to a single partial, which is already the output; 257 leave two, which a
    // second stage must combine.
    for (const auto& [n, stage] : {std::pair<std::size_t, bool>{256, false}, {257, true}}) {
        const WebGpuBuffer<float> x = upload(std::vector<float>(n, 1.0F));
        const Layout<1> l{{n}, {1}, 0};
        auto prepared =
            mr::prepare_map_reduction<mr::DotOp>(test_device(), DeviceView{x, l}, DeviceView{x, l});
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->second_stage.has_value(), stage);
        EXPECT_EQ(prepared->partials.len, stage ? 2U : 1U);
        ASSERT_TRUE(prepared->dispatch(test_device(), "tarvex-map-reduction"));
        // into_output consumes the prepared reduction, so the stage and the partials are inspected
        // before. Sums of ones up to 257 are exact in float32, hence equality.
        EXPECT_EQ(download(std::move(*prepared).into_output()),
                  std::vector<float>{static_cast<float>(n)});
    }
}

TEST(Dot, SecondOperandBroadcasts) {
    const std::vector<float> a = random_entries(300, 9);
    const WebGpuBuffer<float> scale = upload(std::vector<float>{2.0F});
    auto sum =
        mr::map_reduction<mr::DotOp>(test_device(), DeviceView{upload(a), Layout<1>{{300}, {1}, 0}},
                                     DeviceView{scale, Layout<1>{{1}, {1}, 0}});
    double exact = 0.0, magnitude = 0.0;
    for (const float v : a) {
        exact += 2.0 * v;
        magnitude += std::fabs(2.0 * v);
    }
    expect_sum(single_value(sum), exact, magnitude, 300);
}

TEST(Dot, Refusals) {
    const WebGpuBuffer<float> x = upload(std::vector<float>(4, 1.0F));
    // dot reports unequal lengths with a message of its own; the direct map_reduction call below
    // reports the same kind of mismatch as a failed broadcast.
    EXPECT_EQ(text_of(mr::dot(test_device(), {x, {{3}, {1}, 0}}, {x, {{4}, {1}, 0}}).error()),
              "kernel dispatch failed: dot product shape mismatch: lhs [3], rhs [4]");
    EXPECT_EQ(text_of(mr::dot(test_device(), {x, {{4}, {1}, 1}}, {x, {{4}, {1}, 0}}).error()),
              "kernel dispatch failed: layout rejected: Storage error: storage length 4 does not "
              "cover layout physical "
              "offsets 1..=4");
    EXPECT_EQ(
        text_of(mr::map_reduction<mr::DotOp>(test_device(), DeviceView{x, Layout<1>{{4}, {1}, 0}},
                                             DeviceView{x, Layout<1>{{3}, {1}, 0}})
                    .error()),
        "kernel dispatch failed: layout rejected: Incompatible broadcast: from [3] to [4]");
    // Stride 2^31 puts the second element at 2147483648, one more than a signed 32-bit integer
    // holds, and the message must still show the reach unwrapped.
    EXPECT_EQ(text_of(mr::map_reduction<mr::NormL1Op>(
                          test_device(), DeviceView{x, Layout<1>{{2}, {std::int64_t{1} << 31}, 0}},
                          DeviceView{x, Layout<1>{{2}, {std::int64_t{1} << 31}, 0}})
                          .error()),
              "kernel dispatch failed: layout rejected: Storage error: storage length 4 does not "
              "cover layout physical "
              "offsets 0..=2147483648");
}

// ---- trace -----------------------------------------------------------------------------------

TEST(Trace, SumsTheDiagonalOfAnyLayout) {
    const std::size_t n = 300;  // two blocks of diagonal elements
    const std::vector<float> a = random_entries(n * n, 10);
    double exact = 0.0, magnitude = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        exact += a[i * n + i];
        magnitude += std::fabs(a[i * n + i]);
    }
    const WebGpuBuffer<float> buf = upload(a);
    const auto s = static_cast<std::int64_t>(n);
    const float straight = single_value(mr::trace(test_device(), {buf, {{n, n}, {s, 1}, 0}}));
    expect_sum(straight, exact, magnitude, n);
    // Swapping the strides leaves the diagonal at the same positions in the same order, so the
    // float32 sum must agree exactly, not only within the bound.
    EXPECT_EQ(single_value(mr::trace(test_device(), {buf, {{n, n}, {1, s}, 0}})),
              straight);  // transposed
    // The trailing 100 x 100 corner through a reversed view.
    double corner = 0.0, corner_magnitude = 0.0;
    for (std::size_t i = 200; i < n; ++i) {
        corner += a[i * n + i];
        corner_magnitude += std::fabs(a[i * n + i]);
    }
    // The view starts at 89999, element (299, 299), and a diagonal step goes back 301, so the
    // hundredth element is 60200, or (200, 200). The order is the reverse of the host loop's,
    // hence a tolerance.
    expect_sum(single_value(mr::trace(test_device(), {buf, {{100, 100}, {-s, -1}, n * n - 1}})),
               corner, corner_magnitude, 100);
}

TEST(Trace, EmptyAndRefused) {
    const WebGpuBuffer<float> none = upload(std::vector<float>{});
    EXPECT_EQ(single_value(mr::trace(test_device(), {none, {{0, 0}, {0, 1}, 0}})), 0.0F);
    const WebGpuBuffer<float> x = upload(std::vector<float>(6, 1.0F));
    EXPECT_EQ(text_of(mr::trace(test_device(), {x, {{2, 3}, {3, 1}, 0}}).error()),
              "kernel dispatch failed: trace requires a square matrix, got shape [2, 3]");
}

}  // namespace
}  // namespace tarvex_webgpu
