// Operation marker types: empty types that select a kernel and its WGSL expressions at build
// time. Each marker's type identity is part of the pipeline-cache key, so every operation is
// its own type. The GPU runtime attaches the WGSL text to each marker.
#pragma once

#include <concepts>

namespace tarvex_core::ops {

struct UnaryOpTag {};      // one expression over the input element `x`
struct BinaryOpTag {};     // one expression over `lhs` and `rhs`
struct ReductionOpTag {};  // an identity literal and a combine expression over `lhs` and `rhs`
struct ScanOpTag {};       // likewise, for the per-axis scan

template <class Op>
concept UnaryOp = std::derived_from<Op, UnaryOpTag>;
template <class Op>
concept BinaryOp = std::derived_from<Op, BinaryOpTag>;
template <class Op>
concept ReductionOp = std::derived_from<Op, ReductionOpTag>;
template <class Op>
concept ScanOp = std::derived_from<Op, ScanOpTag>;

struct AbsOp : UnaryOpTag {};
struct CosOp : UnaryOpTag {};
struct ExpOp : UnaryOpTag {};
struct LnOp : UnaryOpTag {};
struct NegOp : UnaryOpTag {};
struct RecipOp : UnaryOpTag {};
struct SinOp : UnaryOpTag {};
struct SqrtOp : UnaryOpTag {};
struct IdentityOp : UnaryOpTag {};  // the copy: strided copy and broadcast materialisation

struct AddOp : BinaryOpTag {};
struct SubOp : BinaryOpTag {};
struct MulOp : BinaryOpTag {};
struct DivOp : BinaryOpTag {};
struct PowOp : BinaryOpTag {};
// The number on the left of an array, as a kernel of its own: s / a[i] is one rounded division
// and s ** a[i] the power of the same operands as PowOp.
struct ReflectedDivOp : BinaryOpTag {};
struct ReflectedPowOp : BinaryOpTag {};

struct SumOp : ReductionOpTag {};
struct MaxOp : ReductionOpTag {};
struct MinOp : ReductionOpTag {};

struct CumSumOp : ScanOpTag {};

}  // namespace tarvex_core::ops
