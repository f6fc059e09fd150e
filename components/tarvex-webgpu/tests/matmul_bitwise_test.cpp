// The matrix and Kronecker products against the original one-output-per-invocation kernels (kept
// as fixtures and launched through the same records, bindings and 16 x 16 grid), bit for bit:
// awkward shapes, transposed, reversed, padded, offset and broadcast operands and outputs, special
// values;
// the batched product's single pass against the original kernel on each batch, and against a
// float32 host model of the ascending-k sums where the batches fill more than 65535 workgroups.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "application/linalg/matrix_kernels.hpp"
#include "base/text.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu_test_kernels.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using namespace testing;

// Never instantiated: the empty types are template arguments that tell the two reference kernels
// apart when key_of builds the pipeline cache key.
struct ReferenceProductKernel {};
struct ReferenceKroneckerKernel {};

Result<gpu::ComputePipeline> reference_product_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(device, pipeline::key_of<ReferenceProductKernel>(16),
                                     "tarvex-matmul-reference",
                                     [] { return std::string(tiled_product_reference_wgsl); });
}

Result<gpu::ComputePipeline> reference_kron_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(device, pipeline::key_of<ReferenceKroneckerKernel>(16),
                                     "tarvex-kron-reference",
                                     [] { return std::string(kronecker_reference_wgsl); });
}

using KernelOf = Result<gpu::ComputePipeline> (*)(const WebGpuDevice&);

// The original kernel's result written through `out_layout` into `out_len` sentinels.
std::vector<float> original_result(KernelOf kernel_of, const WebGpuBuffer<float>& a,
                                   const Layout<2>& a_layout, const WebGpuBuffer<float>& b,
                                   const Layout<2>& b_layout, std::size_t out_len,
                                   const Layout<2>& out_layout) {
    // Starting from sentinels makes gaps in the output layout comparable: positions that the
    // layout does not address should still hold kSentinel, as in the buffer of the kernel under
    // test, so a stray write by either shows as a difference.
    const WebGpuBuffer<float> out = upload(std::vector<float>(out_len, kSentinel));
    auto done =
        linalg::detail::submit_operand_pass(test_device(), kernel_of, "tarvex-reference", 1,
                                            {a, a_layout}, {b, b_layout}, {out, out_layout});
    // ADD_FAILURE instead of an ASSERT, which returns without a value and so does not compile in a
    // function that has a result.
    if (!done) ADD_FAILURE() << text_of(done.error());
    return download(out);
}

std::vector<float> original_product(const WebGpuBuffer<float>& a, const Layout<2>& a_layout,
                                    const WebGpuBuffer<float>& b, const Layout<2>& b_layout,
                                    std::size_t out_len, const Layout<2>& out_layout) {
    return original_result(&reference_product_pipeline, a, a_layout, b, b_layout, out_len,
                           out_layout);
}

// Bit for bit, any NaN matching any NaN (WGSL leaves NaN payloads open); reports the first miss.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want,
                      const std::string& where) {
    // ASSERT returns from this helper alone, not from the calling test; it has to stop here
    // because the loop below indexes both vectors up to got.size().
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) && std::isnan(want[i])) continue;
        // Comparing bit patterns tells -0.0 from +0.0, which == would treat as equal.
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i])) {
            ADD_FAILURE() << where << ", element " << i << ": " << got[i]
                          << " where the original gives " << want[i];
            return;
        }
    }
}

// broadcast_rows makes the rows share the same storage, so the cases use it for operands and not
// for outputs, where rows would overwrite one another.
enum class Kind { row_major, column_major, reversed, padded, broadcast_rows };

// len counts the elements of the buffer behind the layout, not rows * cols: padding makes it
// larger, and broadcasting can make it smaller.
struct Operand {
    Layout<2> layout;
    std::size_t len;
};

