/*
 * Checks the parameter table three ways. First, each row's identifier, kind, range, default and
 * global flag is compared with a fixed expectation. Second, floatValueText is checked for given
 * values, shapes and materials. Third, the processor's host-facing parameter list is checked.
 * Table position is the contract: the expected array is indexed by position, paramIndex must
 * return that same position, and the processor's parameter list must match it one for one. The geo
 * and decay texts depend on the live shape and material, so the last test sets those first through
 * setParamJS.
 */
#include <gtest/gtest.h>

#include "Parameters.h"
#include "PluginProcessor.h"

namespace {

// Kind 1 rows carry choice lists (mono and body are read as choices below). Kind 2 rows reach the
// host as switches (tune, ring). Kind 3 is the integer bendRange.
TEST(ParamTable, RowsKindsRangesDefaultsAndGlobals) {
    struct Row { const char* id; int kind; float min, max, def; bool global; };
    // The array is sized by numParams, so an initializer with more rows than the table fails to
    // compile.
    const Row expected[numParams] = {
        {"shape", 1, 0, 7, 0, false},     {"geo", 0, 0, 1, 0.111f, false},   {"pos", 0, 0, 1, 0.3f, false},
        {"imperf", 0, 0, 1, 0.15f, false}, {"tune", 2, 0, 1, 1, false},       {"material", 1, 0, 12, 2, false},
        {"decay", 0, 0, 1, 0.5f, false},  {"exciter", 1, 0, 2, 0, false},    {"hard", 0, 0, 1, 0.6f, false},
        {"inc", 0, 0, 1, 1, false},       {"iContact", 0, 0, 1, 0, false},   {"iBuzz", 0, 0, 1, 0, false},
        {"iMount", 0, 0, 1, 0, false},    {"iGlide", 0, 0, 1, 0, false},     {"iCouple", 0, 0, 1, 0, false},
        {"iSymp", 0, 0, 1, 0, false},     {"iSlice", 0, 0, 1, 0, false},     {"micClose", 0, 0, 1, 0.707f, false},
        {"mic2m", 0, 0, 1, 0.3f, false},  {"micAud", 0, 0, 1, 0.4f, false},  {"micAmb", 0, 0, 1, 0.15f, false},
        {"hall", 0, 0, 1, 0.575f, false}, {"dark", 0, 0, 1, 0.5f, false},    {"mono", 1, 0, 2, 0, false},
        {"glide", 0, 0, 1, 0, false},     {"ring", 2, 0, 1, 0, false},       {"vary", 0, 0, 1, 0.15f, false},
        {"body", 1, 0, 6, 0, false},      {"bodyMix", 0, 0, 1, 0.3f, false}, {"vol", 0, 0, 1, 0.7f, true},
        {"width", 0, 0, 1, 0.5f, true},   {"pan", 0, 0, 1, 0.5f, true},      {"velCurve", 0, 0, 1, 0.5f, true},
        {"bendRange", 3, 1, 24, 2, true},
    };
    const auto& defs = paramDefs();
    // Stops the test before the loop below indexes defs past its end.
    ASSERT_EQ(defs.size(), (size_t) numParams);
    for (int i = 0; i < numParams; ++i) {
        const auto& d = defs[(size_t) i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_STREQ(d.id, expected[i].id);
        EXPECT_EQ(d.kind, expected[i].kind);
        EXPECT_EQ(d.min, expected[i].min);
        EXPECT_EQ(d.max, expected[i].max);
        EXPECT_EQ(d.def, expected[i].def);  // single-precision defaults, compared exactly
        EXPECT_EQ(d.global, expected[i].global);
        // Each identifier must lead back to its own row, which also fails if two rows share an
        // identifier.
        EXPECT_EQ(paramIndex(d.id), i);
        // A choice list holds one entry per step from 0 to max; every choice row here starts at 0.
        if (d.kind == PDef::Choice) EXPECT_EQ(d.choices.size(), (size_t) d.max + 1);
        else EXPECT_TRUE(d.choices.empty());
    }
    // Row 16 is iSlice: its display name is not derived from its identifier.
    EXPECT_STREQ(defs[16].name, "Incidentals: Rift");
    EXPECT_EQ(defs[27].choices[3], "Guitar Body");
    EXPECT_EQ(defs[23].choices[1], "Mono (retrigger)");
    // An unknown identifier answers -1 instead of failing.
    EXPECT_EQ(paramIndex("strange"), -1);
    EXPECT_EQ(paramIndex("Geo"), -1);  // identifiers are case-sensitive
    // A null pointer is accepted and answers -1 too.
    EXPECT_EQ(paramIndex((const char*) nullptr), -1);
}

TEST(ParamTable, ValueTexts) {
    const int geo = paramIndex("geo");
    struct Case { const char* id; float v; float shape; float material; const char* text; };
    const Case cases[] = {
        {"geo", 0.5f, 0, 2, "Dimensions 5.50"},  {"geo", 0.5f, 1, 2, "Dimensions 4.50"},
        {"geo", 0.5f, 2, 2, "Aspect 2.00"},      {"geo", 0.5f, 3, 2, "Aspect 2.00"},
        {"geo", 0.5f, 4, 2, "Length 7.00"},      {"geo", 0.5f, 5, 2, "Iterations 2"},
        {"geo", 0.5f, 6, 2, "Curvature term 0.50"}, {"geo", 0.5f, 7, 2, "Dimension 0.75"},
        {"geo", 0.111f, 0, 2, "Dimensions 2.00"}, {"geo", 0.7f, 5, 2, "Iterations 2"},
        {"geo", 0.1f, 5, 2, "Iterations 0"},     {"geo", 1.0f, 5, 2, "Iterations 3"},
        {"micClose", 1.0f, 0, 2, "6.0 dB"},      {"micAmb", 0.15f, 0, 2, "-26.9 dB"},
        {"mic2m", 0.0f, 0, 2, "off"},            {"micAud", 0.02f, 0, 2, "off"},
        {"micAud", 0.0224f, 0, 2, "-60.0 dB"},   {"micClose", 0.707f, 0, 2, "-0.0 dB"},
        {"hall", 0.0f, 0, 2, "0.30 s"},          {"hall", 0.575f, 0, 2, "2.50 s"},
        {"hall", 1.0f, 0, 2, "12.00 s"},
        {"decay", 0.0f, 0, 2, "2.0 s"},          {"decay", 0.5f, 0, 2, "8.0 s"},
        {"decay", 1.0f, 0, 2, "32.0 s"},         {"decay", 0.5f, 0, 11, "40.0 s"},
        {"decay", 0.5f, 0, 10, "0.6 s"},
        {"glide", 0.5f, 0, 2, "0.50 s"},         {"glide", 1.0f, 0, 2, "2.00 s"},
        {"width", 0.5f, 0, 2, "100%"},           {"width", 0.0625f, 0, 2, "12%"},
        {"pan", 0.5f, 0, 2, "C"},                {"pan", 0.25f, 0, 2, "L 50"},
        {"pan", 1.0f, 0, 2, "R 100"},            {"pan", 0.0f, 0, 2, "L 100"},
        {"dark", 0.5f, 0, 2, "0.50"},            {"dark", 1.0f, 0, 2, "1.00"},
        {"pos", 0.3f, 0, 2, "30%"},              {"vol", 0.125f, 0, 2, "12%"},   // 12.5 goes to the even 12
        {"vol", 0.375f, 0, 2, "38%"},            {"iSlice", 1.0f, 0, 2, "100%"},
    };
    // Each failure prints the case's inputs, since several cases share an identifier.
    for (const auto& c : cases)
        EXPECT_EQ(floatValueText(paramIndex(c.id), c.v, c.shape, c.material), juce::String(c.text))
            << c.id << " at " << c.v << " (shape " << c.shape << ", material " << c.material << ")";
    // Out-of-range live values are clamped rather than trusted.
    EXPECT_EQ(floatValueText(geo, 0.5f, 42.0f, 2), "Dimension 0.75");
    // Material 99 is clamped to 12, whose decay scale gives 6.0 s where material 2 gives 8.0 s.
    EXPECT_EQ(floatValueText(paramIndex("decay"), 0.5f, 0, 99.0f), "6.0 s");
}

TEST(ParamLayout, HostSeesTableOrderAndLiveTexts) {
    QuorProcessor p;
    const auto& params = p.getParameters();
    // The host list must hold exactly one parameter per table row, in the same order as the table.
    ASSERT_EQ(params.size(), numParams);
    const auto& defs = paramDefs();
    for (int i = 0; i < numParams; ++i) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), juce::String(defs[(size_t) i].id));
        // Every parameter carries version hint 1.
        EXPECT_EQ(ranged->getVersionHint(), 1);
        // The length limit of 100 is large enough that the full display name should come back
        // untruncated.
        EXPECT_EQ(ranged->getName(100), juce::String(defs[(size_t) i].name));
    }
    EXPECT_EQ(p.apvts.getParameter("strange"), nullptr);
    // Switch rows become boolean parameters: tune's default 1 reads as on, ring's default 0 as
    // off.
    EXPECT_TRUE(dynamic_cast<juce::AudioParameterBool*>(p.apvts.getParameter("tune"))->get());
    EXPECT_FALSE(dynamic_cast<juce::AudioParameterBool*>(p.apvts.getParameter("ring"))->get());
    // The kind 3 row becomes an integer parameter with the table's range 1..24 and default 2.
    auto* bend = dynamic_cast<juce::AudioParameterInt*>(p.apvts.getParameter("bendRange"));
    ASSERT_NE(bend, nullptr);
    EXPECT_EQ(bend->getRange().getStart(), 1);
    EXPECT_EQ(bend->getRange().getEnd(), 24);
    EXPECT_EQ(bend->get(), 2);

    // The "geo" and "decay" texts follow the live object and material.
    auto* geo = p.apvts.getParameter("geo");
    // Changing the live shape alone must change how the same geo value is shown.
    p.setParamJS("shape", 2);
    EXPECT_EQ(geo->getText(0.5f, 100), "Aspect 2.00");
    p.setParamJS("shape", 5);
    EXPECT_EQ(geo->getText(0.5f, 100), "Iterations 2");
    // Material 11 gives 40.0 s at 0.5, matching floatValueText for the same inputs.
    p.setParamJS("material", 11);
    EXPECT_EQ(p.apvts.getParameter("decay")->getText(0.5f, 100), "40.0 s");
    EXPECT_EQ(p.apvts.getParameter("tune")->getText(1.0f, 100), "On");
}

} // namespace
