// The module's table: every callable of pytarvex in one place, each a row with the name and
// parameters that Python sees, its doc and the implementation it runs. The classes list their
// methods, properties and operators in the order of their attributes; the module functions come
// in the order in which the module adds them (`__all__`). A row names its implementation, so one
// that is missing, or whose parameters differ from the row's, does not build.
#include <type_traits>

#include "base/fatal.hpp"
#include "callables.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/rows.hpp"
#include "tarvex_python/device.hpp"
#include "tarvex_python/module.hpp"
#include "tarvex_python/sparse.hpp"

namespace tarvex_python {

namespace {

using namespace binding;
using namespace callables;

// ---- Device ----------------------------------------------------------------------------------

const PyGetSetDef device_properties[] = {
    property<device_backend_name>("backend_name", "Get the backend name."),
};

// The instance size and the deallocator have to describe the same C struct, here PyDevice: the
// size tells the interpreter how many bytes to allocate for an object, and the deallocator later
// reads those bytes as that struct. Device names a deallocator of its own, where the other two
// classes instantiate dealloc_instance for their struct. With the method and operator lists empty,
// backend_name is the one attribute this definition adds besides construction. By CPython's
// convention for dotted type names, the part before the last dot becomes the reported module, so
// the class shows up as Device in builtins.
const ClassDefinition device_class = {
    .type_name = "builtins.Device",
    .constructor = constructor<Signature{"Device", {"backend"}, 0}, device_new,
                               "Python wrapper around a compute device.">(),
    .basic_size = instance_size<PyDevice>(),
    .dealloc = &device_dealloc,
    .methods = {},
    .properties = device_properties,
    .operators = {},
};

// ---- Array -----------------------------------------------------------------------------------

const MethodRow array_methods[] = {
    static_method<Signature{"Array.zeros", {"len", "device"}}, array_zeros,
                  "Allocate a zeroed array of a given length on the GPU.">(),
    static_method<Signature{"Array.from_numpy", {"arr", "device"}}, array_from_numpy,
                  "Create an Array from a contiguous NumPy array.">(),
    method<Signature{"Array.reshape", {"shape"}}, array_reshape,
           "Reshape the array to a new shape.">(),
    method<Signature{"Array.tolist"}, array_tolist, "Download array data to a Python list.">(),
    method<Signature{"Array.to_numpy"}, array_to_numpy,
           "Download array data to a NumPy 1D array.">(),
    method<Signature{"Array.exp"}, Unary<ops::ExpOp>::method>(),
    method<Signature{"Array.log"}, Unary<ops::LnOp>::method>(),
    method<Signature{"Array.sin"}, Unary<ops::SinOp>::method>(),
    method<Signature{"Array.cos"}, Unary<ops::CosOp>::method>(),
    method<Signature{"Array.sqrt"}, Unary<ops::SqrtOp>::method>(),
    method<Signature{"Array.abs"}, Unary<ops::AbsOp>::method>(),
    method<Signature{"Array.neg"}, Unary<ops::NegOp>::method>(),
    method<Signature{"Array.matmul", {"other"}}, array_matmul>(),
    method<Signature{"Array.dot", {"other"}}, array_dot>(),
    method<Signature{"Array.trace"}, array_trace>(),
    method<Signature{"Array.kron", {"other"}}, array_kron,
           "Kronecker product `kron(self, other)` of two 2-D arrays.">(),
    method<Signature{"Array.batched_matmul", {"other"}}, array_batched_matmul,
           "Batched matrix multiply: `[batch, m, k] @ [batch, k, n] -> [batch, m, n]`.">(),
    method<Signature{"Array.det"}, array_det,
           "Determinant of a square matrix (returned as a length-1 array).">(),
    method<Signature{"Array.matexp"}, array_matexp,
           "Matrix exponential `expm(A)` of a square matrix.">(),
    method<Signature{"Array.matpow", {"exponent"}}, array_matpow,
           "Integer matrix power `A**exponent` of a square matrix.">(),
    method<Signature{"Array.matrix_rank"}, array_matrix_rank,
           "Numerical rank of a 2-D matrix (default tolerance), returned as an int.">(),
    method<Signature{"Array.pinv"}, array_pinv,
           "Moore-Penrose pseudo-inverse of a 2-D matrix (shape `[cols, rows]`).">(),
    method<Signature{"Array.sum"}, WholeReduction<Reduction::Sum>::method>(),
    method<Signature{"Array.min"}, WholeReduction<Reduction::Min>::method>(),
    method<Signature{"Array.max"}, WholeReduction<Reduction::Max>::method>(),
    method<Signature{"Array.mean"}, WholeReduction<Reduction::Mean>::method>(),
    method<Signature{"Array.sum_axis", {"axis"}}, AxisReduction<Reduction::Sum>::method,
           "Sum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.mean_axis", {"axis"}}, AxisReduction<Reduction::Mean>::method,
           "Mean along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.min_axis", {"axis"}}, AxisReduction<Reduction::Min>::method,
           "Minimum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.max_axis", {"axis"}}, AxisReduction<Reduction::Max>::method,
           "Maximum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.norm_l1"}, NormOf<Norm::L1>::method>(),
    method<Signature{"Array.norm_l2"}, NormOf<Norm::L2>::method>(),
    method<Signature{"Array.norm_max"}, NormOf<Norm::Max>::method>(),
    method<Signature{"Array.cumsum", {"axis"}}, array_cumsum,
           "Cumulative sum along `axis` (0 or 1); output keeps the input shape.">(),
};

