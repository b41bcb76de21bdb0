// The editor's cost (`quor_editor_e2e --bench [--seconds N] [--page minimal|full]`):
// the built VST3 in the test host with its editor open on the virtual display,
// audio running in real time on a thread of its own, the message loop asleep
// between events as a host's is. For each page (a minimal one that only starts
// the bridge and shows a line of what arrives, then the real page) two phases:
// no notes (the page idle apart from its ticks), then 16 voices sounding
// (struck again every 2 s). Prints CPU as a fraction of one core for the host
// process (and within it the message thread and the audio thread), for the
// helper with its WebKit processes, and for the X server; the message
// thread's CPU per tick; per process, its busiest threads with their CPU and
// wake-ups a second (on this kind of machine every wake-up costs tens of
// microseconds, so the wake-ups explain much of the CPU), the host's threads
// beside what each cost with an empty window in place of the editor (the
// test host's own share) and the difference (the editor's share); and the
// helper tree's memory (proportional set size) for one open editor. With the
// real page also the pictures it drew and the animation frames it ran a
// second (a script added to the page reports its counts once a second), and
// each phase's figures beside the goals.
//
// The host and the plug-in each have their own copy of the framework, so
// both have a "JUCE Timer" thread: threads that exist before the plug-in is
// loaded are the host's, and the ones that appear with it are the plug-in's.
#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "../host/load_built.h"
#include "e2e_support.h"

