// What a host shows of the built VST3 and LV2 is what the instrument holds:
// all 34 values after a program is chosen in each way a host can choose one;
// whole steps for the bend range; the choices' scale points, integer marks
// and the maintainer as lilv reads the LV2 bundle; and no allocation on the
// host's own audio thread while the plug-in plays with automation from its
// first block.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

#include <cmath>
#include <iostream>
#include <thread>

#include "Parameters.h"
#include "load_built.h"
#include "counters.h"

namespace {

constexpr double rate = 48000;
constexpr int block = 512;
const char* const pluginUri = "urn:quorvane-instruments:dazurovuvaz-one";

bool isVst3(const juce::String& format) { return format == "VST3"; }

// The instrument's 34 parameters as the host lists them, in table order
// (matched by name: an LV2 host sorts them by symbol).
std::vector<juce::AudioProcessorParameter*> inTableOrder(juce::AudioPluginInstance& p) {
    std::vector<juce::AudioProcessorParameter*> out;
    for (const auto& d : paramDefs())
        for (auto* param : p.getParameters())
            if (param->getName(100) == juce::String(d.name)) out.push_back(param);
    return out;
}

juce::AudioProcessorParameter* byName(juce::AudioPluginInstance& p, const juce::String& name) {
    for (auto* param : p.getParameters())
        if (param->getName(100) == name) return param;
    return nullptr;
}

void playBlock(juce::AudioPluginInstance& p, juce::MidiBuffer& midi) {
    juce::AudioBuffer<float> buffer(2, block);
    buffer.clear();
    p.processBlock(buffer, midi);
    midi.clear();
}

// What a host does between its own steps: it plays blocks (a VST3 host sends
// what it changed with the next one, an LV2 plug-in reports its changes in its
// run call) and runs its message loop.
void hostTurn(juce::AudioPluginInstance& p) {
    juce::MidiBuffer none;
    playBlock(p, none);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

float normalised(const PDef& d, float value) {
    return (juce::jlimit(d.min, d.max, value) - d.min) / (d.max - d.min);
}

// Host values, normalised, away from the built-in sounds' own: the player's
// settings a program must leave alone, and sound settings it replaces.
std::vector<float> unusualValues() {
    std::vector<float> out;
    for (const auto& d : paramDefs()) {
        const int n = (int) std::lround(d.max - d.min);
        out.push_back(d.kind == PDef::Float ? 0.0371f + 0.0139f * (float) out.size()
                      : d.kind == PDef::Bool ? (d.def > 0.5f ? 0.0f : 1.0f)
                                             : (float) (n - 1) / (float) n);
    }
    return out;
}

// The values program `index` gives, normalised; global ones keep `before`.
std::vector<float> programValues(int index, const std::vector<float>& before) {
    const auto presets =
        juce::JSON::parse(juce::File(QUOR_SOURCE_DIR).getChildFile("web/presets.json").loadFileAsString());
    const auto p = presets[index].getProperty("p", {});
    std::vector<float> out;
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = paramDefs()[(size_t) row];
        const auto v = p.getProperty(d.id, {});
        out.push_back(d.global ? before[(size_t) row] : normalised(d, v.isVoid() ? d.def : (float) (double) v));
    }
    return out;
}

juce::String mismatches(const std::vector<juce::AudioProcessorParameter*>& params, const std::vector<float>& want) {
    juce::String out;
    for (int row = 0; row < numParams; ++row) {
        const float got = params[(size_t) row]->getValue();
        if (std::abs(got - want[(size_t) row]) > 1e-5f)
            out << paramDefs()[(size_t) row].id << " shows " << got << " for " << want[(size_t) row] << "; ";
    }
    return out;
}

// The built plug-in in one format, prepared, every parameter set by the host
// to unusualValues() and landed.
struct Unusual {
    std::unique_ptr<juce::AudioPluginInstance> p;
    std::vector<juce::AudioProcessorParameter*> params;
    std::vector<float> values = unusualValues();
};

Unusual loadWithUnusualValues(const juce::String& format) {
    Unusual u;
    juce::String error;
    u.p = loadBuilt(format, rate, block, error);
    EXPECT_NE(u.p, nullptr) << error;
    if (u.p == nullptr) return u;
    u.params = inTableOrder(*u.p);
    EXPECT_EQ((int) u.params.size(), numParams);
    u.p->prepareToPlay(rate, block);
    for (size_t row = 0; row < u.params.size(); ++row) u.params[row]->setValueNotifyingHost(u.values[row]);
    for (int i = 0; i < 5; ++i) hostTurn(*u.p);
    EXPECT_EQ(mismatches(u.params, u.values), "");
    return u;
}

// Host turns until the host reads `want` (a program reaches a VST3 host
// through the worker and the plug-in's own message thread, which run in their
// own time), or a bound of turns far beyond that time; what is still wrong.
juce::String untilHostReads(juce::AudioPluginInstance& p, const std::vector<juce::AudioProcessorParameter*>& params,
                            const std::vector<float>& want) {
    juce::String wrong = mismatches(params, want);
    for (int turn = 0; turn < 300 && wrong.isNotEmpty(); ++turn) {
        hostTurn(p);
        wrong = mismatches(params, want);
    }
    return wrong;
}

enum class Way { hostList, programParameter, midiProgramChange };

struct ProgramCase {
    const char* format;
    Way way;
    int program;  // for a MIDI program change: the message's number
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.format << (c.way == Way::hostList ? " program list " : c.way == Way::programParameter ? " Program parameter "
                                                                                                  : " MIDI program change ")
        << c.program;
}

class ChosenProgram : public ::testing::TestWithParam<ProgramCase> {};

// After a program is chosen, and a short turn of blocks and messages, the host
// reads every one of the 34 values the program gave (the player's five kept)
// and stays there.
TEST_P(ChosenProgram, HostShowsEveryValueTheProgramSet) {
    const auto& c = GetParam();
    auto loaded = loadWithUnusualValues(c.format);
    ASSERT_EQ((int) loaded.params.size(), numParams);
    auto& p = loaded.p;
    const auto& params = loaded.params;
    const auto& before = loaded.values;

    const int program = c.program % 30;
    // An LV2 host may list the programs in an order of its own.
    const auto name = juce::JSON::parse(juce::File(QUOR_SOURCE_DIR).getChildFile("web/presets.json").loadFileAsString())
                          [program].getProperty("name", {}).toString();
    int listed = -1;
    for (int i = 0; i < p->getNumPrograms(); ++i)
        if (p->getProgramName(i) == name) listed = i;
    ASSERT_GE(listed, 0) << name;

    juce::MidiBuffer midi;
    switch (c.way) {
        case Way::hostList: p->setCurrentProgram(listed); break;
        case Way::programParameter: {
            auto* param = byName(*p, "Program");
            ASSERT_NE(param, nullptr);
            ASSERT_EQ(param->getNumSteps(), 30);
            param->setValueNotifyingHost((float) listed / 29.0f);
            break;
        }
        case Way::midiProgramChange:
            midi.addEvent(juce::MidiMessage::programChange(1, c.program), 100);
            playBlock(*p, midi);
            break;
    }

    const auto want = programValues(program, before);
    EXPECT_EQ(untilHostReads(*p, params, want), "");
    // Nothing stale arrives later.
    for (int turn = 0; turn < 20; ++turn) hostTurn(*p);
    EXPECT_EQ(mismatches(params, want), "");
    if (isVst3(c.format)) EXPECT_EQ(p->getCurrentProgram(), program);
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, ChosenProgram,
                         ::testing::Values(ProgramCase{"VST3", Way::hostList, 24},
                                           ProgramCase{"VST3", Way::programParameter, 13},
                                           ProgramCase{"VST3", Way::midiProgramChange, 35},
                                           ProgramCase{"LV2", Way::hostList, 24},
                                           ProgramCase{"LV2", Way::midiProgramChange, 35}));

// VST3 carries steps and units: the bend range has 24 whole steps, and each
// parameter's label is the unit its value text ends with.
TEST(HostedVst3, StepsAndUnits) {
    juce::String error;
    auto p = loadBuilt("VST3", rate, block, error);
    ASSERT_NE(p, nullptr) << error;
    auto* bend = byName(*p, "Bend range");
    ASSERT_NE(bend, nullptr);
    EXPECT_TRUE(bend->isDiscrete());
    EXPECT_EQ(bend->getNumSteps(), 24);
    const std::pair<const char*, const char*> units[] = {
        {"Bend range", "st"}, {"Hall decay", "s"}, {"Decay", "s"},  {"Glide", "s"},     {"Mic: Close", "dB"},
        {"Mic: Ambience", "dB"}, {"Width", "%"},  {"Hardness", "%"}, {"Volume", "%"},    {"Pan", ""},
        {"Geometry", ""},       {"Hall darkness", ""}, {"Object", ""}, {"Tune to note", ""}};
    for (const auto& [name, unit] : units) {
        auto* param = byName(*p, name);
        ASSERT_NE(param, nullptr) << name;
        EXPECT_EQ(param->getLabel(), juce::String(unit)) << name;
    }
}

// Where a host may leave each parameter: a float anywhere, a switch, a
// choice or an integer between two of its steps (as a validator does), the
// k-th value of a sequence that differs for every k.
std::vector<float> betweenSteps(int k) {
    std::vector<float> out;
    for (const auto& d : paramDefs()) {
        const float n = std::round(d.max - d.min);
        const float x = std::fmod(0.1173f + 0.3719f * (float) (out.size() + 7 * (size_t) k), 1.0f);
        const float past = (out.size() + (size_t) k) % 2 == 0 ? 0.38f : 0.66f;  // below or above the middle
        out.push_back(d.kind == PDef::Float ? x : (std::floor(x * n) + past) / n);
    }
    return out;
}

// What the instrument keeps of those: floats as they are, the others on the
// nearest step.
std::vector<float> onSteps(const std::vector<float>& values) {
    std::vector<float> out;
    for (int row = 0; row < numParams; ++row) {
        const PDef& d = paramDefs()[(size_t) row];
        const float n = std::round(d.max - d.min);
        const float v = values[(size_t) row];
        out.push_back(d.kind == PDef::Float ? v : std::round(v * n) / n);
    }
    return out;
}

// A host sets every parameter between its steps and saves; then, one
// parameter at a time, it moves that one between its steps again and
// restores the save (what a validator does). Each time the host reads every
// parameter exactly as saved, on its step, also later, and the state saved
// again is the same bytes.
TEST(HostedVst3, RestoredStateIsWhatTheHostReads) {
    juce::String error;
    auto p = loadBuilt("VST3", rate, block, error);
    ASSERT_NE(p, nullptr) << error;
    auto params = inTableOrder(*p);
    ASSERT_EQ((int) params.size(), numParams);
    p->prepareToPlay(rate, block);

    const auto set = betweenSteps(0);
    for (int row = 0; row < numParams; ++row) params[(size_t) row]->setValue(set[(size_t) row]);
    for (int i = 0; i < 5; ++i) hostTurn(*p);
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    const auto want = onSteps(set);

    for (int row = 0; row < numParams; ++row) {
        params[(size_t) row]->setValue(betweenSteps(row + 1)[(size_t) row]);
        p->setStateInformation(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(mismatches(params, want), "") << "after moving " << paramDefs()[(size_t) row].id;
    }
    for (int i = 0; i < 20; ++i) hostTurn(*p);
    EXPECT_EQ(mismatches(params, want), "");
    juce::MemoryBlock again;
    p->getStateInformation(again);
    EXPECT_TRUE(again == saved);
    p->releaseResources();
}

struct RestoreCase {
    Way way;
    bool programHeard;  // the restore waits until the host reads the program's values
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << (c.way == Way::hostList ? "program list" : c.way == Way::programParameter ? "Program parameter"
                                                                                   : "MIDI program change")
        << (c.programHeard ? ", restored once heard" : ", restored at once");
}

class RestoreAfterProgram : public ::testing::TestWithParam<RestoreCase> {};

// A program is chosen and a state is restored, at once (a host that opens a
// project over the sound it was playing: the program may still wait for the
// worker, or be on its way to the host) or once the host reads the program:
// the restored state stays, in the instrument and in what the host reads,
// whatever the program change left on its way.
TEST_P(RestoreAfterProgram, RestoredStateStays) {
    const auto c = GetParam();
    auto loaded = loadWithUnusualValues("VST3");
    ASSERT_EQ((int) loaded.params.size(), numParams);
    auto& p = loaded.p;
    const auto& params = loaded.params;
    const auto& want = loaded.values;
    juce::MemoryBlock saved;
    p->getStateInformation(saved);

    constexpr int program = 13;
    juce::MidiBuffer midi;
    switch (c.way) {
        case Way::hostList: p->setCurrentProgram(program); break;
        case Way::programParameter: byName(*p, "Program")->setValueNotifyingHost(program / 29.0f); break;
        case Way::midiProgramChange:
            midi.addEvent(juce::MidiMessage::programChange(1, program), 0);
            playBlock(*p, midi);
            break;
    }
    if (c.programHeard) ASSERT_EQ(untilHostReads(*p, params, programValues(program, want)), "");
    p->setStateInformation(saved.getData(), (int) saved.getSize());

    // Edits already on their way when the restore came may pass through the
    // host first; then the restored values, and nothing stale after them.
    EXPECT_EQ(untilHostReads(*p, params, want), "");
    for (int i = 0; i < 20; ++i) hostTurn(*p);
    EXPECT_EQ(mismatches(params, want), "");
    juce::MemoryBlock again;
    p->getStateInformation(again);
    auto xmlOf = [](const juce::MemoryBlock& b) {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
        return xml != nullptr ? xml->toString(juce::XmlElement::TextFormat().singleLine()) : juce::String();
    };
    EXPECT_EQ(xmlOf(again), xmlOf(saved));
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Ways, RestoreAfterProgram,
                         ::testing::Values(RestoreCase{Way::hostList, false}, RestoreCase{Way::programParameter, false},
                                           RestoreCase{Way::midiProgramChange, false},
                                           RestoreCase{Way::hostList, true}, RestoreCase{Way::midiProgramChange, true}));

// What pluginval's hard run meets, reduced: a host sets "Program" from a
// thread of its own and then saves. JUCE 7's VST3 host applies the program
// when it saves (it flushes its queued edits first), on its own thread; the
// framework's VST3 layer then reports the values the program set only
// asynchronously (as edits from the plug-in's message thread, or with the
// next processed block), so a host that reads its view at once still shows
// the values before the program while the state it saved holds the
// program's. The instrument's part is that the host's view follows; the
// window before it does is printed.
TEST(HostedVst3, ProgramFromAHostThreadReachesTheHostViewLater) {
    auto loaded = loadWithUnusualValues("VST3");
    ASSERT_EQ((int) loaded.params.size(), numParams);
    auto& p = loaded.p;
    const auto& params = loaded.params;
    constexpr int program = 13;
    std::thread([&] { byName(*p, "Program")->setValue(program / 29.0f); }).join();
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    const auto want = programValues(program, loaded.values);
    int differ = 0;
    for (int row = 0; row < numParams; ++row)
        if (std::abs(params[(size_t) row]->getValue() - want[(size_t) row]) > 1e-5f) ++differ;
    std::cout << "host's view right after the save: " << differ << " of " << numParams
              << " values still before the program\n";
    EXPECT_EQ(untilHostReads(*p, params, want), "");
    p->releaseResources();
}

// lilv's reading of the LV2 bundle.
class Lv2Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        world = lilv_world_new();
        const auto dir = juce::File(QUOR_LV2_DIR_PATH).getChildFile("Quorvane Dazurovuvaz One.lv2");
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (dir.getFullPathName() + "/").toRawUTF8());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode(pluginUri));
        // Loads the description files beside the manifest.
        if (plugin != nullptr) lilv_world_load_resource(world, uriNode(pluginUri));
    }
    void TearDown() override {
        for (auto* n : nodes) lilv_node_free(n);
        lilv_world_free(world);
    }

    const LilvNode* uriNode(const juce::String& uri) {
        nodes.push_back(lilv_new_uri(world, uri.toRawUTF8()));
        return nodes.back();
    }
    const LilvNode* param(const char* id) { return uriNode(juce::String(pluginUri) + ":" + id); }
    bool has(const LilvNode* subject, const char* predicate, const char* object) {
        return lilv_world_ask(world, subject, uriNode(predicate), uriNode(object));
    }
    // A literal or URI as text, "" when absent.
    juce::String text(LilvNode* node) {
        if (node == nullptr) return {};
        const juce::String s = lilv_node_is_uri(node) ? lilv_node_as_uri(node) : lilv_node_as_string(node);
        lilv_node_free(node);
        return s;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;
};

