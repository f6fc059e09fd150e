"""Operators and element-wise functions over float32's special values and whole range, against
NumPy: + - * / bit for bit, ** with C's powf special values bit for bit and its finite powers
correctly rounded but for a few in a thousand (and never 1 ulp off), and log, exp, sin and cos
within 4 ulp of the float64 result rounded to float32."""
import operator

import numpy as np
import pytest

import pytarvex

F32_MAX = np.finfo(np.float32).max
SPECIAL = np.array([0.0, -0.0, 1e-45, -1e-45, 1e-40, -1e-40, 1.1754944e-38, -1.1754944e-38, 1.0, -1.0, 2.0, -2.0,
                    0.5, -0.5, 3.0, -3.0, 1.5, -2.5, 1e10, -1e10, 3.4e38, -3.4e38, F32_MAX, -F32_MAX,
                    np.inf, -np.inf, np.nan], dtype=np.float32)
OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "**": operator.pow}


def upload(device, values):
    return pytarvex.Array.from_numpy(np.ascontiguousarray(values, dtype=np.float32), device)


def ordered(values):
    """float32 values as integers in their numeric order, so that a difference counts ulps."""
    bits = np.asarray(values, dtype=np.float32).view(np.int32).astype(np.int64)
    return np.where(bits < 0, -(bits & 0x7FFFFFFF), bits)


def ulps(got, expected):
    """ulps between float32 results; 0 for equal bits or two NaNs, a huge count for NaN vs not."""
    got, expected = np.asarray(got, np.float32), np.asarray(expected, np.float32)
    distance = np.abs(ordered(got) - ordered(expected))
    distance[np.isnan(got) & np.isnan(expected)] = 0
    distance[np.isnan(got) != np.isnan(expected)] = 1 << 40
    infinite = np.isinf(got) | np.isinf(expected)
    distance[infinite & (got != expected)] = 1 << 40
    return distance


def assert_within(got, expected, most, *inputs, rtol=0.0):
    distance = ulps(got, expected)
    finite = np.isfinite(got) & np.isfinite(expected) & (expected != 0)
    with np.errstate(all="ignore"):
        distance[finite & (np.abs(got.astype(np.float64) - expected) <= rtol * np.abs(expected))] = 0
    worst = int(np.argmax(distance))
    shown = [np.broadcast_to(np.asarray(x, np.float32), got.shape)[worst] for x in inputs]
    assert distance[worst] <= most, f"{distance[worst]} ulp at {shown}: got {got[worst]!r}, NumPy {expected[worst]!r}"


def numpy_result(symbol, lhs, rhs):
    """NumPy's float32 result; a power is float64's (C's pow) rounded to float32."""
    # Both operands as full arrays: NumPy's shortcut for a repeated exponent (sqrt for 0.5) gives
    # NaN for (-inf) ** 0.5, where C's powf and NumPy's element-by-element power give inf.
    dtype = np.float64 if symbol == "**" else np.float32
    lhs, rhs = (np.array(x, dtype) for x in np.broadcast_arrays(np.asarray(lhs, np.float32), np.asarray(rhs, np.float32)))
    with np.errstate(all="ignore"):
        return np.asarray(OPERATORS[symbol](lhs, rhs)).astype(np.float32)


# + - * / are rounded once on the device as in NumPy: bit for bit. A power's zeros, infinities,
# NaNs and signs are C's exactly; its finite magnitudes are within 1 ulp of the exact result.
TOLERANCE = {"+": 0, "-": 0, "*": 0, "/": 0, "**": 1}
RTOL = {"+": 0.0, "-": 0.0, "*": 0.0, "/": 0.0, "**": 0.0}
LHS, RHS = (grid.ravel() for grid in np.meshgrid(SPECIAL, SPECIAL, indexing="ij"))


@pytest.mark.parametrize("symbol", OPERATORS)
def test_array_with_array(device, symbol):
    got = OPERATORS[symbol](upload(device, LHS), upload(device, RHS)).to_numpy()
    assert_within(got, numpy_result(symbol, LHS, RHS), TOLERANCE[symbol], LHS, RHS, rtol=RTOL[symbol])


