#pragma once
// What the end-to-end editor tests and the editor benchmark share: a virtual X
// display of their own, the processes below this one, the web view helper's
// trace, screenshots, and a window that holds an editor.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

bool presentSixtyHertz(const char* displayName);

namespace e2e {

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& dups = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (auto [from, to] : dups) posix_spawn_file_actions_adddup2(&actions, from, to);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Xvfb on the first free display number (it picks and reports it itself),
// refreshing at 60 Hz like a usual screen. It keeps what is set on it when its
// last client goes.
class Xvfb {
public:
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, {{fds[1], 3}});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid > 0 && poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        if (!presentSixtyHertz(display.c_str())) std::fprintf(stderr, "Xvfb: no 60 Hz mode, the display reports no rate\n");
        return true;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    ~Xvfb() { stop(); }
    pid_t pid = 0;
    std::string display;
};

struct Proc {
    int pid, ppid;
    char state;
    std::string comm;
    unsigned long long ticks;  // user + system CPU in clock ticks
    unsigned long long rssPages;
};

inline std::vector<Proc> processes() {
    std::vector<Proc> out;
    if (DIR* d = opendir("/proc")) {
        while (auto* e = readdir(d)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            if (!std::getline(f, line)) continue;
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            Proc p{};
            p.pid = pid;
            p.comm = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 2));
            std::vector<std::string> f2;
            std::string field;
            while (rest >> field) f2.push_back(field);
            if (f2.size() < 22) continue;
            p.state = f2[0][0];
            p.ppid = std::stoi(f2[1]);
            p.ticks = std::stoull(f2[11]) + std::stoull(f2[12]);
            p.rssPages = std::stoull(f2[21]);
            out.push_back(p);
        }
        closedir(d);
    }
    return out;
}

// Every live process below root (not root itself), skipping the given ones.
inline std::vector<Proc> descendants(int root, const std::set<int>& skip = {}) {
    const auto all = processes();
    std::multimap<int, const Proc*> byParent;
    for (auto& p : all) byParent.emplace(p.ppid, &p);
    std::vector<Proc> out;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int at = todo.back();
        todo.pop_back();
        auto [b, e] = byParent.equal_range(at);
        for (auto it = b; it != e; ++it) {
            if (skip.count(it->second->pid)) continue;
            if (it->second->state != 'Z') out.push_back(*it->second);
            todo.push_back(it->second->pid);
        }
    }
    return out;
}

// Collects exited children other than the ones named (this process is the
// subreaper of everything it starts, so WebKit's processes come back here).
inline void reapZombies(const std::set<int>& keep) {
    for (auto& p : processes())
        if (p.ppid == getpid() && p.state == 'Z' && !keep.count(p.pid)) waitpid(p.pid, nullptr, WNOHANG);
}

inline int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (auto* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the directory's own
}

struct TraceLine {
    long long ms;
    bool toPage;
    std::string text;
};

inline std::vector<TraceLine> readTrace(const juce::File& file) {
    std::vector<TraceLine> out;
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    for (auto& l : lines) {
        const auto a = l.indexOfChar(' ');
        const auto b = l.indexOfChar(a + 1, ' ');
        if (a < 0 || b < 0) continue;
        const auto direction = l.substring(a + 1, b);
        if (direction != "in" && direction != "out") continue;  // the page's own errors
        out.push_back({l.substring(0, a).getLargeIntValue(), l.substring(a + 1, b) == "in",
                       l.substring(b + 1).toStdString()});
    }
    return out;
}

// The "t" of a traced event, e.g. "state".
inline std::string typeOf(const TraceLine& l) {
    const auto at = l.text.find("{\"t\":\"");
    if (at == std::string::npos) return {};
    const auto end = l.text.find('"', at + 6);
    return l.text.substr(at + 6, end - at - 6);
}

inline bool screenshot(const juce::File& png) {
    const auto pid = spawn({"import", "-window", "root", png.getFullPathName().toStdString()});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void click(int x, int y) {
    const auto pid = spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    if (pid > 0) waitpid(pid, nullptr, 0);
}

// Runs the message loop until done() or the time is up.
template <typename F>
bool pumpUntil(F&& done, int ms) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (!done()) {
        if (juce::Time::getMillisecondCounter() > end) return false;
#if JUCE_MODAL_LOOPS_PERMITTED
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
#else  // the plug-in's own code, built without modal loops
        if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
#endif
    }
    return true;
}

inline void pump(int ms) {
    pumpUntil([] { return false; }, ms);
}

// A window on the display holding one editor at the top left.
class EditorWindow {
public:
    explicit EditorWindow(juce::AudioProcessor& p) {
        editor.reset(p.createEditorIfNeeded());
        if (editor == nullptr) return;
        holder.setOpaque(true);
        holder.addAndMakeVisible(*editor);
        holder.setBounds(0, 0, editor->getWidth(), editor->getHeight());
        holder.addToDesktop(0);
        holder.setVisible(true);
    }
    ~EditorWindow() {
        editor.reset();
        holder.removeFromDesktop();
    }
    juce::AudioProcessorEditor* get() { return editor.get(); }

private:
    juce::Component holder;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Starts a virtual X display of this process's own (except when only listing
// the tests) and makes this process the subreaper of everything it starts, so
// that no process below it can slip away unseen. False when Xvfb would not start.
inline bool startOwnDisplay(int argc, char** argv, Xvfb& xvfb) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (listing) return true;
    if (!xvfb.start()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return false;
    }
    setenv("QUOR_XVFB_PID", std::to_string(xvfb.pid).c_str(), 1);
    return true;
}

// What every editor test keeps: a folder of its own under `root` with the
// helper's trace, the per-user folders pointed into it, and the processes
// below this one.
class EditorTest : public ::testing::Test {
protected:
    void prepare(const juce::File& root) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = root.getChildFile(info->name());
        dir.deleteRecursively();
        dir.createDirectory();
        trace = dir.getChildFile("trace.txt");
        setenv("QUOR_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_HOME", dir.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CACHE_HOME", dir.getChildFile("cache").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", dir.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        xvfbPid = std::atoi(juce::SystemStats::getEnvironmentVariable("QUOR_XVFB_PID", "0").toRawUTF8());
    }

    std::vector<TraceLine> lines() { return readTrace(trace); }

    int count(bool toPage, const std::string& type) {
        int n = 0;
        for (auto& l : lines())
            if (l.toPage == toPage && typeOf(l) == type) ++n;
        return n;
    }

    std::vector<Proc> helpers() {
        std::vector<Proc> out;
        for (auto& p : descendants(getpid(), {xvfbPid}))
            if (p.comm.rfind("quorvane-webvie", 0) == 0) out.push_back(p);
        return out;
    }

    // Everything started below this process has ended (Xvfb aside).
    bool nothingLeft(int ms = 10000) {
        return pumpUntil(
            [&] {
                reapZombies({xvfbPid});
                return descendants(getpid(), {xvfbPid}).empty();
            },
            ms);
    }

    juce::File dir, trace;
    int xvfbPid = 0;
};

}  // namespace e2e
