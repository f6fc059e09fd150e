// Scaling and squaring with the (6, 6) Padé approximant, rounded to float once at the end.
//
// Float arithmetic loses what matters once the scaling count s passes about 24: I + A/2^s rounds
// to I and the small eigenvalues vanish. Double keeps 29 more bits, and two forms of the power
// F = e^(A/2^k) keep the rest:
// - while more than 20 squarings remain, they run on G = F − I, as (I + G)² = I + (2G + G²), so
//   a tiny eigenvalue of A/2^k keeps its relative precision instead of being rounded against 1;
// - the last 20 run on F itself, so entries that decay keep their relative precision; 20
//   squarings raise an eigenvalue near 1 and its rounding to the power 2^20, a relative error
//   of about 1e-10, far under float's 6e-8.
//   Once ‖F‖∞ < 2^-150 every later power is smaller still (‖F²‖ ≤ ‖F‖²) and rounds to float
//   zero, so the squarings stop there.
//
// Three carriers hold the powers, each tried only where the one before cannot give the answer:
// 1. Double. While no entry passes 2^500 no square can overflow (n·(2^500)² stays finite), and
//    these are the results: nearly every matrix ends here.
// 2. Double with one exponent for the whole power, 2^e·m, which carries on from the power that
//    passed 2^500 when that happened in the last 20 squarings. Before each squaring m is shifted,
//    exactly, to bring its largest entry to 2^500, and the squaring gives what double with an
//    unbounded exponent would as long as every non-zero entry of m lies at or above 2^-511 (its
//    products stay in double's normal range). At the first squaring where one does not, the
//    matrix goes to the third carrier; so does a power that passes 2^500 while more than 20
//    squarings remain, whose G form would need its identity at a scale far below 2^-511.
// 3. Wide: every entry with its own exponent (exponential_wide.cpp), any span, from the start.
//
// The powers of a matrix whose non-zero pattern is not strongly connected hold entries in any
// proportion, so once double fails the pattern is split (exponential_blocks.hpp):
// - independent blocks each take their own exponential, computed alone, and the zeros between
//   them stay zeros;
// - otherwise each diagonal block of the block triangular form is that block's own exponential,
//   computed alone, and the entries between blocks come from the whole matrix, in the second
//   carrier or, in block triangular order, in the third.
// A block computed alone takes the count of its own norm, so it comes out as it does on its own.
#include "omnar_ops/exponential.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "exponential_blocks.hpp"
#include "exponential_steps.hpp"
#include "exponential_wide.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::exponential {

