// The audio side of the processor: preparation for a rate, and the block
// callback that turns MIDI into engine calls at their exact samples and passes
// every chunk through the body, the room and the output stage.
#include <algorithm>
#include <cmath>

#include "EngineInputs.h"
#include "PluginProcessor.h"
#include "StageClock.h"

namespace {

int row(const char* id) { return paramIndex(id); }

// The parameter row behind each engine input, by slot.
const std::array<int, quor::Engine::pStrange> engineRows = [] {
    std::array<int, quor::Engine::pStrange> rows{};
    for (const auto& e : engineInputs) rows[(size_t) e.slot] = row(e.id);
    return rows;
}();

const int rowBody = row("body"), rowBodyMix = row("bodyMix"), rowVol = row("vol"), rowClose = row("micClose"),
          rowWidth = row("width"), rowPan = row("pan"), rowVelCurve = row("velCurve"),
          rowBendRange = row("bendRange");

constexpr int minChunk = 512;

quor::OutputTargets targetsOf(const QuorProcessor& p) {
    quor::OutputTargets t;
    t.body = (int) p.liveValue(rowBody);
    t.bodyMix = p.liveValue(rowBodyMix);
    t.vol = p.liveValue(rowVol);
    t.micClose = p.liveValue(rowClose);
    t.width = p.liveValue(rowWidth);
    t.pan = p.liveValue(rowPan);
    return t;
}

} // namespace

void QuorProcessor::prepareToPlay(double newSampleRate, int maximumExpectedSamplesPerBlock) {
    maxBlock = std::max(maximumExpectedSamplesPerBlock, minChunk);
    for (auto* v : {&engineL, &engineR, &bodyL, &bodyR}) v->assign((size_t) maxBlock, 0.0);
    mixBuffer.setSize(2, maxBlock);
    roomBuffer.setSize(2, maxBlock);
    mixBuffer.clear();
    roomBuffer.clear();

    // A host that reports no usable rate gets silence: the filter and
    // convolution set-ups divide by the rate (the convolution would try to
    // resample its response to an infinite length).
    if (!(newSampleRate > 0 && std::isfinite(newSampleRate))) {
        sampleRate.store(0.0, std::memory_order_release);
        return;
    }

    engine.prepare(newSampleRate);
    chanBend.fill(8192);
    rpn.reset();
    // A freshly reset engine has no table: hand it the last one again.
    handoff.redeliver();
    bodyBank.setup((int) liveValue(rowBody), newSampleRate);

    output.prepare(newSampleRate, targetsOf(*this));
    pictureDue = 0;

    // The first blocks play what the live settings ask for: the table and the
    // room's response are made here if the worker has not made them yet, so
    // no host, however soon it plays, hears a note before them.
    // The lock is held until the rate is published, so the worker's next
    // turn sees the new rate.
    const std::lock_guard<std::mutex> hold(turnLock);
    deliverChanges(newSampleRate, juce::Time::getMillisecondCounter(), true);
    // The first chunk resets the room anyway; a second reset would clear
    // what that chunk put into it.
    irResetRequest.store(false, std::memory_order_release);
    // Takes the response just loaded at once.
    convolution.prepare(newSampleRate);
    offlineRunning = false;
    offlineMode.store(isNonRealtime(), std::memory_order_release);

    sampleRate.store(newSampleRate, std::memory_order_release);
    notify();
}

// Offline the worker's turns follow the rendered audio, as in the offline
// renderer: at the first offline block one forced turn takes up whatever
// changed since preparation, then one turn for every 8 ms rendered, each
// after the block that reaches its time, and the block waits for each. In
// real time nothing here waits: the worker keeps its own timing.
void QuorProcessor::followOfflineClock(int numSamples, double sr) {
    if (!offlineRunning) return;
    offlineSamples += numSamples;
    const double nowMs = 1000.0 * (double) offlineSamples / sr;
    while (offlineNextTurnMs <= nowMs) {
        turnOnWorker(offlineBaseMs + (juce::uint32) offlineNextTurnMs, false);
        offlineNextTurnMs += turnMs;
    }
}

void QuorProcessor::releaseResources() {}

void QuorProcessor::ignoreLearnedControllers() {
    for (auto& link : learnMap) link.store(-1, std::memory_order_release);
}

bool QuorProcessor::deliveriesTaken() {
    const bool roomIn = !irReady.load(std::memory_order_acquire) || (!convolution.waiting() && convolution.length() > 1);
    return !handoff.waiting() && roomIn;
}

void QuorProcessor::restartForOfflineRender(double rate, int block) {
    prepareToPlay(rate, block);
    irResetRequest.store(false, std::memory_order_release);
}

