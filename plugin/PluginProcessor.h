#pragma once
// QuorProcessor: the object the host loads. It owns everything the three
// threads share - the parameter tree, presets, learn map, the worker (it is its
// own worker thread) and the synth core - and the small set of atomics and
// queues through which the audio thread, the worker and the editor talk. The
// audio thread never waits: it only tries the hand-off's lock (TableHandoff),
// publishes through Telemetry, and every other exchange is an atomic or one
// of the two rings. Public are the operations the host's threads use and the
// editor's narrow interface (EditorLink); the state each thread owns is
// private, and the tests reach it through ProcessorInternals.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "BodyBank.h"
#include "Convolver.h"
#include "EditorLink.h"
#include "Engine.h"
#include "ModeTable.h"
#include "MpeLayout.h"
#include "OutputStage.h"
#include "PageEdits.h"
#include "Parameters.h"
#include "ProgramAnnouncer.h"
#include "Queues.h"
#include "Shapes.h"
#include "TableHandoff.h"
#include "Telemetry.h"
#include "Tuning.h"
#include "WorkerState.h"

class QuorProcessor : public juce::AudioProcessor,
                      public juce::AudioProcessorValueTreeState::Listener,
                      public juce::Thread,
                      public EditorLink {
    // Before the tree: the host's value texts read it.
    LiveValues live;

public:
    static constexpr int vizSize = Telemetry::vizSize;

    QuorProcessor();
    ~QuorProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void run() override;

    // The page's way of setting a parameter: real units, clamped, and nothing
    // is sent to the host when the value does not change. True when it
    // changed (paramSerial then moved once for it).
    bool setParamJS(const juce::String& id, double value) override;

    // Per-user presets and MIDI learn (ProcessorUserData.cpp). setUserPresets,
    // learn and getLearnMap are the editor's; saveLearn runs on either thread.
    void setUserPresets(const juce::var& list) override;
    void learn(const juce::String& id, bool clear) override;
    juce::var getLearnMap() const override;
    void saveLearn();
    // Worker, for each ccQueue record: handleControllerRecord does both steps.
    // completeLearn(cc) links cc to the parameter waiting in learningParam
    // (unlinking that parameter's old controller), saves the map, bumps
    // learnSerial and returns true; false when no learn is armed any more.
    // applyLearnedController(cc, value 0..127) sets the parameter linked to cc.
    bool completeLearn(int cc);
    void applyLearnedController(int cc, int value);
    void handleControllerRecord(const CcRecord& record);

    // The player's tuning (ProcessorTuning.cpp): a scale and a keyboard map,
    // kept with the state and never changed by programs or presets. The
    // message thread's: setTuning takes both files' texts (either may be
    // empty) and returns "" or the error, naming the file and line, with the
    // tuning then unchanged; readTuningFile gives a file's text or what keeps
    // it from being read.
    // tuningSerial moves whenever the keys change, by a file or by a MIDI
    // tuning message; tuningInfo is what the page shows.
    juce::String setTuning(const juce::String& scl, const juce::String& kbm, const juce::String& sclName,
                           const juce::String& kbmName);
    static juce::String readTuningFile(const juce::File& file, juce::String& text);
    // Reads the file and applies it as the scale (or the map) beside the
    // current map (or scale); "" or the error.
    juce::String loadTuningFile(const juce::File& file, bool isMap) override;
    void resetTuning() override;
    bool tuningIsDefault() const override;
    juce::var tuningInfo() const override;
    // The MPE zones: the page's switch and a restored state set them here
    // (the audio thread takes them at its next block), the MIDI stream's
    // configuration messages on the audio thread. Neither presets nor
    // programs touch them.
    MpeLayout mpeLayout() const noexcept override {
        return MpeLayout::unpack(mpeShared.load(std::memory_order_acquire));
    }
    // True when the zones changed (paramSerial then moved once for it).
    bool setMpeLayout(const MpeLayout& layout) noexcept;
    bool setMpeSwitch(bool on) noexcept override { return setMpeLayout(on ? MpeLayout::switchedOn() : MpeLayout{}); }

    // Live real value of parameter row i (0 when not available yet).
    float liveValue(int row) const noexcept { return live[row]; }

    // Called once per worker turn when set; lets tests make the worker busy.
    static inline std::atomic<void (*)()> workerTurnHook{nullptr};

    // One turn of the worker's loop at time nowMs (the thread passes the
    // millisecond counter). The offline renderer and the tests stop the thread
    // and drive turns themselves, with a clock of their own. A forced turn
    // remakes and loads the room for the live settings at once, without
    // waiting for them to rest.
    void workerTurn(juce::uint32 nowMs, bool force = false);
    quor::BuildOptions buildOptions() const;

    // What the audio thread publishes about the voices; the editor reads it.
    Telemetry& telemetry() noexcept override { return tele; }
    const Telemetry& telemetry() const noexcept { return tele; }
    // For the offline renderer, which runs the worker's turns itself: drop the
    // user's controller links in this instance only (nothing is saved), so a
    // MIDI file sounds the same on every machine; whether the worker's last
    // table and room response have reached the engine and the convolution; and
    // a fresh start at the rate (the engine, smoothers, limiter and the
    // convolution's history reset, the last table handed over again).
    void ignoreLearnedControllers();
    bool deliveriesTaken();
    void restartForOfflineRender(double rate, int block);

    // --- the editor's (EditorLink) ---
    int paramSerial() const override { return paramCount.load(std::memory_order_acquire); }
    int learnSerial() const override { return learnCount.load(std::memory_order_acquire); }
    int tuningSerial() const override { return tuningCount.load(std::memory_order_acquire); }
    int restoreSerial() const override { return restoreCount.load(std::memory_order_acquire); }
    const LiveValues& liveValues() const override { return live; }
    juce::String presetName() const override;
    void setPresetName(const juce::String& name) override;
    juce::var userPresetList() const override { return juce::var(userPresets); }
    int learningRow() const override { return learningParam.load(std::memory_order_acquire); }
    CompareSlots compareSlots() const override;
    void setCompareSlots(const CompareSlots& slots) override;
    EditHistory& editHistory() override { return history; }
    double currentSampleRate() const override { return sampleRate.load(std::memory_order_acquire); }
    bool playNote(const NoteRecord& note) override { return noteQueue.push(note); }
    bool inPluginHost() const override;

    // The host's parameter tree.
    juce::AudioProcessorValueTreeState apvts;

private:
    // The tests' window on the state below (tests/support/processor_access.h).
    friend struct ProcessorInternals;

    std::atomic<int> paramCount{1}, learnCount{1}, tuningCount{0};

    juce::Array<juce::var> factoryPresets, userPresets;
    std::atomic<int> currentProgram{0};
    mutable juce::CriticalSection presetLock;
    juce::String currentName;
    // The page's A/B comparison, under presetLock; saved with the state. A
    // restored state moves restoreCount, which also ends the edit history.
    CompareSlots compare;
    std::atomic<int> restoreCount{0};
    // The page's undo and redo steps, kept while editors come and go (the
    // message thread's only).
    EditHistory history;

    std::atomic<int> learningParam{-1};
    std::atomic<double> sampleRate{0.0};
    // The editor's notes, played at the start of the next block.
    SpscRing<NoteRecord, 256> noteQueue;

    std::atomic<int> pendingProgram{-1};  // audio -> worker
    // Held while the worker applies a MIDI program change and while a state
    // is restored: a program change that arrived before the restore is
    // either applied before it or dropped, never applied over it.
    std::mutex programLock;
    std::array<std::atomic<int>, 128> learnMap{};
    SpscRing<CcRecord, 512> ccQueue;  // audio -> worker

    // The worker's own.
    quor::Shapes shapes;
    WorkerState worker;
    // Held for a whole turn, so prepareToPlay can make a turn's deliveries
    // itself while the thread is running.
    std::mutex turnLock;

    // Offline, turns run only when a block asks for them, on a clock of
    // rendered audio, and the block waits until the turn is done (bounded):
    // an export then sounds the same however fast the host asks for it.
    static constexpr int offlineTurnWaitMs = 60000;
    static constexpr double turnMs = 8;
    std::atomic<bool> offlineMode{false};
    std::atomic<juce::uint32> turnsAsked{0}, turnsDone{0};
    std::atomic<juce::uint32> askedAt{0};
    std::atomic<bool> askedForce{false};
    juce::WaitableEvent turnDone;
    // The audio thread's clock of rendered audio, from the first offline block.
    bool offlineRunning = false;
    juce::int64 offlineSamples = 0;
    double offlineNextTurnMs = turnMs;
    juce::uint32 offlineBaseMs = 0;

    // Message -> audio: a state was restored; the next block tells the host
    // every value again (tellHostEveryValue).
    std::atomic<bool> restoredForHost{false};
    bool toldHostAtStart = false;  // the audio thread's

    // Worker -> audio.
    TableHandoff handoff;
    // Message thread -> audio: each key's frequency. Audio -> editor: the
    // keys as the engine holds them (MIDI tuning messages included).
    Handoff<quor::KeyTable> keyHandoff;
    std::array<std::atomic<float>, quor::numKeys> liveKeys{};
    std::atomic<bool> midiRetuned{false};  // a tuning message changed keys since the last table
    // The message thread's copy of the tuning, and the names of its files.
    mutable juce::CriticalSection tuningLock;
    quor::Tuning tuning;
    juce::String sclName, kbmName;
    std::atomic<bool> irReady{false};
    std::atomic<bool> irResetRequest{false};

    // Audio -> editor.
    Telemetry tele;

    // Zones: written by either side (see setMpeLayout), read by both.
    std::atomic<std::uint32_t> mpeShared{MpeLayout{}.pack()};

    // The audio thread's own (and prepareToPlay's).
    quor::Engine engine;
    quor::BodyBank bodyBank;
    quor::OutputStage output;  // limiter, six smoothers, roomRunning
    // The room: the worker loads responses into it, the audio thread runs it.
    quor::Convolver convolution;
    double loadAverage = 0;
    // The zones as the audio thread plays them, the RPN parser and every
    // channel's latest raw bend (the managers' are their zones' shares).
    MpeLayout mpe;
    juce::MidiRPNDetector rpn;
    std::array<int, 16> chanBend = [] {
        std::array<int, 16> centre;
        centre.fill(8192);
        return centre;
    }();
    Telemetry::Frame vizFrame{};  // built here, then published whole
    // The editor looks at the picture a few dozen times a second, so small
    // blocks make it once per pictureEvery samples, not every block.
    static constexpr int pictureEvery = 256;
    int pictureDue = 0;  // samples until the next picture
    std::vector<double> engineL, engineR, bodyL, bodyR;
    juce::AudioBuffer<float> mixBuffer, roomBuffer;
    int maxBlock = 0;

    // Last, so it goes first: a pending announcement never outlives the
    // parameters it reads.
    ProgramAnnouncer announcer{*this};

    void loadFactoryPresets();
    void loadUserPresets();
    void loadLearnMap();
    void unlinkRow(int row);
    void renderEngine(int& offset, int end);
    void handleMidi(const juce::MidiMessageMetadata& m);
    void applyTuningMessage(const juce::uint8* data, int size);
    void publishKeys(const quor::KeyTable& keys);
    void routeController(int cc, int value);
    void playMpe(const MpeLayout& layout);
    void takeMpeLayout();
    void handleRpn(const juce::MidiRPNMessage& m);
    void zoneBend(int chan);
    void publish();
    void tellHostEveryValue(bool afterRestore);
    void turnLocked(juce::uint32 now, bool force);
    void freeTurn(juce::uint32 now);
    void deliverChanges(double sr, juce::uint32 now, bool force);
    bool turnOnWorker(juce::uint32 at, bool force);
    void followOfflineClock(int numSamples, double sr);
    void applyProgramChange();
    void applyControllers();
    bool remakeRoom(double sr, juce::uint32 now, bool force);
    void loadRoom(juce::uint32 now, bool force);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorProcessor)
};
