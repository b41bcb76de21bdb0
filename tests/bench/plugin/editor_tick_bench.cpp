// The editor's own message-thread cost per timer call with the page ready and
// 16 voices sounding: building the state (when it changed) and the tick, then
// again with each event's frame also sent through a socket pair, as the web
// view does for its helper. The end-to-end editor benchmark
// measures the whole message thread around it. No display is needed: nothing
// is shown. Prints figures; not a test.
#include <juce_events/juce_events.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "webview/Protocol.h"
#include "webview/Support.h"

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

    QuorEditor editor(p, p);
    editor.onMessage(juce::JSON::parse(R"({"t": "ready"})"));

    auto* geo = p.apvts.getParameter("geo");
    juce::MidiBuffer none;
    const auto measure = [&](const char* what) {
        std::vector<double> tick, withState;
        for (int i = 0; i < 3000; ++i) {
            p.processBlock(buffer, none);
            if (i % 10 == 0) geo->setValueNotifyingHost((float) (i % 100) / 100.0f);  // a knob the host moves
            const double t0 = cpuNow();
            editor.timerCallback();
            const double ms = 1000.0 * (cpuNow() - t0);
            (i % 10 == 0 ? withState : tick).push_back(ms);
        }
        const auto a = summarise(tick), b = summarise(withState);
        std::printf("editor timer call, 16 voices, %s: tick only median %.3f ms, mean %.3f, p99 %.3f; "
                    "state and tick median %.3f ms, mean %.3f, p99 %.3f\n",
                    what, a.median, a.mean, a.p99, b.median, b.mean, b.p99);
    };
    measure("built only");

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
    // The helper's side: read everything, on a thread of its own.
    std::thread reader([fd = pair[1]] {
        char sink[65536];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    std::size_t bytes = 0, events = 0;
    quor::webview::WebBrowserComponent::setEmitTextHookForTesting(
        [&](quor::webview::WebBrowserComponent&, std::string_view json) {
            const auto frame = quor::webview::protocol::frame(quor::webview::protocol::Type::event, 1, json);
            for (std::size_t at = 0; at < frame.size();) {
                const auto n = ::send(pair[0], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += (std::size_t) n;
            }
            bytes += frame.size();
            ++events;
        });
    measure("with the socket");
    quor::webview::WebBrowserComponent::setEmitTextHookForTesting(nullptr);
    std::printf("  %.1f KiB per event on average\n", (double) bytes / (double) std::max<std::size_t>(events, 1) / 1024.0);
    ::shutdown(pair[0], SHUT_RDWR);
    reader.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
