// Xlib set up as a host does it. A console program gets neither thread
// support nor an error handler from the framework, and Xlib's default handler
// ends the process on the first harmless error (a display without a window
// manager lacks some atoms the framework asks about).
#include <X11/Xlib.h>

#include <utility>
#include <vector>

namespace {
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The tests' own connection, apart from the framework's.
Display* ownDisplay() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}
}  // namespace

void prepareXlibLikeAHost() {
    XInitThreads();
    XSetErrorHandler(ignoreXError);
}

// Every X window below `window`, however deep (0 when it is gone), on a
// connection of its own.
int xWindowsBelow(unsigned long window) {
    Display* display = ownDisplay();
    if (display == nullptr || window == 0) return 0;
    const auto count = [display](auto& self, ::Window w) -> int {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &n) == 0) return 0;
        int total = static_cast<int>(n);
        for (unsigned int i = 0; i < n; ++i) total += self(self, children[i]);
        if (children != nullptr) XFree(children);
        return total;
    };
    return count(count, static_cast<::Window>(window));
}

// The sizes of the X windows below `window`, however deep, that are on the
// screen (none when it is gone or hidden).
std::vector<std::pair<int, int>> xViewableSizesBelow(unsigned long window) {
    Display* display = ownDisplay();
    std::vector<std::pair<int, int>> out;
    if (display == nullptr || window == 0) return out;
    const auto walk = [&](auto& self, ::Window w) -> void {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &n) == 0) return;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                out.emplace_back(attributes.width, attributes.height);
            self(self, children[i]);
        }
        if (children != nullptr) XFree(children);
    };
    walk(walk, static_cast<::Window>(window));
    return out;
}


// A host's own window on the screen, for an editor to be put in.
unsigned long xOpenHostWindow(int width, int height) {
    Display* display = ownDisplay();
    if (display == nullptr) return 0;
    const auto window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

// Destroys it, with whatever sits inside, without a word to anyone.
void xDestroyHostWindow(unsigned long window) {
    Display* display = ownDisplay();
    if (display == nullptr || window == 0) return;
    XDestroyWindow(display, static_cast<::Window>(window));
    XSync(display, False);
}
