// The editor in this very process, on a virtual display of its own, with the
// real helper showing the real page: what a host does to the editor's window
// beyond opening and closing it. Hiding the editor, taking it out of its
// window or hiding the window detaches the page's window; showing it again
// attaches the same page, which stays loaded and keeps receiving ticks
// meanwhile. A page that stops reading for a while loses nothing but stale
// ticks. Events go from here straight to each page over a socket of its own,
// each page only its own, none lost or reordered on the way from the helper's
// route to that socket. The helper program sits beside this test's binary,
// where the web view looks for it.
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "e2e_support.h"
#include "webview/Protocol.h"

void prepareXlibLikeAHost();
int xWindowsBelow(unsigned long window);
std::vector<std::pair<int, int>> xViewableSizesBelow(unsigned long window);
unsigned long xOpenHostWindow(int width, int height);
void xDestroyHostWindow(unsigned long window);

namespace {

const juce::File outDir = juce::File(QUOR_BINARY_DIR).getChildFile("webview-inprocess");

// Added to every page: it reports its own size whenever that changes.
const char* sizeScript = R"JS((function () {
  const log = window.webkit && window.webkit.messageHandlers.quorlog;
  if (!log) return;
  const post = () => log.postMessage('size ' + window.innerWidth + 'x' + window.innerHeight);
  window.addEventListener('resize', post);
  post();
  // Whether the page draws, each time it is told its window was taken away or shown.
  const drawing = () => setTimeout(() => {
    const page = window.quorvanePage;
    log.postMessage('drawing ' + (page ? !page.latest.hidden : '?'));
  }, 0);
  window.addEventListener('quorvane-window', drawing);
  document.addEventListener('visibilitychange', drawing);
})();
)JS";

template <typename T>
T* childOfType(juce::Component& parent) {
    for (auto* c : parent.getChildren())
        if (auto* t = dynamic_cast<T*>(c)) return t;
    return nullptr;
}

// The web view alone on a window of its own: no editor, so no timer sends
// anything beside what the test does.
struct LoneWebView {
    using WebBrowserComponent = quor::webview::WebBrowserComponent;
    LoneWebView() {
        window.setOpaque(true);
        window.addAndMakeVisible(web);
        window.setBounds(0, 0, 1360, 880);
        web.setBounds(window.getLocalBounds());
        web.goToURL(WebBrowserComponent::getResourceProviderRoot());
        window.addToDesktop(0);
        window.setVisible(true);
    }
    ~LoneWebView() {
        window.removeChildComponent(&web);
        window.removeFromDesktop();
    }
    // Numbered events naming their sender.
    void sendNumbered(const juce::String& who, int n) {
        juce::DynamicObject::Ptr m = new juce::DynamicObject();
        m->setProperty("t", "numbered");
        m->setProperty("who", who);
        m->setProperty("n", n);
        web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(m.get()));
    }
    void sendTick(int n) {
        const auto text = "{\"t\":\"tick\",\"n\":" + std::to_string(n) + "}";
        web.emitEventIfBrowserIsVisible("fromPlugin", WebBrowserComponent::JsonText{text});
    }
    // 16 KiB each: a few dozen are more than the socket holds.
    void sendProbes(int count) {
        const juce::String pad = juce::String::repeatedString("x", 16384);
        for (int i = 0; i < count; ++i) {
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty("t", "probe");
            m->setProperty("n", i);
            m->setProperty("pad", pad);
            web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(m.get()));
        }
    }

    std::vector<juce::var> fromPage;  // the page's "toPlugin" events
    WebBrowserComponent web{WebBrowserComponent::Options{}
                                .withNativeIntegrationEnabled()
                                .withEventListener("toPlugin", [this](const juce::var& v) { fromPage.push_back(v); })
                                .withInitialisationData("inDaw", true)
                                .withKeepPageLoadedWhenBrowserIsHidden()
                                .withResourceProvider([](const juce::String& path) { return QuorEditor::resource(path); })};
    juce::Component window;
};

namespace proto = quor::webview::protocol;

// One end of a connection that speaks the helper's frames: it reads only
// when told to, and keeps every descriptor that came with what it read.
struct FramePeer {
    struct Frame {
        proto::Type type;
        std::uint32_t view;
        std::string payload;
    };

