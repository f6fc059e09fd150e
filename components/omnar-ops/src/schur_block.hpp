// The standard form of a 2 × 2 diagonal block of the real Schur form.
//
// A block with real eigenvalues becomes upper triangular (c = 0, the eigenvalues on the
// diagonal); a complex pair gets equal diagonal entries and off-diagonal entries of opposite
// signs, so its eigenvalues are a ± i·sqrt(|b|)·sqrt(|c|). The eigenvalues are never formed
// from the trace and the determinant: that difference of products cancels for close pairs
// (a rotation by 1e-4 would give 1 twice). Every quantity is a ratio, a difference of
// neighbouring entries or a product of square roots, so the block's own scale never overflows
// or underflows on the way, and the result carries no error beyond a small multiple of
// eps·‖block‖.
#pragma once

#include "pellor/complex.hpp"

namespace omnar_ops::schur::standardize {

// The block [[a, b], [c, d]] in standard form and the rotation R = [[cs, −sn], [sn, cs]] with
// original = R·block·Rᵀ.
struct StandardBlock {
    float a, b, c, d;
    float cs, sn;

    // The eigenvalues: a complex pair with the positive imaginary part first, or a then d.
    pellor::Complex<float> first() const;
    pellor::Complex<float> second() const;
};

StandardBlock standard_block(float a, float b, float c, float d);

}  // namespace omnar_ops::schur::standardize
