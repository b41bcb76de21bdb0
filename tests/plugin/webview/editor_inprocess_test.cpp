// The editor in this very process, on a virtual display of its own, with the
// real helper showing the real page: what a host does to the editor's window
// beyond opening and closing it. Hiding the editor, taking it out of its
// window or hiding the window detaches the page's window; showing it again
// attaches the same page, which stays loaded and keeps receiving ticks
// meanwhile. A page that stops reading for a while loses nothing but stale
// ticks. The helper program sits beside this test's binary, where the web
// view looks for it.
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "e2e_support.h"

void prepareXlibLikeAHost();
int xWindowsBelow(unsigned long window);

namespace {

const juce::File outDir = juce::File(QUOR_BINARY_DIR).getChildFile("webview-inprocess");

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

    WebBrowserComponent web{WebBrowserComponent::Options{}
                                .withNativeIntegrationEnabled()
                                .withInitialisationData("inDaw", true)
                                .withKeepPageLoadedWhenBrowserIsHidden()
                                .withResourceProvider([](const juce::String& path) { return QuorEditor::resource(path); })};
    juce::Component window;
};

class Editor : public e2e::EditorTest {
protected:
    void SetUp() override {
        prepare(outDir);
        unsetenv("QUOR_WEBVIEW_TEST_SCRIPT");
        unsetenv("QUOR_WEBVIEW_TEST_PAGE");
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
    for (int round = 0; round < 2; ++round)
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            way.hide();
            ASSERT_TRUE(e2e::pumpUntil(detached, 5000)) << "still attached";
            // The page stays loaded and the timer keeps sending.
            const int ticks = count(true, "tick");
            EXPECT_TRUE(e2e::pumpUntil([&] { return count(true, "tick") >= ticks + 5; }, 3000)) << "no ticks while hidden";
            EXPECT_EQ(web->getHelperProcessIdForTesting(), helper);

            way.show();
            ASSERT_TRUE(e2e::pumpUntil(attached, 5000)) << "not attached again";
            EXPECT_EQ(web->getHelperProcessIdForTesting(), helper);
        }
    e2e::pump(1000);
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

// The web view alone (no editor, so no timer sends anything else), its
// helper stopped for a while: the events the socket cannot take wait, the
// sender never blocks, and they go as soon as the socket takes more, all of
// them and in order, with nothing else sent to push them out.
TEST_F(Editor, EventsWaitForAStalledPageAndArriveInOrder) {
    LoneWebView lone;
    auto& web = lone.web;
    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    const int helper = web.getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);

    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    constexpr int events = 40;
    lone.sendProbes(events);
    e2e::pump(300);
    ASSERT_EQ(kill(helper, SIGCONT), 0);

    ASSERT_TRUE(e2e::pumpUntil([&] { return count(true, "probe") == events; }, 20000))
        << count(true, "probe") << " of " << events << " arrived";
    std::vector<int> order, expected;
    for (auto& l : lines())
        if (l.toPage && e2e::typeOf(l) == "probe") order.push_back(std::atoi(l.text.c_str() + l.text.find("\"n\":") + 4));
    for (int i = 0; i < events; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// The helper killed while events wait for its socket: the socket reads its
// end and is watched for room at the same moment, and the link that ends
// on the first must not be touched by the second.
TEST_F(Editor, HelperKilledWhileEventsWaitEndsThePageCleanly) {
    LoneWebView lone;
    auto& web = lone.web;
    ASSERT_TRUE(e2e::pumpUntil([&] { return count(false, "ready") == 1; }, 30000)) << "the page never sent \"ready\"";
    const int helper = web.getHelperProcessIdForTesting();
    ASSERT_GT(helper, 0);

    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    lone.sendProbes(40);
    e2e::pump(100);
    ASSERT_EQ(kill(helper, SIGKILL), 0);
    EXPECT_TRUE(e2e::pumpUntil([&] { return web.getHelperProcessIdForTesting() == 0; }, 10000))
        << "the web view never saw its helper end";
    e2e::pump(300);
    lone.sendProbes(2);  // to no helper: dropped
    EXPECT_TRUE(nothingLeft()) << "processes left after the helper was killed";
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
