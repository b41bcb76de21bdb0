// The editor's own message-thread cost per timer call with the page ready and
// 16 voices sounding: building the state (when it changed) and the tick. The
// web view's writing of each event as JSON text comes on top; the end-to-end
// editor benchmark measures the whole. No display is needed: nothing is shown.
// Prints figures; not a test.
#include <juce_events/juce_events.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace {

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Figures {
    double median, mean, p99;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {ms[ms.size() / 2], sum / (double) ms.size(), ms[ms.size() * 99 / 100]};
}

}  // namespace

int main() {
    juce::ScopedJuceInitialiser_GUI gui;
    QuorProcessor p;
    p.stopThread(4000);
    p.prepareToPlay(48000, 512);
    p.workerTurn(1000);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer notes;
    for (int i = 0; i < 16; ++i) notes.addEvent(juce::MidiMessage::noteOn(1, 40 + 3 * i, (juce::uint8) 100), i);
    p.processBlock(buffer, notes);

    QuorEditor editor(p);
    editor.onMessage(juce::JSON::parse(R"({"t": "ready"})"));

    auto* geo = p.apvts.getParameter("geo");
    std::vector<double> tick, withState;
    juce::MidiBuffer none;
    for (int i = 0; i < 3000; ++i) {
        p.processBlock(buffer, none);
        if (i % 10 == 0) geo->setValueNotifyingHost((float) (i % 100) / 100.0f);  // a knob the host moves
        const double t0 = cpuNow();
        editor.timerCallback();
        const double ms = 1000.0 * (cpuNow() - t0);
        (i % 10 == 0 ? withState : tick).push_back(ms);
    }
    const auto a = summarise(tick), b = summarise(withState);
    std::printf("editor timer call, 16 voices: tick only median %.3f ms, mean %.3f, p99 %.3f; "
                "state and tick median %.3f ms, mean %.3f, p99 %.3f\n",
                a.median, a.mean, a.p99, b.median, b.mean, b.p99);
    return 0;
}
