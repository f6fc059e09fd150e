// The float64 product on each supported instance equals the plain loop of separately rounded
// steps bit for bit: tiles, short row blocks, masked column strips, depth blocks, packed and
// in-place B, strided operands, both signs; and it refuses bad extents untouched.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;

// Signed doubles over a wide range of binades, with exact zeros, negative zeros and subnormals
// among them, so that any change of rounding order or a fused step shows.
std::vector<double> wide_doubles(std::size_t count, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        switch (engine() % 16) {
            case 0: values[i] = 0.0; break;
            case 1: values[i] = -0.0; break;
            case 2: values[i] = std::ldexp(mantissa(engine), -1040); break;  // subnormal
            default: values[i] = std::ldexp(mantissa(engine), exponent(engine));
        }
    }
    return values;
}

// c ± a·b one term at a time, l in increasing order, product and sum each rounded.
void reference_product(const std::vector<double>& a, const std::vector<double>& b,
                       std::vector<double>& c, std::size_t m, std::size_t n, std::size_t k,
                       std::size_t lda, std::size_t ldb, std::size_t ldc, bool subtract) {
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < k; ++l) {
                const double term = a[i * lda + l] * b[l * ldb + j];
                c[i * ldc + j] = subtract ? c[i * ldc + j] - term : c[i * ldc + j] + term;
            }
}

void expect_same_double_bits(const std::vector<double>& got, const std::vector<double>& want,
                             const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i])) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected "
                          << want[i];
            return;
        }
    }
}

class ProductF64 : public EachVariant {
protected:
    // Operands with `pad` unused elements after each row, which must stay untouched.
    void expect_matches_loop(std::size_t m, std::size_t n, std::size_t k, std::size_t pad,
                             bool subtract) {
        const std::size_t lda = k + pad, ldb = n + pad, ldc = n + pad;
        const auto seed = static_cast<std::uint32_t>(m * 131 + n * 17 + k);
        const auto a = wide_doubles(m * lda, seed);
        const auto b = wide_doubles(k * ldb, seed + 1);
        auto c = wide_doubles(m * ldc, seed + 2);
        auto want = c;
        reference_product(a, b, want, m, n, k, lda, ldb, ldc, subtract);
        const auto run = subtract ? variant().product_subtract_f64 : variant().product_add_f64;
        ASSERT_EQ(run(a, b, c, m, n, k, lda, ldb, ldc), KernelStatus::Done);
        expect_same_double_bits(c, want,
                                "m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                    " k=" + std::to_string(k) + " pad=" + std::to_string(pad) +
                                    (subtract ? " subtract" : " add"));
    }
};

TEST_P(ProductF64, EqualsThePlainLoopOnEveryShape) {
    // Rows 1..7 and 13 cover every short row block of the 4- and 6-row tiles; columns cover the
    // 8-, 12- and 32-wide tiles with and without masked strips; depth 127/128/129 and 300 cross
    // the depth blocks.
    for (const bool subtract : {false, true}) {
        for (const std::size_t m : {1, 2, 3, 4, 5, 6, 7, 13}) {
            for (const std::size_t n : {1, 3, 4, 5, 8, 11, 12, 13, 31, 32, 33, 70}) {
                for (const std::size_t k : {1, 2, 127, 128, 129, 300}) {
                    expect_matches_loop(m, n, k, 0, subtract);
                }
            }
        }
        expect_matches_loop(37, 45, 77, 3, subtract);
        expect_matches_loop(64, 96, 200, 5, subtract);
    }
}

TEST_P(ProductF64, EmptyExtentsLeaveCUnchanged) {
    for (const auto& [m, n, k] : {std::array<std::size_t, 3>{0, 5, 5}, {5, 0, 5}, {5, 5, 0}}) {
        const auto a = wide_doubles(m * k, 1), b = wide_doubles(k * n, 2);
        auto c = wide_doubles(m * n, 3);
        const auto before = c;
        ASSERT_EQ(variant().product_add_f64(a, b, c, m, n, k, k, n, n), KernelStatus::Done);
        expect_same_double_bits(c, before, "empty product");
    }
}

TEST_P(ProductF64, RefusesBadExtentsBeforeTouchingAnything) {
    struct Case {
        std::size_t a_len, b_len, c_len, m, n, k, lda, ldb, ldc;
    };
    const std::size_t big = std::size_t{1} << 40;
    const Case cases[] = {
        {5, 9, 6, 2, 3, 3, 3, 3, 3},  // a short by one
        {6, 8, 6, 2, 3, 3, 3, 3, 3},  // b short by one
        {6, 9, 5, 2, 3, 3, 3, 3, 3},  // c short by one
        {6, 9, 6, 2, 3, 3, 2, 3, 3},  // lda below k
        {6, 9, 6, 2, 3, 3, 3, 2, 3},  // ldb below n
        {6, 9, 6, 2, 3, 3, 3, 3, 2},  // ldc below n
        {8, 9, 7, 2, 3, 3, 5, 3, 4},  // a reaches (m - 1)·lda + k = 8, c needs 7: passes
        {0, 0, 0, big, big, big, big, big, big},  // extents overflow
    };
    for (const auto& [a_len, b_len, c_len, m, n, k, lda, ldb, ldc] : cases) {
        const bool fits = a_len == 8;
        auto c = std::vector<double>(c_len, 1.0);
        const auto a = std::vector<double>(a_len, 1.0), b = std::vector<double>(b_len, 1.0);
        EXPECT_EQ(variant().product_add_f64(a, b, c, m, n, k, lda, ldb, ldc),
                  fits ? KernelStatus::Done : KernelStatus::Refused)
            << a_len << " " << b_len << " " << c_len;
        if (!fits) {
            EXPECT_EQ(c, std::vector<double>(c_len, 1.0));
        }
    }
}

TEST_P(ProductF64, NanInBReachesEveryRowEvenThroughZeroCoefficients) {
    const std::size_t m = 9, n = 40, k = 33;
    std::vector<double> a(m * k, 0.0);
    auto b = wide_doubles(k * n, 4);
    b[2 * n + 3] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> c(m * n, 1.0);
    ASSERT_EQ(variant().product_add_f64(a, b, c, m, n, k, k, n, n), KernelStatus::Done);
    for (std::size_t i = 0; i < m; ++i) {
        EXPECT_TRUE(std::isnan(c[i * n + 3])) << i;
        EXPECT_EQ(c[i * n + 4], 1.0) << i;
    }
}

INSTANTIATE_FOR_EACH_VARIANT(ProductF64);

}  // namespace
