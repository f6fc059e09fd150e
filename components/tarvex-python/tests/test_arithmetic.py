"""Operators and element-wise functions, against NumPy's float32 results."""
import operator

import numpy as np
import pytest

import pytarvex

RNG = np.random.default_rng(20261216)
X = RNG.uniform(-4.0, 4.0, 300).astype(np.float32)     # 300 > 256: two workgroups
Y = RNG.uniform(0.5, 4.0, 300).astype(np.float32)       # no zeros: a fine divisor and power base
POSITIVE = RNG.uniform(0.05, 3.0, 300).astype(np.float32)


def upload(device, values, shape=None):
    array = pytarvex.Array.from_numpy(np.ascontiguousarray(values, dtype=np.float32).ravel(), device)
    return array if shape is None else array.reshape(shape)


def download(array):
    return array.to_numpy()


# (operator, NumPy oracle, relative tolerance): + - * / are rounded once as in NumPy; the power of
# a positive base is within 1 ulp of the exact result, as NumPy's float32 power is: two ulps apart.
OPERATORS = [
    ("+", operator.add, 0.0),
    ("-", operator.sub, 0.0),
    ("*", operator.mul, 0.0),
    ("/", operator.truediv, 0.0),
    ("**", np.power, 2.5e-7),
]


def base_for(symbol):
    return POSITIVE if symbol == "**" else X   # a negative base needs an integer exponent


@pytest.mark.parametrize("symbol, oracle, rtol", OPERATORS)
@pytest.mark.parametrize("shape", [None, [20, 15], [3, 10, 10]])
def test_array_with_array(device, symbol, oracle, rtol, shape):
    lhs, rhs = base_for(symbol), Y
    a, b = upload(device, lhs, shape), upload(device, rhs, shape)
    result = oracle(a, b)
    assert result.shape == (shape or [300])
    np.testing.assert_allclose(download(result), oracle(lhs, rhs), rtol=rtol, atol=0)


@pytest.mark.parametrize("symbol, oracle, rtol", OPERATORS)
@pytest.mark.parametrize("scalar", [1, 1.5, True, np.float32(2.0), np.float64(0.75), 3])
def test_array_with_number(device, symbol, oracle, rtol, scalar):
    lhs = base_for(symbol)
    result = oracle(upload(device, lhs), scalar)
    np.testing.assert_allclose(download(result), oracle(lhs, np.float32(scalar)), rtol=rtol, atol=0)


# The number on the left: s - a is (-a) + s; s / a is one division and s ** a the power of the
# same operands, so they equal the forward results with the operands swapped.
REFLECTED = [
    ("+", lambda s, a: a + s, 0.0),
    ("-", lambda s, a: -a + s, 0.0),
    ("*", lambda s, a: a * s, 0.0),
    ("/", lambda s, a: s / a, 0.0),
    ("**", lambda s, a: np.power(s, a), 2.5e-7),
]


@pytest.mark.parametrize("symbol, oracle, rtol", REFLECTED)
@pytest.mark.parametrize("scalar", [2, 0.5, 10.0])
def test_number_with_array(device, symbol, oracle, rtol, scalar):
    apply = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "**": pow}[symbol]
    values = Y if symbol == "/" else X
    result = apply(scalar, upload(device, values, [30, 10]))
    assert result.shape == [30, 10]
    np.testing.assert_allclose(download(result), oracle(np.float32(scalar), values), rtol=rtol, atol=1e-37)


def test_reflected_forms_equal_forward_forms(device):
    a = upload(device, X)
    assert (1 + a).tolist() == (a + 1).tolist()
    assert (3 * a).tolist() == (a * 3).tolist()
    assert (10 - a).tolist() == (a.neg() + 10).tolist()


@pytest.mark.parametrize("base", [0, 0.0, -2, -0.0, -float("inf"), float("nan")])
def test_number_raised_to_an_array_is_the_forward_power(device, base):
    exponents = np.array([0.0, -0.0, 1.0, 2.0, 3.0, -1.0, -2.0, 0.5, np.inf, -np.inf, np.nan], dtype=np.float32)
    reflected = download(base ** upload(device, exponents))
    forward = download(upload(device, np.full(exponents.shape, base)) ** upload(device, exponents))
    np.testing.assert_array_equal(reflected.view(np.uint32) | np.isnan(reflected),
                                  forward.view(np.uint32) | np.isnan(forward))


def test_power_with_modulus_is_refused(device):
    a = upload(device, POSITIVE)
    with pytest.raises(TypeError, match=r"^pow\(\) with a modulus is not supported for Array$"):
        pow(a, 2.0, 5)
    with pytest.raises(TypeError):  # the float refuses first
        pow(2.0, a, 5)


@pytest.mark.parametrize("symbol, apply", [
    ("+", operator.add), ("-", operator.sub), ("*", operator.mul), ("/", operator.truediv), ("**", pow),
])
@pytest.mark.parametrize("other", ["x", [1.0], None, {1: 2}, 1j])
def test_unsupported_operands(device, symbol, apply, other):
    a = upload(device, POSITIVE)
    with pytest.raises(TypeError) as caught:
        apply(a, other)
    assert str(caught.value) == f"unsupported operand type(s) for {symbol}"
    assert not getattr(caught.value, "__notes__", None)
    with pytest.raises(TypeError):
        apply(other, a)