// A rows x cols operand laid out as `kind` in a buffer of exactly the elements it needs.
Operand laid_out(std::size_t rows, std::size_t cols, Kind kind) {
    const auto r = static_cast<std::int64_t>(rows), c = static_cast<std::int64_t>(cols);
    switch (kind) {
        case Kind::row_major: return {{{rows, cols}, {c, 1}, 0}, rows * cols};
        case Kind::column_major: return {{{rows, cols}, {1, r}, 0}, rows * cols};
        // The first logical element is the last stored one: for 2 x 3 the offset is 5, and element
        // (1, 2) lands on 5 - 3 - 2 = 0.
        case Kind::reversed: return {{{rows, cols}, {-c, -1}, rows * cols - 1}, rows * cols};
        // Five elements ahead and three after each row: 2 x 3 needs 17, with row 0 at 5 to 7 and
        // row 1 at 11 to 13.
        case Kind::padded: return {{{rows, cols}, {c + 3, 1}, 5}, 5 + rows * (cols + 3)};
        // Row stride 0 repeats one stored row, so the length does not depend on rows: 4 columns
        // need 2 + 4 = 6 elements.
        case Kind::broadcast_rows: return {{{rows, cols}, {0, 1}, 2}, cols + 2};
    }
    return {};
}

std::string shape_name(std::size_t m, std::size_t k, std::size_t n) {
    return std::to_string(m) + " x " + std::to_string(k) + " x " + std::to_string(n);
}

// ---- plain product ------------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Kind a;
    Kind b;
    Kind out;
};

