#pragma once

#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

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

private:
    QMetaObject::Connection m_connection;
};

}  // namespace TestSupport
