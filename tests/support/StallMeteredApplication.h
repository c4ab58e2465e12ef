#pragma once

#include <QtWidgets/QApplication>

// The application object of a measuring program: it times every top-level QApplication::notify()
// (an event the loop dispatches, not the events sent from inside one) and reports it to the
// active MainThreadStallMeter.
class StallMeteredApplication final : public QApplication {
public:
    StallMeteredApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;

private:
    int m_depth = 0;
};