// The fixture serves both the matrix products and the Kronecker products, so a layout case added
// to the suite runs through both.
class ProductsAgainstOriginal : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProductsAgainstOriginal, EveryAwkwardShapeBitForBit) {
    const LayoutCase& c = GetParam();
    // Extents on and next to multiples of 16 and 64 make matrix edges fall at, just before and
    // just after the end of a 16 x 16 grid; the three loops give 512 products per layout case.
    const std::size_t sizes[] = {1, 15, 16, 17, 63, 64, 65, 129};
    unsigned seed = 20;
    for (std::size_t m : sizes) {
        for (std::size_t k : sizes) {
            for (std::size_t n : sizes) {
                const Operand a = laid_out(m, k, c.a), b = laid_out(k, n, c.b),
                              out = laid_out(m, n, c.out);
                const WebGpuBuffer<float> a_buffer =
                    upload(testing::uniform_real(a.len, ++seed, -2.0F, 2.0F));
                const WebGpuBuffer<float> b_buffer =
                    upload(testing::uniform_real(b.len, ++seed, -2.0F, 2.0F));
                const WebGpuBuffer<float> out_buffer =
                    upload(std::vector<float>(out.len, kSentinel));
                auto done = linalg::matmul_into(test_device(), {a_buffer, a.layout},
                                                {b_buffer, b.layout}, {out_buffer, out.layout});
                ASSERT_TRUE(done) << text_of(done.error());
                // The whole buffers are compared, including the gaps of a padded output, not just
                // the m x n elements.
                expect_same_bits(
                    download(out_buffer),
                    original_product(a_buffer, a.layout, b_buffer, b.layout, out.len, out.layout),
                    shape_name(m, k, n));
                // A mismatch inside expect_same_bits does not end this test, so it is asked for
                // here; without it a broken layout would go on through up to 512 shapes.
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProductsAgainstOriginal,
    ::testing::Values(
        LayoutCase{"row_major", Kind::row_major, Kind::row_major, Kind::row_major},
        LayoutCase{"transposed_operands", Kind::column_major, Kind::column_major, Kind::row_major},
        LayoutCase{"reversed_operands_padded_output", Kind::reversed, Kind::reversed, Kind::padded},
        LayoutCase{"padded_operands_transposed_output", Kind::padded, Kind::padded,
                   Kind::column_major},
        LayoutCase{"broadcast_lhs_reversed_output", Kind::broadcast_rows, Kind::column_major,
                   Kind::reversed},
        LayoutCase{"broadcast_rhs", Kind::row_major, Kind::broadcast_rows, Kind::row_major}),
    [](const auto& info) { return std::string(info.param.name); });

// Infinities, NaN, signed zeros, products that overflow or fall below the normal range: every
// output keeps the original's value and sign.
TEST(MatmulAgainstOriginalSpecials, SpecialValuesBitForBit) {
    // Combined with ordinary values and with each other, these leave the usual range: 3e38 times
    // 1.5 exceeds the float32 maximum, 1e-20 squared is 1e-40 and subnormal, and 1.5e-39 is
    // subnormal to begin with.
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -0.0F,
                              0.0F,
                              3.0e38F,
                              -3.0e38F,
                              1.0e-20F,
                              -1.0e-20F,
                              1.5e-39F};
    for (std::size_t m : {3U, 17U, 40U}) {
        for (std::size_t k : {1U, 5U, 33U}) {
            const std::size_t n = 70;
            std::vector<float> a = testing::uniform_real(m * k, 31, -2.0F, 2.0F);
            std::vector<float> b = testing::uniform_real(k * n, 32, -2.0F, 2.0F);
            // Sparse specials, and whole zero rows of products so that signed-zero sums occur.
            for (std::size_t i = 0; i < a.size(); i += 7) a[i] = specials[i % std::size(specials)];
            // Positions advance by 11 from 3, so i / 11 counts 0, 1, 2 and the specials are taken
            // in turn.
            for (std::size_t i = 3; i < b.size(); i += 11)
                b[i] = specials[(i / 11) % std::size(specials)];
            // Runs after the sprinkling, because it must replace the specials in row 0 of A. The
            // row's products with finite entries of B are then zeros of either sign: -0 times 1.5
            // is -0. A sum begun at +0 ends at +0, while one begun from that product with k = 1
            // would keep -0.
            for (std::size_t j = 0; j < k; ++j) a[j] = -0.0F;
            const Operand al = laid_out(m, k, Kind::row_major),
                          bl = laid_out(k, n, Kind::row_major);
            const Operand ol = laid_out(m, n, Kind::row_major);
            const WebGpuBuffer<float> a_buffer = upload(a), b_buffer = upload(b);
            // matmul allocates its own output, so the comparison also requires it to be m x n,
            // contiguous and row-major, which is what ol describes to the reference kernel.
            auto got = linalg::matmul(test_device(), {a_buffer, al.layout}, {b_buffer, bl.layout});
            ASSERT_TRUE(got) << text_of(got.error());
            expect_same_bits(
                download(*got),
                original_product(a_buffer, al.layout, b_buffer, bl.layout, ol.len, ol.layout),
                shape_name(m, k, n));
        }
    }
}

// ---- Kronecker product
// ----------------------------------------------------------------------------

// Runs of output rows that cross B's row count, A's rows and the end of the output, through
// every operand and output layout.
TEST_P(ProductsAgainstOriginal, KroneckerProductBitForBit) {
    const LayoutCase& c = GetParam();
    // An entry is p, q, r, s for a p x q matrix times an r x s one, so the output is p * r by q *
    // s: {17, 2, 3, 5} gives 51 x 10 and {5, 3, 7, 33} gives 35 x 99.
    const std::size_t extents[][4] = {
        {1, 1, 1, 1}, {17, 2, 3, 5}, {2, 15, 16, 1}, {5, 3, 7, 33}, {40, 1, 1, 17}};
    unsigned seed = 60;
    for (const auto& [p, q, r, s] : extents) {
        const Operand a = laid_out(p, q, c.a), b = laid_out(r, s, c.b),
                      out = laid_out(p * r, q * s, c.out);
        const WebGpuBuffer<float> a_buffer =
            upload(testing::uniform_real(a.len, ++seed, -2.0F, 2.0F));
        const WebGpuBuffer<float> b_buffer =
            upload(testing::uniform_real(b.len, ++seed, -2.0F, 2.0F));
        const WebGpuBuffer<float> out_buffer = upload(std::vector<float>(out.len, kSentinel));
        auto done = linalg::kron_into(test_device(), {a_buffer, a.layout}, {b_buffer, b.layout},
                                      {out_buffer, out.layout});
        ASSERT_TRUE(done) << text_of(done.error());
        expect_same_bits(download(out_buffer),
                         original_result(&reference_kron_pipeline, a_buffer, a.layout, b_buffer,
                                         b.layout, out.len, out.layout),
                         base::cat("[", p, ", ", q, "] (x) [", r, ", ", s, "]"));
    }
}

// ---- batched product ----------------------------------------------------------------------------

struct BatchCase {
    const char* name;
    // The batch counts are equal, or one of them is 1 and is broadcast against the other stack.
    std::size_t a_batches;
    std::size_t b_batches;
    bool b_transposed;
    bool a_reversed_batches;
};

class BatchedProductsAgainstOriginal : public ::testing::TestWithParam<BatchCase> {};

// A stack [batches, rows, cols], row-major matrices, or column-major ones, or its batches stored
// last to first.
Layout<3> stack(std::size_t batches, std::size_t rows, std::size_t cols, bool transposed,
                bool reversed) {
    const auto r = static_cast<std::int64_t>(rows), c = static_cast<std::int64_t>(cols);
    const std::int64_t step = r * c;
    // batches must be at least 1, or the subtraction wraps. For 3 batches of 2 x 3 the reversed
    // stack starts at 12 and steps by -6 to 0; the elements within a batch keep their order.
    const std::size_t last = (batches - 1) * rows * cols;
    return {{batches, rows, cols},
            {reversed ? -step : step, transposed ? 1 : c, transposed ? r : 1},
            reversed ? last : 0};
}

TEST_P(BatchedProductsAgainstOriginal, EachBatchBitForBit) {
    const BatchCase& c = GetParam();
    const std::size_t shapes[][3] = {
        {1, 1, 1}, {2, 2, 2}, {17, 15, 65}, {64, 129, 16}, {3, 64, 129}};
    unsigned seed = 40;
    for (const auto& [m, k, n] : shapes) {
        const Layout<3> al = stack(c.a_batches, m, k, false, c.a_reversed_batches);
        const Layout<3> bl = stack(c.b_batches, k, n, c.b_transposed, false);
        const std::vector<float> a =
            testing::uniform_real(c.a_batches * m * k, ++seed, -2.0F, 2.0F);
        const std::vector<float> b =
            testing::uniform_real(c.b_batches * k * n, ++seed, -2.0F, 2.0F);
        const WebGpuBuffer<float> a_buffer = upload(a), b_buffer = upload(b);
        auto out = linalg::batched_matmul(test_device(), {a_buffer, al}, {b_buffer, bl});
        ASSERT_TRUE(out) << text_of(out.error());
        const std::vector<float> got = download(*out);
        const std::size_t batches = std::max(c.a_batches, c.b_batches);
        ASSERT_EQ(got.size(), batches * m * n);
        for (std::size_t i = 0; i < batches; ++i) {
            // Cuts batch i out of a stack as a matrix view on the same buffer. A single batch
            // stays at 0 whatever i is, which imitates the broadcast for the two-dimensional
            // reference kernel. The sum is signed, since a reversed stack has a negative batch
            // stride: with 3 batches and step s, batch 1 lies at 2 * s - s.
            const auto slice = [i](const Layout<3>& l) {
                const std::int64_t at =
                    l.shape[0] == 1 ? 0 : static_cast<std::int64_t>(i) * l.strides[0];
                return Layout<2>{
                    {l.shape[1], l.shape[2]},
                    {l.strides[1], l.strides[2]},
                    static_cast<std::size_t>(static_cast<std::int64_t>(l.offset) + at)};
            };
            const Operand ol = laid_out(m, n, Kind::row_major);
            const std::vector<float> want =
                original_product(a_buffer, slice(al), b_buffer, slice(bl), ol.len, ol.layout);
            const std::vector<float> batch(
                got.begin() + static_cast<std::ptrdiff_t>(i * m * n),
                got.begin() + static_cast<std::ptrdiff_t>((i + 1) * m * n));
            expect_same_bits(batch, want, shape_name(m, k, n) + ", batch " + std::to_string(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, BatchedProductsAgainstOriginal,
                         ::testing::Values(BatchCase{"equal_batches", 3, 3, false, false},
                                           BatchCase{"single_lhs", 1, 3, false, false},
                                           BatchCase{"single_rhs", 3, 1, true, false},
                                           BatchCase{"reversed_lhs_batches", 3, 3, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A float32 model of each output: 0 plus the products in ascending k, each rounded on its own.
float ascending_sum(const std::vector<float>& a, std::size_t a_at, std::size_t a_step,
                    const std::vector<float>& b, std::size_t b_at, std::size_t b_step,
                    std::size_t k) {
    // Addition in float32 is not associative, so the order and the starting value are part of the
    // expected bits; starting at +0 also turns a lone -0 product into +0.
    float sum = 0.0F;
    for (std::size_t l = 0; l < k; ++l) sum = sum + a[a_at + l * a_step] * b[b_at + l * b_step];
    return sum;
}

struct ManyBatchCase {
    const char* name;
    std::size_t batches;
    std::size_t m;
    std::size_t k;
    std::size_t n;
    bool single_rhs;
};

class BatchedMatmulPastTheGrid : public ::testing::TestWithParam<ManyBatchCase> {};

// More batches than one side of the grid holds (65535 workgroups): each kernel must still reach
// the last batch.
TEST_P(BatchedMatmulPastTheGrid, EveryBatchMatchesTheHostModel) {
    const ManyBatchCase& c = GetParam();
    const std::size_t b_batches = c.single_rhs ? 1 : c.batches;
    const std::vector<float> a = testing::uniform_real(c.batches * c.m * c.k, 50, -2.0F, 2.0F);
    const std::vector<float> b = testing::uniform_real(b_batches * c.k * c.n, 51, -2.0F, 2.0F);
    const Layout<3> al = stack(c.batches, c.m, c.k, false, false),
                    bl = stack(b_batches, c.k, c.n, false, false);
    auto out = linalg::batched_matmul(test_device(), {upload(a), al}, {upload(b), bl});
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < c.batches; ++i) {
        const std::size_t b_origin = c.single_rhs ? 0 : i * c.k * c.n;
        for (std::size_t r = 0; r < c.m; ++r) {
            for (std::size_t j = 0; j < c.n; ++j) {
                // Row r of A's batch i starts at (i * m + r) * k and is read with step 1; column j
                // of B is read with step n. In tiny_products, row 1 of batch 1 starts at (2 + 1) *
                // 2 = 6.
                const float want =
                    ascending_sum(a, (i * c.m + r) * c.k, 1, b, b_origin + j, c.n, c.k);
                const float value = got[(i * c.m + r) * c.n + j];
                // No exception for NaN is needed: inputs lie between -2 and 2 and k is 2 or 3, so
                // the sums are finite.
                if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(want)) {
                    // FAIL ends the test at the first mismatch, which spares millions of reports:
                    // banded_products has 70000 * 256 = 17920000 outputs.
                    FAIL() << "batch " << i << " (" << r << ", " << j << "): " << value
                           << " where the model gives " << want;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BatchedMatmulPastTheGrid,
    // 1.1 million 2 x 2 products need 68750 workgroups of one output per invocation; 70000 bands
    // of 2 x 128 outputs need 70000 rows of workgroups.
    ::testing::Values(ManyBatchCase{"tiny_products", 1100000, 2, 2, 2, false},
                      ManyBatchCase{"banded_products", 70000, 2, 3, 128, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- grids cut to the device's limit ------------------------------------------------------------

using Product = Result<WebGpuBuffer<float>> (*)(const WebGpuDevice&, const WebGpuBuffer<float>&,
                                                const WebGpuBuffer<float>&);

// a_len and b_len must match the extents built into the product as template arguments: banded
// multiplies 100 x 37 by 37 x 520, so the lengths are 3700 and 19240.
struct CutGridCase {
    const char* name;
    std::size_t a_len;
    std::size_t b_len;
    Product product;
};

class CutGridAgainstPrevious : public ::testing::TestWithParam<CutGridCase> {};

// The product's result on `device`, from operands uploaded there.
std::vector<float> product_on(const WebGpuDevice& device, const CutGridCase& c,
                              const std::vector<float>& a, const std::vector<float>& b) {
    // Operands are uploaded anew for each device, as WebGPU objects can be used only with the
    // device that created them.
    auto out = c.product(device, upload(a, device), upload(b, device));
    if (!out) {
        ADD_FAILURE() << text_of(out.error());
        // An empty result differs in size from that of a successful product, so expect_same_bits
        // stops at its size check; if both devices fail, the failures recorded here still fail the
        // test.
        return {};
    }
    return download(*out, device);
}

// Specials among the values: NaN, infinities and signed zeros travel through a cut grid too.
std::vector<float> with_specials(std::size_t len, unsigned seed) {
    std::vector<float> values = testing::uniform_real(len, seed, -2.0F, 2.0F);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -0.0F, 3.0e38F};
    // Specials go to 5, 102, 199 and so on, cycling through the four; the 45 elements of A in
    // per_output get just the NaN at 5.
    for (std::size_t i = 5; i < len; i += 97) values[i] = specials[(i / 97) % std::size(specials)];
    return values;
}

TEST_P(CutGridAgainstPrevious, SameBitsAsTheWholeGrid) {
    // Guards the premise: with a higher limit the grid might not be cut, and the test would
    // compare two runs of the same walk.
    ASSERT_EQ(cut_grid_device().limits().maxComputeWorkgroupsPerDimension, 3U);
    const CutGridCase& c = GetParam();
    const std::vector<float> a = with_specials(c.a_len, 70), b = with_specials(c.b_len, 71);
    // Both runs use the kernels under test, so this shows independence from the grid, while
    // agreement with the reference kernels is left to the tests above.
    expect_same_bits(product_on(cut_grid_device(), c, a, b), product_on(test_device(), c, a, b),
                     c.name);
}

// Extents as template arguments turn each product into a function of the common type Product,
// whose address a CutGridCase can hold.
template <std::size_t M, std::size_t K, std::size_t N>
Result<WebGpuBuffer<float>> matmul_of(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                      const WebGpuBuffer<float>& b) {
    return linalg::matmul(device, {a, row_major(M, K)}, {b, row_major(K, N)});
}

template <std::size_t Batches, std::size_t M, std::size_t K, std::size_t N>
Result<WebGpuBuffer<float>> batched_of(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const WebGpuBuffer<float>& b) {
    // B is one column-major matrix shared by the batches, so the cut grid is combined with
    // broadcasting and a transposed operand.
    return linalg::batched_matmul(device, {a, stack(Batches, M, K, false, false)},
                                  {b, stack(1, K, N, true, false)});
}

template <std::size_t P, std::size_t Q, std::size_t R, std::size_t S>
Result<WebGpuBuffer<float>> kron_of(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                    const WebGpuBuffer<float>& b) {
    return linalg::kron(device, {a, row_major(P, Q)}, {b, row_major(R, S)});
}

// On the cut-grid device (3 workgroups a side) the products below are walked in steps of a cut
// grid; the test device covers each with one workgroup per unit. Register-blocked bands: 7 bands
// and 5 column blocks; one output per invocation: 6 workgroups, 2 x 3 on the cut grid; 4 batches
// of 2 bands over a broadcast transposed B; Kronecker outputs of 5 column tiles and 4 runs of 256
// rows.
INSTANTIATE_TEST_SUITE_P(
    Products, CutGridAgainstPrevious,
    ::testing::Values(
        CutGridCase{"banded", 100 * 37, 37 * 520, &matmul_of<100, 37, 520>},
        CutGridCase{"per_output", 5 * 9, 9 * 70, &matmul_of<5, 9, 70>},
        CutGridCase{"batched_banded", 4 * 20 * 7, 7 * 130, &batched_of<4, 20, 7, 130>},
        CutGridCase{"kron", 30 * 2, 30 * 35, &kron_of<30, 2, 30, 35>}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex_webgpu
