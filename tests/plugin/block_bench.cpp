// The cost of every block, from the first after preparation: 16 voices, all
// four microphones with the 12 s hall and a body, 48 kHz, blocks of 32 to 512
// samples played in real time while the processor's worker runs, as in a host.
// For each block size it prints the mean, the 99th and 99.9th percentiles and
// the worst block as a share of the block's duration (this thread's CPU time,
// so other programs on the machine do not count; the wall clock's 99.9th
// percentile and worst, which do count them, follow) for three set-ups:
//   framework  the processor with the distant microphones off, plus the
//              framework's convolution (4096-sample head) run on its mix in
//              the same block, its response handed over in the first block
//   ours       the same chain with our convolution in the framework's place,
//              its response prepared on another thread
//   processor  the processor as it is, room included
//   dry        (with --detail) the processor with the distant microphones
//              off and no convolution: the rest of the instrument's cost
//   steady     (with --detail) in place of the processor, the same
//              arithmetic every block (about 50 us): what the machine itself
//              adds to a block's cost (in a virtual machine the host's own
//              pauses count as this thread's time)
// Prints figures; not a test.
//
//   block_bench [--seconds S] [--block N] [--room NAME] [--detail]
//     S seconds of audio per run (default 10); --block N and --room NAME run
//     only that block size and set-up; --detail also prints, per run, the
//     worst blocks (of the run and of its first second) with what happened
//     in them, and the figures of the blocks without note events.
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>
#include <time.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Convolver.h"
#include "MicIR.h"
#include "PluginProcessor.h"
#include "processor_access.h"

namespace {

constexpr double rate = 48000;
constexpr float level = 0.7f;  // every microphone
constexpr double hallKnob = 1.0;  // 12 s

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

enum class Room { framework, ours, processor, dry, steady };

// The response the worker makes for these settings: the three distant
// microphones at their weight 2·level².
void roomResponse(std::vector<float>& left, std::vector<float>& right) {
    const double hall = 0.3 * std::pow(40.0, hallKnob);
    const float g = 2.0f * level * level;
    for (int i = 0; i < quor::numMics; ++i) {
        std::vector<float> l, r;
        quor::makeIR(quor::micDef(i), rate, hall, 0.5, l, r, (std::uint32_t) (1000 + i));
        if (l.size() > left.size()) {
            left.resize(l.size(), 0.0f);
            right.resize(l.size(), 0.0f);
        }
        for (size_t j = 0; j < l.size(); ++j) {
            left[j] += g * l[j];
            right[j] += g * r[j];
        }
    }
}

// Always the same work.
void steadyWork(std::vector<float>& data) {
    float acc = 0;
    for (int k = 0; k < 16; ++k)
        for (float& x : data) {
            acc += x * 1.0001f;
            x = 1.0f + 1e-7f * acc;
        }
    data[0] = acc > 0 ? 1.0f : 0.5f;
}

struct Figures {
    double mean, p99, p999, worst;
    int worstBlock;
    double wallP999, wallWorst;
    std::string detail;
};

// What happened in a block, for --detail.
struct Events {
    bool noteOn = false, noteOff = false;
    bool firstTable = false, morph = false;
    bool newResponse = false;  // the convolution took a response
    int voices = 0;
    long faults = 0;    // page faults of this thread during the block
    long switches = 0;  // times it was taken off the processor during the block
};

void usage(long& faults, long& switches) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    faults = u.ru_minflt + u.ru_majflt;
    switches = u.ru_nivcsw + u.ru_nvcsw;
}

std::string describe(const Events& e) {
    std::string s;
    if (e.noteOn) s += " note-ons";
    if (e.noteOff) s += " note-offs";
    if (e.firstTable) s += " first-table";
    if (e.morph) s += " morph";
    if (e.newResponse) s += " new-response";
    if (e.faults) s += " faults=" + std::to_string(e.faults);
    if (e.switches) s += " switches=" + std::to_string(e.switches);
    return s + " voices=" + std::to_string(e.voices);
}

double quantile(std::vector<double> x, double q) {
    std::sort(x.begin(), x.end());
    const size_t i = (size_t) std::ceil(q * (double) x.size());
    return x[std::min(x.size() - 1, i > 0 ? i - 1 : 0)];
}