// Every choice lists its names in order with the real values 0..N, and is an
// integer enumeration; switches are integer toggles; the bend range is an
// integer in semitones with no list; float parameters are neither. Each has
// its real range.
TEST_F(Lv2Bundle, DiscreteParametersCarryTheirRealValues) {
    ASSERT_NE(plugin, nullptr);
    for (const auto& d : paramDefs()) {
        SCOPED_TRACE(d.id);
        const auto* node = param(d.id);
        const bool discrete = d.kind != PDef::Float;
        EXPECT_EQ(has(node, LV2_CORE__portProperty, LV2_CORE__integer), discrete);
        EXPECT_EQ(has(node, LV2_CORE__portProperty, LV2_CORE__enumeration),
                  d.kind == PDef::Choice || d.kind == PDef::Bool);
        EXPECT_EQ(has(node, LV2_CORE__portProperty, LV2_CORE__toggled), d.kind == PDef::Bool);
        EXPECT_EQ(text(lilv_world_get(world, node, uriNode(LV2_CORE__minimum), nullptr)).getFloatValue(), d.min);
        EXPECT_EQ(text(lilv_world_get(world, node, uriNode(LV2_CORE__maximum), nullptr)).getFloatValue(), d.max);
        EXPECT_EQ(has(node, LV2_UNITS__unit, LV2_UNITS__semitone12TET),
                  d.kind == PDef::Int);

        std::vector<std::pair<float, juce::String>> points;
        LilvNodes* found = lilv_world_find_nodes(world, node, uriNode(LV2_CORE__scalePoint), nullptr);
        LILV_FOREACH (nodes, i, found) {
            const LilvNode* point = lilv_nodes_get(found, i);
            LilvNode* value = lilv_world_get(world, point, uriNode(LILV_NS_RDF "value"),
                                             nullptr);
            const float v = value != nullptr ? lilv_node_as_float(value) : -1.0f;
            lilv_node_free(value);
            points.emplace_back(v, text(lilv_world_get(world, point,
                                                       uriNode(LILV_NS_RDFS "label"), nullptr)));
        }
        lilv_nodes_free(found);
        std::sort(points.begin(), points.end());

        std::vector<juce::String> names;
        if (d.kind == PDef::Choice)
            for (const auto& c : d.choices) names.push_back(juce::String::fromUTF8(c.c_str()));
        if (d.kind == PDef::Bool) names = {"Off", "On"};
        ASSERT_EQ(points.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(points[i].first, (float) i);
            EXPECT_EQ(points[i].second, names[i]);
        }
    }
}

