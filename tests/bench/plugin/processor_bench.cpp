// The whole processor's cost as a fraction of one core: 16 sounding voices,
// all four microphones with a 12 s hall, a body, 48 kHz, 512-sample blocks.
// Also the same without the room and without the body, to show the shares.
// Prints figures; not a test.
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "MicIR.h"
#include "PluginProcessor.h"
#include "processor_access.h"

namespace {

// Every case runs at 48 kHz in 512-sample blocks, so one block is 512 / 48000 ≈ 10.67 ms of audio,
// and each processor case covers 20 s of audio.
constexpr double rate = 48000;
constexpr int block = 512;
constexpr int seconds = 20;

// CPU time of this thread, so that other programs on the machine do not count.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// The room convolution alone, with a 12 s stereo response, by the length of
// the uniformly partitioned head (0: one uniform partition size throughout).
void convolutionByHead() {
    std::vector<float> left, right;
    quor::makeIR(quor::micDef(2), rate, 12.0, 0.5, left, right, 1002);
    // Head 0 takes the default constructor, which partitions uniformly throughout; each other
    // value asks for a non-uniform layout with that head size.
    for (int head : {0, 1024, 2048, 4096, 8192}) {
        juce::dsp::Convolution conv = head > 0 ? juce::dsp::Convolution(juce::dsp::Convolution::NonUniform{head})
                                               : juce::dsp::Convolution();
        conv.prepare({rate, (juce::uint32) block, 2});
        juce::AudioBuffer<float> ir(2, (int) left.size());
        ir.copyFrom(0, 0, left.data(), (int) left.size());
        ir.copyFrom(1, 0, right.data(), (int) right.size());
        conv.loadImpulseResponse(std::move(ir), rate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        juce::AudioBuffer<float> buffer(2, block);
        // The response is taken up only across process calls, so keep processing silent blocks and
        // sleeping until its size passes one sample; reset then clears what this warm-up left
        // behind.
        while (conv.getCurrentIRSize() <= 1) {
            juce::dsp::AudioBlock<float> b(buffer);
            conv.process(juce::dsp::ProcessContextReplacing<float>(b));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        conv.reset();
        // 10 s of audio: 10 × 48000 / 512 = 937.5, truncated to 937 blocks.
        const int blocks = (int) (10 * rate / block);
        double total = 0, worst = 0;
        for (int k = 0; k < blocks; ++k) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i) buffer.setSample(c, i, (float) ((k * block + i) % 97) / 97.0f - 0.5f);
            juce::dsp::AudioBlock<float> b(buffer);
            const double t0 = cpuNow();
            conv.process(juce::dsp::ProcessContextReplacing<float>(b));
            // CPU time over the block's audio time: 5.3 ms spent on a 10.67 ms block gives about
            // 0.5, printed as 50 %.
            const double dt = (cpuNow() - t0) / (block / rate);
            total += dt;
            worst = std::max(worst, dt);
        }
        std::printf("  convolution alone, head %5d: mean %5.1f %%  worst block %5.1f %%\n", head,
                    100 * total / blocks, 100 * worst);
    }
}

struct Result {
    double mean, worst;
    int voices;
};

Result measure(bool room, bool body, int shape) {
    QuorProcessor p;
    // The processor's own thread is stopped, so its worker only runs when workerTurn is called
    // here, with a clock this loop advances.
    p.stopThread(4000);
    auto set = [&](const char* id, double v) { p.setParamJS(id, v); };
    set("shape", shape);
    set("hall", 1.0);  // 12 s
    set("ring", 1);
    set("decay", 1.0);
    set("body", body ? 3 : 0);
    // id[3] is 'C' only for "micClose", so the close mic is always at 0.7 and the other three only
    // when the room is on.
    for (const char* id : {"micClose", "mic2m", "micAud", "micAmb"}) set(id, room || id[3] == 'C' ? 0.7 : 0.0);

    juce::uint32 clock = 0;
    p.prepareToPlay(rate, block);
    p.workerTurn(clock);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // Silent blocks keep running while irReady is set and the convolution is still one sample long
    // or less, so timing starts after that warm-up.
    while (quortest::inner(p).irReady.load() && quortest::inner(p).convolution.length() <= 1) {
        p.processBlock(buffer, midi);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // 20 × 48000 / 512 = 1875 timed blocks.
    const int blocks = (int) (seconds * rate / block);
    std::vector<double> load;
    load.reserve((size_t) blocks);
    int voices = 0;
    for (int b = 0; b < blocks; ++b) {
        midi.clear();
        // Sixteen notes at once, struck again every second.
        if (b % 94 == 0)
            for (int n = 0; n < 16; ++n) midi.addEvent(juce::MidiMessage::noteOn(1, 40 + 3 * n, (juce::uint8) 100), n);
        if (b % 94 == 90)
            for (int n = 0; n < 16; ++n) midi.addEvent(juce::MidiMessage::noteOff(1, 40 + 3 * n), 0);
        const double t0 = cpuNow();
        p.processBlock(buffer, midi);
        const double dt = cpuNow() - t0;
        load.push_back(dt / (block / rate));
        // The worker turn falls outside the timed span, so its cost is not counted in the load.
        if (b % 10 == 0) p.workerTurn(clock += 10);
        // The voice figure is read at block 50 of each cycle, while all sixteen notes are held,
        // and the largest reading is kept.
        if (b % 94 == 50) voices = std::max(voices, (int) p.telemetry().vizAt(1));
    }
    double sum = 0;
    for (double x : load) sum += x;
    return {sum / load.size(), *std::max_element(load.begin(), load.end()), voices};
}

} // namespace

int main() {
    juce::ScopedJuceInitialiser_GUI juce;
    std::printf("processor at 48 kHz, 512-sample blocks, %d s per case; load = this thread's CPU time / audio time\n",
                seconds);
    struct Case { const char* name; bool room, body; int shape; };
    const Case cases[] = {
        {"16 voices N-Sphere, 4 mics + 12 s hall, body", true, true, 0},
        {"16 voices N-Ball,   4 mics + 12 s hall, body", true, true, 1},
        {"16 voices N-Sphere, close mic only, body", false, true, 0},
        {"16 voices N-Sphere, close mic only, no body", false, false, 0},
    };
    for (const auto& c : cases) {
        const Result r = measure(c.room, c.body, c.shape);
        std::printf("%-48s voices %2d  mean %5.1f %%  worst block %5.1f %%\n", c.name, r.voices, 100 * r.mean,
                    100 * r.worst);
    }
    // The convolution-only figures are printed after all four processor cases.
    convolutionByHead();
    return 0;
}