    FramePeer() = default;
    FramePeer(const FramePeer&) = delete;
    ~FramePeer() {
        for (const int d : passed) ::close(d);
        if (fd >= 0) ::close(fd);
    }

    static bool toAddress(const std::string& address, sockaddr_un& to) {
        to = {};
        to.sun_family = AF_UNIX;
        if (address.empty() || address.size() >= sizeof to.sun_path) return false;
        std::memcpy(to.sun_path, address.c_str(), address.size() + 1);
        return true;
    }
    bool connect(const std::string& address) {
        sockaddr_un to;
        if (!toAddress(address, to)) return false;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
        return fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    }

    // The whole frame in one send, with the given descriptors.
    void send(proto::Type type, std::uint32_t view, std::string_view payload, std::initializer_list<int> descriptors = {}) {
        const auto bytes = proto::frame(type, view, payload);
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        std::size_t at = 0;
        while (at < bytes.size()) {
            iovec piece{const_cast<char*>(bytes.data() + at), bytes.size() - at};
            msghdr message{};
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            if (at == 0 && descriptors.size() > 0) {
                message.msg_control = control;
                message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
                auto* c = CMSG_FIRSTHDR(&message);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
                std::memcpy(CMSG_DATA(c), descriptors.begin(), descriptors.size() * sizeof(int));
            }
            const auto n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n > 0) at += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR) e2e::pump(5);
        }
    }

    // Reads (running the message loop meanwhile) until done() or the time is up.
    template <typename F>
    bool readUntil(F&& done, int ms) {
        return e2e::pumpUntil(
            [&] {
                char buffer[65536];
                alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
                for (;;) {
                    iovec piece{buffer, sizeof buffer};
                    msghdr message{};
                    message.msg_iov = &piece;
                    message.msg_iovlen = 1;
                    message.msg_control = control;
                    message.msg_controllen = sizeof control;
                    const auto n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
                    if (n <= 0) break;
                    for (auto* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                            int d;
                            std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
                            passed.push_back(d);
                        }
                    reader.feed(buffer, static_cast<std::size_t>(n),
                                [&](proto::Type t, std::uint32_t v, std::string_view p) {
                                    frames.push_back({t, v, std::string(p)});
                                },
                                [](const char*) {});
                }
                return done();
            },
            ms);
    }
    int count(proto::Type type) const {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](auto& f) { return f.type == type; }));
    }

    int fd = -1;
    proto::FrameReader reader;
    std::vector<Frame> frames;
    std::vector<int> passed;  // descriptors received, in order
};

