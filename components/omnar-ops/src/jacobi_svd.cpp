// One-sided Jacobi SVD. W is M × k with the shorter side as its k columns, so a sweep costs
// about k²/2 pair passes over M rows; one pass yields all three inner products of a pair.
//
// W and V are held row-major and the pairs of a sweep run in waves: wave c is every pair
// (p, c − p), p < c − p. The pairs of one wave share no column, and a pair's columns were last
// rotated by the waves before it, in the same order as the sweep's order p = 0, 1, …,
// q = p + 1, … rotates them; so a wave's pairs can be rotated side by side, one vector lane per
// pair, and every column sees the same rotations with the same angles as in that order. Each
// lane sums its pair's inner products down the rows in row order, as a one-pair pass would.
#include "omnar_ops/jacobi_svd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/expected.hpp"
#include "bidiagonal_qr_input.hpp"
#include "eigen_order.hpp"
#include "lanewise.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::svd::jacobi {

namespace {

constexpr int max_sweeps = 60;
constexpr float eps = std::numeric_limits<float>::epsilon();
// Beyond this |zeta|, sqrt(zeta² + 1) rounds to |zeta| and t to 1/(2·zeta): formed directly,
// since zeta² would overflow for the largest.
constexpr float large_zeta = 8192.0f;

// The tangent of the rotation that makes columns p and q orthogonal.
float rotation_tangent(float app, float aqq, float apq) {
    const float zeta = (aqq - app) / (apq + apq);
    if (std::abs(zeta) > large_zeta) return 0.5f / zeta;
    const float sgn = zeta < 0.0f ? -1.0f : 1.0f;
    return sgn / (std::abs(zeta) + std::sqrt(zeta * zeta + 1.0f));
}

// Lanes that the sums of a wave take at a time; W has this many floats of padding at each end.
constexpr std::size_t lane_block = 16;

// The pairs (first + j, sum − first − j), j < count, of one wave of a k-column sweep.
struct Wave {
    std::size_t first = 0, count = 0, sum = 0;

    static Wave of(std::size_t sum, std::size_t k) {
        const std::size_t first = sum >= k ? sum - (k - 1) : 0;
        const std::size_t last = (sum - 1) / 2;
        return {first, last >= first ? last + 1 - first : 0, sum};
    }
};

// x_p ← c·x_p − s·x_q and x_q ← c·x_q + s·x_p for the pairs (xp[j], xq[−j]), j < count,
// written as corrections with tau = tan(θ/2) (c = 1 − s·tau): a small rotation whose c rounds
// to 1 would otherwise lengthen both columns by s² every time, a bias that sums over the
// sweeps into every singular value. A pair whose `on` is 0 keeps its bits. The pointers are
// parameters so that the compiler takes them as not overlapping.
[[gnu::always_inline]] inline void rotate_pairs(float* __restrict xp, float* __restrict xq,
                                                const float* __restrict s,
                                                const float* __restrict tau,
                                                const std::uint32_t* __restrict on,
                                                std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::ptrdiff_t back = -static_cast<std::ptrdiff_t>(j);
        const float a = xp[j], b = xq[back];
        const float new_a = a - s[j] * (b + tau[j] * a);
        const float new_b = b + s[j] * (a - tau[j] * b);
        xp[j] = detail::select_bits(on[j], new_a, a);
        xq[back] = detail::select_bits(on[j], new_b, b);
    }
}

// pp[j] += xp[j]², qq[j] += xq[−j]², pq[j] += xp[j]·xq[−j] for j < padded, a multiple of
// `lane_block`, in whole blocks of lanes.
[[gnu::always_inline]] inline void add_squares_and_products(const float* __restrict xp,
                                                            const float* __restrict xq,
                                                            float* __restrict pp,
                                                            float* __restrict qq,
                                                            float* __restrict pq,
                                                            std::size_t padded) {
    for (std::size_t block = 0; block < padded; block += lane_block)
        for (std::size_t t = 0; t < lane_block; ++t) {
            const std::size_t j = block + t;
            const float x = xp[j], y = xq[-static_cast<std::ptrdiff_t>(j)];
            pp[j] = pp[j] + x * x;
            qq[j] = qq[j] + y * y;
            pq[j] = pq[j] + x * y;
        }
}

// The rotations of one wave: pair j turns by s[j] and tau[j] where on[j] is all ones.
struct WaveRotation {
    Wave wave;
    const float* s;
    const float* tau;
    const std::uint32_t* on;

    // The wave's rotations on one row.
    [[gnu::always_inline]] void apply(float* row) const {
        rotate_pairs(row + wave.first, row + (wave.sum - wave.first), s, tau, on, wave.count);
    }
};

// The three inner products of each pair of a wave, and the rotation each pair takes.
struct WaveState {
    Wave wave;
    std::vector<float> app, aqq, apq;
    std::vector<float> s, tau;
    std::vector<std::uint32_t> rotates;  // all ones for a pair that rotates, 0 for one left alone

