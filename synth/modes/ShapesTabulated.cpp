// Tabulated shapes (Koch Drum, Hyperbolic, Fractal String): played from stored
// eigen data (quor::tables) rather than a closed form, one workspace slot per
// stored eigenvalue. The data already resolves degenerate eigenvalues into
// separate eigenfunctions, so degree() is not used. The page's shapes script
// does the same step for step; keep the two in the same arithmetic order.
#include "CoreMath.h"
#include "EigenTables.h"
#include "ShapeInfo.h"
#include "Shapes.h"

#include <algorithm>
#include <cmath>

QUOR_NO_FP_CONTRACT

namespace quor {

namespace {
constexpr double pi = 3.141592653589793;

void copySet(Shapes::Set& dst, const tables::SetRef& src) {
    dst.lam.assign(src.lam, src.lam + src.n);
    dst.s.assign(src.s, src.s + std::size_t(Shapes::ns) * src.n);
    dst.l.assign(src.l, src.l + src.n);
    dst.r.assign(src.r, src.r + src.n);
}
} // namespace

void Shapes::loadTabulatedSets() {
    // The Koch sets are played as stored. The Bolza surface's symmetries give
    // eigenvalues of multiplicity up to 4 that the solver splits slightly; the
    // merge puts each cluster back on one frequency.
    for (int i = 0; i < 4; ++i) copySet(koch[i], tables::koch[i]);
    copySet(bolza, tables::bolza);
    prep(bolza, 256, 0.004);
    for (int i = 0; i < tables::cantorSets; ++i) {
        copySet(cantor[i], tables::cantor[i]);
        prep(cantor[i], 128, 0.0);
    }
}

void Shapes::prep(Set& set, int n, double tol) {
    // A solver's eigenfunction has an arbitrary sign. Fixing it at the start of
    // the strike path lets the Fractal String interpolate between neighbouring
    // sets without one mode cancelling itself.
    for (int j = 0; j < n; ++j) {
        if (!(set.s[std::size_t(ns) * j] < 0.0)) continue;
        for (int i = 0; i < ns; ++i) set.s[std::size_t(ns) * j + i] = -set.s[std::size_t(ns) * j + i];
        set.l[j] = -set.l[j];
        set.r[j] = -set.r[j];
    }
    if (!(tol > 0.0)) return;
    int j = 0;
    while (j < n) {
        int k = j;
        while (k + 1 < n && set.lam[k + 1] - set.lam[k] < tol * set.lam[k] && k - j < 3) ++k;
        double sum = 0.0;
        for (int m = j; m <= k; ++m) sum = sum + set.lam[m];
        const double mean = sum / double(k - j + 1);
        for (int m = j; m <= k; ++m) set.lam[m] = mean;
        j = k + 1;
    }
}

double Shapes::strikeAt(const Set& set, int j, double p) {
    const double u = clamp(p, 0.0, 1.0) * 8.0;
    const int i0 = std::min(7, int(std::floor(u)));
    const double f = u - i0;
    const double* s = set.s.data() + std::size_t(ns) * j;
    return s[i0] * (1.0 - f) + s[i0 + 1] * f;
}

void Shapes::numeric(const Set& set, int n, double scale, double shift) {
    for (int j = 0; j < n; ++j) {
        W.nat[j] = std::sqrt(std::max(1e-6, set.lam[j] - shift));
        W.lam[j] = set.lam[j] * scale;
        W.ok[j] = 1;
        W.gl[j] = set.l[j];
        W.gr[j] = set.r[j];
    }
}

double Shapes::buildKoch(double g, double p) {
    const int it = std::min(3, std::max(0, int(shapeInfo(Shape::Koch).geometry(g))));
    const Set& set = koch[it];
    numeric(set, 256, 0.06, 0.0);
    for (int j = 0; j < 256; ++j) W.gi[j] = strikeAt(set, j, p);
    // The finest drum's lowest eigenvalue: in Free tuning iteration 3 sounds at the note.
    return std::sqrt(39.57);
}

double Shapes::buildBolza(double g, double p) {
    // Natural frequencies sqrt(lambda - c/4) with the curvature term c = g; the
    // contact low-pass keeps lambda.
    numeric(bolza, 256, 1.0, 0.25 * g);
    for (int j = 0; j < 256; ++j) W.gi[j] = strikeAt(bolza, j, p);
    return std::sqrt(3.84);
}

double Shapes::buildCantor(double g, double p) {
    // Between two stored dimensions the spectrum is interpolated in frequency,
    // not in eigenvalue, so the clusters glide evenly as the knob turns.
    const double u = 10.0 * g;
    const int i0 = std::min(9, int(std::floor(u)));
    const double f = u - i0;
    const Set& A = cantor[i0];
    const Set& B = cantor[i0 + 1];
    for (int j = 0; j < 128; ++j) {
        const double nat = (1.0 - f) * std::sqrt(A.lam[j]) + f * std::sqrt(B.lam[j]);
        W.nat[j] = nat;
        W.lam[j] = 0.1 * nat * nat;
        W.ok[j] = 1;
        W.gi[j] = (1.0 - f) * strikeAt(A, j, p) + f * strikeAt(B, j, p);
        W.gl[j] = (1.0 - f) * A.l[j] + f * B.l[j];
        W.gr[j] = (1.0 - f) * A.r[j] + f * B.r[j];
    }
    return pi;
}

} // namespace quor