// Stands in for the helper where a web view of this process looks for a
// running one, so that a test can send it what the real helper never would.
struct FakeHelper : FramePeer {
    explicit FakeHelper(std::string at) : address(std::move(at)) {
        sockaddr_un to;
        if (!toAddress(address, to)) return;
        ::unlink(address.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::listen(listener, 4) == 0;
    }
    ~FakeHelper() {
        if (listener >= 0) ::close(listener);
        ::unlink(address.c_str());
    }
    bool accept() {
        return e2e::pumpUntil([&] { return (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0; },
                              5000);
    }

    std::string address;
    int listener = -1;
    bool listening = false;
};

// Whether the other end of a socket or pipe of ours has been closed everywhere.
bool peerClosed(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// What a page's end of its socket holds, read until it holds `text`.
bool pageSocketReads(int socket, std::string& got, const std::string& text, int ms) {
    return e2e::pumpUntil(
        [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<std::size_t>(n));
            return got.find(text) != std::string::npos;
        },
        ms);
}

class Editor : public e2e::EditorTest {
protected:
    void SetUp() override {
        prepare(outDir);
        const auto script = dir.getChildFile("size.js");
        script.replaceWithText(sizeScript);
        setenv("QUOR_WEBVIEW_TEST_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
        unsetenv("QUOR_WEBVIEW_TEST_PAGE");
    }

    // Pages whose events came straight from here, over their own socket.
    int pagesOnTheirOwnSocket() {
        const auto text = trace.loadFileAsString().toStdString();
        const std::string line = "page events go over the page's own socket";
        int n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    // The helper and everything below it (its pages' web processes) stopped or let go.
    std::vector<int> helperTree(int helper) {
        std::vector<int> pids{helper};
        for (auto& p : e2e::descendants(helper)) pids.push_back(p.pid);
        return pids;
    }
    static void signalAll(const std::vector<int>& pids, int signal) {
        for (const int pid : pids) kill(pid, signal);
    }

    // What the page last reported after `what` ("size", ...), or "" when it has not yet.
    std::string pageSaid(const juce::String& what) {
        juce::StringArray text;
        text.addLines(trace.loadFileAsString());
        const auto key = " page " + what + " ";
        for (int i = text.size(); --i >= 0;)
            if (const auto at = text[i].indexOf(key); at > 0) return text[i].substring(at + key.length()).trim().toStdString();
        return {};
    }

    // The page's size as it last reported it, e.g. "1360x880".
    std::string pageSize() { return pageSaid("size"); }

    // Whether the page draws, as it last reported: "true", "false" or "" (not yet told).
    std::string pageDrawing() { return pageSaid("drawing"); }

    // The page fills `area` (an editor on a window of its own): the page says
    // so, and its windows on the screen (the embedding one and the page's
    // own) have that size.
    bool fills(juce::Component& area, juce::Component& window) {
        const int w = area.getWidth(), h = area.getHeight();
        if (pageSize() != std::to_string(w) + "x" + std::to_string(h)) return false;
        int whole = 0;
        for (auto [width, height] : xViewableSizesBelow((unsigned long) window.getWindowHandle()))
            whole += width == w && height == h;
        return whole >= 2;
    }

    // What the page and its windows on the display measure, for a failure's message.
    std::string sizes(juce::Component& window) {
        std::string out = "the page says " + pageSize() + "; its windows on the screen:";
        for (auto [width, height] : xViewableSizesBelow((unsigned long) window.getWindowHandle()))
            out += " " + std::to_string(width) + "x" + std::to_string(height);
        return out;
    }
};

TEST_F(Editor, HiddenDetachesAndShownAttachesTheSamePage) {
    QuorProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::Component window;
    window.setOpaque(true);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    window.addAndMakeVisible(*editor);
    window.setBounds(0, 0, editor->getWidth(), editor->getHeight());
    window.addToDesktop(0);
    window.setVisible(true);
    auto* web = childOfType<quor::webview::WebBrowserComponent>(*editor);
    ASSERT_NE(web, nullptr);

    // Attached: our side holds the embedding component, and the helper's
    // window sits inside it on the display.
    const auto embedded = [&] { return childOfType<juce::XEmbedComponent>(*web) != nullptr; };
    const auto onDisplay = [&] {
        return window.isOnDesktop() && xWindowsBelow((unsigned long) window.getWindowHandle()) >= 2;
    };
    const auto attached = [&] { return embedded() && onDisplay(); };
    const auto detached = [&] { return !embedded() && !onDisplay(); };

    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    ASSERT_TRUE(e2e::pumpUntil(attached, 5000));
    const int helper = web->getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);
    e2e::pump(500);
    const int descriptors = e2e::openDescriptors();
    const auto processes = e2e::descendants(getpid(), {xvfbPid}).size();

    struct Way {
        const char* name;
        std::function<void()> hide, show;
    };
    const Way ways[] = {
        {"editor hidden", [&] { editor->setVisible(false); }, [&] { editor->setVisible(true); }},
        {"editor taken out of its window", [&] { window.removeChildComponent(editor.get()); },
         [&] { window.addAndMakeVisible(*editor); }},
        {"window hidden", [&] { window.setVisible(false); }, [&] { window.setVisible(true); }},
    };
    const auto resize = [&](int w, int h) {
        editor->setSize(w, h);
        window.setSize(w, h);
    };
    // The page fills the editor after each showing, and still does a moment later.
    const auto expectFilled = [&] {
        EXPECT_TRUE(e2e::pumpUntil([&] { return fills(*editor, window); }, 5000)) << sizes(window);
        e2e::pump(300);
        EXPECT_TRUE(fills(*editor, window)) << sizes(window);
    };
    expectFilled();
    for (int round = 0; round < 2; ++round)
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            way.hide();
            ASSERT_TRUE(e2e::pumpUntil(detached, 5000)) << "still attached";
            EXPECT_TRUE(e2e::pumpUntil([&] { return pageDrawing() == "false"; }, 3000)) << "the page draws while hidden";
            // The page stays loaded and the timer keeps sending.
            const int ticks = count(true, "tick");
            EXPECT_TRUE(e2e::pumpUntil([&] { return count(true, "tick") >= ticks + 5; }, 3000)) << "no ticks while hidden";
            EXPECT_EQ(web->getHelperProcessIdForTesting(), helper);
            // The second time round the host resizes the editor while it is hidden.
            if (round == 1) resize(editor->getWidth() == 1360 ? 1180 : 1360, editor->getHeight() == 880 ? 740 : 880);

            way.show();
            ASSERT_TRUE(e2e::pumpUntil(attached, 5000)) << "not attached again";
            EXPECT_TRUE(e2e::pumpUntil([&] { return pageDrawing() == "true"; }, 3000)) << "the page does not draw again";
            EXPECT_EQ(web->getHelperProcessIdForTesting(), helper);
            expectFilled();
        }
    {
        SCOPED_TRACE("resized right after showing");
        editor->setVisible(false);
        ASSERT_TRUE(e2e::pumpUntil(detached, 5000)) << "still attached";
        editor->setVisible(true);
        resize(editor->getWidth() == 1360 ? 1180 : 1360, editor->getHeight() == 880 ? 740 : 880);
        ASSERT_TRUE(e2e::pumpUntil(attached, 5000)) << "not attached again";
        expectFilled();
    }
    resize(1360, 880);
    expectFilled();
    e2e::pump(700);
    EXPECT_TRUE(e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_shown_again.png")));

    // The same page all along: one "ready", one helper, nothing gained.
    EXPECT_EQ(count(false, "ready"), 1);
    ASSERT_EQ(helpers().size(), 1u);
    EXPECT_EQ(helpers()[0].pid, helper);
    e2e::reapZombies({xvfbPid});
    EXPECT_EQ(e2e::descendants(getpid(), {xvfbPid}).size(), processes);
    EXPECT_EQ(e2e::openDescriptors(), descriptors);

    editor.reset();
    window.removeFromDesktop();
    EXPECT_TRUE(nothingLeft()) << "processes left after the editor closed";
}

// A host that puts the editor into a window of its own and destroys that
// window, the page's window with it, without a word: the helper keeps the
// page, and when the host gives the editor a new window (taking it off the
// desktop first, or at once with other window flags) the same page fills it.
TEST_F(Editor, AWindowDestroyedUnderTheEditorKeepsThePage) {
    QuorProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::Component holder;
    holder.setOpaque(true);
    holder.addAndMakeVisible(*editor);
    holder.setBounds(0, 0, editor->getWidth(), editor->getHeight());
    auto hostWindow = xOpenHostWindow(editor->getWidth(), editor->getHeight());
    ASSERT_NE(hostWindow, 0u);
    holder.addToDesktop(0, reinterpret_cast<void*>(hostWindow));
    holder.setVisible(true);
    auto* web = childOfType<quor::webview::WebBrowserComponent>(*editor);
    ASSERT_NE(web, nullptr);

    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    EXPECT_TRUE(e2e::pumpUntil([&] { return fills(*editor, holder); }, 5000)) << sizes(holder);
    const int helper = web->getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);

    for (const bool offTheDesktopFirst : {true, false}) {
        SCOPED_TRACE(offTheDesktopFirst ? "taken off the desktop, then a new window" : "a new window at once");
        xDestroyHostWindow(hostWindow);
        e2e::pump(1000);
        // The helper lives on with the page, which still takes its ticks.
        ASSERT_EQ(helpers().size(), 1u);
        EXPECT_EQ(helpers()[0].pid, helper);
        EXPECT_EQ(web->getHelperProcessIdForTesting(), helper) << "the editor gave the page up";
        const int ticks = count(true, "tick");
        EXPECT_TRUE(e2e::pumpUntil([&] { return count(true, "tick") >= ticks + 5; }, 3000)) << "no ticks";

        hostWindow = xOpenHostWindow(editor->getWidth(), editor->getHeight());
        if (offTheDesktopFirst) holder.removeFromDesktop();
        holder.addToDesktop(offTheDesktopFirst ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses,
                            reinterpret_cast<void*>(hostWindow));
        EXPECT_TRUE(e2e::pumpUntil([&] { return fills(*editor, holder); }, 5000)) << sizes(holder);
        EXPECT_EQ(count(false, "ready"), 1) << "the page was loaded again";
    }
    e2e::pump(1000);
    e2e::screenshot(juce::File(QUOR_BINARY_DIR).getChildFile("editor_new_window.png"));

    // Destroyed once more, then the editor closes: nothing is left behind.
    xDestroyHostWindow(hostWindow);
    e2e::pump(500);
    editor.reset();
    holder.removeFromDesktop();
    EXPECT_TRUE(nothingLeft()) << "processes left after the editor closed";
}

// No address at which other hosts could share the helper (the user's runtime
// folder has too long a path for one): this host's editors still share one
// helper of its own, and leave nothing behind, no file either.
TEST_F(Editor, WithoutASharedAddressTheEditorsStillWork) {
    const auto runtime = dir.getChildFile(std::string(100, 'r'));
    ASSERT_TRUE(runtime.createDirectory());
    ASSERT_EQ(chmod(runtime.getFullPathName().toRawUTF8(), 0700), 0);
    // Ours, that is: GTK keeps a folder of its own there.
    const auto ours = [&] { return runtime.findChildFiles(juce::File::findFilesAndDirectories, false, "quorvane*").size(); };
    const auto saved = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    QuorProcessor first, second;
    first.prepareToPlay(48000.0, 512);
    second.prepareToPlay(48000.0, 512);
    {
        e2e::EditorWindow a(first);
        e2e::EditorWindow b(second);
        EXPECT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 2; }, 30000)) << "the pages never sent \"ready\"";
        const int ticks = count(true, "tick");
        EXPECT_TRUE(e2e::pumpUntil([&] { return count(true, "tick") >= ticks + 30; }, 5000)) << "no ticks";
        EXPECT_EQ(helpers().size(), 1u);
        EXPECT_EQ(ours(), 0);
    }
    EXPECT_TRUE(nothingLeft()) << "processes left after the editors closed";
    EXPECT_EQ(ours(), 0);
    if (saved.isEmpty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
}

