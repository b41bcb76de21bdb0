#include "WebBrowserComponent.h"

#include "Protocol.h"
#include "Support.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_gui_extra/juce_gui_extra.h>

#include "HelperAddress.h"
#include "HelperLink.h"

#include <string_view>
#endif

namespace quor::webview {

namespace proto = protocol;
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

WebBrowserComponent::EmitTextHook& emitTextHook() {
    static WebBrowserComponent::EmitTextHook hook;
    return hook;
}

bool isTick(const juce::var& object) {
    if (auto* o = object.getDynamicObject()) return o->getProperty("t").toString() == "tick";
    return false;
}

bool isTick(std::string_view json) { return json.rfind(R"({"t":"tick")", 0) == 0; }

// The frame payload of an event: the JSON array of its name and its payload.
std::string eventPrefix(const juce::Identifier& eventId) {
    std::string prefix = "[";
    appendJson(prefix, juce::var(eventId.toString()));
    prefix += ',';
    return prefix;
}

}  // namespace

#if JUCE_LINUX || JUCE_BSD

class WebBrowserComponent::Impl : private juce::ComponentMovementWatcher, public LinkedPage {
public:
    Impl(WebBrowserComponent& o, const Options& opts) : juce::ComponentMovementWatcher(&o), owner(o), options(opts) {
        restart.setButtonText("Start again");
        restart.onClick = [this] {
            failure.clear();
            restart.setVisible(false);
            update();
        };
        owner.addChildComponent(restart);
    }

    ~Impl() {
        *alive = false;
        closePage();
    }

    // Starts, attaches or detaches as the component's showing state asks.
    void update() {
        auto* peer = owner.getPeer();
        const bool showing = owner.isShowing() && peer != nullptr;
        if (showing && view == 0 && failure.isEmpty()) start();
        if (view == 0) return;
        // In another window now (the host gave the editor a new one, perhaps
        // after destroying the old one with ours inside): attached anew.
        if (embed != nullptr && (!showing || peer->getNativeHandle() != embedWindow)) {
            // The framework's embedding ignores visibility: hiding is detaching.
            send(proto::Type::detach, {});
            removeEmbed();
        }
        if (showing && embed == nullptr) {
            embed = std::make_unique<juce::XEmbedComponent>(true, false);
            embed->setBounds(owner.getLocalBounds());
            owner.addAndMakeVisible(*embed);
            embedWindow = peer->getNativeHandle();
            // The framework queues the embedding window's size and mapping for
            // the display; a query sends them, so the helper, which sizes the
            // page by that window, never sees it before it has its size.
            embed->updateEmbeddedBounds();
            send(proto::Type::attach, juce::String(static_cast<juce::int64>(embed->getHostWindowID())).toStdString());
        }
    }

    void resized() {
        if (embed != nullptr) embed->setBounds(owner.getLocalBounds());
        restart.setBounds(owner.getLocalBounds().withSizeKeepingCentre(160, 32).translated(0, 40));
    }

    void paint(juce::Graphics& g) {
        if (failure.isEmpty()) return;
        g.setColour(juce::Colour(0xffd8dade));
        g.setFont(18.0f);
        g.drawFittedText(failure, owner.getLocalBounds().withSizeKeepingCentre(owner.getWidth() - 40, 60).translated(0, -20),
                         juce::Justification::centred, 2);
    }

    void goToURL(const juce::String& url) {
        currentUrl = url;
        if (view != 0) send(proto::Type::navigate, url.toStdString());
    }

    void emit(const juce::Identifier& eventId, const juce::var& object) {
        if (view == 0 && !emitTextHook()) return;
        std::string json;
        appendJson(json, object);
        emit(eventId, json, isTick(object));
    }

    void emit(const juce::Identifier& eventId, std::string_view json, bool latestWins) {
        auto* link = HelperLink::running();
        const bool sending = link != nullptr && view != 0;
        if (!sending && !emitTextHook()) return;
        if (eventId != lastEventId) {
            lastEventId = eventId;
            lastEventPrefix = eventPrefix(eventId);
        }
        if (auto& hook = emitTextHook()) hook(owner, lastEventPrefix + std::string(json) + "]");
        if (sending)
            link->send(latestWins ? proto::Type::latestEvent : proto::Type::event, view, {lastEventPrefix, json, "]"});
    }

    void deliver(const juce::Identifier& eventId, const juce::var& payload) {
        const auto flag = alive;
        for (auto& [id, listener] : options.getEventListeners()) {
            if (id == eventId && listener) listener(payload);
            if (!*flag) return;
        }
    }

    int helperPid() const {
        auto* link = HelperLink::running();
        return view != 0 && link != nullptr ? link->processId() : 0;
    }

