#include "support/MainThread.h"

#include "support/ThreadHandOff.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

namespace MainThread {

namespace {

// A queued call crosses threads inside Qt; the hand-off tells a ThreadSanitizer build so.
void queue(QCoreApplication* app, std::function<void()> fn)
{
    const ThreadHandOff::QueueBookkeeping bookkeeping;
    QMetaObject::invokeMethod(app, ThreadHandOff::wrap(std::move(fn)), Qt::QueuedConnection);
}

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