// The web view alone (no editor, so no timer sends anything else), its page
// stopped for a while (the page's web process and the helper): the events the
// page's socket cannot take wait, the sender never blocks, and they go as
// soon as the page reads again, all of them and in order, with nothing else
// sent to push them out. Of the ticks sent meanwhile only the newest goes.
TEST_F(Editor, EventsWaitForAStalledPageAndArriveInOrder) {
    LoneWebView lone;
    auto& web = lone.web;
    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    ASSERT_TRUE(e2e::pumpUntil([&] { return pagesOnTheirOwnSocket() == 1; }, 10000));
    const int helper = web.getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);

    const auto stopped = helperTree(helper);
    signalAll(stopped, SIGSTOP);
    constexpr int events = 40;
    lone.sendProbes(events);
    for (int i = 0; i < 100; ++i) lone.sendTick(i);
    e2e::pump(300);
    EXPECT_LT(count(true, "probe"), events) << "the stopped page's socket took them all";
    EXPECT_EQ(count(true, "tick"), 0);
    signalAll(stopped, SIGCONT);

    ASSERT_TRUE(e2e::pumpUntil([&] { return count(true, "probe") == events && count(true, "tick") > 0; }, 20000))
        << count(true, "probe") << " of " << events << " arrived";
    e2e::pump(200);
    std::vector<int> order, expected;
    std::vector<std::string> ticks;
    for (auto& l : lines()) {
        if (l.toPage && e2e::typeOf(l) == "probe") order.push_back(std::atoi(l.text.c_str() + l.text.find("\"n\":") + 4));
        if (l.toPage && e2e::typeOf(l) == "tick") ticks.push_back(l.text);
    }
    for (int i = 0; i < events; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_NE(ticks[0].find("\"n\":99}"), std::string::npos) << ticks[0];
}

