#pragma once
// QuorEditor: the editor window. Its whole surface is one web view showing the
// page compiled into the plug-in; the editor itself only paints the page's
// background colour behind it. Page and plug-in exchange small objects whose
// key "t" names the type: the page's arrive as "toPlugin" events (onMessage),
// ours leave as "fromPlugin" events (emit). Once the page has said "ready", a
// 33 ms timer sends the state and the learn map when their counters moved,
// then one tick with the level, the notes and the picture of the voices.
//
// Everything here runs on the message thread. Page messages are untrusted
// plain data: every key is read with a conversion that cannot fail, so a
// message of any shape is handled or ignored. Nothing needs a display at
// construction (the web view starts its helper only once shown).

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

#include "EditorLink.h"
#include "webview/WebBrowserComponent.h"

class QuorEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    // `link` is what the editor may read and ask of `owner` (the same object).
    QuorEditor(juce::AudioProcessor& owner, EditorLink& link);
    ~QuorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Sends one object to the page as a "fromPlugin" event.
    void emit(juce::DynamicObject::Ptr object);
    // One "toPlugin" payload from the page.
    void onMessage(const juce::var& message);
    void sendState();
    void sendLearn();
    void sendTick();
    // The tuning as the page shows it, with the error of a file just refused.
    void sendTuning(const juce::String& error = {});
    // The A/B slots ("ab"); the edit history goes as "history".
    void sendCompare();

    using Resource = quor::webview::WebBrowserComponent::Resource;
    // The page file for a path the web view requests, or nothing. Uses only
    // constant embedded data, so any thread may call it.
    static std::optional<Resource> resource(const juce::String& path);

    // The platform services the page's messages reach. Tests replace them;
    // the defaults use the framework (and xdg-open on Linux).
    struct Dialog {
        juce::String title;
        juce::File start;
        juce::String patterns;
        int flags = 0;  // juce::FileBrowserComponent::FileChooserFlags
    };
    struct Services {
        using Results = std::function<void(const juce::Array<juce::File>&)>;
        // Opens `chooser` (made from `dialog`) without blocking; `done` gets
        // the chosen files (none when cancelled). Destroying the chooser
        // closes the dialog, and `done` is then never called.
        std::function<void(juce::FileChooser& chooser, const Dialog& dialog, Results done)> launchDialog;
        std::function<void(const juce::String&)> copyText;
        std::function<void(const juce::File&)> openInBrowser;
    };
    static Services& services();
    static Services defaultServices();

    static juce::File manualFile();

    // The largest preset file an import reads. Far above any bank of presets,
    // and small enough that its text, escaped for the page (at most six bytes
    // for one), always fits in one frame to the page; a larger file is refused
    // unread and the page is told why.
    static constexpr juce::int64 maxImportBytes = 1 << 20;
    // The largest message the page may send (its JSON text in UTF-8), given to
    // the page at start: half a frame, leaving room for the envelope. A list of
    // presets larger than this is not saved, and the page says so.
    static constexpr int maxPageMessageBytes = 4 << 20;

private:
    quor::webview::WebBrowserComponent::Options webOptions();
    void openDialog(const Dialog& dialog, Services::Results done);
    void exportFile(const juce::String& name, const juce::String& text);
    void importFiles();
    void loadTuningFile(bool isMap);
    void openManual();
    // True (once) when a state was restored since the edit history last
    // looked: the history is then cleared, as its steps no longer apply.
    bool takeRestore();
    // After the page's own change of the parameters: `before` is paramSerial
    // just before it, `own` how many steps the change itself made.
    void seenOwnChange(int before, int own);

    EditorLink& link;
    quor::webview::WebBrowserComponent web;
    bool ready = false;
    int seenParamSerial = 0;
    int seenLearnSerial = 0;
    int seenTuningSerial = 0;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorEditor)
};
