// The editor end to end on a virtual display: the built plug-in (VST3, LV2) loaded
// by a host made of JUCE's own hosting classes, and the built Standalone app,
// each showing the real page in the real web view helper. What the page
// receives and sends is read from the helper's trace; a small script added to
// the page reports its local storage and initialisation data and sends one
// "set", as a control would.
#include <gtest/gtest.h>

#include "load_built.h"
#include "e2e_support.h"

namespace {

const juce::File outDir = juce::File(QUOR_BINARY_DIR).getChildFile("webview-e2e");

const char* probeScript = R"JS((function () {
  const juce = window.__JUCE__;
  if (!juce) return;
  const keys = [];
  for (let i = 0; i < localStorage.length; ++i)
    if (localStorage.key(i).startsWith('quorvane-e2e-')) keys.push(localStorage.key(i));
  keys.sort();
  localStorage.setItem('quorvane-e2e-' + Date.now() + '-' + Math.random(), '1');
  const inDaw = juce.initialisationData.inDaw;
  juce.backend.emitEvent('toPlugin', { t: 'probe', keys: keys.join(' '), inDaw: inDaw ? inDaw[0] : 'missing' });
  juce.backend.emitEvent('toPlugin', { t: 'set', k: 'vol', v: 0.25 });
  // What reaches the page itself, in order, with the size of each tick's picture.
  const seen = [];
  juce.backend.addEventListener('fromPlugin', (m) => {
    if (seen.length === 6) return;
    seen.push(m.t === 'tick' ? 'tick' + m.viz.length : m.t);
    if (seen.length === 6) juce.backend.emitEvent('toPlugin', { t: 'seen', types: seen.join(' ') });
  });
})();
)JS";

class Editor : public e2e::EditorTest {
protected:
    void SetUp() override {
        prepare(outDir);
        const auto script = dir.getChildFile("probe.js");
        script.replaceWithText(probeScript);
        setenv("QUOR_WEBVIEW_TEST_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
    }

    // The types of the first n messages to the page after the page's "ready".
    std::vector<std::string> firstAfterReady(size_t n) {
        std::vector<std::string> order;
        bool afterReady = false;
        for (auto& l : lines()) {
            const auto t = e2e::typeOf(l);
            if (!l.toPage && t == "ready") afterReady = true;
            if (afterReady && l.toPage && order.size() < n) order.push_back(t);
        }
        return order;
    }

    // The test script's probe reached us, and the page knew it was in a host.
    void expectProbedInDaw() {
        bool probed = false;
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "probe") {
                probed = true;
                EXPECT_NE(l.text.find("\"inDaw\":true"), std::string::npos) << l.text;
            }
        EXPECT_TRUE(probed);
    }

    // The page itself received the user presets, the learn map, the state and
    // then a whole tick, in that order.
    void expectPageSawInOrder() {
        ASSERT_TRUE(waitFor(false, "seen", 1, 10000));
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "seen")
                EXPECT_NE(l.text.find("\"types\":\"user learn state tick1062 "), std::string::npos) << l.text;
    }

    // Events went to the page over its own socket, not as scripts.
    bool overPageSocket() {
        return trace.loadFileAsString().contains("page events go over the page's own socket");
    }

    // On a timeout the screen is saved into the build folder, to see what the
    // page showed instead (editor_failed_<test>.png).
    bool waitFor(bool toPage, const std::string& type, int atLeast, int ms = 30000) {
        if (e2e::pumpUntil([&] { return count(toPage, type) >= atLeast; }, ms)) return true;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto png = juce::File(QUOR_BINARY_DIR).getChildFile("editor_failed_" + juce::String(info->name()) + ".png");
        if (e2e::screenshot(png)) std::printf("waiting for \"%s\" timed out; screen saved: %s\n", type.c_str(), png.getFullPathName().toRawUTF8());
        return false;
    }

    static juce::AudioProcessorParameter* volume(juce::AudioProcessor& p) {
        for (auto* param : p.getParameters())
            if (param->getName(100) == "Volume") return param;
        return nullptr;
    }
};

std::unique_ptr<juce::AudioPluginInstance> loadVst3() {
    juce::String error;
    auto p = loadBuilt("VST3", 48000.0, 512, error);
    EXPECT_NE(p, nullptr) << error;
    if (p != nullptr) p->prepareToPlay(48000.0, 512);
    return p;
}

