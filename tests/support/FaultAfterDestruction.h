#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

namespace TestSupport {

// One object in pages of its own that fault on any touch once it is destroyed. A test destroys it
// where the code under test can lose it (a window closed, and deleted, by a modal loop the code
// runs); a read or a write of it afterwards crashes the test at that line instead of corrupting
// whatever the allocator put there next.
template <typename T>
class FaultAfterDestruction {
public:
    template <typename... Args>
    explicit FaultAfterDestruction(Args&&... args)
    {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        m_size = (sizeof(T) + page - 1) / page * page;
        m_memory = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_memory == MAP_FAILED)
            throw std::runtime_error("FaultAfterDestruction: mmap failed");
        m_object = new (m_memory) T(std::forward<Args>(args)...);
    }
    ~FaultAfterDestruction()
    {
        if (m_object)
            m_object->~T();
        munmap(m_memory, m_size);
    }
    FaultAfterDestruction(const FaultAfterDestruction&) = delete;
    FaultAfterDestruction& operator=(const FaultAfterDestruction&) = delete;

    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

    void destroy()
    {
        m_object->~T();
        m_object = nullptr;
        mprotect(m_memory, m_size, PROT_NONE);
    }

private:
    void* m_memory = nullptr;
    std::size_t m_size = 0;
    T* m_object = nullptr;
};

}  // namespace TestSupport
