"""Cantor-mass strings: -u'' = lam * mu * u on [0, 1], u(0) = u(1) = 0, where mu
is the self-similar measure of the middle-gap Cantor set with ratio r and
weights 1/2 (unit total mass).

The string is massless, hence straight, across every gap, so the state
(u, u') is carried across a piece of the construction by a 2x2 transfer
matrix. A level-k piece is two level-(k+1) pieces with a gap between them, so
its matrix is F_{k+1} G_k F_{k+1}: one matrix product per level. Below
`depth` levels a piece is replaced by its mass at its centre; at depth 28
that moves the eigenvalues we need by less than 1e-12 relative (the piece's
own modes lie far above them), so the treatment is exact in practice. The mass
integral of u^2 over a piece is a quadratic form in the piece's input state
and follows the same recursion, which gives the normalisation exactly.
"""
import numpy as np

DEPTH = 28


def ratio_for_dimension(D):
    return 2.0 ** (-1.0 / D)


class CantorString:
    def __init__(self, D, depth=DEPTH):
        self.D = D
        self.r = ratio_for_dimension(D)
        self.depth = depth
        self.length = self.r ** np.arange(depth + 1)          # piece length per level
        self.mass = 0.5 ** np.arange(depth + 1)               # piece mass per level
        self.gap = self.length * (1.0 - 2.0 * self.r)         # gap inside a piece

    # ----- transfer matrices, vectorised over an array of eigenvalues -----
    def _tables(self, lam):
        with np.errstate(over='ignore', invalid='ignore'):
            return self._tables_unchecked(lam)

    def _tables_unchecked(self, lam):
        # Far above the eigenvalues in use (the bisection's first brackets) the
        # upper levels' matrices overflow; only the finest levels are read there.
        lam = np.atleast_1d(np.asarray(lam, dtype=float))
        n = self.depth
        F = np.empty((n + 1, lam.size, 2, 2))
        Q = np.empty((n + 1, lam.size, 2, 2))
        h = self.length[n] / 2.0
        m = self.mass[n]
        # drift h, kick -lam*m*u, drift h
        F[n, :, 0, 0] = 1.0 - lam * m * h
        F[n, :, 0, 1] = h + h * (1.0 - lam * m * h)
        F[n, :, 1, 0] = -lam * m
        F[n, :, 1, 1] = 1.0 - lam * m * h
        a = np.array([1.0, h])
        Q[n] = m * np.outer(a, a)
        for k in range(n - 1, -1, -1):
            G = np.array([[1.0, self.gap[k]], [0.0, 1.0]])
            GF = G @ F[k + 1]                                  # (nlam, 2, 2)
            F[k] = F[k + 1] @ GF
            Q[k] = Q[k + 1] + np.transpose(GF, (0, 2, 1)) @ Q[k + 1] @ GF
        return lam, F, Q

    def end_value(self, lam):
        """u(1) for u(0) = 0, u'(0) = 1: zero exactly at the eigenvalues."""
        _, F, _ = self._tables(lam)
        return F[0, :, 0, 1]

    def count_below(self, lam, parity, level=12):
        """Number of eigenvalues of one symmetry class below each lam.

        Eigenfunctions are even (u'(1/2) = 0, parity +1) or odd (u(1/2) = 0,
        parity -1) about the middle, and each class is solved on the left
        half. Shoots across the 2^(level-1) pieces of that level in the left
        half with their exact matrices and counts sign changes of u at every
        piece end and at x = 1/2 (the Pruefer angle's multiples of pi); a
        piece is so small that u cannot turn twice inside one at the
        eigenvalues we look for. For the even class the angle's half-turn is
        read off the sign of u u' at the middle."""
        lam, F, _ = self._tables(lam)
        Fl = F[level]
        z = np.zeros((lam.size, 2))
        z[:, 1] = 1.0
        prev = np.ones(lam.size)                               # sign of u just right of 0
        count = np.zeros(lam.size, dtype=int)
        npieces = 2 ** (level - 1)

        def cross():
            nonlocal prev
            s = np.sign(z[:, 0])
            count[:] += (s * prev < 0)
            prev = np.where(s != 0, s, prev)

        for p in range(npieces):
            z = np.einsum('lij,lj->li', Fl, z)
            cross()
            # gap to the next piece, or half the middle gap after the last
            g = self.gap[level - 1 - ((p ^ (p + 1)).bit_length() - 1)]
            if p + 1 == npieces:
                g = self.gap[0] / 2.0
            if g > 0:
                z[:, 0] += g * z[:, 1]
                cross()
            z /= np.abs(z).max(axis=1, keepdims=True)
        if parity > 0:
            count += (z[:, 0] * z[:, 1] < 0)
        return count

    def _bisect(self, count, parity, level, iterations):
        lo = np.zeros(count)
        hi = np.ones(count)
        while self.count_below(hi[:1], parity, level)[0] < count:
            hi *= 4.0
        target = np.arange(count)
        for _ in range(iterations):
            mid = 0.5 * (lo + hi)
            below = self.count_below(mid, parity, level) > target
            hi = np.where(below, mid, hi)
            lo = np.where(below, lo, mid)
        return 0.5 * (lo + hi)

    def eigenpairs(self, count, level=12, iterations=64):
        """The lowest `count` eigenvalues with their parities (+1 even, -1 odd),
        by bisection on the oscillation count of each symmetry class."""
        even = self._bisect(count, +1, level, iterations)
        odd = self._bisect(count, -1, level, iterations)
        lam = np.concatenate([even, odd])
        par = np.concatenate([np.ones(count), -np.ones(count)])
        order = np.argsort(lam, kind='stable')[:count]
        return lam[order], par[order]

    def _descend(self, z, a, x, level, lam):
        """u(x) from the state z at the start a of a piece of the given level
        that holds x (in the piece or in the gap after it)."""
        n = self.depth
        end = a + self.length[level]
        if x >= end:                                           # in the gap after the piece
            z = np.einsum('lij,lj->li', self.F[level], z)
            return z[:, 0] + (x - end) * z[:, 1]
        for k in range(level, n):
            lsub = self.length[k + 1]
            if x < a + lsub:
                continue
            z = np.einsum('lij,lj->li', self.F[k + 1], z)
            a += lsub
            if x < a + self.gap[k]:
                return z[:, 0] + (x - a) * z[:, 1]
            z = z.copy()
            z[:, 0] += self.gap[k] * z[:, 1]
            a += self.gap[k]
        h = self.length[n] / 2.0
        u_c = z[:, 0] + h * z[:, 1]
        if x < a + h:
            return z[:, 0] + (x - a) * z[:, 1]
        return u_c + (x - a - h) * (z[:, 1] - lam * self.mass[n] * u_c)

    def sample(self, lam, parity, points, level=10):
        """Eigenfunctions for the eigenvalues lam of one parity, unit norm over
        the mass, at the given points: array (len(points), len(lam)).

        Shooting from one end alone is unstable where an eigenfunction decays
        (thin strings trap modes in small pieces), so the left half is shot
        from x = 0 and from the middle (with the parity's condition there) to
        the starts of the pieces of `level`, and the two are joined at the
        piece start where both are largest; each side is used only where it
        grows away from its start. The right half is the mirror image."""
        lam, self.F, Q = self._tables(lam)
        nl = lam.size
        P = 2 ** (level - 1)                                   # pieces in the left half
        Fl = self.F[level]
        Finv = np.empty_like(Fl)
        Finv[:, 0, 0], Finv[:, 1, 1] = Fl[:, 1, 1], Fl[:, 0, 0]
        Finv[:, 0, 1], Finv[:, 1, 0] = -Fl[:, 0, 1], -Fl[:, 1, 0]
        gaps = [self.gap[level - 1 - ((p ^ (p + 1)).bit_length() - 1)] for p in range(P - 1)]
        gaps.append(self.gap[0] / 2.0)                         # last piece to the middle
        starts = np.zeros(P + 1)
        for p in range(P):
            starts[p + 1] = starts[p] + self.length[level] + gaps[p]
        ZL = np.empty((P + 1, nl, 2))
        ZR = np.empty((P + 1, nl, 2))
        ZL[0] = [0.0, 1.0]
        for p in range(P):
            z = np.einsum('lij,lj->li', Fl, ZL[p])
            z[:, 0] += gaps[p] * z[:, 1]
            ZL[p + 1] = z
        ZR[P] = [1.0, 0.0] if parity > 0 else [0.0, 1.0]
        for p in range(P - 1, -1, -1):
            z = ZR[p + 1].copy()
            z[:, 0] -= gaps[p] * z[:, 1]
            ZR[p] = np.einsum('lij,lj->li', Finv, z)
        w = np.array([1.0, 0.0])[None, :] + 0.0
        scale = np.stack([np.ones(nl), 1.0 / np.sqrt(lam)], axis=1)   # u and u'/sqrt(lam) alike
        AL = np.linalg.norm(ZL * scale, axis=2)
        AR = np.linalg.norm(ZR * scale, axis=2)
        pstar = np.argmax(np.log(AL + 1e-300) + np.log(AR + 1e-300), axis=0)   # (nl,)
        zl = ZL[pstar, np.arange(nl)] * scale
        zr = ZR[pstar, np.arange(nl)] * scale
        c = np.sum(zl * zr, axis=1) / np.sum(zr * zr, axis=1)
        # states at piece starts of the joined eigenfunction
        use_left = (np.arange(P + 1)[:, None] < pstar[None, :])
        Z = np.where(use_left[:, :, None], ZL, c[None, :, None] * ZR)
        Ql = Q[level]
        norm2 = 2.0 * np.einsum('pli,lij,plj->l', Z[:P], Ql, Z[:P])
        if not np.all(np.isfinite(norm2)) or np.any(norm2 <= 0):
            raise FloatingPointError(f"D={self.D}: eigenfunction norm out of range")
        norm = np.sqrt(norm2)
        out = np.empty((len(points), nl))
        for pi, x0 in enumerate(points):
            x, sgn = (x0, 1.0) if x0 <= 0.5 else (1.0 - x0, parity)
            p = min(int(np.searchsorted(starts, x, side='right')) - 1, P - 1)
            out[pi] = sgn * self._descend(Z[p], starts[p], x, level, lam) / norm
            if x0 == 0.5 and parity < 0:
                out[pi] = 0.0                                  # odd: exactly zero in the middle
        if not np.all(np.isfinite(out)):
            raise FloatingPointError(f"D={self.D}: eigenfunction sample out of range")
        return out
