#include "PluginEditor.h"

#include <BinaryData.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "webview/Protocol.h"
#include "webview/Support.h"

#if JUCE_LINUX
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace {

using Resource = QuorEditor::Resource;

const juce::Identifier& toPluginEvent() {
    static const juce::Identifier id{"toPlugin"};
    return id;
}
const juce::Identifier& fromPluginEvent() {
    static const juce::Identifier id{"fromPlugin"};
    return id;
}

// ---- reading page messages -------------------------------------------------
// A missing key reads as 0 or "". Numbers truncate towards zero when read as
// integers; values beyond the integer range saturate and a non-number reads
// as 0, so no conversion is ever undefined.

double asDouble(const juce::var& v) { return static_cast<double>(v); }

int asInt(const juce::var& v) {
    if (!v.isDouble()) return static_cast<int>(v);
    const double d = (double) v;
    if (std::isnan(d)) return 0;
    constexpr double lo = (double) std::numeric_limits<int>::min(), hi = (double) std::numeric_limits<int>::max();
    return d <= lo ? std::numeric_limits<int>::min() : d >= hi ? std::numeric_limits<int>::max() : (int) d;
}

juce::String asString(const juce::var& v) { return v.toString(); }

// ---- values sent to the page ---------------------------------------------

// A Float parameter is sent as its value printed with six decimals and read
// back, so the page never sees float noise such as 0.30000001192092896; other
// kinds are whole numbers, rounded half away from zero.
juce::var stateValue(int kind, float live) {
    if (!std::isfinite(live)) return kind == PDef::Float ? juce::var(0.0) : juce::var(0);
    if (kind == PDef::Float) {
        char text[64];
        const auto printed = std::to_chars(text, text + sizeof(text), (double) live, std::chars_format::fixed, 6);
        double back = 0;
        std::from_chars(text, printed.ptr, back);
        return back;
    }
    const double r = std::round((double) live);
    constexpr double limit = (double) std::numeric_limits<int>::max();
    return (int) juce::jlimit(-limit, limit, r);
}

juce::DynamicObject::Ptr message(const char* type) {
    juce::DynamicObject::Ptr m = new juce::DynamicObject();
    m->setProperty("t", type);
    return m;
}

// ---- platform services -----------------------------------------------------

void openWithSystem(const juce::File& file) {
#if JUCE_LINUX
    // xdg-open may run as long as the browser it starts, so a shell puts it in
    // the background and exits at once: nothing is left for us to reap, the
    // host is never forked and the path is an argument, never shell text.
    const std::string path = file.getFullPathName().toStdString();
    const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &", "quorvane-open",
                          path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
#else
    juce::URL(file).launchInDefaultBrowser();
#endif
}

}  // namespace

// ---- services ---------------------------------------------------------------

QuorEditor::Services QuorEditor::defaultServices() {
    Services s;
    s.launchDialog = [](juce::FileChooser& chooser, const Dialog& dialog, Services::Results done) {
        chooser.launchAsync(dialog.flags, [done = std::move(done)](const juce::FileChooser& c) { done(c.getResults()); });
    };
    s.copyText = [](const juce::String& text) { juce::SystemClipboard::copyTextToClipboard(text); };
    s.openInBrowser = openWithSystem;
    return s;
}

QuorEditor::Services& QuorEditor::services() {
    static Services s = defaultServices();
    return s;
}

juce::File QuorEditor::manualFile() {
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("Quorvane Dazurovuvaz One - Manual.html");
}

// ---- construction -------------------------------------------------------------

quor::webview::WebBrowserComponent::Options QuorEditor::webOptions() {
    const bool inDaw = link.inPluginHost();
    return quor::webview::WebBrowserComponent::Options{}
        .withNativeIntegrationEnabled()
        .withInitialisationData("inDaw", inDaw)
        .withInitialisationData("maxMessageBytes", maxPageMessageBytes)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withEventListener(toPluginEvent(), [this](const juce::var& m) { onMessage(m); })
        .withResourceProvider([](const juce::String& path) { return resource(path); });
}

QuorEditor::QuorEditor(juce::AudioProcessor& owner, EditorLink& l)
    : juce::AudioProcessorEditor(owner), link(l), web(webOptions()) {
    addAndMakeVisible(web);
    web.goToURL(quor::webview::WebBrowserComponent::getResourceProviderRoot());
    setResizable(true, true);
    namespace limits = quor::webview::protocol;
    setResizeLimits(limits::minWidth, limits::minHeight, limits::maxWidth, limits::maxHeight);
    setSize(1360, 880);
    startTimer(33);
}

QuorEditor::~QuorEditor() {
    stopTimer();
    chooser.reset();  // closes an open dialog; its completion is never called
}

void QuorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff121315)); }

void QuorEditor::resized() { web.setBounds(0, 0, getWidth(), getHeight()); }

