#include "WebBrowserComponent.h"

namespace quor::webview {

using Options = WebBrowserComponent::Options;

Options Options::withNativeIntegrationEnabled(bool enabled) const {
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

Options Options::withInitialisationData(const juce::String& name, const juce::var& value) const {
    auto o = *this;
    o.initData.emplace_back(name, value);
    return o;
}

Options Options::withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const {
    auto o = *this;
    o.listeners.emplace_back(eventId, std::move(listener));
    return o;
}

Options Options::withResourceProvider(ResourceProvider p, std::optional<juce::String> origin) const {
    auto o = *this;
    o.provider = std::move(p);
    o.allowedOrigin = std::move(origin);
    return o;
}

Options Options::withKeepPageLoadedWhenBrowserIsHidden() const {
    auto o = *this;
    o.keepLoaded = true;
    return o;
}

namespace {
WebBrowserComponent::EmitHook& emitHook() {
    static WebBrowserComponent::EmitHook hook;
    return hook;
}
}  // namespace

class WebBrowserComponent::Impl {
public:
    explicit Impl(const Options& o) : options(o) {}
    Options options;
};

WebBrowserComponent::WebBrowserComponent(const Options& options) : impl(std::make_unique<Impl>(options)) {}
WebBrowserComponent::~WebBrowserComponent() = default;

void WebBrowserComponent::goToURL(const juce::String&) {}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object) {
    if (!isVisible()) return;
    if (auto& hook = emitHook()) hook(*this, eventId, object);
}

juce::String WebBrowserComponent::getResourceProviderRoot() { return "quor://app/"; }

void WebBrowserComponent::setEmitHookForTesting(EmitHook hook) { emitHook() = std::move(hook); }

void WebBrowserComponent::deliverEventForTesting(const juce::Identifier& eventId, const juce::var& payload) {
    for (auto& [id, listener] : impl->options.getEventListeners())
        if (id == eventId && listener) listener(payload);
}

int WebBrowserComponent::getHelperProcessIdForTesting() const { return 0; }

void WebBrowserComponent::paint(juce::Graphics&) {}
void WebBrowserComponent::resized() {}
void WebBrowserComponent::visibilityChanged() {}
void WebBrowserComponent::parentHierarchyChanged() {}

}  // namespace quor::webview