// Both are attributes, read without a call: a.len works although len(a) is refused, because the
// class fills no length slot. The null doc leaves shape without a docstring, which CPython reports
// as None. The array has no closing zero entry of the kind that CPython's own getset tables end
// with, so its length has to be taken from the array type; code handing it straight to the
// interpreter would first have to append one.
const PyGetSetDef array_properties[] = {
    property<array_shape>("shape", nullptr),
    property<array_len>("len", "Get the length of the array."),
};

// The number protocol has these five and no other slot: the interpreter's defaults refuse unary
// minus, abs(), @, //, % and len().
const PyType_Slot array_operators[] = {
    number_slot<Py_nb_add, Binary<ops::AddOp>::operator_slot>(),
    number_slot<Py_nb_subtract, Binary<ops::SubOp>::operator_slot>(),
    number_slot<Py_nb_multiply, Binary<ops::MulOp>::operator_slot>(),
    number_slot<Py_nb_true_divide, Binary<ops::DivOp>::operator_slot>(),
    number_slot<Py_nb_power, power_slot>(),
};

// Python code gets an Array from this constructor or from the static methods zeros and from_numpy,
// as well as from the operations that return one. Size and deallocator must both keep naming
// PyArray. This is the one class here with operators. Four of them share the Binary template, but
// power has its own power_slot: CPython's nb_power takes a third argument, the modulus of pow(a,
// b, m), so a two-operand slot function does not have the right signature for it. The module
// function pow has no such argument and uses Binary like its neighbours.
const ClassDefinition array_class = {
    .type_name = "builtins.Array",
    .constructor = constructor<Signature{"Array", {"data", "device"}}, array_new,
                               "Python wrapper around a GPU-resident WebGpuBuffer<f32>.">(),
    .basic_size = instance_size<PyArray>(),
    .dealloc = &dealloc_instance<PyArray>,
    .methods = array_methods,
    .properties = array_properties,
    .operators = array_operators,
};

// ---- SparseMatrix ----------------------------------------------------------------------------

const MethodRow sparse_matrix_methods[] = {
    static_method<Signature{"SparseMatrix.from_dense", {"arr"}}, sparse_from_dense,
                  "Create a SparseMatrix from a dense PyArray on the GPU.">(),
    method<Signature{"SparseMatrix.to_dense"}, sparse_to_dense,
           "Reconstruct the dense matrix as a PyArray.">(),
};

// Together with to_dense these two make up what the definition below gives an instance. The
// operations spmv, spmv_many and spmm are rows of the module table and not attributes of the
// class, so a new one of that kind belongs there. As with the Array properties, the table carries
// no end marker.
const PyGetSetDef sparse_matrix_properties[] = {
    property<sparse_shape>("shape", "shape of the matrix: (rows, cols)"),
    property<sparse_nnz>("nnz", "number of non-zero elements"),
};

// No constructor: only `from_dense` makes one.
const ClassDefinition sparse_matrix_class = {
    .type_name = "builtins.SparseMatrix",
    .constructor = {.doc = "Python wrapper around a GPU-resident CSR matrix."},
    .basic_size = instance_size<PyCsrMatrix>(),
    .dealloc = &dealloc_instance<PyCsrMatrix>,
    .methods = sparse_matrix_methods,
    .properties = sparse_matrix_properties,
    .operators = {},
};

// ---- module functions, in `__all__` order ------------------------------------------------------

