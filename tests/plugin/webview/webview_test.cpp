// The web view layer without a display: frames, the JSON sent to the page, a
// component that is never shown, and the helper started where there is no
// display. The page itself is tested end to end beside this file (editor_e2e_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "webview/Protocol.h"
#include "webview/Support.h"
#include "webview/WebBrowserComponent.h"
#include "webview/helper/Compositing.h"

// Checks each piece of the web view layer on its own: the compositing choice, the frame reader,
// page window sizing, JSON encoding, the browser component's event routing, and the helper binary
// run with no display. feedInPieces is the shared path for frames: it cuts a byte stream into
// chunks, pushes them through a FrameReader, and collects each decoded frame while counting the
// ones the reader drops. The frame test runs it on a hand-built stream. The last test runs it on
// whatever the spawned helper wrote to its socket. The component test installs a static emit hook
// and must clear it again before returning.
extern char** environ;

namespace {

namespace proto = quor::webview::protocol;
// One decoded frame; the payload is copied into an owned string so the frame can be kept after the
// reader's callback returns.
struct Frame {
    proto::Type type;
    std::uint32_t view;
    std::string payload;
};
using Frames = std::vector<Frame>;

// Feeds bytes in chunks of piece bytes, the last one shorter; for example 10 bytes at piece 3 go
// in as 3, 3, 3 and 1. Every good frame is appended to the result, and every drop adds one to
// dropped, which the caller must set to zero first; piece must be nonzero.
Frames feedInPieces(const std::string& bytes, std::size_t piece, int& dropped) {
    proto::FrameReader reader;
    Frames out;
    // std::min trims the final chunk so the reader is never handed bytes past the end of the
    // stream.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at),
                    [&](proto::Type t, std::uint32_t v, std::string_view p) { out.push_back({t, v, std::string(p)}); },
                    [&](const char*) { ++dropped; });
    return out;
}

TEST(WebViewCompositing, OnlyOnAGpuUnlessTheVariableSays) {
    using quor::webview::compositingWanted;
    struct Case {
        const char* renderer;
        const char* setting;
        bool want;
    };
    // A null setting means the variable is unset. "1" or "on" forces compositing on and "0" or
    // "OFF" forces it off, while "" or "maybe" leave the renderer's verdict in place. The LLVMPIPE
    // row shows the renderer match ignores case, and blank names count as no GL.
    const Case cases[] = {
        // Software renderers, as GL names them.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, false},
        {"softpipe", nullptr, false},
        {"Software Rasterizer", nullptr, false},
        {"Mesa DRI swrast", nullptr, false},
        {"Google SwiftShader", nullptr, false},
        {"Mesa OffScreen", nullptr, false},
        {"Microsoft Basic Render Driver", nullptr, false},
        {"LLVMPIPE (LLVM 17.0.6, 128 bits)", nullptr, false},
        // No GL at all.
        {"", nullptr, false},
        {"  ", nullptr, false},
        // GPUs.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", nullptr, true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", nullptr, true},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", nullptr, true},
        {"virgl (AMD Radeon RX 6600)", nullptr, true},
        // The variable overrides either way; anything else leaves the choice as it was.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "1", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "on", true},
        {"", "1", true},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "0", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "OFF", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "maybe", false},
    };
    // Null settings are printed as "(unset)" because streaming a null char pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(compositingWanted(c.renderer, c.setting), c.want)
            << "renderer \"" << c.renderer << "\", setting " << (c.setting != nullptr ? c.setting : "(unset)");
}

// Six frames are written: four must come back, and two must be dropped, the oversized one and the
// one with an unknown type.
TEST(WebViewFrames, SurviveAnySplitAndSkipWhatIsNotTrusted) {
    std::string stream;
    proto::appendFrame(stream, proto::Type::pageEvent, 1, R"(["toPlugin",{"t":"ready"}])");
    proto::appendFrame(stream, proto::Type::request, 2, proto::idPrefix(7) + "/js/ui.js?x");
    // Oversized: its header claims more than the limit; its bytes follow.
    const std::uint32_t huge[3] = {static_cast<std::uint32_t>(proto::Type::pageEvent), 1, proto::maxPayload + 1};
    stream.append(reinterpret_cast<const char*>(huge), sizeof huge);
    // The reader must skip all maxPayload + 1 body bytes and pick up the next header exactly,
    // which the frames after it check.
    stream.append(proto::maxPayload + 1, 'x');
    // Unknown type, then an empty frame and a binary one.
    proto::appendFrame(stream, static_cast<proto::Type>(55), 1, "junk");
    proto::appendFrame(stream, proto::Type::failed, 0, "");
    // View 0xffffffff checks that the full 32-bit id survives, and the embedded NUL checks that
    // the payload is taken by length, not by terminator.
    proto::appendFrame(stream, proto::Type::pageEvent, 0xffffffffu, std::string("a\0b", 3));

    // Pieces of 3 and 7 split headers and payloads in the middle of fields; 65536 and the whole
    // stream cover large spans.
    for (const std::size_t piece : {std::size_t{3}, std::size_t{7}, std::size_t{65536}, stream.size()}) {
        int dropped = 0;
        const auto frames = feedInPieces(stream, piece, dropped);
        ASSERT_EQ(frames.size(), 4u) << "piece " << piece;
        EXPECT_EQ(frames[0].type, proto::Type::pageEvent);
        EXPECT_EQ(frames[0].view, 1u);
        EXPECT_EQ(frames[0].payload, R"(["toPlugin",{"t":"ready"}])");
        std::uint32_t id = 0;
        std::string_view path;
        EXPECT_EQ(frames[1].view, 2u);
        // splitId undoes idPrefix: idPrefix(7) + "/js/ui.js?x" yields id 7 and the path with its
        // query intact.
        ASSERT_TRUE(proto::splitId(frames[1].payload, id, path));
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(path, "/js/ui.js?x");
        EXPECT_EQ(frames[2].type, proto::Type::failed);
        EXPECT_EQ(frames[2].view, 0u);
        EXPECT_EQ(frames[2].payload, "");
        EXPECT_EQ(frames[3].view, 0xffffffffu);
        EXPECT_EQ(frames[3].payload, std::string("a\0b", 3));
        // Only the oversized and unknown-type frames count as drops; the empty failed frame is a
        // valid frame.
        EXPECT_EQ(dropped, 2);
    }
}

