// Soak: the real processor for a long stretch of audio under random MIDI
// (bursts of 64 note-ons at one sample, pedal, bend, mod wheel, program
// changes, panics, other controllers, system messages; MPE streams: zones
// configured and ended by random configuration messages, some with too many
// members or off the manager channels, member bend ranges, the "MPE" switch,
// and notes with bends, pressure, timbre and aftertouch on all 16 channels),
// random automation of
// all 34 parameters, random block sizes from 1 to 4096 (now and then longer
// than the prepared maximum) and re-preparation at random rates from 22050 to
// 192000 Hz. Host programs and state save/restore are mixed in between blocks.
// The worker's turns run on this thread every 8 ms of audio, as the offline
// renderer runs them, so a seed replays the same run.
//
// Checked all the way: every output sample and every published value is
// finite; no voice's energy is non-finite or above the engine's cap; while
// width and pan rest at their neutral values the output never exceeds the
// clipper's bound of 1; the block callback neither allocates nor takes a
// blocking lock.
//
//   quor_soak [--seconds S] [--seed N]      (S seconds of audio, default 600)
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "PluginProcessor.h"
#include "counters.h"
#include "processor_access.h"

namespace {

struct Figures {
    double audioSeconds = 0, neutralSeconds = 0;
    long long blocks = 0, prepares = 0, noteOns = 0, bursts = 0, programChanges = 0, automation = 0, states = 0;
    long long energyCapped = 0, oversizedBlocks = 0, mpeMessages = 0, zoneMessages = 0;
    float peak = 0, neutralPeak = 0;
    double maxEnergy = 0;
    std::size_t allocations = 0, locks = 0;
    long long nonFinite = 0, vizNonFinite = 0, energyFaults = 0, boundFaults = 0;
};

class Soak {
public:
    Soak(unsigned seed, double length) : rng(seed), seconds(length) { p.stopThread(4000); }

