// The three trailing-update kernels of the blocked decompositions against double-precision host
// references of what each must do to its working matrix, including that nothing outside the
// updated region changes; and the register-tiled kernels against the one-output-per-invocation
// layout they replaced, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "application/decomposition/block_solve.hpp"
#include "application/decomposition/gemm_update.hpp"
#include "application/decomposition/householder_update.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "application/decomposition/trailing_pass.hpp"
#include "decomposition_support.hpp"
#include "reference_trailing_kernels.hpp"
#include "shared_device.hpp"
#include "submit_alone.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// Block geometry at row and column k of an n x n matrix: w block columns, n - k - w trailing.
struct BlockCase {
    const char* name;
    std::size_t n;
    std::size_t k;
    std::size_t w;
};

// Expects `got` to equal `reference` within `tolerance` where `updated(i, j)`, and bit for bit
// elsewhere.
template <class Updated>
void expect_update(const std::vector<float>& got, const std::vector<double>& reference,
                   const std::vector<float>& input, std::size_t cols, double tolerance,
                   Updated updated) {
    for (std::size_t at = 0; at < got.size(); ++at) {
        const std::size_t i = at / cols;
        const std::size_t j = at % cols;
        if (updated(i, j)) {
            ASSERT_NEAR(got[at], reference[at], tolerance) << "at (" << i << ", " << j << ")";
        } else {
            ASSERT_EQ(got[at], input[at])
                << "untouched element changed at (" << i << ", " << j << ")";
        }
    }
}

// GEMM: C (t x t at (s, s), s = k + w) -= L21·U12, L21 at (s, k), U12 at (k, s).
// SYRK: the same C's lower triangle -= P·Pᵀ, P = the panel at (s, k).
enum class Update { kGemm, kSyrk };

struct UpdateCase {
    const char* name;
    Update update;
    BlockCase block;
};

class SquareTrailingUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(SquareTrailingUpdate, ChangesExactlyTheTrailingBlockAsTheHostReference) {
    const auto& [name, update, block] = GetParam();
    const auto [block_name, n, k, w] = block;
    const bool syrk = update == Update::kSyrk;
    const std::vector<float> input = random_matrix(n, n, syrk ? 12 : 11);
    WebGpuBuffer<float> working = upload(input);
    auto submitted =
        syrk ? decomposition::detail::submit_syrk_update(test_device(), working, n, k, w)
             : decomposition::detail::submit_gemm_update(test_device(), working, n, k, w);
    ASSERT_TRUE(submitted) << text_of(submitted.error());

    const std::size_t s = k + w;
    const auto updated = [&](std::size_t i, std::size_t j) {
        return i >= s && j >= s && (!syrk || j <= i);
    };
    std::vector<double> reference(input.begin(), input.end());
    for (std::size_t i = s; i < n; ++i) {
        for (std::size_t j = s; j < n; ++j) {
            if (!updated(i, j)) continue;
            // GEMM's second factor is U12[l][j] = A[k + l][j]; SYRK's is P[j][l] = A[j][k + l].
            for (std::size_t l = 0; l < w; ++l) {
                const float second = syrk ? input[j * n + k + l] : input[(k + l) * n + j];
                reference[i * n + j] -= double(input[i * n + k + l]) * second;
            }
        }
    }
    expect_update(download(working), reference, input, n, 1e-5 * double(w + 1), updated);
}

constexpr BlockCase kBlocks[] = {{"one_trailing_row", 65, 0, 64},
                                 {"exact_tiles", 96, 0, 64},
                                 {"second_block", 130, 64, 64},
                                 {"ragged_tiles", 100, 3, 17},
                                 {"inner_below_one_tile", 40, 5, 1}};

