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
