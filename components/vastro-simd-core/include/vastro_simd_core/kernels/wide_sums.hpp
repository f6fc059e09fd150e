// Sums of products of numbers that carry their own binary exponents, so that no sum can overflow
// or underflow however far apart its terms lie. A number is m·2^e: the mantissa m is 0 or of
// magnitude in [1, 2), the exponent e an integer held in a double (|e| ≤ kWideExponentLimit; a
// zero's exponent is kWideZeroExponent).
//
// Every sum is formed at the scale of its largest term: the terms' exponents are added up first
// and their largest E found; then each term's mantissa product, rounded in double, is taken times
// 2^(its exponent − E), exactly, and the terms are added in index order from +0 (from the start
// term, when there is one), each addition rounded in double; the result is brought back to the
// form above. So a sum rounds as it would with an unbounded exponent, except that a term more
// than 2^1022 below the largest is dropped. Results beyond ±kWideExponentLimit are held at the
// top limit or become zero.
//
// Lanes run across columns, W at a time in GCC's generic vectors, so each lane is its own sum and
// every width, tile and instruction set gives the same bits; columns left over go through the
// same steps one at a time. Written once over the width; every function is a member of
// WideLanes<Isa, W>, named after the instruction set's lane type, so each instruction set's
// translation unit has its own copy.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vastro_simd_core/extents.hpp"
#include "vastro_simd_core/status.hpp"

namespace vastro_simd_core {

inline constexpr double kWideExponentLimit = 0x1p50;
// Far enough below every sum of two exponents that any term a zero enters is dropped.
inline constexpr double kWideZeroExponent = -0x1p60;

// One number, m·2^e in the form above.
struct WideNumber {
    double mantissa = 0;
    double exponent = kWideZeroExponent;
};

// Rows of numbers, mantissas and exponents apart, each row `stride` after the last.
struct WideRows {
    std::span<const double> mantissa, exponent;
    std::uint64_t stride;
};

struct WideTarget {
    std::span<double> mantissa, exponent;
    std::uint64_t stride;
};

// What a sum starts from: +0, or the target's own entry (added to, or subtracted from).
enum class WideSum : std::uint8_t { Fresh, AddToStart, SubtractFromStart };

// Rows of a tile: a call sums at most this many rows of the left operand.
inline constexpr std::uint64_t kWideSumRows = 4;

// W doubles, and W 64-bit integers of the same bits, in one vector (a vector size that depends on
// a template argument is not deferred to instantiation, so each width is spelled out).
template <std::size_t W>
struct WideVectors;

template <>
struct WideVectors<2> {
    typedef double Vector __attribute__((vector_size(16)));
    typedef std::int64_t Bits __attribute__((vector_size(16)));
};

template <>
struct WideVectors<4> {
    typedef double Vector __attribute__((vector_size(32)));
    typedef std::int64_t Bits __attribute__((vector_size(32)));
};

template <>
struct WideVectors<8> {
    typedef double Vector __attribute__((vector_size(64)));
    typedef std::int64_t Bits __attribute__((vector_size(64)));
};

template <class Isa, std::size_t W>
struct WideLanes {
    using Vector = typename WideVectors<W>::Vector;
    using Bits = typename WideVectors<W>::Bits;

    static constexpr std::int64_t kExponentField = 0x7FF;
    static constexpr std::int64_t kSignAndFraction =
        static_cast<std::int64_t>(0x800FFFFFFFFFFFFFULL);
    static constexpr std::int64_t kOneBits = 0x3FF0000000000000LL;
    static constexpr double kIntegerMagic =
        0x1p52;  // x + 2^52 holds a small integer x in its low bits
    static constexpr double kBelowDouble =
        -1023;  // 2^-1023 counts as 0: a term that far down is dropped
    static constexpr double kNoTerms = 2 * kWideZeroExponent;
    static constexpr std::size_t kTileVectors = W >= 4 ? 2 : 4;  // vectors of columns in a tile

    // ---- one number ---------------------------------------------------------------------------

    // 2^d for an integral d ≤ 0, built from its bits; 0 from 2^-1023 down.
    static double power_of_two(double d) {
        const double clamped = std::max(d, kBelowDouble);
        return std::bit_cast<double>(
            std::bit_cast<std::int64_t>(clamped + (kIntegerMagic - kBelowDouble)) << 52);
    }