FunctionRow functions[] = {
    function<Signature{"add", {"a", "b"}}, Binary<ops::AddOp>::function>(),
    function<Signature{"sub", {"a", "b"}}, Binary<ops::SubOp>::function>(),
    function<Signature{"mul", {"a", "b"}}, Binary<ops::MulOp>::function>(),
    function<Signature{"div", {"a", "b"}}, Binary<ops::DivOp>::function>(),
    function<Signature{"pow", {"a", "b"}}, Binary<ops::PowOp>::function>(),
    function<Signature{"exp", {"a"}}, Unary<ops::ExpOp>::function>(),
    function<Signature{"log", {"a"}}, Unary<ops::LnOp>::function>(),
    function<Signature{"sin", {"a"}}, Unary<ops::SinOp>::function>(),
    function<Signature{"cos", {"a"}}, Unary<ops::CosOp>::function>(),
    function<Signature{"sqrt", {"a"}}, Unary<ops::SqrtOp>::function>(),
    function<Signature{"abs", {"a"}}, Unary<ops::AbsOp>::function>(),
    function<Signature{"neg", {"a"}}, Unary<ops::NegOp>::function>(),
    function<Signature{"sum", {"a"}}, WholeReduction<Reduction::Sum>::function>(),
    function<Signature{"min", {"a"}}, WholeReduction<Reduction::Min>::function>(),
    function<Signature{"max", {"a"}}, WholeReduction<Reduction::Max>::function>(),
    function<Signature{"mean", {"a"}}, WholeReduction<Reduction::Mean>::function>(),
    function<Signature{"matmul", {"a", "b"}}, matmul>(),
    function<Signature{"dot", {"a", "b"}}, dot>(),
    function<Signature{"trace", {"a"}}, trace>(),
    function<Signature{"norm_l1", {"a"}}, NormOf<Norm::L1>::function>(),
    function<Signature{"norm_l2", {"a"}}, NormOf<Norm::L2>::function>(),
    function<Signature{"norm_max", {"a"}}, NormOf<Norm::Max>::function>(),
    function<Signature{"cholesky", {"a"}}, cholesky>(),
    function<Signature{"lu", {"a"}}, lu>(),
    function<Signature{"hessenberg", {"a"}}, hessenberg,
             "Hessenberg reduction on the GPU: returns `(Q, H)` with `A = Q H Qᵀ`,\n"
             "`H` upper-Hessenberg, `Q` orthogonal. Mirrors `scipy.linalg.hessenberg`\n"
             "(which returns `(H, Q)`).">(),
    function<Signature{"full_piv_lu", {"a"}}, full_piv_lu,
             "Full-pivoting LU on the GPU: returns `(L, U, row_perm, col_perm)` with\n"
             "`A[row_perm][:, col_perm] = L U`, `L` unit-lower, `U` upper.">(),
    function<Signature{"bidiagonalize", {"a"}}, bidiagonalize,
             "Bidiagonalization on the GPU: `A = U B Vᵀ` with `B` upper-bidiagonal,\n"
             "`U`/`V` orthogonal. Returns `(U, B, V)` for `A` of shape `[m, n]`\n"
             "(`U: [m, m]`, `B: [m, n]`, `V: [n, n]`).">(),
    function<Signature{"qr", {"a"}}, qr>(),
    function<Signature{"col_piv_qr", {"a"}}, col_piv_qr>(),
    function<Signature{"svd", {"a"}}, svd>(),
    function<Signature{"symmetric_eigen", {"a"}}, symmetric_eigen>(),
    function<Signature{"singular_values", {"a"}}, singular_values>(),
    function<Signature{"schur", {"a"}}, schur>(),
    function<Signature{"bunch_kaufman", {"a"}}, bunch_kaufman>(),
    function<Signature{"matexp", {"a"}}, matexp>(),
    function<Signature{"pinv", {"a"}}, pinv>(),
    function<Signature{"eigenvalues", {"a"}}, eigenvalues>(),
    function<Signature{"spmv", {"a", "x"}}, spmv>(),
    function<Signature{"spmv_many", {"a", "x_batch"}}, spmv_many>(),
    function<Signature{"spmm", {"a", "b"}}, spmm>(),
    function<Signature{"uniform_with_seed", {"shape", "low", "high", "seed", "device"}},
             uniform_with_seed>(),
    function<Signature{"normal_with_seed", {"shape", "mean", "std_dev", "seed", "device"}},
             normal_with_seed>(),
};
// The array is declared without a size, so its extent is the number of rows written: 22 from add
// to norm_max, 15 from cholesky to eigenvalues and 5 from spmv to normal_with_seed make 42. Adding
// or dropping a row stops the build until this number is changed too, which makes a change of the
// public function list deliberate. Swapping two rows leaves the count at 42 and still builds, so
// keeping the order is up to whoever edits the table.
static_assert(std::extent_v<decltype(functions)> == 42, "the module has 42 functions");

}  // namespace

// The definitions above sit in an unnamed namespace and cannot be named from other source files;
// this function is how the binding layer reaches them by id. It is declared in the nested
// namespace binding, hence the qualified name. The reference returned points to a constant of
// static storage duration, so callers may keep it and must not free it.
const ClassDefinition& binding::class_definition(ClassId id) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when ClassId grows. A new class needs three things that agree: an enumerator, a
    // ClassDefinition above and a case that returns it.
    switch (id) {
        case ClassId::Device: return device_class;
        case ClassId::Array: return array_class;
        // Python cannot construct this class directly, yet it needs a definition like the others:
        // from_dense is a static method looked up on the class itself, so the type has to exist
        // before the first instance does.
        case ClassId::SparseMatrix: return sparse_matrix_class;
    }
    // Control gets here just when the id equals none of the three enumerators, for example an
    // integer cast to ClassId. There is no definition to refer to in that case, and running off
    // the end of a function that returns a reference is undefined behaviour, so the process is
    // stopped with a message instead of raising a Python error.
    base::fatal("unknown class id");
}

// The span views the table itself and copies nothing: element 0 is add and element 41 is
// normal_with_seed, and a caller has to walk it from front to back to keep the documented order.
// Unlike the class tables, the array is not const, so a write through the span changes the row for
// every later caller. The storage is static, so the span stays valid after the call and its holder
// owns nothing.
std::span<FunctionRow> module_functions() { return functions; }

}  // namespace tarvex_python
