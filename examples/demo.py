"""pytarvex in one page: open a device, move NumPy data onto it, compute there, read it back.

Every line prints what pytarvex computed on the device beside what NumPy computes on the host
from the same float32 inputs, and the largest difference between the two.
"""
import numpy as np
import scipy.linalg

import pytarvex


def show(label, ours, reference):
    ours = ours.to_numpy() if isinstance(ours, pytarvex.Array) else np.asarray(ours, dtype=np.float32)
    reference = np.asarray(reference, dtype=np.float32).ravel()
    gap = float(np.max(np.abs(ours - reference))) if ours.size else 0.0
    print(f"{label:<14} pytarvex {np.array2string(ours, precision=4, floatmode='fixed')}")
    print(f"{'':<14} numpy    {np.array2string(reference, precision=4, floatmode='fixed')}"
          f"   max |diff| {gap:.2e}")


def main():
    device = pytarvex.Device()
    print(f"device: {device.backend_name}\n")

    x_host = np.linspace(0.25, 2.0, 8, dtype=np.float32)
    y_host = np.arange(1, 9, dtype=np.float32)
    x = pytarvex.Array.from_numpy(x_host, device)
    y = pytarvex.Array(y_host.tolist(), device)

    print("arithmetic")
    show("x + y", x + y, x_host + y_host)
    show("x - y", x - y, x_host - y_host)
    show("x * y", x * y, x_host * y_host)
    show("x / y", x / y, x_host / y_host)
    show("x ** 2", x ** 2.0, x_host ** np.float32(2.0))
    show("10 - x", 10 - x, np.float32(10) - x_host)
    show("1 / x", 1 / x, np.float32(1) / x_host)
    show("2 ** x", 2 ** x, np.float32(2) ** x_host)

    print("\nelement-wise functions")
    for name in ("exp", "log", "sin", "cos", "sqrt", "abs", "neg"):
        reference = np.negative(x_host) if name == "neg" else getattr(np, name)(x_host)
        show(f"{name}(x)", getattr(pytarvex, name)(x), reference)

    print("\nshapes")
    matrix = (x * y).reshape([2, 4])
    print(f"(x * y).reshape([2, 4]).shape = {matrix.shape}, len = {matrix.len}")
    show("matrix + 1", matrix + 1.0, (x_host * y_host).reshape(2, 4) + np.float32(1.0))
    print(f"zeros(4).tolist() = {pytarvex.Array.zeros(4, device).tolist()}")

    linear_algebra(device)


def upload_matrix(device, matrix):
    return pytarvex.Array.from_numpy(np.ascontiguousarray(matrix, dtype=np.float32).ravel(), device).reshape(
        list(matrix.shape))


def linear_algebra(device):
    """Solve A x = b through the LU factors computed on the device, and check a few identities."""
    print("\nlinear algebra")
    rng = np.random.default_rng(7)
    a_host = (rng.uniform(-1.0, 1.0, (6, 6)) + 6.0 * np.eye(6)).astype(np.float32)
    b_host = rng.uniform(-1.0, 1.0, 6).astype(np.float32)
    a = upload_matrix(device, a_host)

    l, u, perm = pytarvex.lu(a)
    lower, upper = l.to_numpy().reshape(6, 6), u.to_numpy().reshape(6, 6)
    # P A = L U: solve L y = P b, then U x = y.
    y = scipy.linalg.solve_triangular(lower, b_host[perm], lower=True, unit_diagonal=True)
    x_host = scipy.linalg.solve_triangular(upper, y)
    show("lu solve x", x_host, scipy.linalg.solve(a_host.astype(np.float64), b_host))

    product = pytarvex.matmul(a, upload_matrix(device, x_host.reshape(6, 1)))
    show("A @ x", product, b_host)
    show("norm_l2(A)", pytarvex.norm_l2(a), [np.linalg.norm(a_host.astype(np.float64))])

    q, r = pytarvex.qr(a)
    show("|diag R| (qr)", np.abs(np.diag(r.to_numpy().reshape(6, 6))),
         np.abs(np.diag(np.linalg.qr(a_host.astype(np.float64))[1])))


if __name__ == "__main__":
    main()