TEST_F(Editor, Vst3ShowsThePageWhichTalksBothWays) {
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    auto* vol = volume(*plugin);
    ASSERT_NE(vol, nullptr);
    EXPECT_NEAR(vol->getValue(), 0.7f, 1e-6f);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_NE(window.get(), nullptr);
        ASSERT_TRUE(waitFor(false, "ready", 1)) << "the page never sent \"ready\"";
        ASSERT_TRUE(waitFor(true, "tick", 100, 15000)) << "fewer than 100 ticks reached the page";

        // After "ready": the user presets, the learn map, the state, then ticks.
        EXPECT_EQ(firstAfterReady(4), (std::vector<std::string>{"user", "learn", "state", "tick"}));

        // About 30 ticks a second, judged over the helper's own clock.
        std::vector<long long> times;
        for (auto& l : lines())
            if (l.toPage && e2e::typeOf(l) == "tick") times.push_back(l.ms);
        const double perSecond = 1000.0 * static_cast<double>(times.size() - 1) / static_cast<double>(times.back() - times.front());
        std::printf("ticks: %zu at %.1f per second\n", times.size(), perSecond);
        EXPECT_GT(perSecond, 20.0);
        EXPECT_LT(perSecond, 32.0);

        // The page's "set" reached the processor; in a plug-in host inDaw is true.
        EXPECT_TRUE(e2e::pumpUntil([&] { return std::abs(vol->getValue() - 0.25f) < 1e-4f; }, 5000)) << vol->getValue();
        expectProbedInDaw();
        expectPageSawInOrder();
        EXPECT_TRUE(overPageSocket());

        e2e::pump(500);
        EXPECT_TRUE(e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_vst3.png")));
    }
    EXPECT_TRUE(nothingLeft()) << "processes left after the editor closed";
}

// The page reloads itself once: the new document gets the user presets, the
// learn map and the state again, in that order, then whole ticks (which go on
// all along, so some may come before them), still over the page's own socket.
TEST_F(Editor, AReloadedPageGetsItsMessagesAgain) {
    dir.getChildFile("probe.js").replaceWithText(juce::String(probeScript) + R"JS(
(function () {
  const backend = window.__JUCE__.backend;
  if (window.name !== 'reloaded') {
    window.name = 'reloaded';
    setTimeout(() => location.reload(), 1000);
    return;
  }
  const seen = [];
  backend.addEventListener('fromPlugin', (m) => {
    if (seen.length === 4 || (m.t === 'tick' && seen.length === 0)) return;
    seen.push(m.t === 'tick' ? 'tick' + m.viz.length : m.t);
    if (seen.length === 4) backend.emitEvent('toPlugin', { t: 'seenAgain', types: seen.join(' ') });
  });
})();
)JS");
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_TRUE(waitFor(false, "ready", 2)) << "the page did not come back";
        ASSERT_TRUE(waitFor(false, "seenAgain", 1));
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "seenAgain")
                EXPECT_NE(l.text.find("\"types\":\"user learn state tick1062\""), std::string::npos) << l.text;
        EXPECT_TRUE(overPageSocket());
    }
    EXPECT_TRUE(nothingLeft());
}

