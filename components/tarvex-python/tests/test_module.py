"""The module as a whole: what import adds, the signatures, and how calls bind their arguments."""
import inspect
import re
import os
import subprocess
import sys

import pytest

import pytarvex

FUNCTIONS = [
    ("add", "(a, b)"), ("sub", "(a, b)"), ("mul", "(a, b)"), ("div", "(a, b)"), ("pow", "(a, b)"),
    ("exp", "(a)"), ("log", "(a)"), ("sin", "(a)"), ("cos", "(a)"), ("sqrt", "(a)"), ("abs", "(a)"),
    ("neg", "(a)"), ("sum", "(a)"), ("min", "(a)"), ("max", "(a)"), ("mean", "(a)"),
    ("matmul", "(a, b)"), ("dot", "(a, b)"), ("trace", "(a)"), ("norm_l1", "(a)"), ("norm_l2", "(a)"),
    ("norm_max", "(a)"), ("cholesky", "(a)"), ("lu", "(a)"), ("hessenberg", "(a)"),
    ("full_piv_lu", "(a)"), ("bidiagonalize", "(a)"), ("qr", "(a)"), ("col_piv_qr", "(a)"),
    ("svd", "(a)"), ("symmetric_eigen", "(a)"), ("singular_values", "(a)"), ("schur", "(a)"),
    ("bunch_kaufman", "(a)"), ("matexp", "(a)"), ("pinv", "(a)"), ("eigenvalues", "(a)"),
    ("spmv", "(a, x)"), ("spmv_many", "(a, x_batch)"), ("spmm", "(a, b)"),
    ("uniform_with_seed", "(shape, low, high, seed, device)"),
    ("normal_with_seed", "(shape, mean, std_dev, seed, device)"),
]

METHODS = [
    ("Array", "(data, device)"),
    ("Device", "(backend=None)"),
    ("Array.zeros", "(len, device)"),
    ("Array.from_numpy", "(arr, device)"),
    ("Array.reshape", "(self, /, shape)"),
    ("Array.tolist", "(self, /)"),
    ("Array.to_numpy", "(self, /)"),
] + [(f"Array.{name}", "(self, /)") for name in (
    "exp", "log", "sin", "cos", "sqrt", "abs", "neg", "sum", "min", "max", "mean", "norm_l1", "norm_l2", "norm_max",
    "trace", "det", "matexp", "matrix_rank", "pinv")
] + [(f"Array.{name}", "(self, /, axis)") for name in ("sum_axis", "mean_axis", "min_axis", "max_axis", "cumsum")
     ] + [(f"Array.{name}", "(self, /, other)") for name in ("matmul", "dot", "kron", "batched_matmul")] + [
    ("Array.matpow", "(self, /, exponent)"),
    ("SparseMatrix.from_dense", "(arr)"),
    ("SparseMatrix.to_dense", "(self, /)"),
]


def resolve(dotted):
    target = pytarvex
    for part in dotted.split("."):
        target = getattr(target, part)
    return target


def test_all_lists_classes_then_functions_in_table_order():
    assert pytarvex.__all__ == ["Device", "Array", "SparseMatrix"] + [name for name, _ in FUNCTIONS]


def test_module_has_no_other_public_attributes():
    public = {name for name in vars(pytarvex) if not name.startswith("__")}
    assert public == set(pytarvex.__all__)


def test_module_doc():
    assert pytarvex.__doc__ == "PyTarvex extension module definition."


@pytest.mark.parametrize("name, signature", FUNCTIONS)
def test_function_signature(name, signature):
    function = getattr(pytarvex, name)
    assert str(inspect.signature(function)) == signature
    assert function.__module__ == "pytarvex"


@pytest.mark.parametrize("name, signature", METHODS)
def test_class_and_method_signatures(name, signature):
    assert str(inspect.signature(resolve(name))) == signature