namespace {

// The message loop as a host runs it: asleep until the next event (a timer,
// the helper's socket, the display). The tests' own pumping polls every
// millisecond, which would be counted as the editor's work here.
void runLikeAHost(int ms) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (juce::Time::getMillisecondCounter() < end) juce::dispatchNextMessageOnSystemQueue(false);
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double processSeconds(int pid) {
    for (auto& p : e2e::processes())
        if (p.pid == pid) return static_cast<double>(p.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return 0.0;
}

double treeSeconds(int root, const std::set<int>& skip) {
    double s = 0.0;
    for (auto& p : e2e::descendants(root, skip)) s += static_cast<double>(p.ticks);
    return s / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double treePssMiB(int root, const std::set<int>& skip) {
    double kib = 0.0;
    for (auto& p : e2e::descendants(root, skip)) {
        std::ifstream f("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
        std::string key;
        double value;
        std::string unit;
        while (f >> key) {
            if (key == "Pss:") {
                f >> value >> unit;
                kib += value;
                break;
            }
            std::getline(f, unit);
        }
    }
    return kib / 1024.0;
}

// Per thread: CPU (the scheduler's nanoseconds) and wake-ups (voluntary
// context switches, each one a sleep ended), so that the totals explain themselves.
struct ThreadStat {
    std::string process, thread;
    double seconds = 0.0;
    long long wakes = 0;
};

std::string firstLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// Threads of this process that belong to the test host: the ones that ran
// before the plug-in was loaded (the bench's own audio thread is named).
std::set<int>& hostThreads() {
    static std::set<int> tids;
    return tids;
}

std::set<int> currentThreads() {
    std::set<int> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (auto* e = readdir(d))
            if (const int tid = std::atoi(e->d_name); tid > 0) tids.insert(tid);
        closedir(d);
    }
    return tids;
}

std::map<std::pair<int, int>, ThreadStat> threadStats(const std::vector<int>& pids) {
    std::map<std::pair<int, int>, ThreadStat> out;
    for (const int pid : pids) {
        const auto base = "/proc/" + std::to_string(pid);
        const auto process = firstLine(base + "/comm");
        DIR* d = opendir((base + "/task").c_str());
        if (d == nullptr) continue;
        while (auto* e = readdir(d)) {
            const int tid = std::atoi(e->d_name);
            if (tid <= 0) continue;
            const auto task = base + "/task/" + e->d_name;
            ThreadStat t;
            t.process = process;
            t.thread = firstLine(task + "/comm");
            // Threads whose names are too long for the kernel keep the
            // process's: here the processor's worker (every 8 ms) and, while
            // no editor is open, the VST3 wrapper's own message thread.
            if (tid == pid)
                t.thread = pid == getpid() ? "message thread" : "main";
            else if (t.thread == process)
                t.thread = "unnamed";
            if (pid == getpid() && tid != pid && t.thread != "bench audio")
                t.thread += hostThreads().count(tid) ? " (host)" : " (plug-in)";
            t.seconds = 1e-9 * std::atof(firstLine(task + "/schedstat").c_str());
            std::ifstream status(task + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakes = std::atoll(line.c_str() + 24);
            out[{pid, tid}] = t;
        }
        closedir(d);
    }
    return out;
}

// What each process and its busiest threads (by name) did between two
// snapshots, per second; threads below 0.05 % and 2 wake-ups a second are left out.
void printBreakdown(const std::map<std::pair<int, int>, ThreadStat>& before,
                    const std::map<std::pair<int, int>, ThreadStat>& after, double wall) {
    struct Sum {
        double seconds = 0.0;
        long long wakes = 0;
    };
    std::map<int, std::pair<std::string, Sum>> processes;
    std::map<int, std::map<std::string, Sum>> threads;
    for (auto& [key, a] : after) {
        const auto b = before.find(key);
        const double s = a.seconds - (b != before.end() ? b->second.seconds : 0.0);
        const long long w = a.wakes - (b != before.end() ? b->second.wakes : 0);
        auto& p = processes[key.first];
        p.first = a.process;
        p.second.seconds += s;
        p.second.wakes += w;
        auto& t = threads[key.first][a.thread];
        t.seconds += s;
        t.wakes += w;
    }
    std::printf("    per thread (%% of a core, wake-ups per second):\n");
    for (auto& [pid, p] : processes) {
        std::vector<std::pair<std::string, Sum>> sorted(threads[pid].begin(), threads[pid].end());
        std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.second.seconds > y.second.seconds; });
        std::string line;
        for (auto& [name, t] : sorted) {
            if (100 * t.seconds / wall < 0.05 && t.wakes / wall < 2) continue;
            char item[128];
            std::snprintf(item, sizeof item, "%s%s %.2f/%.0f", line.empty() ? "" : ", ", name.c_str(),
                          100 * t.seconds / wall, t.wakes / wall);
            line += item;
        }
        std::printf("      %-20s %6.2f %% %5.0f/s: %s\n", p.first.c_str(), 100 * p.second.seconds / wall,
                    p.second.wakes / wall, line.c_str());
    }
}

// Per thread name of this process, per second: CPU share and wake-ups.
struct Rate {
    double cpu = 0.0, wakes = 0.0;
};
std::map<std::string, Rate> hostRates(const std::map<std::pair<int, int>, ThreadStat>& before,
                                      const std::map<std::pair<int, int>, ThreadStat>& after, double wall) {
    std::map<std::string, Rate> out;
    for (auto& [key, a] : after) {
        if (key.first != getpid()) continue;
        const auto b = before.find(key);
        auto& r = out[a.thread];
        r.cpu += 100 * (a.seconds - (b != before.end() ? b->second.seconds : 0.0)) / wall;
        r.wakes += static_cast<double>(a.wakes - (b != before.end() ? b->second.wakes : 0)) / wall;
    }
    return out;
}

// The host process thread by thread: with the editor open, the host's own
// cost with an empty window in its place, and what the editor adds.
void printHostShares(const std::map<std::string, Rate>& now, const std::map<std::string, Rate>& own) {
    std::printf("    host process per thread, %% of a core / wake-ups a second: with the editor | no editor, an empty "
                "window in its place | what the editor adds\n");
    std::set<std::string> names;
    for (auto& [name, r] : now) names.insert(name);
    for (auto& [name, r] : own) names.insert(name);
    Rate sumNow, sumOwn;
    for (auto& name : names) {
        const auto a = now.count(name) ? now.at(name) : Rate{}, b = own.count(name) ? own.at(name) : Rate{};
        sumNow.cpu += a.cpu, sumNow.wakes += a.wakes, sumOwn.cpu += b.cpu, sumOwn.wakes += b.wakes;
        if (a.cpu < 0.05 && a.wakes < 2 && b.cpu < 0.05 && b.wakes < 2) continue;
        std::printf("      %-26s %5.2f / %4.0f | %5.2f / %4.0f | %+5.2f / %+4.0f\n", name.c_str(), a.cpu, a.wakes, b.cpu,
                    b.wakes, a.cpu - b.cpu, a.wakes - b.wakes);
    }
    std::printf("      %-26s %5.2f / %4.0f | %5.2f / %4.0f | %+5.2f / %+4.0f\n", "all", sumNow.cpu, sumNow.wakes, sumOwn.cpu,
                sumOwn.wakes, sumNow.cpu - sumOwn.cpu, sumNow.wakes - sumOwn.wakes);
}

// The host's message and timer threads and the X server: what a window and
// its editor cost on the host's side (the audio thread and the processor's
// worker run whether or not an editor is open).
double hostSideSeconds(const std::map<std::pair<int, int>, ThreadStat>& before,
                       const std::map<std::pair<int, int>, ThreadStat>& after, int xvfb) {
    double s = 0.0;
    for (auto& [key, a] : after) {
        const bool host = key.first == getpid() && (a.thread == "message thread" || a.thread.rfind("JUCE Timer", 0) == 0);
        if (!host && key.first != xvfb) continue;
        const auto b = before.find(key);
        s += a.seconds - (b != before.end() ? b->second.seconds : 0.0);
    }
    return s;
}

std::vector<int> measuredProcesses(int xvfb) {
    std::vector<int> pids{getpid()};
    for (auto& p : e2e::descendants(getpid(), {xvfb})) pids.push_back(p.pid);
    if (xvfb > 0) pids.push_back(xvfb);
    return pids;
}

int ticksIn(const juce::File& trace, long long from, long long to) {
    int n = 0;
    for (auto& l : e2e::readTrace(trace))
        if (l.toPage && l.ms >= from && l.ms < to && e2e::typeOf(l) == "tick") ++n;
    return n;
}

// The real page's counts of drawn pictures and animation frames, reported
// once a second by `countScript` as "drawn" events: their rates over [from, to).
const char* countScript = R"JS((function () {
  const juce = window.__JUCE__;
  if (!juce) return;
  // The page's modules may still be loading when this runs; the minimal page has no counts.
  setInterval(() => {
    const page = window.quorvanePage;
    if (page) juce.backend.emitEvent('toPlugin', { t: 'drawn', frames: page.drawCount.frames, pictures: page.drawCount.pictures });
  }, 1000);
})();
)JS";