    int run() {
        const auto started = std::chrono::steady_clock::now();
        prepare();
        while (f.audioSeconds < seconds) {
            if (f.audioSeconds >= nextPrepare) prepare();
            if (f.audioSeconds >= nextPhase) switchPhase();
            const int n = blockLength();
            betweenBlocks(n);
            block(n);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        report(wall);
        const bool ok = f.nonFinite == 0 && f.vizNonFinite == 0 && f.energyFaults == 0 && f.boundFaults == 0 &&
                        f.allocations == 0 && f.locks == 0 && f.neutralSeconds > 0;
        std::printf("soak: %s\n", ok ? "PASSED" : "FAILED");
        return ok ? 0 : 1;
    }

private:
    QuorProcessor p;
    std::mt19937 rng;
    double seconds;
    Figures f;

    double sr = 48000;
    int maxBlock = 512;
    double nextPrepare = 0, nextPhase = 0, nextTurnMs = 0, clockMs = 0;
    bool neutral = false;
    std::vector<int> sounding;  // notes started and not yet released
    juce::AudioBuffer<float> buffer{2, 8192};
    juce::MidiBuffer midi;

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    bool chance(double x) { return real(0, 1) < x; }

    void setNormalised(int row, float v) {
        if (auto* param = p.apvts.getParameter(paramDefs()[(size_t) row].id)) param->setValueNotifyingHost(v);
    }

    void prepare() {
        static const double rates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
        sr = chance(0.75) ? rates[uniform(0, 7)] : std::round(real(22050, 192000));
        maxBlock = chance(0.15) ? uniform(1, 64) : uniform(1, 4096);
        p.prepareToPlay(sr, maxBlock);
        ++f.prepares;
        nextPrepare = f.audioSeconds + real(3, 20);
        turn();
    }

    // Neutral phases hold width and pan at the middle, so the clipper's bound
    // can be checked once their glides have settled.
    void switchPhase() {
        neutral = !neutral;
        if (neutral) {
            setNormalised(paramIndex("width"), 0.5f);
            setNormalised(paramIndex("pan"), 0.5f);
        }
        nextPhase = f.audioSeconds + real(4, 15);
    }

    void turn() { p.workerTurn((juce::uint32) clockMs); }

    // Rates are per second of audio, whatever the block size.
    bool perSecond(double rate, int n) { return chance(rate * n / sr); }

    void betweenBlocks(int n) {
        // Automation of any of the 34 parameters, as a host sends it.
        for (int k = std::poisson_distribution<int>(25.0 * n / sr)(rng); k > 0; --k) {
            const int row = uniform(0, numParams - 1);
            if (neutral && (row == paramIndex("width") || row == paramIndex("pan"))) continue;
            const float v = chance(0.2) ? (float) uniform(0, 1) : (float) real(0, 1);
            setNormalised(row, v);
            ++f.automation;
        }
        if (perSecond(0.5, n)) {
            p.setCurrentProgram(uniform(-2, 32));
            ++f.programChanges;
        }
        if (perSecond(0.2, n)) {
            // Save and restore, as a host reopening a project does.
            juce::MemoryBlock state;
            p.getStateInformation(state);
            p.setStateInformation(state.getData(), (int) state.getSize());
            ++f.states;
        }
        if (perSecond(2, n)) p.playNote({NoteRecord::Note, uniform(0, 127), (float) real(0, 1)});
        if (perSecond(0.5, n)) p.playNote({NoteRecord::Pedal, uniform(0, 1), 0});
        if (perSecond(0.05, n)) p.playNote({NoteRecord::Panic, 0, 0});
        if (perSecond(0.1, n)) p.setMpeSwitch(chance(0.5));
    }

    // An RPN as a controller sends it; now and then without its data entry.
    void addRpn(int channel, int param, int value, int at) {
        using M = juce::MidiMessage;
        midi.addEvent(M::controllerEvent(channel, 101, param >> 7), at);
        midi.addEvent(M::controllerEvent(channel, 100, param & 127), at);
        if (!chance(0.1)) midi.addEvent(M::controllerEvent(channel, 6, value), at);
    }

    void addMpe(int n) {
        using M = juce::MidiMessage;
        if (perSecond(0.5, n)) {
            const int channel = chance(0.8) ? (chance(0.5) ? 1 : 16) : uniform(1, 16);
            addRpn(channel, 6, chance(0.2) ? uniform(0, 127) : uniform(0, 15), uniform(0, n - 1));
            ++f.zoneMessages;
        }
        if (perSecond(0.3, n)) {
            addRpn(uniform(1, 16), 0, uniform(0, 127), uniform(0, n - 1));
            ++f.zoneMessages;
        }
        // A stream of fingers: about 300 messages a second over all channels.
        for (int e = std::poisson_distribution<int>(300.0 * n / sr)(rng); e > 0; --e) {
            const int at = uniform(0, n - 1), channel = uniform(1, 16), note = uniform(0, 127);
            switch (uniform(0, 6)) {
                case 0: midi.addEvent(M::noteOn(channel, note, (juce::uint8) uniform(1, 127)), at); break;
                case 1: midi.addEvent(M::noteOff(channel, note, (juce::uint8) uniform(0, 127)), at); break;
                case 2: midi.addEvent(M::pitchWheel(channel, uniform(0, 16383)), at); break;
                case 3: midi.addEvent(M::channelPressureChange(channel, uniform(0, 127)), at); break;
                case 4: midi.addEvent(M::controllerEvent(channel, 74, uniform(0, 127)), at); break;
                case 5: midi.addEvent(M::aftertouchChange(channel, note, uniform(0, 127)), at); break;
                default: midi.addEvent(M::pitchWheel(chance(0.5) ? 1 : 16, uniform(0, 16383)), at); break;
            }
            ++f.mpeMessages;
        }
    }

    void addMidi(int n) {
        using M = juce::MidiMessage;
        midi.clear();
        const int channel = uniform(1, 16);
        const int events = std::poisson_distribution<int>(40.0 * n / sr)(rng);  // about 40 a second
        for (int e = 0; e < events; ++e) {
            const int at = uniform(0, n - 1);
            const int kind = uniform(0, 99);
            if (kind < 45) {
                const int note = uniform(0, 127);
                midi.addEvent(M::noteOn(channel, note, (juce::uint8) uniform(1, 127)), at);
                sounding.push_back(note);
                ++f.noteOns;
            } else if (kind < 80) {
                if (sounding.empty()) continue;
                const size_t i = (size_t) uniform(0, (int) sounding.size() - 1);
                const int note = sounding[i];
                sounding.erase(sounding.begin() + (long) i);
                midi.addEvent(chance(0.3) ? M::noteOn(channel, note, (juce::uint8) 0)
                                          : M::noteOff(channel, note, (juce::uint8) uniform(0, 127)),
                              at);
            } else if (kind < 86) {
                midi.addEvent(M::controllerEvent(channel, 64, chance(0.5) ? 127 : uniform(0, 127)), at);
            } else if (kind < 92) {
                midi.addEvent(M::pitchWheel(channel, uniform(0, 16383)), at);
            } else if (kind < 96) {
                midi.addEvent(M::controllerEvent(channel, 1, uniform(0, 127)), at);
            } else if (kind < 97) {
                midi.addEvent(M::programChange(channel, uniform(0, 127)), at);
                ++f.programChanges;
            } else if (kind < 98) {
                midi.addEvent(M::controllerEvent(channel, chance(0.5) ? 120 : 123, 0), at);
            } else if (kind < 99) {
                midi.addEvent(M::controllerEvent(channel, uniform(0, 127), uniform(0, 127)), at);
            } else {
                const juce::uint8 sysex[24] = {0xf0, 0x7d, 1, 2, 3};
                midi.addEvent(sysex, 24, at);
            }
        }
        // A burst: 64 note-ons at one sample.
        if (perSecond(0.4, n)) {
            const int at = uniform(0, n - 1);
            for (int i = 0; i < 64; ++i) {
                const int note = uniform(0, 127);
                midi.addEvent(M::noteOn(channel, note, (juce::uint8) uniform(1, 127)), at);
                sounding.push_back(note);
            }
            f.noteOns += 64;
            ++f.bursts;
        }
        // Keep the list of sounding notes bounded; the rest hang until a panic.
        if (sounding.size() > 200) sounding.erase(sounding.begin(), sounding.begin() + 100);
        addMpe(n);
    }

    // A pan glide still q away from the middle folds up to sin(q pi / 2) of
    // one side into the other, so a full-scale sample can end above 1 by that
    // much; it must be far below half a float step at 1 (6e-8) before the
    // bound can be asked for.
    bool neutralSettled() const {
        const auto& out = quortest::inner(p).output;
        return neutral && std::abs(out.width.current - 1.0) < 1e-9 && std::abs(out.pan.current) < 1e-9 &&
               out.width.target == 1.0 && out.pan.target == 0.0;
    }

    int blockLength() {
        if (chance(0.01)) {
            ++f.oversizedBlocks;
            return uniform(maxBlock, 4096);  // a host that sends more than it announced
        }
        return uniform(1, maxBlock);
    }

    void block(int n) {
        addMidi(n);
        buffer.setSize(2, n, false, false, true);
        const bool checkBound = neutralSettled();
        {
            quortest::AllocScope alloc;
            quortest::LockScope lock;
            p.processBlock(buffer, midi);
            f.allocations += alloc.count();
            f.locks += lock.count();
        }
        ++f.blocks;

        for (int c = 0; c < 2; ++c) {
            const float* x = buffer.getReadPointer(c);
            for (int i = 0; i < n; ++i) {
                if (!std::isfinite(x[i])) {
                    if (f.nonFinite++ == 0) std::printf("non-finite output at %.3f s\n", f.audioSeconds);
                    continue;
                }
                const float a = std::abs(x[i]);
                f.peak = std::max(f.peak, a);
                if (checkBound) {
                    f.neutralPeak = std::max(f.neutralPeak, a);
                    if (a > 1.0f && f.boundFaults++ == 0)
                        std::printf("output %g above 1 with width and pan neutral at %.3f s\n", x[i], f.audioSeconds);
                }
            }
        }
        if (checkBound) f.neutralSeconds += n / sr;
        for (float v : p.telemetry().snapshot().viz) f.vizNonFinite += std::isfinite(v) ? 0 : 1;
        for (const auto& v : quortest::inner(p).engine.voices) {
            if (!std::isfinite(v.E) || v.E > 30.0 || v.E < 0) {
                if (f.energyFaults++ == 0) std::printf("voice energy %g at %.3f s\n", v.E, f.audioSeconds);
                continue;
            }
            f.maxEnergy = std::max(f.maxEnergy, v.E);
            f.energyCapped += v.E >= 30.0 ? 1 : 0;
        }

        f.audioSeconds += n / sr;
        clockMs += 1000.0 * n / sr;
        while (nextTurnMs <= clockMs) {
            turn();
            nextTurnMs += 8;
        }
    }

    void report(double wall) const {
        std::printf("soak: %.1f s of audio in %.1f s (%.1fx real time), %lld blocks (%lld longer than prepared), "
                    "%lld preparations\n",
                    f.audioSeconds, wall, f.audioSeconds / wall, f.blocks, f.oversizedBlocks, f.prepares);
        std::printf("soak: %lld note-ons (%lld bursts of 64), %lld program changes, %lld parameter moves, "
                    "%lld state restores\n",
                    f.noteOns, f.bursts, f.programChanges, f.automation, f.states);
        std::printf("soak: %lld MPE messages, %lld zone and range messages\n", f.mpeMessages, f.zoneMessages);
        std::printf("soak: output peak %.4f; %.1f s checked with width and pan neutral, peak there %.4f "
                    "(bound 1)\n",
                    f.peak, f.neutralSeconds, f.neutralPeak);
        std::printf("soak: largest voice energy %.3f (cap 30, reached in %lld voice-blocks)\n", f.maxEnergy,
                    f.energyCapped);
        std::printf("soak: non-finite samples %lld, non-finite published values %lld, energy faults %lld, "
                    "samples above the bound %lld, allocations %zu, blocking locks %zu\n",
                    f.nonFinite, f.vizNonFinite, f.energyFaults, f.boundFaults, f.allocations, f.locks);
    }
};

} // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    double seconds = 600;
    unsigned seed = (unsigned) std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (arg == "--seed") seed = (unsigned) std::strtoul(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: quor_soak [--seconds S] [--seed N]\n");
            return 2;
        }
    }
    std::printf("soak: %.0f s of audio, seed %u\n", seconds, seed);
    Soak soak(seed, seconds);
    return soak.run();
}
