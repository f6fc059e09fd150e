// The matrix exponential by scaling and squaring with the (6, 6) Padé approximant, rounded to
// float once at the end; the steps it repeats over its matrix kinds are in exponential_steps.hpp.
//
// Float arithmetic loses what matters once the scaling count s passes about 24: I + A/2^s rounds
// to I and the small eigenvalues vanish. Double keeps 29 more bits, and the two forms of the power
// P = e^(A/2^k) keep the rest: the squarings run on P − I while more than 20 remain, then on P.
//
// The routine, in the order it runs:
// 1. Double. While no entry passes 2^500 no square can overflow (n·(2^500)² stays finite), and
//    these are the results: nearly every matrix ends here. Once ‖P‖∞ < 2^-150 every later power
//    rounds to float zero, so the squarings stop there.
// 2. The splits of the non-zero pattern (exponential_blocks.hpp), for a matrix whose powers passed
//    2^500: the powers of a matrix whose pattern is not strongly connected hold entries in any
//    proportion. Independent blocks each take their own exponential, computed alone from step 1
//    on, and the zeros between them stay zeros. Otherwise the strongly connected blocks, in
//    topological order, make the matrix block upper triangular for the steps below.
// 3. Block floating point: one exponent for the whole power, 2^e·m, carrying on from the power
//    that passed 2^500 in the plain form. Before each squaring m is shifted, exactly, to bring its
//    largest entry to 2^500, and the squaring gives what double with an unbounded exponent would
//    as long as every non-zero entry of m lies at or above 2^-511 (its products stay in double's
//    normal range). At the first squaring where one does not, the matrix goes to step 4; so does
//    a power that passed 2^500 in the P − I form, whose identity would lie far below 2^-511.
// 4. Extended exponent: every entry with its own exponent, any span, from the start, in block
//    upper triangular order, whose zeros it skips. Entries past its exponent limit take their
//    signs from a second pass that carries the power under its largest entry (the sign pass).
// 5. The diagonal blocks alone: each diagonal block of e^A is that block's own exponential,
//    computed alone, so that it comes out as it does on its own (a block alone takes the count of
//    its own norm); steps 3 and 4 give the entries between the blocks.
#include "omnar_ops/exponential.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "exponential_blocks.hpp"
#include "exponential_double_matrix.hpp"
#include "exponential_extended_matrix.hpp"
#include "exponential_steps.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::exponential {

