#pragma once

#include "support/MainThread.h"

#include <QtCore/QCoreApplication>

// The deleter of an object that belongs to the main thread and is shared with workers through
// std::shared_ptr: whichever owner lets go last, the object is deleted on the main thread, so a
// QObject never dies on a worker while the main thread may still reach it (its queued calls, its
// weak pointers). Without an application object it is deleted where the last owner let go; a
// deletion still queued when the application object goes is dropped with the rest of the queue.
struct MainThreadDeleter {
    template <typename T>
    void operator()(T* object) const
    {
        if (!object)
            return;
        if (MainThread::isCurrent() || !QCoreApplication::instance()) {
            delete object;
            return;
        }
        MainThread::post([object] { delete object; });
    }
};
