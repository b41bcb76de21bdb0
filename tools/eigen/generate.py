#!/usr/bin/python3
"""Computes the eigen data of the three tabulated shapes and writes the
canonical data file eigen_data.json (every number rounded to four significant
digits) and the accuracy report eigen_report.txt beside it.

    /usr/bin/python3 tools/eigen/generate.py            # everything (about 15 min)
    /usr/bin/python3 tools/eigen/generate.py --only cantor,koch0

--only recomputes the named sets (cantor, koch0..koch3, bolza) and keeps the
others from the existing data file. Then run codegen.py to refresh the C++
and page copies.

Every set: `lam` ascending; `s` the eigenfunctions at 9 points evenly spaced
along the strike path (s[9j + i]); `l`, `r` at the two pickup points.
Eigenfunctions have unit norm (over the area, or over the mass for the
strings); a degenerate eigenspace keeps whatever orthonormal basis the solver
gives (the start vector is fixed, so reruns repeat it)."""
import os
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")      # the machine's cores are shared
import argparse
import json
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bolza  # noqa: E402
import cantor  # noqa: E402
import koch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "eigen_data.json")
REPORT = os.path.join(HERE, "eigen_report.txt")

NS = 9
N_KOCH = 256
N_BOLZA = 256
N_CANTOR = 128
CANTOR_D = [round(0.5 + 0.05 * i, 2) for i in range(11)]

# Mesh sizes. Koch: lattice spacing 1 / KOCH_DIV[L] (a multiple of 3^L); the
# convergence check halves it. Bolza: n divisions per octagon sector side.
KOCH_DIV = {0: 108, 1: 216, 2: 216, 3: 216}
BOLZA_N = 96

# --- strike paths and pickup points ---------------------------------------
# Koch: triangle (0,0), (1,0), (1/2, sqrt3/2); strike path from the centroid
# to the top tip, which every iteration keeps. Pickups inside the triangle
# (so inside every iteration), off its mirror lines (every 30 degrees + 60k)
# and off the lattice lines at simple fractions, which are nodal lines of
# whole families of modes: among random candidates on coarse meshes of all
# four iterations, these two leave the fewest eigenspaces nearly unheard.
KOCH_CENTRE = np.array([0.5, np.sqrt(3.0) / 6.0])
KOCH_TIP = np.array([0.5, np.sqrt(3.0) / 2.0])
KOCH_LEFT = KOCH_CENTRE + 0.16 * np.array([np.cos(np.radians(197)), np.sin(np.radians(197))])
KOCH_RIGHT = KOCH_CENTRE + 0.20 * np.array([np.cos(np.radians(5.5)), np.sin(np.radians(5.5))])
# Bolza (Klein model, side 0's midpoint on the positive x axis): strike path
# from the centre to the midpoint of side 0 in equal hyperbolic steps; pickups
# given by hyperbolic distance from the centre and angle, off the octagon's
# mirror lines (every 22.5 degrees).
BOLZA_LEFT = (0.70, np.radians(163.0))
BOLZA_RIGHT = (1.05, np.radians(34.0))
# Cantor strings: strike path from 0.03 to the middle; pickups away from the
# middle and from simple fractions of the length.
CANTOR_START = 0.03
CANTOR_LEFT = 0.137
CANTOR_RIGHT = 0.713


def koch_points():
    pts = [KOCH_CENTRE + i / (NS - 1) * (KOCH_TIP - KOCH_CENTRE) for i in range(NS)]
    return pts + [KOCH_LEFT, KOCH_RIGHT]


def bolza_points():
    pts = [np.array([np.tanh(i / (NS - 1) * bolza.HALF_SIDE), 0.0]) for i in range(NS)]
    return pts + [bolza.klein_from_polar(*BOLZA_LEFT), bolza.klein_from_polar(*BOLZA_RIGHT)]


def cantor_points():
    return [CANTOR_START + i / (NS - 1) * (0.5 - CANTOR_START) for i in range(NS)] + [CANTOR_LEFT, CANTOR_RIGHT]


def round4(x):
    v = float(f"{x:.4g}")
    return 0.0 if v == 0.0 else v