// The sizes a host may give the editor's window, and the size the helper
// gives the page's window for each: always within the editor's limits (a
// window over 32767 pixels cannot even be made).
TEST(WebViewHelper, SizesThePageWithinTheEditorsLimits) {
    constexpr int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    const struct {
        int width, height;
        proto::WindowSize page;
    } cases[] = {
        {1360, 880, {1360, 880}},     {980, 640, {980, 640}},      {2800, 1900, {2800, 1900}},
        {979, 1899, {980, 1899}},     {2801, 639, {2800, 640}},    {0, 0, {980, 640}},
        {1, 1, {980, 640}},           {-5, 1000, {980, 1000}},     {40000, 32768, {2800, 1900}},
        {32767, 70000, {2800, 1900}}, {big, small, {2800, 640}},   {small, big, {980, 1900}},
    };
    // The expected sizes show width clamped to 980..2800 and height to 640..1900, each on its own
    // axis: 979 x 1899 gives 980 x 1899 and 2801 x 639 gives 2800 x 640. The int extremes show
    // clamping without overflow.
    for (const auto& c : cases) {
        const auto got = proto::withinEditorLimits(c.width, c.height);
        EXPECT_EQ(got.width, c.page.width) << c.width << " x " << c.height;
        EXPECT_EQ(got.height, c.page.height) << c.width << " x " << c.height;
    }
}

TEST(WebViewJson, IsValidForEveryValueAndNeverCarriesNonFiniteNumbers) {
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty("t", "tick");
    o->setProperty("nan", std::numeric_limits<double>::quiet_NaN());
    o->setProperty("inf", -std::numeric_limits<double>::infinity());
    o->setProperty("x", 0.1);
    o->setProperty("big", juce::int64(1) << 40);
    o->setProperty("s", juce::String::fromUTF8("quote\" back\\ nl\n ctl\x01 sep\xe2\x80\xa8 \xc3\xa9"));
    o->setProperty("b", true);
    o->setProperty("none", juce::var());
    juce::Array<juce::var> arr{1, 2.5, "x"};
    o->setProperty("a", arr);
    std::string json;
    quor::webview::appendJson(json, juce::var(o.get()));
    // The keys are the only "nan" and "inf" in the text.
    EXPECT_EQ(json.rfind("nan"), json.find("\"nan\"") + 1) << json;
    EXPECT_EQ(json.rfind("inf"), json.find("\"inf\"") + 1) << json;
    // U+2028 must appear escaped, not as raw bytes.
    EXPECT_NE(json.find("\\u2028"), std::string::npos);
    // Properties are written in insertion order, so the object opens with the "t" key.
    EXPECT_EQ(json.rfind("{\"t\":\"tick\"", 0), 0u) << json;

    juce::var back;
    ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(json.c_str()), back).wasOk()) << json;
    // The non-finite values read back as 0.0, whatever the encoder wrote in their place.
    EXPECT_EQ(static_cast<double>(back["nan"]), 0.0);
    EXPECT_EQ(static_cast<double>(back["inf"]), 0.0);
    EXPECT_EQ(static_cast<double>(back["x"]), 0.1);
    EXPECT_EQ(static_cast<juce::int64>(back["big"]), juce::int64(1) << 40);
    // The quote, backslash, newline, control byte, separator and accented letter all round-trip
    // unchanged.
    EXPECT_EQ(back["s"].toString(), o->getProperty("s").toString());
    EXPECT_TRUE(static_cast<bool>(back["b"]));
    EXPECT_TRUE(back["none"].isVoid());
    EXPECT_EQ(back["a"].size(), 3);

    // A cycle is cut, not followed for ever.
    juce::DynamicObject::Ptr loop = new juce::DynamicObject();
    loop->setProperty("self", juce::var(loop.get()));
    std::string cyclic;
    quor::webview::appendJson(cyclic, juce::var(loop.get()));
    // The self-reference is written as null where the cycle is met.
    EXPECT_NE(cyclic.find("null"), std::string::npos);
    // Removing the self-reference breaks the reference-count cycle so the object can be freed.
    loop->removeProperty("self");
}

