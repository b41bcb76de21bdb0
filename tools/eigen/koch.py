"""Dirichlet eigenpairs of the Koch prefractals on an equilateral triangle of
side 1. Every vertex of iteration L lies on the triangular lattice of spacing
3^-L, so the lattice of spacing 3^-L / n, cut to the polygon, meshes it
exactly; P2 elements on it."""
import numpy as np
import fem

SQ3 = np.sqrt(3.0)


def lattice_to_xy(ij):
    ij = np.asarray(ij, dtype=float)
    return np.stack([ij[..., 0] + 0.5 * ij[..., 1], 0.5 * SQ3 * ij[..., 1]], axis=-1)


def koch_polygon(level):
    """Vertices (counter-clockwise) in lattice coordinates scaled by 3^level
    (integers): the triangle (0,0), (1,0), (0,1) with `level` Koch steps."""
    S = 3 ** level
    poly = [(0, 0), (S, 0), (0, S)]
    for _ in range(level):
        new = []
        for k in range(len(poly)):
            a = np.array(poly[k])
            b = np.array(poly[(k + 1) % len(poly)])
            d = (b - a) // 3
            p1 = a + d
            apex = p1 + np.array([d[0] + d[1], -d[0]])            # d turned by -60 deg: outwards
            new += [tuple(a), tuple(p1), tuple(apex), tuple(a + 2 * d)]
        poly = new
    return np.array(poly, dtype=np.int64)


def _inside(pts, poly):
    """Even-odd rule, vectorised over points (pts and poly in xy)."""
    x, y = pts[:, 0], pts[:, 1]
    inside = np.zeros(len(pts), dtype=bool)
    n = len(poly)
    for k in range(n):
        (x1, y1), (x2, y2) = poly[k], poly[(k + 1) % n]
        if y1 == y2:
            continue
        cross = (y1 > y) != (y2 > y)
        xi = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
        inside ^= cross & (x < xi)
    return inside


def mesh(level, n):
    """Vertices (xy) and triangles of the lattice of spacing 3^-level / n
    inside iteration `level`."""
    poly = koch_polygon(level) * n                              # integer lattice units
    S = 3 ** level * n
    h = 1.0 / S
    polyxy = lattice_to_xy(poly) * h
    lo = poly.min(axis=0) - 1
    hi = poly.max(axis=0) + 1
    I, J = np.meshgrid(np.arange(lo[0], hi[0]), np.arange(lo[1], hi[1]), indexing='ij')
    I, J = I.ravel(), J.ravel()
    tris_ij = []
    for up in (True, False):
        c = np.stack([I + (1 / 3 if up else 2 / 3), J + (1 / 3 if up else 2 / 3)], axis=1)
        keep = np.zeros(len(I), dtype=bool)
        for s in range(0, len(I), 200000):
            keep[s:s + 200000] = _inside(lattice_to_xy(c[s:s + 200000]) * h, polyxy)
        i, j = I[keep], J[keep]
        if up:
            t = np.stack([np.stack([i, j], 1), np.stack([i + 1, j], 1), np.stack([i, j + 1], 1)], 1)
        else:
            # the up triangle turned by 180 degrees, so every element matrix is the same
            t = np.stack([np.stack([i + 1, j + 1], 1), np.stack([i, j + 1], 1), np.stack([i + 1, j], 1)], 1)
        tris_ij.append(t)
    t = np.concatenate(tris_ij)                                  # (E, 3, 2)
    # unique lattice points as rows: the Koch points reach below j = 0 and
    # left of i = 0, so no packing of (i, j) into one number
    vij, inv = np.unique(t.reshape(-1, 2), axis=0, return_inverse=True)
    tris = inv.ravel().reshape(-1, 3)
    verts = lattice_to_xy(vij) * h
    return verts, tris


def area(level):
    a = SQ3 / 4
    return a * (1 + sum((1 / 3) * (4 / 9) ** k for k in range(level)))


def solve(level, n, count, points):
    """Eigenvalues (count) and eigenfunctions (unit L2 norm) at the points."""
    verts, tris = mesh(level, n)
    nodes, elem, edges, mids, counts = fem.p2_mesh(verts, tris)
    # element matrices are the same for all (congruent, same orientation of nodes)
    Ke1, Me1 = fem.element_matrices(verts, tris[:1])
    E = len(tris)
    Ke = np.broadcast_to(Ke1, (E, 6, 6))
    Me = np.broadcast_to(Me1, (E, 6, 6))
    bnd = np.zeros(len(nodes), dtype=bool)
    be = counts == 1
    bnd[edges[be].ravel()] = True
    bnd[mids[be]] = True
    dof = -np.ones(len(nodes), dtype=np.int64)
    dof[~bnd] = np.arange((~bnd).sum())
    K, M = fem.assemble(elem, Ke, Me, len(nodes), dof)
    lam, V = fem.lowest_eigenpairs(K, M, count, sigma=0.0)
    full = np.zeros((len(nodes), V.shape[1]))
    full[~bnd] = V
    vals = fem.evaluate(fem.locate(points, verts, tris), elem, full)
    return lam, vals, K.shape[0]


def triangle_closed_form(count):
    """(16 pi^2 / 9)(m^2 + mn + n^2), m, n >= 1, with multiplicity."""
    vals = []
    N = int(np.sqrt(count)) + 20
    for m in range(1, N):
        for k in range(1, N):
            vals.append(16 * np.pi ** 2 / 9 * (m * m + m * k + k * k))
    return np.sort(vals)[:count]
