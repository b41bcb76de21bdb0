// Xlib set up as a host does it. A console program gets neither thread
// support nor an error handler from the framework, and Xlib's default handler
// ends the process on the first harmless error (a display without a window
// manager lacks some atoms the framework asks about).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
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

// Makes the virtual display look like a usual screen to the framework, which
// runs every window's repaint timer at the rate of the screen the window is
// on (and at 100 Hz when none is reported, as with a bare Xvfb): a 60 Hz mode
// of the screen's own size on its output, with reduced-blanking timings, and
// the work area a window manager would publish (without it the framework does
// not look at the outputs at all). False when the server would not take it.
bool presentSixtyHertz(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) return false;
    const ::Window root = DefaultRootWindow(display);
    bool done = false;
    int eventBase = 0, errorBase = 0;
    XRRScreenResources* screen = XRRQueryExtension(display, &eventBase, &errorBase) ? XRRGetScreenResources(display, root) : nullptr;
    XRROutputInfo* output = screen != nullptr && screen->noutput > 0 ? XRRGetOutputInfo(display, screen, screen->outputs[0]) : nullptr;
    XRRCrtcInfo* crtc = output != nullptr && output->crtc != 0 ? XRRGetCrtcInfo(display, screen, output->crtc) : nullptr;
    if (crtc != nullptr && crtc->width > 0 && crtc->height > 0) {
        XRRModeInfo mode{};
        mode.width = crtc->width;
        mode.height = crtc->height;
        mode.hSyncStart = mode.width + 48;
        mode.hSyncEnd = mode.hSyncStart + 32;
        mode.hTotal = mode.width + 160;
        mode.vSyncStart = mode.height + 3;
        mode.vSyncEnd = mode.vSyncStart + 6;
        mode.vTotal = mode.height + 29;  // the blanking's 460 us at 60 Hz
        mode.dotClock = 60UL * mode.hTotal * mode.vTotal;
        mode.modeFlags = RR_HSyncPositive | RR_VSyncNegative;
        std::string name = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "_60";
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned int>(name.size());
        if (const RRMode id = XRRCreateMode(display, root, &mode); id != 0) {
            XRRAddOutputMode(display, screen->outputs[0], id);
            RROutput outputs[1] = {screen->outputs[0]};
            done = XRRSetCrtcConfig(display, screen, output->crtc, CurrentTime, crtc->x, crtc->y, id, crtc->rotation,
                                    outputs, 1) == RRSetConfigSuccess;
        }
        long area[4] = {0, 0, static_cast<long>(crtc->width), static_cast<long>(crtc->height)};
        XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(area), 4);
    }
    if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    if (output != nullptr) XRRFreeOutputInfo(output);
    if (screen != nullptr) XRRFreeScreenResources(screen);
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}
