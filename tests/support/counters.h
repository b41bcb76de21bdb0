#pragma once
// Counters of what the real-time code must never do: allocate (operator new),
// take a blocking lock or wait (pthread mutexes, condition variables,
// read-write locks, semaphores), or call the C allocator at all (malloc and
// its kin, which operator new, plug-in modules and the dynamic loader all go
// through). Each kind has one .cpp that replaces those entry points for the
// binary that links it and forwards to the real ones; they count only for the
// calling thread and only while a scope of their kind is open on it, so every
// other test in the same binary is unaffected.
//
//   alloc_counter.cpp   operator new           AllocScope
//   rt_locks.cpp        pthread locks, waits   LockScope
//   malloc_counter.cpp  malloc and its kin     MallocScope, mallocCounting()

#include <cstddef>

namespace quortest {

// One thread's count of one kind of call. Trivial, so the thread-local
// instances need no initialisation code and touching them never allocates.
struct Tally {
    bool counting;
    std::size_t calls;
};

Tally& allocTally();
Tally& lockTally();
Tally& mallocTally();

template <Tally& (*tally)()>
class CountScope {
public:
    CountScope() : start(tally().calls), wasCounting(tally().counting) { tally().counting = true; }
    ~CountScope() { tally().counting = wasCounting; }
    CountScope(const CountScope&) = delete;
    CountScope& operator=(const CountScope&) = delete;

    // Calls made on this thread since the scope opened.
    std::size_t count() const { return tally().calls - start; }

private:
    std::size_t start;
    bool wasCounting;
};

using AllocScope = CountScope<allocTally>;
using LockScope = CountScope<lockTally>;
using MallocScope = CountScope<mallocTally>;

// False where the C allocator cannot be wrapped (sanitizer builds bring their
// own); MallocScope then always counts 0.
bool mallocCounting();

} // namespace quortest