Figures run(Room room, int block, double seconds, const std::vector<float>& irL, const std::vector<float>& irR,
            bool detail) {
    QuorProcessor p;
    auto set = [&](const char* id, double v) { p.setParamJS(id, v); };
    set("shape", 0);
    set("hall", hallKnob);
    set("ring", 1);
    set("decay", 1.0);
    set("body", 3);
    set("micClose", level);
    for (const char* id : {"mic2m", "micAud", "micAmb"}) set(id, room == Room::processor ? level : 0.0);

    juce::dsp::Convolution framework{juce::dsp::Convolution::NonUniform{4096}};
    quor::Convolver ours;
    std::thread oursLoader;
    juce::AudioBuffer<float> response;
    if (room == Room::framework) {
        response.setSize(2, (int) irL.size());
        response.copyFrom(0, 0, irL.data(), (int) irL.size());
        response.copyFrom(1, 0, irR.data(), (int) irR.size());
    }

    p.prepareToPlay(rate, block);
    if (room == Room::framework) framework.prepare({rate, (juce::uint32) std::max(block, 512), 2});
    if (room == Room::ours) {
        ours.prepare(rate);
        oursLoader = std::thread([&] { ours.load(irL.data(), irR.data(), irL.size()); });
    }

    juce::AudioBuffer<float> buffer(2, block), roomBuffer(2, block);
    juce::MidiBuffer midi;
    const int blocks = (int) (seconds * rate / block);
    const int perSecond = (int) (rate / block);
    std::vector<double> load, wall;
    std::vector<Events> events((size_t) blocks);
    load.reserve((size_t) blocks);
    wall.reserve((size_t) blocks);
    auto inner = quortest::inner(p);
    bool hadTable = false;
    std::vector<float> steadyData(4096, 1.0f);
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds((long long) (1e9 * block / rate));
    for (int b = 0; b < blocks; ++b) {
        midi.clear();
        // Sixteen notes from a twentieth of a second on, struck again every second.
        const int phase = (b - perSecond / 20) % perSecond;
        if (b >= perSecond / 20 && phase == 0)
            for (int n = 0; n < 16; ++n) midi.addEvent(juce::MidiMessage::noteOn(1, 40 + 3 * n, (juce::uint8) 100), 0);
        if (b >= perSecond / 20 && phase == perSecond * 9 / 10)
            for (int n = 0; n < 16; ++n) midi.addEvent(juce::MidiMessage::noteOff(1, 40 + 3 * n), 0);

        Events& ev = events[(size_t) b];
        ev.noteOn = b >= perSecond / 20 && phase == 0;
        ev.noteOff = b >= perSecond / 20 && phase == perSecond * 9 / 10;
        quor::Convolver& conv = room == Room::processor ? inner.convolution : ours;
        const bool responseWaiting = conv.waiting();

        long faults0 = 0, switches0 = 0;
        if (detail) usage(faults0, switches0);
        const double t0 = cpuNow();
        const auto w0 = std::chrono::steady_clock::now();
        if (room == Room::steady)
            steadyWork(steadyData);
        else
            p.processBlock(buffer, midi);
        if (room == Room::framework || room == Room::ours) {
            for (int c = 0; c < 2; ++c) roomBuffer.copyFrom(c, 0, quortest::inner(p).mixBuffer, c, 0, block);
            if (room == Room::framework) {
                // As the processor did: the response moved into the loader's
                // queue from the audio thread.
                if (b == 0)
                    framework.loadImpulseResponse(std::move(response), rate, juce::dsp::Convolution::Stereo::yes,
                                                  juce::dsp::Convolution::Trim::no,
                                                  juce::dsp::Convolution::Normalise::no);
                juce::dsp::AudioBlock<float> ab(roomBuffer);
                framework.process(juce::dsp::ProcessContextReplacing<float>(ab));
            } else {
                ours.process(roomBuffer.getWritePointer(0), roomBuffer.getWritePointer(1), block);
            }
            for (int c = 0; c < 2; ++c) buffer.addFrom(c, 0, roomBuffer, c, 0, block);
        }
        load.push_back((cpuNow() - t0) / (block / rate));
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() / (block / rate));
        if (detail) {
            usage(ev.faults, ev.switches);
            ev.faults -= faults0;
            ev.switches -= switches0;
        }
        ev.firstTable = inner.engine.hasTable && !hadTable;
        hadTable = inner.engine.hasTable;
        ev.morph = inner.engine.morph;
        ev.newResponse = responseWaiting && !conv.waiting();
        for (const auto& v : inner.engine.voices) ev.voices += v.active ? 1 : 0;

        next += period;
        std::this_thread::sleep_until(next);
    }
    if (oursLoader.joinable()) oursLoader.join();
    Figures f{};
    const auto worst = std::max_element(load.begin(), load.end());
    f.worst = *worst;
    f.worstBlock = (int) (worst - load.begin());
    double sum = 0;
    for (double x : load) sum += x;
    f.mean = sum / (double) load.size();
    f.p99 = quantile(load, 0.99);
    f.p999 = quantile(load, 0.999);
    f.wallP999 = quantile(wall, 0.999);
    f.wallWorst = *std::max_element(wall.begin(), wall.end());
    if (detail) {
        // The worst `count` blocks among blocks from .. to.
        auto worstOf = [&](const char* title, int from, int to, int count) {
            std::vector<int> order;
            long faults = 0;
            for (int b = from; b < to; ++b) {
                order.push_back(b);
                faults += events[(size_t) b].faults;
            }
            const int shown = std::min((int) order.size(), count);
            std::partial_sort(order.begin(), order.begin() + shown, order.end(),
                              [&](int a, int c) { return load[(size_t) a] > load[(size_t) c]; });
            char line[200];
            std::snprintf(line, sizeof line, "      %s (page faults in all: %ld)\n", title, faults);
            f.detail += line;
            for (int i = 0; i < shown; ++i) {
                const int b = order[(size_t) i];
                std::snprintf(line, sizeof line, "        %6.1f%% at %6.3f s (block %d)%s\n", 100 * load[(size_t) b],
                              b * block / rate, b, describe(events[(size_t) b]).c_str());
                f.detail += line;
            }
        };
        worstOf("worst blocks", 0, blocks, 10);
        worstOf("worst in the first second", 0, std::min(blocks, perSecond), 5);
        std::vector<double> quiet;
        for (int b = 0; b < blocks; ++b)
            if (!events[(size_t) b].noteOn && !events[(size_t) b].noteOff) quiet.push_back(load[(size_t) b]);
        char line[200];
        std::snprintf(line, sizeof line, "        without note events: p99 %.1f%%, p99.9 %.1f%%, worst %.1f%%\n",
                      100 * quantile(quiet, 0.99), 100 * quantile(quiet, 0.999),
                      100 * *std::max_element(quiet.begin(), quiet.end()));
        f.detail += line;
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int onlyBlock = 0;
    bool detail = false;
    std::string onlyRoom;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detail") == 0) detail = true;
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
        if (std::strcmp(argv[i], "--block") == 0) onlyBlock = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--room") == 0) onlyRoom = argv[i + 1];
    }
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<float> irL, irR;
    roomResponse(irL, irR);
    std::printf("blocks at 48 kHz, 16 voices, 4 mics + 12 s hall (%zu samples), body; %.0f s per run in real time\n"
                "cost per block = this thread's CPU time / block duration, from the first block after preparation\n",
                irL.size(), seconds);
    std::printf("%6s  %-10s %7s %7s %7s %7s %-12s| wall clock: %7s %7s\n", "block", "room", "mean", "p99", "p99.9",
                "worst", " (at)", "p99.9", "worst");
    const char* names[] = {"framework", "ours", "processor", "dry", "steady"};
    for (int block : {32, 64, 128, 512}) {
        if (onlyBlock > 0 && block != onlyBlock) continue;
        for (Room room : {Room::framework, Room::ours, Room::processor, Room::dry, Room::steady}) {
            const bool extra = room == Room::dry || room == Room::steady;
            if (onlyRoom.empty() ? extra && !detail : onlyRoom != names[(int) room]) continue;
            const Figures f = run(room, block, seconds, irL, irR, detail);
            std::printf("%6d  %-10s %6.1f%% %6.1f%% %6.1f%% %6.1f%%  (%5.2f s) |             %6.1f%% %6.1f%%\n", block,
                        names[(int) room], 100 * f.mean, 100 * f.p99, 100 * f.p999, 100 * f.worst,
                        f.worstBlock * block / rate, 100 * f.wallP999, 100 * f.wallWorst);
            std::fputs(f.detail.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}
