// The host-routed factorizations: Hessenberg, Bunch-Kaufman, real Schur, full-pivot LU,
// column-pivoted QR and bidiagonalization.
#include "application/decomposition/host_routed/host_route.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/bunch_kaufman.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "tarvex_webgpu/application/decomposition/host_routed/host_routed.hpp"

namespace tarvex_webgpu::decomposition {

using Spans2 = std::array<std::span<const float>, 2>;

namespace hessenberg {

// The square check comes first, then the layout check and the size check of the two n x n results,
// and only then is the operand read back. For n = 0 the host routine does not run, and the record
// holds two 0-byte buffers.
Result<GpuHessenbergFactors> hessenberg(const WebGpuDevice& device, DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    auto host =
        TRY(detail::square_on_host(device, a, "Hessenberg reduction failed: ", {{n, n}, {n, n}},
                                   omnar_ops::hessenberg::hessenberg));
    // The order of the spans is the order of the buffers: factors[0] becomes q and factors[1]
    // becomes h. The spans only borrow from `host`, which must live until the upload returns.
    auto factors = TRY(detail::upload_factors<2>(device, host, [](const auto& h) {
        return Spans2{h.q.storage(), h.h.storage()};
    }));
    return GpuHessenbergFactors{n, std::move(factors[0]), std::move(factors[1])};
}

}  // namespace hessenberg

namespace bunch_kaufman {

Result<GpuBunchKaufmanDecomposition> bunch_kaufman(const WebGpuDevice& device, DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    auto host = TRY(detail::square_on_host(device, a,
                                           "Bunch-Kaufman decomposition failed: ", {{n, n}, {n, n}},
                                           omnar_ops::bunch_kaufman::decompose::factor));
    // Both value arrays are stored at full n x n size, as announced to the size check above, so n
    // = 3 uploads 9 values for each.
    auto factors = TRY(detail::upload_factors<2>(device, host, [](const auto& bk) {
        return Spans2{std::span<const float>(bk.l_values), std::span<const float>(bk.d_values)};
    }));
    // The permutation stays in host memory. It can be moved out because nothing reads `host` after
    // the upload; an operand with n = 0 gives an empty one.
    std::vector<std::size_t> perm = host ? std::move((host)->perm) : std::vector<std::size_t>{};
    return GpuBunchKaufmanDecomposition{std::move(perm), std::move(factors[0]),
                                        std::move(factors[1]), n};
}

}  // namespace bunch_kaufman

namespace schur {

Result<GpuSchurFactors> schur(const WebGpuDevice& device, DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    auto host = TRY(detail::square_on_host(
        device, a, "Schur decomposition failed: ", {{n, n}, {n, n}}, omnar_ops::schur::schur));
    auto factors = TRY(detail::upload_factors<2>(device, host, [](const auto& s) {
        return Spans2{std::span<const float>(s.q_values), std::span<const float>(s.t_values)};
    }));
    return GpuSchurFactors{n, std::move(factors[0]), std::move(factors[1])};
}

}  // namespace schur

namespace full_piv_lu {

Result<GpuFullPivLuDecomposition> full_piv_lu(const WebGpuDevice& device, DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    // A single n x n extent, since the host result keeps its factors together in `lu`; the
    // permutations are not uploaded and need no entry.
    auto host = TRY(detail::square_on_host(device, a, "FullPivLU decomposition failed: ", {{n, n}},
                                           omnar_ops::full_piv_lu::decompose::factor));
    auto factors = TRY(detail::upload_factors<1>(device, host, [](const auto& f) {
        return std::array<std::span<const float>, 1>{std::span<const float>(f.lu)};
    }));
    // n = 0: no host result is kept, both permutations are empty and the rank is 0, but the record
    // still owns a 0-byte buffer.
    if (!host) return GpuFullPivLuDecomposition{{}, {}, std::nullopt, std::move(factors[0]), 0, 0};
    const omnar_ops::FullPivLuDecomposition& f = *host;
    // Braced initialisers run left to right, so both permutations are taken from `f` before
    // `host`, which `f` refers into, is moved. Putting the move first would read them from a
    // moved-from object.
    return GpuFullPivLuDecomposition{f.row_perm, f.col_perm, std::move(host), std::move(factors[0]),
                                     f.rank,     n};
}

}  // namespace full_piv_lu

namespace col_piv_qr {

// Takes a matrix of any shape, so it goes through on_host without the square check. A 5 x 3
// operand gives a q of 25 values and an r of 15.
Result<GpuColPivQrDecomposition> col_piv_qr(const WebGpuDevice& device, DeviceView<2> a) {
    const auto [m, n] = a.layout.shape;
    // The shape is set at once and the rest starts empty, so an operand without elements returns
    // this record with rank 0, no permutation and two 0-byte buffers.
    GpuColPivQrDecomposition record{{}, std::nullopt, {}, {}, 0, m, n};
    record.host = TRY(detail::on_host(device, a, "ColPivQR decomposition failed: ", {{m, m}, {m, n}},
                                      omnar_ops::col_piv_qr::decompose::factor));
    auto factors = TRY(detail::upload_factors<2>(device, record.host, [](const auto& f) {
        return Spans2{std::span<const float>(f.q_values), std::span<const float>(f.r_values)};
    }));
    record.q = std::move(factors[0]);
    record.r = std::move(factors[1]);
    // The host result stays in the record, so the permutation and the rank are duplicated from it,
    // not moved out.
    if (record.host) {
        record.perm = record.host->perm;
        record.rank = record.host->rank;
    }
    return record;
}

}  // namespace col_piv_qr

namespace bidiagonal {

Result<GpuBidiagonalFactors> bidiagonalize(const WebGpuDevice& device, DeviceView<2> a) {
    const auto [m, n] = a.layout.shape;
    // Tested before the layout is validated, so a wide operand gets this message whatever else is
    // wrong with it. A 2 x 3 operand is refused, 3 x 3 and 3 x 0 go on.
    if (m < n) {
        return tarvex_core::dispatch_error(
            base::cat("Bidiagonalization requires m ≥ n, got shape [", m, ", ", n, "]"));
    }
    // n = 0 (m >= n) leaves no element: the layout fits any buffer and nothing is read back.
    auto host =
        TRY(detail::on_host(device, a, "Bidiagonalization failed: ", {{m, m}, {m, n}, {n, n}},
                            omnar_ops::bidiagonal::bidiagonalize));
    // The order u, b, v matches the extents above: a 4 x 2 operand uploads 16, 8 and 4 values.
    // With n = 0 all three buffers are empty, u included, although the record keeps m.
    auto factors = TRY(detail::upload_factors<3>(device, host, [](const auto& f) {
        return std::array<std::span<const float>, 3>{f.u.storage(), f.b.storage(), f.v.storage()};
    }));
    return GpuBidiagonalFactors{m, n, std::move(factors[0]), std::move(factors[1]),
                                std::move(factors[2])};
}

}  // namespace bidiagonal

}  // namespace tarvex_webgpu::decomposition
