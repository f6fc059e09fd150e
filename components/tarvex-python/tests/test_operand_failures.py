"""An operand whose own conversion code fails: only an ordinary refusal (TypeError, ValueError,
OverflowError) becomes the operator's TypeError; interrupts and every other failure pass unchanged."""
import operator

import pytest

import pytarvex

from helpers import run_python


class Custom(Exception):
    pass


ORDINARY = [TypeError, ValueError, OverflowError]
PASSED_ON = [KeyboardInterrupt, SystemExit, MemoryError, RuntimeError, Custom]


class FailingNumber:
    """A number whose __float__ raises `error`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class FailingLength:
    """A sequence of [1.0, 2.0] whose __len__ raises `error`."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        raise self.error

    def __getitem__(self, i):
        return [1.0, 2.0][i]


SYMBOLS = {"+": "add", "-": "sub", "*": "mul", "/": "truediv", "**": "pow"}
FUNCTIONS = {"+": "add", "-": "sub", "*": "mul", "/": "div", "**": "pow"}


# (how the operand meets the array, operator symbol, call): forward, reflected, augmented
# assignment (no in-place slot: it falls back to the forward one) and the module functions.
OPERATIONS = (
    [(f"a {s} x", s, getattr(operator, name)) for s, name in SYMBOLS.items()]
    + [(f"x {s} a", s, lambda a, x, op=getattr(operator, name): op(x, a)) for s, name in SYMBOLS.items()]
    + [(f"a {s}= x", s, getattr(operator, "i" + name)) for s, name in SYMBOLS.items()]
    + [(f"{f}(a, x)", s, lambda a, x, f=f: getattr(pytarvex, f)(a, x)) for s, f in FUNCTIONS.items()]
)


@pytest.fixture(scope="module")
def a(device):
    return pytarvex.Array([1.0, 2.0], device)


@pytest.mark.parametrize("error_type", ORDINARY)
@pytest.mark.parametrize("form, symbol, apply", OPERATIONS, ids=[form for form, _, _ in OPERATIONS])
def test_an_ordinary_refusal_is_the_operators_type_error(a, form, symbol, apply, error_type):
    with pytest.raises(TypeError) as caught:
        apply(a, FailingNumber(error_type("refused")))
    assert type(caught.value) is TypeError
    assert str(caught.value) == f"unsupported operand type(s) for {symbol}"


@pytest.mark.parametrize("error_type", PASSED_ON)
@pytest.mark.parametrize("form, symbol, apply", OPERATIONS, ids=[form for form, _, _ in OPERATIONS])
def test_any_other_failure_passes_unchanged(a, form, symbol, apply, error_type):
    error = error_type("from __float__")
    with pytest.raises(error_type) as caught:
        apply(a, FailingNumber(error))
    assert caught.value is error
    assert not getattr(caught.value, "__notes__", None)


# Scalar and sequence arguments of module functions and constructors pass every failure on,
# noted with the parameter, as before.
ARGUMENTS = [
    ("low", lambda d, x: pytarvex.uniform_with_seed([2], FailingNumber(x), 1.0, 0, d)),
    ("std_dev", lambda d, x: pytarvex.normal_with_seed([2], 0.0, FailingNumber(x), 0, d)),
    ("data", lambda d, x: pytarvex.Array([1.0, FailingNumber(x)], d)),
]


@pytest.mark.parametrize("error_type", ORDINARY + PASSED_ON)
@pytest.mark.parametrize("param, call", ARGUMENTS, ids=[param for param, _ in ARGUMENTS])
def test_argument_conversions_pass_every_failure_on(device, param, call, error_type):
    error = error_type("from __float__")
    with pytest.raises(error_type) as caught:
        call(device, error)
    assert caught.value is error
    assert caught.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("error_type", ORDINARY)
def test_an_ordinary_failure_of_len_leaves_the_length_a_hint(device, error_type):
    assert pytarvex.Array(FailingLength(error_type("no length")), device).tolist() == [1.0, 2.0]


@pytest.mark.parametrize("error_type", PASSED_ON)
def test_any_other_failure_of_len_passes_on(device, error_type):
    error = error_type("from __len__")
    with pytest.raises(error_type) as caught:
        pytarvex.Array(FailingLength(error), device)
    assert caught.value is error
    assert caught.value.__notes__ == ["while processing 'data'"]


def test_an_interrupt_while_numpy_loads_passes_unchanged():
    # NumPy's C API is loaded by the first call that needs it; its own import macro would print
    # the interrupt and raise ImportError instead.
    result = run_python(
        "import sys, types, pytarvex\n"
        "class Interrupting(types.ModuleType):\n"
        "    def __getattr__(self, name):\n"
        "        raise KeyboardInterrupt('while loading')\n"
        "sys.modules['numpy._core._multiarray_umath'] = Interrupting('numpy._core._multiarray_umath')\n"
        "try:\n"
        "    pytarvex.Array.zeros(2, pytarvex.Device()).to_numpy()\n"
        "except KeyboardInterrupt as caught:\n"
        "    print('passed', caught)\n")
    assert result.stdout == "passed while loading\n", result.stderr
    assert result.stderr == ""
