/*
 * Wraps the blocking pthread lock and wait calls and sem_wait. Each wrapper bumps the calling
 * thread's lock tally while a LockScope is counting, then forwards to the next definition the
 * dynamic linker finds. Trylock and unlock calls are not wrapped, so they are never counted.
 */
#include "counters.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace {

thread_local quortest::Tally tally{};

// Looks up the symbol's next definition after this binary in the linker's search order. The result
// is cached in the wrapper's own static, so the lookup runs once.
template <typename Fn>
Fn next(Fn& cache, const char* name) {
    if (cache == nullptr) cache = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return cache;
}

void seen() {
    if (tally.counting) ++tally.calls;
}

} // namespace

namespace quortest {

Tally& lockTally() { return tally; }

} // namespace quortest

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    static int (*real)(pthread_mutex_t*) = nullptr;
    // Counting happens before forwarding, so a call counts even when the real function returns an
    // error.
    seen();
    return next(real, "pthread_mutex_lock")(m);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*) = nullptr;
    seen();
    return next(real, "pthread_cond_wait")(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    seen();
    return next(real, "pthread_cond_timedwait")(c, m, t);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    seen();
    return next(real, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static int (*real)(pthread_rwlock_t*) = nullptr;
    seen();
    return next(real, "pthread_rwlock_wrlock")(l);
}

int sem_wait(sem_t* s) {
    static int (*real)(sem_t*) = nullptr;
    seen();
    return next(real, "sem_wait")(s);
}

} // extern "C"
