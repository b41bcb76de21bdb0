#pragma once
// A web view for the editor, shaped like the framework's own web browser
// component with native integration (options, initialisation data, events both
// ways, a resource provider), so that moving to that component later is a
// matter of replacing quor::webview::WebBrowserComponent with
// juce::WebBrowserComponent.
//
// Linux: the page runs in a helper program of ours (GTK 3 and WebKitGTK),
// shipped next to the plug-in binary and started with posix_spawn, so the
// plug-in links no GTK or WebKit and never forks the host. Plug-in and helper
// talk over one AF_UNIX socket in length-prefixed frames (Protocol.h); the
// plug-in side watches it with the framework's Linux event loop. One helper
// serves every open editor of the user's page store on a display, in this host
// and in others (they connect to the socket it listens on), each editor with a
// page of its own, so that all pages share one local storage. The helper's
// window is a GtkPlug embedded through juce::XEmbedComponent; hidden means
// detached, shown means attached again, and the page stays loaded. Nothing is
// started until the component is showing on a display, so headless hosts and
// the LV2 build step, which construct editors, start no process.
//
// macOS plan (not built here): the same class over WKWebView in-process. The
// resource provider becomes a WKURLSchemeHandler for the same scheme, the
// document-start script a WKUserScript, page events a WKScriptMessageHandler
// named like the helper's, and emit an evaluateJavaScript of the same dispatch
// call, with the same "latest wins" rule for ticks.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quor::webview {

class WebBrowserComponent : public juce::Component {
public:
    struct Resource {
        std::vector<std::byte> data;
        juce::String mimeType;
    };
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;
    using NativeEventListener = std::function<void(const juce::var&)>;

    class Options {
    public:
        Options withNativeIntegrationEnabled(bool enabled = true) const;
        Options withInitialisationData(const juce::String& name, const juce::var& value) const;
        Options withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const;
        Options withResourceProvider(ResourceProvider provider,
                                     std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withKeepPageLoadedWhenBrowserIsHidden() const;

        bool getNativeIntegrationEnabled() const { return nativeIntegration; }
        const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const { return initData; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const {
            return listeners;
        }
        const ResourceProvider& getResourceProvider() const { return provider; }
        const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }
        bool getKeepPageLoadedWhenBrowserIsHidden() const { return keepLoaded; }

    private:
        bool nativeIntegration = false;
        bool keepLoaded = false;
        std::vector<std::pair<juce::String, juce::var>> initData;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
        ResourceProvider provider;
        std::optional<juce::String> allowedOrigin;
    };

    // Starts no process: the helper starts once the component shows on a display.
    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    void goToURL(const juce::String& url);
    // Sends while this component's own visibility flag is set. Ticks ("t" is
    // "tick") are latest-wins: a newer tick replaces one not yet delivered.
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object);

    // A payload already written as the JSON text of an object, for events sent
    // so often that building a juce::var first would cost more than sending
    // them (the tick). Nothing checks the text: the caller writes valid JSON
    // with no number that is not finite. Ours alone: the framework's
    // component takes only a var.
    struct JsonText {
        std::string_view text;
    };
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, JsonText payload);
    static juce::String getResourceProviderRoot();

    // Test seams. The hook sees every event emitted by any instance (after the
    // visibility check, whether or not a page is attached), so tests without a
    // display can capture what is sent; a payload given as JSON text reaches it
    // as what that text parses to, as on the page. Pass nullptr to remove it.
    using EmitHook = std::function<void(WebBrowserComponent&, const juce::Identifier&, const juce::var&)>;
    static void setEmitHookForTesting(EmitHook hook);
    // The same for the frame payload sent to the page for each event (the
    // JSON array of the event's name and its payload), for benchmarks.
    using EmitTextHook = std::function<void(WebBrowserComponent&, std::string_view)>;
    static void setEmitTextHookForTesting(EmitTextHook hook);
    // Delivers an event as if the page had emitted it.
    void deliverEventForTesting(const juce::Identifier& eventId, const juce::var& payload);
    // The helper's process id, or 0 when none runs.
    int getHelperProcessIdForTesting() const;
    // Where a web view of this process looks for a running helper (empty
    // when it starts one of its own), so a test can stand in for it.
    static juce::String getHelperAddressForTesting();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserComponent)
};

}  // namespace quor::webview