// The helper killed while events wait for the page's socket: the helper's
// socket reads its end and the page's is watched for room in the same round,
// and the link that ends on the first must not be touched by the second.
TEST_F(Editor, HelperKilledWhileEventsWaitEndsThePageCleanly) {
    LoneWebView lone;
    auto& web = lone.web;
    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    ASSERT_TRUE(e2e::pumpUntil([&] { return pagesOnTheirOwnSocket() == 1; }, 10000));
    const int helper = web.getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);

    const auto stopped = helperTree(helper);
    signalAll(stopped, SIGSTOP);
    lone.sendProbes(40);
    e2e::pump(100);
    ASSERT_EQ(kill(helper, SIGKILL), 0);
    signalAll(stopped, SIGCONT);  // the page's processes find the helper gone and end
    EXPECT_TRUE(e2e::pumpUntil([&] { return web.getHelperProcessIdForTesting() == 0; }, 10000))
        << "the web view never saw its helper end";
    e2e::pump(300);
    lone.sendProbes(2);  // to no helper: dropped
    EXPECT_TRUE(nothingLeft()) << "processes left after the helper was killed";
}

// Two pages, each sent numbered events from the start (a little faster than
// ticks): before its page is there, while they go through the helper, and,
// for a second, over the page's own socket; then one page loads its document
// again. Each page gets only its own, and from the first it gets on, every
// one, once and in order. (The helper hands the socket over only once it has
// run the scripts it holds, so with a page that loads slowly the switch falls
// after its first events.)
TEST_F(Editor, EachPageGetsItsOwnEventsInOrderAcrossTheSwitch) {
    const auto script = dir.getChildFile("numbered.js");
    ASSERT_TRUE(script.replaceWithText(R"JS((function () {
  const backend = window.__JUCE__.backend;
  const seen = [];
  backend.addEventListener('fromPlugin', (m) => {
    if (m.t === 'numbered') seen.push(m.who + ':' + m.n);
    if (m.t === 'report') backend.emitEvent('toPlugin', { t: 'seen', list: seen.join(' ') });
  });
})();
)JS"));
    setenv("QUOR_WEBVIEW_TEST_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
    LoneWebView a, b;
    const auto seen = [](LoneWebView& v) -> juce::String {
        for (auto& m : v.fromPage)
            if (m.getProperty("t", {}).toString() == "seen") return m.getProperty("list", {}).toString();
        return {};
    };
    // Sends to the pages 50 a second each, a little faster than ticks, until
    // `due` says when to ask them for what they saw; then waits for them to say.
    int n = 0;
    const auto sendUntilSeen = [&](std::vector<LoneWebView*> pages, std::function<bool()> due) {
        auto next = juce::Time::getMillisecondCounter();
        bool asked = false;
        return e2e::pumpUntil(
            [&] {
                if (!asked && due()) {
                    for (auto* v : pages) v->web.emitEventIfBrowserIsVisible("fromPlugin", juce::JSON::parse(R"({"t":"report"})"));
                    asked = true;
                }
                if (!asked && juce::Time::getMillisecondCounter() >= next) {
                    a.sendNumbered("a", n);
                    b.sendNumbered("b", n);
                    ++n;
                    next += 20;
                }
                return std::all_of(pages.begin(), pages.end(), [&](LoneWebView* v) { return seen(*v).isNotEmpty(); });
            },
            30000);
    };
    const auto expectOwnAndInOrder = [&](LoneWebView& v, const juce::String& who) {
        const auto list = juce::StringArray::fromTokens(seen(v), " ", "");
        ASSERT_GE(list.size(), 40) << seen(v);
        const int first = list[0].fromFirstOccurrenceOf(":", false, false).getIntValue();
        EXPECT_EQ(list[list.size() - 1], who + ":" + juce::String(n - 1)) << "the last one sent did not arrive";
        for (int i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], who + ":" + juce::String(first + i)) << seen(v);
    };

    juce::uint32 reportAt = 0;
    ASSERT_TRUE(sendUntilSeen({&a, &b}, [&] {
        if (reportAt == 0 && pagesOnTheirOwnSocket() == 2) reportAt = juce::Time::getMillisecondCounter() + 1000;
        return reportAt != 0 && juce::Time::getMillisecondCounter() >= reportAt;
    })) << "sent " << n << ", pages on their own socket: " << pagesOnTheirOwnSocket();
    expectOwnAndInOrder(a, "a");
    expectOwnAndInOrder(b, "b");

    // One page goes to the resource root again: its new document gets them
    // straight away too, every one from its first on.
    a.fromPage.clear();
    a.web.goToURL(quor::webview::WebBrowserComponent::getResourceProviderRoot());
    juce::uint32 againAt = 0;
    ASSERT_TRUE(sendUntilSeen({&a}, [&] {
        if (againAt == 0 && count(false, "ready") == 3) againAt = juce::Time::getMillisecondCounter() + 1000;
        return againAt != 0 && juce::Time::getMillisecondCounter() >= againAt;
    })) << "the page did not load again";
    expectOwnAndInOrder(a, "a");
    EXPECT_EQ(helpers().size(), 1u);
}