// The page's edit history outlives its editor: an edit made in one editor is
// undone from the next, whose page got the step back from the plug-in and
// sends the "set" that moves the host's parameter back.
TEST_F(Editor, UndoHistorySurvivesTheEditorClosedAndOpenedAgain) {
    dir.getChildFile("probe.js").replaceWithText(R"JS((function () {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return;
  let history = null;
  backend.addEventListener('fromPlugin', (m) => {
    // Ours runs before the page's own handler: act once the page has had it.
    if (m.t === 'history') history = m;
    if (m.t === 'state' && !window.__acted) {
      window.__acted = true;
      setTimeout(() => {
        const page = window.quorvanePage;
        if (history) {
          backend.emitEvent('toPlugin', { t: 'probeHistory', steps: page.edits.steps.length, undo: !document.getElementById('undoBtn').disabled });
          document.getElementById('undoBtn').click();
        } else {
          page.META.imperf.track.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
        }
      }, 500);
    }
  });
})();
)JS");
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    juce::AudioProcessorParameter* imperf = nullptr;
    for (auto* param : plugin->getParameters())
        if (param->getName(100) == "Imperfection") imperf = param;
    ASSERT_NE(imperf, nullptr);
    const float before = imperf->getValue();
    ASSERT_LT(before, 0.9f);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_TRUE(waitFor(false, "ready", 1));
        ASSERT_TRUE(waitFor(false, "histPush", 1)) << "the page's edit never became a step";
        EXPECT_TRUE(e2e::pumpUntil([&] { return imperf->getValue() == 1.0f; }, 5000)) << imperf->getValue();
        // The step follows its "set" at once; let it arrive before the editor goes.
        e2e::pump(500);
    }
    ASSERT_TRUE(nothingLeft());
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_TRUE(waitFor(false, "ready", 2));
        ASSERT_TRUE(waitFor(true, "history", 1)) << "the plug-in did not hand the history back";
        ASSERT_TRUE(waitFor(false, "probeHistory", 1));
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "probeHistory")
                EXPECT_NE(l.text.find("\"steps\":1,\"undo\":true"), std::string::npos) << l.text;
        EXPECT_TRUE(e2e::pumpUntil([&] { return std::abs(imperf->getValue() - before) < 1e-6f; }, 5000))
            << imperf->getValue() << " instead of " << before;
        ASSERT_TRUE(waitFor(false, "histRedo", 1));
    }
    EXPECT_TRUE(nothingLeft());
}

TEST_F(Editor, OpenedAndClosedTwentyTimesLeavesNothingBehind) {
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    // One editor first, so that whatever the framework keeps open for good
    // (the display connection and the like) is in the baseline.
    { e2e::EditorWindow window(*plugin); ASSERT_TRUE(waitFor(false, "ready", 1)); }
    ASSERT_TRUE(nothingLeft());
    e2e::pump(300);
    const int baseline = e2e::openDescriptors();
    int readies = count(false, "ready");
    for (int i = 0; i < 20; ++i) {
        e2e::EditorWindow window(*plugin);
        if (i % 4 == 3) {
            // Closed while the page is still loading.
            ASSERT_TRUE(e2e::pumpUntil([&] { return !helpers().empty(); }, 5000));
            continue;
        }
        ASSERT_TRUE(waitFor(false, "ready", ++readies)) << "cycle " << i;
    }
    EXPECT_TRUE(nothingLeft()) << "processes left after 20 editors";
    e2e::pump(300);
    EXPECT_EQ(e2e::openDescriptors(), baseline);
}

TEST_F(Editor, KilledHelperLeavesAMessageAndStartsAgain) {
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_TRUE(waitFor(false, "ready", 1));
        const auto before = helpers();
        ASSERT_EQ(before.size(), 1u);
        kill(before[0].pid, SIGKILL);
        ASSERT_TRUE(e2e::pumpUntil([&] { return helpers().empty(); }, 5000));
        e2e::pump(500);

        // The host lives on and still plays.
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
        plugin->processBlock(buffer, midi);

        // "Start again" sits below the centre of the editor. A busy machine may
        // show it a little after the helper has gone: a click before then
        // would land on the empty editor, so wait until it is drawn.
        const int w = window.get()->getWidth(), h = window.get()->getHeight();
        const auto shot = juce::File(QUOR_BINARY_DIR).getChildFile("editor_helper_killed.png");
        const auto buttonDrawn = [&] {
            const auto image = juce::ImageFileFormat::loadFrom(shot);
            if (!image.isValid() || image.getWidth() < w || image.getHeight() < h / 2 + 41) return false;
            const auto background = juce::Colour(0xff121315);
            for (int x = w / 2 - 60; x <= w / 2 + 60; x += 4) {
                const auto c = image.getPixelAt(x, h / 2 + 40);
                if (std::abs(c.getRed() - background.getRed()) + std::abs(c.getGreen() - background.getGreen()) +
                        std::abs(c.getBlue() - background.getBlue()) > 30)
                    return true;
            }
            return false;
        };
        bool drawn = false;
        for (int i = 0; i < 50 && !drawn; ++i) {
            e2e::pump(200);
            drawn = e2e::screenshot(shot) && buttonDrawn();
        }
        ASSERT_TRUE(drawn) << "no \"Start again\" after the helper was killed";
        e2e::click(w / 2, h / 2 + 40);
        ASSERT_TRUE(waitFor(false, "ready", 2)) << "no page after \"Start again\"";
        const auto again = helpers();
        ASSERT_EQ(again.size(), 1u);

        // The page's own web process crashing ends the helper the same way.
        int webProcess = 0;
        for (auto& p : e2e::descendants(again[0].pid))
            if (p.comm.rfind("WebKitWebProces", 0) == 0) webProcess = p.pid;
        ASSERT_GT(webProcess, 0);
        kill(webProcess, SIGKILL);
        ASSERT_TRUE(e2e::pumpUntil([&] { return helpers().empty(); }, 10000)) << "the helper outlived its page";
        e2e::pump(500);
        EXPECT_TRUE(e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_page_crashed.png")));
        e2e::click(w / 2, h / 2 + 40);
        EXPECT_TRUE(waitFor(false, "ready", 3)) << "no page after the second \"Start again\"";
    }
    EXPECT_TRUE(nothingLeft());
}

