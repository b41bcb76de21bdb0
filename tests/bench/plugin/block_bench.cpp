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
// Each set-up runs several times, the set-ups taking turns, and every
// statistic is summed up as the median of the runs with their range.
//
// The audio thread runs at real-time priority where the system allows it
// (as hosts run theirs), on one core; the processor's worker is not pinned.
//
// In a virtual machine the host may pause the guest's processors; the guest
// cannot see that and books the pause to the thread that was running, so a
// block can cost ten times its work without doing any more. A probe thread
// on the other core (below every other thread there) spins on the clock and
// notes every gap of 100 us or more in its readings during which its own CPU
// time ran on as well: its processor was paused, not given to another thread
// by the guest. The worst block is printed over all blocks and again over
// the blocks that overlap none of these pauses ('clean worst'), with how
// many were set aside; no other figure leaves a block out (--detail shows
// that the blocks set aside cost more on average, so such pauses do reach
// the audio core). A pause of the audio core alone escapes the probe: the
// clean worst is still an upper bound of the instrument's own worst.
// Beside these raw figures comes what most runs reproduce block by block,
// the runs lined up on the worker's hand-offs too (see reproduced()), with
// the hand-off blocks' dearest run on their own: a pause strikes one run at
// a random block, the instrument's own work repeats.
// Prints figures; not a test.
//
//   block_bench [--seconds S] [--block N] [--room NAME] [--runs R] [--detail] [--no-probe]
//               [--same-core-probe]
//     S seconds of audio per run (default 10); --block N and --room NAME run
//     only that block size and set-up; R runs of each (default 3); --detail
//     also prints, per run, each stage's time per block (the audio path marks
//     its stages on a clock of its own, StageClock.h), the worst blocks (of
//     the run and of its first second) with what happened in them and the two
//     stages that ran longest beyond their mean, the figures of the blocks
//     without note events, before and after the response came in, the cost
//     by position in the engine's 128-sample grid and the probe's gaps by
//     length. --same-core-probe adds a second probe on the audio thread's own
//     core, below it, which sees that core's pauses between blocks (their
//     rate and lengths are what strikes inside blocks too); it keeps that
//     core from idling, so it is not on by default.
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Convolver.h"
#include "MicIR.h"
#include "PluginProcessor.h"
#include "StageClock.h"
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

long long nsNow(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return 1000000000LL * t.tv_sec + t.tv_nsec;
}

// Runs the calling thread on one processor only (cpu < 0: on any).
void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned n = std::min(std::thread::hardware_concurrency(), (unsigned) CPU_SETSIZE);
    for (unsigned c = 0; c < n; ++c)
        if (cpu < 0 || c == (unsigned) cpu) CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Real-time scheduling for the calling thread, as hosts give their audio
// threads where the system allows it (false: not allowed, left as it was).
bool realTime(bool on) {
    sched_param sp{};
    sp.sched_priority = on ? 70 : 0;
    return pthread_setschedparam(pthread_self(), on ? SCHED_FIFO : SCHED_OTHER, &sp) == 0;
}

// Pauses of the other core's processor (see the top of the file).
class StallProbe {
public:
    static constexpr long long minGap = 20000;  // ns, gaps noted (for --detail)
    // Gaps shorter than this are mostly the probe's own timer interrupts
    // (some 250 a second, 20 to 50 us each here), which other cores do not
    // share; longer ones are counted as pauses.
    static constexpr long long pauseGap = 100000;
    // Reading the thread's CPU time is a system call (several us in this
    // virtual machine), so it is read about every cpuEvery ns and at gaps.
    static constexpr long long cpuEvery = 20000;

    struct Gap {
        long long from, to;  // CLOCK_MONOTONIC, ns
    };

