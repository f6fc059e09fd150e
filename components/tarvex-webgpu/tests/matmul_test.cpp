// Matrix, batched and Kronecker products and the matrix power against host references in double
// precision that read the operands through the same layouts; every refusal with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using namespace testing;

std::vector<float> random_operands(std::size_t n, unsigned seed) {
    return testing::uniform_real(n, seed, -2.0F, 2.0F);
}

float at(const std::vector<float>& storage, const Layout<2>& layout,
         std::array<std::size_t, 2> index) {
    return testing::element_at(storage, layout, index[0], index[1]);
}

// The sum is formed in signed 64-bit because a stride may be negative, and only the final index
// goes back to an unsigned type. With offset 2 and strides [1, 4], index (2, 4) gives 2 + 2 + 16 =
// 20.
std::size_t flat(const Layout<2>& layout, std::size_t i, std::size_t j) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(layout.offset) +
                                    static_cast<std::int64_t>(i) * layout.strides[0] +
                                    static_cast<std::int64_t>(j) * layout.strides[1]);
}

// C = A B in double, with the bound sum |a||b| that float32 rounding error is measured against.
struct Reference {
    std::vector<double> value;
    // Rounding error follows the size of the terms, not of their sum: terms 3 and -3 give value 0
    // but magnitude 6, so a tolerance taken from the value alone would be zero under cancellation.
    std::vector<double> magnitude;
};

// The inner extent comes from the left layout alone, so the caller must pass a right layout whose
// shape[0] equals it. Both result vectors are dense row-major m x n whatever the operand layouts
// are, and an inner extent of zero leaves them all zero.
Reference host_product(const std::vector<float>& a, const Layout<2>& al,
                       const std::vector<float>& b, const Layout<2>& bl) {
    const std::size_t m = al.shape[0], k = al.shape[1], n = bl.shape[1];
    Reference ref{std::vector<double>(m * n, 0.0), std::vector<double>(m * n, 0.0)};
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t l = 0; l < k; ++l) {
                // Widening one factor first makes the multiplication run in double. Two 24-bit
                // float significands need at most 48 bits, so each term is exact and only the
                // additions into the sums can round.
                const double term = double(at(a, al, {i, l})) * at(b, bl, {l, j});
                ref.value[i * n + j] += term;
                ref.magnitude[i * n + j] += std::fabs(term);
            }
        }
    }
    return ref;
}

// A float32 sum of k products is within about k ulps of the exact sum of magnitudes.
void expect_product(float got, double value, double magnitude, std::size_t k,
                    const std::string& where) {
    // 2^-24 is the unit roundoff of float32. For k = 7 the factor is 2 * 8 * 2^-24 = 2^-20, about
    // 9.5e-7 of the magnitude. A magnitude of zero leaves a tolerance of zero, so such an output
    // must be exactly zero.
    const double tol = 2.0 * static_cast<double>(k + 1) * std::ldexp(1.0, -24) * magnitude;
    EXPECT_NEAR(got, value, tol) << where;
}

// Serves tests that need a buffer without host data to upload, including the zero-length one of
// the empty cases. It returns a value, so the ASSERT macros, which need a void function, can't be
// used here; the dereference after the check relies on the fatal call not coming back.
WebGpuBuffer<float> zeros(std::size_t n) {
    auto buffer = test_device().alloc_zeroed_with_hint<float>(n, PlacementHint::none());
    if (!buffer) base::fatal("zeros", text_of(buffer.error()));
    return std::move(*buffer);
}

// ---- plain product ------------------------------------------------------------------------------

struct ProductCase {
    const char* name;
    // The lengths count stored elements and not the product of the shape, so a layout may skip or
    // repeat storage: the sliced case holds 100 elements for a 3 x 4 view, the broadcast row 6
    // elements for a 4 x 6 view.
    std::size_t a_len;
    Layout<2> a;
    std::size_t b_len;
    Layout<2> b;
};

class Matmul : public ::testing::TestWithParam<ProductCase> {};

// The reference reads the same host vectors that were uploaded, through the same layouts, so a
// stride or offset that the kernel handles differently shows up as wrong values. The length is
// asserted before the loop because the loop indexes the download up to m * n.
TEST_P(Matmul, MatchesHostReference) {
    const ProductCase& c = GetParam();
    const std::vector<float> a = random_operands(c.a_len, 1);
    const std::vector<float> b = random_operands(c.b_len, 2);
    auto out = linalg::matmul(test_device(), {upload(a), c.a}, {upload(b), c.b});
    ASSERT_TRUE(out) << text_of(out.error());
    const std::size_t m = c.a.shape[0], n = c.b.shape[1];
    ASSERT_EQ(out->len, m * n);
    const std::vector<float> got = download(*out);
    const Reference ref = host_product(a, c.a, b, c.b);
    for (std::size_t i = 0; i < m * n; ++i) {
        expect_product(got[i], ref.value[i], ref.magnitude[i], c.a.shape[1],
                       "element " + std::to_string(i));
    }
}

