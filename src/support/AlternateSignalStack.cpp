#include "support/AlternateSignalStack.h"

#include <csignal>
#include <sys/mman.h>

namespace AlternateSignalStack {

namespace {

// The stack this thread was given, taken away again (before its memory goes) when the thread ends.
struct ThreadStack {
    void* memory = nullptr;
    bool checked = false;

    ~ThreadStack()
    {
        if (!memory)
            return;
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        if (::sigaltstack(&disabled, nullptr) == 0)
            ::munmap(memory, size);
    }
};

thread_local ThreadStack t_stack;

}  // namespace

void ensureForThisThread()
{
    if (t_stack.checked)
        return;
    t_stack.checked = true;
    // A stack the thread already has (the crash handler's own on the thread that installed it) stays.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return;
    }
    t_stack.memory = memory;
}

}  // namespace AlternateSignalStack
