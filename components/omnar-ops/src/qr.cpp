// Unpacking the QR record. Q is formed by applying the reflectors to the identity from the last
// to the first, each as two passes over whole rows of Q so the inner loops run along rows;
// every product and sum is rounded on its own, in the order of the reflector's entries.
#include "omnar_ops/qr.hpp"

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

namespace {

void require_packed_values(const QrDecomposition& d) {
    if (d.qr.size() != d.m * d.n) [[unlikely]]
        base::fatal("invariant: QR record holds m·n packed values",
                    base::cat("m ", d.m, ", n ", d.n, ", values ", d.qr.size()));
}

}  // namespace

omnar::Array<2> QrDecomposition::q() const {
    require_packed_values(*this);
    const std::size_t p = std::min(m, n);
    if (heads.size() < p || tau.size() < p) [[unlikely]]
        base::fatal("invariant: QR record holds min(m, n) reflectors",
                    base::cat("min(m, n) ", p, ", heads ", heads.size(), ", tau ", tau.size()));
    std::vector<float> q(m * m, 0.0f);
    for (std::size_t i = 0; i < m; ++i) q[i * m + i] = 1.0f;
    std::vector<float> t(m);
    for (std::size_t k = p; k-- > 0;) {
        if (tau[k] == 0.0f) continue;
        float* const qk = &q[k * m];
        // t = v_kᵀ·Q, column by column but walked along rows.
        for (std::size_t j = 0; j < m; ++j) t[j] = heads[k] * qk[j];
        for (std::size_t i = k + 1; i < m; ++i) {
            const float vi = qr[i * n + k];
            const float* qi = &q[i * m];
            for (std::size_t j = 0; j < m; ++j) t[j] += vi * qi[j];
        }
        for (std::size_t j = 0; j < m; ++j) t[j] = t[j] * tau[k];
        for (std::size_t j = 0; j < m; ++j) qk[j] -= heads[k] * t[j];
        for (std::size_t i = k + 1; i < m; ++i) {
            const float vi = qr[i * n + k];
            float* qi = &q[i * m];
            for (std::size_t j = 0; j < m; ++j) qi[j] -= vi * t[j];
        }
    }
    return matrix_from_vec(m, m, std::move(q), "Q shape matches storage");
}

omnar::Array<2> QrDecomposition::r() const {
    require_packed_values(*this);
    std::vector<float> r(m * n, 0.0f);
    for (std::size_t i = 0; i < std::min(m, n); ++i)
        std::copy(qr.begin() + i * n + i, qr.begin() + (i + 1) * n, r.begin() + i * n + i);
    return matrix_from_vec(m, n, std::move(r), "R shape matches storage");
}

}  // namespace omnar_ops
