#!/usr/bin/python3
"""Quick check of the eigen solvers on coarse meshes against known answers
(run by ctest; the full generate.py takes far longer):

- the unit equilateral triangle against (16 pi^2 / 9)(m^2 + mn + n^2) and the
  closed-form first eigenfunction at the strike path and pickup points;
- the Koch meshes: every vertex within the polygon's bounding box, and the
  first eigenfunction at the strike path and pickups the same on two meshes;
- the star (Koch iteration 1) holds the exact eigenvalue (16 pi^2 / 3) 9;
- a coarse Bolza surface: area 4 pi, lowest eigenvalue 3.8388872588 (within
  1 %) three times, then 5.3536013412 four times;
- the ordinary string (dimension 1) against (k pi)^2 and sqrt2 sin(k pi x), and
  the thinnest Cantor string against its known lowest eigenvalues."""
import os
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bolza  # noqa: E402
import cantor  # noqa: E402
import generate  # noqa: E402
import koch  # noqa: E402

results = []


def check(name, ok, detail):
    results.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}", flush=True)


def rel(a, b):
    return np.abs(np.asarray(a) / np.asarray(b) - 1.0)


def triangle_u1(p):
    """The closed-form first eigenfunction, unit norm over the triangle:
    sin(4 pi y / sqrt3) + sin 2 pi (x - y / sqrt3) - sin 2 pi (x + y / sqrt3),
    whose square integrates to 1.5 times the area."""
    x, y = p[..., 0], p[..., 1]
    r = np.sqrt(3.0)
    u = np.sin(4 * np.pi * y / r) + np.sin(2 * np.pi * (x - y / r)) - np.sin(2 * np.pi * (x + y / r))
    return u / np.sqrt(1.5 * r / 4)


def triangle():
    pts = generate.koch_points()
    lam, vals, _ = koch.solve(0, 36, 30, pts)
    exact = koch.triangle_closed_form(30)
    err = rel(lam, exact).max()
    check("triangle eigenvalues", err < 1e-3, f"max rel err of the first 30 {err:.1e} (h = 1/36)")
    # pairs (m, n), (n, m) stay exactly degenerate on the symmetric lattice
    pairs = [(j, j + 1) for j in range(29) if abs(exact[j + 1] - exact[j]) < 1e-9 * exact[j]]
    split = max(abs(lam[b] / lam[a] - 1) for a, b in pairs)
    check("triangle multiplicities", split < 1e-8, f"{len(pairs)} degenerate pairs, largest split {split:.1e}")
    # the first eigenvalue is simple: its eigenfunction is fixed up to sign
    exact_u = triangle_u1(np.array(pts))
    got = vals[:, 0] * np.sign(vals[0, 0])
    e = np.abs(got - exact_u).max() / exact_u.max()
    check("triangle eigenfunction", e < 2e-3,
          f"u1 at the {len(pts)} strike and pickup points, max err {e:.1e} of u1(centroid) = {exact_u.max():.5f}"
          f" (pickups {got[-2]:.4f}, {got[-1]:.4f})")


def koch_meshes():
    for level in range(4):
        poly = koch.lattice_to_xy(koch.koch_polygon(level)) / 3 ** level
        lo, hi = poly.min(axis=0) - 1e-12, poly.max(axis=0) + 1e-12
        verts, _ = koch.mesh(level, 2)
        out = np.sum(np.any((verts < lo) | (verts > hi), axis=1))
        check(f"Koch iteration {level} mesh", out == 0,
              f"{out} of {len(verts)} vertices outside x {lo[0]:.3f}..{hi[0]:.3f}, y {lo[1]:.3f}..{hi[1]:.3f}")
    # the lowest eigenvalue is simple on every iteration: its eigenfunction at the
    # data's points must not depend on the mesh
    pts = generate.koch_points()
    for level, n in ((1, 4), (2, 2), (3, 1)):
        u = [koch.solve(level, m, 1, pts)[1][:, 0] for m in (n, 2 * n)]
        u = [v * np.sign(v[0]) for v in u]
        e = np.abs(u[1] - u[0]).max() / np.abs(u[1]).max()
        check(f"Koch iteration {level} eigenfunction", e < 1e-2,
              f"u1 at the strike and pickup points, h = 1/{3 ** level * n} against 1/{3 ** level * 2 * n}: max change {e:.1e}"
              f" (pickups {u[1][-2]:.3f}, {u[1][-1]:.3f})")


def star():
    lam, _, _ = koch.solve(1, 6, 200, [np.array([0.5, 0.3])])
    exact = 16 * np.pi ** 2 / 3 * 9
    e = rel(lam, exact).min()
    check("Koch iteration 1 exact eigenvalue", e < 2e-3, f"nearest to {exact:.3f} within {e:.1e} (h = 1/18)")


def surface():
    lam, vals, _, area = bolza.solve(8, 8, [np.zeros(2)])
    check("Bolza area", abs(area / (4 * np.pi) - 1) < 1e-6, f"area / 4 pi = {area / (4 * np.pi):.8f}")
    e1 = rel(lam[:3], 3.8388872588).max()
    e2 = rel(lam[3:7], 5.3536013412).max()
    check("Bolza lowest eigenvalues", e1 < 1e-2 and e2 < 1e-2,
          f"lam[0..6] = {np.array2string(lam[:7], precision=4)}; rel err {e1:.1e}, {e2:.1e}")
    check("Bolza multiplicities", lam[3] / lam[2] - 1 > 0.3 and lam[7] / lam[6] - 1 > 0.3 and rel(lam[2], lam[0]) < 1e-3,
          "3 then 4 (then a gap)")


def strings():
    pts = [0.03, 0.2, 0.5, 0.713]
    c = cantor.CantorString(1.0)
    lam, par = c.eigenpairs(16, level=8)
    k = np.arange(1, 17)
    e = rel(lam, (k * np.pi) ** 2).max()
    check("string eigenvalues", e < 1e-10, f"max rel err vs (k pi)^2 {e:.1e}")
    vals = np.empty((len(pts), 16))
    for p in (1.0, -1.0):
        vals[:, par == p] = c.sample(lam[par == p], p, pts)
    exact = np.sqrt(2.0) * np.sin(np.pi * np.outer(pts, k))
    e = np.abs(vals - exact).max()
    check("string eigenfunctions", e < 1e-6, f"max err vs sqrt2 sin(k pi x) {e:.1e}")
    lam, _ = cantor.CantorString(0.5).eigenpairs(5, level=8)
    known = [18.66, 34.76, 209.0, 212.6, 445.3]
    e = rel(lam, known).max()
    check("Cantor string D = 0.5", e < 3e-4, f"lam[0..4] = {np.array2string(lam, precision=5)}")


for part in (triangle, koch_meshes, star, surface, strings):
    try:
        part()
    except Exception as exc:                                   # a crash is a failure too
        check(part.__name__, False, f"{type(exc).__name__}: {exc}")
failed = results.count(False)
print(f"{results.count(True)} passed, {failed} failed")
sys.exit(1 if failed else 0)