// The maintainer has a homepage and a mailbox of the company's (not the
// description file itself, which is what an empty <> resolves to), and the
// description is a sentence, not the product name again.
TEST_F(Lv2Bundle, NamesItsMakerAndSaysWhatItIs) {
    ASSERT_NE(plugin, nullptr);
    const auto homepage = text(lilv_plugin_get_author_homepage(plugin));
    const auto email = text(lilv_plugin_get_author_email(plugin));
    EXPECT_TRUE(homepage.startsWith("https://")) << homepage;
    EXPECT_TRUE(email.startsWith("mailto:") && email.contains("@")) << email;
    EXPECT_EQ(email.fromFirstOccurrenceOf("@", false, false), homepage.fromFirstOccurrenceOf("://", false, false));
    EXPECT_FALSE(text(lilv_plugin_get_author_name(plugin)).isEmpty());
    const auto description = text(lilv_world_get(world, lilv_plugin_get_uri(plugin),
                                                 uriNode(LILV_NS_DOAP "description"), nullptr));
    EXPECT_TRUE(description.endsWith(".") && description.length() > 40) << description;
}

// The built-in presets say they are the plug-in's own (a host takes a
// preset with no comment for the user's), and the property their states hold
// the program number in is described; the editor asks for no extension data
// that is a feature and offers no feature that is extension data.
TEST_F(Lv2Bundle, PresetsAreThePluginsOwnAndTheEditorsListsHoldTheRightKinds) {
    ASSERT_NE(plugin, nullptr);
    LilvNodes* presets = lilv_plugin_get_related(plugin, uriNode(LV2_PRESETS__Preset));
    EXPECT_EQ(lilv_nodes_size(presets), 30u);
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        EXPECT_FALSE(text(lilv_world_get(world, preset, uriNode(LILV_NS_RDFS "comment"), nullptr)).isEmpty())
            << lilv_node_as_uri(preset);
    }
    lilv_nodes_free(presets);
    const auto* program = uriNode(juce::String(pluginUri) + ":Program");
    EXPECT_TRUE(has(program, LILV_NS_RDF "type", LILV_NS_RDF "Property"));
    EXPECT_TRUE(has(program, LILV_NS_RDFS "range", LILV_NS_XSD "int"));

    const auto* ui = uriNode(juce::String(pluginUri) + ":UI");
    lilv_world_load_resource(world, ui);
    EXPECT_FALSE(has(ui, LV2_CORE__extensionData, LV2_UI__noUserResize));
    EXPECT_TRUE(has(ui, LV2_CORE__extensionData, LV2_OPTIONS__interface));
    EXPECT_FALSE(has(ui, LV2_CORE__optionalFeature, LV2_OPTIONS__interface));
    EXPECT_TRUE(has(ui, LV2_CORE__optionalFeature, LV2_UI__resize));
}