// A helper that asks for a page's socket with no request id, for a page that
// is not there, and then again and again without reading a byte of what the
// plug-in sends: only the page asked for gets a socket, each answer carries
// one descriptor, only the newest answer's socket is written to, and the
// plug-in keeps no descriptor for an answer that a newer one has replaced.
TEST_F(Editor, RepeatedRequestsForAPageSocketLeaveNoDescriptorsBehind) {
    FakeHelper fake(quor::webview::WebBrowserComponent::getHelperAddressForTesting().toStdString());
    ASSERT_TRUE(fake.listening) << fake.address;
    {
        LoneWebView a, b;
        ASSERT_TRUE(fake.accept());
        ASSERT_TRUE(fake.readUntil([&] { return fake.count(proto::Type::init) == 2; }, 5000));
        std::vector<std::uint32_t> views;
        for (auto& f : fake.frames)
            if (f.type == proto::Type::init) views.push_back(f.view);
        const auto viewA = views[0], viewB = views[1];

        fake.send(proto::Type::pageSocket, viewA, "ab");
        fake.send(proto::Type::pageSocket, viewA + viewB + 100, proto::idPrefix(1));
        fake.send(proto::Type::pageSocket, viewA, proto::idPrefix(7));
        ASSERT_TRUE(fake.readUntil([&] { return fake.count(proto::Type::channel) >= 1; }, 5000));
        fake.readUntil([] { return false; }, 200);
        ASSERT_EQ(fake.count(proto::Type::channel), 1);
        ASSERT_EQ(fake.passed.size(), 1u);
        for (auto& f : fake.frames)
            if (f.type == proto::Type::channel) {
                EXPECT_EQ(f.view, viewA);
                EXPECT_EQ(f.payload, proto::idPrefix(7));
            }
        int domain = 0;
        socklen_t size = sizeof domain;
        ASSERT_EQ(getsockopt(fake.passed[0], SOL_SOCKET, SO_DOMAIN, &domain, &size), 0);
        EXPECT_EQ(domain, AF_UNIX);

        // a's events go to its socket, b's still to the helper.
        a.sendNumbered("a", 1);
        b.sendNumbered("b", 1);
        std::string onA;
        EXPECT_TRUE(pageSocketReads(fake.passed[0], onA, R"("who":"a")", 5000));
        EXPECT_TRUE(fake.readUntil(
            [&] { return !fake.frames.empty() && fake.frames.back().payload.find(R"("who":"b")") != std::string::npos; }, 5000));
        EXPECT_EQ(onA.find(R"("who":"b")"), std::string::npos);
        for (auto& f : fake.frames) EXPECT_EQ(f.payload.find(R"("who":"a")"), std::string::npos);

        // Asked again and again while nothing is read: the answers wait (the
        // socket holds a few hundred), and ours stay few.
        e2e::pump(100);
        const int descriptors = e2e::openDescriptors();
        constexpr std::uint32_t requests = 1500;
        for (std::uint32_t i = 0; i < requests; ++i) fake.send(proto::Type::pageSocket, viewA, proto::idPrefix(100 + i));
        EXPECT_TRUE(e2e::pumpUntil(
            [&] {
                int unread = 0;
                return ioctl(fake.fd, SIOCOUTQ, &unread) == 0 && unread == 0;
            },
            5000));
        e2e::pump(100);
        EXPECT_LE(e2e::openDescriptors(), descriptors + 1) << "descriptors kept for answers already replaced";

        // Read at last: one descriptor with each answer, and the newest socket is a's.
        const auto newest = proto::idPrefix(100 + requests - 1);
        ASSERT_TRUE(fake.readUntil(
            [&] {
                return std::any_of(fake.frames.begin(), fake.frames.end(),
                                   [&](auto& f) { return f.type == proto::Type::channel && f.payload == newest; });
            },
            10000));
        EXPECT_EQ(static_cast<int>(fake.passed.size()), fake.count(proto::Type::channel));
        a.sendNumbered("a", 2);
        std::string onNewest;
        EXPECT_TRUE(pageSocketReads(fake.passed.back(), onNewest, R"("who":"a","n":2)", 5000));
    }
    EXPECT_TRUE(nothingLeft());
}

