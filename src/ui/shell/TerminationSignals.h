#pragma once

#include <QtCore/QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (shutdown, logout, Ctrl+C in a terminal) into a signal on the
// main thread, so the application quits through its normal termination steps instead of dying
// mid-write. The signal handler only writes one byte to a socket; everything else runs in the
// event loop.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Ends every running event loop, nested ones (an open question) too, with status 0. Unlike
    // QCoreApplication::quit() it does not close the windows first, so none can refuse or ask: a
    // signal has no one to answer. exec() still emits aboutToQuit, so the termination steps run.
    static void endApplication();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