def fix_signs(vals):
    """A fixed sign per eigenfunction (the first strike sample, or the
    largest sample if that one is nearly zero, made positive), so reruns
    give the same numbers."""
    out = vals.copy()
    for j in range(vals.shape[1]):
        c = vals[:, j]
        ref = c[0] if abs(c[0]) > 1e-3 * np.abs(c).max() else c[np.argmax(np.abs(c))]
        if ref < 0:
            out[:, j] = -c
    return out


def make_set(lam, vals, zero_below=0.0):
    """zero_below: samples smaller than this fraction of the eigenfunction's
    largest sample become 0. For the meshes, whose eigenvectors carry the
    solver's noise of about 1e-12, this makes exact the zeros that the
    boundary and the mirror lines (the strike paths lie on one) force."""
    vals = fix_signs(vals)
    if zero_below > 0:
        big = np.abs(vals).max(axis=0, keepdims=True)
        vals = np.where(np.abs(vals) < zero_below * big, 0.0, vals)
    return {
        "lam": [round4(v) for v in lam],
        "s": [round4(v) for v in vals[:NS].T.ravel()],          # s[9j + i]
        "l": [round4(v) for v in vals[NS]],
        "r": [round4(v) for v in vals[NS + 1]],
    }


def rel_change(a, b):
    return np.abs(a / b - 1.0)


def multiplicities(lam, tol):
    groups, j = [], 0
    while j < len(lam):
        k = j
        while k + 1 < len(lam) and lam[k + 1] - lam[k] < tol * lam[k]:
            k += 1
        groups.append(k - j + 1)
        j = k + 1
    return groups


# --- the sets ------------------------------------------------------------------
def run_cantor(log):
    sets = []
    pts = cantor_points()
    for D in CANTOR_D:
        t = time.time()
        c = cantor.CantorString(D)
        lam, par = c.eigenpairs(N_CANTOR)
        vals = np.empty((len(pts), N_CANTOR))
        for p in (1.0, -1.0):
            sel = par == p
            vals[:, sel] = c.sample(lam[sel], p, pts)
        # again with the oscillation count on pieces two levels larger, and the
        # eigenfunctions joined at other points
        lam2, _ = c.eigenpairs(N_CANTOR, level=10)
        vals2 = np.empty_like(vals)
        for p in (1.0, -1.0):
            sel = par == p
            vals2[:, sel] = c.sample(lam[sel], p, pts, level=8)
        line = (f"cantor D={D:.2f}: lam[0..3] = {', '.join(f'{v:.6g}' for v in lam[:4])}; "
                f"max change at a coarser piece level: lam {rel_change(lam2, lam).max():.1e},"
                f" samples {np.abs(vals2 - vals).max():.1e}")
        if D == 1.0:
            k = np.arange(1, N_CANTOR + 1)
            exact = np.sqrt(2.0) * np.sin(np.pi * np.outer(pts, k))
            line += (f"; vs (k pi)^2 max rel err {rel_change(lam, (k * np.pi) ** 2).max():.1e}"
                     f", samples vs sqrt2 sin(k pi x) max err {np.abs(vals - exact).max():.1e}")
        log(line + f" ({time.time() - t:.0f} s)")
        sets.append(make_set(lam, vals))
    return {"D": CANTOR_D, "sets": sets}


