#include "support/ThreadHandOff.h"

#ifdef LUMARET_TSAN
#include <sanitizer/tsan_interface.h>

#include <memory>

// Part of the ThreadSanitizer runtime, without a header of its own.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

namespace ThreadHandOff {

void release(const void* key) { __tsan_release(const_cast<void*>(key)); }

void acquire(const void* key) { __tsan_acquire(const_cast<void*>(key)); }

QueueBookkeeping::QueueBookkeeping() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }

QueueBookkeeping::~QueueBookkeeping() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }

namespace {

// The submitter releases the job's own address when wrapping it, and the running thread acquires
// it before running; it releases again after running, and whoever drops the job acquires first
// (Qt may drop its wrapper on either thread).
class HandedJob {
public:
    explicit HandedJob(std::function<void()> job) : m_job(std::move(job)) { release(this); }
    HandedJob(const HandedJob&) = delete;
    HandedJob& operator=(const HandedJob&) = delete;
    ~HandedJob() { acquire(this); }

    void run()
    {
        acquire(this);
        m_job();
        release(this);
    }

private:
    std::function<void()> m_job;
};

}  // namespace

std::function<void()> wrap(std::function<void()> job)
{
    auto handed = std::make_shared<HandedJob>(std::move(job));
    return [handed] { handed->run(); };
}

}  // namespace ThreadHandOff
#endif