std::vector<UpdateCase> update_cases() {
    std::vector<UpdateCase> cases;
    for (const BlockCase& block : kBlocks) {
        cases.push_back({"gemm", Update::kGemm, block});
        cases.push_back({"syrk", Update::kSyrk, block});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, SquareTrailingUpdate, ::testing::ValuesIn(update_cases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + info.param.block.name;
                         });

struct ReflectorCase {
    const char* name;
    std::size_t m;
    std::size_t n;
    std::size_t k;
    std::size_t w;
};

class HouseholderKernel : public ::testing::TestWithParam<ReflectorCase> {};

// The kernel needs no true Householder vectors: it applies a -= beta v (v·a) per reflector, in
// order, to each trailing column; arbitrary vectors and scales test exactly that.
TEST_P(HouseholderKernel, AppliesReflectorsInOrderToEveryTrailingColumn) {
    const auto [name, m, n, k, w] = GetParam();
    const std::size_t p = m - k;
    const std::size_t t = n - k - w;
    const std::vector<float> input = random_matrix(m, n, 13);
    const std::vector<float> pool = random_matrix(1, p * w + w, 14);
    std::vector<float> vectors;
    std::vector<std::size_t> offsets;
    std::vector<float> betas;
    for (std::size_t j = 0; j < w; ++j) {
        offsets.push_back(vectors.size());
        vectors.insert(vectors.end(), pool.begin() + static_cast<std::ptrdiff_t>(j * p),
                       pool.begin() + static_cast<std::ptrdiff_t>(j * p + p - j));
        betas.push_back(2.0F / static_cast<float>(p) * (1.0F + pool[p * w + j]));
    }

    WebGpuBuffer<float> working = upload(input);
    auto update =
        decomposition::detail::HouseholderUpdate::create(test_device(), working, m, w + 3);
    ASSERT_TRUE(update) << text_of(update.error());
    auto applied = decomposition::detail::submit_householder_update(
        test_device(), *update, {vectors, offsets, betas}, p, w, t, n, k);
    ASSERT_TRUE(applied) << text_of(applied.error());

    std::vector<double> reference(input.begin(), input.end());
    for (std::size_t c = k + w; c < n; ++c) {
        for (std::size_t r = 0; r < w; ++r) {
            double dot = 0.0;
            for (std::size_t i = 0; i < p - r; ++i) {
                dot += double(vectors[offsets[r] + i]) * reference[(k + r + i) * n + c];
            }
            for (std::size_t i = 0; i < p - r; ++i) {
                reference[(k + r + i) * n + c] -= double(betas[r]) * vectors[offsets[r] + i] * dot;
            }
        }
    }
    expect_update(download(working), reference, input, n, 2e-4,
                  [&](std::size_t i, std::size_t j) { return i >= k && j >= k + w; });
}

INSTANTIATE_TEST_SUITE_P(Blocks, HouseholderKernel,
                         ::testing::Values(ReflectorCase{"one_trailing_column", 40, 33, 0, 32},
                                           ReflectorCase{"rows_beyond_one_workgroup", 300, 70, 32,
                                                         32},
                                           ReflectorCase{"narrow_last_rows", 70, 70, 64, 5},
                                           ReflectorCase{"single_reflector", 9, 4, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HouseholderKernelQueue, ConsecutiveBlocksReuseTheBuffersInQueueOrder) {
    // Two blocks submitted back to back without a wait between them: the second block's
    // rewrite of the shared vector, reflector and uniform buffers must not reach the first
    // dispatch. Column 2 sees reflector v = e_0 (beta 2: a reflection of row 0), then column 3
    // sees reflector v = e_2 (beta 2).
    const std::size_t m = 4;
    const std::size_t n = 4;
    const std::vector<float> input = random_matrix(m, n, 15);
    WebGpuBuffer<float> working = upload(input);
    auto update = decomposition::detail::HouseholderUpdate::create(test_device(), working, m, 2);
    ASSERT_TRUE(update);
    const std::vector<float> first = {1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    const std::vector<std::size_t> first_offsets = {0, 4};
    const std::vector<float> first_betas = {2.0F, 0.0F};
    ASSERT_TRUE(decomposition::detail::submit_householder_update(
        test_device(), *update, {first, first_offsets, first_betas}, 4, 2, 2, n, 0));
    const std::vector<float> second = {1.0F, 0.0F};
    const std::vector<std::size_t> second_offsets = {0};
    const std::vector<float> second_betas = {2.0F};
    ASSERT_TRUE(decomposition::detail::submit_householder_update(
        test_device(), *update, {second, second_offsets, second_betas}, 2, 1, 1, n, 2));

    std::vector<float> expected = input;
    expected[0 * n + 2] = -input[0 * n + 2];
    expected[0 * n + 3] = -input[0 * n + 3];
    expected[2 * n + 3] = -input[2 * n + 3];
    EXPECT_EQ(download(working), expected);
}

// The reference layouts under their own cache keys, through the launchers' own path.
struct ReferenceGemm {};
struct ReferenceSyrk {};
struct ReferenceHouseholder {};

decomposition::detail::TrailingKernel reference_gemm() {
    return {pipeline::key_of<ReferenceGemm>(16), "tarvex-gemm", testing::kOneOutputGemm, 16, 16};
}
decomposition::detail::TrailingKernel reference_syrk() {
    return {pipeline::key_of<ReferenceSyrk>(16), "tarvex-syrk", testing::kOneOutputSyrk, 16, 16};
}
decomposition::detail::TrailingKernel reference_householder() {
    return {pipeline::key_of<ReferenceHouseholder>(256), "tarvex-hh",
            testing::kWorkgroupPerColumnHouseholder, 1};
}

// Random values spread over 2^-30 .. 2^30 with some exact zeros of both signs, so that any change
// in the order or rounding of a sum shows in the last bits; with `special`, also an infinity of
// each sign and a NaN.
std::vector<float> spread_values(std::size_t count, unsigned seed, bool special = false) {
    std::vector<float> values = testing::uniform_real(count, seed, -1.0F, 1.0F);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = std::ldexp(values[i], static_cast<int>((i * 7919 + seed) % 61) - 30);
        if (i % 97 == 5) values[i] = i % 2 == 0 ? 0.0F : -0.0F;
    }
    if (special && count > 2000) {
        values[count - 1] = std::numeric_limits<float>::infinity();
        values[count / 2 + 3] = -std::numeric_limits<float>::infinity();
        values[count / 3 + 1] = std::numeric_limits<float>::quiet_NaN();
    }
    return values;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& reference,
                      std::size_t cols) {
    ASSERT_EQ(got.size(), reference.size());
    for (std::size_t at = 0; at < got.size(); ++at) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[at]),
                  std::bit_cast<std::uint32_t>(reference[at]))
            << "at (" << at / cols << ", " << at % cols << "): " << got[at] << " against "
            << reference[at];
    }
}

class TiledSquareUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(TiledSquareUpdate, MatchesTheOneOutputLayoutBitForBit) {
    const auto& [name, update, block] = GetParam();
    const auto [block_name, n, k, w] = block;
    const bool syrk = update == Update::kSyrk;
    const std::vector<float> input = spread_values(n * n, static_cast<unsigned>(n + k), n % 2 == 1);
    WebGpuBuffer<float> tiled = upload(input);
    WebGpuBuffer<float> reference = upload(input);
    namespace detail = decomposition::detail;
    auto first = syrk ? detail::submit_syrk_update(test_device(), tiled, n, k, w)
                      : detail::submit_gemm_update(test_device(), tiled, n, k, w);
    ASSERT_TRUE(first) << text_of(first.error());
    auto second =
        syrk ? detail::submit_syrk_update(test_device(), reference, n, k, w, reference_syrk())
             : detail::submit_gemm_update(test_device(), reference, n, k, w, reference_gemm());
    ASSERT_TRUE(second) << text_of(second.error());
    expect_same_bits(download(tiled), download(reference), n);
}

// Orders around the 16-row and 64-column workgroup blocks, blocks at ragged offsets and one update
// of many blocks.
constexpr BlockCase kTiledBlocks[] = {{"order_2", 2, 0, 1},
                                      {"order_63", 63, 1, 15},
                                      {"order_64", 64, 0, 16},
                                      {"order_65", 65, 0, 64},
                                      {"order_127", 127, 0, 64},
                                      {"order_129", 129, 0, 64},
                                      {"order_200_second", 200, 64, 64},
                                      {"order_200_ragged", 200, 3, 17},
                                      {"order_517", 517, 0, 64}};