void QuorProcessor::renderEngine(int& offset, int end) {
    quor::stageClock.enter(quor::Stage::voices);
    while (offset < end) {
        const int k = std::min(end - offset, quor::Engine::maxSlice);
        engine.process(engineL.data() + offset, engineR.data() + offset, k);
        offset += k;
    }
}

void QuorProcessor::routeController(int cc, int value) {
    if (learningParam.load(std::memory_order_acquire) >= 0) {
        ccQueue.push({CcRecord::Learn, cc, value});
        return;
    }
    if (learnMap[(size_t) cc].load(std::memory_order_acquire) >= 0) {
        ccQueue.push({CcRecord::Apply, cc, value});
        return;
    }
    if (cc == 64)
        engine.sustain(value >= 64);
    else if (cc == 1)
        tele.setModWheel((float) value / 127.0f);
}

// The zones change: notes started under the old keying could never be
// ended, so the engine releases them and starts every channel afresh.
void QuorProcessor::playMpe(const MpeLayout& layout) {
    const bool zonesMoved = layout.lower != mpe.lower || layout.upper != mpe.upper;
    mpe = layout;
    if (zonesMoved) {
        engine.setPerNote(layout.active());
        chanBend.fill(8192);
        tele.setBendSemis(0.0f);
    } else {
        for (int c = 0; c < 16; ++c) zoneBend(c);
    }
}

// What the page's switch or a restored state asked for since the last block.
void QuorProcessor::takeMpeLayout() {
    const MpeLayout wanted = MpeLayout::unpack(mpeShared.load(std::memory_order_acquire));
    if (!(wanted == mpe)) playMpe(wanted);
}

// A channel's pitch: a member's own bend over its zone's member range plus
// the manager's over "bendRange"; a manager's note has the manager's alone.
void QuorProcessor::zoneBend(int chan) {
    const int zone = mpe.zoneOf(chan);
    if (zone < 0) return;
    const int manager = mpe.managerOf(zone);
    double t = std::round((double) liveValue(rowBendRange)) * (chanBend[(size_t) manager] - 8192) / 8192.0;
    if (chan != manager) t += mpe.range(zone) * (chanBend[(size_t) chan] - 8192) / 8192.0;
    engine.channelBend(chan, t);
}

// RPN 6 on a zone's manager channel configures the zone; RPN 0 on a member
// channel sets the zone's member bend range (on a manager channel the range
// stays the player's "bendRange"). Each takes effect at its sample and is
// shared, so the state saves it and the page shows it.
void QuorProcessor::handleRpn(const juce::MidiRPNMessage& m) {
    if (m.isNRPN) return;
    const int chan = m.channel - 1;
    const int coarse = m.is14BitValue ? m.value >> 7 : m.value;
    MpeLayout next = mpe;
    if (m.parameterNumber == 6 && (chan == 0 || chan == 15)) {
        next.configure(chan == 0 ? 0 : 1, coarse);
    } else if (m.parameterNumber == 0 && mpe.zoneOf(chan) >= 0 && !mpe.isManager(chan)) {
        next.setRange(mpe.zoneOf(chan), coarse);
    } else {
        return;
    }
    // A layout the message thread set meanwhile wins: it is taken at the next block.
    auto expected = mpe.pack();
    playMpe(next);
    if (mpeShared.compare_exchange_strong(expected, next.pack(), std::memory_order_acq_rel))
        paramCount.fetch_add(1, std::memory_order_release);
}