def test_special_powers_are_cs_bit_for_bit(device):
    # Every pair whose power C fixes by a rule, not by rounding: a zero, infinite or NaN operand,
    # a base of 1 or -1, a zero, infinite or NaN result.
    got = (upload(device, LHS) ** upload(device, RHS)).to_numpy()
    expected = numpy_result("**", LHS, RHS)
    special = ~np.isfinite(LHS) | ~np.isfinite(RHS) | (LHS == 0) | (RHS == 0) | (np.abs(LHS) == 1) \
        | ~np.isfinite(expected) | (expected == 0)
    np.testing.assert_array_equal(np.where(np.isnan(got), np.uint32(0x7FC00000), got.view(np.uint32))[special],
                                  np.where(np.isnan(expected), np.uint32(0x7FC00000), expected.view(np.uint32))[special])


@pytest.mark.parametrize("symbol", OPERATORS)
@pytest.mark.parametrize("number", SPECIAL.tolist())
def test_array_with_number_and_number_with_array(device, symbol, number):
    array = upload(device, SPECIAL)
    got = OPERATORS[symbol](array, number).to_numpy()
    assert_within(got, numpy_result(symbol, SPECIAL, number), TOLERANCE[symbol], SPECIAL, number, rtol=RTOL[symbol])
    reflected = OPERATORS[symbol](number, array).to_numpy()
    assert_within(reflected, numpy_result(symbol, number, SPECIAL), TOLERANCE[symbol], number, SPECIAL, rtol=RTOL[symbol])


@pytest.mark.parametrize("base, exponent, expected", [
    (-2.0, 2.0, 4.0), (-2.0, 3.0, -8.0), (-0.5, 2.0, 0.25), (-2.0, -1.0, -0.5), (-np.inf, 2.0, np.inf),
    (-2.0, 0.0, 1.0), (np.inf, 0.0, 1.0), (np.nan, 0.0, 1.0), (0.0, 0.0, 1.0), (0.0, -1.0, np.inf),
    (1.0, np.inf, 1.0), (1.0, np.nan, 1.0), (-1.0, np.inf, 1.0), (-0.0, 3.0, -0.0), (-0.0, -3.0, -np.inf),
    (-2.0, 0.5, np.nan), (10.0, -38.0, 1e-38), (F32_MAX, 1.0, F32_MAX), (-8.0, 1 / 3, np.nan),
    (1 - 2 ** -24, 2.0 ** 24, (1 - 2 ** -24) ** 2 ** 24), (0.9999, 1e4, float(np.float32(0.9999)) ** 1e4),
])
def test_powers_follow_c(device, base, exponent, expected):
    forward = (upload(device, [base]) ** exponent).to_numpy()
    reflected = (base ** upload(device, [exponent])).to_numpy()
    assert_within(forward, np.float32([expected]), 1, base, exponent)
    assert forward.view(np.uint32) == reflected.view(np.uint32) or np.isnan(forward[0]) and np.isnan(reflected[0])
    assert np.signbit(forward[0]) == np.signbit(np.float32(expected))


def test_powers_of_bases_just_below_one(device):
    # (1 - p) ** n for a small p and a large n: log2 of such a base must not be formed as
    # log2(2 a) - 1, which cancels.
    base = (1.0 - np.geomspace(2.0 ** -24, 0.29, 20_000)).astype(np.float32)
    target = np.random.default_rng(12).uniform(-1.5, 1.5, base.size)
    exponent = (target / np.log(base.astype(np.float64))).astype(np.float32)
    got = (upload(device, base) ** upload(device, exponent)).to_numpy()
    assert_within(got, numpy_result("**", base, exponent), 1, base, exponent)


# ---- powers of positive bases over the whole float32 range ---------------------------------------

