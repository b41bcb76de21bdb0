#pragma once
// Stereo convolution with a long response, zero latency and an even cost per
// block. The first 64 taps run as a direct filter; the rest of the response
// is cut into stages of uniform partitions (64, 256, 1024, 4096 and 8192
// samples), each convolved in the frequency domain (FFTW, single
// precision). A stage's partitions begin far enough into the response that
// the work for one frame of its input may be spread over the next frame's
// worth of samples: every 64-sample tick does an equal share of it, by an
// estimate of each step's cost. The two largest stages split their
// transforms too (both channels packed into one complex transform, done as
// small batches of row and column transforms), so no tick holds a whole
// transform of 8192 or 16384 points.
//
// Threads: the worker builds a Kernel (the response's spectra and all the
// memory that runs it) with load(), and the audio thread takes it at its next
// process() through an atomic slot, fading over 50 ms from the previous
// response (whose history is its own) to the new one, which starts with an
// empty history. Kernels the audio thread is done with go back through a
// second slot and are freed by the worker (collect). process, reset and
// length never allocate, lock or free.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quor {

class Convolver {
public:
    static constexpr int tick = 64;            // direct taps and smallest partition
    static constexpr double fadeSeconds = 0.05;
    static constexpr std::size_t maxLength = std::size_t(1) << 22;  // longer responses are cut

    struct Kernel;

    Convolver();
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Between blocks, on the thread that runs them: the rate sets the length
    // of the cross-fade; any fade in progress ends and the history is cleared.
    // A response that waits is taken at once, with no fade (nothing has
    // played through the old one since the history was cleared); otherwise
    // the loaded response stays. May free.
    void prepare(double sampleRate);

    // Worker: prepares a stereo response (right may equal left) and leaves it
    // for the audio thread; a response still waiting there is replaced.
    // Non-finite samples count as 0; nothing happens when length is 0 or a
    // channel is missing. Allocates; also frees what the audio thread handed
    // back. Returns whether a response was left.
    bool load(const float* left, const float* right, std::size_t length);
    // Worker: frees a kernel the audio thread has finished with.
    void collect();
    // Any thread: whether a loaded response waits for the audio thread.
    bool waiting() const { return pending.load(std::memory_order_acquire) != nullptr; }

    // Audio thread: convolves n samples of both channels in place, taking a
    // waiting response first when no fade is running.
    void process(float* left, float* right, int n);
    // Audio thread: clears the history; a running fade ends at once.
    void reset();
    // Audio thread: length of the response in use (0 before the first).
    std::size_t length() const;

private:
    void retireFading();

    std::atomic<Kernel*> pending{nullptr};
    std::atomic<Kernel*> retired{nullptr};
    Kernel* current = nullptr;
    Kernel* fading = nullptr;
    int fadeLength = 2400;
    int fadePosition = 0;
    static constexpr int scratchSize = 256;
    float scratchL[scratchSize] = {};
    float scratchR[scratchSize] = {};
};

} // namespace quor
