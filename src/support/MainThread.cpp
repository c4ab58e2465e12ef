#include "support/MainThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#ifdef LUMARET_TSAN
#include <sanitizer/tsan_interface.h>

// Part of the ThreadSanitizer runtime, without a header of its own.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace MainThread {

namespace {

#ifdef LUMARET_TSAN
// A queued call crosses threads inside Qt, whose mutexes and atomics the sanitizer cannot see when
// Qt is not built with it. Each call says so itself: the poster releases the call's own address
// before queuing it and the main thread acquires it before running or dropping it, so everything
// the poster did before posting happens before the call. Qt's wrapping of the call is written
// after that release; those writes are Qt's own queue bookkeeping and are not recorded. Qt may
// drop the wrapper on either thread (the poster's last reference can be the last one), so the
// main thread releases again after running and whoever drops the call acquires first.
class PostedCall {
public:
    explicit PostedCall(std::function<void()> fn) : m_fn(std::move(fn)) { __tsan_release(this); }
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    // A call that never ran (the application went away first) is dropped where Qt drops it.
    ~PostedCall() { __tsan_acquire(this); }

    void run()
    {
        __tsan_acquire(this);
        m_fn();
        __tsan_release(this);
    }

private:
    std::function<void()> m_fn;
};

void queue(QCoreApplication* app, std::function<void()> fn)
{
    auto call = std::make_unique<PostedCall>(std::move(fn));
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    QMetaObject::invokeMethod(app, [call = std::move(call)] { call->run(); }, Qt::QueuedConnection);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}
#else
void queue(QCoreApplication* app, std::function<void()> fn)
{
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
#endif

}  // namespace

bool isCurrent()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    queue(app, std::move(fn));
}

}  // namespace MainThread