    // s·2^scale in the form above, s a finite double and scale integral.
    static void scaled_sum(double s, double scale, double& mantissa, double& exponent) {
        std::int64_t bits = std::bit_cast<std::int64_t>(s);
        std::int64_t field = (bits >> 52) & kExponentField;
        mantissa = 0.0;
        exponent = kWideZeroExponent;
        if (field == 0) {
            if (s == 0.0) return;
            bits = std::bit_cast<std::int64_t>(s * 0x1p64);  // a subnormal: exact
            field = ((bits >> 52) & kExponentField) - 64;
        }
        const double e = scale + static_cast<double>(field - 1023);
        if (e < -kWideExponentLimit) return;
        mantissa = std::bit_cast<double>((bits & kSignAndFraction) | kOneBits);
        exponent = std::min(e, kWideExponentLimit);
    }

    // ---- W numbers ----------------------------------------------------------------------------

    static Vector splat(double x) {
        Vector v;
        for (std::size_t l = 0; l < W; ++l) v[l] = x;
        return v;
    }

    static Vector load(const double* p) {
        Vector v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    static void store(double* p, Vector v) { std::memcpy(p, &v, sizeof v); }

    // a > b ? a : b lane by lane, the form of the maximum instructions.
    static Vector max(Vector a, Vector b) { return a > b ? a : b; }

    static Vector power_of_two(Vector d) {
        const Vector clamped = max(d, splat(kBelowDouble));
        return reinterpret_cast<Vector>(
            reinterpret_cast<Bits>(clamped + (kIntegerMagic - kBelowDouble)) << 52);
    }

    // scaled_sum on every lane: in vector form when every lane is a normal double whose exponent
    // stays inside the limits, lane by lane otherwise.
    static void store_scaled_sums(Vector s, Vector scale, double* mantissa, double* exponent) {
        const Bits bits = reinterpret_cast<Bits>(s);
        const Bits field = (bits >> 52) & kExponentField;
        const Vector field_value =
            reinterpret_cast<Vector>(field | std::bit_cast<std::int64_t>(kIntegerMagic)) -
            kIntegerMagic;
        const Vector e = scale + (field_value - 1023.0);
        const Bits odd = (field == 0) | (e < -kWideExponentLimit) | (e > kWideExponentLimit);
        bool any_odd = false;
        for (std::size_t l = 0; l < W; ++l) any_odd |= odd[l] != 0;
        if (any_odd) {
            for (std::size_t l = 0; l < W; ++l)
                scaled_sum(s[l], scale[l], mantissa[l], exponent[l]);
            return;
        }
        store(mantissa, reinterpret_cast<Vector>((bits & kSignAndFraction) | kOneBits));
        store(exponent, e);
    }

    // ---- the sums -----------------------------------------------------------------------------

    struct Sums {
        const double *am, *ae, *bm, *be;
        std::uint64_t a_stride, b_stride, out_stride, k0, k1;
        double *om, *oe;
    };

    // V vectors of columns from column c of R rows: the two passes.
    template <std::size_t R, std::size_t V, WideSum Kind>
    static void vectors(const Sums& x, std::size_t c) {
        constexpr bool start = Kind != WideSum::Fresh;
        const auto signed_term = [](Vector t) {
            return Kind == WideSum::SubtractFromStart ? -t : t;
        };
        Vector scale[R][V], s[R][V];
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t v = 0; v < V; ++v)
                scale[r][v] = start ? load(x.oe + r * x.out_stride + c + v * W) : splat(kNoTerms);
        for (std::size_t k = x.k0; k < x.k1; ++k) {
            Vector be[V];
            for (std::size_t v = 0; v < V; ++v) be[v] = load(x.be + k * x.b_stride + c + v * W);
            for (std::size_t r = 0; r < R; ++r) {
                const Vector ae = splat(x.ae[r * x.a_stride + k]);
                for (std::size_t v = 0; v < V; ++v) scale[r][v] = max(scale[r][v], ae + be[v]);
            }
        }
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t v = 0; v < V; ++v) {
                const std::size_t at = r * x.out_stride + c + v * W;
                s[r][v] = start ? load(x.om + at) * power_of_two(load(x.oe + at) - scale[r][v])
                                : splat(0.0);
            }
        for (std::size_t k = x.k0; k < x.k1; ++k) {
            Vector be[V], bm[V];
            for (std::size_t v = 0; v < V; ++v) {
                be[v] = load(x.be + k * x.b_stride + c + v * W);
                bm[v] = load(x.bm + k * x.b_stride + c + v * W);
            }
            for (std::size_t r = 0; r < R; ++r) {
                const Vector ae = splat(x.ae[r * x.a_stride + k]);
                const Vector am = splat(x.am[r * x.a_stride + k]);
                for (std::size_t v = 0; v < V; ++v)
                    s[r][v] += signed_term((am * bm[v]) * power_of_two(ae + be[v] - scale[r][v]));
            }
        }
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t v = 0; v < V; ++v) {
                const std::size_t at = r * x.out_stride + c + v * W;
                store_scaled_sums(s[r][v], scale[r][v], x.om + at, x.oe + at);
            }
    }

    // One column of R rows, the same steps on one number at a time.
    template <std::size_t R, WideSum Kind>
    static void column(const Sums& x, std::size_t c) {
        constexpr bool start = Kind != WideSum::Fresh;
        for (std::size_t r = 0; r < R; ++r) {
            const std::size_t at = r * x.out_stride + c;
            double scale = start ? x.oe[at] : kNoTerms;
            for (std::size_t k = x.k0; k < x.k1; ++k)
                scale = std::max(scale, x.ae[r * x.a_stride + k] + x.be[k * x.b_stride + c]);
            double s = start ? x.om[at] * power_of_two(x.oe[at] - scale) : 0.0;
            for (std::size_t k = x.k0; k < x.k1; ++k) {
                const double term =
                    (x.am[r * x.a_stride + k] * x.bm[k * x.b_stride + c]) *
                    power_of_two(x.ae[r * x.a_stride + k] + x.be[k * x.b_stride + c] - scale);
                s += Kind == WideSum::SubtractFromStart ? -term : term;
            }
            scaled_sum(s, scale, x.om[at], x.oe[at]);
        }
    }

    template <std::size_t R, WideSum Kind>
    static void rows(const Sums& x, std::size_t width) {
        std::size_t c = 0;
        for (; c + kTileVectors * W <= width; c += kTileVectors * W)
            vectors<R, kTileVectors, Kind>(x, c);
        for (; c + W <= width; c += W) vectors<R, 1, Kind>(x, c);
        for (; c < width; ++c) column<R, Kind>(x, c);
    }

    template <WideSum Kind>
    static void rows_of_height(std::size_t height, const Sums& x, std::size_t width) {
        switch (height) {
            case 1: return rows<1, Kind>(x, width);
            case 2: return rows<2, Kind>(x, width);
            case 3: return rows<3, Kind>(x, width);
            default: return rows<4, Kind>(x, width);
        }
    }
};

