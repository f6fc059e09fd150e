// The blocked LU, Cholesky and QR end to end against host models of their block loops, bit for
// bit: the same host panels, and each device step written out in its fixed arithmetic order (the
// GEMM and SYRK sums in k order subtracted once, the band and panel solves by the host
// substitutions, each reflector's dot product as 256 strided partial sums folded by a halving
// tree). However the device work is batched and submitted, the factors must not move by a bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"

namespace tarvex_webgpu {
namespace {

namespace panels = tarvex_core::domain::decomposition;
using namespace testing;

// Bit patterns are compared instead of values, so -0 and +0 count as different and two NaNs with
// the same bits as equal. cols serves only to turn a flat index into coordinates for the message:
// with cols 64, index 130 reads (2, 2). A failed ASSERT leaves this helper but not the calling
// test, which goes on to its next check.
void expect_same_bits(std::span<const float> got, std::span<const float> model, std::size_t cols) {
    ASSERT_EQ(got.size(), model.size());
    for (std::size_t at = 0; at < got.size(); ++at) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[at]), std::bit_cast<std::uint32_t>(model[at]))
            << "at (" << at / cols << ", " << at % cols << "): " << got[at] << " against "
            << model[at];
    }
}

// Rows r0.. (rows of them) of columns c0..c0+cols-1, compact; and back.
std::vector<float> take(const std::vector<float>& a, std::size_t stride, std::size_t r0,
                        std::size_t c0, std::size_t rows, std::size_t cols) {
    std::vector<float> region(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) region[i * cols + j] = a[(r0 + i) * stride + c0 + j];
    }
    return region;
}
// The row count follows from the region's size: 6 values with cols 3 fill two rows.
void put(std::vector<float>& a, std::size_t stride, std::size_t r0, std::size_t c0,
         std::size_t cols, std::span<const float> region) {
    for (std::size_t at = 0; at < region.size(); ++at)
        a[(r0 + at / cols) * stride + c0 + at % cols] = region[at];
}

// C[i][j] -= sum over l of first(i, l) * second(l, j), the sum in l order from zero.
template <class First, class Second, class Owns>
void subtract_products(std::vector<float>& a, std::size_t n, std::size_t s, std::size_t w,
                       First first, Second second, Owns owns) {
    // Updating a in place is sound because the callers' first and second read only columns or rows
    // k..k+w-1, which lie before s = k + w and so are never written here.
    for (std::size_t i = s; i < n; ++i) {
        for (std::size_t j = s; j < n; ++j) {
            if (!owns(i, j)) continue;
            // Each entry is rounded as one finished sum and then one subtraction. Subtracting
            // every product straight from a would round differently and break the bit comparison.
            float sum = 0.0F;
            for (std::size_t l = 0; l < w; ++l) sum = sum + first(i, l) * second(l, j);
            a[i * n + j] = a[i * n + j] - sum;
        }
    }
}

struct LuModel {
    std::vector<float> lu;
    std::vector<std::size_t> perm;
    std::int8_t sign = 1;
};

