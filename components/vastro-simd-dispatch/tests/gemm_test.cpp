// The tiled matrix product on each supported instance equals the plain fma loop bit for bit,
// on both sides of every path and packing threshold.
#include <string>
#include <vector>

#include "reference.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;

class TiledGemm : public EachVariant {
protected:
    void expect_matches_fma_loop(std::size_t m, std::size_t n, std::size_t k) {
        const auto a = random_floats(m * k, static_cast<std::uint32_t>(m * 7 + k));
        const auto b = random_floats(k * n, static_cast<std::uint32_t>(n * 5 + k));
        auto c = random_floats(m * n, static_cast<std::uint32_t>(m + n));
        auto want = c;
        reference::gemm(a, b, want, m, n, k);
        ASSERT_EQ(variant().tiled_gemm(a, b, c, m, n, k), KernelStatus::Done);
        expect_same_bits(
            c, want,
            "m=" + std::to_string(m) + " n=" + std::to_string(n) + " k=" + std::to_string(k));
    }
};

TEST_P(TiledGemm, EqualsTheFmaLoopAcrossPathThresholds) {
    // m, n = 15/16 and k = 31/32 switch between the row-strip and the tiled path; 13 rows leave
    // a short row block; 20, 24, 70 and 130 columns leave whole and masked remainder strips for
    // every tile width.
    for (const std::size_t m : {1, 2, 6, 13, 15, 16, 17, 19}) {
        for (const std::size_t n : {1, 3, 15, 16, 20, 24, 37, 64, 70, 130}) {
            for (const std::size_t k : {1, 31, 32, 33}) expect_matches_fma_loop(m, n, k);
        }
    }
}

TEST_P(TiledGemm, EqualsTheFmaLoopAroundThePackingThreshold) {
    // k × n × 4 bytes of B: 523264 reads B in place, 524288 packs it.
    expect_matches_fma_loop(16, 256, 511);
    expect_matches_fma_loop(16, 256, 512);
    expect_matches_fma_loop(19, 250, 530);
    // The small path packs only with two rows or more.
    expect_matches_fma_loop(2, 16384, 8);
    expect_matches_fma_loop(3, 16387, 8);
    expect_matches_fma_loop(9, 16387, 8);
    expect_matches_fma_loop(1, 16384, 8);
}

TEST_P(TiledGemm, EmptyExtentsLeaveCUnchanged) {
    struct Case {
        std::size_t m, n, k;
    };
    for (const auto& [m, n, k] : {Case{0, 5, 5}, Case{5, 0, 5}, Case{5, 5, 0}, Case{16, 16, 0}}) {
        const auto a = random_floats(m * k, 1);
        const auto b = random_floats(k * n, 2);
        auto c = random_floats(m * n, 3);
        if (!c.empty()) c[0] = -0.0f;  // a -0.0 survives the load and store of k = 0
        const auto before = c;
        ASSERT_EQ(variant().tiled_gemm(a, b, c, m, n, k), KernelStatus::Done);
        expect_same_bits(c, before, "empty product");
    }
}

TEST_P(TiledGemm, RefusesBadExtentsBeforeTouchingAnything) {
    struct Case {
        std::size_t a_len, b_len, c_len, m, n, k;
    };
    const std::size_t big = std::size_t{1} << 32;
    const Case cases[] = {
        {5, 6, 6, 2, 3, 3},
        {6, 8, 6, 2, 3, 3},
        {6, 9, 5, 2, 3, 3},
        {0, 4, 0, 0, 2, 3},  // m = 0 still needs B's k × n elements
        {~std::size_t{0}, ~std::size_t{0}, ~std::size_t{0}, big, 1, big},
    };
    for (const auto& [a_len, b_len, c_len, m, n, k] : cases) {
        EXPECT_EQ(
            variant().tiled_gemm(poisoned(a_len < 64 ? a_len : 0), poisoned(b_len < 64 ? b_len : 0),
                                 poisoned(c_len < 64 ? c_len : 0), m, n, k),
            KernelStatus::Refused);
    }
}

TEST_P(TiledGemm, NanInBReachesEveryRowEvenThroughZeroCoefficients) {
    for (const auto& [m, n, k] : {std::array<std::size_t, 3>{3, 5, 4}, {17, 40, 33}}) {
        std::vector<float> a(m * k, 0.0f);
        std::vector<float> b = random_floats(k * n, 4);
        b[2 * n + 3] = kNaN;
        std::vector<float> c(m * n, 1.0f);
        ASSERT_EQ(variant().tiled_gemm(a, b, c, m, n, k), KernelStatus::Done);
        for (std::size_t i = 0; i < m; ++i) {
            EXPECT_TRUE(std::isnan(c[i * n + 3])) << i;
            EXPECT_EQ(c[i * n + 4], 1.0f) << i;
        }
    }
}

INSTANTIATE_FOR_EACH_VARIANT(TiledGemm);

}  // namespace
