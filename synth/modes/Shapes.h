#pragma once
// quor::Shapes turns an object description (shape, geometry knob, strike
// point, imperfection, tuning, contact size, material brightness and grain) into
// a ModeTable of 256 slots.
//
// Every shape's builder fills one shared workspace W (natural frequency, a
// contact-filter eigenvalue, raw strike/pickup gains and an in-use flag per
// slot) and returns its free reference frequency; build() then applies the
// common assembly: tuning reference, contact low-pass, material tilt, detunes and
// the two normalisations. The analytic shapes and the N-Ball describe each of
// their 64 eigenvalues by multiplicity and kernel sums and let degree() spread
// it over four sub-partials using the fixed random arrays; the tabulated shapes
// (Koch Drum, Hyperbolic, Fractal String) write one slot per stored eigenvalue.
//
// Everything has a fixed size and is made in the constructor, so a build
// allocates nothing (the Bessel samples are reserved up front). One object per
// worker thread; it is not safe to share. The page's shapes script is a copy of
// this file's numbers, step for step.

#include "ModeTable.h"

#include <cstdint>
#include <vector>

namespace quor {

struct BuildOptions {
    int shape = 0;       // 0..7
    double geo = 0.0;    // geometry knob after modulation
    double pos = 0.3;    // strike position
    bool tune = true;    // lowest partial on the note, else the object's free size
    double imperf = 0.0; // 0..1, up to +-2 % detune per slot
    double rho = 0.25;   // exciter contact size
    double bright = 0.0; // material tilt exponent
    double grain = 0.0;  // material detune, cents
};

class Shapes {
public:
    // One tabulated eigen data set: eigenvalues ascending, the eigenfunctions at 9
    // points along the strike path (s[9j + i]) and at the two pickups.
    struct Set {
        std::vector<double> lam, s, l, r;
    };

    static constexpr int ns = 9;          // strike samples per eigenfunction
    static constexpr int maxZeros = 8;
    static constexpr double XMAX = 44.0;  // end of the Bessel samples
    static constexpr double HB = 0.01;    // Bessel integration step

    struct Workspace {
        double nat[M];  // natural frequency in the object's own units (sqrt of its eigenvalue)
        double lam[M];  // eigenvalue-like number for the contact low-pass (scale chosen per builder)
        double gi[M];   // raw strike gain (the eigenfunction at the strike point), signed
        double gl[M];   // raw left pickup gain, signed
        double gr[M];   // raw right pickup gain, signed
        uint8_t ok[M];  // 1 when the slot is in use
    };

    // J_nu sampled every HB from x0 to XMAX, with its first zeros.
    struct BesselTable {
        double x0 = 0.0;               // first sample point
        double nu = 0.0;               // order
        double zeros[maxZeros] = {};   // zeros of J_nu, ascending
        double dz[maxZeros] = {};      // J_nu' at each zero
        int count = 0;                 // zeros found
        std::vector<double> y;         // J_nu(x0 + i HB)
    };

    // Fixed random arrays (one seed, the same in every instance and in the
    // page), one value per slot, each in [-1, 1):
    double ra[M];    // a sub-partial's amplitude weight in the strike direction, +-[0.35, 1]
    double rc[M];    // what the left pickup sees beyond the strike direction
    double rc2[M];   // the same for the right pickup
    double det[M];   // direction of the slot's imperfection detune
    double gdet[M];  // direction of the slot's material grain detune
    int32_t TPAIRS[L][2];  // wave numbers (m, n) of the Flat Torus and Klein Bottle degrees
    int32_t MPAIRS[L][2];  // wave numbers (m, n) of the Mobius Strip degrees
    Workspace W;
    double RG[L + 2], RG2[L + 2];  // normalised Gegenbauer values at the left and right pickup angles
    Set koch[4];     // Koch Drum, iterations 0..3
    Set bolza;       // Hyperbolic (the Bolza surface)
    Set cantor[11];  // Fractal String, dimensions 0.5, 0.55, ..., 1
    BesselTable bessel;  // the N-Ball's, remade for each order

    Shapes();
    Shapes(const Shapes&) = delete;
    Shapes& operator=(const Shapes&) = delete;

    // Spread one eigenvalue (natural frequency nat, contact value lam, real
    // multiplicity mult and the kernel sums at strike and pickups) over slots
    // 4d .. 4d + 3.
    void degree(int d, double nat, double lam, double mult, double Kpp, double KqqL, double KpqL,
                double KqqR, double KpqR);

    void build(const BuildOptions& o, ModeTable& out);
    ModeTable build(const BuildOptions& o) {
        ModeTable t;
        build(o, t);
        return t;
    }

    // Builders: clamped knob g and strike position p in, free reference out.
    double buildSphere(double g, double p);
    double buildBall(double g, double p);
    double buildTorus(double g, double p);
    double buildKlein(double g, double p);
    double buildMobius(double g, double p);
    double buildKoch(double g, double p);
    double buildBolza(double g, double p);
    double buildCantor(double g, double p);

    // N-Ball helpers: series J_nu(x), the integrated table for one order (into
    // `bessel`) and a value read from it.
    static double besselSeries(double nu, double x);
    void besselTable(double nu);
    double besselAt(double x) const;

    // How far the object at clamped knob g is from anything buildable, 0..1.
    static double strangeness(int shape, double g);

    // Tabulated data helpers. prep: make every eigenfunction positive at strike
    // position 0 and, with a tolerance above 0, give eigenvalues that the solver
    // split by less than tol (relative) their group's mean, in groups of at most
    // 4. strikeAt: the eigenfunction j along the strike path at p (0..1), linear
    // between the ns samples. numeric: one workspace slot per eigenvalue j < n.
    static void prep(Set& set, int n, double tol);
    static double strikeAt(const Set& set, int j, double p);
    void numeric(const Set& set, int n, double scale, double shift);

private:
    void clearWorkspace();
    void makeRandomArrays();
    void makePairs();
    void loadTabulatedSets();
};

} // namespace quor