    explicit StallProbe(int cpu) {
        gaps.reserve(1 << 16);
        thread = std::thread([this, cpu] {
            pinTo(cpu);
            pthread_setname_np(pthread_self(), "stall probe");
            // Below everything else, the processor's worker (nice 10) above
            // all: it would otherwise get a tenth of this core and take
            // several times as long to bring the room in.
            sched_param idle{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
            long long last = nsNow(CLOCK_MONOTONIC);
            long long wallAt = last, cpuAt = nsNow(CLOCK_THREAD_CPUTIME_ID);
            while (!done.load(std::memory_order_relaxed)) {
                const long long m = nsNow(CLOCK_MONOTONIC);
                const bool gap = m - last > minGap;
                if (gap || m - wallAt > cpuEvery) {
                    const long long c = nsNow(CLOCK_THREAD_CPUTIME_ID);
                    // The probe's CPU time ran on with the clock, but for
                    // less than half a gap: its processor was paused.
                    if (gap && (m - wallAt) - (c - cpuAt) < minGap / 2 && gaps.size() < gaps.capacity())
                        gaps.push_back({last, m});
                    wallAt = nsNow(CLOCK_MONOTONIC);
                    cpuAt = c;
                }
                last = nsNow(CLOCK_MONOTONIC);
            }
        });
    }
    ~StallProbe() { stop(); }
    // Ends the probe; the gaps may be read after.
    void stop() {
        done.store(true);
        if (thread.joinable()) thread.join();
    }

    std::vector<Gap> gaps;

private:
    std::atomic<bool> done{false};
    std::thread thread;
};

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

// The blocks at which the worker's results reached the audio thread.
enum Handoff { firstTable, firstResponse, numHandoffs };
const char* handoffNames[numHandoffs] = {"first table", "first response"};

struct Figures {
    double mean, p99, p999, worst;
    int worstBlock;
    double wallP999, wallWorst;
    // Over the blocks that overlap no pause of the machine.
    double cleanWorst;
    int stalledBlocks = -1;  // -1: no probe
    int stalls = 0;
    double longestStall = 0;  // s
    std::string detail;
    std::vector<double> load;  // every block's cost
    int handoff[numHandoffs] = {-1, -1};
};

// What happened in a block, for --detail.
struct Events {
    bool noteOn = false, noteOff = false;
    bool firstTable = false, morph = false;
    bool newResponse = false;  // the convolution took a response
    int voices = 0;
    long faults = 0;    // page faults of this thread during the block
    long switches = 0;  // times it was taken off the processor during the block
    float cpu = 0;      // us of this thread's CPU time
    std::array<float, (size_t) quor::Stage::count> stage{};  // us of the wall clock in each stage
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
            bool detail, bool probe, bool sameCore) {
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
    std::vector<long long> starts, ends;  // each block's on the monotonic clock
    std::vector<Events> events((size_t) blocks);
    load.reserve((size_t) blocks);
    wall.reserve((size_t) blocks);
    starts.reserve((size_t) blocks);
    ends.reserve((size_t) blocks);
    // The processor's worker (and the loader above) started unpinned; only
    // this thread and the probe get a processor of their own.
    std::unique_ptr<StallProbe> stalls;
    std::unique_ptr<StallProbe> ownStalls;
    if (probe) {
        pinTo(0);
        stalls = std::make_unique<StallProbe>(1);
        // On the audio thread's own core it runs only while that thread sleeps.
        if (sameCore) ownStalls = std::make_unique<StallProbe>(0);
    }
    realTime(true);
    auto inner = quortest::inner(p);
    bool hadTable = false;
    // The framework's response is in use (its fade from the one-sample
    // impulse it starts with begins) from the first block after which its
    // current response is longer than that.
    bool frameworkHas = false;
    auto frameworkIn = [&] {
        if (frameworkHas || framework.getCurrentIRSize() <= 1) return false;
        return frameworkHas = true;
    };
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
        // A response left during the block is taken in it too: the length
        // tells the first one in.
        const bool responseWaiting = conv.waiting();
        const std::size_t lengthBefore = conv.length();

        long faults0 = 0, switches0 = 0;
        if (detail) usage(faults0, switches0);
        const double t0 = cpuNow();
        starts.push_back(nsNow(CLOCK_MONOTONIC));
        const auto w0 = std::chrono::steady_clock::now();
        if (detail) quor::stageClock.start();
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
                // Booked to room-head: the framework's work cannot be told apart.
                quor::stageClock.enter(quor::Stage::roomHead);
                framework.process(juce::dsp::ProcessContextReplacing<float>(ab));
                quor::stageClock.enter(quor::Stage::outside);
            } else {
                quor::stageClock.enter(quor::Stage::roomHead);
                ours.process(roomBuffer.getWritePointer(0), roomBuffer.getWritePointer(1), block);
                quor::stageClock.enter(quor::Stage::outside);
            }
            for (int c = 0; c < 2; ++c) buffer.addFrom(c, 0, roomBuffer, c, 0, block);
        }
        quor::stageClock.enter(quor::Stage::outside);
        const double cpu = cpuNow() - t0;
        load.push_back(cpu / (block / rate));
        ends.push_back(nsNow(CLOCK_MONOTONIC));
        ev.cpu = (float) (1e6 * cpu);
        if (detail)
            for (size_t i = 0; i < ev.stage.size(); ++i) ev.stage[i] = (float) (1e-3 * (double) quor::stageClock.spent[i]);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() / (block / rate));
        if (detail) {
            usage(ev.faults, ev.switches);
            ev.faults -= faults0;
            ev.switches -= switches0;
        }
        ev.firstTable = inner.engine.hasTable && !hadTable;
        hadTable = inner.engine.hasTable;
        ev.morph = inner.engine.morph;
        ev.newResponse = room == Room::framework ? frameworkIn()
                                                 : (responseWaiting && !conv.waiting()) || conv.length() != lengthBefore;
        for (const auto& v : inner.engine.voices) ev.voices += v.active ? 1 : 0;

        next += period;
        std::this_thread::sleep_until(next);
    }
    quor::stageClock.on = false;
    realTime(false);
    if (stalls) {
        stalls->stop();
        if (ownStalls) ownStalls->stop();
        pinTo(-1);
    }
    if (oursLoader.joinable()) oursLoader.join();
    Figures f{};
    f.load = load;
    for (int b = blocks - 1; b >= 0; --b) {
        if (events[(size_t) b].firstTable) f.handoff[firstTable] = b;
        if (events[(size_t) b].newResponse) f.handoff[firstResponse] = b;
    }
    std::vector<bool> stalled(load.size(), false);
    if (stalls) {
        // Both lists are in time order.
        size_t g = 0;
        const auto& gaps = stalls->gaps;
        auto pause = [](const StallProbe::Gap& gap) { return gap.to - gap.from >= StallProbe::pauseGap; };
        for (size_t b = 0; b < load.size(); ++b) {
            while (g < gaps.size() && gaps[g].to < starts[b]) ++g;
            for (size_t h = g; h < gaps.size() && gaps[h].from <= ends[b]; ++h)
                if (pause(gaps[h])) stalled[b] = true;
        }
        f.stalledBlocks = (int) std::count(stalled.begin(), stalled.end(), true);
        f.stalls = (int) std::count_if(gaps.begin(), gaps.end(), pause);
        for (const auto& gap : gaps) f.longestStall = std::max(f.longestStall, 1e-9 * (double) (gap.to - gap.from));
    }
    f.cleanWorst = 0;
    for (size_t b = 0; b < load.size(); ++b)
        if (!stalled[b]) f.cleanWorst = std::max(f.cleanWorst, load[b]);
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
        // Each stage's usual figures over the run (us of the wall clock):
        // the worst blocks are compared with their stages' 99.9th percentile.
        constexpr int numStages = (int) quor::Stage::count;
        std::array<double, numStages> usual{}, stageMean{}, stageWorst{};
        {
            std::string line = "      stages, us per block (mean / p99.9 / worst):";
            for (int k = 0; k < numStages; ++k) {
                std::vector<double> x;
                double sx = 0;
                for (const Events& e : events) {
                    x.push_back(e.stage[(size_t) k]);
                    sx += e.stage[(size_t) k];
                }
                usual[(size_t) k] = quantile(x, 0.999);
                stageMean[(size_t) k] = sx / (double) x.size();
                stageWorst[(size_t) k] = *std::max_element(x.begin(), x.end());
                if (stageWorst[(size_t) k] <= 0) continue;
                char part[120];
                std::snprintf(part, sizeof part, " %s %.1f/%.1f/%.0f", quor::stageNames[k], stageMean[(size_t) k],
                              usual[(size_t) k], stageWorst[(size_t) k]);
                line += part;
            }
            f.detail += line + "\n";
        }
        // The two stages of block b that ran longest beyond their mean, each
        // with its usual maximum (its 99.9th percentile over the run).
        auto culprit = [&](int b) {
            const Events& e = events[(size_t) b];
            int k0 = 0, k1 = -1;
            auto over = [&](int k) { return e.stage[(size_t) k] - stageMean[(size_t) k]; };
            for (int k = 1; k < numStages; ++k)
                if (over(k) > over(k0)) k0 = k;
            for (int k = 0; k < numStages; ++k)
                if (k != k0 && (k1 < 0 || over(k) > over(k1))) k1 = k;
            double total = 0;
            for (float t : e.stage) total += t;
            char text[300];
            std::snprintf(text, sizeof text,
                          "\n            cpu %.0f us, wall %.0f us; most over its mean: %s %.0f us (mean %.1f, p99.9 %.0f), "
                          "next %s %.0f us (mean %.1f, p99.9 %.0f)",
                          e.cpu, total, quor::stageNames[k0], e.stage[(size_t) k0], stageMean[(size_t) k0],
                          usual[(size_t) k0], quor::stageNames[k1], e.stage[(size_t) k1], stageMean[(size_t) k1],
                          usual[(size_t) k1]);
            return std::string(text);
        };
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
            char line[300];
            std::snprintf(line, sizeof line, "      %s (page faults in all: %ld)\n", title, faults);
            f.detail += line;
            for (int i = 0; i < shown; ++i) {
                const int b = order[(size_t) i];
                std::snprintf(line, sizeof line, "        %6.1f%% at %6.3f s (block %d, grid %d)%s%s", 100 * load[(size_t) b],
                              b * block / rate, b, (b * block) % quor::Engine::maxSlice,
                              describe(events[(size_t) b]).c_str(), stalled[(size_t) b] ? " machine-pause" : "");
                f.detail += line + culprit(b) + "\n";
            }
        };
        worstOf("worst blocks", 0, blocks, 10);
        worstOf("worst in the first second", 0, std::min(blocks, perSecond), 5);
        std::vector<double> quiet;
        for (int b = 0; b < blocks; ++b)
            if (!events[(size_t) b].noteOn && !events[(size_t) b].noteOff) quiet.push_back(load[(size_t) b]);
        char line[300];
        std::snprintf(line, sizeof line, "        without note events: p99 %.1f%%, p99.9 %.1f%%, worst %.1f%%\n",
                      100 * quantile(quiet, 0.99), 100 * quantile(quiet, 0.999),
                      100 * *std::max_element(quiet.begin(), quiet.end()));
        f.detail += line;
        // While the response is being prepared, the worker (or loader)
        // shares the machine's caches and memory with this thread.
        int arrival = -1;
        for (int b = 0; b < blocks && arrival < 0; ++b)
            if (events[(size_t) b].newResponse) arrival = b;
        if (arrival > 0) {
            const std::vector<double> before(load.begin(), load.begin() + arrival), after(load.begin() + arrival, load.end());
            std::snprintf(line, sizeof line,
                          "        response in at %.2f s; before: p99 %.1f%%, p99.9 %.1f%%, worst %.1f%%; after: p99 %.1f%%, "
                          "p99.9 %.1f%%, worst %.1f%%\n",
                          arrival * block / rate, 100 * quantile(before, 0.99), 100 * quantile(before, 0.999),
                          100 * *std::max_element(before.begin(), before.end()), 100 * quantile(after, 0.99),
                          100 * quantile(after, 0.999), 100 * *std::max_element(after.begin(), after.end()));
            f.detail += line;
        }
        if (stalls) {
            const long long edges[] = {20000, 50000, 100000, 300000, 1000000};
            int count[5] = {};
            for (const auto& gap : stalls->gaps)
                for (int e = 4; e >= 0; --e)
                    if (gap.to - gap.from > edges[e]) {
                        ++count[e];
                        break;
                    }
            std::snprintf(line, sizeof line,
                          "        gaps seen by the probe by length (us): 20-50 %d, 50-100 %d, 100-300 %d, 300-1000 %d, "
                          "over 1000 %d\n",
                          count[0], count[1], count[2], count[3], count[4]);
            f.detail += line;
        }
        if (ownStalls) {
            // Pauses of the audio core itself, seen between its blocks: the
            // same pauses strike inside blocks at the same rate per second of
            // the core's time.
            const long long edges[] = {100000, 300000, 1000000};
            int count[3] = {};
            long long longest = 0;
            for (const auto& gap : ownStalls->gaps) {
                longest = std::max(longest, gap.to - gap.from);
                for (int e = 2; e >= 0; --e)
                    if (gap.to - gap.from > edges[e]) {
                        ++count[e];
                        break;
                    }
            }
            std::snprintf(line, sizeof line,
                          "        pauses of the audio core between its blocks (us): 100-300 %d, 300-1000 %d, over 1000 %d; "
                          "longest %.0f us\n",
                          count[0], count[1], count[2], 1e-3 * (double) longest);
            f.detail += line;
        }
        if (f.stalledBlocks > 0) {
            // Were the blocks set aside dearer? Then the probe sees pauses that reach this core too.
            double in = 0, out = 0;
            for (size_t b = 0; b < load.size(); ++b) (stalled[b] ? in : out) += load[b];
            std::snprintf(line, sizeof line, "        mean of the blocks set aside %.1f%%, of the others %.1f%%\n",
                          100 * in / f.stalledBlocks, 100 * out / (double) (load.size() - (size_t) f.stalledBlocks));
            f.detail += line;
        }
        // The engine's per-slice work falls on the blocks that start a slice.
        const int grid = quor::Engine::maxSlice;
        if (block < grid) {
            f.detail += "        by position in the engine's grid, blocks without note events (mean, p99, p99.9):";
            for (int at = 0; at < grid; at += block) {
                std::vector<double> x;
                for (int b = 0; b < blocks; ++b)
                    if ((b * block) % grid == at && !events[(size_t) b].noteOn && !events[(size_t) b].noteOff)
                        x.push_back(load[(size_t) b]);
                double sx = 0;
                for (double v : x) sx += v;
                std::snprintf(line, sizeof line, "  %d: %.1f%% %.1f%% %.1f%%", at, 100 * sx / (double) x.size(),
                              100 * quantile(x, 0.99), 100 * quantile(x, 0.999));
                f.detail += line;
            }
            f.detail += "\n";
        }
    }
    return f;
}

