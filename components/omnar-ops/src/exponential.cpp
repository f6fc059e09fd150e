// Scaling and squaring with the (6, 6) Padé approximant, carried out in double and rounded to
// float once at the end.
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
// Double holds the powers of nearly every matrix: while no entry passes 2^500, no square can
// overflow (n·(2^500)² stays finite) and these are the results. A matrix whose powers pass
// 2^500 can hold entries beyond double's range that matter: a non-normal power can climb past
// 2^1024 and come back down (a huge entry times a tiny one). It starts again:
// - a matrix that a symmetric permutation splits into blocks (no non-zero links two of them)
//   takes each block's own exponential: one common scale cannot hold e^2400 beside e^-1;
// - a connected one takes the same steps with the power carried as 2^e·m, in double where that
//   stays exact and in long double where it does not (exponential_scaled.cpp).
#include "omnar_ops/exponential.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "exponential_scaled.hpp"
#include "exponential_steps.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::exponential {

namespace {

constexpr std::uint32_t MAX_SCALING = 1024;  // exclusive
constexpr double BEYOND_DOUBLE = 0x1p500;    // an entry past this hands the matrix over
constexpr double BELOW_FLOAT = 0x1p-150;     // a norm under this rounds to zero everywhere

// The ∞-norm of a row-major float matrix: the largest row sum of magnitudes, each summed in
// column order in float. A NaN row sum never replaces the maximum.
float infinity_norm(std::span<const float> a, std::size_t n) {
    float norm = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float row_sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) row_sum += std::abs(a[i * n + j]);
        if (row_sum > norm) norm = row_sum;
    }
    return norm;
}

double infinity_norm(const SquareMatrix<double>& a) {
    double norm = 0.0;
    for (std::size_t i = 0; i < a.n; ++i) {
        double row_sum = 0.0;
        for (std::size_t j = 0; j < a.n; ++j) row_sum += std::abs(a.row(i)[j]);
        norm = std::max(norm, row_sum);
    }
    return norm;
}

bool passes_double_hold(const SquareMatrix<double>& m) {
    return std::ranges::any_of(m.values, [](double x) { return std::abs(x) > BEYOND_DOUBLE; });
}

// The s squarings of I + G in the two forms the file's top comment describes: F, or nothing
// once an entry passes 2^500.
std::optional<SquareMatrix<double>> square_back(SquareMatrix<double> g, std::uint32_t s) {
    std::uint32_t k = 0;
    for (; k + DIRECT_SQUARINGS < s; ++k) {
        const auto square = product(g, g);
        for (std::size_t i = 0; i < g.n * g.n; ++i)
            g.values[i] = 2.0 * g.values[i] + square.values[i];
        if (passes_double_hold(g)) return std::nullopt;
    }
    for (std::size_t i = 0; i < g.n; ++i) g.row(i)[i] += 1.0;
    for (; k < s && infinity_norm(g) >= BELOW_FLOAT; ++k) {
        g = product(g, g);
        if (passes_double_hold(g)) return std::nullopt;
    }
    return g;
}

// The index sets that no non-zero entry links, each ascending, in order of their first index;
// a symmetric permutation makes the matrix block diagonal with them as its blocks. Each index
// scans its row and column once.
std::vector<std::vector<std::size_t>> independent_blocks(std::span<const float> a,
                                                         std::size_t n) {
    constexpr std::size_t UNSEEN = SIZE_MAX;
    std::vector<std::size_t> block_of(n, UNSEEN);
    std::vector<std::vector<std::size_t>> blocks;
    for (std::size_t first = 0; first < n; ++first) {
        if (block_of[first] != UNSEEN) continue;
        std::vector<std::size_t> block{first};
        block_of[first] = blocks.size();
        for (std::size_t next = 0; next < block.size(); ++next) {
            const std::size_t i = block[next];
            for (std::size_t j = 0; j < n; ++j)
                if (block_of[j] == UNSEEN && (a[i * n + j] != 0.0f || a[j * n + i] != 0.0f)) {
                    block_of[j] = blocks.size();
                    block.push_back(j);
                }
        }
        std::ranges::sort(block);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// e^A rounded to float for the finite row-major n × n `a`, n > 0.
omnar::Result<std::vector<float>> exponential_of(std::span<const float> a, std::size_t n) {
    const auto s = TRY(scaling_exponent(infinity_norm(a, n)));
    if (const auto f = square_back(pade_minus_identity(halved<double>(a, n, s)), s)) {
        std::vector<float> result(n * n);
        std::ranges::transform(f->values, result.begin(), rounded_to_float<double>);
        return result;
    }

    const auto blocks = independent_blocks(a, n);
    if (blocks.size() == 1) {
        if (auto result = scaled_exponential(a, n, s)) return std::move(*result);
        return wide_exponential(a, n, s);
    }
    std::vector<float> result(n * n, 0.0f);
    for (const auto& block : blocks) {
        const std::size_t order = block.size();
        std::vector<float> part(order * order);
        for (std::size_t r = 0; r < order; ++r)
            for (std::size_t c = 0; c < order; ++c) part[r * order + c] = a[block[r] * n + block[c]];
        const auto exponential = TRY(exponential_of(part, order));
        for (std::size_t r = 0; r < order; ++r)
            for (std::size_t c = 0; c < order; ++c)
                result[block[r] * n + block[c]] = exponential[r * order + c];
    }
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