std::vector<UpdateCase> tiled_cases() {
    std::vector<UpdateCase> cases;
    for (const BlockCase& block : kTiledBlocks) {
        cases.push_back({"gemm", Update::kGemm, block});
        cases.push_back({"syrk", Update::kSyrk, block});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, TiledSquareUpdate, ::testing::ValuesIn(tiled_cases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + info.param.block.name;
                         });

// The block's reflectors (from random values) applied to the same input by the launcher's own
// kernel and by `reference`; the two matrices must agree bit for bit.
void expect_householder_matches(const ReflectorCase& block,
                                const decomposition::detail::TrailingKernel& reference_kernel) {
    const auto [name, m, n, k, w] = block;
    const std::size_t p = m - k;
    const std::size_t t = n - k - w;
    const std::vector<float> input = spread_values(m * n, static_cast<unsigned>(m + n), m % 2 == 1);
    const std::vector<float> pool = random_matrix(1, p * w + w, 16);
    std::vector<float> vectors;
    std::vector<std::size_t> offsets;
    std::vector<float> betas;
    for (std::size_t j = 0; j < w; ++j) {
        offsets.push_back(vectors.size());
        vectors.insert(vectors.end(), pool.begin() + static_cast<std::ptrdiff_t>(j * p),
                       pool.begin() + static_cast<std::ptrdiff_t>(j * p + p - j));
        betas.push_back(2.0F / static_cast<float>(p) * (1.0F + pool[p * w + j]));
    }

    WebGpuBuffer<float> ours = upload(input);
    WebGpuBuffer<float> reference = upload(input);
    namespace detail = decomposition::detail;
    auto by_column = detail::HouseholderUpdate::create(test_device(), ours, m, w);
    ASSERT_TRUE(by_column) << text_of(by_column.error());
    auto by_reference =
        detail::HouseholderUpdate::create(test_device(), reference, m, w, reference_kernel);
    ASSERT_TRUE(by_reference) << text_of(by_reference.error());
    ASSERT_TRUE(detail::submit_householder_update(test_device(), *by_column,
                                                 {vectors, offsets, betas}, p, w, t, n, k));
    ASSERT_TRUE(detail::submit_householder_update(test_device(), *by_reference,
                                                 {vectors, offsets, betas}, p, w, t, n, k));
    expect_same_bits(download(ours), download(reference), n);
}

class ColumnHouseholder : public ::testing::TestWithParam<ReflectorCase> {};

TEST_P(ColumnHouseholder, MatchesTheWorkgroupPerColumnLayoutBitForBit) {
    expect_householder_matches(GetParam(), reference_householder());
}

// Around the 256-slot tree (rows below, at and past one and four rounds of it), past the 512
// rows an invocation holds, one trailing column, partly filled last workgroups of 32 columns,
// tall and square.
INSTANTIATE_TEST_SUITE_P(Blocks, ColumnHouseholder,
                         ::testing::Values(ReflectorCase{"order_2", 2, 2, 0, 1},
                                           ReflectorCase{"rows_63", 63, 40, 0, 32},
                                           ReflectorCase{"rows_64", 64, 64, 0, 32},
                                           ReflectorCase{"one_trailing_column", 65, 65, 32, 32},
                                           ReflectorCase{"one_past_a_workgroup", 80, 65, 0, 32},
                                           ReflectorCase{"ragged_127", 127, 70, 3, 17},
                                           ReflectorCase{"rows_129", 129, 129, 64, 32},
                                           ReflectorCase{"rows_257", 257, 60, 0, 32},
                                           ReflectorCase{"tall_past_held_rows", 600, 40, 0, 32},
                                           ReflectorCase{"tall_past_four_rounds", 1100, 50, 1, 7},
                                           ReflectorCase{"wide_trailing", 300, 299, 0, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel before it held its rows in workgroup memory and folded two slots in registers (it
// held 512 rows per invocation in private memory and folded eight).
struct PreviousHouseholder {};

class HouseholderAgainstPrevious : public ::testing::TestWithParam<ReflectorCase> {};

TEST_P(HouseholderAgainstPrevious, EveryTrailingColumnBitForBit) {
    expect_householder_matches(GetParam(), {pipeline::key_of<PreviousHouseholder>(256), "tarvex-hh",
                                            previous_householder_update_wgsl, 32});
}

// Around the 255 rows the workgroup holds (panels of 254 to 257 rows, a block starting inside
// them), past the old 512 held rows, ragged blocks, a partly filled last workgroup of 16 columns
// and a single trailing column.
INSTANTIATE_TEST_SUITE_P(Blocks, HouseholderAgainstPrevious,
                         ::testing::Values(ReflectorCase{"rows_126", 126, 70, 0, 32},
                                           ReflectorCase{"rows_254", 254, 41, 0, 32},
                                           ReflectorCase{"rows_255", 255, 128, 0, 32},
                                           ReflectorCase{"rows_256_ragged", 258, 90, 2, 17},
                                           ReflectorCase{"rows_257", 257, 100, 64, 32},
                                           ReflectorCase{"tall_past_512", 700, 45, 3, 9},
                                           ReflectorCase{"one_trailing_column", 150, 33, 0, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

class BandSolve : public ::testing::TestWithParam<BlockCase> {};

// The device's U12 solve against the host substitution it replaces, bit for bit, on the block's
// rows; every other row stays as it was.
TEST_P(BandSolve, MatchesTheHostSubstitutionBitForBit) {
    const auto [name, n, k, w] = GetParam();
    const std::vector<float> input = spread_values(n * n, static_cast<unsigned>(n + w), n % 2 == 1);
    WebGpuBuffer<float> working = upload(input);
    auto solved = decomposition::detail::submit_band_solve(test_device(), working, n, k, w);
    ASSERT_TRUE(solved) << text_of(solved.error());

    std::vector<float> block(w * w);
    for (std::size_t i = 0; i < w; ++i) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k), w,
                    block.begin() + static_cast<std::ptrdiff_t>(i * w));
    }
    std::vector<float> expected = input;
    tarvex_core::domain::decomposition::solve_lu_band(
        block, std::span<float>(expected).subspan(k * n, w * n), k, w, n);
    expect_same_bits(download(working), expected, n);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BandSolve,
                         ::testing::Values(BlockCase{"order_2", 2, 0, 1},
                                           BlockCase{"order_63", 63, 1, 15},
                                           BlockCase{"order_65", 65, 0, 64},
                                           BlockCase{"order_127", 127, 0, 64},
                                           BlockCase{"order_129_second", 129, 64, 64},
                                           BlockCase{"order_200_ragged", 200, 3, 17},
                                           BlockCase{"order_517", 517, 0, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

class PanelSolve : public ::testing::TestWithParam<BlockCase> {};

// The device's L21 solve against the host panel factorization it takes over, bit for bit: the
// device gets the factored diagonal block, then solves the rows under it.
TEST_P(PanelSolve, MatchesTheHostSubstitutionBitForBit) {
    const auto [name, n, k, w] = GetParam();
    std::vector<float> input = spread_values(n * n, static_cast<unsigned>(n + w), n % 2 == 1);
    const std::vector<float> spd = testing::gram_over_n_plus_identity(w, static_cast<unsigned>(w));
    std::vector<float> panel((n - k) * w);
    for (std::size_t i = 0; i < n - k; ++i) {
        for (std::size_t j = 0; j < w; ++j) {
            if (i < w) input[(k + i) * n + k + j] = spd[i * w + j];
            panel[i * w + j] = input[(k + i) * n + k + j];
        }
    }
    std::vector<float> block(panel.begin(), panel.begin() + static_cast<std::ptrdiff_t>(w * w));
    namespace panels = tarvex_core::domain::decomposition;
    ASSERT_TRUE(panels::factor_cholesky_panel(block, w, 0));
    ASSERT_TRUE(panels::factor_cholesky_panel(panel, w, n - k - w));
    std::vector<float> expected = input;
    for (std::size_t i = 0; i < n - k; ++i) {
        std::copy_n(panel.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                    expected.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k));
    }

    std::vector<float> factored = input;
    for (std::size_t i = 0; i < w; ++i) {
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                    factored.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k));
    }
    WebGpuBuffer<float> working = upload(factored);
    auto solved = decomposition::detail::submit_panel_solve(test_device(), working, n, k, w);
    ASSERT_TRUE(solved) << text_of(solved.error());
    expect_same_bits(download(working), expected, n);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PanelSolve,
                         ::testing::Values(BlockCase{"order_2", 2, 0, 1},
                                           BlockCase{"order_63", 63, 1, 15},
                                           BlockCase{"order_65", 65, 0, 64},
                                           BlockCase{"order_127", 127, 0, 64},
                                           BlockCase{"order_129_second", 129, 64, 64},
                                           BlockCase{"order_200_ragged", 200, 3, 17},
                                           BlockCase{"order_517", 517, 0, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrailingUpdateFields, FirstFieldBeyondU32IsNamed) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    const std::size_t too_big = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    auto narrowed =
        uniform::narrow({{&a, 7, "GEMM m"}, {&b, too_big, "GEMM C offset"}}, uniform::kTerse);
    ASSERT_FALSE(narrowed);
    EXPECT_EQ(text_of(narrowed.error()),
              "kernel dispatch failed: GEMM C offset 4294967296 exceeds u32");
    EXPECT_EQ(a, 7U);
    EXPECT_TRUE(uniform::narrow({{&b, too_big - 1, "HH k"}}, uniform::kTerse));
    EXPECT_EQ(b, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace tarvex_webgpu