// out[r][c] for r < rows (at most kWideSumRows) and c < width: the sum, of the given kind, of
// a[r][k]·b[k][c] over k in [k0, k1), a's rows from column 0, b's rows k from row 0. The entries
// of out must not be among those read from a or b.
template <class Isa, std::size_t W>
KernelStatus dispatch_wide_sums_kernel(WideRows a, WideRows b, WideTarget out, std::uint64_t rows,
                                       std::uint64_t width, std::uint64_t k0, std::uint64_t k1,
                                       WideSum kind) {
    const KernelStatus status =
        check_wide_sums_extents(a.mantissa.size(), a.exponent.size(), a.stride, b.mantissa.size(),
                                b.exponent.size(), b.stride, out.mantissa.size(),
                                out.exponent.size(), out.stride, rows, width, k0, k1, kWideSumRows);
    if (status != KernelStatus::Done || rows == 0 || width == 0) return status;
    using Lanes = WideLanes<Isa, W>;
    const typename Lanes::Sums x{a.mantissa.data(),
                                 a.exponent.data(),
                                 b.mantissa.data(),
                                 b.exponent.data(),
                                 a.stride,
                                 b.stride,
                                 out.stride,
                                 k0,
                                 k1,
                                 out.mantissa.data(),
                                 out.exponent.data()};
    switch (kind) {
        case WideSum::Fresh: Lanes::template rows_of_height<WideSum::Fresh>(rows, x, width); break;
        case WideSum::AddToStart:
            Lanes::template rows_of_height<WideSum::AddToStart>(rows, x, width);
            break;
        case WideSum::SubtractFromStart:
            Lanes::template rows_of_height<WideSum::SubtractFromStart>(rows, x, width);
            break;
    }
    return KernelStatus::Done;
}

}  // namespace vastro_simd_core
