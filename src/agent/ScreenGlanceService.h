#pragma once

#include <QtCore/QObject>

// Reads the text on the screen for the chat. Starts not capturing, with nothing asked or known in
// this launch.
class ScreenGlanceService final : public QObject {
    Q_OBJECT

public:
    explicit ScreenGlanceService(QObject* parent = nullptr);
};
