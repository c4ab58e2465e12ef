#pragma once

#include "platform/session/DisplayActivitySource.h"

#include <QtCore/QByteArray>

#include <memory>
#include <optional>

// Display activity from the X server: the idle time of the MIT-SCREEN-SAVER extension and the
// power level of the DPMS extension. Without an X display (a Wayland session without XWayland, a
// headless machine) both are unknown; under XWayland the idle time counts only input to X clients.
// Main thread only.
class X11DisplayActivitySource final : public DisplayActivitySource {
public:
    // The display named by `displayName`, or by DISPLAY when none is given. The connection is opened
    // at the first question; a display that cannot be opened is logged once and not tried again.
    explicit X11DisplayActivitySource(std::optional<QByteArray> displayName = std::nullopt);
    ~X11DisplayActivitySource() override;

    X11DisplayActivitySource(const X11DisplayActivitySource&) = delete;
    X11DisplayActivitySource& operator=(const X11DisplayActivitySource&) = delete;

    std::optional<double> idleSeconds() override;
    std::optional<bool> areDisplaysAsleep() override;

private:
    struct Connection;
    Connection* connection();

    const std::optional<QByteArray> m_displayName;
    std::unique_ptr<Connection> m_connection;
    bool m_triedToConnect = false;
};
