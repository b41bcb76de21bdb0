#pragma once
// Counts blocking lock and wait calls (mutexes, condition variables, read-write
// locks, semaphores) made by the current thread while a LockScope is open. The
// plug-in test binary defines these pthread entry points itself and forwards
// them to the C library, so JUCE's and the standard library's locks pass here.

#include <cstddef>

namespace quortest {

class LockScope {
public:
    LockScope();
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

    std::size_t count() const;

private:
    std::size_t start;
    bool wasCounting;
};

} // namespace quortest
