#include "Convolver.h"
#include "StageClock.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <new>
#include <vector>

namespace quor {

namespace {

constexpr int B = Convolver::tick;
constexpr int numStages = 5;
// Larger partitions would need a longer first stage in front of them.
constexpr std::array<int, numStages> stageLength{64, 256, 1024, 4096, 8192};
// Ticks between the end of a frame and the start of its work.
constexpr std::array<int, numStages> stageOffset{0, 0, 4, 8, 12};
// From this partition length on, a frame's transforms are split into pieces
// (a whole one would cost a 64-sample block several times its share).
constexpr int splitFrom = 4096;
constexpr int outFrames = 4;  // a stage's output ring holds four frames
constexpr int batch = 8;      // sub-transforms per call of a split transform

// Complex values per spectrum slot, padded so every slot stays aligned.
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

fftwf_complex* complexOf(float* p) { return reinterpret_cast<fftwf_complex*>(p); }

// Transforms of M = 2N points for one partition length. Whole: a real
// transform per channel and its inverse. Split: the two channels packed as
// the real and imaginary parts of one complex signal, transformed in steps
// that may stop between any two small pieces. The signal is seen as R rows of
// C (M = R·C): transforms of R points down the columns, in place, a twiddle
// per point, then transforms of C points along the rows, written transposed
// into a second buffer, which then holds the spectrum in natural order. The
// inverse runs the same steps backwards. The response's spectra always come
// from the real transform.
//
// Made once per length and kept for the life of the process. The planner is
// not thread-safe; executing a plan on new arrays of the same alignment is.
struct Transform {
    int m = 0, rows = 0, cols = 0, rowBatch = 0;
    fftwf_plan forward = nullptr, inverse = nullptr;  // real, whole
    fftwf_plan colForward = nullptr, rowForward = nullptr, rowInverse = nullptr, colInverse = nullptr;
    Floats twiddle;  // exp(-2πi·r·c/M) at r·C + c, interleaved
};

const Transform& transformFor(int stage) {
    static std::mutex lock;
    static std::array<Transform, numStages> transforms;
    const std::lock_guard<std::mutex> guard(lock);
    Transform& t = transforms[(size_t) stage];
    if (t.forward != nullptr) return t;
    const int n = stageLength[(size_t) stage];
    const int m = 2 * n;
    t.m = m;
    Floats real = zeros((size_t) m);
    Floats a = zeros((size_t) 2 * m), b = zeros((size_t) 2 * m);
    // Estimated plans: the same arrangement of passes in every process, so
    // the rounding, and the sound, never depend on a timing.
    t.forward = fftwf_plan_dft_r2c_1d(m, real.get(), complexOf(a.get()), FFTW_ESTIMATE);
    t.inverse = fftwf_plan_dft_c2r_1d(m, complexOf(a.get()), real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    // Running every plan once here maps the library's code for it into the
    // process, which would otherwise fault its pages in on the audio thread.
    fftwf_execute(t.inverse);
    if (n < splitFrom) return t;

    int rows = 1;
    while (rows * rows < m) rows *= 2;
    t.rows = rows;
    t.cols = m / rows;
    t.rowBatch = std::min(batch, rows);
    fftwf_complex* w = complexOf(a.get());
    fftwf_complex* s = complexOf(b.get());
    const int rowLength[] = {t.rows}, colLength[] = {t.cols};
    // Columns: transforms of R points C apart, neighbours 1 apart, in place.
    t.colForward = fftwf_plan_many_dft(1, rowLength, batch, w, nullptr, t.cols, 1, w, nullptr, t.cols, 1,
                                       FFTW_FORWARD, FFTW_ESTIMATE);
    t.colInverse = fftwf_plan_many_dft(1, rowLength, batch, w, nullptr, t.cols, 1, w, nullptr, t.cols, 1,
                                       FFTW_BACKWARD, FFTW_ESTIMATE);
    // Rows: contiguous transforms of C points, to and from the spectrum,
    // where point c of row r is bin r + R·c.
    t.rowForward = fftwf_plan_many_dft(1, colLength, t.rowBatch, w, nullptr, 1, t.cols, s, nullptr, t.rows, 1,
                                       FFTW_FORWARD, FFTW_ESTIMATE);
    t.rowInverse = fftwf_plan_many_dft(1, colLength, t.rowBatch, s, nullptr, t.rows, 1, w, nullptr, 1, t.cols,
                                       FFTW_BACKWARD, FFTW_ESTIMATE);
    for (fftwf_plan p : {t.colForward, t.rowForward, t.rowInverse, t.colInverse}) fftwf_execute(p);
    t.twiddle = zeros((size_t) 2 * m);
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c) {
            const double angle = -2.0 * std::numbers::pi * (double) ((int64_t) r * c) / (double) m;
            t.twiddle[(size_t) 2 * (r * t.cols + c)] = (float) std::cos(angle);
            t.twiddle[(size_t) 2 * (r * t.cols + c) + 1] = (float) std::sin(angle);
        }
    return t;
}

// The steps of one frame of a stage, and what a unit of each is.
enum Step {
    forward,     // whole: one channel's transform
    inverse,     // whole: one channel's inverse transform
    gather,      // split: one input sample of both channels into the work buffer
    colForward,  // split: one batch of column transforms
    rowForward,  // split: one batch of rows, twiddles then transforms
    unpack,      // split: one bin of both channels' spectra from the packed one
    multiplyAdd, // one bin of one partition of one channel
    pack,        // split: one bin of both channels' output spectra, packed
    rowInverse,  // split: one batch of rows, transforms then twiddles
    colInverse,  // split: one batch of column transforms
    emit,        // split: one output sample of both channels
};

// Costs in nanoseconds on the machine this was tuned on; only their ratios
// matter. The multiply-add is bound by memory (it streams the response's and
// the input's spectra); a transform of L points costs about L·log2(L) times a
// constant; the inverse row step reads the spectrum across its rows.
constexpr double macCost = 1.6;
constexpr double realPointCost = 0.14;  // per point·log2 of a real transform
constexpr double copyCost = 0.6;        // per sample copied around a whole transform
constexpr std::array<double, 2> complexPointCost{0.19, 0.26};  // per point·log2, forward and inverse
constexpr std::array<double, 2> twiddleCost{1.6, 2.3};         // per point of the row steps
constexpr std::array<double, 2> packCost{2.5, 1.8};            // per bin, unpacking and packing
constexpr std::array<double, 2> moveCost{1.4, 1.0};            // per sample, gathering and emitting
// The first batch of a split transform's step in a frame finds its code and
// tables out of the caches, which the multiply-adds flush in between.
constexpr double coldStart = 3000;

} // namespace

struct Convolver::Kernel {
    struct Stage {
        int n = 0;        // partition length
        int ticks = 0;    // n / B
        int offset = 0;   // ticks from the end of a frame to the start of its work
        int64_t start = 0;  // first response sample of this stage
        int parts = 0;
        int slot = 0;     // complex values per spectrum
        const Transform* tf = nullptr;
        std::array<Floats, 2> h, x, y, out;
        Floats work, spectrum;  // split: the frame's packed transform, 2n complex values each
        struct Planned {
            Step step;
            int64_t units;
            double cost;        // per unit
            double first = 0;   // more for the first unit
        };
        std::vector<Planned> steps;
        size_t mac = 0;   // which step multiplies and adds
        // Where the current frame's work stands; the first frames after a
        // reset have input for fewer partitions, and cost less.
        int active = 0;   // partitions with input
        double frameCost = 0;
        size_t step = 0;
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
    Floats fftIn, fftOut;        // whole transforms
    int64_t pos = 0;  // samples since the last reset

