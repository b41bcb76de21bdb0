// The three threads of the instrument at once, with its real worker running:
// an audio thread playing notes, controllers, bend, program changes, tuning
// messages and learned controllers in random block sizes (and preparing again now and
// then, between its own blocks); a second thread moving knobs as host
// automation and as the page would, room and object knobs included so the
// worker keeps remaking tables and rooms; and this thread as the message
// thread, choosing programs and scales, arming and clearing MIDI learn, saving and
// restoring state, storing user presets, and an open editor taking the page's
// notes and knobs and running its timer; and a fourth thread reading the published
// picture of the voices at the editor's 30 Hz. Under ThreadSanitizer (scripts/sanitize.sh
// tsan) this is the workload for data races; in the normal build it still
// checks that nothing hangs, the output stays finite and the instrument
// plays afterwards. QUOR_THREADS_SECONDS sets the length (default 3).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "user_folder.h"

namespace {

double runSeconds() {
    const auto text = juce::SystemStats::getEnvironmentVariable("QUOR_THREADS_SECONDS", "3");
    return juce::jlimit(0.2, 3600.0, text.getDoubleValue());
}

class Threads : public UserFolderTest {};

TEST_F(Threads, AudioWorkerAndMessageThreadsTogether) {
    auto p = std::make_unique<QuorProcessor>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(runSeconds());
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, nonFinite{0};

    p->prepareToPlay(48000, 512);

    std::thread audio([&] {
        std::mt19937 rng(1);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        using M = juce::MidiMessage;
        while (!stop.load()) {
            if (pick(0, 400) == 0) p->prepareToPlay(pick(0, 1) ? 44100 : 48000, pick(64, 1024));
            const int n = pick(1, 512);
            buffer.setSize(2, n, false, false, true);
            midi.clear();
            for (int e = pick(0, 4); e > 0; --e) {
                const int at = pick(0, n - 1);
                switch (pick(0, 8)) {
                    case 0: case 1: midi.addEvent(M::noteOn(1, pick(30, 90), (juce::uint8) pick(1, 127)), at); break;
                    case 2: midi.addEvent(M::noteOff(1, pick(30, 90)), at); break;
                    case 3: midi.addEvent(M::controllerEvent(1, pick(0, 1) ? 1 : 64, pick(0, 127)), at); break;
                    case 4: midi.addEvent(M::pitchWheel(1, pick(0, 16383)), at); break;
                    case 5: midi.addEvent(M::controllerEvent(1, pick(20, 31), pick(0, 127)), at); break;
                    case 6: if (pick(0, 20) == 0) midi.addEvent(M::programChange(1, pick(0, 40)), at); break;
                    case 7: {  // a real-time tuning change of one key
                        const juce::uint8 tune[] = {0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (juce::uint8) pick(30, 90),
                                                    (juce::uint8) pick(30, 90), (juce::uint8) pick(0, 127), 0, 0xf7};
                        midi.addEvent(tune, (int) sizeof tune, at);
                        break;
                    }
                    default: if (pick(0, 50) == 0) midi.addEvent(M::controllerEvent(1, 123, 0), at); break;
                }
            }
            p->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i) nonFinite += std::isfinite(buffer.getSample(c, i)) ? 0 : 1;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 300)));
        }
    });

    // Host automation and the page's knobs, from a thread of their own.
    std::thread knobs([&] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> unit(0, 1);
        const char* ids[] = {"geo", "pos", "shape", "material", "hall", "dark", "mic2m", "micAud",
                             "micAmb", "body", "vol", "width", "pan", "bendRange", "exciter", "iCouple"};
        while (!stop.load()) {
            const char* id = ids[rng() % std::size(ids)];
            if (rng() % 2)
                p->apvts.getParameter(id)->setValueNotifyingHost(unit(rng));
            else
                p->setParamJS(id, unit(rng));
            std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 2000));
        }
    });

    // The editor's timer: the whole published picture thirty times a second.
    std::atomic<long> ticks{0}, badTicks{0};
    std::thread tick([&] {
        while (!stop.load()) {
            const float level = p->telemetry().exchangePeakLevel();
            const auto s = p->telemetry().snapshot();
            bool ok = std::isfinite(level) && level >= 0 && s.lastNote >= -1 && s.lastNote < 128 &&
                      std::isfinite(s.cpuLoad) && std::isfinite(s.bendSemis) && s.modWheel >= 0 && s.modWheel <= 1;
            for (float v : s.viz) ok = ok && std::isfinite(v);
            badTicks += ok ? 0 : 1;
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });

    // The message thread, with an open editor whose page is ready.
    auto editor = std::make_unique<QuorEditor>(*p, *p);
    editor->onMessage(juce::JSON::parse(R"({"t": "ready"})"));
    std::mt19937 rng(3);
    int restores = 0, learns = 0;
    while (std::chrono::steady_clock::now() < until) {
        switch (rng() % 9) {
            case 0: p->setCurrentProgram((int) (rng() % 30)); break;
            case 7: {
                // A scale from the page, or 12-TET again.
                const int steps = 5 + (int) (rng() % 20);
                juce::String scl = "equal\n1\n" + juce::String(steps * 60) + ".0\n";
                p->setTuning(rng() % 3 ? scl : juce::String(), {}, "s.scl", {});
                break;
            }
            case 1: {
                const auto& d = paramDefs()[rng() % numParams];
                p->learn(d.id, rng() % 4 == 0);
                ++learns;
                break;
            }
            case 2: {
                juce::MemoryBlock state;
                p->getStateInformation(state);
                p->setStateInformation(state.getData(), (int) state.getSize());
                ++restores;
                break;
            }
            case 3: {
                juce::Array<juce::var> list;
                auto* preset = new juce::DynamicObject();
                preset->setProperty("name", "Mine " + juce::String((int) (rng() % 100)));
                list.add(juce::var(preset));
                p->setUserPresets(list);
                break;
            }
            case 4: {
                // The page's notes, pedal, knobs and preset names, through the editor.
                const int n = 60 + (int) (rng() % 12);
                const char* forms[] = {R"({"t": "on", "n": %d, "v": 0.8})", R"({"t": "off", "n": %d})",
                                       R"({"t": "sus", "v": %d})", R"({"t": "set", "k": "pos", "v": 0.%d})",
                                       R"({"t": "presetName", "name": "Page %d"})"};
                char text[96];
                std::snprintf(text, sizeof(text), forms[rng() % std::size(forms)], n % 2 == 0 ? n : n - 60);
                editor->onMessage(juce::JSON::parse(text));
                break;
            }
            default: editor->timerCallback(); break;  // state, learn map and tick, as every 33 ms
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 4));
    }
    editor.reset();
    stop = true;
    audio.join();
    knobs.join();
    tick.join();

    std::printf("threads: %ld blocks, %d state restores, %d learn requests in %.1f s\n", blocks.load(), restores,
                learns, runSeconds());
    EXPECT_GT(blocks.load(), 20);
    EXPECT_GT(restores + learns, 10);
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GT(ticks.load(), 0);
    EXPECT_EQ(badTicks.load(), 0);

    // Still an instrument: cleared learning, a known sound, one loud note.
    p->learn("geo", true);
    p->ignoreLearnedControllers();
    p->setCurrentProgram(0);
    for (const char* id : {"vol", "width", "pan", "micClose"}) p->setParamJS(id, id[0] == 'm' ? 1.0 : 0.5);
    // Rendered as a host exports: each block waits for the worker's turns, so
    // a worker left stuck by the storm shows as silence, and a slow build
    // (sanitizers, a loaded machine) is no reason to fail.
    p->setNonRealtime(true);
    p->prepareToPlay(48000, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 120), 0);
    float peak = 0;
    for (int b = 0; b < 40; ++b) {
        p->processBlock(buffer, midi);
        midi.clear();
        peak = std::max(peak, buffer.getMagnitude(0, 512));
    }
    EXPECT_GT(peak, 0.01f);
    p.reset();  // stops the worker, which may be in the middle of a room
}

} // namespace
