/*
 * Gives Avahi a table of functions for creating, updating and freeing descriptor watches and
 * timeouts, backed by Qt notifiers and timers. The constructor fills the table; Avahi then calls
 * in through it, and Qt signals lead back out to the callback and userdata stored with each watch
 * or timeout. Nothing fires unless the thread that made these Qt objects runs its event loop.
 */
#include "platform/zeroconf/AvahiQtPoll.h"

#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <sys/time.h>

#include <algorithm>
#include <climits>

// Watches and timeouts are freed by Avahi, possibly from inside their own callbacks: their Qt
// objects are disabled at once and deleted later by the event loop.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent events = AvahiWatchEvent(0);
    // Kept after the callback returns, so watchGetEvents tells the last event delivered, not what
    // is ready now.
    AvahiWatchEvent lastEvent = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
};

namespace {

// Both notifiers live as long as the watch and are only switched: AVAHI_WATCH_IN alone turns read
// on and write off.
void applyEvents(AvahiWatch* watch)
{
    watch->read->setEnabled((watch->events & AVAHI_WATCH_IN) != 0);
    watch->write->setEnabled((watch->events & AVAHI_WATCH_OUT) != 0);
}

void fire(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->lastEvent = event;
    // The callback may free the watch; nothing of it is touched afterwards.
    watch->callback(watch, watch->fd, event, watch->userdata);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
{
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->events = events;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(watch->read, &QSocketNotifier::activated, watch->read, [watch] { fire(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write, &QSocketNotifier::activated, watch->write,
                     [watch] { fire(watch, AVAHI_WATCH_OUT); });
    // A new notifier starts enabled, so an unwanted one must be switched off before the event loop
    // runs again.
    applyEvents(watch);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
    watch->events = events;
    applyEvents(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->lastEvent;
}

void watchFree(AvahiWatch* watch)
{
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
    // The lambdas hold the bare watch pointer, so they are cut off before the watch is deleted;
    // the notifiers outlive it until the event loop deletes them.
    QObject::disconnect(watch->read, nullptr, nullptr, nullptr);
    QObject::disconnect(watch->write, nullptr, nullptr, nullptr);
    watch->read->deleteLater();
    watch->write->deleteLater();
    delete watch;
}

void arm(AvahiTimeout* timeout, const struct timeval* when)
{
    if (!when) {
        timeout->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // `when` is an absolute wall-clock time, while QTimer takes a delay. With `when` at 10 s
    // 200000 us and now at 9 s 900000 us this gives 1000 - 700 = 300 ms. A moment already past is
    // clamped to 0 and fires on the next pass of the event loop.
    const long long milliseconds = static_cast<long long>(when->tv_sec - now.tv_sec) * 1000
                                   + static_cast<long long>(when->tv_usec - now.tv_usec) / 1000;
    timeout->timer->start(int(std::clamp<long long>(milliseconds, 0, INT_MAX)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata)
{
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    // Once fired, the timeout stays allocated but idle until Avahi updates or frees it.
    timeout->timer->setSingleShot(true);
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    arm(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when)
{
    arm(timeout, when);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->timer->stop();
    QObject::disconnect(timeout->timer, nullptr, nullptr, nullptr);
    timeout->timer->deleteLater();
    delete timeout;
}

}  // namespace

AvahiQtPoll::AvahiQtPoll()
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}
