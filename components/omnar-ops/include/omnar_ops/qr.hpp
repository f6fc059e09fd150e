// The packed Householder QR record, A = Q·R, as the blocked device QR fills it.
//
// `qr` holds R on and above the diagonal and, below it, the tails of the reflectors; the
// leading entry of each reflector lives in `heads` (the diagonal belongs to R) and its scale
// in `tau`. No host routine builds this record: the accessors only unpack it.
#pragma once

#include <cstddef>
#include <vector>

#include "omnar/array.hpp"

namespace omnar_ops {

struct QrDecomposition {
    std::vector<float>
        qr;  // m·n row-major: R on and above the diagonal, qr[i][k] = v_k[i − k] below
    std::vector<float> heads;  // v_k[0], one per reflector
    std::vector<float> tau;    // H_k = I − tau[k]·v_k·v_kᵀ; 0.0 means H_k = I
    std::size_t m = 0;
    std::size_t n = 0;

    // Q = H_0·H_1·…·H_{p−1}, p = min(m, n), as [m, m]. Fewer than p heads or taus, or a `qr`
    // of other than m·n values, is a fatal assertion.
    omnar::Array<2> q() const;
    // R as [m, n]: the packed entries on and above the diagonal, zeros below.
    omnar::Array<2> r() const;
};

}  // namespace omnar_ops
