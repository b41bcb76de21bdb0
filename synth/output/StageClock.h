#pragma once
// Where the audio thread's time goes inside a block, for the block benchmark.
// The audio path calls stageClock.enter(stage) each time it moves on to
// another part of its work; once a benchmark has switched the clock on, the
// time since the previous call is booked to the stage that was running then.
// Switched off (always, outside the benchmark) a call is a load and a branch.
// Only one thread may run the marked code while the clock is on.

#include <chrono>

namespace quor {

enum class Stage : unsigned char {
    outside,    // the caller's own work around the processor
    setup,      // parameters, the body's selection, the editor's notes, targets
    table,      // a mode table taken from the worker
    notes,      // MIDI events
    slice,      // the engine's work at the start of each 128-sample slice
    voices,     // the engine's voices, sample by sample
    mix,        // body and dry/body mix
    roomHead,   // convolution: taking a response, the direct taps, the stages' output
    roomTail,   // convolution: the partitions' share of work for this tick
    roomFade,   // convolution: the response faded out, while a fade runs
    finish,     // close microphone plus room, limiter, clipper, width, pan
    telemetry,  // held notes, peak, load
    picture,    // the voices' picture for the editor
    count
};

inline constexpr const char* stageNames[(int) Stage::count] = {
    "outside", "setup", "table", "notes", "slice", "voices", "mix",
    "room-head", "room-tail", "room-fade", "finish", "telemetry", "picture"};

struct StageClock {
    bool on = false;
    Stage current = Stage::outside;
    long long last = 0;
    long long spent[(int) Stage::count] = {};  // ns since start()

    static long long now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void enter(Stage s) {
        if (on) [[unlikely]] {
            const long long t = now();
            spent[(int) current] += t - last;
            last = t;
            current = s;
        }
    }
    // Benchmark: clears the stages' times and starts booking to `outside`.
    void start() {
        for (auto& x : spent) x = 0;
        current = Stage::outside;
        last = now();
        on = true;
    }
};

inline StageClock stageClock;

} // namespace quor
