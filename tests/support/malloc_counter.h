#pragma once
// Counts every call into the C allocator (malloc and its kin, which operator
// new, the plug-in modules and the dynamic loader all go through) made by the
// calling thread while a scope of this kind is open on it.
#include <cstddef>

namespace quortest {

class MallocScope {
public:
    MallocScope();
    ~MallocScope();
    MallocScope(const MallocScope&) = delete;
    MallocScope& operator=(const MallocScope&) = delete;
    std::size_t count() const;

private:
    std::size_t start;
    bool wasCounting;
};

// False where the allocator cannot be wrapped (sanitizer builds bring their own).
bool mallocCounting();

} // namespace quortest
