// The matrix exponential as it was while its squarings held every entry at ±2^500, kept only to
// replay beside the current routine: an input whose squarings never passed 2^500 must give the
// same bits through both.
#pragma once

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops_previous {

struct HeldExponential {
    omnar::Array<2> result;
    bool held;  // a hold changed an entry: the squarings passed 2^500
};

omnar::Result<HeldExponential> matexp(const omnar::ArrayView& a);

}  // namespace omnar_ops_previous
