// The WGSL text each operation marker stands for: one expression over `x` (unary) or over `lhs`
// and `rhs` (binary). The binary expression serves the array-array and the array-scalar kernel.
// Expressions that call the element-wise float32 functions (tarvex_log, tarvex_exp, ...) say so
// with `float_math`, and those that call tarvex_pow also with `float_power`; their kernels carry
// those functions' WGSL.
// Reductions and scans carry an identity and a combine expression over `lhs` and `rhs`; a
// reduction also names, on the host, the float32 an empty input reduces to.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "tarvex_core/ops.hpp"

namespace tarvex_webgpu {

template <class Op>
struct WgslExpression;  // no text for an operation the GPU runtime does not run

namespace ops = tarvex_core::ops;

struct WithFloatMath {
    static constexpr bool float_math = true;
};

template <class Op>
concept UsesFloatMath = requires { WgslExpression<Op>::float_math; };

struct WithFloatPower : WithFloatMath {
    static constexpr bool float_power = true;
};

template <class Op>
concept UsesFloatPower = requires { WgslExpression<Op>::float_power; };

template <>
struct WgslExpression<ops::LnOp> : WithFloatMath {
    static constexpr std::string_view text = "tarvex_log(x)";
};
template <>
struct WgslExpression<ops::AbsOp> {
    static constexpr std::string_view text = "abs(x)";
};
template <>
struct WgslExpression<ops::CosOp> : WithFloatMath {
    static constexpr std::string_view text = "tarvex_cos(x)";
};
template <>
struct WgslExpression<ops::ExpOp> : WithFloatMath {
    static constexpr std::string_view text = "tarvex_exp(x)";
};
template <>
struct WgslExpression<ops::NegOp> {
    static constexpr std::string_view text = "-x";
};
template <>
struct WgslExpression<ops::SinOp> : WithFloatMath {
    static constexpr std::string_view text = "tarvex_sin(x)";
};
template <>
struct WgslExpression<ops::SqrtOp> {
    static constexpr std::string_view text = "sqrt(x)";
};
template <>
struct WgslExpression<ops::RecipOp> {
    static constexpr std::string_view text = "1.0 / x";
};
template <>
struct WgslExpression<ops::IdentityOp> {
    static constexpr std::string_view text = "x";
};

template <>
struct WgslExpression<ops::AddOp> {
    static constexpr std::string_view text = "lhs + rhs";
};
template <>
struct WgslExpression<ops::SubOp> {
    static constexpr std::string_view text = "lhs - rhs";
};
template <>
struct WgslExpression<ops::MulOp> {
    static constexpr std::string_view text = "lhs * rhs";
};
template <>
struct WgslExpression<ops::DivOp> {
    static constexpr std::string_view text = "lhs / rhs";
};
template <>
struct WgslExpression<ops::PowOp> : WithFloatPower {
    static constexpr std::string_view text = "tarvex_pow(lhs, rhs)";
};
// In the array-scalar kernel `rhs` is the number, here the left operand.
template <>
struct WgslExpression<ops::ReflectedDivOp> {
    static constexpr std::string_view text = "rhs / lhs";
};
template <>
struct WgslExpression<ops::ReflectedPowOp> : WithFloatPower {
    static constexpr std::string_view text = "tarvex_pow(rhs, lhs)";
};

template <class Op>
struct WgslReduction;

// Minimum and maximum follow IEEE 754 and NumPy: they combine from +inf / -inf, so infinities
// come through, and a NaN on either side wins, since WGSL's min and max may drop it. WGSL has no
// infinity literal, so the identities are bit patterns; NaN is tested on the bits because a
// compiler may fold `x != x` away. An empty input reduces to the largest finite float32 (or its
// negative), not to the identity: that is the documented empty result.
inline constexpr std::string_view kWgslNanPropagatingMin =
    "select(select(min(lhs, rhs), rhs, (bitcast<u32>(rhs) & 0x7fffffffu) > 0x7f800000u), lhs, "
    "(bitcast<u32>(lhs) & 0x7fffffffu) > 0x7f800000u)";
inline constexpr std::string_view kWgslNanPropagatingMax =
    "select(select(max(lhs, rhs), rhs, (bitcast<u32>(rhs) & 0x7fffffffu) > 0x7f800000u), lhs, "
    "(bitcast<u32>(lhs) & 0x7fffffffu) > 0x7f800000u)";

template <>
struct WgslReduction<ops::SumOp> {
    static constexpr std::string_view identity = "0.0";
    static constexpr std::string_view combine = "lhs + rhs";
    static constexpr float empty_result = std::bit_cast<float>(std::uint32_t{0x00000000});
};
template <>
struct WgslReduction<ops::MinOp> {
    static constexpr std::string_view identity = "bitcast<f32>(0x7f800000u)";
    static constexpr std::string_view combine = kWgslNanPropagatingMin;
    static constexpr float empty_result = std::bit_cast<float>(std::uint32_t{0x7F7FFFFF});
};
template <>
struct WgslReduction<ops::MaxOp> {
    static constexpr std::string_view identity = "bitcast<f32>(0xff800000u)";
    static constexpr std::string_view combine = kWgslNanPropagatingMax;
    static constexpr float empty_result = std::bit_cast<float>(std::uint32_t{0xFF7FFFFF});
};

template <class Op>
struct WgslScan;

template <>
struct WgslScan<ops::CumSumOp> {
    static constexpr std::string_view identity = "0.0";
    static constexpr std::string_view combine = "lhs + rhs";
};

}  // namespace tarvex_webgpu
