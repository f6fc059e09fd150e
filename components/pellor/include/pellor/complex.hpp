// The complex element type of eigenvalue results: real part, then imaginary part, 8 bytes with
// no padding, so a vector of them is NumPy's complex64 byte for byte.
#pragma once

#include <type_traits>

namespace pellor {

template <class T>
struct Complex {
    T re;
    T im;
    friend bool operator==(const Complex&, const Complex&) = default;
};

static_assert(sizeof(Complex<float>) == 8 && alignof(Complex<float>) == 4);
static_assert(std::is_trivially_copyable_v<Complex<float>>);

}  // namespace pellor
