#pragma once
// Whether the helper's web views composite (WebKit's accelerated compositing).
// Composited through a software GL renderer every frame redraws the whole
// window on the processor, about three times the cost of WebKit's own
// painting; on a real GPU compositing is the cheaper path. So the helper asks
// GL for its renderer's name when it starts and composites only on a GPU;
// QUOR_WEBVIEW_COMPOSITING=1 or 0 decides instead. Plain C++, so the tests
// check the decision without a display.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace quor::webview {

// `renderer`: GL's renderer string (empty when no GL context could be made);
// `setting`: the variable's value, or nullptr when it is not set.
inline bool compositingWanted(std::string_view renderer, const char* setting) {
    const auto lower = [](std::string_view s) {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    if (setting != nullptr) {
        const auto s = lower(setting);
        if (s == "1" || s == "on" || s == "yes" || s == "true") return true;
        if (s == "0" || s == "off" || s == "no" || s == "false") return false;
        // Anything else: decided as if unset.
    }
    const auto name = lower(renderer);
    if (name.find_first_not_of(" \t") == std::string::npos) return false;
    // Mesa's software rasterisers (llvmpipe, softpipe, swrast and the older
    // "Software Rasterizer"), and those of other stacks.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software", "swiftshader", "lavapipe",
                                 "offscreen", "basic render"})
        if (name.find(software) != std::string::npos) return false;
    return true;
}

}  // namespace quor::webview