// A float widened to a double goes out as the float's shortest text, which
// reads back as the same float; any other double keeps every digit it needs.
TEST(WebViewJson, NumbersReadBackAsTheValuesSent) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.1f widened is 0.100000001490116..., yet it goes out as "0.1". 1.0 / 3.0 is not a float, so
    // it keeps all 16 digits.
    const Case cases[] = {
        {static_cast<double>(0.1f), "0.1"},  {static_cast<double>(-2.7182817f), "-2.7182817"},
        {0.1, "0.1"},                         {1.0 / 3.0, "0.3333333333333333"},
        {48000.0, "48000"},                   {static_cast<double>(3.4e38f), "3.4e+38"},
        {1e300, "1e+300"},                    {-0.0, "-0"},
    };
    for (const auto& c : cases) {
        std::string json;
        quor::webview::appendJson(json, juce::var(c.value));
        EXPECT_EQ(json, c.text);
        // A value that is exactly a float is compared after strtof, any other after strtod, so
        // both round trips are exact.
        if (static_cast<double>(static_cast<float>(c.value)) == c.value)
            EXPECT_EQ(std::strtof(json.c_str(), nullptr), static_cast<float>(c.value)) << json;
        else
            EXPECT_EQ(std::strtod(json.c_str(), nullptr), c.value) << json;
    }
}

TEST(WebViewComponent, StartsNothingUntilShownAndHandsEventsToItsListeners) {
    using quor::webview::WebBrowserComponent;
    std::vector<juce::var> heard;
    std::vector<std::string> emitted;
    // The hook records each emit as "id:t". It captures emitted by reference, so it is cleared
    // after the scope before emitted goes away.
    WebBrowserComponent::setEmitHookForTesting([&](WebBrowserComponent&, const juce::Identifier& id, const juce::var& v) {
        emitted.push_back(id.toString().toStdString() + ":" + v["t"].toString().toStdString());
    });
    {
        WebBrowserComponent web(WebBrowserComponent::Options{}
                                    .withNativeIntegrationEnabled()
                                    .withInitialisationData("inDaw", true)
                                    .withKeepPageLoadedWhenBrowserIsHidden()
                                    .withEventListener("toPlugin", [&](const juce::var& v) { heard.push_back(v); })
                                    .withResourceProvider([](const juce::String&) { return std::nullopt; }));
        web.goToURL(WebBrowserComponent::getResourceProviderRoot());
        web.setBounds(0, 0, 300, 200);
        juce::DynamicObject::Ptr tick = new juce::DynamicObject();
        tick->setProperty("t", "tick");
        // Before setVisible(true) nothing may be emitted; the single expected entry proves it.
        web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(tick.get()));  // not visible: nothing
        web.setVisible(true);
        web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(tick.get()));
        web.deliverEventForTesting("toPlugin", juce::JSON::parse(R"({"t":"ready"})"));
        // "other" has no listener and must be ignored, leaving heard with one entry.
        web.deliverEventForTesting("other", juce::var(1));
        // A process id of 0 means no helper process is recorded for this component.
        EXPECT_EQ(web.getHelperProcessIdForTesting(), 0);
    }
    WebBrowserComponent::setEmitHookForTesting(nullptr);
    EXPECT_EQ(emitted, (std::vector<std::string>{"fromPlugin:tick"}));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["t"].toString(), "ready");
    // By now the component's scope has closed, and the Reaper must have nothing left pending.
    EXPECT_EQ(quor::webview::Reaper::instance().pending(), 0);
}

TEST(WebViewHelper, WithoutADisplaySaysSoAndQuits) {
    const juce::File helper(QUOR_BINARY_DIR "/plugin/quorvane-webview");
    ASSERT_TRUE(helper.existsAsFile());
    int pair[2];
    // Both ends are close-on-exec. dup2 clears that flag on the copy, so fd 3 is the only end the
    // child keeps.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    // A minimal environment with no display variable forces the helper's no-display path.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = helper.getFullPathName().toStdString(), arg = "--fd=3";
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the child's end so read sees end of file once the helper
    // exits; otherwise the loop below would block.
    close(pair[1]);

    std::string bytes;
    char buffer[4096];
    // Everything the helper writes is collected until end of file.
    for (ssize_t n; (n = read(pair[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    close(pair[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    // Exit status 1 is how the helper reports it could not start.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    int dropped = 0;
    // A piece larger than the data feeds all bytes in one call.
    const auto frames = feedInPieces(bytes, bytes.size() + 1, dropped);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, proto::Type::failed);
    EXPECT_EQ(frames[0].view, 0u);  // the helper itself, not one page
    EXPECT_EQ(frames[0].payload, "no display to show the page on");
}

}  // namespace
