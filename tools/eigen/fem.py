"""Quadratic (P2) finite elements on straight-sided triangles, with variable
coefficients, and a shift-invert solve for the lowest eigenpairs of
K u = lam M u. Shared by the Koch drums and the Bolza surface."""
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla
import scipy.linalg as sl


def _triangle_rule(n):
    """Gauss rule on the reference triangle (0,0), (1,0), (0,1) by collapsing
    the square: exact for polynomials of degree 2n - 2 (and smooth weights
    converge fast). Weights sum to 1/2."""
    x, w = np.polynomial.legendre.leggauss(n)
    x = 0.5 * (x + 1.0)
    w = 0.5 * w
    u, v = np.meshgrid(x, x, indexing='ij')
    wu, wv = np.meshgrid(w, w, indexing='ij')
    xi = (u * (1.0 - v)).ravel()
    eta = v.ravel()
    wt = (wu * wv * (1.0 - v)).ravel()
    return np.stack([xi, eta], axis=1), wt


def p2_basis(pts):
    """Values (q, 6) and reference gradients (q, 6, 2) of the P2 basis:
    vertices 0, 1, 2, then the midpoints of edges 01, 12, 20."""
    xi, eta = pts[:, 0], pts[:, 1]
    l0, l1, l2 = 1.0 - xi - eta, xi, eta
    val = np.stack([l0 * (2 * l0 - 1), l1 * (2 * l1 - 1), l2 * (2 * l2 - 1),
                    4 * l0 * l1, 4 * l1 * l2, 4 * l2 * l0], axis=1)
    dl = np.array([[-1.0, -1.0], [1.0, 0.0], [0.0, 1.0]])       # d(l0,l1,l2)/d(xi,eta)
    L = [l0, l1, l2]
    grads = []
    for a in range(3):
        grads.append((4 * L[a] - 1)[:, None] * dl[a][None, :])
    for a, b in ((0, 1), (1, 2), (2, 0)):
        grads.append(4 * (L[a][:, None] * dl[b][None, :] + L[b][:, None] * dl[a][None, :]))
    return val, np.stack(grads, axis=1)


def p2_mesh(verts, tris):
    """Adds edge midpoints: returns nodes (N, 2), elements (E, 6) and the
    array of edges (vertex pairs) with their midpoint node numbers."""
    nv = len(verts)
    e = np.concatenate([tris[:, [0, 1]], tris[:, [1, 2]], tris[:, [2, 0]]])
    e.sort(axis=1)
    uniq, inv = np.unique(e, axis=0, return_inverse=True)
    inv = inv.ravel()
    E = len(tris)
    mid = nv + inv.reshape(3, E).T
    nodes = np.concatenate([verts, 0.5 * (verts[uniq[:, 0]] + verts[uniq[:, 1]])])
    elem = np.concatenate([tris, mid], axis=1)
    counts = np.bincount(inv, minlength=len(uniq))
    return nodes, elem, uniq, nv + np.arange(len(uniq)), counts


def element_matrices(verts, tris, stiff_coef=None, mass_coef=None, order=5, chunk=20000):
    """Stiffness and mass element matrices (E, 6, 6). stiff_coef(x) gives
    (q, 2, 2) tensors, mass_coef(x) (q,) weights; None means the identity / 1."""
    qp, qw = _triangle_rule(order)
    val, dref = p2_basis(qp)
    E = len(tris)
    Ke = np.empty((E, 6, 6))
    Me = np.empty((E, 6, 6))
    for s in range(0, E, chunk):
        t = tris[s:s + chunk]
        x0 = verts[t[:, 0]]
        J = np.stack([verts[t[:, 1]] - x0, verts[t[:, 2]] - x0], axis=2)   # (e, 2, 2) columns
        det = J[:, 0, 0] * J[:, 1, 1] - J[:, 0, 1] * J[:, 1, 0]
        Jinv = np.linalg.inv(J)
        g = np.einsum('qai,eij->eqaj', dref, Jinv)               # physical gradients
        X = x0[:, None, :] + np.einsum('eij,qj->eqi', J, qp)       # quadrature points
        w = np.abs(det)[:, None] * qw[None, :]
        if stiff_coef is None:
            Ke[s:s + chunk] = np.einsum('eq,eqai,eqbi->eab', w, g, g)
        else:
            A = stiff_coef(X.reshape(-1, 2)).reshape(len(t), len(qw), 2, 2)
            Ke[s:s + chunk] = np.einsum('eq,eqai,eqij,eqbj->eab', w, g, A, g)
        rho = w if mass_coef is None else w * mass_coef(X.reshape(-1, 2)).reshape(len(t), len(qw))
        Me[s:s + chunk] = np.einsum('eq,qa,qb->eab', rho, val, val)
    return Ke, Me