def run_koch(level, log):
    pts = koch_points()
    div = KOCH_DIV[level]
    n = div // 3 ** level
    t = time.time()
    lam, vals, ndof = koch.solve(level, n, N_KOCH, pts)
    t1 = time.time() - t
    line = f"koch{level}: h = 1/{div}, {ndof} unknowns, {t1:.0f} s; lam[0..3] = {', '.join(f'{v:.6g}' for v in lam[:4])}"
    if level == 0:
        exact = koch.triangle_closed_form(N_KOCH)
        err = rel_change(lam, exact)
        # the mesh splits accidental degeneracies (m^2 + mn + n^2 alike for unrelated
        # pairs) by about its own error, so group within 1e-4
        mult_ok = multiplicities(lam[:64], 1e-4) == multiplicities(exact[:64], 1e-9)
        line += (f"\n  vs closed form: max rel err first 64 {err[:64].max():.2e}, all 256 {err.max():.2e};"
                 f" multiplicities of the first 64 {'right' if mult_ok else 'WRONG'}")
    else:
        t = time.time()
        assert n % 2 == 0, "the check mesh halves the lattice division"
        lam2, _, ndof2 = koch.solve(level, n // 2, N_KOCH, pts)
        d = rel_change(lam2, lam)
        line += (f"\n  halving the mesh size (from h = 1/{div // 2}, {ndof2} unknowns, {time.time() - t:.0f} s):"
                 f" max change first 64 {d[:64].max():.2e}, all 256 {d.max():.2e}")
        exact = 16 * np.pi ** 2 / 3 * 9 ** level
        near = np.argmin(np.abs(lam - exact))
        if abs(lam[near] / exact - 1) < 0.01:
            line += f"\n  exact eigenvalue (16 pi^2/3) 9^{level} = {exact:.6g}: computed {lam[near]:.6g} (index {near}, rel err {abs(lam[near] / exact - 1):.1e})"
    log(line)
    return make_set(lam, vals, zero_below=1e-9)


def run_bolza(log):
    pts = bolza_points()
    t = time.time()
    lam, vals, ndof, area = bolza.solve(BOLZA_N, N_BOLZA, pts)
    t1 = time.time() - t
    t = time.time()
    lam2, _, ndof2, _ = bolza.solve(BOLZA_N // 2, N_BOLZA, pts)
    d = rel_change(lam2, lam)
    groups = multiplicities(lam[:12], 1e-5)
    log(f"bolza: n = {BOLZA_N}, {ndof} unknowns, {t1:.0f} s; area / 4 pi - 1 = {area / (4 * np.pi) - 1:.1e};"
        f" lam[0..8] = {', '.join(f'{v:.6g}' for v in lam[:9])}"
        f"\n  published 3.8388872588 (x3), 5.3536013412 (x4): rel err {abs(lam[0] / 3.8388872588 - 1):.1e}, {abs(lam[3] / 5.3536013412 - 1):.1e};"
        f" multiplicities of the lowest {groups}"
        f"\n  halving the mesh size (from n = {BOLZA_N // 2}, {ndof2} unknowns, {time.time() - t:.0f} s):"
        f" max change first 64 {d[:64].max():.2e}, all 256 {d.max():.2e}")
    return make_set(lam, vals, zero_below=1e-9)


def write_data(data):
    with open(DATA, "w") as f:
        json.dump(data, f, separators=(",", ":"))
        f.write("\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default="cantor,koch0,koch1,koch2,koch3,bolza")
    args = ap.parse_args()
    only = args.only.split(",")
    data = {"ns": NS, "koch": [None] * 4, "bolza": None, "cantor": None}
    if os.path.exists(DATA):
        with open(DATA) as f:
            data.update(json.load(f))
    report = {}
    if os.path.exists(REPORT):
        with open(REPORT) as f:
            for block in f.read().split("\n\n"):
                if block.strip():
                    report[block.split(":")[0].split()[0]] = block.strip()

    runners = {"cantor": lambda log: run_cantor(log), "bolza": lambda log: run_bolza(log)}
    for level in range(4):
        runners[f"koch{level}"] = lambda log, level=level: run_koch(level, log)
    start = time.time()
    for name in only:
        if name not in runners:
            sys.exit(f"unknown set {name}")
        lines = []

        def log(text):
            print(text, flush=True)
            lines.append(text)
        result = runners[name](log)
        if name == "cantor":
            data["cantor"] = result
        elif name == "bolza":
            data["bolza"] = result
        else:
            data["koch"][int(name[4:])] = result
        report[name] = "\n".join(lines)
        write_data(data)
        with open(REPORT, "w") as f:
            order = ["cantor", "koch0", "koch1", "koch2", "koch3", "bolza"]
            f.write("\n\n".join(report[k] for k in order if k in report) + "\n")
    print(f"done in {time.time() - start:.0f} s", flush=True)


if __name__ == "__main__":
    main()