    explicit WaveState(std::size_t k)
        : app(k + lane_block), aqq(k + lane_block), apq(k + lane_block), s(k), tau(k),
          rotates(k) {}

    // The pairs' lanes rounded up to whole blocks.
    std::size_t padded_count() const {
        return (wave.count + lane_block - 1) / lane_block * lane_block;
    }

    void start(Wave w) {
        wave = w;
        std::fill_n(app.begin(), padded_count(), 0.0f);
        std::fill_n(aqq.begin(), padded_count(), 0.0f);
        std::fill_n(apq.begin(), padded_count(), 0.0f);
    }

    // Adds one row's terms, each pair's in its own lane. The lanes run in whole blocks, with no
    // scalar remainder: the lanes past the wave read entries of W's padding or of neighbouring
    // columns and rows, and their sums are never used.
    [[gnu::always_inline]] void accumulate(const float* row) {
        add_squares_and_products(row + wave.first, row + (wave.sum - wave.first), app.data(),
                                 aqq.data(), apq.data(), padded_count());
    }

    // Decides each pair's rotation from its inner products; true when any pair rotates.
    bool choose_rotations(float relative_tol) {
        bool any = false;
        for (std::size_t j = 0; j < wave.count; ++j) {
            // A NaN does not skip; the norms' square roots are taken apart, so their product
            // can neither overflow nor underflow.
            rotates[j] = detail::mask_of(
                !(std::sqrt(app[j]) * std::sqrt(aqq[j]) * relative_tol >= std::abs(apq[j])));
            if (!rotates[j]) continue;
            const float t = rotation_tangent(app[j], aqq[j], apq[j]);
            const float c = 1.0f / std::sqrt(t * t + 1.0f);
            s[j] = t * c;
            tau[j] = s[j] / (1.0f + c);
            any = true;
        }
        return any;
    }

    WaveRotation rotation() const { return {wave, s.data(), tau.data(), rotates.data()}; }
};

// The waves' rotations kept for V, which no decision reads: applied in batches, a block of V's
// rows at a time through every wave of the batch, so that V is read once per batch rather than
// once per wave. Each row still takes the waves in their order.
class RotationLog {
public:
    RotationLog(std::span<float> v, std::size_t k) : v_(v), k_(k) {}

    [[gnu::always_inline]] void record(const WaveRotation& r) {
        waves_.push_back(r.wave);
        starts_.push_back(s_.size());
        s_.insert(s_.end(), r.s, r.s + r.wave.count);
        tau_.insert(tau_.end(), r.tau, r.tau + r.wave.count);
        on_.insert(on_.end(), r.on, r.on + r.wave.count);
        if (s_.size() >= batch_pairs) flush();
    }

    [[gnu::always_inline]] void flush() {
        for (std::size_t first = 0; first < k_; first += rows_per_block) {
            const std::size_t last = std::min(first + rows_per_block, k_);
            for (std::size_t w = 0; w < waves_.size(); ++w) {
                const std::size_t at = starts_[w];
                const WaveRotation r{waves_[w], &s_[at], &tau_[at], &on_[at]};
                for (std::size_t l = first; l < last; ++l) r.apply(&v_[l * k_]);
            }
        }
        waves_.clear();
        starts_.clear();
        s_.clear();
        tau_.clear();
        on_.clear();
    }

private:
    // The batch's angles stay in the second-level cache and a block of rows in the first.
    static constexpr std::size_t batch_pairs = 4096;
    static constexpr std::size_t rows_per_block = 8;

    std::span<float> v_;
    std::size_t k_;
    std::vector<Wave> waves_;
    std::vector<std::size_t> starts_;
    std::vector<float> s_, tau_;
    std::vector<std::uint32_t> on_;
};

// Orthogonalises the k columns of W (rows × k, row-major) in place; V (k × k, row-major)
// collects the same rotations. Returns the number of sweeps run.
int one_sided_jacobi(std::span<float> w, std::size_t rows, std::size_t k, std::span<float> v,
                     float tol) {
    constexpr std::size_t rows_per_block = 16;
    // Columns whose cosine is below sqrt(rows)·eps are orthogonal as far as float32 can tell:
    // an inner product summed over the rows in float32 is itself about that uncertain, so a
    // smaller bound would keep rotating on rounding noise until the sweep limit. A larger `tol`
    // from the caller still applies.
    const float relative_tol = std::max(tol, eps * std::sqrt(static_cast<float>(rows)));
    WaveState current(k), previous(k);
    RotationLog v_rotations(v, k);
    int sweep = 0;
    detail::lanewise([&] {
        // One pass over W applies the previous wave's rotations to a block of rows and then
        // adds those rows' terms to the current wave's sums: the rows are final for this wave
        // by then. (Row by row, the sums would load each row back while its rotated entries,
        // one column over, were still being stored, and stall on every load.)
        const auto pass = [&](bool rotate_previous, bool accumulate_current) {
            const WaveRotation rotation = previous.rotation();
            for (std::size_t first = 0; first < rows; first += rows_per_block) {
                const std::size_t last = std::min(first + rows_per_block, rows);
                if (rotate_previous)
                    for (std::size_t i = first; i < last; ++i) rotation.apply(&w[i * k]);
                if (accumulate_current)
                    for (std::size_t i = first; i < last; ++i) current.accumulate(&w[i * k]);
            }
            if (rotate_previous) v_rotations.record(rotation);
        };
        while (sweep < max_sweeps) {
            ++sweep;
            bool rotated = false, pending = false;
            for (std::size_t sum = 1; sum + 2 < 2 * k; ++sum) {
                current.start(Wave::of(sum, k));
                pass(pending, true);
                std::swap(current, previous);
                pending = previous.choose_rotations(relative_tol);
                rotated = rotated || pending;
            }
            if (pending) pass(true, false);
            if (!rotated) break;
        }
        v_rotations.flush();
    });
    return sweep;
}

