/*
 * Makes a Shapes object's fixed data once and runs the assembly shared by every object. The fixed
 * data is seeded per-slot random arrays, sorted wave-number pairs and the tabulated sets. build()
 * clears the shared workspace W, dispatches to one builder, picks the tuning reference, and
 * applies the contact low-pass, brightness tilt and detunes. It then normalises strike and pickup
 * gains into the ModeTable. The analytic builders and the N-Ball fill W through degree(), which
 * spreads one eigenvalue over four slots.
 */
#include "Shapes.h"

#include "CoreMath.h"
#include "ShapeInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

QUOR_NO_FP_CONTRACT

namespace quor {

Shapes::Shapes() {
    makeRandomArrays();
    makePairs();
    loadTabulatedSets();
    clearWorkspace();
    for (int i = 0; i < L + 2; ++i) RG[i] = RG2[i] = 0.0;
    // The first (smallest) Bessel order needs the most samples: reserve them now
    // so that no build ever allocates.
    bessel.y.reserve(std::size_t((XMAX - 0.5) / HB) + 2);
}

void Shapes::makeRandomArrays() {
    // The fixed seed gives every instance the same sequence. The six draws per slot must stay in
    // this order for all five arrays to keep their values.
    Mulberry32 rnd(20261110u);
    for (int i = 0; i < M; ++i) {
        const double r1 = rnd(), r2 = rnd(), r3 = rnd(), r4 = rnd(), r5 = rnd(), r6 = rnd();
        // Magnitude lies in [0.35, 1) with a random sign, so no sub-partial's strike weight comes
        // near zero.
        ra[i] = (0.35 + 0.65 * r1) * (r2 < 0.5 ? -1.0 : 1.0);
        rc[i] = 2.0 * r3 - 1.0;
        rc2[i] = 2.0 * r4 - 1.0;
        det[i] = 2.0 * r5 - 1.0;
        gdet[i] = 2.0 * r6 - 1.0;
    }
    ra[0] = std::fabs(ra[0]);
}

void Shapes::makePairs() {
    struct Pair {
        int32_t m, n;
        double key;
    };
    // 61 * 9 = 549 entries hold every candidate of the second loop. The first loop needs only 13 *
    // 13 - 1 = 168.
    Pair buf[61 * 9];
    int count = 0;
    for (int m = 0; m <= 12; ++m)
        for (int n = 0; n <= 12; ++n)
            if (m || n) buf[count++] = {m, n, double(m * m + n * n) + 0.001 * m};
    auto byKey = [](const Pair& a, const Pair& b) { return a.key < b.key; };
    std::stable_sort(buf, buf + count, byKey);
    for (int i = 0; i < L; ++i) { TPAIRS[i][0] = buf[i].m; TPAIRS[i][1] = buf[i].n; }

    count = 0;
    for (int m = 0; m <= 60; ++m)
        for (int n = 1; n <= 9; ++n)
            if ((m + n) % 2 == 1) buf[count++] = {m, n, double(n * n) + double(m * m) / 36.0};
    std::stable_sort(buf, buf + count, byKey);
    for (int i = 0; i < L; ++i) { MPAIRS[i][0] = buf[i].m; MPAIRS[i][1] = buf[i].n; }
}

void Shapes::clearWorkspace() {
    for (int k = 0; k < M; ++k) {
        W.nat[k] = 1.0;
        W.lam[k] = W.gi[k] = W.gl[k] = W.gr[k] = 0.0;
        W.ok[k] = 0;
    }
}

void Shapes::degree(int d, double nat, double lam, double mult, double Kpp, double KqqL,
                    double KpqL, double KqqR, double KpqR) {
    const int base = 4 * d;
    const bool inUse = mult > 1e-9; // false for NaN as well
    for (int j = 0; j < 4; ++j) {
        W.nat[base + j] = nat;
        W.lam[base + j] = lam;
        // Out-of-use slots still receive nat and lam, but build() skips them when it looks for the
        // lowest frequency.
        W.ok[base + j] = inUse ? 1 : 0;
    }
    // A slot in use with a zero strike kernel keeps the zero gains clearWorkspace set.
    if (!inUse || !(Kpp > 1e-14)) return;

    double a[4], c[4], c2[4];
    for (int j = 0; j < 4; ++j) {
        // Sub-partial j gets weight sqrt(clamp(mult - j)), which spreads a real multiplicity.
        // Example: mult 2.5 gives 1, 1, sqrt(0.5), 0. na cannot be zero, because w0 > 0 and |ra|
        // >= 0.35.
        const double w = std::sqrt(clamp(mult - j, 0.0, 1.0));
        a[j] = w * ra[base + j];
        c[j] = w * rc[base + j];
        c2[j] = w * rc2[base + j];
    }
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
    for (int j = 0; j < 4; ++j) a[j] = a[j] / na;
    const double dot = c[0] * a[0] + c[1] * a[1] + c[2] * a[2] + c[3] * a[3];
    const double dot2 = c2[0] * a[0] + c2[1] * a[1] + c2[2] * a[2] + c2[3] * a[3];
    // Removes the strike direction from c and c2, so each pickup's extra part is orthogonal to the
    // unit vector a.
    for (int j = 0; j < 4; ++j) {
        c[j] = c[j] - dot * a[j];
        c2[j] = c2[j] - dot2 * a[j];
    }
    // For mult <= 1, cs is 0, and both pickup vectors become plain multiples of the strike vector.
    const double cs = std::sqrt(clamp(mult - 1.0, 0.0, 1.0));
    const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3];
    const double cc2 = c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2] + c2[3] * c2[3];
    const double nc = cc > 1e-12 ? cs / std::sqrt(cc) : 0.0;
    const double nc2 = cc2 > 1e-12 ? cs / std::sqrt(cc2) : 0.0;

    const double Ain = std::sqrt(Kpp);
    const double AL = std::sqrt(std::max(KqqL, 0.0));
    const double AR = std::sqrt(std::max(KqqR, 0.0));
    // RL is clamped so SL stays real. With a unit length and c orthogonal to it, the slots' gi·gl
    // sum comes to Ain * AL * RL = KpqL whenever no clamp applied.
    const double RL = AL > 1e-9 ? clamp(KpqL / (Ain * AL), -1.0, 1.0) : 0.0;
    const double RR = AR > 1e-9 ? clamp(KpqR / (Ain * AR), -1.0, 1.0) : 0.0;
    const double SL = std::sqrt(1.0 - RL * RL);
    const double SR = std::sqrt(1.0 - RR * RR);
    for (int j = 0; j < 4; ++j) {
        W.gi[base + j] = Ain * a[j];
        W.gl[base + j] = AL * (RL * a[j] + SL * nc * c[j]);
        W.gr[base + j] = AR * (RR * a[j] + SR * nc2 * c2[j]);
    }
}

