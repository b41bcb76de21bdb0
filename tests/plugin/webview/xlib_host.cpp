// Xlib set up as a host does it. A console program gets neither thread
// support nor an error handler from the framework, and Xlib's default handler
// ends the process on the first harmless error (a display without a window
// manager lacks some atoms the framework asks about).
#include <X11/Xlib.h>

namespace {
int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

void prepareXlibLikeAHost() {
    XInitThreads();
    XSetErrorHandler(ignoreXError);
}