// Every layout must stay inside its stored length. In reversed_rhs_rows the right operand starts
// at 16 and steps back by 4, so its row 4 starts at 0; in both_axes_reversed index (3, 4) lands on
// 19 - 15 - 4 = 0. The several_tiles output is 37 x 19, which leaves partial tiles of 5 rows and 3
// columns when tiles are 16 on a side.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Matmul,
    ::testing::Values(
        ProductCase{"contiguous", 35, {{5, 7}, {7, 1}, 0}, 21, {{7, 3}, {3, 1}, 0}},
        ProductCase{
            "several_tiles", 37 * 41, {{37, 41}, {41, 1}, 0}, 41 * 19, {{41, 19}, {19, 1}, 0}},
        ProductCase{"transposed_lhs", 40, {{8, 5}, {1, 8}, 0}, 30, {{5, 6}, {6, 1}, 0}},
        ProductCase{"reversed_rhs_rows", 30, {{4, 5}, {5, 1}, 10}, 24, {{5, 4}, {-4, 1}, 16}},
        ProductCase{"both_axes_reversed", 20, {{4, 5}, {-5, -1}, 19}, 20, {{5, 4}, {4, 1}, 0}},
        ProductCase{"sliced_with_offset", 100, {{3, 4}, {10, 2}, 11}, 100, {{4, 3}, {10, 3}, 40}},
        ProductCase{"broadcast_row", 6, {{4, 6}, {0, 1}, 0}, 18, {{6, 3}, {3, 1}, 0}},
        ProductCase{"inner_extent_one", 17, {{17, 1}, {1, 1}, 0}, 18, {{1, 18}, {18, 1}, 0}},
        // Outputs that fill the register blocks of 16 rows x 128 columns well enough to take the
        // register-blocked kernel, each with a partial last band and block: 33 x 129 (one row
        // and one column past them), 47 x 255 from a column-major A (one short of them).
        ProductCase{"register_block_tails", 33 * 40, {{33, 40}, {40, 1}, 0}, 40 * 129,
                    {{40, 129}, {129, 1}, 0}},
        ProductCase{"register_block_tails_transposed_lhs", 47 * 5, {{47, 5}, {1, 47}, 0}, 5 * 255,
                    {{5, 255}, {255, 1}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatmulInto, WritesOnlyTheOutputRegionThroughItsLayout) {
    const Layout<2> al{{3, 4}, {4, 1}, 0}, bl{{4, 5}, {5, 1}, 0};
    const Layout<2> out_layout{{3, 5}, {1, 4}, 2};  // column-major, offset 2, inside 30 elements
    const std::vector<float> a = random_operands(12, 3), b = random_operands(20, 4);
    // Prefilling with the sentinel makes stray writes visible. The layout covers 15 of the 30
    // elements: columns at 2..4, 6..8, 10..12, 14..16 and 18..20, with a one-element gap between
    // neighbours and free space at both ends.
    const WebGpuBuffer<float> out = upload(std::vector<float>(30, kSentinel));
    ASSERT_TRUE(
        linalg::matmul_into(test_device(), {upload(a), al}, {upload(b), bl}, {out, out_layout}));
    const std::vector<float> got = download(out);
    const Reference ref = host_product(a, al, b, bl);
    // Records which storage positions the layout reaches, so that the second loop can demand the
    // sentinel in all the others, gaps included, without a second formula for them.
    std::vector<bool> written(30, false);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            const std::size_t at_out = flat(out_layout, i, j);
            written[at_out] = true;
            expect_product(got[at_out], ref.value[i * 5 + j], ref.magnitude[i * 5 + j], 4,
                           "output " + std::to_string(at_out));
        }
    }
    for (std::size_t i = 0; i < 30; ++i) {
        if (!written[i]) {
            EXPECT_EQ(got[i], kSentinel) << "untouched element " << i;
        }
    }
}

TEST(MatmulInto, OneBufferMayBeBothInputs) {
    const std::vector<float> a = random_operands(16, 5);
    const WebGpuBuffer<float> buffer = upload(a);
    // Swapping the two strides turns the same storage into its transpose without moving data.
    // Sharing a buffer between the two inputs is accepted, unlike sharing one between an input and
    // the output, which the refusal cases below cover.
    const Layout<2> l{{4, 4}, {4, 1}, 0}, lt{{4, 4}, {1, 4}, 0};
    auto out = linalg::matmul(test_device(), {buffer, l}, {buffer, lt});  // A A^T
    ASSERT_TRUE(out);
    const std::vector<float> got = download(*out);
    const Reference ref = host_product(a, l, a, lt);
    for (std::size_t i = 0; i < 16; ++i)
        expect_product(got[i], ref.value[i], ref.magnitude[i], 4, std::to_string(i));
}