// Another host's editor, as the helper sees it, answers its page's request
// for a socket with a pipe, with two sockets at once, with a socket sent
// beside an ordinary event, and at last with a socket as its own plug-in
// would: the helper closes each wrong one and hands its page the right one.
TEST_F(Editor, TheHelperHandsAPageOnlyTheSocketSentWithItsChannelFrame) {
    LoneWebView lone;
    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    ASSERT_TRUE(e2e::pumpUntil([&] { return pagesOnTheirOwnSocket() == 1; }, 10000));

    FramePeer other;
    ASSERT_TRUE(other.connect(quor::webview::WebBrowserComponent::getHelperAddressForTesting().toStdString()));
    std::string init = quor::webview::WebBrowserComponent::getResourceProviderRoot().toStdString();
    init.append(3, '\0');
    init += "{}";
    other.send(proto::Type::init, 1, init);
    other.send(proto::Type::navigate, 1, quor::webview::WebBrowserComponent::getResourceProviderRoot().toStdString());
    std::size_t answered = 0;
    ASSERT_TRUE(other.readUntil(
        [&] {
            for (; answered < other.frames.size(); ++answered)
                if (other.frames[answered].type == proto::Type::request)
                    other.send(proto::Type::noResource, 1, other.frames[answered].payload.substr(0, 4));
            return other.count(proto::Type::pageSocket) == 1;
        },
        30000))
        << "the other page's module never asked for its socket";
    std::string request;
    for (auto& f : other.frames)
        if (f.type == proto::Type::pageSocket) request = f.payload;

    int pipeEnds[2], two[2], three[2], beside[2], right[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    for (auto* pair : {two, three, beside, right}) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    other.send(proto::Type::channel, 1, request, {pipeEnds[0]});
    other.send(proto::Type::channel, 1, request, {two[1], three[1]});
    other.send(proto::Type::event, 1, R"(["x",1])", {beside[1]});
    other.send(proto::Type::channel, 1, request, {right[1]});
    for (const int d : {pipeEnds[0], two[1], three[1], beside[1], right[1]}) ::close(d);

    EXPECT_TRUE(e2e::pumpUntil([&] { return pagesOnTheirOwnSocket() == 2; }, 10000)) << "the right one was not handed over";
    EXPECT_TRUE(e2e::pumpUntil(
        [&] { return peerClosed(pipeEnds[1]) && peerClosed(two[0]) && peerClosed(three[0]) && peerClosed(beside[0]); },
        5000))
        << "pipe " << peerClosed(pipeEnds[1]) << ", two at once " << peerClosed(two[0]) << " " << peerClosed(three[0])
        << ", beside an event " << peerClosed(beside[0]);
    EXPECT_FALSE(peerClosed(right[0])) << "the page let go of its socket";
    for (const int d : {pipeEnds[1], two[0], three[0], beside[0], right[0]}) ::close(d);
}

}  // namespace

int main(int argc, char** argv) {
    e2e::Xvfb xvfb;
    if (!e2e::startOwnDisplay(argc, argv, xvfb)) return 1;
    prepareXlibLikeAHost();
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xvfb.stop();
    return rc;
}