TEST_F(Editor, LocalStorageIsSharedAndKept) {
    auto first = loadVst3();
    auto second = loadVst3();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    {
        // Two editors at once, each writing its own key, both pages in one helper.
        e2e::EditorWindow a(*first);
        e2e::EditorWindow b(*second);
        ASSERT_TRUE(waitFor(false, "probe", 2));
        EXPECT_EQ(helpers().size(), 1u);
        e2e::pump(500);
    }
    ASSERT_TRUE(nothingLeft());
    {
        // The next editor reads both.
        e2e::EditorWindow c(*first);
        ASSERT_TRUE(waitFor(false, "probe", 3));
    }
    std::vector<std::string> probes;
    for (auto& l : lines())
        if (!l.toPage && e2e::typeOf(l) == "probe") probes.push_back(l.text);
    ASSERT_EQ(probes.size(), 3u);
    const auto keys = [](const std::string& probe) {
        const auto at = probe.find("\"keys\":\"");
        if (at == std::string::npos) return -1;
        return juce::StringArray::fromTokens(probe.substr(at + 8, probe.find('"', at + 8) - at - 8), " ", "").size();
    };
    // The first page found nothing; the second may already see the first's key.
    EXPECT_EQ(keys(probes[0]), 0) << probes[0];
    EXPECT_GE(keys(probes[1]), 0) << probes[1];
    EXPECT_LE(keys(probes[1]), 1) << probes[1];
    EXPECT_EQ(keys(probes[2]), 2) << probes[2];
    EXPECT_TRUE(dir.getChildFile("data/Quorvane Dazurovuvaz One/webview").isDirectory());
    EXPECT_TRUE(nothingLeft());
}

TEST_F(Editor, OnePageStoppingLeavesTheOtherEditorsPageRunning) {
    auto first = loadVst3();
    auto second = loadVst3();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    {
        e2e::EditorWindow a(*first);
        e2e::EditorWindow b(*second);
        ASSERT_TRUE(waitFor(false, "ready", 2));
        const auto before = helpers();
        ASSERT_EQ(before.size(), 1u);
        std::vector<int> pages;
        for (auto& p : e2e::descendants(before[0].pid))
            if (p.comm.rfind("WebKitWebProces", 0) == 0) pages.push_back(p.pid);
        ASSERT_EQ(pages.size(), 2u) << "one web process per page";
        kill(pages[0], SIGKILL);
        e2e::pump(1500);

        // The helper stays for the other page, which still takes its ticks.
        const auto after = helpers();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].pid, before[0].pid);
        const int ticks = count(true, "tick");
        EXPECT_TRUE(waitFor(true, "tick", ticks + 20, 5000)) << "the other page no longer takes ticks";
    }
    EXPECT_TRUE(nothingLeft());
}