LuModel lu_model(std::vector<float> a, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    LuModel model{{}, std::vector<std::size_t>(n), 1};
    std::iota(model.perm.begin(), model.perm.end(), std::size_t{0});
    // For n = 130 the blocks are k = 0 (w 64, t 66), k = 64 (w 64, t 2) and k = 128 (w 2, t 0).
    for (std::size_t k = 0; k < n; k += kBlock) {
        const std::size_t w = std::min(n - k, kBlock);
        const std::size_t t = n - k - w;
        std::vector<float> panel = take(a, n, k, k, n - k, w);
        // perm and sign are handed on from panel to panel, so at the end they describe the
        // interchanges of the whole matrix, not of one block.
        auto pivots = panels::factor_lu_panel(panel, k, w, t, model.perm, model.sign);
        EXPECT_TRUE(pivots);
        put(a, n, k, k, w, panel);
        // Interchanges run in ascending j, as each acts on the rows left by the one before. Pivots
        // count from row k: with k = 64, j = 2 and pivot 5, rows 66 and 69 trade places. Columns
        // left of the block move too, so that earlier multipliers stay with their rows; the
        // panel's own columns are skipped because put has just stored them as the panel
        // factorisation left them.
        for (std::size_t j = 0; j < w; ++j) {
            for (std::size_t c = 0; c < n; ++c) {
                if (c < k || c >= k + w)
                    std::swap(a[(k + j) * n + c], a[(k + (*pivots)[j]) * n + c]);
            }
        }
        if (t == 0) break;
        // The diagonal block is passed as a copy while the solve gets a mutable view of the same w
        // full rows. It has to run after the interchanges and before the products below, which
        // read the solved rows as their second factor.
        panels::solve_lu_band(take(a, n, k, k, w, w), std::span<float>(a).subspan(k * n, w * n), k,
                              w, n);
        subtract_products(
            a, n, k + w, w, [&](std::size_t i, std::size_t l) { return a[i * n + k + l]; },
            [&](std::size_t l, std::size_t j) { return a[(k + l) * n + j]; },
            [](std::size_t, std::size_t) { return true; });
    }
    model.lu = std::move(a);
    return model;
}

std::vector<float> cholesky_model(std::vector<float> a, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    for (std::size_t k = 0; k < n; k += kBlock) {
        const std::size_t w = std::min(n - k, kBlock);
        const std::size_t t = n - k - w;
        std::vector<float> panel = take(a, n, k, k, n - k, w);
        EXPECT_TRUE(panels::factor_cholesky_panel(panel, w, t));
        put(a, n, k, k, w, panel);
        const std::size_t s = k + w;
        // The second factor is the panel itself read with row and column exchanged, which gives
        // L·Lᵀ. Only entries with j <= i are updated; those above the diagonal are left alone and
        // cleared after the last block.
        subtract_products(
            a, n, s, w, [&](std::size_t i, std::size_t l) { return a[i * n + k + l]; },
            [&](std::size_t l, std::size_t j) { return a[j * n + k + l]; },
            [](std::size_t i, std::size_t j) { return j <= i; });
    }
    // Row i clears its last n - i - 1 entries: for n = 3 that is two, one and none.
    for (std::size_t i = 0; i < n; ++i)
        std::fill_n(a.begin() + static_cast<std::ptrdiff_t>(i * n + i + 1), n - i - 1, 0.0F);
    return a;
}

// Reflector v (beta) on rows start.. of column c: a -= beta v (v·a), the dot product as 256
// strided partial sums folded pairwise by halving.
void apply_reflector(std::vector<float>& a, std::size_t n, std::size_t c, std::size_t start,
                     std::span<const float> v, float beta) {
    // Lane i % 256 collects element i: for 300 elements, lane 43 sums elements 43 and 299, while
    // lane 44 holds element 44 alone. Lanes past the end of a short v stay zero but still take
    // part in the fold.
    std::array<float, 256> partial{};
    for (std::size_t lane = 0; lane < 256; ++lane) {
        for (std::size_t i = lane; i < v.size(); i += 256)
            partial[lane] = partial[lane] + v[i] * a[(start + i) * n + c];
    }
    // The first pass adds lanes 128..255 onto 0..127, the next 64..127 onto 0..63, until lane 0
    // holds the total. Float addition is not associative, so this order is part of the result.
    for (std::size_t half = 128; half > 0; half /= 2) {
        for (std::size_t lane = 0; lane < half; ++lane)
            partial[lane] = partial[lane] + partial[lane + half];
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        a[(start + i) * n + c] = a[(start + i) * n + c] - beta * v[i] * partial[0];
    }
}

