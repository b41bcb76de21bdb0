#pragma once
// The sound engine: 16 voices of 256 exactly discretised modal resonators,
// driven by a mallet, pluck or bow exciter and by optional incidental forces,
// plus a five-mode mount shared by all voices (Mount.h). Note logic (allocation,
// stealing, mono stack, pedal, damper, portamento) runs between process calls.
// Coefficient work is done per slice (and at note events) and only for voices
// that need it; the per-sample loops live in the kernel sets
// of EngineKernels.h, chosen for the processor at construction. Nothing here
// allocates, locks or calls the system once constructed.
//
// Slices of 128 samples lie on a fixed grid counted from prepare, whatever
// lengths process is called with: the per-slice work (material and morph,
// portamento, damper, glide, knocks, housekeeping) falls on the same samples
// at any host block size, and a call may start or end inside a slice. Note
// events between calls still act at their exact sample.
//
// A bow and the object push each other once per sample, and that stick-slip
// loop settles on another motion with another time step. So away from
// 48 kHz a bowed note runs on a clock of its own at 48 kHz (its coefficients,
// exciter and incidental constants all at that rate, one random draw per
// sample of its clock, which is the generator's time grid, and its per-slice
// work on slices of the clock): each host segment renders the clock's samples
// that fall in it, the voices on the clock are summed, and one windowed-sinc
// interpolator (BowClock.h) carries the sum's four signals to the host's
// rate, 16 clock samples (a third of a millisecond) late. At 48 kHz every
// voice runs as it always has.

#include <cstdint>

#include "BowClock.h"
#include "EngineConstants.h"
#include "EngineKernels.h"
#include "ModeTable.h"
#include "Mount.h"
#include "Tuning.h"
#include "Voice.h"

namespace quor {

class Engine {
public:
    static constexpr int maxSlice = 128;   // length of a grid slice
    static constexpr int monoMax = 32;
    static_assert(BowClock::maxSlice == maxSlice, "the clock's slices are the engine's");

    // Indices into p. The first 16 are copied from the live parameters before
    // every block; pStrange arrives with each mode table.
    enum Param {
        pMaterial, pDecay, pExciter, pHard, pInc, pContact, pBuzz, pMount, pGlide,
        pCouple, pSymp, pSlice, pMono, pGlideTime, pRing, pVary, pStrange, numParams
    };

    Engine();

    // Reset for a sample rate: every voice, the table state, the pedal, the
    // mono stack, the generator, the buses and the mount.
    void prepare(double sampleRate);

    void noteOn(int note, double vel) { noteOn(note, vel, 0); }
    void noteOff(int note, double rv) { noteOff(note, rv, 0); }
    void sustain(bool on);
    void panic();
    void bend(double semitones);

    // The tuning: each key's base frequency, which bend, portamento and the
    // glide incidental then move. A key at 0 Hz plays nothing. setKeys (a
    // whole new table) reaches the next notes; tuneKey with `now` also
    // retunes the notes sounding on that key. Neither is touched by prepare.
    void setKeys(const KeyTable& hz);
    void tuneKey(int key, double hz, bool now);
    double noteFreq(int note) const { return note >= 0 && note < numKeys ? keyHz[static_cast<std::size_t>(note)] : 0.0; }
    // Per-note expression. With perNote on (an MPE zone), notes are keyed by
    // channel and number: two fingers on one note number on two channels are
    // two voices, and each follows its own channel's bend, pressure and
    // timbre. With it off every note comes on channel 0, the engine's bend
    // moves all, pressure on channel 0 reaches every note and notePressure
    // (polyphonic aftertouch) one note number. chan is 0..15.
    void noteOn(int note, double vel, int chan);
    void noteOff(int note, double rv, int chan);
    // Turns keying by channel on or off: held notes are released, the mono
    // stack forgotten, and every channel's expression and the engine's bend
    // made neutral (a note-off after the change would find no note).
    void setPerNote(bool on);
    // The channel's own bend (semitones, the manager's share included): its
    // notes retune at the next slice, so a stream of bends costs one retune
    // per voice and slice at most.
    void channelBend(int chan, double semitones);
    void channelPressure(int chan, double pressure);  // 0..1
    void channelTimbre(int chan, double timbre);      // 0..1, 0.5 neutral
    void notePressure(int chan, int note, double pressure);

    // A new mode table (256 slots each). The first after a reset is taken at
    // once, later ones are morphed into. The ModeTable overload also copies strange.
    void setTable(const double* ratio, const double* gi, const double* gl, const double* gr);
    void setTable(const float* ratio, const float* gi, const float* gl, const float* gr);
    void setTable(const ModeTable& t);

    // Writes n samples (any n; the slices follow the grid, see above).
    void process(double* outL, double* outR, int n);

    void updateVoice(Voice& v);
    void startExciter(Voice& v, double vel);

    // Incidental levels from p: incS = 4 inc^2, each level min(cap, 2 value incS).
    struct IncLevels { double incS, lvCon, lvBuzz, lvMount, lvGlide, lvCouple, lvSymp, lvSlice; };
    IncLevels incidentalLevels() const;

    // A voice's sounding fundamental: its base frequency with the engine's
    // bend, its own (per-note) bend and the glide incidental.
    double soundingHz(const Voice& v) const { return v.f0 * bendMul * v.bend * v.glide; }

    // For the editor's picture.
    double soundingFreq(int v) const;
    // Amplitude of each of the 64 degrees of voice v.
    void degreeAmps(int v, float* out64) const;

    // Kernel selection (tests and benchmarks compare them).
    void setKernels(const KernelSet* k) { kern = k; }
    const KernelSet* kernels() const { return kern; }

