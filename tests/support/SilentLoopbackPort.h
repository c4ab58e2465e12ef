#pragma once

namespace TestSupport {

// A TCP port on 127.0.0.1 that never answers a connection request, as a computer that is off or gone
// looks from here: its listener's queue of connections waiting to be accepted is full (one is held
// there, never accepted), so the kernel drops every further request and a connect to the port waits
// until its own timeout.
class SilentLoopbackPort {
public:
    SilentLoopbackPort();
    ~SilentLoopbackPort();
    SilentLoopbackPort(const SilentLoopbackPort&) = delete;
    SilentLoopbackPort& operator=(const SilentLoopbackPort&) = delete;

    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_queued = -1;
    int m_port = 0;
};

}  // namespace TestSupport
