// The WGSL text each operation marker stands for: one expression over `x` (unary) or over `lhs`
// and `rhs` (binary). The binary expression serves the array-array and the array-scalar kernel.
#pragma once

#include <string_view>

#include "tarvex_core/ops.hpp"

namespace tarvex_webgpu {

template <class Op>
struct WgslExpression;  // no text for an operation the GPU runtime does not run

namespace ops = tarvex_core::ops;

template <> struct WgslExpression<ops::LnOp> { static constexpr std::string_view text = "log(x)"; };
template <> struct WgslExpression<ops::AbsOp> { static constexpr std::string_view text = "abs(x)"; };
template <> struct WgslExpression<ops::CosOp> { static constexpr std::string_view text = "cos(x)"; };
template <> struct WgslExpression<ops::ExpOp> { static constexpr std::string_view text = "exp(x)"; };
template <> struct WgslExpression<ops::NegOp> { static constexpr std::string_view text = "-x"; };
template <> struct WgslExpression<ops::SinOp> { static constexpr std::string_view text = "sin(x)"; };
template <> struct WgslExpression<ops::SqrtOp> { static constexpr std::string_view text = "sqrt(x)"; };
template <> struct WgslExpression<ops::RecipOp> { static constexpr std::string_view text = "1.0 / x"; };
template <> struct WgslExpression<ops::IdentityOp> { static constexpr std::string_view text = "x"; };

template <> struct WgslExpression<ops::AddOp> { static constexpr std::string_view text = "lhs + rhs"; };
template <> struct WgslExpression<ops::SubOp> { static constexpr std::string_view text = "lhs - rhs"; };
template <> struct WgslExpression<ops::MulOp> { static constexpr std::string_view text = "lhs * rhs"; };
template <> struct WgslExpression<ops::DivOp> { static constexpr std::string_view text = "lhs / rhs"; };
template <> struct WgslExpression<ops::PowOp> { static constexpr std::string_view text = "pow(lhs, rhs)"; };

}  // namespace tarvex_webgpu
