// The worker thread: every 8 ms (or at once after preparation) it applies a
// MIDI program change and the queued controllers, rebuilds the mode table when
// the object's description changed, and remakes and reloads the room.
#include <algorithm>
#include <cmath>

#include "Material.h"
#include "MicIR.h"
#include "PluginProcessor.h"
#include "ShapeInfo.h"
#include "ValueLaws.h"

#if JUCE_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

int row(const char* id) { return paramIndex(id); }

const int rowShape = row("shape"), rowGeo = row("geo"), rowPos = row("pos"), rowImperf = row("imperf"),
          rowTune = row("tune"), rowMaterial = row("material"), rowExciter = row("exciter"), rowHard = row("hard"),
          rowHall = row("hall"), rowDark = row("dark");
const std::array<int, quor::numMics> rowMic{row("mic2m"), row("micAud"), row("micAmb")};

constexpr juce::uint32 roomRestMs = 200;
constexpr juce::uint32 loadSpacingMs = 40;
constexpr float weightFloor = 1e-6f;

} // namespace

void QuorProcessor::run() {
#if JUCE_LINUX
    // The framework's low priority changes nothing for Linux's ordinary
    // scheduler, so a host whose audio thread is not a real-time one would
    // see the first table and room remakes take slices of its time. A nice
    // level of 10 gives the worker a tenth of an ordinary thread's share.
    setpriority(PRIO_PROCESS, (id_t) syscall(SYS_gettid), 10);
#endif
    while (!threadShouldExit()) {
        wait(8);
        if (threadShouldExit()) return;
        const juce::uint32 asked = turnsAsked.load(std::memory_order_acquire);
        if (asked != turnsDone.load(std::memory_order_relaxed)) {
            workerTurn(askedAt.load(std::memory_order_acquire), askedForce.load(std::memory_order_acquire));
            turnsDone.store(asked, std::memory_order_release);
            turnDone.signal();
        } else {
            freeTurn(juce::Time::getMillisecondCounter());
        }
    }
}

quor::BuildOptions QuorProcessor::buildOptions() const {
    quor::BuildOptions o;
    o.shape = std::clamp((int) liveValue(rowShape), 0, quor::numShapes - 1);
    const double wheel = tele.modWheel();
    o.geo = std::clamp((double) liveValue(rowGeo) + quor::shapeInfo(o.shape).mod * wheel, 0.0, 1.0);
    o.pos = liveValue(rowPos);
    o.tune = liveValue(rowTune) >= 0.5f;
    o.imperf = liveValue(rowImperf);
    o.rho = quor::contactSize((int) liveValue(rowExciter), liveValue(rowHard));
    const auto& mat = quor::material(std::clamp((int) liveValue(rowMaterial), 0, quor::numMaterials - 1));
    o.bright = mat.bright;
    o.grain = mat.grain;
    return o;
}

void QuorProcessor::workerTurn(juce::uint32 now, bool force) {
    if (auto hook = workerTurnHook.load()) hook();
    const std::lock_guard<std::mutex> hold(turnLock);
    turnLocked(now, force);
}

// A turn of the thread's own timing; none while the host renders offline,
// where the blocks ask for every turn (checked under the lock, so none starts
// after a block has asked for its first).
void QuorProcessor::freeTurn(juce::uint32 now) {
    if (auto hook = workerTurnHook.load()) hook();
    const std::lock_guard<std::mutex> hold(turnLock);
    if (offlineMode.load(std::memory_order_acquire)) return;
    turnLocked(now, false);
}

void QuorProcessor::turnLocked(juce::uint32 now, bool force) {
    applyProgramChange();
    applyControllers();
    deliverChanges(sampleRate.load(std::memory_order_acquire), now, force);
}

void QuorProcessor::deliverChanges(double sr, juce::uint32 now, bool force) {
    const quor::BuildOptions o = buildOptions();
    if (!handoff.delivered() || !sameBuildOptions(o, worker.lastKey)) {
        shapes.build(o, worker.scratch);
        handoff.deliver(worker.scratch);
        worker.lastKey = o;
    }

    convolution.collect();
    if (sr <= 0) return;
    if (!remakeRoom(sr, now, force)) return;
    loadRoom(now, force);
}

