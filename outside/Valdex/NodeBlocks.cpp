// Freed payload blocks kept by each thread for its next payloads: a message makes and drops
// values by the dozen, more than the allocator keeps at hand for one size. Blocks a thread keeps
// are given back when it ends; a payload is kept by the thread that frees it.
#include <cstddef>
#include <new>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "outside/Valdex/ValueNode.h"

namespace {

constexpr int KeptBlocks = 256;

// Plain data, never destroyed: a payload freed after the thread's drain below goes to the
// allocator.
struct Blocks {
    void* kept[KeptBlocks];
    int count;
    bool draining;  // the drain is registered
    bool closed;    // the thread is ending
};
constinit thread_local Blocks blocks{};

struct Drain {
    ~Drain() {
        blocks.closed = true;
        while (blocks.count > 0) {
            void* block = blocks.kept[--blocks.count];
            ASAN_UNPOISON_MEMORY_REGION(block, sizeof(COtxValue::Node));
            ::operator delete(block);
        }
    }
};
thread_local Drain drain;

}  // namespace

void* COtxValue::Node::operator new(std::size_t size) {
    Blocks& b = blocks;
    if (size != sizeof(Node) || b.count == 0) return ::operator new(size);
    void* block = b.kept[--b.count];
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(Node));
    return block;
}

void COtxValue::Node::operator delete(void* block, std::size_t size) noexcept {
    Blocks& b = blocks;
    if (size != sizeof(Node) || b.count == KeptBlocks || b.closed) return ::operator delete(block);
    if (!b.draining) {
        b.draining = true;
        (void)&drain;  // made, and so destroyed when the thread ends
    }
    ASAN_POISON_MEMORY_REGION(block, sizeof(Node));
    b.kept[b.count++] = block;
}