// The machine's load average (1, 5 and 15 minutes): other programs' work
// shows in these figures, so they are printed with it.
std::string loadAverage() {
    char text[64] = "unknown";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a = 0, b = 0, c = 0;
        if (std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3) std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
        std::fclose(f);
    }
    return text;
}

// What the runs of a set-up reproduce. The runs do the same work (the same
// notes at the same blocks, the same seeds, the same responses), so what most
// runs cost at a block is the cost the code itself takes there, while a
// pause of the machine lands on a random block of one run and drops out
// unless it hits most runs at the same block. Most runs, not every run: the
// cheapest of three runs sits lower than one run would even on a machine
// without pauses; the middle one of three does not, and still drops a pause
// that strikes one run (of two runs, the cheaper is taken). The worker's results arrive
// at different blocks in different runs, and the work they start (the room's
// partition cycle runs from the response's arrival) moves with them, so the
// runs are lined up on each hand-off as well as block by block, and a
// block's figure is the largest of these: a spike that repeats in most
// runs at the same distance from a hand-off or from the start stays. These
// figures come beside the raw ones, never in their place, and the blocks at
// and right after each hand-off are also given raw, as their dearest run.
struct Reproduced {
    double p999 = 0, worst = 0;
    int worstBlock = 0;
    std::string handoffs;  // the hand-offs' blocks and their dearest run
};

