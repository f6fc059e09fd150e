// The wide carrier: the Padé step of exponential_steps.hpp and its squarings over WideMatrix.
// Every entry carries its own exponent, so no power needs a hold, a shift or a check: each entry
// is computed as double would with an unbounded exponent, but for terms 2^1022 below the largest
// of their sum, up to the exponent limit 2^±(2^50). Past it an entry is held at the limit, where
// it is surely past float's range, but its sign, when it is a sum of such entries, is lost with
// their relative sizes. Those signs come from a second pass that carries the power under its
// largest entry, one offset for all (WidePower below).
#include "exponential_wide.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "exponential_steps.hpp"
#include "exponential_wide_kernels.hpp"

namespace omnar_ops::exponential {

namespace wide {

// The Padé step's element-wise operations, beside the product and the solve of the kernels.
void subtract_and_double(WideMatrix& even, WideMatrix& odd) {
    for (std::size_t x = 0; x < even.mantissa.size(); ++x) {
        const Wide w{odd.mantissa[x], odd.exponent[x]};
        const Wide d = sum({even.mantissa[x], even.exponent[x]}, {-w.mantissa, w.exponent});
        even.mantissa[x] = d.mantissa;
        even.exponent[x] = d.exponent;
    }
    scale_by_power_of_two(odd, 1);
}

WideMatrix solve_dominant(WideMatrix d, WideMatrix b) {
    factor_dominant(d);
    substitute(d, b);
    return b;
}

void add_to_diagonal(WideMatrix& m, Wide c) {
    for (std::size_t i = 0; i < m.n; ++i) m.set(i, i, sum(m.at(i, i), c));
}

}  // namespace wide

template <>
wide::WideMatrix weighted_sum<wide::WideMatrix>(
    double c, std::initializer_list<std::pair<double, const wide::WideMatrix*>> terms) {
    std::vector<wide::Wide> weights;
    std::vector<const wide::WideMatrix*> matrices;
    for (const auto& [weight, term] : terms) {
        weights.push_back(wide::normalized(weight, 0));
        matrices.push_back(term);
    }
    auto out = wide::weighted_sum(weights, matrices);
    wide::add_to_diagonal(out, wide::normalized(c, 0));
    return out;
}

namespace {

using wide::WideMatrix;

WideMatrix halved_wide(std::span<const float> a, std::size_t n, std::uint32_t s) {
    WideMatrix x(n);
    for (std::size_t i = 0; i < n * n; ++i) {
        const wide::Wide entry = wide::normalized(a[i], -static_cast<double>(s));
        x.mantissa[i] = entry.mantissa;
        x.exponent[i] = entry.exponent;
    }
    return x;
}

// A power 2^offset·m. Carried with offset 0, every entry keeps its own value up to the exponent
// limit; entries past it all sit at the limit, where their relative sizes, and with them the sign
// of a sum of them, are lost. Carried with the largest entry of m brought to KEPT_TOP before each
// squaring, the offset takes the growth and the entries within 2^(KEPT_TOP + EXPONENT_LIMIT) of
// the largest keep their relative sizes exactly; those further down vanish.
struct WidePower {
    WideMatrix m;
    double offset = 0;
};

constexpr double KEPT_TOP = wide::EXPONENT_LIMIT / 4;
// An entry this close to the limit may have passed it on the way.
constexpr double NEAR_THE_LIMIT = wide::EXPONENT_LIMIT - 64;

// The exponent of m's largest entry, −∞ when all are zero.
double largest_exponent(const WideMatrix& m) {
    double top = -INFINITY;
    for (std::size_t x = 0; x < m.mantissa.size(); ++x)
        if (m.mantissa[x] != 0.0) top = std::max(top, m.exponent[x]);
    return top;
}

void bring_largest_to_kept_top(WidePower& p) {
    const double top = largest_exponent(p.m);
    if (top == -INFINITY) return;
    wide::scale_by_power_of_two(p.m, KEPT_TOP - top);
    p.offset += top - KEPT_TOP;
}

// 2G + G², each entry one sum 2g_ij + g_i0·g_0j + g_i1·g_1j + …; the square's offset is twice G's.
void square_g_form(WidePower& g) {
    WideMatrix doubled = g.m;
    wide::scale_by_power_of_two(doubled, 1 - g.offset);
    g.m = wide::product(g.m, g.m, &doubled);
    g.offset *= 2;
}

// A power and the squaring it is to go through next.
struct Resumable {
    WidePower power;
    std::uint32_t next;
};

// A squaring of m at most doubles the exponents, and its sums of n + 1 terms below 4 add 2 and
// log2(n + 1): one that may take an entry near the limit.
bool may_near_the_limit(const WideMatrix& m) {
    return 2 * largest_exponent(m) + 3 + std::log2(static_cast<double>(m.n + 1)) > NEAR_THE_LIMIT;
}

// Squarings `from.next` .. s − 1 of `from.power`. With `keep_top`, the largest entry is brought to
// KEPT_TOP before each; without, `before_the_limit`, if given, is replaced by the power before the
// first squaring that may take an entry near the limit.
WidePower squared_back(Resumable from, std::uint32_t s, bool keep_top,
                       Resumable* before_the_limit) {
    WidePower& power = from.power;
    std::uint32_t next = from.next;
    square_back(
        s,
        [&](Form form) {
            if (keep_top) {
                bring_largest_to_kept_top(power);
            } else if (before_the_limit && may_near_the_limit(power.m)) {
                *before_the_limit = Resumable{power, next};
                before_the_limit = nullptr;
            }
            if (form == Form::G) {
                square_g_form(power);
            } else {
                power.m = wide::product(power.m, power.m);
                power.offset *= 2;
            }
            ++next;
            return Step::Next;
        },
        [&] { wide::add_to_diagonal(power.m, wide::normalized(1.0, -power.offset)); }, from.next);
    return std::move(power);
}

float rounded(const WidePower& p, std::size_t x) {
    return rounded_to_float(p.m.mantissa[x], static_cast<std::int64_t>(std::clamp(
                                                 p.m.exponent[x] + p.offset, -1e6, 1e6)));
}

}  // namespace

// Each entry as it is carried alone. An entry that came near the exponent limit is past float's
// range; it takes its sign from the entries carried under the largest, from the first squaring
// that may take an entry near the limit, if it is among them.
std::vector<float> wide_exponential(std::span<const float> a, std::size_t n, std::uint32_t s) {
    Resumable start{{pade_minus_identity(halved_wide(a, n, s))}, 0};
    Resumable before_the_limit = start;
    const WidePower each = squared_back(std::move(start), s, false, &before_the_limit);
    std::vector<float> result(n * n);
    for (std::size_t x = 0; x < n * n; ++x) result[x] = rounded(each, x);
    if (std::ranges::none_of(each.m.exponent, [](double e) { return e > NEAR_THE_LIMIT; }))
        return result;
    const WidePower top = squared_back(std::move(before_the_limit), s, true, nullptr);
    for (std::size_t x = 0; x < n * n; ++x)
        if (each.m.exponent[x] > NEAR_THE_LIMIT && top.m.mantissa[x] != 0.0)
            result[x] = rounded(top, x);
    return result;
}

}  // namespace omnar_ops::exponential