# Every 2039th positive finite float32 from the smallest subnormal up: about a million bases.
POSITIVE_BASES = np.arange(1, 0x7F800000, 2039, dtype=np.uint32).view(np.float32)
POWER_ROUTES = {
    "a ** b": lambda device, x, y: (upload(device, x) ** upload(device, np.broadcast_to(np.float32(y), x.shape))),
    "a ** number": lambda device, x, y: upload(device, x) ** float(y),
    "pytarvex.pow": lambda device, x, y: pytarvex.pow(upload(device, x), float(y)),
}


def assert_correctly_rounded(got, expected, *inputs):
    """Within 1 ulp of the exact result everywhere, and its rounding for at least 99.9 %."""
    assert_within(got, expected, 1, *inputs)
    exact = np.mean(ulps(got, expected) == 0)
    assert exact >= 0.999, f"{100 * exact:.4f} % correctly rounded"


@pytest.mark.parametrize("route", POWER_ROUTES)
@pytest.mark.parametrize("exponent", [2.0, 3.0, 0.5, -1.0, 2.5, -38.0, -37.7, 1 / 3, 7.0, -3e-3, 1e4, 3e-41])
def test_powers_of_every_base(device, route, exponent):
    got = POWER_ROUTES[route](device, POSITIVE_BASES, exponent).to_numpy()
    assert_correctly_rounded(got, numpy_result("**", POSITIVE_BASES, exponent), POSITIVE_BASES, exponent)


@pytest.mark.parametrize("base", [10.0, 2.0, 0.5, 1.0001, 3e-5, 7.5, 1.5e38, 1e-45])
def test_number_raised_to_every_exponent(device, base):
    # Exponents from where the power underflows to where it overflows, a million of them.
    ends = np.array([-151.0, 129.0]) / np.log2(np.float64(np.float32(base)))
    exponents = np.linspace(ends.min(), ends.max(), 1 << 20).astype(np.float32)
    got = (base ** upload(device, exponents)).to_numpy()
    assert_correctly_rounded(got, numpy_result("**", base, exponents), base, exponents)


def test_powers_of_random_pairs(device):
    # Bases over the whole range and bases near 1, each with an exponent that puts the power
    # anywhere from underflow to overflow: the largest |y log2 x| that does not overflow.
    rng = np.random.default_rng(31)
    n = 1 << 20
    bases = np.concatenate([np.exp2(rng.uniform(-149.0, 128.0, n)), 1.0 + rng.uniform(-0.02, 0.02, n)])
    bases = bases.astype(np.float32)
    with np.errstate(divide="ignore"):
        exponents = (rng.uniform(-152.0, 130.0, 2 * n) / np.log2(bases.astype(np.float64))).astype(np.float32)
    got = (upload(device, bases) ** upload(device, exponents)).to_numpy()
    assert_correctly_rounded(got, numpy_result("**", bases, exponents), bases, exponents)


def representable_integer_powers():
    """(k, n) with k ** n exactly a float32: its odd part below 2 ** 24, and below the largest finite."""
    pairs = []
    for k in range(2, 300):
        for n in range(2, 128):
            power = k ** n
            if power >= 2.0 ** 128:
                break
            if (power >> ((power & -power).bit_length() - 1)) < 1 << 24:
                pairs.append((k, n))
    return np.array(pairs, dtype=np.float32).T


def test_exact_powers_are_exact(device):
    squares = np.arange(1, 4097, dtype=np.float32)
    bases, exponents = representable_integer_powers()
    twos = np.arange(-149, 128, dtype=np.float32)  # 2 ** k and 4 ** (k / 2), down to the subnormals
    cases = [
        (squares, np.float32(2.0), squares.astype(np.float64) ** 2),
        (bases, exponents, bases.astype(np.float64) ** exponents),
        (np.float32(2.0), twos, np.exp2(twos.astype(np.float64))),
        (np.float32(4.0), twos / 2, np.exp2(twos.astype(np.float64))),
        (np.exp2(twos).astype(np.float32), np.float32(-0.5), np.exp2(-twos.astype(np.float64) / 2)),
    ]
    for base, exponent, exact in cases:
        base, exponent = (np.broadcast_to(np.float32(v), np.broadcast(base, exponent).shape) for v in (base, exponent))
        keep = (exact < 2.0 ** 128) & (np.float32(exact) == exact)
        got = (upload(device, base[keep]) ** upload(device, exponent[keep])).to_numpy()
        np.testing.assert_array_equal(got, exact[keep].astype(np.float32))