// Raw bytes, so a long system message never makes a MidiMessage (which would
// allocate); only channel messages are looked at. Without a zone the channel
// is ignored; with one, notes and their expression are keyed by channel and
// messages on channels outside every zone play nothing.
void QuorProcessor::handleMidi(const juce::MidiMessageMetadata& m) {
    if (m.numBytes < 2) return;
    const int status = m.data[0] & 0xf0;
    const int chan = m.data[0] & 0x0f;
    const int d1 = m.data[1] & 0x7f;
    const int d2 = m.numBytes > 2 ? (m.data[2] & 0x7f) : 0;
    const bool zoned = mpe.active();
    const bool outside = zoned && mpe.zoneOf(chan) < 0;
    switch (status) {
        case 0x90:
            if (outside) break;
            if (d2 > 0) {
                const double c = liveValue(rowVelCurve);
                const double x = std::pow(d2 / 127.0, std::pow(2.0, (c - 0.5) * 2));
                engine.noteOn(d1, std::clamp(x, 0.01, 1.0), chan);
            } else {
                engine.noteOff(d1, 0.1, chan);
            }
            break;
        case 0x80:
            if (!outside) engine.noteOff(d1, std::max(d2 / 127.0, 0.1), chan);
            break;
        case 0xa0:
            // Polyphonic aftertouch: each note's pressure; in a zone only on
            // its manager channel (member channels carry channel pressure).
            if (m.numBytes > 2 && (!zoned || mpe.isManager(chan))) engine.notePressure(chan, d1, d2 / 127.0);
            break;
        case 0xd0:
            if (!outside) engine.channelPressure(chan, d1 / 127.0);
            break;
        case 0xb0:
            if (d1 == 120 || d1 == 123) {
                engine.panic();
            } else if (m.numBytes > 2) {
                juce::MidiRPNMessage rpnMessage;
                if (rpn.parseControllerMessage(chan + 1, d1, d2, rpnMessage)) handleRpn(rpnMessage);
                if (d1 == 74 && zoned && !outside)
                    engine.channelTimbre(chan, d2 / 127.0);
                else
                    routeController(d1, d2);
            }
            break;
        case 0xc0:
            pendingProgram.store(d1, std::memory_order_release);
            break;
        case 0xe0:
            if (m.numBytes > 2 && !outside) {
                const int b = d1 | (d2 << 7);
                if (zoned) {
                    chanBend[(size_t) chan] = b;
                    if (mpe.isManager(chan)) {
                        for (int c = 0; c < 16; ++c)
                            if (mpe.zoneOf(c) == mpe.zoneOf(chan)) zoneBend(c);
                        tele.setBendSemis(
                            (float) (std::round((double) liveValue(rowBendRange)) * (b - 8192) / 8192.0));
                    } else {
                        zoneBend(chan);
                    }
                    break;
                }
                const double t = std::round((double) liveValue(rowBendRange)) * (b - 8192) / 8192.0;
                engine.bend(t);
                tele.setBendSemis((float) t);
            }
            break;
        case 0xf0:
            if (m.data[0] == 0xf0) applyTuningMessage(m.data, m.numBytes);
            break;
        default:
            break;
    }
}

void QuorProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    // Body filters and mode tails decay into denormals.
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (!buffer.hasBeenCleared()) buffer.clear();

    const double sr = sampleRate.load(std::memory_order_acquire);
    if (sr <= 0 || maxBlock < 1) return;

    const bool restored =
        restoredForHost.load(std::memory_order_relaxed) && restoredForHost.exchange(false, std::memory_order_acq_rel);
    if (restored || !toldHostAtStart) {
        toldHostAtStart = true;
        tellHostEveryValue(restored);
    }

    const bool offline = isNonRealtime();
    if (offline != offlineMode.load(std::memory_order_relaxed)) offlineMode.store(offline, std::memory_order_release);
    if (!offline) {
        offlineRunning = false;
    } else if (!offlineRunning) {
        offlineRunning = true;
        offlineSamples = 0;
        offlineNextTurnMs = turnMs;
        offlineBaseMs = juce::Time::getMillisecondCounter();
        turnOnWorker(offlineBaseMs, true);
    }
    const juce::int64 startTicks = juce::Time::getHighResolutionTicks();
    quor::stageClock.enter(quor::Stage::setup);

    for (size_t i = 0; i < engineRows.size(); ++i) engine.p[i] = liveValue(engineRows[i]);

    handoff.tryCollect([this](const quor::ModeTable& table) {
        quor::stageClock.enter(quor::Stage::table);
        engine.setTable(table);
        quor::stageClock.enter(quor::Stage::setup);
    });
    keyHandoff.tryCollect([this](const quor::KeyTable& keys) {
        engine.setKeys(keys);
        midiRetuned.store(false, std::memory_order_release);
        publishKeys(engine.keyHz);
    });

    takeMpeLayout();

    const int body = (int) liveValue(rowBody);
    if (body != bodyBank.body) bodyBank.setup(body, sr);

    NoteRecord note;
    while (noteQueue.pop(note)) {
        if (note.kind == NoteRecord::Pedal)
            engine.sustain(note.note != 0);
        else if (note.kind == NoteRecord::Panic)
            engine.panic();
        else if (note.velocity > 0)
            engine.noteOn(note.note, note.velocity);
        else
            engine.noteOff(note.note, 0.5);
    }

    output.setTargets(targetsOf(*this));

    float peak = 0;
    auto event = midi.cbegin();
    for (int s = 0; s < numSamples; s += maxBlock) {
        const int n = std::min(maxBlock, numSamples - s);
        int offset = 0;
        for (; event != midi.cend(); ++event) {
            const auto meta = *event;
            if (meta.samplePosition < s) continue;
            if (meta.samplePosition >= s + n) break;
            renderEngine(offset, meta.samplePosition - s);
            quor::stageClock.enter(quor::Stage::notes);
            handleMidi(meta);
        }
        renderEngine(offset, n);

        float* mixL = mixBuffer.getWritePointer(0);
        float* mixR = mixBuffer.getWritePointer(1);
        quor::stageClock.enter(quor::Stage::mix);
        output.mix(bodyBank, engineL.data(), engineR.data(), bodyL.data(), bodyR.data(), mixL, mixR, n);

        const quor::RoomStep step = output.room(irReady.load(std::memory_order_acquire), irResetRequest);
        bool roomAudible = false;
        if (step.run) {
            quor::stageClock.enter(quor::Stage::roomHead);
            if (step.reset) convolution.reset();
            for (int c = 0; c < 2; ++c) roomBuffer.copyFrom(c, 0, mixBuffer, c, 0, n);
            // Takes a response the worker left, if any, before it runs.
            convolution.process(roomBuffer.getWritePointer(0), roomBuffer.getWritePointer(1), n);
            roomAudible = convolution.length() > 1;
        }

        quor::stageClock.enter(quor::Stage::finish);
        float* outL = numChannels > 0 ? buffer.getWritePointer(0, s) : mixL;
        float* outR = numChannels > 1 ? buffer.getWritePointer(1, s) : nullptr;
        peak = output.finish(mixL, mixR, roomAudible ? roomBuffer.getReadPointer(0) : nullptr,
                             roomAudible ? roomBuffer.getReadPointer(1) : nullptr, outL, outR, n, peak);
    }

    quor::stageClock.enter(quor::Stage::telemetry);
    tele.setLastNote(engine.lastNote);
    std::array<uint32_t, 4> held{};
    for (const auto& v : engine.voices)
        if (v.active && v.held && v.note >= 0 && v.note < 128) held[(size_t) (v.note / 32)] |= 1u << (v.note % 32);
    tele.setHeldNotes(held);
    tele.raisePeakLevel(peak);

    if (numSamples > 0) {
        const double elapsed = (double) (juce::Time::getHighResolutionTicks() - startTicks) /
                               (double) juce::Time::getHighResolutionTicksPerSecond();
        const double load = elapsed / (numSamples / sr);
        loadAverage += 0.05 * (load - loadAverage);
        tele.setCpuLoad((float) loadAverage);
    }

    pictureDue -= numSamples;
    if (pictureDue <= 0) {
        quor::stageClock.enter(quor::Stage::picture);
        publish();
        pictureDue = pictureEvery;
    }
    followOfflineClock(numSamples, sr);
    quor::stageClock.enter(quor::Stage::outside);
}

// Tells the host every parameter's value, from the audio thread, where each
// format's wrapper only stores it to go out with this block.
// After a restore, in VST3: values set off the message thread (a MIDI program
// change, a learned controller) wait in the wrapper to go to the host with the
// next block, and the host hands them back to the instrument, over the
// restored values; told again here, before the wrapper sends what waits, the
// restored values take their place.
// In LV2, at the start and after a restore: a host asks for the values it
// shows when it opens the plug-in (patch:Get), which the framework does not
// answer; the values it sends on its own after this block are the answer.
void QuorProcessor::tellHostEveryValue(bool afterRestore) {
    const bool vst3 = wrapperType == wrapperType_VST3, lv2 = wrapperType == wrapperType_LV2;
    if (!(lv2 || (vst3 && afterRestore))) return;
    const auto& params = getParameters();
    for (int i = 0; i < numParams && i < params.size(); ++i)
        params[i]->sendValueChangedMessageToListeners(params[i]->getValue());
}

void QuorProcessor::publish() {
    int active = 0;
    for (const auto& v : engine.voices) active += v.active ? 1 : 0;
    auto& viz = vizFrame;
    viz[0] = 0;
    viz[1] = (float) active;
    viz[2] = (float) engine.nModes;
    viz[3] = (float) engine.lastNote;
    viz[4] = tele.cpuLoad();
    viz[5] = 0;
    for (int v = 0; v < quor::NV; ++v) {
        float* out = viz.data() + 6 + 66 * v;
        if (!engine.voices[v].active) {
            std::fill(out, out + 66, 0.0f);
            continue;
        }
        out[0] = (float) engine.soundingFreq(v);
        out[1] = (float) engine.voices[v].E;
        engine.degreeAmps(v, out + 2);
    }
    tele.publishViz(viz);
}
