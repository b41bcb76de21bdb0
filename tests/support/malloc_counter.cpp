#include "counters.h"

#include <cerrno>
#include <cstdlib>

#ifdef QUOR_NO_MALLOC_COUNTER

namespace quortest {
// Nothing ever counts it, so a scope sees 0.
Tally& mallocTally() {
    thread_local Tally tally{};
    return tally;
}
bool mallocCounting() { return false; }
} // namespace quortest

#else

// glibc's own entry points, which the wrappers below forward to. Defining the
// public names here puts them ahead of libc's for every module in the process,
// the dynamic loader's allocations included.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

// Initial-exec (the executable's own TLS): touching these never allocates.
thread_local quortest::Tally tally{};

inline void note() {
    if (tally.counting) ++tally.calls;
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    note();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) noexcept {
    note();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    note();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"

namespace quortest {

Tally& mallocTally() { return tally; }
bool mallocCounting() { return true; }

} // namespace quortest

#endif
