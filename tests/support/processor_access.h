#pragma once
// ProcessorInternals: the tests' window on the state each of the processor's
// threads owns (the engine and the output stage on the audio thread, the
// worker's rooms, the hand-off, the queues and the learn map). Only tests use
// it; the plug-in and the tools go through the processor's own operations.

#include "PluginProcessor.h"

struct ProcessorInternals {
    explicit ProcessorInternals(QuorProcessor& p)
        : rawParams(p.live.raw), pendingProgram(p.pendingProgram), learnMap(p.learnMap), ccQueue(p.ccQueue),
          shapes(p.shapes), worker(p.worker), handoff(p.handoff), irReady(p.irReady),
          irResetRequest(p.irResetRequest), engine(p.engine), bodyBank(p.bodyBank), output(p.output),
          convolution(p.convolution), engineL(p.engineL), engineR(p.engineR), mixBuffer(p.mixBuffer),
          maxBlock(p.maxBlock), factoryPresets(p.factoryPresets), userPresets(p.userPresets),
          learningParam(p.learningParam), sampleRate(p.sampleRate), noteQueue(p.noteQueue) {}

    std::array<std::atomic<float>*, numParams>& rawParams;
    std::atomic<int>& pendingProgram;
    std::array<std::atomic<int>, 128>& learnMap;
    SpscRing<CcRecord, 512>& ccQueue;
    quor::Shapes& shapes;
    WorkerState& worker;
    TableHandoff& handoff;
    std::atomic<bool>& irReady;
    std::atomic<bool>& irResetRequest;
    quor::Engine& engine;
    quor::BodyBank& bodyBank;
    quor::OutputStage& output;
    quor::Convolver& convolution;
    std::vector<double>& engineL;
    std::vector<double>& engineR;
    juce::AudioBuffer<float>& mixBuffer;
    int& maxBlock;
    juce::Array<juce::var>& factoryPresets;
    juce::Array<juce::var>& userPresets;
    std::atomic<int>& learningParam;
    std::atomic<double>& sampleRate;
    SpscRing<NoteRecord, 256>& noteQueue;
};

namespace quortest {
inline ProcessorInternals inner(QuorProcessor& p) { return ProcessorInternals(p); }
// Tests that only read may hold a const processor.
inline ProcessorInternals inner(const QuorProcessor& p) { return ProcessorInternals(const_cast<QuorProcessor&>(p)); }
} // namespace quortest
