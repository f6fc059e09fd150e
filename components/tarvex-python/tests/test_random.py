"""Seeded uniform and normal arrays: determinism, shapes and refusals."""
import inspect

import numpy as np
import pytest

import pytarvex
from helpers import download, raises_exactly

FUNCTIONS = [pytarvex.uniform_with_seed, pytarvex.normal_with_seed]


@pytest.mark.parametrize("draw", FUNCTIONS)
@pytest.mark.parametrize("shape", [[], [2, 2, 2]])
def test_only_one_and_two_dimensional_shapes(device, draw, shape):
    raises_exactly(RuntimeError, f"kernel dispatch failed: RNG only supports 1D or 2D shapes, got rank {len(shape)}",
                   lambda: draw(shape, 0.0, 1.0, 7, device))


@pytest.mark.parametrize("draw", FUNCTIONS)
def test_an_element_count_beyond_a_machine_word_is_refused_before_sampling(device, draw):
    raises_exactly(RuntimeError, "kernel dispatch failed: layout rejected: Arithmetic overflow in layout calculations: layout shape product",
                   lambda: draw([2 ** 40, 2 ** 40], 0.0, 1.0, 7, device))


@pytest.mark.parametrize("draw", FUNCTIONS)
@pytest.mark.parametrize("args, exception, failing", [
    (("23", 0.0, 1.0, 1), TypeError, 0),
    ((3, 0.0, 1.0, 1), TypeError, 0),
    (([-1], 0.0, 1.0, 1), OverflowError, 0),
    (([2], "x", 1.0, 1), TypeError, 1),
    (([2], 0.0, None, 1), TypeError, 2),
    (([2], 0.0, 1.0, -1), OverflowError, 3),
    (([2], 0.0, 1.0, 2 ** 64), OverflowError, 3),
    (([2], 0.0, 1.0, 1.0), TypeError, 3),
])
def test_conversions_name_the_parameter(device, draw, args, exception, failing):
    with pytest.raises(exception) as caught:
        draw(*args, device)
    name = list(inspect.signature(draw).parameters)[failing]
    assert caught.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("draw", FUNCTIONS)
def test_device_must_be_a_device(draw):
    raises_exactly(TypeError, "'None' is not an instance of 'Device'", lambda: draw([2], 0.0, 1.0, 1, None),
                   note="device")


def xorshift_uniforms(seed, count):
    """The reference generator: xorshift64*, the top 53 bits as a double in [0, 1)."""
    state = seed or 0x9E3779B97F4A7C15
    mask = (1 << 64) - 1
    for _ in range(count):
        state ^= state >> 12
        state = (state ^ (state << 25)) & mask
        state ^= state >> 27
        yield (((state * 0x2545F4914F6CDD1D) & mask) >> 11) * 2.0 ** -53


@pytest.mark.parametrize("seed", [1, 42, 2 ** 64 - 1])
@pytest.mark.parametrize("low, high", [(0.0, 1.0), (-3.0, 5.5), (-1e38, 2e38), (1e-45, 3.4e38), (-3e38, -1e-45)])
def test_uniform_follows_the_reference_generator(device, seed, low, high):
    result = pytarvex.uniform_with_seed([2, 3], low, high, seed, device)
    assert result.shape == [2, 3] and result.len == 6
    span, low32 = np.float32(high) - np.float32(low), np.float32(low)
    expected = [np.float32(u) * span + low32 for u in xorshift_uniforms(seed, 6)]
    np.testing.assert_array_equal(result.tolist(), np.array(expected, dtype=np.float32))


@pytest.mark.parametrize("draw", FUNCTIONS)
def test_equal_arguments_give_equal_arrays(device, draw):
    first = draw([50, 7], 1.0, 2.0, 99, device).tolist()
    assert draw(shape=[50, 7], seed=99, device=device, **dict(zip(
        list(inspect.signature(draw).parameters)[1:3], (1.0, 2.0)))).tolist() == first
    assert draw([350], 1.0, 2.0, 99, device).tolist() == first   # one generator state, row-major
    assert draw([50, 7], 1.0, 2.0, 100, device).tolist() != first


@pytest.mark.parametrize("draw", FUNCTIONS)
def test_seed_zero_stands_for_the_default_state(device, draw):
    assert draw([8], 0.0, 1.0, 0, device).tolist() == draw([8], 0.0, 1.0, 0x9E3779B97F4A7C15, device).tolist()


def test_normal_draws_have_the_requested_moments(device):
    values = pytarvex.normal_with_seed([20_000], 3.0, 0.5, 7, device).to_numpy()
    assert abs(values.mean() - 3.0) < 0.02 and abs(values.std() - 0.5) < 0.02


@pytest.mark.parametrize("draw", FUNCTIONS)
def test_empty_shapes(device, draw):
    result = draw([0, 4], 0.0, 1.0, 3, device)
    assert result.shape == [0, 4] and result.tolist() == []


@pytest.mark.parametrize("low, high", [(-3e38, 3e38), (3.4028235e38, -3.4028235e38), (-3.4028235e38, 1e32)])
def test_uniform_with_a_span_beyond_float32(device, low, high):
    """high - low overflows: the values stay finite, between the bounds, and follow the draws."""
    values = pytarvex.uniform_with_seed([4000], low, high, 5, device).to_numpy()
    low32, high32 = np.float32(low), np.float32(high)
    assert np.isfinite(values).all()
    assert (values >= min(low32, high32)).all() and (values <= max(low32, high32)).all()
    draws = np.float32(np.fromiter(xorshift_uniforms(5, 4000), dtype=np.float64)).astype(np.float64)
    expected = float(low32) + draws * (float(high32) - float(low32))
    slack = 4 * np.ldexp(1.0, int(np.frexp(max(abs(float(low32)), abs(float(high32))))[1]) - 24)  # 4 ulp of the bounds
    np.testing.assert_allclose(values, expected, rtol=0, atol=float(slack))
