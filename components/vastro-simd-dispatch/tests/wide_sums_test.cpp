// The wide sums on each supported instance against their stated arithmetic
// (test_support/wide_sum.hpp), bit for bit: 1 to 4 rows, widths across the vector and tile
// widths, depths from 0, each kind of start, strided operands whose padding stays untouched,
// exponents over ±3000 and at the limits, sums that cancel to subnormals; and refusals of bad
// extents before anything is touched.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "test_support/wide_sum.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;
using vastro_simd_core::kWideExponentLimit;
using vastro_simd_core::kWideZeroExponent;
using vastro_simd_core::WideSum;

// Numbers in the kernel's form, mantissas and exponents apart; some zeros, some sums that cancel
// (mantissas ±1 and ±(1 + 2^-52) at a few exponents), some exponents near the limits.
struct Numbers {
    std::vector<double> mantissa, exponent;
};

// The sequence depends on count and seed alone, so a failing shape fails again with the same data.
// Out of eight draws, on average one is a zero, one a cancelling value, one near the exponent
// limit and five are ordinary.
Numbers numbers(std::size_t count, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> exponent(-3000, 3000);
    Numbers out{std::vector<double>(count), std::vector<double>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        WideNumber x;
        switch (engine() % 8) {
            case 0: x = {}; break;
            case 1:
                // Picks 1 or -(1 + 2^-52) with exponent 0, 1 or 2. Two such values of opposite
                // sign and equal exponent add to -2^-52, so only the last mantissa bit survives.
                x = wide_number(engine() % 2 ? 1.0 : -1.0 - 0x1p-52, engine() % 3,
                                kWideExponentLimit);
                break;
            case 2:
                // The exponent's magnitude is the limit less 0 to 3, with either sign, so factors
                // of like sign give products whose exponents add up to about twice the limit.
                x = wide_number(mantissa(engine),
                                (engine() % 2 ? 1 : -1) * (kWideExponentLimit - engine() % 4),
                                kWideExponentLimit);
                break;
            default: x = wide_number(mantissa(engine), exponent(engine), kWideExponentLimit);
        }
        out.mantissa[i] = x.mantissa;
        // A zero is stored with kWideZeroExponent whatever exponent x carries, as the expected
        // results are below.
        out.exponent[i] = x.mantissa == 0.0 ? kWideZeroExponent : x.exponent;
    }
    return out;
}

WideNumber at(const Numbers& m, std::size_t i) { return {m.mantissa[i], m.exponent[i]}; }

class WideSums : public EachVariant {
protected:
    // Computes the expected target entry by entry with wide_sum, then runs the variant once on the
    // same operands and compares the two whole buffers.
    void expect_matches(std::size_t rows, std::size_t width, std::size_t k0, std::size_t k1,
                        WideSum kind) {
        // Each stride is 3 longer than the used part of its row. With width 5 an out row takes 8
        // entries, of which the last 3 must keep their values.
        const std::size_t pad = 3, a_stride = k1 + pad, b_stride = width + pad,
                          out_stride = width + pad;
        // The kind is left out of the seed, so all three kinds see the same operands for a shape.
        // Rows 1, width 1, k 0..1 gives 1000 + 37 + 7 = 1044 for a, then 1045 for b and 1046 for
        // out.
        const auto seed = static_cast<std::uint32_t>(rows * 1000 + width * 37 + k1 * 7 + k0);
        // With k1 = 0 b still gets one row, so the empty sum is tried on operands that are not
        // themselves empty.
        const Numbers a = numbers(rows * a_stride, seed),
                      b = numbers(std::max<std::size_t>(k1, 1) * b_stride, seed + 1);
        // Random contents serve as the start for the two kinds that use one; a Fresh sum must
        // replace them.
        Numbers out = numbers(rows * out_stride, seed + 2);
        // Copied before the kernel runs, so padding in want holds the values that out must still
        // have afterwards.
        Numbers want = out;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < width; ++c) {
                std::vector<WideNumber> as, bs;
                // k indexes a's columns and b's rows from their true beginning: 2..9 takes the
                // seven terms 2 to 8. When k0 equals k1 both lists stay empty and only the start
                // remains.
                for (std::size_t k = k0; k < k1; ++k) {
                    as.push_back(at(a, r * a_stride + k));
                    bs.push_back(at(b, k * b_stride + c));
                }
                const std::size_t o = r * out_stride + c;
                // Reads the start from out, which is why this loop has to finish before the kernel
                // overwrites it.
                const WideNumber x = wide_sum(kind == WideSum::Fresh ? WideNumber{} : at(out, o),
                                              kind == WideSum::SubtractFromStart ? -1 : 1, as, bs,
                                              kWideExponentLimit);
                want.mantissa[o] = x.mantissa;
                want.exponent[o] = x.mantissa == 0.0 ? kWideZeroExponent : x.exponent;
            }
        ASSERT_EQ(variant().wide_sums(
                      {a.mantissa, a.exponent, a_stride}, {b.mantissa, b.exponent, b_stride},
                      {out.mantissa, out.exponent, out_stride}, rows, width, k0, k1, kind),
                  KernelStatus::Done);
        const std::string what = "rows " + std::to_string(rows) + " width " +
                                 std::to_string(width) + " k " + std::to_string(k0) + ".." +
                                 std::to_string(k1) + " kind " +
                                 std::to_string(static_cast<int>(kind));
        // Walks the padding too, and compares bits so that 0.0 and -0.0 count as different.
        for (std::size_t i = 0; i < out.mantissa.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(out.mantissa[i]),
                      std::bit_cast<std::uint64_t>(want.mantissa[i]))
                << what << " entry " << i;
            // For a zero only the mantissa is compared; its exponent may differ.
            if (want.mantissa[i] != 0.0) {
                ASSERT_EQ(out.exponent[i], want.exponent[i]) << what << " entry " << i;
            }
        }
    }
};