namespace {

constexpr std::uint32_t MAX_SCALING = 1024;  // exclusive
// log2 of the largest entry double carries into a squaring: past it the double squarings end,
// and the one-exponent power keeps its largest entry there.
constexpr int DOUBLE_TOP = 500;
// log2 of the smallest non-zero operand whose products double still forms in its normal range.
constexpr int DOUBLE_FLOOR = -511;
constexpr double BELOW_FLOAT = 0x1p-150;  // a norm under this rounds to zero everywhere

// log2 of the largest and of the smallest non-zero magnitude among a matrix's entries, as ilogb
// gives them (0 and 0 for a zero matrix).
struct Extent {
    int top = 0, bottom = 0;
};

Extent extent_of(const SquareMatrix& m) {
    double largest = 0, smallest = std::numeric_limits<double>::infinity();
    for (double x : m.values) {
        const double magnitude = std::abs(x);
        largest = std::max(largest, magnitude);
        if (magnitude != 0) smallest = std::min(smallest, magnitude);
    }
    if (largest == 0) return {};
    return {std::ilogb(largest), std::ilogb(smallest)};
}

std::vector<float> rounded(const SquareMatrix& f) {
    std::vector<float> result(f.values.size());
    std::ranges::transform(f.values, result.begin(), [](double x) { return rounded_to_float(x); });
    return result;
}

// ---- 1. double -------------------------------------------------------------------------------

// How the double squarings ended: with the result, or at the first power with an entry past
// 2^DOUBLE_TOP (`passed`), after `done` squarings, in `form`.
struct DoubleSquarings {
    SquareMatrix power;
    std::uint32_t done = 0;
    Form form = Form::G;
    bool passed = false;
};

DoubleSquarings double_squarings(SquareMatrix g, std::uint32_t s) {
    DoubleSquarings run{std::move(g)};
    SquareMatrix& power = run.power;
    const double top = std::ldexp(1.0, DOUBLE_TOP);
    const auto passes_top = [&] {
        run.passed =
            std::ranges::any_of(power.values, [top](double x) { return std::abs(x) > top; });
        return run.passed;
    };
    square_back(
        s,
        [&](Form form) {
            run.form = form;
            if (form == Form::G) {
                const auto square = product(power, power);
                for (std::size_t i = 0; i < power.values.size(); ++i)
                    power.values[i] = 2.0 * power.values[i] + square.values[i];
            } else {
                if (infinity_norm(power) < BELOW_FLOAT) return Step::Stop;
                power = product(power, power);
            }
            ++run.done;
            return passes_top() ? Step::HandOver : Step::Next;
        },
        [&] {
            for (std::size_t i = 0; i < power.n; ++i) power.row(i)[i] += 1.0;
        });
    return run;
}

// ---- 2. double with one exponent ---------------------------------------------------------------

// The squarings left after a power passed 2^DOUBLE_TOP in the F form, on 2^e·m; nothing when an
// operand would fall below the floor.
std::optional<std::vector<float>> one_exponent_squarings(DoubleSquarings run, std::uint32_t s) {
    if (run.form != Form::F) return std::nullopt;
    SquareMatrix& m = run.power;
    std::int64_t e = 0;
    for (std::uint32_t k = run.done; k < s; ++k) {
        const Extent extent = extent_of(m);
        const int shift = DOUBLE_TOP - extent.top;
        if (extent.bottom + shift < DOUBLE_FLOOR) return std::nullopt;
        for (double& x : m.values) x = std::ldexp(x, shift);
        m = product(m, m);
        e = 2 * (e - shift);
    }
    std::vector<float> result(m.values.size());
    std::ranges::transform(m.values, result.begin(),
                           [e](double x) { return rounded_to_float(x, e); });
    return result;
}

// ---- the blocks ------------------------------------------------------------------------------

std::vector<float> principal(std::span<const float> a, std::size_t n,
                             std::span<const std::size_t> indices) {
    const std::size_t order = indices.size();
    std::vector<float> part(order * order);
    for (std::size_t r = 0; r < order; ++r)
        for (std::size_t c = 0; c < order; ++c)
            part[r * order + c] = a[indices[r] * n + indices[c]];
    return part;
}

void place(std::span<float> result, std::size_t n, std::span<const std::size_t> indices,
           std::span<const float> part) {
    const std::size_t order = indices.size();
    for (std::size_t r = 0; r < order; ++r)
        for (std::size_t c = 0; c < order; ++c)
            result[indices[r] * n + indices[c]] = part[r * order + c];
}

omnar::Result<std::vector<float>> exponential_of(std::span<const float> a, std::size_t n);

// Each block's exponential, computed alone, into its place in `result`.
omnar::Result<void> place_each_alone(std::span<float> result, std::span<const float> a,
                                     std::size_t n, const IndexBlocks& blocks) {
    for (const auto& block : blocks)
        place(result, n, block, TRY(exponential_of(principal(a, n, block), block.size())));
    return {};
}

// The wide carrier in block upper triangular order, whose zeros it skips.
std::vector<float> wide_in_block_order(std::span<const float> a, std::size_t n, std::uint32_t s,
                                       const IndexBlocks& blocks) {
    std::vector<std::size_t> order;
    for (const auto& block : blocks) order.insert(order.end(), block.begin(), block.end());
    std::vector<float> result(n * n);
    place(result, n, order, wide_exponential(principal(a, n, order), n, s));
    return result;
}

// e^A rounded to float for the finite row-major n × n `a`, n > 0.
omnar::Result<std::vector<float>> exponential_of(std::span<const float> a, std::size_t n) {
    const auto s = TRY(scaling_exponent(infinity_norm(a, n)));
    auto run = double_squarings(pade_minus_identity(halved(a, n, s)), s);
    if (!run.passed) return rounded(run.power);

    if (const auto independent = independent_blocks(a, n); independent.size() > 1) {
        std::vector<float> result(n * n, 0.0f);
        TRY(place_each_alone(result, a, n, independent));
        return result;
    }
    const auto blocks = strongly_connected_blocks(a, n);
    auto whole = one_exponent_squarings(std::move(run), s);
    if (blocks.size() == 1) return whole ? std::move(*whole) : wide_exponential(a, n, s);
    auto result = whole ? std::move(*whole) : wide_in_block_order(a, n, s, blocks);
    TRY(place_each_alone(result, a, n, blocks));
    return result;
}

}  // namespace

omnar::Result<std::uint32_t> scaling_exponent(float norm) {
    std::uint32_t s = 0;
    while (norm > 0.5f) {
        if (s + 1 == MAX_SCALING)
            return omnar::storage_error("matrix exponential scaling exponent overflow");
        norm = norm * 0.5f;
        ++s;
    }
    return s;
}

omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a) {
    auto copy = TRY(square_working_copy(a, "matrix exponential requires finite entries"));
    const std::size_t n = copy.n;
    if (n == 0) return matrix_from_vec(0, 0, {}, "empty shape matches empty vec");
    auto result = TRY(exponential_of(copy.values, n));
    return matrix_from_vec(n, n, std::move(result), "exponential storage matches shape");
}

}  // namespace omnar_ops::exponential