def assemble(elem, Ke, Me, n, dof=None):
    """Global matrices. dof maps node numbers to unknowns (-1 = held at
    zero); several nodes may share one unknown (glued boundaries)."""
    if dof is None:
        dof = np.arange(n)
    d = dof[elem]
    rows = np.repeat(d, 6, axis=1).ravel()
    cols = np.tile(d, (1, 6)).ravel()
    keep = (rows >= 0) & (cols >= 0)
    m = dof.max() + 1
    K = sp.csc_matrix((Ke.ravel()[keep], (rows[keep], cols[keep])), shape=(m, m))
    M = sp.csc_matrix((Me.ravel()[keep], (rows[keep], cols[keep])), shape=(m, m))
    return K, M


def lowest_eigenpairs(K, M, count, sigma):
    """The `count` eigenpairs nearest above sigma (sigma below the lowest
    wanted), M-orthonormal; degenerate eigenspaces get an orthonormal basis
    by a final Rayleigh-Ritz step."""
    lu = spla.splu((K - sigma * M).tocsc(), permc_spec='MMD_AT_PLUS_A')
    op = spla.LinearOperator(K.shape, matvec=lu.solve, dtype=float)
    # a fixed start vector keeps reruns identical (degenerate bases included)
    v0 = np.random.default_rng(12345).standard_normal(K.shape[0])
    lam, V = spla.eigsh(K, k=count, M=M, sigma=sigma, which='LM', OPinv=op, v0=v0,
                        tol=1e-12, ncv=min(K.shape[0], 2 * count + 40))
    Kr = V.T @ (K @ V)
    Mr = V.T @ (M @ V)
    lam, C = sl.eigh(0.5 * (Kr + Kr.T), 0.5 * (Mr + Mr.T))
    V = V @ C
    return lam, V


def locate(points, verts, tris):
    """Element index and barycentric coordinates of each point."""
    out = []
    for p in points:
        a = verts[tris[:, 0]]
        b = verts[tris[:, 1]]
        c = verts[tris[:, 2]]
        v0, v1, v2 = b - a, c - a, p - a
        den = v0[:, 0] * v1[:, 1] - v0[:, 1] * v1[:, 0]
        l1 = (v2[:, 0] * v1[:, 1] - v2[:, 1] * v1[:, 0]) / den
        l2 = (v0[:, 0] * v2[:, 1] - v0[:, 1] * v2[:, 0]) / den
        l0 = 1.0 - l1 - l2
        inside = np.nonzero((l0 >= -1e-12) & (l1 >= -1e-12) & (l2 >= -1e-12))[0]
        if inside.size == 0:
            raise ValueError(f"point {p} outside the mesh")
        e = inside[0]
        out.append((e, np.array([l1[e], l2[e]])))
    return out


def evaluate(located, elem, values):
    """values (N, k) at the nodes -> (len(located), k) at the points."""
    rows = []
    for e, ref in located:
        phi, _ = p2_basis(ref[None, :])
        rows.append(phi[0] @ values[elem[e]])
    return np.array(rows)
