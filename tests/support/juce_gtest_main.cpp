// GoogleTest entry point that first brings up JUCE's message thread machinery.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // These tests run without a display. With DISPLAY unset, JUCE falls back
    // to ":0", which may be a virtual display another test started next to
    // this one (ctest runs tests side by side); when that display goes away,
    // Xlib ends this process. A display name that never exists keeps the
    // tests display-less whatever else runs.
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        setenv("DISPLAY", ":9999", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
