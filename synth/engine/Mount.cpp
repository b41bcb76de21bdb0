/*
 * Fills the first idle train slot; t = 0 makes its first knock fall due on the next advanceTrains
 * slice.
 */
#include "Mount.h"

namespace quor {

void Mount::startTrain(int count, double gap, double amp) {
    for (Train& t : trains) {
        if (t.on) continue;
        t.on = true;
        t.count = count;
        t.t = 0;
        t.gap = gap;
        t.amp = amp;
        return;
    }
}

} // namespace quor
