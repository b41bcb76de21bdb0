/*
 * Replaces every global operator new and delete. Each new form bumps the calling thread's
 * allocation tally while it is counting, then takes memory from std::malloc or std::aligned_alloc.
 * Every delete hands memory to std::free. allocTally exposes the tally to AllocScope.
 */
#include "counters.h"

#include <cstdlib>
#include <new>

namespace {

// There is one tally per thread, so counting on one thread never sees another thread's
// allocations. counting stays false until a scope turns it on.
thread_local quortest::Tally tally{};

void* allocate(std::size_t size) {
    if (tally.counting) ++tally.calls;
    // A zero size becomes 1 so malloc gets a real request, and a null result then always means
    // failure, which throws bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (tally.counting) ++tally.calls;
    const auto a = static_cast<std::size_t>(align);
    // std::aligned_alloc wants a size that is a multiple of the alignment. With alignment 64, a
    // size of 100 rounds to (100 + 63) / 64 * 64 = 128, and 0 becomes 64.
    const std::size_t rounded = ((size ? size : 1) + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

} // namespace

namespace quortest {

Tally& allocTally() { return tally; }

} // namespace quortest

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms reuse the throwing path and turn bad_alloc into a null return. The call is
// still counted.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try { return allocateAligned(size, align); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try { return allocateAligned(size, align); } catch (...) { return nullptr; }
}

// Every form, sized or aligned, hands memory to std::free, which accepts blocks from both malloc
// and aligned_alloc. Deletes are never counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