omnar_ops::QrDecomposition qr_model(std::vector<float> a, std::size_t m, std::size_t n) {
    constexpr std::size_t kBlock = 32;
    omnar_ops::QrDecomposition model{std::vector<float>(m * n), {}, {}, m, n};
    for (std::size_t k = 0; k < n; k += kBlock) {
        const std::size_t w = std::min(n - k, kBlock);
        const std::size_t p = m - k;
        // All m rows are taken, though only those from k on are factored: the rows above already
        // hold entries of R from earlier blocks' reflectors, and model.qr needs them. rows is a
        // view into panel, so the factored part reaches model.qr through the same put.
        std::vector<float> panel = take(a, n, 0, k, m, w);
        std::span<float> rows = std::span<float>(panel).subspan(k * w);
        auto reflectors = panels::panel_qr_packed(rows, p, w);
        EXPECT_TRUE(reflectors);
        model.heads.insert(model.heads.end(), reflectors->heads.begin(), reflectors->heads.end());
        model.tau.insert(model.tau.end(), reflectors->betas.begin(), reflectors->betas.end());
        put(model.qr, n, 0, k, w, panel);
        for (std::size_t c = k + w; c < n; ++c) {
            // Reflectors act one after another in ascending j, each on the column as the previous
            // one left it. Reflector j starts at row k + j and has p - j elements, its first
            // coming from heads and the others from below the panel's diagonal.
            for (std::size_t j = 0; j < w; ++j) {
                std::vector<float> v{reflectors->heads[j]};
                for (std::size_t i = j + 1; i < p; ++i) v.push_back(rows[i * w + j]);
                apply_reflector(a, n, c, k + j, v, reflectors->betas[j]);
            }
        }
        // Row i loses its first min(i, w) entries: one in row 1, all 32 in row 40 of a full block.
        // This must wait until the reflectors are applied and the packed panel is stored, since
        // both read these entries.
        for (std::size_t i = 1; i < p; ++i)
            std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(i * w), std::min(i, w), 0.0F);
        put(a, n, k, k, w, rows);
    }
    return model;
}

class BlockedModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockedModel, LuEqualsItsHostModelBitForBit) {
    const std::size_t n = GetParam();
    const std::vector<float> a = testing::random_matrix(n, n, 31 + static_cast<unsigned>(n));
    auto f = decomposition::lu::lu_decompose_blocked(test_device(), {upload(a), row_major(n, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    const LuModel model = lu_model(a, n);
    expect_same_bits(f->lu.storage(), model.lu, n);
    EXPECT_EQ(f->perm, model.perm);
    EXPECT_EQ(f->sign, model.sign);
    expect_same_bits(testing::download(f->device), model.lu, n);
}

TEST_P(BlockedModel, CholeskyEqualsItsHostModelBitForBit) {
    const std::size_t n = GetParam();
    const std::vector<float> a =
        testing::gram_over_n_plus_identity(n, 41 + static_cast<unsigned>(n));
    auto f = decomposition::cholesky::cholesky_decompose_blocked(test_device(),
                                                                 {upload(a), row_major(n, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    const std::vector<float> model = cholesky_model(a, n);
    expect_same_bits(f->host.first.storage(), model, n);
    expect_same_bits(testing::download(f->device), model, n);
}

TEST_P(BlockedModel, QrEqualsItsHostModelBitForBit) {
    const std::size_t n = GetParam();
    // A square and a tall shape are run for each order; the seed follows m, so they draw different
    // data.
    for (const std::size_t m : {n, n + 37}) {
        const std::vector<float> a = testing::random_matrix(m, n, 51 + static_cast<unsigned>(m));
        auto f =
            decomposition::qr::qr_decompose_blocked(test_device(), {upload(a), row_major(m, n)});
        ASSERT_TRUE(f) << text_of(f.error());
        const omnar_ops::QrDecomposition model = qr_model(a, m, n);
        expect_same_bits(f->host.qr, model.qr, n);
        expect_same_bits(f->host.heads, model.heads, n);
        expect_same_bits(f->host.tau, model.tau, n);
    }
}

// Only order 300 gives QR columns longer than 256 rows (m = 300 and 337), where a lane of the dot
// product sums more than one term.
INSTANTIATE_TEST_SUITE_P(Orders, BlockedModel, ::testing::Values(1, 63, 64, 65, 129, 200, 300));

}  // namespace
}  // namespace tarvex_webgpu
