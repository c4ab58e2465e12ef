#include "support/SilentLoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TestSupport {

namespace {

[[noreturn]] void fail(const char* what, int error)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

SilentLoopbackPort::SilentLoopbackPort()
{
    // A backlog of 0 lets one connection wait to be accepted; with it queued, the queue is full and
    // the kernel drops every later connection request instead of answering it.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        fail("no socket for a silent port", errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::listen(m_listener, 0) != 0) {
        const int error = errno;
        ::close(m_listener);
        fail("no silent port on 127.0.0.1", error);
    }
    m_port = ntohs(address.sin_port);
    m_queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_queued < 0 || ::connect(m_queued, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        if (m_queued >= 0)
            ::close(m_queued);
        ::close(m_listener);
        fail("cannot fill the silent port's queue", error);
    }
}

SilentLoopbackPort::~SilentLoopbackPort()
{
    ::close(m_queued);
    ::close(m_listener);
}

}  // namespace TestSupport