namespace {

constexpr std::uint32_t MAX_SCALING = 1024;  // exclusive

// log2 of a bound on the order: a matrix of 2^44 entries lies past any memory. A squaring's
// sums of n products must stay finite under it.
constexpr int ORDER_BITS = 22;

// ---- 1. double ---------------------------------------------------------------------------------

// log2 of the largest entry double carries into a squaring: right after the first squaring that
// takes an entry past it, the double squarings end and steps 2 to 5 take the power on. Above,
// overflow bounds it: a squaring of entries up to 2^HAND_OVER_EXPONENT sums n products up to its
// square, and 2^HAND_OVER_EXPONENT + 1 more in the P − I form, so the assert below allows no more
// than 500. Below, nothing bounds it: what it decides for a result is which matrices are computed
// whole. A matrix whose powers stay under it is computed whole, by plain scaling and squaring in
// double, the cheapest carrier, with the count of squarings of its norm. A matrix whose powers
// pass it is split: its independent blocks and its diagonal blocks each take the count of their
// own norm, never more than the whole matrix's, so their entries carry at most the error they
// would carry whole, in other bits; what does not split goes on with the values double would
// form with an unbounded exponent (block floating point, or the extended exponent). So a smaller
// value would leave every result within the carriers' error, but change the bits of the reducible
// matrices whose powers lie between it and 2^500, and spend the splits' and the rescalings' cost
// on more matrices; a larger one would let a squaring overflow. It is not tied to
// BLOCK_TOP_EXPONENT, which rescales every power block floating point squares.
constexpr int HAND_OVER_EXPONENT = 500;
static_assert(ORDER_BITS + 2 * HAND_OVER_EXPONENT + 1 < 1024,
              "a double squaring of entries up to the hand-over stays finite");

// How the double squarings ended: with e^A in `at`, or, `handed_over`, right after the first
// squaring that took an entry past 2^HAND_OVER_EXPONENT.
struct DoubleSquarings {
    Squaring<DoubleMatrix> at;
    bool handed_over = false;
};

DoubleSquarings double_squarings(DoubleMatrix minus_identity, std::uint32_t s) {
    auto run = squarings_from(
        Squaring<DoubleMatrix>{std::move(minus_identity)}, s,
        [](const Squaring<DoubleMatrix>& at) {
            return at.form == Form::plain && rounds_to_zero(at.power) ? Next::stop : Next::square;
        },
        [](const Squaring<DoubleMatrix>& at) {
            return passes(at.power, HAND_OVER_EXPONENT) ? Next::stop : Next::square;
        });
    return {std::move(run.at), run.stopped == Stopped::after_a_squaring};
}

// ---- 2. the splits -----------------------------------------------------------------------------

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

// `result` with each block's exponential, computed alone, in its place: the independent blocks
// here, the diagonal blocks in step 5.
omnar::Result<std::vector<float>> with_each_alone(std::vector<float> result,
                                                  std::span<const float> a, std::size_t n,
                                                  const IndexBlocks& blocks) {
    for (const auto& block : blocks)
        place(result, n, block, TRY(exponential_of(principal(a, n, block), block.size())));
    return result;
}

// ---- 3. block floating point -------------------------------------------------------------------

// log2 of the largest entry of m before each squaring. Above, overflow bounds it: the largest
// entry lies below 2^(BLOCK_TOP_EXPONENT + 1), and the square sums n products below its square.
// Below, only the span block floating point carries, BLOCK_TOP_EXPONENT − BLOCK_FLOOR_EXPONENT
// binary orders: a power that spans more goes to the extended exponent, which forms the same
// values at a higher cost (every entry as double with an unbounded exponent would, but for 2G
// added first in the P − I squarings).
constexpr int BLOCK_TOP_EXPONENT = 500;
static_assert(ORDER_BITS + 2 * (BLOCK_TOP_EXPONENT + 1) <= 1024,
              "a block floating point square of an order below 2^ORDER_BITS stays finite");
// log2 of the smallest non-zero operand whose products double still forms in its normal range.
constexpr int BLOCK_FLOOR_EXPONENT = -511;

// A squaring takes e to 2(e − shift), with |shift| at most this (ilogb of a non-zero double lies
// in [−1074, 1023]), so after k squarings |e| ≤ 2·MAX_SHIFT·(2^k − 1); only the last
// PLAIN_SQUARINGS squarings run here, which keeps e exact.
constexpr std::int64_t MAX_SHIFT = BLOCK_TOP_EXPONENT + 1074;
static_assert(2 * MAX_SHIFT * ((std::int64_t{1} << PLAIN_SQUARINGS) - 1) <
                  std::numeric_limits<std::int64_t>::max() / 2,
              "the block exponent stays exact over the plain squarings");

// log2 of the largest and of the smallest non-zero magnitude among a matrix's entries, as ilogb
// gives them (0 and 0 for a zero matrix).
struct Extent {
    int largest = 0, smallest = 0;
};

Extent extent_of(const DoubleMatrix& m) {
    double largest = 0, smallest = std::numeric_limits<double>::infinity();
    for (double x : m.values) {
        const double magnitude = std::abs(x);
        largest = std::max(largest, magnitude);
        if (magnitude != 0) smallest = std::min(smallest, magnitude);
    }
    if (largest == 0) return {};
    return {std::ilogb(largest), std::ilogb(smallest)};
}

// The squarings left after the double ones handed over a power in the plain form, on 2^e·m;
// nothing for a power in the P − I form or when an operand would fall below the floor.
std::optional<std::vector<float>> block_floating_point_squarings(Squaring<DoubleMatrix> from,
                                                                 std::uint32_t s) {
    if (from.form != Form::plain) return std::nullopt;
    std::int64_t e = 0;
    const auto run = squarings_from(std::move(from), s, [&e](Squaring<DoubleMatrix>& at) {
        const Extent extent = extent_of(at.power);
        const int shift = BLOCK_TOP_EXPONENT - extent.largest;
        if (extent.smallest + shift < BLOCK_FLOOR_EXPONENT) return Next::stop;
        for (double& x : at.power.values) x = std::ldexp(x, shift);
        e = 2 * (e - shift);  // the square's exponent
        return Next::square;
    });
    if (run.stopped == Stopped::before_a_squaring) return std::nullopt;
    return rounded(run.at.power, e);
}

// ---- 4. extended exponent ----------------------------------------------------------------------

using extended::ExtendedMatrix;

// A power 2^offset·m. Carried with offset 0, every entry keeps its own value up to the exponent
// limit; entries past it all sit at the limit, where their relative sizes, and with them the sign
// of a sum of them, are lost. Carried with the largest entry of m brought to SIGN_PASS_TOP before
// each squaring, the offset takes the growth and the entries within 2^(SIGN_PASS_TOP +
// EXPONENT_LIMIT) of the largest keep their relative sizes exactly; those further down vanish.
struct ExtendedPower {
    ExtendedMatrix m;
    double offset = 0;
};

// log2 of the largest entry of m before each squaring of the sign pass.
constexpr double SIGN_PASS_TOP = extended::EXPONENT_LIMIT / 4;
// An entry this close to the limit may have passed it on the way.
constexpr double NEAR_THE_LIMIT = extended::EXPONENT_LIMIT - 64;
// 2^±BEYOND_FLOAT is past float's range either way; the clamp keeps the conversion of an exponent
// plus an offset to an integer defined.
constexpr double BEYOND_FLOAT = 1e6;

ExtendedPower plus_identity(ExtendedPower p) {
    extended::add_to_diagonal(p.m, extended::normalized(1.0, -p.offset));
    return p;
}

// The power after one squaring in `form`: for G = P − I, 2G + G² as one sum per entry,
// 2g_ij + g_i0·g_0j + g_i1·g_1j + …; either square's offset is twice the power's.
ExtendedPower squared(const ExtendedPower& p, Form form) {
    if (form == Form::plain) return {extended::product(p.m, p.m), p.offset * 2};
    ExtendedMatrix doubled = p.m;
    extended::scale_by_power_of_two(doubled, 1 - p.offset);
    return {extended::product(p.m, p.m, &doubled), p.offset * 2};
}

// The exponent of m's largest entry (a zero's exponent lies below every other). Four running
// maxima, so that their comparisons overlap: a maximum is exact in any order.
double largest_exponent(const ExtendedMatrix& m) {
    const std::vector<double>& e = m.exponent;
    std::array<double, 4> largest;
    largest.fill(extended::ZERO_EXPONENT);
    std::size_t x = 0;
    for (; x + largest.size() <= e.size(); x += largest.size())
        for (std::size_t l = 0; l < largest.size(); ++l)
            largest[l] = std::max(largest[l], e[x + l]);
    for (; x < e.size(); ++x) largest[0] = std::max(largest[0], e[x]);
    return std::ranges::max(largest);
}

ExtendedPower with_largest_at_sign_pass_top(ExtendedPower p) {
    const double largest = largest_exponent(p.m);
    extended::scale_by_power_of_two(p.m, SIGN_PASS_TOP - largest);
    p.offset += largest - SIGN_PASS_TOP;
    return p;
}

// Whether a squaring of m may take an entry near the limit: it at most doubles the exponents, and
// its sums of products below 4 add 2, and the log2 of their term count, which the 64 between
// NEAR_THE_LIMIT and the limit covers for any count. So the square of a power this says no to
// holds no entry at the limit, and the sign pass may start from it.
bool may_near_the_limit(const ExtendedMatrix& m) {
    return 2 * largest_exponent(m) + 3 > NEAR_THE_LIMIT;
}

// The s squarings with every entry carried on its own (offset 0), and where the sign pass starts:
// before the first squaring that may take an entry near the limit (or at the start).
struct EntryByEntry {
    ExtendedPower power;
    Squaring<ExtendedPower> sign_pass_start;
};

EntryByEntry squarings_entry_by_entry(ExtendedMatrix minus_identity, std::uint32_t s) {
    Squaring<ExtendedPower> start{{std::move(minus_identity)}};
    Squaring<ExtendedPower> sign_pass_start = start;
    bool near_the_limit = false;
    auto run = squarings_from(std::move(start), s, [&](const Squaring<ExtendedPower>& at) {
        if (!near_the_limit && may_near_the_limit(at.power.m)) {
            sign_pass_start = at;
            near_the_limit = true;
        }
        return Next::square;
    });
    return {std::move(run.at.power), std::move(sign_pass_start)};
}

// The squarings from `at` on, the largest entry brought to SIGN_PASS_TOP before each.
ExtendedPower sign_pass(Squaring<ExtendedPower> from, std::uint32_t s) {
    const auto at_the_top = [](Squaring<ExtendedPower>& at) {
        at.power = with_largest_at_sign_pass_top(std::move(at.power));
        return Next::square;
    };
    return squarings_from(std::move(from), s, at_the_top).at.power;
}

float rounded(const ExtendedPower& p, std::size_t x) {
    const double e = std::clamp(p.m.exponent[x] + p.offset, -BEYOND_FLOAT, BEYOND_FLOAT);
    return rounded_to_float(p.m.mantissa[x], static_cast<std::int64_t>(e));
}

// e^A for the finite row-major n × n `a` and its scaling count s: each entry as carried on its
// own; an entry that came near the exponent limit is past float's range, and takes its sign from
// the sign pass where that keeps the entry.
std::vector<float> extended_exponential(std::span<const float> a, std::size_t n,
                                        std::uint32_t s) {
    const auto run =
        squarings_entry_by_entry(pade_minus_identity(extended::exactly(halved(a, n, s))), s);
    std::vector<float> result(n * n);
    for (std::size_t x = 0; x < n * n; ++x) result[x] = rounded(run.power, x);
    const auto& exponent = run.power.m.exponent;
    if (std::ranges::none_of(exponent, [](double e) { return e > NEAR_THE_LIMIT; })) return result;
    const ExtendedPower signs = sign_pass(run.sign_pass_start, s);
    for (std::size_t x = 0; x < n * n; ++x)
        if (exponent[x] > NEAR_THE_LIMIT && signs.m.mantissa[x] != 0.0)
            result[x] = rounded(signs, x);
    return result;
}

// The same in block upper triangular order, whose zeros the extended products skip.
std::vector<float> extended_exponential_in_block_order(std::span<const float> a, std::size_t n,
                                                       std::uint32_t s,
                                                       const IndexBlocks& blocks) {
    std::vector<std::size_t> order;
    for (const auto& block : blocks) order.insert(order.end(), block.begin(), block.end());
    std::vector<float> result(n * n);
    place(result, n, order, extended_exponential(principal(a, n, order), n, s));
    return result;
}

// ---- the routine -------------------------------------------------------------------------------

// e^A rounded to float for the finite row-major n × n `a`, n > 0, by steps 1 to 5.
omnar::Result<std::vector<float>> exponential_of(std::span<const float> a, std::size_t n) {
    const auto s = TRY(scaling_exponent(infinity_norm(a, n)));
    auto run = double_squarings(pade_minus_identity(halved(a, n, s)), s);
    if (!run.handed_over) return rounded(run.at.power);

    if (const auto independent = independent_blocks(a, n); independent.size() > 1)
        return with_each_alone(std::vector<float>(n * n, 0.0f), a, n, independent);
    const auto blocks = strongly_connected_blocks(a, n);

    auto result = block_floating_point_squarings(std::move(run.at), s);
    if (!result) result = extended_exponential_in_block_order(a, n, s, blocks);

    if (blocks.size() == 1) return std::move(*result);
    return with_each_alone(std::move(*result), a, n, blocks);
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
