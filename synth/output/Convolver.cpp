#include "Convolver.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace quor {

namespace {

constexpr int B = Convolver::tick;
constexpr int numStages = 5;
// Transforms of larger partitions would cost a block of their own more than
// a 64-sample block can spare.
constexpr std::array<int, numStages> stageLength{64, 256, 1024, 4096, 8192};
// Ticks between the end of a frame and the start of its work. Staggered so the
// larger stages' transforms fall on different ticks.
constexpr std::array<int, numStages> stageOffset{0, 0, 4, 8, 12};
constexpr int outFrames = 4;  // a stage's output ring holds four frames

// Relative costs for spreading a frame's work: one transform of 2N points
// against one spectral multiply-add per bin.
constexpr double fftUnit = 1.0;
constexpr double macUnit = 3.0;

// Complex values per spectrum slot, padded so every slot keeps the alignment
// the transforms were planned with.
constexpr int slotOf(int n) { return (n + 1 + 15) & ~15; }

struct FreeFloats {
    void operator()(float* p) const { fftwf_free(p); }
};
using Floats = std::unique_ptr<float[], FreeFloats>;

Floats zeros(std::size_t count) {
    auto* p = fftwf_alloc_real(std::max<std::size_t>(count, 1));
    if (p == nullptr) throw std::bad_alloc();
    // Writing every page here keeps first-touch page faults off the audio thread.
    std::memset(p, 0, std::max<std::size_t>(count, 1) * sizeof(float));
    return Floats(p);
}

// Plans for transforms of 2N points, one pair per stage length, made once and
// kept for the life of the process. The planner is not thread-safe; executing
// a plan on new arrays is.
struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

const Plans& plansFor(int stage) {
    static std::mutex lock;
    static std::array<Plans, numStages> plans;
    const std::lock_guard<std::mutex> guard(lock);
    Plans& p = plans[(size_t) stage];
    if (p.forward == nullptr) {
        const int n = 2 * stageLength[(size_t) stage];
        Floats real = zeros((size_t) n);
        Floats spectrum = zeros((size_t) 2 * slotOf(n / 2));
        auto* c = reinterpret_cast<fftwf_complex*>(spectrum.get());
        // Estimated plans: the same arrangement of passes in every process, so
        // the rounding, and the sound, never depend on a timing.
        p.forward = fftwf_plan_dft_r2c_1d(n, real.get(), c, FFTW_ESTIMATE);
        p.inverse = fftwf_plan_dft_c2r_1d(n, c, real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    return p;
}

} // namespace

struct Convolver::Kernel {
    struct Stage {
        int n = 0;        // partition length
        int ticks = 0;    // n / B
        int offset = 0;   // ticks from the end of a frame to the start of its work
        int64_t start = 0;  // first response sample of this stage
        int parts = 0;
        int slot = 0;     // complex values per spectrum
        const Plans* plans = nullptr;
        std::array<Floats, 2> h, x, y, out;
        double frameCost = 0, fftCost = 0;
        // Where the current frame's work stands.
        int item = 0;
        int64_t unit = 0;
        double done = 0;
    };

    std::size_t length = 0;
    int headTaps = 0;
    std::array<std::array<float, B>, 2> head{};
    std::array<std::array<float, 2 * B>, 2> headHistory{};
    std::vector<Stage> stages;
    int64_t ringMask = 0;
    std::array<Floats, 2> ring;  // input history
    Floats fftIn, fftOut;
    int64_t pos = 0;  // samples since the last reset

    Kernel(const float* const* channels, std::size_t len);
    void resetState();
    void process(float* const* io, int n);
    void onTick(int64_t t);
    void work(Stage& s, int64_t frame, int i);
    void forward(Stage& s, int c, int64_t frame);
    void inverse(Stage& s, int c, int64_t frame);
    void multiplyAdd(Stage& s, int64_t frame, int64_t from, int64_t to);
};

Convolver::Kernel::Kernel(const float* const* channels, std::size_t len) : length(len) {
    auto sample = [&](int c, std::size_t i) {
        const float v = channels[c][i];
        return std::isfinite(v) ? v : 0.0f;
    };
    headTaps = (int) std::min<std::size_t>(len, B);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < headTaps; ++i) head[(size_t) c][(size_t) i] = sample(c, (size_t) i);

    // Each stage starts where its work, spread over one frame and delayed by
    // its offset, is finished before its first output sample is due; the stage
    // before covers the response up to there in whole partitions.
    int64_t start = B;
    for (int s = 0; s < numStages && (std::size_t) start < len; ++s) {
        Stage st;
        st.n = stageLength[(size_t) s];
        st.ticks = st.n / B;
        st.offset = stageOffset[(size_t) s];
        st.start = start;
        int64_t next = std::numeric_limits<int64_t>::max();
        if (s + 1 < numStages) {
            const int nn = stageLength[(size_t) s + 1];
            const int64_t earliest = 2 * (int64_t) nn + (int64_t) (stageOffset[(size_t) s + 1] - 1) * B;
            next = start + std::max<int64_t>(1, (earliest - start + st.n - 1) / st.n) * st.n;
        }
        const int64_t end = std::min<int64_t>(next, (int64_t) len);
        st.parts = (int) ((end - start + st.n - 1) / st.n);
        st.slot = slotOf(st.n);
        st.plans = &plansFor(s);
        st.fftCost = fftUnit * 2.0 * st.n * std::log2(2.0 * st.n);
        st.frameCost = 4 * st.fftCost + macUnit * 2.0 * st.parts * (st.n + 1);
        stages.push_back(std::move(st));
        start = next;
    }

    int largest = B;
    for (const auto& st : stages) largest = std::max(largest, st.n);
    // A frame's transform reads 2N samples up to one frame plus the offset
    // after the frame ends.
    int64_t ringSize = 4 * (int64_t) largest;
    ringMask = ringSize - 1;
    for (auto& r : ring) r = zeros((size_t) ringSize);
    fftIn = zeros((size_t) 2 * largest);
    fftOut = zeros((size_t) 2 * largest);

    for (auto& st : stages) {
        const size_t spectrum = (size_t) 2 * st.slot;
        for (int c = 0; c < 2; ++c) {
            st.h[(size_t) c] = zeros(spectrum * (size_t) st.parts);
            st.x[(size_t) c] = zeros(spectrum * (size_t) st.parts);
            st.y[(size_t) c] = zeros(spectrum);
            st.out[(size_t) c] = zeros((size_t) outFrames * st.n);
            // The inverse transform is unscaled: fold 1 / 2N into the response.
            const float scale = 1.0f / (float) (2 * st.n);
            for (int j = 0; j < st.parts; ++j) {
                float* in = fftIn.get();
                std::fill(in, in + 2 * st.n, 0.0f);
                const int64_t from = st.start + (int64_t) j * st.n;
                const int64_t to = std::min<int64_t>(from + st.n, (int64_t) len);
                for (int64_t i = from; i < to; ++i) in[i - from] = scale * sample(c, (size_t) i);
                fftwf_execute_dft_r2c(st.plans->forward, in,
                                      reinterpret_cast<fftwf_complex*>(st.h[(size_t) c].get() + spectrum * j));
            }
        }
    }
    std::fill(fftIn.get(), fftIn.get() + 2 * largest, 0.0f);
    resetState();
}

void Convolver::Kernel::resetState() {
    pos = 0;
    for (auto& h : headHistory) h.fill(0.0f);
    for (auto& st : stages) {
        st.item = 0;
        st.unit = 0;
        st.done = 0;
    }
    // Input spectra, output rings and the input history are only read for
    // times after the reset, so they need no clearing.
}

void Convolver::Kernel::process(float* const* io, int n) {
    int done = 0;
    while (done < n) {
        const int p0 = (int) (pos & (B - 1));
        const int m = std::min(n - done, B - p0);
        for (int c = 0; c < 2; ++c) {
            float* data = io[c] + done;
            float* hist = headHistory[(size_t) c].data() + B + p0;
            float* r = ring[(size_t) c].get();
            for (int i = 0; i < m; ++i) {
                hist[i] = data[i];
                r[(pos + i) & ringMask] = data[i];
            }
            float acc[B];
            std::fill(acc, acc + m, 0.0f);
            const float* h = head[(size_t) c].data();
            for (int t = 0; t < headTaps; ++t) {
                const float g = h[t];
                const float* src = hist - t;
                for (int i = 0; i < m; ++i) acc[i] += g * src[i];
            }
            for (const auto& st : stages) {
                if (pos < st.start) break;  // stages start later and later
                const float* o = st.out[(size_t) c].get() + ((pos - st.start) & ((int64_t) outFrames * st.n - 1));
                for (int i = 0; i < m; ++i) acc[i] += o[i];
            }
            std::copy(acc, acc + m, data);
        }
        pos += m;
        done += m;
        if ((pos & (B - 1)) == 0) {
            for (auto& h : headHistory) std::copy(h.begin() + B, h.end(), h.begin());
            onTick(pos / B);
        }
    }
}

void Convolver::Kernel::onTick(int64_t t) {
    for (auto& st : stages) {
        const int64_t u = t - st.ticks - st.offset;
        if (u < 0) continue;
        work(st, u / st.ticks, (int) (u % st.ticks));
    }
}

// Tick i of the frame's window: catch up with i + 1 shares of the frame's
// cost. Transforms are whole items, taken when at least half of them fits;
// the multiply-adds divide down to single bins; the last tick finishes all.
void Convolver::Kernel::work(Stage& s, int64_t frame, int i) {
    if (i == 0) {
        s.item = 0;
        s.unit = 0;
        s.done = 0;
    }
    const bool last = i == s.ticks - 1;
    const double target = (i + 1) * s.frameCost / s.ticks;
    const int64_t units = 2 * (int64_t) s.parts * (s.n + 1);
    while (s.item < 5) {
        if (s.item == 2) {
            int64_t can = units - s.unit;
            if (!last) can = std::min<int64_t>(can, (int64_t) std::floor((target - s.done) / macUnit));
            if (can <= 0) break;
            multiplyAdd(s, frame, s.unit, s.unit + can);
            s.unit += can;
            s.done += macUnit * (double) can;
            if (s.unit < units) break;
            ++s.item;
            continue;
        }
        if (!last && s.done + 0.5 * s.fftCost > target) break;
        if (s.item < 2)
            forward(s, s.item, frame);
        else
            inverse(s, s.item - 3, frame);
        s.done += s.fftCost;
        ++s.item;
    }
}

void Convolver::Kernel::forward(Stage& s, int c, int64_t frame) {
    // Overlap-save: the last two frames of input, of which the stage keeps
    // the second half of the result.
    float* in = fftIn.get();
    const float* r = ring[(size_t) c].get();
    int64_t t = (frame - 1) * s.n;
    int i = 0;
    if (t < 0) {
        std::fill(in, in + s.n, 0.0f);
        i = s.n;
        t = 0;
    }
    while (i < 2 * s.n) {
        const int64_t at = t & ringMask;
        const int run = (int) std::min<int64_t>(2 * s.n - i, ringMask + 1 - at);
        std::copy(r + at, r + at + run, in + i);
        i += run;
        t += run;
    }
    const size_t spectrum = (size_t) 2 * s.slot;
    float* x = s.x[(size_t) c].get() + spectrum * (size_t) (frame % s.parts);
    fftwf_execute_dft_r2c(s.plans->forward, in, reinterpret_cast<fftwf_complex*>(x));
    std::fill(s.y[(size_t) c].get(), s.y[(size_t) c].get() + spectrum, 0.0f);
}

void Convolver::Kernel::inverse(Stage& s, int c, int64_t frame) {
    float* out = fftOut.get();
    fftwf_execute_dft_c2r(s.plans->inverse, reinterpret_cast<fftwf_complex*>(s.y[(size_t) c].get()), out);
    float* dst = s.out[(size_t) c].get() + (size_t) (frame % outFrames) * s.n;
    std::copy(out + s.n, out + 2 * s.n, dst);
}

void Convolver::Kernel::multiplyAdd(Stage& s, int64_t frame, int64_t from, int64_t to) {
    const int64_t bins = s.n + 1;
    const size_t spectrum = (size_t) 2 * s.slot;
    while (from < to) {
        const int64_t perChannel = (int64_t) s.parts * bins;
        const int c = (int) (from / perChannel);
        const int64_t rest = from % perChannel;
        const int j = (int) (rest / bins);
        const int64_t b0 = rest % bins;
        const int64_t b1 = std::min<int64_t>(bins, b0 + (to - from));
        if (frame - j >= 0) {
            const float* x = s.x[(size_t) c].get() + spectrum * (size_t) ((frame - j) % s.parts);
            const float* h = s.h[(size_t) c].get() + spectrum * (size_t) j;
            float* y = s.y[(size_t) c].get();
            for (int64_t b = b0; b < b1; ++b) {
                const float xr = x[2 * b], xi = x[2 * b + 1];
                const float hr = h[2 * b], hi = h[2 * b + 1];
                y[2 * b] += xr * hr - xi * hi;
                y[2 * b + 1] += xr * hi + xi * hr;
            }
        }
        from += b1 - b0;
    }
}

Convolver::Convolver() = default;

Convolver::~Convolver() {
    delete pending.exchange(nullptr);
    delete retired.exchange(nullptr);
    delete current;
    delete fading;
}

void Convolver::prepare(double sampleRate) {
    fadeLength = std::max(1, (int) std::lround(fadeSeconds * (sampleRate > 0 ? sampleRate : 48000.0)));
    reset();
}

bool Convolver::load(const float* left, const float* right, std::size_t len) {
    collect();
    if (left == nullptr || right == nullptr || len == 0) return false;
    const float* channels[2] = {left, right};
    auto* k = new Kernel(channels, std::min(len, maxLength));
    delete pending.exchange(k, std::memory_order_acq_rel);
    return true;
}

void Convolver::collect() { delete retired.exchange(nullptr, std::memory_order_acq_rel); }

void Convolver::retireFading() {
    if (fading == nullptr) return;
    // Only the audio thread fills the slot, and only from a fade, which never
    // starts while the slot is full: it is empty here.
    retired.store(fading, std::memory_order_release);
    fading = nullptr;
}

void Convolver::reset() {
    retireFading();
    if (current != nullptr) current->resetState();
}

std::size_t Convolver::length() const { return current != nullptr ? current->length : 0; }

void Convolver::process(float* left, float* right, int n) {
    if (fading == nullptr && retired.load(std::memory_order_acquire) == nullptr &&
        pending.load(std::memory_order_relaxed) != nullptr) {
        if (Kernel* k = pending.exchange(nullptr, std::memory_order_acq_rel)) {
            fading = current;
            fadePosition = 0;
            current = k;
        }
    }
    if (current == nullptr) {
        std::fill(left, left + std::max(n, 0), 0.0f);
        std::fill(right, right + std::max(n, 0), 0.0f);
        return;
    }
    int done = 0;
    while (fading != nullptr && done < n) {
        const int m = std::min({n - done, scratchSize, fadeLength - fadePosition});
        std::copy(left + done, left + done + m, scratchL);
        std::copy(right + done, right + done + m, scratchR);
        float* old[2] = {scratchL, scratchR};
        fading->process(old, m);
        float* io[2] = {left + done, right + done};
        current->process(io, m);
        const float step = 1.0f / (float) fadeLength;
        for (int i = 0; i < m; ++i) {
            const float g = (float) (fadePosition + i + 1) * step;
            left[done + i] = scratchL[i] + g * (left[done + i] - scratchL[i]);
            right[done + i] = scratchR[i] + g * (right[done + i] - scratchR[i]);
        }
        fadePosition += m;
        done += m;
        if (fadePosition >= fadeLength) retireFading();
    }
    if (done < n) {
        float* io[2] = {left + done, right + done};
        current->process(io, n - done);
    }
}

} // namespace quor