// Covers 3 kinds, 4 row counts, 9 widths and 4 depth ranges, 432 shapes in all. A failed ASSERT
// leaves only expect_matches, so the remaining shapes still run.
TEST_P(WideSums, EqualTheStatedArithmeticOnEveryShape) {
    for (const WideSum kind : {WideSum::Fresh, WideSum::AddToStart, WideSum::SubtractFromStart})
        for (const std::size_t rows : {1, 2, 3, 4})
            for (const std::size_t width : {1, 2, 3, 5, 8, 15, 16, 17, 33})
                for (const auto& [k0, k1] :
                     {std::pair<std::size_t, std::size_t>{0, 0}, {0, 1}, {2, 9}, {0, 40}})
                    expect_matches(rows, width, k0, k1, kind);
}

TEST_P(WideSums, RefusesBadExtentsBeforeTouchingAnything) {
    struct Case {
        const char* what;
        std::size_t a_len, a_exponents, b_len, out_len, rows, width, k0, k1;
    };
    // The cases depart from a fitting call with 4 rows, width 3 and k 0..4, where a needs 4 * 4 =
    // 16 entries and b and out need 4 * 3 = 12. The five-row case enlarges a to 20 and out to 15,
    // so the row count alone is left to refuse.
    const Case cases[] = {
        {"five rows", 20, 20, 12, 15, 5, 3, 0, 4},
        {"a short", 15, 15, 12, 12, 4, 3, 0, 4},
        {"a's exponents short", 16, 15, 12, 12, 4, 3, 0, 4},
        {"b short", 16, 16, 11, 12, 4, 3, 0, 4},
        {"out short", 16, 16, 12, 11, 4, 3, 0, 4},
        {"k0 past k1", 16, 16, 12, 12, 4, 3, 3, 2},
    };
    for (const Case& c : cases) {
        std::vector<double> am(c.a_len, 1.0), ae(c.a_exponents, 0.0), bm(c.b_len, 1.0),
            be(c.b_len, 0.0);
        std::vector<double> om(c.out_len, 1.0), oe(c.out_len, 0.0);
        EXPECT_EQ(variant().wide_sums({am, ae, 4}, {bm, be, 3}, {om, oe, 3}, c.rows, c.width, c.k0,
                                      c.k1, WideSum::Fresh),
                  KernelStatus::Refused)
            << c.what;
        EXPECT_EQ(om, std::vector<double>(c.out_len, 1.0)) << c.what;
    }
}

INSTANTIATE_FOR_EACH_VARIANT(WideSums);

}  // namespace