@pytest.mark.parametrize("name, doc", [
    ("Array.zeros", "Allocate a zeroed array of a given length on the GPU."),
    ("Array.from_numpy", "Create an Array from a contiguous NumPy array."),
    ("Array.reshape", "Reshape the array to a new shape."),
    ("Array.tolist", "Download array data to a Python list."),
    ("Array.to_numpy", "Download array data to a NumPy 1D array."),
    ("Array.len", "Get the length of the array."),
    ("Device.backend_name", "Get the backend name."),
    ("Device", "Python wrapper around a compute device."),
    ("Array", "Python wrapper around a GPU-resident WebGpuBuffer<f32>."),
    ("SparseMatrix", "Python wrapper around a GPU-resident CSR matrix."),
    ("Array.sum_axis", "Sum along `axis` (0 or 1); the reduced axis is removed (1-D result)."),
    ("Array.mean_axis", "Mean along `axis` (0 or 1); the reduced axis is removed (1-D result)."),
    ("Array.min_axis", "Minimum along `axis` (0 or 1); the reduced axis is removed (1-D result)."),
    ("Array.max_axis", "Maximum along `axis` (0 or 1); the reduced axis is removed (1-D result)."),
    ("Array.cumsum", "Cumulative sum along `axis` (0 or 1); output keeps the input shape."),
    ("Array.kron", "Kronecker product `kron(self, other)` of two 2-D arrays."),
    ("Array.batched_matmul", "Batched matrix multiply: `[batch, m, k] @ [batch, k, n] -> [batch, m, n]`."),
    ("Array.det", "Determinant of a square matrix (returned as a length-1 array)."),
    ("Array.matexp", "Matrix exponential `expm(A)` of a square matrix."),
    ("Array.matpow", "Integer matrix power `A**exponent` of a square matrix."),
    ("Array.matrix_rank", "Numerical rank of a 2-D matrix (default tolerance), returned as an int."),
    ("Array.pinv", "Moore-Penrose pseudo-inverse of a 2-D matrix (shape `[cols, rows]`)."),
    ("Array.sum", None),
    ("Array.matmul", None),
    ("SparseMatrix.from_dense", "Create a SparseMatrix from a dense PyArray on the GPU."),
    ("SparseMatrix.to_dense", "Reconstruct the dense matrix as a PyArray."),
    ("SparseMatrix.shape", "shape of the matrix: (rows, cols)"),
    ("SparseMatrix.nnz", "number of non-zero elements"),
    ("full_piv_lu", "Full-pivoting LU on the GPU: returns `(L, U, row_perm, col_perm)` with\n"
                    "`A[row_perm][:, col_perm] = L U`, `L` unit-lower, `U` upper."),
    ("bidiagonalize", "Bidiagonalization on the GPU: `A = U B Vᵀ` with `B` upper-bidiagonal,\n`U`/`V` orthogonal. "
                      "Returns `(U, B, V)` for `A` of shape `[m, n]`\n(`U: [m, m]`, `B: [m, n]`, `V: [n, n]`)."),
    ("lu", None),
    ("svd", None),
    ("hessenberg", "Hessenberg reduction on the GPU: returns `(Q, H)` with `A = Q H Qᵀ`,\n`H` upper-Hessenberg, "
                   "`Q` orthogonal. Mirrors `scipy.linalg.hessenberg`\n(which returns `(H, Q)`)."),
])
def test_descriptions(name, doc):
    assert resolve(name).__doc__ == doc


@pytest.mark.parametrize("cls", ["Device", "Array", "SparseMatrix"])
def test_classes_are_builtins_without_subclassing(cls):
    klass = getattr(pytarvex, cls)
    assert klass.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (klass,), {})


def test_sparse_matrix_cannot_be_instantiated():
    with pytest.raises(TypeError, match=r"^cannot create 'builtins\.SparseMatrix' instances$"):
        pytarvex.SparseMatrix()


def test_result_type_module_is_builtins(device):
    assert type(pytarvex.Array.zeros(3, device)).__module__ == "builtins"


@pytest.mark.parametrize("call, message", [
    (lambda d: pytarvex.Array.zeros(3), "Array.zeros() missing 1 required positional argument: 'device'"),
    (lambda d: pytarvex.Array.zeros(), "Array.zeros() missing 2 required positional arguments: 'len' and 'device'"),
    (lambda d: pytarvex.uniform_with_seed([1], 0.0),
     "uniform_with_seed() missing 3 required positional arguments: 'high', 'seed', and 'device'"),
    (lambda d: pytarvex.add(1), "add() missing 1 required positional argument: 'b'"),
    (lambda d: pytarvex.add(1, 2, 3), "add() takes 2 positional arguments but 3 were given"),
    (lambda d: pytarvex.Array.zeros(1, d).reshape([1], [1]),
     "Array.reshape() takes 1 positional arguments but 2 were given"),
    (lambda d: pytarvex.Device("webgpu", 2), "Device() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda d: pytarvex.add(1, 2, c=3), "add() got an unexpected keyword argument 'c'"),
    (lambda d: pytarvex.add(1, a=2), "add() got multiple values for argument 'a'"),
    (lambda d: pytarvex.Array([1.0], d, device=d), "Array() got multiple values for argument 'device'"),
    (lambda d: pytarvex.Device(name="webgpu"), "Device() got an unexpected keyword argument 'name'"),
])
def test_wrong_calls_raise_cpython_style_type_errors(device, call, message):
    with pytest.raises(TypeError) as caught:
        call(device)
    assert str(caught.value) == message


def test_every_parameter_binds_by_keyword(device):
    x = pytarvex.Array([1.0, 2.0], device)
    y = pytarvex.Array([3.0, 5.0], device)
    assert pytarvex.add(a=x, b=y).tolist() == [4.0, 7.0]
    assert pytarvex.add(b=y, a=x).tolist() == [4.0, 7.0]
    assert pytarvex.Array(device=device, data=[1.0]).tolist() == [1.0]
    assert pytarvex.Array.zeros(device=device, len=2).tolist() == [0.0, 0.0]
    assert x.reshape(shape=[2, 1]).shape == [2, 1]
    assert pytarvex.Device(backend="webgpu").backend_name == "webgpu"


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)


