// The reduction-shaped GPU operations beside a multi-threaded host peer on the same machine
// (lavapipe runs its compute shaders on these same CPU cores, so the peer is what the cores give
// the same work directly): the full sum against a oneTBB parallel_reduce, the axis sums against
// OpenBLAS sgemv with a vector of ones, the axis scan against oneTBB loops of std::inclusive_scan,
// and spmv against a oneTBB loop over the CSR rows. GPU figures are timed up to a trailing
// one-element read-back, which waits for every submitted launch; pipelines are warm.
#include <cblas.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "ceiling.hpp"
#include "harness.hpp"
#include "omnar_ops/csr.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"
#include "tarvex_webgpu/application/scan/scan.hpp"
#include "tarvex_webgpu/application/sparse/sparse.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace tarvex_webgpu;
using namespace bench_webgpu;
namespace ops = tarvex_core::ops;
constexpr std::uint32_t kWidth = 256;

// Rates in input elements per second.
void report(const char* what, const char* size, double elements, double ours, double peer,
            const char* peer_name) {
    // Elements over seconds, in units of 1e9: 2^20 elements in 1 ms are about 1.05 Gelem/s. The
    // printed ratio divides our rate by the peer's, so a value above 1 means the GPU side is
    // faster.
    const double ours_rate = elements / ours / 1e9;
    const double peer_rate = elements / peer / 1e9;
    std::printf("%-12s %-14s %9.3f Gelem/s   %-14s %9.3f Gelem/s   ratio %6.3f\n", what, size,
                ours_rate, peer_name, peer_rate, ours_rate / peer_rate);
}

void bench_full_sum(const WebGpuDevice& device) {
    for (int log2n : {16, 20, 24}) {
        const std::size_t n = std::size_t{1} << log2n;
        Rival ceiling(ceiling::sum(device, n));
        const std::vector<float> host = random_values(n);
        const WebGpuBuffer<float> input =
            expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
        const double ours = gpu_seconds(device, [&] {
            return reduction::reduction_with_width<ops::SumOp>(device, input, kWidth);
        });
        // Writing to a volatile makes the sum an observable result, so the compiler cannot remove
        // the host reduction.
        volatile float sink = 0.0F;
        const double peer = host_seconds([&] {
            sink = tbb::parallel_reduce(
                tbb::blocked_range<std::size_t>(0, n), 0.0F,
                [&](const tbb::blocked_range<std::size_t>& r, float acc) {
                    // The accumulation continues from acc, because oneTBB may give one body
                    // several subranges in turn; starting again from zero would lose the earlier
                    // ones. The partial sums are then joined with std::plus.
                    return std::accumulate(host.begin() + r.begin(), host.begin() + r.end(), acc);
                },
                std::plus<float>());
        });
        char size[32];
        std::snprintf(size, sizeof size, "n=2^%d", log2n);
        report("sum", size, static_cast<double>(n), ours, peer, "tbb reduce");
        ceiling.print(static_cast<double>(n) / 1e9, ours, "Gelem/s");
    }
}

void bench_axis(const WebGpuDevice& device) {
    for (std::size_t side : {1024, 4096}) {
        // 1,048,576 elements for side 1024 and 16,777,216 for side 4096.
        const std::size_t n = side * side;
        const std::vector<float> host = random_values(n);
        const WebGpuBuffer<float> input =
            expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
        const omnar::Layout<2> layout = *omnar::Layout<2>::c_contiguous({side, side});
        // Multiplying by a vector of ones turns the matrix-vector product into plain sums. The
        // matrix is square, so ones and sums have the right length for both axes.
        const std::vector<float> ones(side, 1.0F);
        std::vector<float> sums(side);
        char size[32];
        std::snprintf(size, sizeof size, "%zux%zu", side, side);
        const int m = static_cast<int>(side);
        for (std::size_t axis : {0, 1}) {
            Rival ceiling(ceiling::sum(device, n));
            const double ours = gpu_seconds(device, [&] {
                return reduction::reduce_axis<ops::SumOp>(device, {input, layout}, axis, kWidth);
            });
            const double peer = host_seconds([&] {
                // Summing along axis 0 leaves one value per column, which is the transposed matrix
                // times ones; axis 1 leaves one value per row, the plain product. The zero factor
                // on the output overwrites sums, so repetitions do not accumulate.
                cblas_sgemv(CblasRowMajor, axis == 0 ? CblasTrans : CblasNoTrans, m, m, 1.0F,
                            host.data(), m, ones.data(), 1, 0.0F, sums.data(), 1);
            });
            report(axis == 0 ? "sum axis 0" : "sum axis 1", size, static_cast<double>(n), ours,
                   peer, "sgemv");
            ceiling.print(static_cast<double>(n) / 1e9, ours, "Gelem/s");
        }
        // Shared by both axes and all repetitions; the host scans overwrite every element, so no
        // clearing is needed.
        std::vector<float> scanned(n);
        for (std::size_t axis : {0, 1}) {
            const double ours = gpu_seconds(device, [&] {
                return scan::scan_axis<ops::CumSumOp>(device, {input, layout}, axis, false, kWidth);
            });
            const double peer = host_seconds([&] {
                if (axis == 1) {
                    tbb::parallel_for(std::size_t{0}, side, [&](std::size_t r) {
                        // Rows are independent along axis 1, so each task scans one whole row and
                        // writes only its own part of the output.
                        const auto row = host.begin() + static_cast<std::ptrdiff_t>(r * side);
                        std::inclusive_scan(row, row + static_cast<std::ptrdiff_t>(side),
                                            scanned.begin() + r * side);
                    });
                } else {
                    // Bands of 64 columns, walked down the rows.
                    tbb::parallel_for(std::size_t{0}, side / 64, [&](std::size_t band) {
                        // Both sides are multiples of 64, giving 16 and 64 bands that cover all
                        // columns; a side that is not a multiple would leave its last columns out.
                        // Bands do not overlap, so the tasks need no locking.
                        const std::size_t c0 = band * 64;
                        // The first row is its own prefix sum and seeds the band. Each later row
                        // adds its input to the output row above, so rows must go in increasing
                        // order: a column 1, 2, 3 becomes 1, 3, 6.
                        std::copy_n(host.begin() + c0, 64, scanned.begin() + c0);
                        for (std::size_t r = 1; r < side; ++r) {
                            for (std::size_t c = c0; c < c0 + 64; ++c) {
                                scanned[r * side + c] =
                                    scanned[(r - 1) * side + c] + host[r * side + c];
                            }
                        }
                    });
                }
            });
            report(axis == 0 ? "cumsum axis 0" : "cumsum axis 1", size, static_cast<double>(n),
                   ours, peer, "tbb scan");
        }
    }
}

