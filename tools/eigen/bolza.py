"""Laplace-Beltrami eigenpairs of the Bolza surface (genus 2, curvature -1,
area 4 pi), on the regular hyperbolic octagon with interior angles pi/4 in
the Beltrami-Klein model. There geodesics are straight, so the octagon is a
Euclidean regular octagon and straight P2 elements fit it exactly; the metric
g = I/(1-r^2) + x x^T/(1-r^2)^2 enters the weak form as the weight
(1-r^2)^(-1/2) (I - x x^T) in the stiffness and (1-r^2)^(-3/2) in the mass.
Opposite sides are glued (parameter t on side k meets 1 - t on side k + 4)
and all eight vertices are one point.

The mesh: each of the 8 sectors (centre, vertex k, vertex k+1) is the usual
refinement of a triangle into n^2 pieces, with its nodes placed at equal
hyperbolic steps along the side and along the geodesic rays from the centre,
so that elements have about the same hyperbolic size everywhere although the
Klein model squeezes the corners."""
import numpy as np
import fem

ALPHA = np.pi / 8
HALF_SIDE = np.arccosh(1.0 / np.tan(ALPHA))        # = inradius, cosh = cot(pi/8)
CIRCUM = np.arccosh(1.0 / np.tan(ALPHA) ** 2)
R_MID = np.tanh(HALF_SIDE)                         # Klein radius of a side midpoint
R_VERT = np.tanh(CIRCUM)                           # Klein radius of a vertex


def _unit(a):
    return np.array([np.cos(a), np.sin(a)])


def side_point(k, d):
    """Point of side k (midpoint at angle k pi/4) at signed hyperbolic
    arclength d from its midpoint (positive towards vertex k + 1)."""
    u = _unit(k * np.pi / 4)
    t = _unit(k * np.pi / 4 + np.pi / 2)
    e = np.sqrt(1.0 - R_MID ** 2) * np.tanh(np.asarray(d, dtype=float))
    return R_MID * u + np.multiply.outer(e, t)


def klein_from_polar(rho, angle):
    """Klein point at hyperbolic distance rho from the centre."""
    return np.tanh(rho) * _unit(angle)


def mesh(n):
    pts, tris = [], []
    base = 0
    for k in range(8):
        idx = {}
        local = []
        for i in range(n + 1):
            for j in range(i + 1):
                if i == 0:
                    p = np.zeros(2)
                else:
                    P = side_point(k, HALF_SIDE * (2.0 * j / i - 1.0))
                    rP = np.linalg.norm(P)
                    p = np.tanh(i / n * np.arctanh(rP)) * P / rP
                idx[i, j] = base + len(local)
                local.append(p)
        for i in range(n):
            for j in range(i + 1):
                tris.append((idx[i, j], idx[i + 1, j], idx[i + 1, j + 1]))
                if j < i:
                    tris.append((idx[i, j], idx[i + 1, j + 1], idx[i, j + 1]))
        pts += local
        base += len(local)
    pts = np.array(pts)
    tris = np.array(tris)
    # merge the nodes that sectors share (centre, rays to the vertices)
    key = np.round(pts * 1e9).astype(np.int64)
    _, first, inv = np.unique(key, axis=0, return_index=True, return_inverse=True)
    inv = inv.ravel()
    verts = pts[first]
    tris = inv[tris]
    # keep counter-clockwise orientation
    a, b, c = verts[tris[:, 0]], verts[tris[:, 1]], verts[tris[:, 2]]
    cr = (b - a)[:, 0] * (c - a)[:, 1] - (b - a)[:, 1] * (c - a)[:, 0]
    tris[cr < 0] = tris[cr < 0][:, [0, 2, 1]]
    return verts, tris


def stiff_coef(x):
    r2 = np.sum(x * x, axis=1)
    return (1.0 - r2)[:, None, None] ** -0.5 * (np.eye(2)[None] - x[:, :, None] * x[:, None, :])


def mass_coef(x):
    return (1.0 - np.sum(x * x, axis=1)) ** -1.5


def glue(nodes):
    """Unknown number of every node: side k + 4 is side k reflected in the
    line through the centre parallel to side k (t -> 1 - t), and all
    vertices are one point."""
    n = len(nodes)
    rep = np.arange(n)
    r = np.linalg.norm(nodes, axis=1)
    ang = np.arctan2(nodes[:, 1], nodes[:, 0])
    key = {tuple(np.round(p * 1e9).astype(np.int64)): i for i, p in enumerate(nodes)}
    vert = np.abs(r - R_VERT) < 1e-9
    vidx = np.nonzero(vert)[0]
    if len(vidx) != 8:
        raise RuntimeError("expected 8 octagon vertices in the mesh")
    rep[vidx] = vidx[0]
    for k in range(4, 8):
        u = _unit(k * np.pi / 4)
        on = (np.abs(nodes @ u - R_MID) < 1e-9) & ~vert
        for i in np.nonzero(on)[0]:
            p = nodes[i]
            q = p - 2.0 * (p @ u) * u                    # reflect in the parallel line through 0
            j = key.get(tuple(np.round(q * 1e9).astype(np.int64)))
            if j is None:
                raise RuntimeError("glued side nodes do not match")
            rep[i] = j
    _, dof = np.unique(rep, return_inverse=True)
    return dof.ravel()


def solve(n, count, points, order=5):
    """The first `count` non-zero eigenvalues and eigenfunctions (unit norm
    over the area) at the points (Klein coordinates)."""
    verts, tris = mesh(n)
    nodes, elem, edges, mids, counts = fem.p2_mesh(verts, tris)
    Ke, Me = fem.element_matrices(verts, tris, stiff_coef, mass_coef, order=order)
    dof = glue(nodes)
    K, M = fem.assemble(elem, Ke, Me, len(nodes), dof)
    lam, V = fem.lowest_eigenpairs(K, M, count + 1, sigma=-0.5)
    area = M.sum()
    if abs(lam[0]) > 1e-6 * lam[1]:
        raise RuntimeError(f"lowest eigenvalue {lam[0]} is not the constant")
    full = V[dof, 1:]
    vals = fem.evaluate(fem.locate(points, verts, tris), elem, full)
    return lam[1:], vals, K.shape[0], area
