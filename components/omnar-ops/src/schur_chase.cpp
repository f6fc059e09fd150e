// The bulge chase: the reflector of each step, its row and column reflections, the rows of Qᵀ,
// and the batch of column reflections for the rows the bulge has passed.
//
// A column reflection of a row-major matrix touches three entries in each of up to n rows,
// n floats apart: walked down all rows at every step, it costs a cache line per row and, with
// a power-of-two n, keeps evicting itself. Here every such walk is either a row of Qᵀ, a few
// live rows near the bulge, or a lane of the tile after the chase; all three update entries
// independently, so the compiler may vectorise them without changing any entry's arithmetic.
#include "schur_chase.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "omnar_ops/schur.hpp"

namespace omnar_ops::schur::francis {

namespace {

// Sums of squares of bulge entries outside [smallest_normal, largest_square] are brought near 1
// by a power of two first; the reflector's vᵀ·v is at most four times the sum.
constexpr float largest_square = 0x1p120f;
// Rows whose column reflections wait for the batch together: the lanes of the tile, a multiple of
// 4. A row joins the batch once the bulge has passed the last row of its group.
constexpr std::size_t group_rows = 32;
// Steps of the batch per pass through the tile: with two carried columns, 8.5 KiB.
constexpr std::size_t chunk_steps = 64;

float sum_of_squares(float p, float q, float r, bool three) {
    float s = p * p + q * q;
    if (three) s = s + r * r;
    return s;
}

// The slow path of bulge_reflector. (p, q, r) fixes only the reflector's direction: when its
// squares leave the normal range they are brought near 1 by a power of two, which is exact, and
// alpha is scaled back; otherwise 2 / (vᵀ·v) would overflow (or vᵀ·v would) and the window would
// never converge. Returns that power of two and updates nrm2; a zero bulge is left alone (1).
float bring_to_normal_range(float& p, float& q, float& r, bool three, float& nrm2) {
    const float big = std::max({std::abs(p), std::abs(q), three ? std::abs(r) : 0.0f});
    if (!(big > 0.0f)) return 1.0f;
    const int e = std::ilogb(big);
    p = std::ldexp(p, -e);
    q = std::ldexp(q, -e);
    r = std::ldexp(r, -e);
    nrm2 = sum_of_squares(p, q, r, three);
    return std::ldexp(1.0f, e);
}

// The reflector taking the bulge (p, q, r) to (alpha, 0, 0); absent when the bulge is below the
// normal range even after scaling (zero), or when vᵀ·v is not positive.
BulgeReflector bulge_reflector(std::array<float, 3> bulge, bool three) {
    auto [p, q, r] = bulge;
    float nrm2 = sum_of_squares(p, q, r, three);
    float unscale = 1.0f;
    if (nrm2 < smallest_normal || nrm2 > largest_square) [[unlikely]]
        unscale = bring_to_normal_range(p, q, r, three, nrm2);
    BulgeReflector none{};
    if (nrm2 < smallest_normal) return none;
    const float alpha = p < 0.0f ? std::sqrt(nrm2) : -std::sqrt(nrm2);
    const std::array<float, 3> v = {p - alpha, q, three ? r : 0.0f};
    const float w = sum_of_squares(v[0], v[1], v[2], three);
    if (!(w > 0.0f)) return none;
    return BulgeReflector{v, 2.0f / w, alpha, unscale, three, true};
}

bool finite(const BulgeReflector& f) {
    return std::isfinite(f.v[0]) && std::isfinite(f.v[1]) && std::isfinite(f.v[2]) &&
           std::isfinite(f.beta);
}

// One row's entries in columns k..k + len(v) − 1 ← that row·(I − beta·v·vᵀ).
inline void apply_right_to_row(float* e, const float* v, bool three, float beta) {
    float d = v[0] * e[0] + v[1] * e[1];
    if (three) d = d + v[2] * e[2];
    d = d * beta;
    e[0] = e[0] - v[0] * d;
    e[1] = e[1] - v[1] * d;
    if (three) e[2] = e[2] - v[2] * d;
}

// The same reflection for `len` rows at once, their entries laid out as the consecutive rows
// first, first + len (and first + 2·len) of length len: rows of Qᵀ, or lanes of the tile.
void reflect_lanes(float* first, std::size_t len, const BulgeReflector& f) {
    float* __restrict e0 = first;
    float* __restrict e1 = first + len;
    const float v0 = f.v[0], v1 = f.v[1], beta = f.beta;
    if (f.three) {
        float* __restrict e2 = first + 2 * len;
        const float v2 = f.v[2];
        for (std::size_t j = 0; j < len; ++j) {
            float d = v0 * e0[j] + v1 * e1[j];
            d = d + v2 * e2[j];
            d = d * beta;
            e0[j] = e0[j] - v0 * d;
            e1[j] = e1[j] - v1 * d;
            e2[j] = e2[j] - v2 * d;
        }
        return;
    }
    for (std::size_t j = 0; j < len; ++j) {
        float d = v0 * e0[j] + v1 * e1[j];
        d = d * beta;
        e0[j] = e0[j] - v0 * d;
        e1[j] = e1[j] - v1 * d;
    }
}

// Whether the bulge step k found below the subdiagonal (column k − 1, rows k + 1..) is +0.0.
bool bulge_is_zero(const Matrix& h, std::size_t k, bool three) {
    return std::bit_cast<std::uint32_t>(h(k + 1, k - 1)) == 0u &&
           (!three || std::bit_cast<std::uint32_t>(h(k + 2, k - 1)) == 0u);
}

// The first row that step k still reflects at once; the groups above it, from row_begin on,
// wait for the batch.
std::size_t first_live_row(std::size_t k, std::size_t row_begin) {
    return row_begin + (k + 1 - row_begin) / group_rows * group_rows;
}

// Column reflection k on the live rows first..last.
void reflect_live_rows(const Matrix& h, const BulgeReflector& f, std::size_t k, std::size_t first,
                       std::size_t last) {
    for (std::size_t i = first; i <= last; ++i)
        apply_right_to_row(&h(i, k), f.v.data(), f.three, f.beta);
}

// The accumulating step k: the reflector's rows of H from column lo to the last, its columns
// from the top down to hi, and the same rows of Qᵀ. Column k − 1 is reflected with the rest;
// the bulge it carried is then set to the exact zeros the reflector was built to make. Left as
// rounding residue below the subdiagonal, it keeps the subdiagonal from ever passing the
// deflation test on some inputs. Rows below the bulge hold +0.0 in its columns and keep it under
// a finite reflector, so only a non-finite one reflects them.
void reflect_with_q(const Matrix& h, std::span<float> qt, const BulgeReflector& f, std::size_t k,
                    std::size_t lo, std::size_t hi, ChaseWork& work) {
    const std::size_t n = h.n;
    if (!finite(f)) work.zero_below_subdiagonal = false;
    // Columns lo..k − 2 of the reflector's rows lie below the subdiagonal.
    const std::size_t first_needed = work.zero_below_subdiagonal && k > lo ? k - 1 : lo;
    apply_left_from(f.entries(), f.beta, k, lo, first_needed, n - 1, h.values, h.stride,
                    work.scratch);
    if (k > lo) {
        h(k + 1, k - 1) = 0.0f;
        if (f.three) h(k + 2, k - 1) = 0.0f;
    }
    const std::size_t last = work.zero_below_subdiagonal ? std::min(k + 3, hi) : hi;
    reflect_live_rows(h, f, k, first_live_row(k, 0), last);
    reflect_lanes(qt.data() + k * n, n, f);
}

// The window-only step k: the reflector's rows from column k to hi and its columns from lo down
// to the bulge's last row. Column k − 1 takes the values the reflector makes (alpha, then zeros).
void reflect_in_window(const Matrix& h, const BulgeReflector& f, std::size_t k, std::size_t lo,
                       std::size_t hi, ChaseWork& work) {
    if (k > lo) {
        h(k, k - 1) = f.alpha * f.unscale;
        h(k + 1, k - 1) = 0.0f;
        if (f.three) h(k + 2, k - 1) = 0.0f;
    }
    apply_left(f.entries(), f.beta, k, k, hi, h.values, h.stride, work.scratch);
    const std::size_t last = f.three ? std::min(k + 3, hi) : hi;
    reflect_live_rows(h, f, k, first_live_row(k, lo), last);
}

using Quad = float __attribute__((vector_size(16)));
using QuadIndex = std::int32_t __attribute__((vector_size(16)));

// The 4 × 4 block at `in` (rows in_stride apart) written transposed at `out` (rows out_stride
// apart), with shuffles. Only moves values.
void transpose_block(const float* in, std::size_t in_stride, float* out, std::size_t out_stride) {
    std::array<Quad, 4> a;
    for (std::size_t r = 0; r < 4; ++r) std::memcpy(&a[r], in + r * in_stride, sizeof(Quad));
    const Quad t0 = __builtin_shuffle(a[0], a[1], QuadIndex{0, 4, 1, 5});
    const Quad t1 = __builtin_shuffle(a[0], a[1], QuadIndex{2, 6, 3, 7});
    const Quad t2 = __builtin_shuffle(a[2], a[3], QuadIndex{0, 4, 1, 5});
    const Quad t3 = __builtin_shuffle(a[2], a[3], QuadIndex{2, 6, 3, 7});
    const std::array<Quad, 4> b = {__builtin_shuffle(t0, t2, QuadIndex{0, 1, 4, 5}),
                                   __builtin_shuffle(t0, t2, QuadIndex{2, 3, 6, 7}),
                                   __builtin_shuffle(t1, t3, QuadIndex{0, 1, 4, 5}),
                                   __builtin_shuffle(t1, t3, QuadIndex{2, 3, 6, 7})};
    for (std::size_t c = 0; c < 4; ++c) std::memcpy(out + c * out_stride, &b[c], sizeof(Quad));
}

// Columns [begin, end) of the group's rows from r0 into the tile's slots from `slot` on (a slot
// holds one column, a lane per row), four lanes and four columns at a time.
void load_columns(const Matrix& h, std::size_t r0, std::size_t begin, std::size_t end, float* tile,
                  std::size_t slot) {
    float* out = tile + slot * group_rows;
    for (std::size_t lane = 0; lane < group_rows; lane += 4) {
        const float* in = &h(r0 + lane, begin);
        std::size_t c = 0;
        for (; c + 4 <= end - begin; c += 4)
            transpose_block(in + c, h.stride, out + c * group_rows + lane, group_rows);
        for (; c < end - begin; ++c)
            for (std::size_t r = 0; r < 4; ++r)
                out[c * group_rows + lane + r] = in[r * h.stride + c];
    }
}

// The tile's first end − begin slots back into columns [begin, end) of the group's rows.
void store_columns(const Matrix& h, std::size_t r0, std::size_t begin, std::size_t end,
                   const float* tile) {
    for (std::size_t lane = 0; lane < group_rows; lane += 4) {
        float* out = &h(r0 + lane, begin);
        std::size_t c = 0;
        for (; c + 4 <= end - begin; c += 4)
            transpose_block(tile + c * group_rows + lane, group_rows, out + c, h.stride);
        for (; c < end - begin; ++c)
            for (std::size_t r = 0; r < 4; ++r)
                out[r * h.stride + c] = tile[c * group_rows + lane + r];
    }
}

// The column reflections the chase left for the rows it passed, one group at a time: group
// rows r0.. waited from step max(lo, r0 + group_rows − 1) on, and those steps touch columns
// from there to hi. The columns pass through the tile (a slot per column, a lane per row) in
// chunks small enough for the L1 cache: a chunk's steps reflect its columns and the next two,
// which move to the front of the tile for the next chunk while the rest go back to the rows.
void apply_deferred(const Matrix& h, std::size_t row_begin, std::size_t lo, std::size_t hi,
                    ChaseWork& work) {
    float* tile = work.tile.data();
    for (std::size_t r0 = row_begin;; r0 += group_rows) {
        std::size_t k0 = std::max(lo, r0 + group_rows - 1);
        if (k0 >= hi) return;
        std::size_t end = std::min(k0 + chunk_steps + 2, hi + 1);  // columns in the tile
        load_columns(h, r0, k0, end, tile, 0);
        for (;;) {
            const std::size_t k1 = std::min(k0 + chunk_steps, hi);
            for (std::size_t k = k0; k < k1; ++k)
                if (const auto& f = work.reflectors[k - lo]; f.present)
                    reflect_lanes(tile + (k - k0) * group_rows, group_rows, f);
            if (k1 == hi) {
                store_columns(h, r0, k0, end, tile);
                break;
            }
            store_columns(h, r0, k0, k1, tile);
            std::copy(tile + chunk_steps * group_rows, tile + (chunk_steps + 2) * group_rows, tile);
            const std::size_t next_end = std::min(k1 + chunk_steps + 2, hi + 1);
            load_columns(h, r0, end, next_end, tile, 2);
            k0 = k1;
            end = next_end;
        }
    }
}

}  // namespace

ChaseWork::ChaseWork(std::size_t n)
    : scratch(n), reflectors(n), tile(group_rows * (chunk_steps + 2)) {}

std::size_t padded_stride(std::size_t n) {
    constexpr std::size_t line = 64 / sizeof(float);
    return (n + 2 * line - 1) / (2 * line) * (2 * line) + line;
}

bool zero_below_subdiagonal(const Matrix& h) {
    for (std::size_t i = 2; i < h.n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j)
            if (std::bit_cast<std::uint32_t>(h(i, j)) != 0u) return false;
    return true;
}

template <bool Accumulate>
void chase(const Matrix& h, std::span<float> qt, std::size_t lo, std::size_t hi,
           std::array<float, 3> first, ChaseWork& work) {
    std::array<float, 3> bulge = first;
    for (std::size_t k = lo; k < hi; ++k) {
        const bool three = k + 1 < hi;
        const BulgeReflector f = bulge_reflector(bulge, three);
        work.reflectors[k - lo] = f;
        if (f.present) {
            if constexpr (Accumulate)
                reflect_with_q(h, qt, f, k, lo, hi, work);
            else
                reflect_in_window(h, f, k, lo, hi, work);
        } else if (k > lo && !bulge_is_zero(h, k, three)) {
            work.zero_below_subdiagonal = false;  // a bulge left unreflected stays below
        }
        if (three) bulge = {h(k + 1, k), h(k + 2, k), k + 3 <= hi ? h(k + 3, k) : 0.0f};
    }
    apply_deferred(h, Accumulate ? 0 : lo, lo, hi, work);
}

template void chase<true>(const Matrix&, std::span<float>, std::size_t, std::size_t,
                          std::array<float, 3>, ChaseWork&);
template void chase<false>(const Matrix&, std::span<float>, std::size_t, std::size_t,
                           std::array<float, 3>, ChaseWork&);

}  // namespace omnar_ops::schur::francis
