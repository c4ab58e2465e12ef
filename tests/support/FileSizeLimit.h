#pragma once

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace TestSupport {

// While it lives, no file of this process grows past `bytes`: a write beyond fails with EFBIG, as a
// write fails on a full disk, with no mount and nothing changed outside the process. The signal the
// kernel sends with such a write is ignored meanwhile, so the write's failure is what is seen.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_previous) != 0)
            throw std::runtime_error("the file size limit cannot be read");
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            throw std::runtime_error("the file size limit cannot be set");
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
};

}  // namespace TestSupport