// The Euclidean norm of each column of W (rows × k, row-major), summed down the rows.
std::vector<float> column_norms(std::span<const float> w, std::size_t rows, std::size_t k) {
    std::vector<float> s(k, 0.0f);
    detail::lanewise([&] {
        float* __restrict sum = s.data();
        for (std::size_t i = 0; i < rows; ++i) {
            const float* __restrict row = &w[i * k];
            for (std::size_t j = 0; j < k; ++j) sum[j] = sum[j] + row[j] * row[j];
        }
        for (std::size_t j = 0; j < k; ++j) sum[j] = std::sqrt(sum[j]);
    });
    return s;
}

// W's columns divided by their norms, entry by entry; a column whose norm is not above
// `threshold` (or is NaN) stays zero.
std::vector<float> normalized_columns(std::span<const float> w, std::size_t rows, std::size_t k,
                                      std::span<const float> s, float threshold) {
    std::vector<float> u(rows * k, 0.0f);
    detail::lanewise([&] {
        for (std::size_t i = 0; i < rows; ++i) {
            const float* __restrict row = &w[i * k];
            float* __restrict out = &u[i * k];
            for (std::size_t j = 0; j < k; ++j)
                out[j] = detail::select_bits(detail::mask_of(s[j] > threshold), row[j] / s[j], 0.0f);
        }
    });
    return u;
}

}  // namespace

std::vector<float> permute_columns(std::span<const float> values, std::size_t r, std::size_t c,
                                   std::span<const std::size_t> perm) {
    std::vector<float> out(r * c, 0.0f);
    const std::size_t cols = std::min(c, perm.size());
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < cols; ++j) out[i * c + j] = values[i * c + perm[j]];
    return out;
}

omnar::Result<SvdDecomposition> svd_rank_revealing_with_tolerance(const omnar::ArrayView& view,
                                                                  float tol, int* sweeps) {
    TRY(validate_input(view, tol));
    const auto [m, n] = view.shape();
    const bool tall = m >= n;
    const std::size_t k = std::min(m, n), rows = std::max(m, n);

    // W = A, or Aᵀ for a wide A, row-major, with the padding the waves' lanes read.
    const auto read = TRY(read_matrix(view, !tall));
    std::vector<float> padded(read.size() + 2 * lane_block, 0.0f);
    std::copy(read.begin(), read.end(), padded.begin() + lane_block);
    const std::span<float> w = std::span<float>(padded).subspan(lane_block, read.size());
    // The rotation test is relative, but `tol` also zeroes left vectors by absolute size: that
    // threshold follows the matrix onto its scaled copy.
    const int exponent = scaling::scale_into_range(w, scaling::products_of_squares_range(m, n));
    const float zero_threshold = std::ldexp(tol, exponent);
    std::vector<float> v = bidiagonal::reduce::identity(k);
    const int swept = one_sided_jacobi(w, rows, k, v, tol);
    if (sweeps != nullptr) *sweeps = swept;

    const std::vector<float> s = column_norms(w, rows, k);
    std::vector<float> uw = normalized_columns(w, rows, k, s, zero_threshold);

    const auto idx =
        stable_index_order(k, [&](std::size_t x, std::size_t y) { return s[x] > s[y]; });
    std::vector<float> sorted(k);
    for (std::size_t j = 0; j < k; ++j) sorted[j] = std::ldexp(s[idx[j]], -exponent);
    std::vector<float> left = permute_columns(uw, rows, k, idx);
    std::vector<float> right = permute_columns(v, k, k, idx);
    // For a wide A the rotations diagonalised Aᵀ: the factors swap roles.
    if (!tall) std::swap(left, right);
    return SvdDecomposition{
        std::move(sorted),
        matrix_from_vec(m, k, std::move(left), "left singular vector shape matches storage"),
        matrix_from_vec(n, k, std::move(right), "right singular vector shape matches storage")};
}

}  // namespace omnar_ops::svd::jacobi
