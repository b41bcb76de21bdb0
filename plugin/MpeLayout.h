#pragma once
// The MPE zones in force: how many member channels the lower zone (manager
// channel 1) and the upper zone (manager channel 16) have, and each zone's
// member bend range. The MIDI stream sets them (the configuration message,
// RPN 6, and RPN 0 on a member channel), and so does the page's "MPE"
// switch; they travel between the threads packed in one atomic word and are
// saved with the plug-in's state as the text "lower upper lowerRange
// upperRange". Channels are 0-based here (0 is MIDI channel 1).

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>

struct MpeLayout {
    static constexpr int maxMembers = 15;
    static constexpr int defaultRange = 48;  // semitones, after every configuration message
    static constexpr int maxRange = 96;

    int lower = 0, upper = 0;  // member channels, 0 (no zone) .. 15
    int lowerRange = defaultRange, upperRange = defaultRange;

    bool operator==(const MpeLayout&) const = default;
    bool active() const noexcept { return lower > 0 || upper > 0; }

    // What the "MPE" switch turns on: the lower zone over every channel.
    static MpeLayout switchedOn() noexcept { return {maxMembers, 0, defaultRange, defaultRange}; }

    // The zone a channel belongs to (0 lower, 1 upper, -1 none); its manager
    // channel counts.
    int zoneOf(int chan) const noexcept {
        if (lower > 0 && chan >= 0 && chan <= lower) return 0;
        if (upper > 0 && chan <= 15 && chan >= 15 - upper) return 1;
        return -1;
    }
    bool isManager(int chan) const noexcept { return (lower > 0 && chan == 0) || (upper > 0 && chan == 15); }
    int managerOf(int zone) const noexcept { return zone == 0 ? 0 : 15; }
    int range(int zone) const noexcept { return zone == 0 ? lowerRange : upperRange; }

    // A configuration message for a zone: member counts above 15 count as
    // 15, the zone's member range returns to 48, and the other zone gives up
    // the channels the new one takes (ending when none are left).
    void configure(int zone, int members) noexcept {
        members = std::clamp(members, 0, maxMembers);
        if (zone == 0) {
            lower = members;
            lowerRange = defaultRange;
            upper = std::max(0, std::min(upper, 14 - members));
        } else {
            upper = members;
            upperRange = defaultRange;
            lower = std::max(0, std::min(lower, 14 - members));
        }
    }
    void setRange(int zone, int semitones) noexcept {
        (zone == 0 ? lowerRange : upperRange) = std::clamp(semitones, 0, maxRange);
    }

    std::uint32_t pack() const noexcept {
        return (std::uint32_t) lower | (std::uint32_t) upper << 4 | (std::uint32_t) lowerRange << 8 |
               (std::uint32_t) upperRange << 16;
    }
    static MpeLayout unpack(std::uint32_t w) noexcept {
        MpeLayout m;
        m.lower = std::min((int) (w & 15u), maxMembers);
        m.upper = std::min((int) (w >> 4 & 15u), maxMembers);
        m.lowerRange = std::min((int) (w >> 8 & 255u), maxRange);
        m.upperRange = std::min((int) (w >> 16 & 255u), maxRange);
        if (m.lower + m.upper > 14 && m.upper > 0) m.upper = std::max(0, 14 - m.lower);
        return m;
    }

    juce::String toText() const {
        return juce::String(lower) + " " + juce::String(upper) + " " + juce::String(lowerRange) + " " +
               juce::String(upperRange);
    }
    // Anything but four whole numbers in range reads as no zone, as does a
    // state saved before zones were kept.
    static MpeLayout fromText(const juce::String& text) {
        juce::StringArray parts;
        parts.addTokens(text, " ", "");
        parts.removeEmptyStrings();
        if (parts.size() != 4) return {};
        int v[4];
        for (int i = 0; i < 4; ++i) {
            if (!parts[i].containsOnly("0123456789") || parts[i].length() > 3) return {};
            v[i] = parts[i].getIntValue();
        }
        if (v[0] > maxMembers || v[1] > maxMembers || v[2] > maxRange || v[3] > maxRange) return {};
        MpeLayout m{v[0], v[1], v[2], v[3]};
        if (m.lower + m.upper > 14 && m.upper > 0) m.upper = std::max(0, 14 - m.lower);
        return m;
    }
};