@pytest.mark.parametrize("route", POWER_ROUTES)
def test_the_reported_powers(device, route):
    bases = np.float32([5.0, 10.0, 12.0])
    np.testing.assert_array_equal(POWER_ROUTES[route](device, bases, 2.0).to_numpy(), [25.0, 100.0, 144.0])
    tiny = POWER_ROUTES[route](device, np.float32([10.0]), -38.0).to_numpy()
    assert tiny[0] == np.float32(1e-38) and (10.0 ** upload(device, [-38.0])).to_numpy()[0] == np.float32(1e-38)


@pytest.mark.parametrize("number, divisor, expected", [
    (0.0, 1e-45, 0.0), (1e-45, 1e-45, 1.0), (1e-10, 1e-39, np.float32(1e-10) / np.float32(1e-39)),
])
def test_number_divided_by_array_is_one_division(device, number, divisor, expected):
    assert (number / upload(device, [divisor])).to_numpy()[0] == np.float32(expected)


def test_number_divided_by_array_equals_the_forward_quotient(device):
    values = np.random.default_rng(7).uniform(-10.0, 10.0, 4096).astype(np.float32)
    for number in (3.0, -0.1, 7e-39, 3e38):
        got = (number / upload(device, values)).to_numpy()
        with np.errstate(over="ignore"):
            np.testing.assert_array_equal(got, np.float32(number) / values)


# ---- log, exp, sin and cos over the whole float32 range ----------------------------------------

FUNCTIONS = {"log": np.log, "exp": np.exp, "sin": np.sin, "cos": np.cos}
MAGNITUDES = np.geomspace(1e-45, F32_MAX, 200_000, dtype=np.float64).astype(np.float32)
LARGEST = (np.uint32(0x7F7FFFFF) - np.arange(4096, dtype=np.uint32)).view(np.float32)
NEAR_HALF_PI = np.float32(np.arange(1, 2 ** 20 + 1, dtype=np.float64) * (np.pi / 2))
EXP_RANGE = np.linspace(-110.0, 90.0, 200_001, dtype=np.float32)
DOMAINS = {
    "log-spaced": np.concatenate([MAGNITUDES, -MAGNITUDES]),
    "largest finite": np.concatenate([LARGEST, -LARGEST]),
    "nearest k pi/2": np.concatenate([NEAR_HALF_PI, -NEAR_HALF_PI]),
    "exp's range": EXP_RANGE,
}


def rounded_float64(name, values):
    with np.errstate(all="ignore"):
        return FUNCTIONS[name](values.astype(np.float64)).astype(np.float32)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("domain", DOMAINS)
def test_within_four_ulp_over_the_range(device, name, domain):
    values = DOMAINS[domain]
    got = getattr(upload(device, values), name)().to_numpy()
    assert_within(got, rounded_float64(name, values), 4, values)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_special_values_are_numpys(device, name):
    got = getattr(upload(device, SPECIAL), name)().to_numpy()
    with np.errstate(all="ignore"):
        expected = FUNCTIONS[name](SPECIAL)
    assert_within(got, expected, 4, SPECIAL)
    zeros = expected == 0
    np.testing.assert_array_equal(np.signbit(got[zeros]), np.signbit(expected[zeros]))


# The faults as reported: log of a subnormal, a subnormal exp, sin and cos of 1e10, exp at the
# edge of overflow.
@pytest.mark.parametrize("name, argument", [
    ("log", 1e-45), ("exp", -100.0), ("sin", 1e10), ("cos", 1e10), ("exp", 88.72283), ("exp", 88.72284),
])
def test_the_reported_faults(device, name, argument):
    values = np.float32([argument])
    got = getattr(upload(device, values), name)().to_numpy()
    assert_within(got, rounded_float64(name, values), 4, values)