void bench_spmv(const WebGpuDevice& device) {
    // A square matrix of 262,144 rows with up to 16 entries in each.
    const std::size_t rows = std::size_t{1} << 18, cols = rows, per_row = 16;
    std::mt19937 gen(11);
    // Both bounds of this distribution are inclusive, hence cols - 1.
    std::uniform_int_distribution<std::uint64_t> column(0, cols - 1);
    std::vector<float> values;
    // The leading 0 is the start of row 0; with one end offset appended per row, row_ptr ends up
    // with rows + 1 entries.
    std::vector<std::uint64_t> col_indices, row_ptr{0};
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::uint64_t> picked(per_row);
        for (auto& c : picked) c = column(gen);
        // std::unique removes only adjacent duplicates, so the sort must come first. Picks 7, 3, 7
        // become 3, 7, which is why a row can hold fewer than 16 entries.
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (std::uint64_t c : picked) {
            col_indices.push_back(c);
            values.push_back(0.5F);
        }
        // The current length is the end of this row and the start of the next, so row r occupies
        // the half-open range from row_ptr[r] to row_ptr[r + 1].
        row_ptr.push_back(col_indices.size());
    }
    const omnar_ops::CsrMatrix host =
        *omnar_ops::CsrMatrix::from_parts(values, col_indices, row_ptr, rows, cols);
    const sparse::GpuCsrMatrix matrix =
        expect(sparse::GpuCsrMatrix::from_cpu(device, host), "from_cpu");
    const std::vector<float> x = random_values(cols);
    const WebGpuBuffer<float> x_dev =
        expect(device.upload_with_hint<float>(x, PlacementHint::none()), "upload");
    std::vector<float> y(rows);
    const double ours =
        gpu_seconds(device, [&] { return sparse::spmv::spmv(device, matrix, x_dev); });
    const double peer = host_seconds([&] {
        // Each row is reduced in a local accumulator and stored to its own y[r], so tasks share
        // only data they read.
        tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
            float acc = 0.0F;
            for (std::uint64_t k = host.row_ptr[r]; k < host.row_ptr[r + 1]; ++k) {
                acc += host.values[k] * x[host.col_indices[k]];
            }
            y[r] = acc;
        });
    });
    char size[48];
    std::snprintf(size, sizeof size, "2^18 rows");
    // The rate counts stored entries, not rows, because each costs one multiply-add. Dropped
    // duplicates keep the count at or below 2^18 * 16 = 4,194,304.
    report("spmv (nnz)", size, static_cast<double>(host.values.size()), ours, peer, "tbb rows");
}

}  // namespace

int main() {
    const RequestedLimits limits;
    const WebGpuDevice device =
        expect(WebGpuDevice::try_default_with_features_and_limits("tarvex-bench", {}, limits.get()),
               "device acquisition");
    // The adapter description may be absent, so it is tested before being dereferenced; the
    // benchmarks run either way.
    if (device.adapter_info()) {
        std::printf("adapter: %s (%s)\n", device.adapter_info()->device.c_str(),
                    device.adapter_info()->description.c_str());
    }
    bench_full_sum(device);
    bench_axis(device);
    bench_spmv(device);
    return 0;
}