    Kernel(const float* const* channels, std::size_t len);
    void resetState();
    // head and tail: the stages the benchmark books the work to.
    void process(float* const* io, int n, quor::Stage head, quor::Stage tail);
    void onTick(int64_t t);
    void work(Stage& s, int64_t frame, int i);
    void run(Stage& s, Step step, int64_t frame, int64_t from, int64_t to);
    void readInput(int c, int64_t first, int count, float* dst, int stride);
    void accumulate(Stage& s, int64_t frame, int64_t from, int64_t to);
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
        st.tf = &transformFor(s);
        const Transform& tf = *st.tf;
        const int64_t bins = st.n + 1;
        const int64_t macUnits = 2 * (int64_t) st.parts * bins;
        const double m = tf.m;
        if (st.n < splitFrom) {
            const double fft = realPointCost * m * std::log2(m) + copyCost * m;
            st.steps = {{forward, 2, fft}, {multiplyAdd, macUnits, macCost}, {inverse, 2, fft}};
        } else {
            double col[2], row[2];
            for (int d = 0; d < 2; ++d) {
                col[d] = complexPointCost[(size_t) d] * batch * tf.rows * std::log2((double) tf.rows);
                row[d] = (complexPointCost[(size_t) d] * std::log2((double) tf.cols) + twiddleCost[(size_t) d]) *
                         tf.rowBatch * tf.cols;
            }
            const int64_t colBatches = tf.cols / batch, rowBatches = tf.rows / tf.rowBatch;
            st.steps = {{gather, tf.m, moveCost[0]},
                        {colForward, colBatches, col[0], coldStart},
                        {rowForward, rowBatches, row[0], coldStart},
                        {unpack, bins, packCost[0]},
                        {multiplyAdd, macUnits, macCost},
                        {pack, bins, packCost[1]},
                        {rowInverse, rowBatches, row[1], coldStart},
                        {colInverse, colBatches, col[1], coldStart},
                        {emit, st.n, moveCost[1]}};
        }
        while (st.steps[st.mac].step != multiplyAdd) ++st.mac;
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
        if (st.n >= splitFrom) {
            st.work = zeros((size_t) 4 * st.n);
            st.spectrum = zeros((size_t) 4 * st.n);
        }
        // The inverse transform is unscaled, and the split unpacking leaves
        // both channels' spectra doubled: fold that into the response.
        const float scale = 1.0f / (float) ((st.n >= splitFrom ? 4 : 2) * st.n);
        for (int c = 0; c < 2; ++c) {
            st.h[(size_t) c] = zeros(spectrum * (size_t) st.parts);
            st.x[(size_t) c] = zeros(spectrum * (size_t) st.parts);
            st.y[(size_t) c] = zeros(spectrum);
            st.out[(size_t) c] = zeros((size_t) outFrames * st.n);
            for (int j = 0; j < st.parts; ++j) {
                float* in = fftIn.get();
                std::fill(in, in + 2 * st.n, 0.0f);
                const int64_t from = st.start + (int64_t) j * st.n;
                const int64_t to = std::min<int64_t>(from + st.n, (int64_t) len);
                for (int64_t i = from; i < to; ++i) in[i - from] = scale * sample(c, (size_t) i);
                fftwf_execute_dft_r2c(st.tf->forward, in, complexOf(st.h[(size_t) c].get() + spectrum * j));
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
        st.step = 0;
        st.unit = 0;
        st.done = 0;
    }
    // Input spectra, output rings and the input history are only read for
    // times after the reset, so they need no clearing.
}

void Convolver::Kernel::process(float* const* io, int n, quor::Stage headStage, quor::Stage tailStage) {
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
            stageClock.enter(tailStage);
            onTick(pos / B);
            stageClock.enter(headStage);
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

// Tick i of the frame's window: catch up with i + 1 equal shares of the
// frame's cost, in whole units of its steps (a unit is taken when at least
// half of it fits); the last tick finishes all.
void Convolver::Kernel::work(Stage& s, int64_t frame, int i) {
    if (i == 0) {
        s.step = 0;
        s.unit = 0;
        s.done = 0;
        s.active = (int) std::min<int64_t>(s.parts, frame + 1);
        s.steps[s.mac].units = 2 * (int64_t) s.active * (s.n + 1);
        s.frameCost = 0;
        for (const auto& p : s.steps) s.frameCost += p.first + p.cost * (double) p.units;
    }
    const bool last = i == s.ticks - 1;
    const double target = (i + 1) * s.frameCost / s.ticks;
    while (s.step < s.steps.size()) {
        const auto& p = s.steps[s.step];
        const double extra = s.unit == 0 ? p.first : 0.0;
        int64_t can = p.units - s.unit;
        if (!last) can = std::min<int64_t>(can, (int64_t) std::floor((target - s.done - extra) / p.cost + 0.5));
        if (can <= 0) break;
        run(s, p.step, frame, s.unit, s.unit + can);
        s.unit += can;
        s.done += extra + p.cost * (double) can;
        if (s.unit < p.units) break;
        ++s.step;
        s.unit = 0;
    }
}

// Input samples first .. first + count of channel c (zeros before the first
// sample since the reset) to dst, every stride floats.
void Convolver::Kernel::readInput(int c, int64_t first, int count, float* dst, int stride) {
    const float* r = ring[(size_t) c].get();
    int i = 0;
    for (; i < count && first + i < 0; ++i) dst[i * stride] = 0.0f;
    while (i < count) {
        const int64_t at = (first + i) & ringMask;
        const int run = (int) std::min<int64_t>(count - i, ringMask + 1 - at);
        for (int k = 0; k < run; ++k) dst[(i + k) * stride] = r[at + k];
        i += run;
    }
}

void Convolver::Kernel::run(Stage& s, Step step, int64_t frame, int64_t from, int64_t to) {
    const Transform& tf = *s.tf;
    const int n = s.n;
    const size_t spectrum = (size_t) 2 * s.slot;
    float* w = s.work.get();
    float* z = s.spectrum.get();
    // Overlap-save: a frame's transform covers its own input and the frame
    // before; the stage keeps the second half of the result.
    const int64_t first = (frame - 1) * n;
    switch (step) {
        case forward:
            for (int64_t c = from; c < to; ++c) {
                readInput((int) c, first, 2 * n, fftIn.get(), 1);
                float* x = s.x[(size_t) c].get() + spectrum * (size_t) (frame % s.parts);
                fftwf_execute_dft_r2c(tf.forward, fftIn.get(), complexOf(x));
                std::fill(s.y[(size_t) c].get(), s.y[(size_t) c].get() + spectrum, 0.0f);
            }
            break;
        case inverse:
            for (int64_t c = from; c < to; ++c) {
                float* out = fftOut.get();
                fftwf_execute_dft_c2r(tf.inverse, complexOf(s.y[(size_t) c].get()), out);
                float* dst = s.out[(size_t) c].get() + (size_t) (frame % outFrames) * n;
                std::copy(out + n, out + 2 * n, dst);
            }
            break;
        case gather:
            for (int c = 0; c < 2; ++c) readInput(c, first + from, (int) (to - from), w + 2 * from + c, 2);
            break;
        case colForward:
        case colInverse:
            for (int64_t b = from; b < to; ++b) {
                fftwf_complex* p = complexOf(w + 2 * b * batch);
                fftwf_execute_dft(step == colForward ? tf.colForward : tf.colInverse, p, p);
            }
            break;
        case rowForward:
        case rowInverse:
            for (int64_t b = from; b < to; ++b) {
                const int64_t row = b * tf.rowBatch;
                float* p = w + 2 * row * tf.cols;
                float* q = z + 2 * row;
                if (step == rowInverse) fftwf_execute_dft(tf.rowInverse, complexOf(q), complexOf(p));
                // Forward: times the twiddle; inverse: times its conjugate.
                const float* tw = tf.twiddle.get() + 2 * row * tf.cols;
                const float sign = step == rowForward ? 1.0f : -1.0f;
                for (int i = 0; i < tf.rowBatch * tf.cols; ++i) {
                    const float re = p[2 * i], im = p[2 * i + 1];
                    const float cr = tw[2 * i], ci = sign * tw[2 * i + 1];
                    p[2 * i] = re * cr - im * ci;
                    p[2 * i + 1] = re * ci + im * cr;
                }
                if (step == rowForward) fftwf_execute_dft(tf.rowForward, complexOf(p), complexOf(q));
            }
            break;
        case unpack: {
            // Left = Z[k] + conj(Z[M-k]), right = -i·(Z[k] - conj(Z[M-k])),
            // both twice their value.
            float* xl = s.x[0].get() + spectrum * (size_t) (frame % s.parts);
            float* xr = s.x[1].get() + spectrum * (size_t) (frame % s.parts);
            const int64_t m = tf.m;
            for (int64_t k = from; k < to; ++k) {
                const int64_t mk = k == 0 ? 0 : m - k;
                const float zr = z[2 * k], zi = z[2 * k + 1], cr = z[2 * mk], ci = -z[2 * mk + 1];
                xl[2 * k] = zr + cr;
                xl[2 * k + 1] = zi + ci;
                xr[2 * k] = zi - ci;
                xr[2 * k + 1] = cr - zr;
            }
            std::fill(s.y[0].get() + 2 * from, s.y[0].get() + 2 * to, 0.0f);
            std::fill(s.y[1].get() + 2 * from, s.y[1].get() + 2 * to, 0.0f);
            break;
        }
        case multiplyAdd:
            accumulate(s, frame, from, to);
            break;
        case pack: {
            // Z[k] = L[k] + i·R[k] and Z[M-k] = conj(L[k]) + i·conj(R[k]).
            const float* yl = s.y[0].get();
            const float* yr = s.y[1].get();
            const int64_t m = tf.m;
            for (int64_t k = from; k < to; ++k) {
                const float lr = yl[2 * k], li = yl[2 * k + 1], rr = yr[2 * k], ri = yr[2 * k + 1];
                z[2 * k] = lr - ri;
                z[2 * k + 1] = li + rr;
                if (k > 0 && k < n) {
                    z[2 * (m - k)] = lr + ri;
                    z[2 * (m - k) + 1] = rr - li;
                }
            }
            break;
        }
        case emit: {
            float* l = s.out[0].get() + (size_t) (frame % outFrames) * n;
            float* r = s.out[1].get() + (size_t) (frame % outFrames) * n;
            for (int64_t i = from; i < to; ++i) {
                l[i] = w[2 * (n + i)];
                r[i] = w[2 * (n + i) + 1];
            }
            break;
        }
    }
}

namespace {

// y += x·h over the bins b0 to b1 of interleaved complex spectra: the bulk of
// a stage's work.
__attribute__((always_inline)) inline void multiplyAddBins(float* y, const float* x, const float* h, int64_t b0,
                                                           int64_t b1) {
    for (int64_t b = b0; b < b1; ++b) {
        const float xr = x[2 * b], xi = x[2 * b + 1];
        const float hr = h[2 * b], hi = h[2 * b + 1];
        y[2 * b] += xr * hr - xi * hi;
        y[2 * b + 1] += xr * hi + xi * hr;
    }
}

// Processors with AVX2 take twice the bins per instruction. Each bin's
// arithmetic stays the same (no fused multiply-add), so the result is the
// same to the bit. Chosen once, by a plain pointer (an ifunc would run before
// the thread sanitizer is ready).
__attribute__((target("avx2"))) void multiplyAddAvx2(float* y, const float* x, const float* h, int64_t b0,
                                                     int64_t b1) {
    multiplyAddBins(y, x, h, b0, b1);
}

void multiplyAddPlain(float* y, const float* x, const float* h, int64_t b0, int64_t b1) {
    multiplyAddBins(y, x, h, b0, b1);
}

using MultiplyAdd = void (*)(float*, const float*, const float*, int64_t, int64_t);

const MultiplyAdd complexMultiplyAdd = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? multiplyAddAvx2 : multiplyAddPlain;
}();

} // namespace

void Convolver::Kernel::accumulate(Stage& s, int64_t frame, int64_t from, int64_t to) {
    const int64_t bins = s.n + 1;
    const size_t spectrum = (size_t) 2 * s.slot;
    while (from < to) {
        const int64_t perChannel = (int64_t) s.active * bins;
        const int c = (int) (from / perChannel);
        const int64_t rest = from % perChannel;
        const int j = (int) (rest / bins);
        const int64_t b0 = rest % bins;
        const int64_t b1 = std::min<int64_t>(bins, b0 + (to - from));
        const float* x = s.x[(size_t) c].get() + spectrum * (size_t) ((frame - j) % s.parts);
        const float* h = s.h[(size_t) c].get() + spectrum * (size_t) j;
        float* y = s.y[(size_t) c].get();
        complexMultiplyAdd(y, x, h, b0, b1);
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
    if (Kernel* k = pending.exchange(nullptr, std::memory_order_acq_rel)) {
        delete current;
        current = k;
    }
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
        stageClock.enter(Stage::roomFade);
        fading->process(old, m, Stage::roomFade, Stage::roomFade);
        stageClock.enter(Stage::roomHead);
        float* io[2] = {left + done, right + done};
        current->process(io, m, Stage::roomHead, Stage::roomTail);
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
        current->process(io, n - done, Stage::roomHead, Stage::roomTail);
    }
}

} // namespace quor