double Shapes::strangeness(int shape, double g) {
    const double geo = shapeInfo(shape).geometry(g);
    switch (static_cast<Shape>(shape)) {
    // geo = 1 + 9g here. Example: g 0 (geo 1) gives 0, and g 5/9 (geo 6) gives 1.
    case Shape::Sphere: return clamp((geo - 3.0) / 3.0, 0.0, 1.0);
    case Shape::Ball: return clamp((geo - 3.0) / 3.0, 0.0, 1.0);
    case Shape::Torus: return 0.0;
    case Shape::Klein: return 1.0;
    case Shape::Mobius: return 0.6;
    case Shape::Koch: return 0.25 * geo;
    case Shape::Bolza: return 1.0;
    case Shape::Cantor: break;
    }
    return clamp(1.0 - g, 0.0, 1.0);
}

void Shapes::build(const BuildOptions& o, ModeTable& out) {
    clearWorkspace();
    // Out-of-range shape indices are clamped to the first or last shape.
    const int shape = o.shape < 0 ? 0 : (o.shape > numShapes - 1 ? numShapes - 1 : o.shape);
    const double g = clamp(o.geo, 0.0, 1.0);
    const double p = clamp(o.pos, 0.0, 1.0);
    double freeRef = 1.0;
    switch (static_cast<Shape>(shape)) {
    case Shape::Sphere: freeRef = buildSphere(g, p); break;
    case Shape::Ball: freeRef = buildBall(g, p); break;
    case Shape::Torus: freeRef = buildTorus(g, p); break;
    case Shape::Klein: freeRef = buildKlein(g, p); break;
    case Shape::Mobius: freeRef = buildMobius(g, p); break;
    case Shape::Koch: freeRef = buildKoch(g, p); break;
    case Shape::Bolza: freeRef = buildBolza(g, p); break;
    case Shape::Cantor: freeRef = buildCantor(g, p); break;
    }

    double lo = std::numeric_limits<double>::infinity();
    for (int k = 0; k < M; ++k)
        if (W.ok[k] && W.nat[k] < lo) lo = W.nat[k];
    // Falls back to 1 when no slot is in use, which keeps the divisions below finite.
    if (!std::isfinite(lo)) lo = 1.0;
    // In tuned mode the lowest in-use partial gets ratio 1; otherwise the builder's free reference
    // sets the scale.
    const double ref = o.tune ? lo : freeRef;

    // Contact low-pass exp(-lam * rho^2 / 4). Example: rho 0.25 gives q 0.015625.
    const double q = 0.25 * o.rho * o.rho;
    const double dI = 0.02 * o.imperf;
    // Converts cents to a natural-log ratio. Example: grain 12 gives 0.00693, about +-0.69 %
    // spread by gdet.
    const double dG = (o.grain / 1200.0) * 0.6931;
    double e = 0.0;
    for (int k = 0; k < M; ++k) {
        if (!W.ok[k]) {
            out.ratio[k] = 1.0f;
            continue;
        }
        // Brightness tilt: at bright 1, a partial an octave above the lowest has its strike gain
        // halved.
        W.gi[k] = W.gi[k] * dmath::exp(-W.lam[k] * q) * dmath::pow(W.nat[k] / lo, -o.bright);
        out.ratio[k] = float((W.nat[k] / ref) * (1.0 + dI * det[k]) * (1.0 + dG * gdet[k]));
        e = e + W.gi[k] * W.gi[k];
    }
    // Gives the in-use strike gains unit total energy; a fully silent table gets gain 0.
    const double gsc = e > 0.0 ? 1.0 / std::sqrt(e) : 0.0;
    double eo = 0.0;
    for (int k = 0; k < M; ++k)
        eo = eo + 0.5 * W.gi[k] * W.gi[k] * gsc * gsc * (W.gl[k] * W.gl[k] + W.gr[k] * W.gr[k]);
    // After scaling, 0.5 * sum(gi^2 (gl^2 + gr^2)) equals 0.16^2, so the pickup level is fixed for
    // any object.
    const double osc = eo > 0.0 ? 0.16 / std::sqrt(eo) : 0.0;
    for (int k = 0; k < M; ++k) {
        out.gi[k] = float(W.gi[k] * gsc);
        out.gl[k] = float(W.gl[k] * osc);
        out.gr[k] = float(W.gr[k] * osc);
    }
    // Always 1 in tuned mode.
    out.pitch = lo / ref;
    out.strange = strangeness(shape, g);
}

} // namespace quor
