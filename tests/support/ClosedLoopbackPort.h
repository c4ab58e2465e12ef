#pragma once

namespace TestSupport {

// A TCP port on 127.0.0.1 that the test holds without listening: a connection to it is refused at
// once, and no other program can take the port while it is held. The address of a server that is
// not running, for a test that must not reach whatever this computer runs on a well-known port.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace TestSupport
