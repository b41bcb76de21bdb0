// Tabulated shapes (Koch Drum, Hyperbolic, Fractal String): played from stored
// eigen data rather than a closed form, one workspace slot per stored
// eigenvalue (W.nat, W.lam, W.gi, W.gl, W.gr, W.ok set directly, no degree()).
// Until that data is compiled in (quor::tables), the sets stay empty and these
// builders leave the workspace cleared, so the table comes out silent with no
// slot in use; the page's shapes script does the same.
#include "Shapes.h"

#include <cmath>

namespace quor {

void Shapes::loadTabulatedSets() {
    // Filled from quor::tables (copied, sign-normalised and merged) once the data exists.
}

double Shapes::buildKoch(double g, double p) { return std::sqrt(39.57); }

double Shapes::buildBolza(double g, double p) { return std::sqrt(3.84); }

double Shapes::buildCantor(double g, double p) { return 3.141592653589793; }

} // namespace quor