TEST_F(Editor, LocalStorageIsKeptWithTwoHostsAtOnce) {
    // Two host processes, this one and the Standalone, on the one store.
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    const auto pid = e2e::spawn({QUOR_STANDALONE_PATH});
    ASSERT_GT(pid, 0);
    {
        e2e::EditorWindow a(*plugin);
        const bool probed = waitFor(false, "probe", 2);
        EXPECT_EQ(helpers().size(), 1u) << "one helper serves both hosts";
        e2e::pump(1000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(probed);
    }
    ASSERT_TRUE(nothingLeft());
    {
        e2e::EditorWindow c(*plugin);
        ASSERT_TRUE(waitFor(false, "probe", 3));
    }
    std::string last;
    for (auto& l : lines())
        if (!l.toPage && e2e::typeOf(l) == "probe") last = l.text;
    const auto at = last.find("\"keys\":\"");
    ASSERT_NE(at, std::string::npos) << last;
    EXPECT_EQ(juce::StringArray::fromTokens(last.substr(at + 8, last.find('"', at + 8) - at - 8), " ", "").size(), 2) << last;
    EXPECT_TRUE(nothingLeft());
}

// A host that stops reading its socket (stopped, hung) while its page keeps
// sending: the helper drops that host once its socket has taken nothing for
// a few seconds, and the page of the other host goes on all the while.
TEST_F(Editor, AStuckHostIsDroppedAndTheOtherHostsPageGoesOn) {
    dir.getChildFile("probe.js").replaceWithText(juce::String(probeScript) + R"JS(
(function () {
  const juce = window.__JUCE__;
  // The plug-in's page beats through the helper; the Standalone's chatters.
  if (juce.initialisationData.inDaw[0]) {
    setInterval(() => juce.backend.emitEvent('toPlugin', { t: 'beat' }), 50);
    return;
  }
  const pad = 'x'.repeat(16384);
  setInterval(() => juce.backend.emitEvent('toPlugin', { t: 'chatter', pad }), 20);
})();
)JS");
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_TRUE(waitFor(false, "ready", 1));
        const auto pid = e2e::spawn({QUOR_STANDALONE_PATH});
        ASSERT_GT(pid, 0);
        const auto webProcesses = [&] {
            int n = 0;
            for (auto& h : helpers())
                for (auto& p : e2e::descendants(h.pid))
                    n += p.comm.rfind("WebKitWebProces", 0) == 0;
            return n;
        };
        const bool bothUp = waitFor(false, "ready", 2) && waitFor(false, "chatter", 1);
        const auto before = helpers();
        EXPECT_EQ(before.size(), 1u) << "one helper serves both hosts";
        EXPECT_EQ(webProcesses(), 2);

        kill(pid, SIGSTOP);
        const int beatsAtStop = count(false, "beat");
        // Its page goes (and its web process with it) once the helper gave up on it.
        const bool dropped = e2e::pumpUntil([&] { return webProcesses() == 1; }, 15000);
        // The other page's events went through the helper all the while (it
        // gives a host seconds), not in a burst once the stuck one had gone:
        // no pause in them near as long as the helper waits.
        long long longestPause = 0, last = -1;
        int seen = 0;
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "beat" && ++seen > beatsAtStop) {
                if (last >= 0) longestPause = std::max(longestPause, l.ms - last);
                last = l.ms;
            }
        const int ticks = count(true, "tick");
        const bool goesOn = waitFor(true, "tick", ticks + 30, 5000);
        const auto after = helpers();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(bothUp);
        EXPECT_TRUE(dropped) << "the stuck host's page is still there";
        EXPECT_LT(longestPause, 2000) << "the other page waited for the stuck host";
        EXPECT_TRUE(goesOn) << "the other page no longer takes ticks";
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].pid, before[0].pid);
    }
    EXPECT_TRUE(nothingLeft());
}