// ---- resources -------------------------------------------------------------------

std::optional<Resource> QuorEditor::resource(const juce::String& path) {
    struct Row {
        const char* name;
        const char* data;
        int size;
        const char* mime;
    };
    static const Row table[] = {
        {"index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"manual.html", BinaryData::manual_html, BinaryData::manual_htmlSize, "text/html"},
        {"style.css", BinaryData::style_css, BinaryData::style_cssSize, "text/css"},
        {"bridge.js", BinaryData::bridge_js, BinaryData::bridge_jsSize, "text/javascript"},
        {"core.js", BinaryData::core_js, BinaryData::core_jsSize, "text/javascript"},
        {"tables.js", BinaryData::tables_js, BinaryData::tables_jsSize, "text/javascript"},
        {"shapes.js", BinaryData::shapes_js, BinaryData::shapes_jsSize, "text/javascript"},
        {"presets.js", BinaryData::presets_js, BinaryData::presets_jsSize, "text/javascript"},
        {"history.js", BinaryData::history_js, BinaryData::history_jsSize, "text/javascript"},
        {"params.js", BinaryData::params_js, BinaryData::params_jsSize, "text/javascript"},
        {"state.js", BinaryData::state_js, BinaryData::state_jsSize, "text/javascript"},
        {"texts.js", BinaryData::texts_js, BinaryData::texts_jsSize, "text/javascript"},
        {"controls.js", BinaryData::controls_js, BinaryData::controls_jsSize, "text/javascript"},
        {"learn.js", BinaryData::learn_js, BinaryData::learn_jsSize, "text/javascript"},
        {"sections.js", BinaryData::sections_js, BinaryData::sections_jsSize, "text/javascript"},
        {"library.js", BinaryData::library_js, BinaryData::library_jsSize, "text/javascript"},
        {"picture.js", BinaryData::picture_js, BinaryData::picture_jsSize, "text/javascript"},
        {"object.js", BinaryData::object_js, BinaryData::object_jsSize, "text/javascript"},
        {"partials.js", BinaryData::partials_js, BinaryData::partials_jsSize, "text/javascript"},
        {"meter.js", BinaryData::meter_js, BinaryData::meter_jsSize, "text/javascript"},
        {"frames.js", BinaryData::frames_js, BinaryData::frames_jsSize, "text/javascript"},
        {"keys.js", BinaryData::keys_js, BinaryData::keys_jsSize, "text/javascript"},
        {"settings.js", BinaryData::settings_js, BinaryData::settings_jsSize, "text/javascript"},
        {"edits.js", BinaryData::edits_js, BinaryData::edits_jsSize, "text/javascript"},
        {"ui.js", BinaryData::ui_js, BinaryData::ui_jsSize, "text/javascript"},
    };

    auto name = path.upToFirstOccurrenceOf("?", false, false).fromLastOccurrenceOf("/", false, false);
    if (name.isEmpty()) name = "index.html";
    for (const auto& row : table) {
        if (name != row.name) continue;
        Resource r;
        r.data.resize((size_t) row.size);
        if (row.size > 0) std::memcpy(r.data.data(), row.data, (size_t) row.size);
        r.mimeType = row.mime;
        return r;
    }
    return std::nullopt;
}

// ---- sending ---------------------------------------------------------------------

void QuorEditor::emit(juce::DynamicObject::Ptr object) {
    web.emitEventIfBrowserIsVisible(fromPluginEvent(), juce::var(object.get()));
}

void QuorEditor::timerCallback() {
    if (!ready) return;
    if (link.paramSerial() != seenParamSerial) sendState();
    if (link.learnSerial() != seenLearnSerial) sendLearn();
    if (link.tuningSerial() != seenTuningSerial) sendTuning();
    if (takeRestore()) {
        sendCompare();
        emit(link.editHistory().toMessage());
    }
    sendTick();
}

void QuorEditor::sendState() {
    seenParamSerial = link.paramSerial();
    juce::DynamicObject::Ptr values = new juce::DynamicObject();
    const auto& defs = paramDefs();
    for (int row = 0; row < numParams; ++row)
        values->setProperty(defs[(size_t) row].id, stateValue(defs[(size_t) row].kind, link.liveValues()[row]));
    auto m = message("state");
    m->setProperty("p", juce::var(values.get()));
    m->setProperty("name", link.presetName());
    m->setProperty("mpe", link.mpeLayout().active());
    emit(m);
}

void QuorEditor::sendCompare() {
    emit(link.compareSlots().toMessage());
}

bool QuorEditor::takeRestore() {
    const int now = link.restoreSerial();
    if (now == link.editHistory().restoreSeen) return false;
    link.editHistory().restoreSeen = now;
    link.editHistory().clear();
    return true;
}

// The page already shows its own change, so it is not echoed; but a change
// from elsewhere that the page has not seen yet (the host's automation in the
// same timer period, before or during the page's own) must still reach it as
// a "state": the serial is taken only when the page's own changes are all it
// moved by since the last state.
void QuorEditor::seenOwnChange(int before, int own) {
    const int now = link.paramSerial();
    if (seenParamSerial == before && now - before == own) seenParamSerial = now;
}

void QuorEditor::sendLearn() {
    seenLearnSerial = link.learnSerial();
    const int row = link.learningRow();
    auto m = message("learn");
    m->setProperty("map", link.getLearnMap());
    m->setProperty("learning", juce::isPositiveAndBelow(row, numParams) ? juce::String(paramDefs()[(size_t) row].id)
                                                                         : juce::String());
    emit(m);
}

void QuorEditor::sendTuning(const juce::String& error) {
    seenTuningSerial = link.tuningSerial();
    auto m = message("tuning");
    const juce::var info = link.tuningInfo();
    if (auto* object = info.getDynamicObject())
        for (const auto& p : object->getProperties()) m->setProperty(p.name, p.value);
    m->setProperty("error", error);
    emit(m);
}

// The tick goes thirty times a second with about 1100 numbers, so it is
// written straight into JSON text, in the key order and with the number
// texts that a dynamic object holding the same values would give
// ({"t":"tick","level":...,"viz":[...]}), rather than built as one.
void QuorEditor::sendTick() {
    auto& telemetry = link.telemetry();
    const float level = telemetry.exchangePeakLevel();
    const Telemetry::Snapshot now = telemetry.snapshot();  // a copy that never races the audio thread
    const double rate = link.currentSampleRate();

    using quor::webview::maxJsonNumberChars;
    using quor::webview::writeJsonNumber;
    constexpr std::size_t capacity = 256 + (128 + Telemetry::vizSize) * (maxJsonNumberChars + 1);
    // Reused: ticks are built on the message thread only, one at a time. A
    // plain static, not thread_local: a thread_local with a destructor would
    // keep the plug-in's library loaded after the host closes it.
    static std::vector<char> buffer(capacity);
    char* at = buffer.data();
    const auto text = [&at](std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    };
    const auto integer = [&at](int v) { at = std::to_chars(at, at + maxJsonNumberChars, v).ptr; };

    text(R"({"t":"tick","level":)");
    at = writeJsonNumber(at, level);
    text(R"(,"rate":)");
    at = writeJsonNumber(at, rate > 0 && std::isfinite(rate) ? rate : 48000.0);
    text(R"(,"mod":)");
    at = writeJsonNumber(at, now.modWheel);
    text(R"(,"bend":)");
    at = writeJsonNumber(at, now.bendSemis);
    text(R"(,"note":)");
    integer(now.lastNote);
    text(R"(,"held":[)");
    bool first = true;
    for (int n = 0; n < 128; ++n)
        if (now.isHeld(n)) {
            if (!first) *at++ = ',';
            first = false;
            integer(n);
        }
    text(R"(],"viz":[)");
    for (int i = 0; i < Telemetry::vizSize; ++i) {
        if (i > 0) *at++ = ',';
        at = writeJsonNumber(at, i == 4 ? now.cpuLoad : now.viz[(size_t) i]);
    }
    text("]}");
    jassert(at <= buffer.data() + buffer.size());
    web.emitEventIfBrowserIsVisible(fromPluginEvent(),
                                    quor::webview::WebBrowserComponent::JsonText{
                                        std::string_view(buffer.data(), (size_t) (at - buffer.data()))});
}

// ---- receiving -------------------------------------------------------------------

void QuorEditor::onMessage(const juce::var& msg) {
    const juce::String type = asString(msg["t"]);

    if (type == "ready") {
        ready = true;
        auto user = message("user");
        user->setProperty("list", link.userPresetList());
        emit(user);
        sendLearn();
        sendState();
        // A page starts at 12-TET: it hears of the tuning only when there is another.
        seenTuningSerial = link.tuningSerial();
        if (!link.tuningIsDefault()) sendTuning();
        // Only what there is: a fresh instance's page gets the three above.
        takeRestore();
        if (!link.editHistory().isEmpty()) emit(link.editHistory().toMessage());
        if (!link.compareSlots().isDefault()) sendCompare();
    } else if (type == "set") {
        const int before = link.paramSerial();
        const double v = asDouble(msg["v"]);
        const bool changed = std::isfinite(v) && link.setParamJS(asString(msg["k"]), v);
        seenOwnChange(before, changed ? 1 : 0);
    } else if (type == "on" || type == "off") {
        // The page only plays MIDI notes; any other number would reach the
        // engine's pitch formula.
        const int note = asInt(msg["n"]);
        if (!juce::isPositiveAndBelow(note, 128)) return;
        const double v = type == "on" ? asDouble(msg["v"]) : 0.0;
        // 0 or less (and not a number) releases, as it would unclamped.
        const float velocity = std::isnan(v) ? 0.0f : (float) juce::jlimit(0.0, 1.0, v);
        link.playNote({NoteRecord::Note, note, velocity});
    } else if (type == "sus") {
        link.playNote({NoteRecord::Pedal, asInt(msg["v"]) != 0 ? 1 : 0, 0.0f});
    } else if (type == "mpe") {
        const int before = link.paramSerial();
        seenOwnChange(before, link.setMpeSwitch(asInt(msg["v"]) != 0) ? 1 : 0);
    } else if (type == "panic") {
        link.playNote({NoteRecord::Panic, 0, 0.0f});
    } else if (type == "presetName") {
        const int before = link.paramSerial();
        link.setPresetName(asString(msg["name"]));
        seenOwnChange(before, 1);
    } else if (type == "userSave") {
        // Only a list replaces the user's presets: a malformed message must
        // not wipe them.
        const juce::var list = msg["list"];
        if (list.isArray()) link.setUserPresets(list);
    } else if (type == "histPush") {
        const juce::var step = msg["step"];
        if (step.isObject()) link.editHistory().push(step);
    } else if (type == "histRedo") {
        link.editHistory().setRedo(asInt(msg["n"]));
    } else if (type == "ab") {
        link.setCompareSlots(CompareSlots::fromMessage(msg));
    } else if (type == "learn") {
        link.learn(asString(msg["id"]), asInt(msg["clear"]) != 0);
    } else if (type == "copy") {
        services().copyText(asString(msg["text"]));
    } else if (type == "manual") {
        openManual();
    } else if (type == "export") {
        exportFile(asString(msg["name"]), asString(msg["text"]));
    } else if (type == "import") {
        importFiles();
    } else if (type == "tuningLoad") {
        loadTuningFile(asInt(msg["map"]) != 0);
    } else if (type == "tuningReset") {
        link.resetTuning();
    }
}

void QuorEditor::openManual() {
    // Opened only when written: a file left at that name by someone else is
    // never shown.
    if (manualFile().replaceWithData(BinaryData::manual_html, (size_t) BinaryData::manual_htmlSize))
        services().openInBrowser(manualFile());
}

void QuorEditor::openDialog(const Dialog& dialog, Services::Results done) {
    // Replacing the chooser closes the previous dialog.
    chooser = std::make_unique<juce::FileChooser>(dialog.title, dialog.start, dialog.patterns);
    services().launchDialog(*chooser, dialog, std::move(done));
}

void QuorEditor::exportFile(const juce::String& name, const juce::String& text) {
    // The proposed name is a plain file name inside the documents folder;
    // separators and ".." from the page cannot point the dialog elsewhere.
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    const auto fileName = juce::File::createLegalFileName(name);
    const bool plain = fileName.isNotEmpty() && fileName != "." && fileName != "..";
    const Dialog dialog{"Save preset file", plain ? documents.getChildFile(fileName) : documents, "*.json",
                        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                            juce::FileBrowserComponent::warnAboutOverwriting};
    openDialog(dialog, [text](const juce::Array<juce::File>& files) {
        if (files.isEmpty() || files.getFirst() == juce::File()) return;
        files.getFirst().replaceWithText(text, false, false, "\r\n");
    });
}

void QuorEditor::importFiles() {
    const Dialog dialog{"Load preset files", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                        "*.json",
                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                            juce::FileBrowserComponent::canSelectMultipleItems};
    openDialog(dialog, [editor = juce::Component::SafePointer<QuorEditor>(this)](const juce::Array<juce::File>& files) {
        for (const auto& f : files) {
            if (editor == nullptr) return;
            auto m = message("imported");
            if (f.getSize() > maxImportBytes) {
                m->setProperty("text", juce::String());
                m->setProperty("error", f.getFileName() + " is too large to import (over " +
                                            juce::String(maxImportBytes >> 20) + " MB)");
            } else {
                m->setProperty("text", f.loadFileAsString());
            }
            editor->emit(m);
        }
    });
}

// A scale or a keyboard map, read and checked here on the message thread;
// the page hears the new tuning, or why the file was refused (the tuning
// then stays as it was).
void QuorEditor::loadTuningFile(bool isMap) {
    const Dialog dialog{isMap ? "Load keyboard map" : "Load scale",
                        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                        isMap ? "*.kbm" : "*.scl",
                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles};
    openDialog(dialog, [editor = juce::Component::SafePointer<QuorEditor>(this), isMap](const juce::Array<juce::File>& files) {
        if (editor == nullptr || files.isEmpty() || files.getFirst() == juce::File()) return;
        const juce::String error = editor->link.loadTuningFile(files.getFirst(), isMap);
        editor->sendTuning(error);
    });
}
