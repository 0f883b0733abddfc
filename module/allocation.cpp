// The module's global allocation operators, routed to the host allocator.
#include <new>

#include "../host/keltod.h"

void *operator new(size_t nSize) { return KMemAlloc(nSize, "new", -1, 0); }
void *operator new[](size_t nSize) { return KMemAlloc(nSize, "new", -1, 0); }

void operator delete(void *pMemory) noexcept {
    // Deleting null is legal in C++ and must do nothing, so null never reaches the host's free.
    if (pMemory) KMemFree(pMemory, "delete", -1, 0);
}
void operator delete[](void *pMemory) noexcept {
    if (pMemory) KMemFree(pMemory, "delete", -1, 0);
}
// The compiler may call the sized forms instead; the size is dropped, and the block returns to the
// same host allocator.
void operator delete(void *pMemory, size_t) noexcept {
    if (pMemory) KMemFree(pMemory, "delete", -1, 0);
}
void operator delete[](void *pMemory, size_t) noexcept {
    if (pMemory) KMemFree(pMemory, "delete", -1, 0);
}