class AudioThread : public ::testing::TestWithParam<const char*> {};

// A host's audio thread, new to the plug-in, plays notes while the host moves
// parameters from the very first block: neither the plug-in nor the dynamic
// loader (the thread-local storage of a module loaded with dlopen) allocates
// there.
TEST_P(AudioThread, PlaysWithAutomationWithoutAllocating) {
    if (!quortest::mallocCounting()) GTEST_SKIP() << "the allocator is the sanitizer's";
    juce::String error;
    auto p = loadBuilt(GetParam(), rate, block, error);
    ASSERT_NE(p, nullptr) << error;
    auto params = inTableOrder(*p);
    ASSERT_EQ((int) params.size(), numParams);
    p->prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    // JUCE's VST3 host grows its own event list the first time it passes
    // notes on; a few blocks of notes here, with no parameter moved, give it
    // its size before the audio thread starts.
    for (int b = 0; b < 4; ++b) {
        for (int n = 0; n < 4; ++n) midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n, (juce::uint8) 1), n);
        midi.addEvent(juce::MidiMessage::allNotesOff(1), 100);
        buffer.clear();
        p->processBlock(buffer, midi);
        midi.clear();
    }

    std::size_t allocations = 0;
    std::thread audio([&] {
        const quortest::MallocScope scope;
        for (int b = 0; b < 200; ++b) {
            // Automation: a sweep of the pan and the hardness, a choice every
            // 50 blocks and the bend range, all set from this thread.
            params[(size_t) paramIndex("pan")]->setValue((float) (b % 20) / 19.0f);
            params[(size_t) paramIndex("hard")]->setValue((float) (b % 7) / 6.0f);
            if (b % 50 == 0) params[(size_t) paramIndex("material")]->setValue((float) (b / 50) / 12.0f);
            params[(size_t) paramIndex("bendRange")]->setValue((float) (b % 24) / 23.0f);
            midi.clear();
            if (b % 10 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 48 + b % 24, (juce::uint8) 100), b % block);
            if (b % 10 == 5) midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (b - 5) % 24), 0);
            buffer.clear();
            p->processBlock(buffer, midi);
        }
        allocations = scope.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioThread, ::testing::Values("VST3", "LV2"));

} // namespace