def test_import_starts_no_thread_and_loads_no_numpy():
    done = run_python(
        "import os, sys\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import pytarvex\n"
        "after = len(os.listdir('/proc/self/task'))\n"
        "print(before, after, 'numpy' in sys.modules)\n")
    assert done.returncode == 0, done.stderr
    before, after, numpy_loaded = done.stdout.split()
    assert before == after
    assert numpy_loaded == "False"


def test_reimport_after_removal_adds_the_same_types():
    done = run_python(
        "import sys, pytarvex\n"
        "first = pytarvex.Array\n"
        "del sys.modules['pytarvex']\n"
        "import pytarvex as again\n"
        "assert again.Array is first and again.__all__[:3] == ['Device', 'Array', 'SparseMatrix']\n")
    assert done.returncode == 0, done.stderr


def test_fatal_assertion_is_not_a_module_attribute():
    assert not hasattr(pytarvex, "FatalAssertion")


# ---- every callable's text signature agrees with how its arguments bind ----------------------
# Found by introspection, not listed: a callable added later is checked too. What the binder
# does is read from its own TypeErrors, which name the callable and the parameter.

def all_callables():
    """(qualified name, owning class or None, the callable) for every function, method and
    constructor of the module."""
    found = []
    for name in pytarvex.__all__:
        value = getattr(pytarvex, name)
        if isinstance(value, type):
            if value is not pytarvex.SparseMatrix:  # it has no constructor
                found.append((name, None, value))
            for member, descriptor in vars(value).items():
                if not member.startswith("__") and not inspect.isgetsetdescriptor(descriptor):
                    found.append((f"{name}.{member}", value, getattr(value, member)))
        else:
            found.append((name, None, value))
    return found


CALLABLES = all_callables()


def parameters(function):
    """The names and the count of required ones, as inspect.signature reads the text signature."""
    listed = [p for p in inspect.signature(function).parameters.values() if p.name != "self"]
    return [p.name for p in listed], sum(p.default is inspect.Parameter.empty for p in listed)


@pytest.fixture(scope="module")
def receivers(device):
    """An instance of each class, to call methods on; methods run only until binding fails."""
    array = pytarvex.Array.zeros(4, device).reshape([2, 2])
    return {pytarvex.Array: array, pytarvex.SparseMatrix: pytarvex.SparseMatrix.from_dense(array)}


def caller(owner, function, receivers):
    """Calls the callable (a method on an instance of its class) with the given arguments."""
    if owner is not None and inspect.ismethoddescriptor(function):
        return getattr(receivers[owner], function.__name__)
    return function


def type_error(call, *args, **kwargs):
    with pytest.raises(TypeError) as caught:
        call(*args, **kwargs)
    return str(caught.value)


def test_introspection_finds_every_callable():
    # 42 functions, the constructors of Device and Array, 34 members of Array, 2 of SparseMatrix
    assert len(CALLABLES) == 42 + 2 + 34 + 2


@pytest.mark.parametrize("qualname, owner, function", CALLABLES, ids=[c[0] for c in CALLABLES])
def test_text_signature_names_what_the_binder_binds(receivers, qualname, owner, function):
    assert function.__text_signature__ is not None  # CPython parsed it off the doc string
    names, required = parameters(function)
    call = caller(owner, function, receivers)
    if not names:  # a method without parameters refuses any argument, in CPython's words
        assert type_error(call, None) == f"{qualname}() takes no arguments (1 given)"
        return
    # The i-th positional parameter is the one of the i-th name: given both ways, it is a repeat.
    for i, name in enumerate(names):
        message = type_error(call, *[None] * (i + 1), **{name: None})
        assert message == f"{qualname}() got multiple values for argument '{name}'"
    too_many = type_error(call, *[None] * (len(names) + 1))
    counted = re.fullmatch(rf"{re.escape(qualname)}\(\) takes (?:from (\d+) to )?(\d+) positional arguments "
                           rf"but {len(names) + 1} were given", too_many)
    assert counted, too_many
    assert int(counted[2]) == len(names) and int(counted[1] or counted[2]) == required
    assert type_error(call, not_a_parameter=None) == (
        f"{qualname}() got an unexpected keyword argument 'not_a_parameter'")
    if required:
        missing = type_error(call)
        assert missing.startswith(f"{qualname}() missing {required} required positional argument")
        assert re.findall(r"'(\w+)'", missing) == names[:required]