    // --- state the processor's picture and the tests read ---
    double p[numParams];
    double fs = 48000;
    Voice voices[NV];
    int monoN = 0;
    bool sus = false;
    int lastNote = 57;
    double bendMul = 1;
    std::uint32_t seed = 12345;
    KeyTable keyHz = equalTemperament();

    // Per-note expression: whether notes are keyed by channel, and each
    // channel's latest bend factor (with its pressure and timbre below; a
    // note takes them when it starts, so values sent just before its
    // note-on count).
    static constexpr int numChannels = 16;
    bool perNote = false;
    double chBend[numChannels];

    alignas(64) double ratio[M];
    alignas(64) double gi[M];
    alignas(64) double gl[M];
    alignas(64) double gr[M];
    alignas(64) double gd[M];
    bool morph = false;
    bool hasTable = false;
    int nSlots = 0;
    int tSlots = 0;
    double mDecay = 1, mHf = 0.5;
    // The voices' strike-point velocities summed over the current slice, and
    // the late copy that drives sympathy (see symLag).
    alignas(64) double busNow[maxSlice] = {};
    alignas(64) double busLate[maxSlice] = {};
    alignas(64) double mIn[maxSlice] = {};
    // Render voices in interleaved pairs (same result as one by one; the
    // tests compare both).
    bool pairVoices = true;
    int nModes = 0;

    Mount mount;

    double rand();  // 0 <= u < 1, advances seed

private:
    int monoStack[monoMax] = {};
    double monoVel = 0.7;
    double chPress[numChannels], chTimbre[numChannels];
    // The expression stage's per-sample coefficients at the host's rate and
    // at the bowed voices' own clock: the treble split and the glide.
    double xSplit = 0, xGlide = 0, xSplitOwn = 0, xGlideOwn = 0;
    double tRatio[M], tGi[M], tGl[M], tGr[M];
    alignas(64) double ratioPow[M];  // ratio^-mHf, see updateVoice
    bool ratioPowValid = false;
    bool forceDirty = false;
    double matKey;
    double morphRate = 0.2, energyRate = 0.3;  // per call, for the rate (see prepare)
    // Past sums of busNow wait in symHist, indexed by the running sample
    // count, until busLate takes them symLag samples late: one slice at
    // 48 kHz and the same time at higher rates (never less than a slice,
    // since a slice's sum is complete only at its end).
    static constexpr int symCap = 2048;  // a power of two; a lag of 1024 samples suffices up to 384 kHz
    double symHist[symCap] = {};
    unsigned symHead = 0;  // symHist position of the current slice's first sample
    int symLag = maxSlice;
    // Contributions of the (up to two) voices being rendered: left, right,
    // strike-point velocity, exciter force (see VoiceJob).
    static constexpr int groupSize = 2;  // four measured no faster than two
    alignas(64) double vOut[groupSize][4][maxSlice] = {};
    int nPrev = 0;
    // The current grid slice: samples of it already rendered, the voices it
    // renders (each with the generator state its next sample finds), and what
    // was fixed for the whole slice at its start.
    int slicePos = 0;
    struct SliceVoice {
        int voice;
        std::uint32_t seed;
        double fmax;   // largest |force| so far in the slice
        bool needUs;   // displacement summed per sample for the rest of the slice
    };
    SliceVoice sliceVoices[NV] = {};
    int nSliceVoices = 0;
    int sliceOf[NV] = {};        // index into sliceVoices, or -1
    bool sliceCounted[NV] = {};  // counted as active in this slice
    int sliceCount = 0;
    CallConsts sliceConsts = {};
    // The random generator follows a grid of 48 kHz in time, so
    // that every rate hears the same draws at the same times: grid points in
    // each sample of the current slice, and how many fall from each sample to
    // the slice's end (what a voice joining there takes from the generator).
    std::uint64_t sliceStart = 0;  // running sample count at the slice's start
    long long gridRate = 48000;    // the rate, in whole hertz, the grid is counted in
    std::uint8_t draws[maxSlice] = {};
    int drawsLeft[maxSlice + 1] = {};
    double mountGain = 0;
    // A stolen voice is not cut off: its free ring is rendered ahead at the
    // steal under a short fade into this ring, which the output then plays
    // while the new note starts at once.
    static constexpr double fadeSeconds = 0.005;
    static constexpr int fadeCap = 2048;  // a power of two; 5 ms up to 409 kHz
    double fadeL[fadeCap] = {}, fadeR[fadeCap] = {};
    int fadeHead = 0, fadeLeft = 0;
    // Bowed voices on their own clock (see above).
    BowClock clock;

    void resetVoice(Voice& v, int note, int chan);
    void retuneVoice(Voice& v);
    void takeExpression(Voice& v, int chan);
    void expressOut(Voice& v, double* l, double* r, int n, bool own);
    void release(Voice& v, double rv);
    void damp(Voice& v, double rv);
    bool updateGlobal();
    void beginSlice();
    void joinVoices();
    void renderSegment(double* outL, double* outR, int n);
    struct Settled {
        double E = 0;
        int top = 0;
        bool runaway = false;
    };
    Settled settle(VoiceJob& job, int n, bool sliceEnd);
    void housekeeping(VoiceJob& job, const Settled& st, double* outL, double* outR, double* bus, double* mount,
                      int n, bool sliceEnd);
    void fadeOut(Voice& v);
    bool sliceMotion(Voice& v, double lvGlide, double portaT);
    void renderOwn(SliceVoice** own, int count, double* outL, double* outR, double* bus, double* mount, int n);
    void ownSliceEnd(Voice& v, double fmax);
    double voiceRate(const Voice& v) const;
    int modeChoice() const;

    const KernelSet* kern;
};

} // namespace quor