Reproduced reproduced(const std::vector<Figures>& runs) {
    Reproduced out;
    const long n = (long) runs[0].load.size();
    const size_t count = runs.size();
    std::vector<std::vector<long>> shifts{std::vector<long>(count, 0)};
    for (int h = 0; h < numHandoffs; ++h) {
        std::vector<long> shift;
        for (const Figures& f : runs)
            if (f.handoff[h] >= 0) shift.push_back(f.handoff[h] - runs[0].handoff[h]);
        if (shift.size() == count) shifts.push_back(shift);
    }
    std::vector<double> cost((size_t) n, 0.0);
    for (long b = 0; b < n; ++b)
        for (const auto& shift : shifts) {
            double x[16];
            size_t seen = 0;
            for (size_t r = 0; r < count && seen < 16; ++r) {
                const long at = b + shift[r];
                if (at < 0 || at >= (long) runs[r].load.size()) continue;
                x[seen++] = runs[r].load[(size_t) at];
            }
            // Near the ends a line-up may miss a run; one run alone proves nothing.
            if (seen < 2 && seen < count) continue;
            std::sort(x, x + seen);
            cost[(size_t) b] = std::max(cost[(size_t) b], x[(seen - 1) / 2]);
        }
    out.p999 = quantile(cost, 0.999);
    const auto worst = std::max_element(cost.begin(), cost.end());
    out.worst = *worst;
    out.worstBlock = (int) (worst - cost.begin());
    for (int h = 0; h < numHandoffs; ++h) {
        std::string at;
        double dearest = 0;
        for (const Figures& f : runs) {
            if (f.handoff[h] < 0) continue;
            if (!at.empty()) at += "/";
            at += std::to_string(f.handoff[h]);
            for (int d = 0; d < 4 && f.handoff[h] + d < (int) f.load.size(); ++d)
                dearest = std::max(dearest, f.load[(size_t) f.handoff[h] + (size_t) d]);
        }
        if (at.empty()) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s%s at block %s: %.1f%%", out.handoffs.empty() ? "" : "; ",
                      handoffNames[h], at.c_str(), 100 * dearest);
        out.handoffs += text;
    }
    return out;
}

