// Scaling and squaring with the (6, 6) Padé approximant. The cost is 5 + s matrix products
// (X², X⁴, X⁶, X·O, D⁻¹·N and s squarings) and one LU inversion; every product runs through
// the parallel host matrix product.
#include "omnar_ops/exponential.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "omnar_ops/dense.hpp"
#include "omnar_ops/lu.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::exponential {

namespace {

constexpr int PADE_DEGREE = 6;
constexpr std::uint32_t MAX_SCALING = 1024;  // exclusive

// The ∞-norm: the largest row sum of magnitudes, each summed in column order in float. A NaN
// row sum never replaces the maximum.
float infinity_norm(const omnar::ArrayView& a) {
    const auto& layout = a.layout();
    const auto [rows, cols] = layout.shape;
    const auto data = a.data();
    const bool in_storage = a.contiguous_elements().has_value();
    float norm = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        float row_sum = 0.0f;
        for (std::size_t j = 0; j < cols; ++j) {
            std::size_t at = layout.offset + i * cols + j;
            if (!in_storage) {
                const std::array<std::size_t, 2> index{i, j};
                const auto offset = omnar::kernels::physical_offset(layout.shape, layout.strides,
                                                                    layout.offset, index);
                if (!offset) base::fatal("in bounds", omnar::debug_string(offset.error()));
                at = *offset;
            }
            base::fatal_unless(at < data.size(), "in bounds");
            row_sum += std::abs(data[at]);
        }
        if (row_sum > norm) norm = row_sum;
    }
    return norm;
}

bool any_non_finite(const omnar::ArrayView& a) {
    for (auto it = a.elements(); const float* x = it.next();)
        if (is_non_finite(*x)) return true;
    return false;
}

// c₀ .. c₆ of the diagonal (6, 6) Padé approximant of e^x.
std::array<double, PADE_DEGREE + 1> pade_coefficients() {
    std::array<double, PADE_DEGREE + 1> c{};
    c[0] = 1.0;
    for (int k = 1; k <= PADE_DEGREE; ++k) {
        const double numerator = c[k - 1] * ((PADE_DEGREE - k) + 1);
        const double denominator = static_cast<double>(k * ((2 * PADE_DEGREE - k) + 1));
        c[k] = numerator / denominator;
    }
    return c;
}

omnar::Array<2> identity(std::size_t n) {
    std::vector<float> values(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) values[i * n + i] = 1.0f;
    return matrix_from_vec(n, n, std::move(values), "identity square storage matches shape");
}

omnar::Array<2> term(const omnar::Array<2>& x, double coefficient) {
    return dense::scale(x.view(), static_cast<float>(coefficient));
}

}  // namespace

omnar::Result<std::uint32_t> scaling_exponent(float norm) {
    std::uint32_t s = 0;
    while (norm > 0.5f) {
        if (s + 1 == MAX_SCALING)
            return omnar::storage_error("matrix exponential scaling exponent overflow");
        norm = norm * 0.5f;
        ++s;
    }
    return s;
}

omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a) {
    auto order = TRY(require_square(a));
    const std::size_t n = order;
    if (any_non_finite(a))
        return omnar::storage_error("matrix exponential requires finite entries");
    if (n == 0) return matrix_from_vec(0, 0, {}, "empty shape matches empty vec");

    auto s = TRY(scaling_exponent(infinity_norm(a)));
    const auto x = dense::scale(a, static_cast<float>(std::ldexp(1.0, -static_cast<int>(s))));
    const auto c = pade_coefficients();
    const auto eye = identity(n);

    // Products of square operands of one order cannot fail; an error would pass unchanged.
    auto x2 = TRY(dense::mul(x.view(), x.view()));
    auto x4 = TRY(dense::mul(x2.view(), x2.view()));
    auto x6 = TRY(dense::mul(x2.view(), x4.view()));
    const auto even =
        dense::add(dense::add(dense::add(term(eye, c[0]).view(), term(x2, c[2]).view()).view(),
                              term(x4, c[4]).view())
                       .view(),
                   term(x6, c[6]).view());
    const auto odd = dense::add(dense::add(term(eye, c[1]).view(), term(x2, c[3]).view()).view(),
                                term(x4, c[5]).view());
    auto w = TRY(dense::mul(x.view(), odd.view()));
    const auto numerator = dense::add(even.view(), w.view());
    const auto denominator = dense::sub(even.view(), w.view());

    auto inverse = TRY(lu::inv(denominator.view()));
    auto f = dense::mul(inverse.view(), numerator.view());
    for (std::uint32_t i = 0; f && i < s; ++i) f = dense::mul(f->view(), f->view());
    return f;
}

}  // namespace omnar_ops::exponential