TEST_F(Editor, StandaloneShowsThePageAndItsHelperEndsWithIt) {
    const juce::File app(QUOR_STANDALONE_PATH);
    ASSERT_TRUE(app.existsAsFile());
    const auto pid = e2e::spawn({app.getFullPathName().toStdString()});
    ASSERT_GT(pid, 0);
    const bool ready = waitFor(false, "ready", 1) && waitFor(true, "state", 1) && waitFor(true, "tick", 30);
    if (ready) {
        std::vector<std::string> order;
        bool afterReady = false;
        for (auto& l : lines()) {
            const auto t = e2e::typeOf(l);
            if (!l.toPage && t == "ready") afterReady = true;
            if (afterReady && l.toPage && order.size() < 3) order.push_back(t);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"user", "learn", "state"}));
        for (auto& l : lines())
            if (!l.toPage && e2e::typeOf(l) == "probe") EXPECT_NE(l.text.find("\"inDaw\":false"), std::string::npos);
        expectPageSawInOrder();
        EXPECT_TRUE(overPageSocket());
        e2e::pump(500);
        EXPECT_TRUE(e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_standalone.png")));
        // The helper it started ends at once, handing its work to a child of
        // its own; the host must not keep it as a zombie.
        e2e::pump(5000);
        std::vector<std::string> defunct;
        for (const auto& p : e2e::processes())
            if (p.ppid == pid && p.state == 'Z') defunct.push_back(p.comm + " " + std::to_string(p.pid));
        EXPECT_TRUE(defunct.empty()) << "defunct children of the Standalone 5 s after its editor opened: " << defunct.front();
    }
    // The host dies without a word: its helper must notice and go too.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(ready) << "the Standalone's page never became ready";
    EXPECT_TRUE(nothingLeft()) << "the helper outlived its killed host";
}

// A copy of the Standalone and the helper without the helper's web-process
// module (a bundle copied in part): the page still works, each event a script.
TEST_F(Editor, WithoutThePageModuleEventsGoAsScripts) {
    const juce::File app(QUOR_STANDALONE_PATH);
    const auto copy = dir.getChildFile("app");
    ASSERT_TRUE(copy.createDirectory());
    for (const auto* name : {"Quorvane Dazurovuvaz One", "quorvane-webview"}) {
        const auto to = copy.getChildFile(name);
        ASSERT_TRUE(app.getSiblingFile(name).copyFileTo(to));
        to.setExecutePermission(true);
    }
    ASSERT_TRUE(app.getSiblingFile("quorvane-webview-page").isDirectory()) << "the module is built beside the helper";
    const auto pid = e2e::spawn({copy.getChildFile("Quorvane Dazurovuvaz One").getFullPathName().toStdString()});
    ASSERT_GT(pid, 0);
    const bool ready = waitFor(false, "ready", 1) && waitFor(true, "tick", 60);
    if (ready) {
        expectPageSawInOrder();
        EXPECT_FALSE(overPageSocket());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(ready) << "the page never became ready";
    EXPECT_TRUE(nothingLeft());
}

}  // namespace

// The same through the LV2 build: JUCE's LV2 hosting shows the plug-in's X11
// interface, whose events it pumps from its idle calls; the page's "set"
// reaches the host through the audio callback, as LV2 hands values over.
TEST_F(Editor, Lv2ShowsThePageWhichTalksBothWays) {
    setenv("LV2_PATH", QUOR_LV2_DIR_PATH, 1);  // the bundle just built, never an installed copy
    juce::String error;
    auto plugin = loadBuilt("LV2", 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->prepareToPlay(48000.0, 512);
    ASSERT_TRUE(plugin->hasEditor());
    auto* vol = volume(*plugin);
    ASSERT_NE(vol, nullptr);
    EXPECT_NEAR(vol->getValue(), 0.7f, 1e-6f);
    {
        e2e::EditorWindow window(*plugin);
        ASSERT_NE(window.get(), nullptr);
        ASSERT_TRUE(waitFor(false, "ready", 1)) << "the page never sent \"ready\"";
        ASSERT_TRUE(waitFor(true, "tick", 30, 15000)) << "fewer than 30 ticks reached the page";

        EXPECT_EQ(firstAfterReady(4), (std::vector<std::string>{"user", "learn", "state", "tick"}));

        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        EXPECT_TRUE(e2e::pumpUntil(
            [&] {
                buffer.clear();
                plugin->processBlock(buffer, midi);
                return std::abs(vol->getValue() - 0.25f) < 1e-4f;
            },
            5000))
            << vol->getValue();
        expectProbedInDaw();
        expectPageSawInOrder();

        e2e::pump(500);
        EXPECT_TRUE(e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_lv2.png")));
    }
    EXPECT_TRUE(nothingLeft()) << "processes left after the editor closed";
}