@pytest.mark.parametrize("symbol, apply", [("+", operator.add), ("-", operator.sub), ("/", operator.truediv)])
def test_number_on_the_left_that_is_not_a_number(device, symbol, apply):
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for ") as caught:
        apply("x", upload(device, POSITIVE))
    assert str(caught.value) == f"unsupported operand type(s) for {symbol}"


@pytest.mark.parametrize("left, right, shown", [
    ([2, 3], [3, 2], "shape mismatch: [2, 3] vs [3, 2]"),
    ([6], [6, 1], "shape mismatch: [6] vs [6, 1]"),
    ([1, 6], [6], "shape mismatch: [1, 6] vs [6]"),
    ([6], [3], "shape mismatch: [6] vs [3]"),
])
@pytest.mark.parametrize("apply", [operator.add, operator.sub, operator.mul, operator.truediv, pow])
def test_shape_mismatch(device, left, right, shown, apply):
    a = upload(device, np.arange(int(np.prod(left)), dtype=np.float32) + 1, left)
    b = upload(device, np.arange(int(np.prod(right)), dtype=np.float32) + 1, right)
    with pytest.raises(ValueError) as caught:
        apply(a, b)
    assert str(caught.value) == shown


def test_reshaped_array_uses_its_new_shape(device):
    a = upload(device, X[:6])
    with pytest.raises(ValueError, match=r"^shape mismatch: \[2, 3\] vs \[6\]$"):
        a.reshape([2, 3]) + a


@pytest.mark.parametrize("apply", [
    operator.add, operator.sub, operator.mul, operator.truediv, pow,
    lambda a, b: a + 2.0, lambda a, b: 2.0 - a, lambda a, b: 2.0 / a, lambda a, b: 2.0 ** a, lambda a, b: a.exp(),
])
def test_empty_arrays(device, apply):
    empty = pytarvex.Array([], device)
    result = apply(empty, pytarvex.Array.zeros(0, device))
    assert result.shape == [0] and result.tolist() == []


def test_operands_are_unchanged_and_augmented_assignment_rebinds(device):
    a = upload(device, X)
    keep = a
    b = upload(device, Y)
    a += b
    assert a is not keep
    np.testing.assert_array_equal(download(keep), X)
    np.testing.assert_array_equal(download(b), Y)
    np.testing.assert_array_equal(download(a), X + Y)


@pytest.mark.parametrize("apply", [operator.neg, operator.pos, abs, lambda a: a @ a, lambda a: a // 2,
                                   lambda a: a % 2, operator.invert])
def test_operators_the_class_does_not_have(device, apply):
    with pytest.raises(TypeError):
        apply(upload(device, X))


# (name, NumPy oracle, input, relative and absolute tolerance): WGSL's exp, log, sin and cos are
# not correctly rounded; sqrt, abs and negation are.
UNARY = [
    ("exp", np.exp, X, 2e-6, 0),
    ("log", np.log, POSITIVE, 0, 2e-6),
    ("sin", np.sin, X, 0, 2e-6),
    ("cos", np.cos, X, 0, 2e-6),
    ("sqrt", np.sqrt, POSITIVE, 4e-7, 0),
    ("abs", np.abs, X, 0, 0),
    ("neg", np.negative, X, 0, 0),
]


@pytest.mark.parametrize("name, oracle, values, rtol, atol", UNARY)
def test_unary_methods_and_functions(device, name, oracle, values, rtol, atol):
    a = upload(device, values, [10, 30])
    expected = oracle(values)
    for result in (getattr(a, name)(), getattr(pytarvex, name)(a), getattr(pytarvex, name)(a=a)):
        assert result.shape == [10, 30]
        np.testing.assert_allclose(download(result), expected, rtol=rtol, atol=atol)


@pytest.mark.parametrize("name, values, check", [
    ("log", [0.0, -1.0], lambda out: out[0] == -np.inf and np.isnan(out[1])),
    ("sqrt", [-1.0, 0.0], lambda out: np.isnan(out[0]) and out[1] == 0.0),
])
def test_values_outside_the_domain_are_not_checked(device, name, values, check):
    assert check(download(getattr(pytarvex.Array(values, device), name)()))


def test_division_by_zero_gives_ieee_results(device):
    out = download(pytarvex.Array([1.0, -1.0, 0.0], device) / 0.0)
    assert out[0] == np.inf and out[1] == -np.inf and np.isnan(out[2])


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div", "pow"])
def test_binary_module_functions(device, name):
    a, b = upload(device, POSITIVE), upload(device, Y)
    symbol = {"add": operator.add, "sub": operator.sub, "mul": operator.mul, "div": operator.truediv, "pow": pow}
    function = getattr(pytarvex, name)
    np.testing.assert_array_equal(download(function(a, b)), download(symbol[name](a, b)))
    np.testing.assert_array_equal(download(function(a, 2.0)), download(symbol[name](a, 2.0)))


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div", "pow", "exp", "neg"])
def test_module_functions_need_an_array_first(device, name):
    args = (2.0, upload(device, X)) if name in ("add", "sub", "mul", "div", "pow") else (2.0,)
    with pytest.raises(TypeError) as caught:
        getattr(pytarvex, name)(*args)
    assert str(caught.value) == "'float' object is not an instance of 'Array'"
    assert caught.value.__notes__ == ["while processing 'a'"]


def test_module_function_operand_errors_are_the_operators(device):
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for \*\*$") as caught:
        pytarvex.pow(upload(device, X), "x")
    assert not getattr(caught.value, "__notes__", None)