// Audio thread, offline only: the worker runs one turn at `at` while the
// block waits for it. The wait is bounded so that a worker that cannot answer
// (stopped, or stuck in the system) costs an export its exactness, never the
// host's render: the longest turn, a remake of the room's three responses
// for a 12 s hall at 192 kHz, took 16 s on a machine loaded eight times over
// its cores, a quarter of the bound.
bool QuorProcessor::turnOnWorker(juce::uint32 at, bool force) {
    if (!isThreadRunning()) return false;
    askedAt.store(at, std::memory_order_release);
    askedForce.store(force, std::memory_order_release);
    const juce::uint32 asked = turnsAsked.fetch_add(1, std::memory_order_acq_rel) + 1;
    notify();
    const juce::uint32 deadline = juce::Time::getMillisecondCounter() + (juce::uint32) offlineTurnWaitMs;
    while (turnsDone.load(std::memory_order_acquire) != asked) {
        const auto left = (juce::int32) (deadline - juce::Time::getMillisecondCounter());
        if (left <= 0) return false;
        turnDone.wait(left);
    }
    return true;
}

void QuorProcessor::applyProgramChange() {
    const std::lock_guard<std::mutex> hold(programLock);
    const int p = pendingProgram.exchange(-1, std::memory_order_acq_rel);
    if (p < 0) return;
    const int n = getNumPrograms();
    if (n > 0) setCurrentProgram(p % n);
}

void QuorProcessor::applyControllers() {
    CcRecord record;
    while (ccQueue.pop(record)) handleControllerRecord(record);
}

bool QuorProcessor::remakeRoom(double sr, juce::uint32 now, bool force) {
    WorkerState& w = worker;
    const double hall = quor::law::hallSeconds(liveValue(rowHall));
    const double dark = liveValue(rowDark);
    if (hall != w.pendingHall || dark != w.pendingDark) {
        w.pendingHall = hall;
        w.pendingDark = dark;
        w.roomChangedAt = now;
    }

    bool remake = w.builtHall < 0 || w.builtRate != sr;
    if (!remake)
        remake = (w.pendingHall != w.builtHall || w.pendingDark != w.builtDark) &&
                 (force || (juce::uint32) (now - w.roomChangedAt) >= roomRestMs);
    if (remake) {
        for (int i = 0; i < quor::numMics; ++i)
            quor::makeIR(quor::micDef(i), sr, w.pendingHall, w.pendingDark, w.micL[(size_t) i], w.micR[(size_t) i],
                         (std::uint32_t) (1000 + i));
        w.builtHall = w.pendingHall;
        w.builtDark = w.pendingDark;
        w.builtRate = sr;
        w.lastMicWeights[0] = -1;
    }
    // A long remake may have overlapped a request to stop (only the thread
    // itself is ever asked; offline callers drive turns from outside).
    return !(juce::Thread::getCurrentThread() == this && threadShouldExit());
}

void QuorProcessor::loadRoom(juce::uint32 now, bool force) {
    WorkerState& w = worker;
    std::array<float, quor::numMics> weights{};
    for (size_t i = 0; i < weights.size(); ++i) {
        const float level = liveValue(rowMic[i]);
        weights[i] = quor::law::micGain(level);
    }
    if (weights == w.lastMicWeights) return;
    if (!force && w.lastMicWeights[0] >= 0 && (juce::uint32) (now - w.lastLoadAt) < loadSpacingMs) return;

    if (std::all_of(weights.begin(), weights.end(), [](float x) { return x < weightFloor; })) {
        irReady.store(false, std::memory_order_release);
        w.lastMicWeights = weights;
        w.lastLoadAt = now;
        return;
    }

    size_t length = 1;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] >= weightFloor) length = std::max(length, w.micL[i].size());
    w.roomL.assign(length, 0.0f);
    w.roomR.assign(length, 0.0f);
    for (size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] < weightFloor) continue;
        const float g = weights[i];
        const size_t n = std::min(w.micL[i].size(), w.micR[i].size());
        for (size_t j = 0; j < n; ++j) {
            w.roomL[j] += g * w.micL[i][j];
            w.roomR[j] += g * w.micR[i][j];
        }
    }
    // The partitions' spectra are made here; the audio thread only swaps.
    convolution.load(w.roomL.data(), w.roomR.data(), length);
    ++w.roomLoads;
    if (!irReady.load(std::memory_order_acquire)) irResetRequest.store(true, std::memory_order_release);
    irReady.store(true, std::memory_order_release);
    w.lastMicWeights = weights;
    w.lastLoadAt = now;
}
