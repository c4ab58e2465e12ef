#pragma once

#include <QtCore/QObject>

// Opens links, runs the user's Shortcuts and adds calendar events for the model. Its calendar is
// made on first use.
class DesktopActionService final : public QObject {
    Q_OBJECT

public:
    explicit DesktopActionService(QObject* parent = nullptr);
};