// The median of the runs and their range, for one statistic.
std::string spread(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    char text[80];
    std::snprintf(text, sizeof text, "%6.1f%% [%5.1f-%5.1f]", 100 * x[x.size() / 2], 100 * x.front(), 100 * x.back());
    return text;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int onlyBlock = 0, runs = 3;
    bool detail = false, probe = std::thread::hardware_concurrency() >= 2, sameCore = false;
    std::string onlyRoom;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detail") == 0) detail = true;
        if (std::strcmp(argv[i], "--no-probe") == 0) probe = false;
        if (std::strcmp(argv[i], "--same-core-probe") == 0) sameCore = true;
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
        if (std::strcmp(argv[i], "--block") == 0) onlyBlock = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--room") == 0) onlyRoom = argv[i + 1];
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const bool rt = realTime(true) && realTime(false);
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<float> irL, irR;
    roomResponse(irL, irR);
    std::printf("blocks at 48 kHz, 16 voices, 4 mics + 12 s hall (%zu samples), body; %.0f s per run in real time, "
                "%d runs per set-up taking turns\n"
                "cost per block = this thread's CPU time / block duration, from the first block after preparation\n"
                "'reproduced by most runs' = each block's cost in the middle run (the cheaper of two), the runs lined up "
                "block by block and on each hand-off from the worker, the larger per block; the hand-offs' own blocks "
                "follow raw, dearest run\n"
                "the audio thread runs %s\n%s\nload average at the start: %s\n",
                irL.size(), seconds, runs,
                rt ? "at real-time priority (SCHED_FIFO 70), as hosts run theirs"
                   : "at ordinary priority (real-time scheduling not allowed here)",
                probe ? "pauses of the machine: gaps of 100 us or more seen by a probe on the other core (see the source); "
                        "'clean worst' leaves out the blocks that overlap one ('set aside')"
                      : "no probe for pauses of the machine (one processor, or --no-probe)",
                loadAverage().c_str());
    std::printf("%6s  %-10s %7s %7s %7s %7s %-10s| %11s %9s %6s %8s | wall clock: %7s %7s\n", "block", "room",
                "mean", "p99", "p99.9", "worst", " (at)", "clean worst", "set aside", "pauses", "longest", "p99.9",
                "worst");
    const char* names[] = {"framework", "ours", "processor", "dry", "steady"};
    for (int block : {32, 64, 128, 512}) {
        if (onlyBlock > 0 && block != onlyBlock) continue;
        std::vector<Room> rooms;
        for (Room room : {Room::framework, Room::ours, Room::processor, Room::dry, Room::steady}) {
            const bool extra = room == Room::dry || room == Room::steady;
            if (onlyRoom.empty() ? extra && !detail : onlyRoom != names[(int) room]) continue;
            rooms.push_back(room);
        }
        std::vector<std::vector<Figures>> all(rooms.size());
        for (int r = 0; r < runs; ++r)
            for (size_t i = 0; i < rooms.size(); ++i) {
                const Figures f = run(rooms[i], block, seconds, irL, irR, detail, probe, sameCore);
                all[i].push_back(f);
                char clean[64] = "";
                if (f.stalledBlocks >= 0)
                    std::snprintf(clean, sizeof clean, "%10.1f%% %9d %6d %6.0f us", 100 * f.cleanWorst,
                                  f.stalledBlocks, f.stalls, 1e6 * f.longestStall);
                std::printf("%6d  %-10s %6.1f%% %6.1f%% %6.1f%% %6.1f%%  (%5.2f s) | %-37s |             %6.1f%% "
                            "%6.1f%%\n",
                            block, names[(int) rooms[i]], 100 * f.mean, 100 * f.p99, 100 * f.p999, 100 * f.worst,
                            f.worstBlock * block / rate, clean, 100 * f.wallP999, 100 * f.wallWorst);
                std::fputs(f.detail.c_str(), stdout);
                std::fflush(stdout);
            }
        std::printf("%6d  median of %d runs [range], load average now %s:\n", block, runs, loadAverage().c_str());
        for (size_t i = 0; i < rooms.size(); ++i) {
            auto pick = [&](double Figures::*m) {
                std::vector<double> x;
                for (const Figures& f : all[i]) x.push_back(f.*m);
                return spread(x);
            };
            std::printf("        %-10s mean %s  p99 %s  p99.9 %s  worst %s", names[(int) rooms[i]],
                        pick(&Figures::mean).c_str(), pick(&Figures::p99).c_str(), pick(&Figures::p999).c_str(),
                        pick(&Figures::worst).c_str());
            if (probe) std::printf("  clean worst %s", pick(&Figures::cleanWorst).c_str());
            std::printf("\n");
            if (runs < 2) continue;
            const Reproduced rep = reproduced(all[i]);
            std::printf("        %-10s reproduced by most runs: p99.9 %6.1f%%  worst %6.1f%% (%5.2f s); hand-offs, the "
                        "block and the three after, dearest run: %s\n",
                        "", 100 * rep.p999, 100 * rep.worst, rep.worstBlock * block / rate, rep.handoffs.c_str());
        }
        // What the goals at 64-sample blocks ask of the whole processor.
        for (size_t i = 0; i < rooms.size(); ++i) {
            if (block != 64 || rooms[i] != Room::processor) continue;
            std::vector<double> mean, p999, worst, clean;
            const Reproduced rep = reproduced(all[i]);
            for (const Figures& f : all[i]) {
                mean.push_back(f.mean);
                p999.push_back(f.p999);
                worst.push_back(f.worst);
                clean.push_back(f.cleanWorst);
            }
            auto median = [](std::vector<double> x) {
                std::sort(x.begin(), x.end());
                return x[x.size() / 2];
            };
            auto mark = [](double x, double goal) { return x <= goal ? "met" : "NOT met"; };
            std::printf("    goals at 64 (processor, medians): mean %.1f%% <= 8%% %s; p99.9 %.1f%% <= 15%% %s; "
                        "worst %.1f%% <= 25%% %s",
                        100 * median(mean), mark(median(mean), 0.08), 100 * median(p999), mark(median(p999), 0.15),
                        100 * median(worst), mark(median(worst), 0.25));
            if (probe)
                std::printf("; clean worst %.1f%% %s", 100 * median(clean), mark(median(clean), 0.25));
            std::printf("\n");
            if (runs >= 2)
                std::printf("    goals at 64 (processor, reproduced by most runs): p99.9 %.1f%% <= 15%% %s; worst %.1f%% "
                            "<= 25%% %s; hand-offs' dearest %s\n",
                            100 * rep.p999, mark(rep.p999, 0.15), 100 * rep.worst, mark(rep.worst, 0.25),
                            rep.handoffs.c_str());
        }
    }
    return 0;
}
