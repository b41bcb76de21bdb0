#pragma once
// Counts heap allocations made by the current thread while an AllocScope is
// open. All synth tests share one binary, so the global operator new
// replacement (alloc_counter.cpp) only counts inside a scope and otherwise just
// forwards to malloc: other tests are not affected.

#include <cstddef>

namespace quortest {

class AllocScope {
public:
    AllocScope();
    ~AllocScope();
    AllocScope(const AllocScope&) = delete;
    AllocScope& operator=(const AllocScope&) = delete;

    // Allocations made on this thread since the scope opened.
    std::size_t count() const;

private:
    std::size_t start;
    bool wasCounting;
};

} // namespace quortest