// The two entry points differ when the inner extent is zero. The allocating one returns 3 x 4
// zeros, the value of an empty sum, while the one that writes into a caller's buffer succeeds and
// leaves it as it was, so its callers can't count on zeros there.
TEST(MatmulEmpty, InnerExtentZeroGivesZerosAndWritesNothingInto) {
    const WebGpuBuffer<float> none = zeros(0);
    auto out =
        linalg::matmul(test_device(), {none, {{3, 0}, {0, 1}, 0}}, {none, {{0, 4}, {4, 1}, 0}});
    ASSERT_TRUE(out);
    EXPECT_EQ(download(*out), std::vector<float>(12, 0.0F));

    const WebGpuBuffer<float> kept = upload(std::vector<float>(12, kSentinel));
    ASSERT_TRUE(linalg::matmul_into(test_device(), {none, {{3, 0}, {0, 1}, 0}},
                                    {none, {{0, 4}, {4, 1}, 0}}, {kept, {{3, 4}, {4, 1}, 0}}));
    EXPECT_EQ(download(kept), std::vector<float>(12, kSentinel));

    // Here an outer extent is zero instead, and the result has no elements even though the right
    // operand holds data. This too is a success and not a refusal.
    auto no_rows = linalg::matmul(test_device(), {none, {{0, 3}, {3, 1}, 0}},
                                  {upload(random_operands(6, 1)), {{3, 2}, {2, 1}, 0}});
    ASSERT_TRUE(no_rows);
    EXPECT_EQ(no_rows->len, 0U);
}

struct ProductRefusal {
    const char* name;
    Layout<2> a;
    Layout<2> b;
    Layout<2> out;
    // Selects the left input's own buffer as the output, which a layout alone can't express.
    bool out_is_a;
    const char* text;
};

class MatmulIntoRefusal : public ::testing::TestWithParam<ProductRefusal> {};

// Each case breaks one rule and keeps the others, so that the expected text names the check under
// test. The comparison with the sentinel afterwards shows that a refused call wrote nothing into
// the separate output.
TEST_P(MatmulIntoRefusal, FailsWithoutTouchingTheOutput) {
    const ProductRefusal& c = GetParam();
    const WebGpuBuffer<float> a = upload(std::vector<float>(24, 1.0F));
    const WebGpuBuffer<float> b = upload(std::vector<float>(24, 1.0F));
    const WebGpuBuffer<float> own_out = upload(std::vector<float>(24, kSentinel));
    // Both branches are lvalues of the same type, so the reference binds to one of them without a
    // copy, and the aliasing case really passes the same buffer object twice.
    const WebGpuBuffer<float>& out = c.out_is_a ? a : own_out;
    auto done = linalg::matmul_into(test_device(), {a, c.a}, {b, c.b}, {out, c.out});
    ASSERT_FALSE(done);
    EXPECT_EQ(text_of(done.error()), c.text);
    EXPECT_EQ(download(own_out), std::vector<float>(24, kSentinel));
}