    // From the helper, about this editor's page.
    void handle(proto::Type type, std::string_view payload) override {
        switch (type) {
            case proto::Type::pageEvent: {
                const auto parsed = juce::JSON::parse(juce::String::fromUTF8(payload.data(), static_cast<int>(payload.size())));
                const auto* array = parsed.getArray();
                if (array == nullptr || array->size() != 2 || !(*array)[0].isString()) {
                    logLine("dropped a malformed page event");
                    return;
                }
                deliver(juce::Identifier((*array)[0].toString().isEmpty() ? "-" : (*array)[0].toString()), (*array)[1]);
                break;
            }
            case proto::Type::request: {
                std::uint32_t id;
                std::string_view path;
                if (!proto::splitId(payload, id, path)) return;
                std::optional<Resource> resource;
                if (const auto& provider = options.getResourceProvider())
                    resource = provider(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
                if (resource && resource->data.size() <= proto::maxPayload - 512) {
                    std::string reply = proto::idPrefix(id);
                    reply += resource->mimeType.toStdString();
                    reply += '\0';
                    reply.append(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
                    send(proto::Type::resource, std::move(reply));
                } else {
                    send(proto::Type::noResource, proto::idPrefix(id));
                }
                break;
            }
            case proto::Type::failed:
                // This page alone has stopped (its web process); the helper goes on for the others.
                closePage();
                fail(stoppedBecause(payload));
                break;
            default:
                logLine("dropped a frame of the wrong direction");
                break;
        }
    }

    // The helper has gone: the page with it.
    void helperEnded(const juce::String& why) override {
        view = 0;
        removeEmbed();
        fail(why);
    }

private:
    // A parent shown or hidden, or the window changed: attach or detach.
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }

    void start() {
        juce::String why;
        auto* link = HelperLink::get(why);
        if (link == nullptr) {
            fail(why);
            return;
        }
        view = link->open(*this);

        juce::DynamicObject::Ptr init = new juce::DynamicObject();
        if (options.getNativeIntegrationEnabled())
            for (auto& [name, value] : options.getInitialisationData()) {
                // The page reads element 0 of each entry.
                juce::Array<juce::var> wrapped;
                if (auto* existing = init->getProperty(name).getArray()) wrapped = *existing;
                wrapped.add(value);
                init->setProperty(name, wrapped);
            }
        std::string payload = getResourceProviderRoot().toStdString();
        payload += '\0';
        const auto data = storageFolder();
        const auto cache = cacheFolder();
        payload += data.getFullPathName().toStdString();
        payload += '\0';
        payload += cache.getFullPathName().toStdString();
        payload += '\0';
        appendJson(payload, juce::var(init.get()));
        send(proto::Type::init, std::move(payload));
        if (currentUrl.isNotEmpty()) send(proto::Type::navigate, currentUrl.toStdString());
    }

    void removeEmbed() {
        if (embed == nullptr) return;
        // From now on no event of the page's window reaches it. The framework
        // answers some of those events later, through the message queue, with
        // the embedding component's own address: it goes once they have run.
        embed->removeClient();
        owner.removeChildComponent(embed.get());
        juce::MessageManager::callAsync([stale = embed.release()] { delete stale; });
        embedWindow = nullptr;
    }

    // Lets go of this editor's page (and so, with the last editor, of the helper).
    void closePage() {
        removeEmbed();
        if (view == 0) return;
        const auto id = view;
        view = 0;
        if (auto* link = HelperLink::running()) link->close(id);
    }

    void fail(const juce::String& why) {
        logLine(why);
        failure = why;
        restart.setVisible(true);
        resized();
        owner.repaint();
    }

    void send(proto::Type type, std::string_view payload) {
        if (auto* link = HelperLink::running(); link != nullptr && view != 0) link->send(type, view, payload);
    }

    WebBrowserComponent& owner;
    Options options;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    juce::String currentUrl;
    juce::Identifier lastEventId;
    std::string lastEventPrefix;  // of lastEventId's frames, made once
    std::uint32_t view = 0;  // this editor's page in the helper; 0 while there is none
    std::unique_ptr<juce::XEmbedComponent> embed;
    void* embedWindow = nullptr;  // the native window `embed` was made in
    juce::String failure;
    juce::TextButton restart;
};

#else

// Other platforms: not built yet (see the plan atop the header).
class WebBrowserComponent::Impl {
public:
    Impl(WebBrowserComponent&, const Options& o) : options(o) {}
    void update() {}
    void resized() {}
    void paint(juce::Graphics&) {}
    void goToURL(const juce::String&) {}
    void emit(const juce::Identifier&, const juce::var&) {}
    void emit(const juce::Identifier&, std::string_view, bool) {}
    void deliver(const juce::Identifier& eventId, const juce::var& payload) {
        for (auto& [id, listener] : options.getEventListeners())
            if (id == eventId && listener) listener(payload);
    }
    int helperPid() const { return 0; }
    Options options;
};

#endif

WebBrowserComponent::WebBrowserComponent(const Options& options) : impl(std::make_unique<Impl>(*this, options)) {}

WebBrowserComponent::~WebBrowserComponent() { impl.reset(); }

void WebBrowserComponent::goToURL(const juce::String& url) { impl->goToURL(url); }

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object) {
    if (!isVisible()) return;
    if (auto& hook = emitHook()) hook(*this, eventId, object);
    impl->emit(eventId, object);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, JsonText payload) {
    if (!isVisible()) return;
    if (auto& hook = emitHook())
        hook(*this, eventId, juce::JSON::parse(juce::String::fromUTF8(payload.text.data(), static_cast<int>(payload.text.size()))));
    impl->emit(eventId, payload.text, isTick(payload.text));
}

juce::String WebBrowserComponent::getResourceProviderRoot() { return "quor://app/"; }

void WebBrowserComponent::setEmitHookForTesting(EmitHook hook) { emitHook() = std::move(hook); }

void WebBrowserComponent::setEmitTextHookForTesting(EmitTextHook hook) { emitTextHook() = std::move(hook); }

void WebBrowserComponent::deliverEventForTesting(const juce::Identifier& eventId, const juce::var& payload) {
    impl->deliver(eventId, payload);
}

int WebBrowserComponent::getHelperProcessIdForTesting() const { return impl->helperPid(); }

juce::String WebBrowserComponent::getHelperAddressForTesting() {
#if JUCE_LINUX || JUCE_BSD
    return helperAddress();
#else
    return {};
#endif
}

void WebBrowserComponent::paint(juce::Graphics& g) { impl->paint(g); }
void WebBrowserComponent::resized() { impl->resized(); }
void WebBrowserComponent::visibilityChanged() { impl->update(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->update(); }

}  // namespace quor::webview