struct Drawn {
    double pictures = -1.0, frames = -1.0;  // per second; negative when the page reports none
};

Drawn drawnIn(const juce::File& trace, long long from, long long to) {
    struct At {
        long long ms;
        double frames, pictures;
    };
    std::vector<At> seen;
    for (auto& l : e2e::readTrace(trace)) {
        if (l.toPage || l.ms < from || l.ms >= to || e2e::typeOf(l) != "drawn") continue;
        const auto json = juce::JSON::parse(juce::String(l.text).fromFirstOccurrenceOf(",", false, false).upToLastOccurrenceOf("]", false, false));
        seen.push_back({l.ms, static_cast<double>(json["frames"]), static_cast<double>(json["pictures"])});
    }
    Drawn d;
    if (seen.size() < 2 || seen.back().ms <= seen.front().ms) return d;
    const double s = 1e-3 * static_cast<double>(seen.back().ms - seen.front().ms);
    d.frames = (seen.back().frames - seen.front().frames) / s;
    d.pictures = (seen.back().pictures - seen.front().pictures) / s;
    return d;
}

long long traceClock(const juce::File& trace) {
    const auto lines = e2e::readTrace(trace);
    return lines.empty() ? 0 : lines.back().ms;
}

// One editor open with one page: settles, then measures both phases.
// `hostOnly` is the message thread's share of a core with an empty window open
// in place of the editor (the test host's own timers and window), so that
// what the open editor adds stands apart; `hostSide` the same for the
// message thread, the timer threads and the X server together; `hostOwn` the
// host process's threads then.
bool measurePage(juce::AudioPluginInstance& plugin, const juce::File& dir, const char* page, int seconds, int xvfb,
                 std::atomic<bool>& notes, const std::atomic<double>& audioCpu, double hostOnly, double hostSide,
                 const std::map<std::string, Rate>& hostOwn) {
    const auto trace = dir.getChildFile(juce::String("trace-") + page + ".txt");
    trace.deleteFile();
    setenv("QUOR_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);
    if (std::string(page) == "minimal")
        setenv("QUOR_WEBVIEW_TEST_PAGE", QUOR_MINIMAL_PAGE, 1);
    else
        unsetenv("QUOR_WEBVIEW_TEST_PAGE");
    const auto script = dir.getChildFile("count.js");
    script.replaceWithText(countScript);
    setenv("QUOR_WEBVIEW_TEST_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
    notes = false;

    e2e::EditorWindow window(plugin);
    const bool ready = e2e::pumpUntil(
        [&] {
            for (auto& l : e2e::readTrace(trace))
                if (!l.toPage && e2e::typeOf(l) == "ready") return true;
            return false;
        },
        30000);
    if (!ready) {
        std::fprintf(stderr, "the %s page never became ready\n", page);
        return false;
    }
    runLikeAHost(3000);  // let the page settle and the last notes die away
    std::printf("%s page:\n", page);
    for (const bool sounding : {false, true}) {
        notes = sounding;
        runLikeAHost(sounding ? 1000 : 0);
        const auto self = getpid();
        const double host0 = processSeconds(self), msg0 = threadSeconds(), audio0 = audioCpu;
        const double helper0 = treeSeconds(self, {xvfb}), x0 = processSeconds(xvfb);
        const long long clock0 = traceClock(trace);
        double load0[1] = {0.0}, load1[1] = {0.0};
        getloadavg(load0, 1);
        const auto pids = measuredProcesses(xvfb);
        const auto threads0 = threadStats(pids);
        const auto wall0 = std::chrono::steady_clock::now();
        runLikeAHost(seconds * 1000);
        const auto threads1 = threadStats(pids);
        getloadavg(load1, 1);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double host = processSeconds(self) - host0, msg = threadSeconds() - msg0, aud = audioCpu - audio0;
        const double helper = treeSeconds(self, {xvfb}) - helper0, x = processSeconds(xvfb) - x0;
        const int ticks = ticksIn(trace, clock0, traceClock(trace) + 1);
        std::printf("  %s (load average %.2f, then %.2f)\n",
                    sounding ? "16 voices sounding, ticks to the page:" : "no notes (page idle but for its ticks):",
                    load0[0], load1[0]);
        std::printf("    host process          %6.2f %% of a core (message thread %5.2f %%, audio thread %5.2f %%)\n",
                    100 * host / wall, 100 * msg / wall, 100 * aud / wall);
        std::printf("    helper + WebKit       %6.2f %% of a core\n", 100 * helper / wall);
        std::printf("    X server (Xvfb)       %6.2f %% of a core\n", 100 * x / wall);
        std::printf("    host without audio + helper tree: %6.2f %% of a core\n", 100 * (host - aud + helper) / wall);
        std::printf("    all together (host without audio, helper tree, X server): %6.2f %% of a core\n",
                    100 * (host - aud + helper + x) / wall);
        const double adds = 100 * ((hostSideSeconds(threads0, threads1, xvfb) + helper) / wall - hostSide);
        std::printf("    what the open editor adds (host's message and timer threads and X server above their "
                    "cost with an empty window, and the helper tree): %6.2f %% of a core\n",
                    adds);
        std::printf("    ticks                 %.1f per second; message thread %.3f ms per tick (all its work), "
                    "%.3f ms above the host's own with its window\n",
                    ticks / wall, ticks > 0 ? 1000 * msg / ticks : 0.0,
                    ticks > 0 ? 1000 * (msg - hostOnly * wall) / ticks : 0.0);
        const auto drawn = drawnIn(trace, clock0, traceClock(trace) + 1);
        if (drawn.pictures >= 0) {
            std::printf("    the page drew %.1f pictures a second in %.1f animation frames a second\n", drawn.pictures,
                        drawn.frames);
            // The goals: all the open editor's processes together within 5 %
            // of a core idle and 15 % with 16 voices; pictures only as often
            // as the turning view needs (about 15 to 20 a second) in silence,
            // at most one per tick while voices sound.
            const double goal = sounding ? 15.0 : 5.0;
            std::printf("    goals: the open editor adds %6.2f %% of a core (goal at most %.0f %%: %s); pictures %.1f a "
                        "second (goal %s: %s)\n",
                        adds, goal, adds <= goal ? "met" : "missed", drawn.pictures,
                        sounding ? "at most one per tick" : "what the motion needs, about 15 to 20",
                        (sounding ? drawn.pictures <= ticks / wall + 0.5 : drawn.pictures <= 21.0) ? "met" : "missed");
        }
        printBreakdown(threads0, threads1, wall);
        printHostShares(hostRates(threads0, threads1, wall), hostOwn);
    }
    std::printf("  memory of the helper tree for one open editor: %.1f MiB (proportional set size)\n",
                treePssMiB(getpid(), {xvfb}));
    notes = false;
    return true;
}

}  // namespace

int runEditorBenchmark(int argc, char** argv) {
    int seconds = 20;
    std::vector<const char*> pages{"minimal", "full"};
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i], b = argv[i + 1];
        if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--page" && (b == "minimal" || b == "full")) pages = {b == "minimal" ? "minimal" : "full"};
    }

    const auto dir = juce::File(QUOR_BINARY_DIR).getChildFile("webview-bench");
    dir.deleteRecursively();
    dir.createDirectory();
    setenv("XDG_DATA_HOME", dir.getChildFile("data").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CACHE_HOME", dir.getChildFile("cache").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", dir.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    const int xvfb = std::atoi(juce::SystemStats::getEnvironmentVariable("QUOR_XVFB_PID", "0").toRawUTF8());

    // The host's timer thread starts with its first timer: before the plug-in
    // loads, so that the threads there are now are the host's.
    struct Nothing : juce::Timer {
        void timerCallback() override {}
    } nothing;
    nothing.startTimer(1000);
    runLikeAHost(100);
    nothing.stopTimer();
    hostThreads() = currentThreads();

    juce::String error;
    const auto vst3 = juce::SystemStats::getEnvironmentVariable("QUOR_BENCH_VST3", QUOR_VST3_PATH);
    auto plugin = loadBuilt("VST3", 48000.0, 512, error, vst3);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    plugin->prepareToPlay(48000.0, 512);

    std::atomic<bool> running{true}, notes{false};
    std::atomic<double> audioCpu{0.0};
    std::thread audio([&] {
        pthread_setname_np(pthread_self(), "bench audio");
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        int block = 0;
        while (running) {
            midi.clear();
            if (notes && block % 188 == 0)  // every 2 s
                for (int v = 0; v < 16; ++v) midi.addEvent(juce::MidiMessage::noteOn(1, 40 + 3 * v, 0.8f), v);
            if (!notes && block % 188 == 0)
                for (int v = 0; v < 16; ++v) midi.addEvent(juce::MidiMessage::noteOff(1, 40 + 3 * v), v);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            audioCpu = threadSeconds();
            ++block;
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    });

    std::printf("editor benchmark: %d s per phase, VST3 in the test host, Xvfb (%s)\n", seconds, vst3.toRawUTF8());
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        const auto hz = display->verticalFrequencyHz.value_or(0.0);
        // The framework's window peers repaint on a timer at this rate, one per window (the host's and the editor's).
        // The test display presents a 60 Hz mode, as a usual screen does; a bare Xvfb reports none.
        std::printf("display refresh rate as the framework sees it: %s (each window's repaint timer runs at %d Hz)%s\n",
                    hz > 0 ? (juce::String(hz, 1) + " Hz").toRawUTF8() : "none reported", hz >= 1 ? juce::roundToInt(hz) : 100,
                    juce::roundToInt(hz) == 60 ? ", 60 Hz like a usual screen" : ", not a usual screen's 60 Hz");
    }
    runLikeAHost(1000);
    // The host's own cost with the plug-in loaded and no editor: its timers
    // alone, then with a window of the editor's size open but empty (a window
    // has a repaint timer of its own in the framework). What the open editor
    // adds is measured above the latter. (A second window of the host's own
    // would cost next to nothing: its repaint timer fires with the first one's
    // in the same timer call. The editor's window runs on the plug-in's own
    // copy of the framework, so its repaint timer is a cost of its own.)
    double hostOnly = 0.0, hostSide = 0.0;
    std::map<std::string, Rate> hostOwn;
    for (const int windows : {0, 1}) {
        juce::Component window;
        if (windows > 0) {
            window.setOpaque(true);
            window.setBounds(0, 0, 1360, 880);
            window.addToDesktop(0);
            window.setVisible(true);
        }
        runLikeAHost(1000);
        const double msg0 = threadSeconds();
        const auto threads0 = threadStats(measuredProcesses(xvfb));
        const auto wall0 = std::chrono::steady_clock::now();
        runLikeAHost(std::min(seconds, 10) * 1000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double msg = (threadSeconds() - msg0) / wall;
        const auto threads1 = threadStats(measuredProcesses(xvfb));
        if (windows == 1) {
            hostOnly = msg;
            hostSide = hostSideSeconds(threads0, threads1, xvfb) / wall;
            hostOwn = hostRates(threads0, threads1, wall);
        }
        std::printf("no editor open, %s: message thread %5.2f %%, with the timer threads and X server %5.2f %% of a "
                    "core\n",
                    windows == 0 ? "no window" : "an empty window of the editor's size (the test host's own)",
                    100 * msg, 100 * hostSideSeconds(threads0, threads1, xvfb) / wall);
        printBreakdown(threads0, threads1, wall);
    }
    int status = 0;
    for (const char* page : pages) {
        if (!measurePage(*plugin, dir, page, seconds, xvfb, notes, audioCpu, hostOnly, hostSide, hostOwn)) status = 1;
        // The closed editor's helper goes before the next one is measured.
        e2e::pumpUntil(
            [&] {
                e2e::reapZombies({xvfb});
                return e2e::descendants(getpid(), {xvfb}).empty();
            },
            10000);
    }
    running = false;
    audio.join();
    return status;
}