// The rhs_past_buffer layout misses by a single element: its last index is 13 + 2 * 4 + 3 = 24,
// while 24 elements end at index 23. In output_zero_stride both output rows would land on the same
// four elements.
INSTANTIATE_TEST_SUITE_P(
    Checks, MatmulIntoRefusal,
    ::testing::Values(
        ProductRefusal{"inner_mismatch",
                {{2, 3}, {3, 1}, 0},
                {{4, 5}, {5, 1}, 0},
                {{2, 5}, {5, 1}, 0},
                false,
                "kernel dispatch failed: matmul dimension mismatch: lhs [2, 3], rhs [4, 5]"},
        ProductRefusal{"output_shape",
                {{2, 3}, {3, 1}, 0},
                {{3, 4}, {4, 1}, 0},
                {{4, 2}, {2, 1}, 0},
                false,
                "kernel dispatch failed: matmul dimension mismatch: lhs [2, 3], rhs [3, 4], out "
                "[4, 2]"},
        ProductRefusal{"output_is_input",
                {{2, 3}, {3, 1}, 0},
                {{3, 4}, {4, 1}, 0},
                {{2, 4}, {4, 1}, 0},
                true,
                "kernel dispatch failed: output buffer must not alias either input buffer"},
        ProductRefusal{"rhs_past_buffer",
                {{2, 3}, {3, 1}, 0},
                {{3, 4}, {4, 1}, 13},
                {{2, 4}, {4, 1}, 0},
                false,
                "kernel dispatch failed: layout rejected: Storage error: storage length 24 does "
                "not cover layout "
                "physical offsets 13..=24"},
        ProductRefusal{
            "output_zero_stride",
            {{2, 3}, {3, 1}, 0},
            {{3, 4}, {4, 1}, 0},
            {{2, 4}, {0, 1}, 0},
            false,
            "kernel dispatch failed: matmul output layout must not contain zero-stride aliasing"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LongProduct {
    const char* name;
    std::size_t m;
    std::size_t n;
};

class MatmulPastTheGrid : public ::testing::TestWithParam<LongProduct> {};

// An output longer than 65535 tiles of 16 on a side (65536 bands of 16 rows in the register-blocked
// kernel): the grid walks what lies past the device's limit. With k = 1 each output is 0 + a·b,
// which float32 multiplication gives exactly.
TEST_P(MatmulPastTheGrid, EveryOutputIsItsProduct) {
    const auto [name, m, n] = GetParam();
    const std::vector<float> a = testing::uniform_real(m, 80, -2.0F, 2.0F);
    const std::vector<float> b = testing::uniform_real(n, 81, -2.0F, 2.0F);
    // The inputs are a column of m and a row of n, so even the largest outputs here need little
    // input storage, and each output depends on exactly one element from either side.
    auto out = linalg::matmul(test_device(), {upload(a), row_major(m, 1)},
                              {upload(b), row_major(1, n)});
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    ASSERT_EQ(got.size(), m * n);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // A plain comparison replaces a test macro per element because banded_tall has 1048576
            // * 16 = 16777216 outputs. FAIL returns from the test, so only the first mismatch is
            // reported.
            if (got[i * n + j] != 0.0F + a[i] * b[j]) FAIL() << "(" << i << ", " << j << ")";
        }
    }
}

// 65536 * 16 + 1 = 1048577 elements need 65537 tiles of 16, the last holding a single element; the
// tall and wide shapes put that length on one axis each. The banded shape has exactly 65536 bands
// of 16 rows, one more than 65535.
INSTANTIATE_TEST_SUITE_P(Shapes, MatmulPastTheGrid,
                         ::testing::Values(LongProduct{"tall", 65536 * 16 + 1, 1},
                                           LongProduct{"wide", 1, 65536 * 16 + 1},
                                           LongProduct{"banded_tall", 65536 * 16, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapLayout, FillsTheRecordAndNarrowsInOrder) {
    auto record = linalg::map_layout({{3, 5}, {-5, 1}, 10});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->shape, (std::array<std::uint32_t, 2>{3, 5}));
    EXPECT_EQ(record->strides, (std::array<std::int32_t, 2>{-5, 1}));
    EXPECT_EQ(record->offset, 10U);
    // The padding is compared too, so it has to be zeroed and not left unset. The fields checked
    // here add up to 8 + 8 + 4 + 12 = 32 bytes.
    EXPECT_EQ(record->padding, (std::array<std::uint32_t, 3>{0, 0, 0}));
    // 2^32 is one more than the largest u32. The three calls below remove one bad field at a time:
    // the first has a dimension, a stride and the offset out of range and reports the dimension,
    // the second reports the stride, the third the offset. That pins the order of the checks.
    const std::size_t big = std::size_t{1} << 32;
    EXPECT_EQ(text_of(linalg::map_layout({{2, big}, {std::int64_t{1} << 40, 1}, big}).error()),
              "kernel dispatch failed: dimension 4294967296 exceeds u32 range");
    // The stride is -2^31 - 1, one below the smallest i32, so the lower bound is tested right at
    // its edge.
    EXPECT_EQ(text_of(linalg::map_layout({{2, 2}, {1, -(std::int64_t{1} << 31) - 1}, big}).error()),
              "kernel dispatch failed: stride -2147483649 exceeds i32 range");
    EXPECT_EQ(text_of(linalg::map_layout({{2, 2}, {2, 1}, big}).error()),
              "kernel dispatch failed: offset 4294967296 exceeds u32 range");
}

// ---- batched product ----------------------------------------------------------------------------

struct BatchedCase {
    const char* name;
    std::size_t a_len;
    Layout<3> a;
    std::size_t b_len;
    Layout<3> b;
};

class BatchedMatmul : public ::testing::TestWithParam<BatchedCase> {};

TEST_P(BatchedMatmul, EachBatchMatchesTheHostProduct) {
    const BatchedCase& c = GetParam();
    const std::vector<float> a = random_operands(c.a_len, 6), b = random_operands(c.b_len, 7);
    auto out = linalg::batched_matmul(test_device(), {upload(a), c.a}, {upload(b), c.b});
    ASSERT_TRUE(out) << text_of(out.error());
    // The larger batch count is the result's count because the cases use either equal counts or a
    // stack of one. With a count of zero against one this formula would not hold, and the shape
    // function refuses that pair.
    const std::size_t batches = std::max(c.a.shape[0], c.b.shape[0]), m = c.a.shape[1],
                      n = c.b.shape[2];
    ASSERT_EQ(out->len, batches * m * n);
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < batches; ++i) {
        // A stack of one is reused for each output batch, so its index stays at 0 instead of
        // following i and running past its storage.
        const std::size_t ia = c.a.shape[0] == 1 ? 0 : i, ib = c.b.shape[0] == 1 ? 0 : i;
        // Cuts batch ia out as a plain matrix: the last two extents and strides stay, and the
        // batch step moves into the offset. In reversed_batches the offset is 40 and the batch
        // stride -20, so batches 0, 1 and 2 start at 40, 20 and 0. The signed arithmetic is needed
        // for that.
        const Layout<2> as{{m, c.a.shape[2]},
                           {c.a.strides[1], c.a.strides[2]},
                           static_cast<std::size_t>(static_cast<std::int64_t>(c.a.offset) +
                                                    std::int64_t(ia) * c.a.strides[0])};
        const Layout<2> bs{{c.b.shape[1], n},
                           {c.b.strides[1], c.b.strides[2]},
                           static_cast<std::size_t>(static_cast<std::int64_t>(c.b.offset) +
                                                    std::int64_t(ib) * c.b.strides[0])};
        const Reference ref = host_product(a, as, b, bs);
        for (std::size_t e = 0; e < m * n; ++e) {
            expect_product(got[i * m * n + e], ref.value[e], ref.magnitude[e], c.a.shape[2],
                           "batch " + std::to_string(i) + " element " + std::to_string(e));
        }
    }
}

// The transposed right operand has strides [10, 1, 5], so each 5 x 2 batch is stored by columns.
// In tiles_per_batch every output is 20 x 17, past 16 on both axes, so tiles and batches have to
// be combined correctly.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BatchedMatmul,
    ::testing::Values(
        BatchedCase{
            "single_lhs_broadcast", 6, {{1, 2, 3}, {6, 3, 1}, 0}, 60, {{5, 3, 4}, {12, 4, 1}, 0}},
        BatchedCase{
            "single_rhs_broadcast", 60, {{3, 4, 5}, {20, 5, 1}, 0}, 10, {{1, 5, 2}, {10, 2, 1}, 0}},
        BatchedCase{"transposed_rhs_batches",
                    60,
                    {{3, 4, 5}, {20, 5, 1}, 0},
                    30,
                    {{3, 5, 2}, {10, 1, 5}, 0}},
        BatchedCase{
            "reversed_batches", 60, {{3, 4, 5}, {-20, 5, 1}, 40}, 30, {{3, 5, 2}, {10, 2, 1}, 0}},
        BatchedCase{"tiles_per_batch",
                    2 * 20 * 33,
                    {{2, 20, 33}, {660, 33, 1}, 0},
                    2 * 33 * 17,
                    {{2, 33, 17}, {561, 17, 1}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchedMatmulInto, WritesThroughAStridedOutput) {
    // Output batches laid out backwards with padded rows: [2, 2, 3], strides [-8, 4, 1], offset 8.
    const Layout<3> al{{2, 2, 2}, {4, 2, 1}, 0}, bl{{2, 2, 3}, {6, 3, 1}, 0},
        ol{{2, 2, 3}, {-8, 4, 1}, 8};
    const std::vector<float> a = random_operands(8, 8), b = random_operands(12, 9);
    const WebGpuBuffer<float> out = upload(std::vector<float>(16, kSentinel));
    ASSERT_TRUE(
        linalg::batched_matmul_into(test_device(), {upload(a), al}, {upload(b), bl}, {out, ol}));
    const std::vector<float> got = download(out);
    for (std::size_t i = 0; i < 2; ++i) {
        // The batch offsets are those of the dense inputs: 2 x 2 = 4 elements per left batch and 2
        // x 3 = 6 per right batch.
        const Reference ref = host_product(a, {{2, 2}, {2, 1}, 4 * i}, b, {{2, 3}, {3, 1}, 6 * i});
        for (std::size_t r = 0; r < 2; ++r) {
            for (std::size_t col = 0; col < 3; ++col) {
                // Batch 0 fills 8..10 and 12..14, batch 1 fills 0..2 and 4..6. The unsigned
                // subtraction can't wrap because i is at most 1: for i = 1, r = 1, col = 2 the
                // index is 8 - 8 + 4 + 2 = 6.
                expect_product(got[8 - 8 * i + 4 * r + col], ref.value[r * 3 + col],
                               ref.magnitude[r * 3 + col], 2, "");
            }
        }
    }
    EXPECT_EQ(got[3], kSentinel);  // row padding stays untouched
    EXPECT_EQ(got[15], kSentinel);
}

// The first pair differs in batch count with neither side being one, the second in the inner
// extent, 3 against 4. The later calls use a valid pair with a right stack of one, so the refusal
// there comes from the output argument.
TEST(BatchedMatmulRefusals, ShapeTexts) {
    const WebGpuBuffer<float> buf = upload(std::vector<float>(64, 1.0F));
    EXPECT_EQ(
        text_of(linalg::batched_matmul(test_device(), {buf, {{2, 2, 3}, {6, 3, 1}, 0}},
                                       {buf, {{3, 3, 4}, {12, 4, 1}, 0}})
                    .error()),
        "kernel dispatch failed: batched matmul shape mismatch: lhs [2, 2, 3], rhs [3, 3, 4]");
    EXPECT_EQ(
        text_of(linalg::batched_matmul(test_device(), {buf, {{2, 2, 3}, {6, 3, 1}, 0}},
                                       {buf, {{2, 4, 4}, {16, 4, 1}, 0}})
                    .error()),
        "kernel dispatch failed: batched matmul shape mismatch: lhs [2, 2, 3], rhs [2, 4, 4]");
    const WebGpuBuffer<float> out = upload(std::vector<float>(64, kSentinel));
    // The right output shape would be [2, 2, 4]. [2, 4, 2] has the same 16 elements, so a check on
    // the element count alone would let it through.
    EXPECT_EQ(text_of(linalg::batched_matmul_into(test_device(), {buf, {{2, 2, 3}, {6, 3, 1}, 0}},
                                                  {buf, {{1, 3, 4}, {12, 4, 1}, 0}},
                                                  {out, {{2, 4, 2}, {8, 2, 1}, 0}})
                          .error()),
              "kernel dispatch failed: batched matmul shape mismatch: lhs [2, 2, 3], rhs [1, 3, "
              "4], out [2, 4, 2]");
    EXPECT_EQ(text_of(linalg::batched_matmul_into(test_device(), {buf, {{2, 2, 3}, {6, 3, 1}, 0}},
                                                  {buf, {{1, 3, 4}, {12, 4, 1}, 0}},
                                                  {buf, {{2, 2, 4}, {8, 4, 1}, 0}})
                          .error()),
              "kernel dispatch failed: output buffer must not alias either input buffer");
    EXPECT_EQ(text_of(linalg::batched_matmul_into(test_device(), {buf, {{2, 2, 3}, {6, 3, 1}, 0}},
                                                  {buf, {{1, 3, 4}, {12, 4, 1}, 0}},
                                                  {out, {{2, 2, 4}, {0, 4, 1}, 0}})
                          .error()),
              "kernel dispatch failed: matmul output layout must not contain zero-stride aliasing");
    EXPECT_EQ(download(out), std::vector<float>(64, kSentinel));
}

// An output whose strides overlap (all 1) holds 2^21 x 2^21 x 2^21 outputs in 3 * 2^21 elements:
// more workgroups than 32 bits count, refused before any GPU work.
TEST(BatchedMatmulRefusals, OverlappingOutputPastEveryGrid) {
    // 2^21 cubed is 2^63 = 9223372036854775808, the number in the expected text. It fits an
    // unsigned 64-bit count but not a signed one.
    const std::size_t e = std::size_t{1} << 21;
    const WebGpuBuffer<float> one = upload(std::vector<float>{1.0F});
    // With all strides 1 the highest index is 3 * (2^21 - 1) = 3 * 2^21 - 3, so this length covers
    // the output layout. No output stride is zero either, which leaves the dispatch size as the
    // reason for the refusal.
    const WebGpuBuffer<float> out = zeros(3 * e);
    auto done = linalg::batched_matmul_into(test_device(), {one, {{e, e, 1}, {0, 0, 0}, 0}},
                                            {one, {{1, 1, e}, {0, 0, 0}, 0}},
                                            {out, {{e, e, e}, {1, 1, 1}, 0}});
    ASSERT_FALSE(done);
    EXPECT_EQ(text_of(done.error()),
              "kernel dispatch failed: dispatch size 9223372036854775808 exceeds u32 workgroup "
              "range");
}

// Zero batches on both sides count as equal, so the call succeeds with an empty result, and the
// shape function still reports the matrix extents 2 x 4.
TEST(BatchedMatmulEmpty, NoBatchesGivesAnEmptyResult) {
    const WebGpuBuffer<float> buf = upload(std::vector<float>(12, 1.0F));
    auto out = linalg::batched_matmul(test_device(), {buf, {{0, 2, 3}, {6, 3, 1}, 0}},
                                      {buf, {{0, 3, 4}, {12, 4, 1}, 0}});
    ASSERT_TRUE(out) << text_of(out.error());
    EXPECT_EQ(out->len, 0U);
    EXPECT_EQ(*linalg::batched_matmul_output_shape({0, 2, 3}, {0, 3, 4}),
              (omnar::Shape<3>{0, 2, 4}));
    // Only a stack of one broadcasts: an empty stack does not meet a stack of one.
    EXPECT_FALSE(linalg::batched_matmul_output_shape({0, 2, 3}, {1, 3, 4}));
}

// ---- Kronecker product
// ----------------------------------------------------------------------------

TEST(Kron, PlacesEveryProductAtItsBlockPosition) {
    const Layout<2> al{{2, 3}, {3, 1}, 0};
    const Layout<2> bl{{4, 5}, {1, 4}, 0};  // read transposed
    const std::vector<float> a = random_operands(6, 10), b = random_operands(20, 11);
    auto out = linalg::kron(test_device(), {upload(a), al}, {upload(b), bl});
    ASSERT_TRUE(out) << text_of(out.error());
    ASSERT_EQ(out->len, 8U * 15U);
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 5; ++l) {
                    // Row i * 4 + k and column j * 5 + l address the block of b scaled by a(i, j)
                    // in a result 15 wide. The last entry, (1, 2, 3, 4), is at 7 * 15 + 14 = 119
                    // of 120. Each output is a single float multiplication, so equality is
                    // required and no tolerance.
                    EXPECT_EQ(got[(i * 4 + k) * 15 + j * 5 + l],
                              at(a, al, {i, j}) * at(b, bl, {k, l}));
                }
}

TEST(Kron, EmptyOperandAndRefusals) {
    const WebGpuBuffer<float> buf = upload(std::vector<float>(12, 1.0F));
    auto empty =
        linalg::kron(test_device(), {buf, {{2, 0}, {0, 1}, 0}}, {buf, {{3, 4}, {4, 1}, 0}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->len, 0U);
    EXPECT_EQ(*linalg::kron_output_shape({2, 0}, {3, 4}), (omnar::Shape<2>{6, 0}));

    // 2^32 * 2^32 = 2^64 is one past the largest 64-bit size and would wrap to 0, which would pass
    // for a valid empty shape. Rows and columns are tried apart because each has its own text.
    const std::size_t big = std::size_t{1} << 32;
    EXPECT_EQ(
        text_of(linalg::kron_output_shape({big, 1}, {big, 1}).error()),
        "kernel dispatch failed: Kronecker row count overflows usize: 4294967296 * 4294967296");
    EXPECT_EQ(
        text_of(linalg::kron_output_shape({1, big}, {1, big}).error()),
        "kernel dispatch failed: Kronecker column count overflows usize: 4294967296 * 4294967296");
    const WebGpuBuffer<float> out = upload(std::vector<float>(12, kSentinel));
    // The operands call for [2, 6]. The transposed [6, 2] also has 12 elements and fits the
    // buffer, so only the comparison of shapes can refuse it.
    EXPECT_EQ(text_of(linalg::kron_into(test_device(), {buf, {{1, 2}, {2, 1}, 0}},
                                        {buf, {{2, 3}, {3, 1}, 0}}, {out, {{6, 2}, {2, 1}, 0}})
                          .error()),
              "kernel dispatch failed: Kronecker output shape mismatch: lhs [1, 2], rhs [2, 3], "
              "out [6, 2]");
    EXPECT_EQ(text_of(linalg::kron_into(test_device(), {buf, {{1, 2}, {2, 1}, 0}},
                                        {buf, {{2, 3}, {3, 1}, 0}}, {buf, {{2, 6}, {6, 1}, 0}})
                          .error()),
              "kernel dispatch failed: output buffer must not alias either input buffer");
    EXPECT_EQ(
        text_of(linalg::kron_into(test_device(), {buf, {{1, 2}, {2, 1}, 0}},
                                  {buf, {{2, 3}, {3, 1}, 0}}, {out, {{2, 6}, {1, 0}, 0}})
                    .error()),
        "kernel dispatch failed: Kronecker output layout must not contain zero-stride aliasing");
    // The output was passed to two of the refused calls above, and neither may have written to it.
    EXPECT_EQ(download(out), std::vector<float>(12, kSentinel));
}

// ---- matrix power -------------------------------------------------------------------------------

std::vector<double> host_power(const std::vector<float>& a, std::size_t n, unsigned e) {
    std::vector<double> r(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) r[i * n + i] = 1.0;
    for (unsigned step = 0; step < e; ++step) {
        std::vector<double> next(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t l = 0; l < n; ++l) next[i * n + j] += r[i * n + l] * a[l * n + j];
        r = next;
    }
    return r;
}

class Matpow : public ::testing::TestWithParam<unsigned> {};

TEST_P(Matpow, MatchesRepeatedHostProducts) {
    const unsigned e = GetParam();
    const std::size_t n = 6;
    std::vector<float> a = random_operands(n * n, 12);
    for (float& v : a) v *= 0.3F;  // spectral radius below 1: powers stay in range
    // A is handed over transposed, so the strided copy into the base matters.
    const std::vector<float> stored = transposed(a, n, n);
    // The strides [1, n] undo the transposition: element (i, j) is read from stored[i + j * n],
    // which holds a(i, j). Ignoring the strides would compute powers of the transpose instead.
    auto out = linalg::matpow(test_device(),
                              {upload(stored), {{n, n}, {1, static_cast<std::int64_t>(n)}, 0}}, e);
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    const std::vector<double> ref = host_power(a, n, e);
    for (std::size_t i = 0; i < n * n; ++i) {
        if (e <= 1) {
            EXPECT_EQ(got[i], static_cast<float>(ref[i])) << i;  // I and A itself are exact
        } else {
            // Repeated float products are rounded at each step while the reference runs in double,
            // so powers from 2 up get a fixed absolute tolerance.
            EXPECT_NEAR(got[i], ref[i], 1e-5) << i;
        }
    }
}

// 0 gives the identity and 1 a copy. 2 and 8 have a single bit set, so squaring alone reaches
// them, while 5 (binary 101) and 13 (binary 1101) also need products of different powers.
INSTANTIATE_TEST_SUITE_P(Exponents, Matpow, ::testing::Values(0U, 1U, 2U, 5U, 8U, 13U));

// Powers of matrices with infinities, NaN and signed zeros against the same square-and-multiply
// in IEEE float arithmetic (R = the lowest needed power, then R P; exact here): no product with
// the identity, so an entry is NaN only where the true power has 0 * inf or a NaN.
struct NonFinitePowerCase {
    const char* name;
    std::vector<float> a;
    unsigned exponent;
    std::vector<float> expected;
};

class MatpowNonFinite : public ::testing::TestWithParam<NonFinitePowerCase> {};

TEST_P(MatpowNonFinite, MatchesIeeeProducts) {
    const NonFinitePowerCase& c = GetParam();
    auto out = linalg::matpow(test_device(), {upload(c.a), {{2, 2}, {2, 1}, 0}}, c.exponent);
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < 4; ++i) {
        // NaN is unequal to itself, so it needs its own test before the equality check.
        if (std::isnan(c.expected[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            EXPECT_EQ(got[i], c.expected[i]) << i;
            // Equality treats -0 and +0 as the same value, so the sign is compared separately.
            EXPECT_EQ(std::signbit(got[i]), std::signbit(c.expected[i])) << i;
        }
    }
}

// A product with the identity would spoil the first powers: row [1, inf] would give 1 * 1 + inf *
// 0 = NaN, and -0 * 1 + 1 * 0 would give +0. In infinity_squared the lower left entry is 0.25 * 1
// + 1 * 0.25 = 0.5, while the other three each receive an infinite term. In nan_squared 0 * NaN
// spreads to both off-diagonal entries, and only 2 * 2 = 4 survives.
INSTANTIATE_TEST_SUITE_P(
    Entries, MatpowNonFinite,
    ::testing::Values(
        NonFinitePowerCase{"infinity_first_power", {1, kInf, 0.25F, 1}, 1, {1, kInf, 0.25F, 1}},
        NonFinitePowerCase{"infinity_with_zeros", {1, kInf, 0, 3}, 1, {1, kInf, 0, 3}},
        NonFinitePowerCase{"infinity_squared", {1, kInf, 0.25F, 1}, 2, {kInf, kInf, 0.5F, kInf}},
        NonFinitePowerCase{"infinity_cubed", {1, kInf, 0.25F, 1}, 3, {kInf, kInf, kInf, kInf}},
        NonFinitePowerCase{"nan_first_power", {kNaN, 0, 0, 2}, 1, {kNaN, 0, 0, 2}},
        NonFinitePowerCase{"nan_squared", {kNaN, 0, 0, 2}, 2, {kNaN, kNaN, kNaN, 4}},
        NonFinitePowerCase{
            "negative_zero_first_power", {-0.0F, 1, 2, -0.0F}, 1, {-0.0F, 1, 2, -0.0F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatpowEdges, EmptyMatrixAndRefusal) {
    const WebGpuBuffer<float> none = zeros(0);
    // Exponent 0 asks for an identity and 3 for real products; with no rows both must succeed with
    // no elements.
    for (unsigned e : {0U, 3U}) {
        auto empty = linalg::matpow(test_device(), {none, {{0, 0}, {0, 1}, 0}}, e);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->len, 0U);
    }
    // Six elements exactly cover the 2 x 3 view, so that call can fail only for its shape. The 3 x
    // 3 view is square but reaches index 2 * 3 + 2 = 8, past the last stored index 5.
    const WebGpuBuffer<float> buf = upload(std::vector<float>(6, 1.0F));
    EXPECT_EQ(text_of(linalg::matpow(test_device(), {buf, {{2, 3}, {3, 1}, 0}}, 2).error()),
              "kernel dispatch failed: matpow requires a square matrix, got shape [2, 3]");
    EXPECT_EQ(text_of(linalg::matpow(test_device(), {buf, {{3, 3}, {3, 1}, 0}}, 2).error()),
              "kernel dispatch failed: layout rejected: Storage error: storage length 6 does not "
              "cover layout "
              "physical offsets 0..=8");
}

}  // namespace
}  // namespace tarvex_webgpu
