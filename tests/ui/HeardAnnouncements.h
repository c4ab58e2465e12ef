#pragma once

#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <utility>

namespace TestSupport {

// Everything said through the announcer while it lives.
class Heard {
public:
    Heard()
    {
        m_connection = QObject::connect(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced,
                                        [this](const QString& text) { said.append(text); });
    }
    ~Heard() { QObject::disconnect(m_connection); }
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;

    QStringList said;
    // What was said since the last call (or since it began listening), oldest first; forgets it.
    QStringList take() { return std::exchange(said, {}); }

private:
    QMetaObject::Connection m_connection;
};

}  // namespace TestSupport
