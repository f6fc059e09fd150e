// The exponential's double products and its Padé-denominator solve: blocks of the plain loops,
// each block a call of the float64 product kernel of the running instruction set.
//
// The kernel keeps every entry's chain of rounded steps (product_f64.hpp), so a block may start
// wherever the terms it owes an entry are the next ones in index order, and every term it reads
// is final. Each routine below says why that holds for its blocks. Large matrices spread the
// blocks over the process-wide executor; nothing here depends on which thread runs a block.
#include "exponential_kernels.hpp"

#include <algorithm>
#include <vector>

#include "base/fatal.hpp"
#include "vastro_simd_dispatch/dispatch.hpp"

namespace omnar_ops::exponential::kernels {

namespace {

constexpr std::size_t PRODUCT_BLOCK_ROWS = 128;    // a product block: at most this many rows
constexpr std::size_t PRODUCT_ROW_BLOCKS = 4;      // but this many row blocks while they keep
constexpr std::size_t PRODUCT_MIN_ROWS = 4;        // at least this many rows (a register tile)
constexpr std::size_t PRODUCT_BLOCK_COLUMNS = 96;  // columns of q and out per block
constexpr std::size_t ELIMINATION_PANEL = 32;      // columns eliminated per round
constexpr std::size_t ELIMINATION_ROWS = 32;       // rows per block of the trailing update
constexpr std::size_t ELIMINATION_COLUMNS = 128;   // columns per block of the panel's U rows
constexpr std::size_t SUBSTITUTION_COLUMNS = 32;   // columns of b solved together
constexpr std::size_t SUBSTITUTION_ROWS = 32;      // rows per block of the forward sweep

// c −= a·b (m × cols, depth terms), all row-major at the given strides. The operands always
// fit their spans here, so a refusal is a broken invariant.
void subtract_product(const double* a, std::size_t lda, const double* b, std::size_t ldb, double* c,
                      std::size_t ldc, std::size_t m, std::size_t cols, std::size_t depth) {
    if (m == 0 || cols == 0 || depth == 0) return;
    const std::size_t a_len = (m - 1) * lda + depth, b_len = (depth - 1) * ldb + cols;
    const std::size_t c_len = (m - 1) * ldc + cols;
    const auto status = vastro_simd_dispatch::dispatch_product_subtract_f64(
        {a, a_len}, {b, b_len}, {c, c_len}, m, cols, depth, lda, ldb, ldc);
    base::fatal_unless(status == vastro_simd_core::KernelStatus::Done,
                       "exponential kernels: product extents");
}

// Row i's entries in the panel columns [k0, k1): the eliminations by pivots k0 .. min(k1, i) − 1
// in order, each dividing its multiplier first, as the plain elimination does.
void eliminate_panel_columns(double* d, std::size_t n, std::size_t i, std::size_t k0,
                             std::size_t k1) {
    double* __restrict row = d + i * n;
    for (std::size_t k = k0; k < k1 && k < i; ++k) {
        const double* __restrict pivot_row = d + k * n;
        row[k] /= pivot_row[k];
        for (std::size_t j = k + 1; j < k1; ++j) row[j] -= row[k] * pivot_row[j];
    }
}

}  // namespace

void product(std::span<const double> p, std::span<const double> q, std::span<double> out,
             std::size_t n) {
    // Smaller matrices take shorter row blocks, so that every worker still gets some.
    const std::size_t block_rows =
        std::clamp(n / PRODUCT_ROW_BLOCKS / PRODUCT_MIN_ROWS * PRODUCT_MIN_ROWS, PRODUCT_MIN_ROWS,
                   PRODUCT_BLOCK_ROWS);
    const std::size_t row_blocks = blocks_of(n, block_rows);
    const std::size_t column_blocks = blocks_of(n, PRODUCT_BLOCK_COLUMNS);
    run_chunks(n >= KERNEL_SERIAL_ORDER, row_blocks * column_blocks, [&](std::size_t block) {
        const std::size_t i0 = block / column_blocks * block_rows;
        const std::size_t j0 = block % column_blocks * PRODUCT_BLOCK_COLUMNS;
        const std::size_t rows = std::min(block_rows, n - i0);
        const std::size_t cols = std::min(PRODUCT_BLOCK_COLUMNS, n - j0);
        const auto status = vastro_simd_dispatch::dispatch_product_add_f64(
            p.subspan(i0 * n), q.subspan(j0), out.subspan(i0 * n + j0), rows, cols, n, n, n, n);
        base::fatal_unless(status == vastro_simd_core::KernelStatus::Done,
                           "exponential kernels: product extents");
    });
}

// Right-looking elimination by panels of columns [k0, k1). Entry (i, j) owes the terms of the
// pivots k < min(i, j) in order; earlier panels paid those below k0. Per panel:
// 1. the panel's own rows, one after another, in the panel columns (their pivots are rows above
//    them in the panel, final once eliminated);
// 2. the same rows right of the panel, by blocks of columns: row i's terms k0 .. i − 1, from
//    the multipliers of step 1 and the rows above it, final in the same block;
// 3. the rows below the panel, by blocks of rows: first their panel columns (the multipliers),
//    then every column right of the panel, which owes exactly the panel's terms, in order.
void factor_dominant(std::span<double> d, std::size_t n) {
    double* const a = d.data();
    for (std::size_t k0 = 0; k0 < n; k0 += ELIMINATION_PANEL) {
        const std::size_t k1 = std::min(n, k0 + ELIMINATION_PANEL);
        for (std::size_t i = k0 + 1; i < k1; ++i) eliminate_panel_columns(a, n, i, k0, k1);
        const std::size_t right = n - k1;
        run_chunks(n >= KERNEL_SERIAL_ORDER, blocks_of(right, ELIMINATION_COLUMNS),
                   [&](std::size_t block) {
                       const std::size_t j0 = k1 + block * ELIMINATION_COLUMNS;
                       const std::size_t cols = std::min(ELIMINATION_COLUMNS, n - j0);
                       for (std::size_t i = k0 + 1; i < k1; ++i)
                           subtract_product(a + i * n + k0, n, a + k0 * n + j0, n, a + i * n + j0,
                                            n, 1, cols, i - k0);
                   });
        run_chunks(n >= KERNEL_SERIAL_ORDER, blocks_of(right, ELIMINATION_ROWS),
                   [&](std::size_t block) {
                       const std::size_t i0 = k1 + block * ELIMINATION_ROWS;
                       const std::size_t rows = std::min(ELIMINATION_ROWS, n - i0);
                       for (std::size_t i = i0; i < i0 + rows; ++i)
                           eliminate_panel_columns(a, n, i, k0, k1);
                       subtract_product(a + i0 * n + k0, n, a + k0 * n + k1, n, a + i0 * n + k1, n,
                                        rows, right, k1 - k0);
                   });
    }
}

// Columns of b in independent blocks, each copied into a dense panel so that its rows lie next
// to each other. Forward, L unit lower: row i owes the terms k < i in order; a block of rows
// takes the rows above the block first (final), then its own rows above i, one by one.
// Backward: row i owes the terms k > i in increasing order, the first of them from row i + 1,
// so the rows go one at a time from the bottom, each divided by its pivot after its terms.
void substitute(std::span<const double> lu, std::span<double> b, std::size_t n) {
    const double* const u = lu.data();
    run_chunks(
        n >= KERNEL_SERIAL_ORDER, blocks_of(n, SUBSTITUTION_COLUMNS), [&](std::size_t block) {
            const std::size_t lo = block * SUBSTITUTION_COLUMNS;
            const std::size_t w = std::min(SUBSTITUTION_COLUMNS, n - lo);
            std::vector<double> panel(n * w);
            for (std::size_t i = 0; i < n; ++i)
                std::copy_n(b.data() + i * n + lo, w, panel.data() + i * w);
            double* const x = panel.data();
            for (std::size_t i0 = 0; i0 < n; i0 += SUBSTITUTION_ROWS) {
                const std::size_t rows = std::min(SUBSTITUTION_ROWS, n - i0);
                subtract_product(u + i0 * n, n, x, w, x + i0 * w, w, rows, w, i0);
                for (std::size_t i = i0 + 1; i < i0 + rows; ++i)
                    subtract_product(u + i * n + i0, n, x + i0 * w, w, x + i * w, w, 1, w, i - i0);
            }
            for (std::size_t i = n; i-- > 0;) {
                subtract_product(u + i * n + i + 1, n, x + (i + 1) * w, w, x + i * w, w, 1, w,
                                 n - 1 - i);
                for (std::size_t j = 0; j < w; ++j) x[i * w + j] /= u[i * n + i];
            }
            for (std::size_t i = 0; i < n; ++i)
                std::copy_n(panel.data() + i * w, w, b.data() + i * n + lo);
        });
}

}  // namespace omnar_ops::exponential::kernels
