/*
 * Binds a socket to a loopback port that the kernel picks, and keeps it open for the object's
 * lifetime so that the port stays taken. A constructor that fails throws and leaves no socket
 * behind.
 */
#include "support/ClosedLoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TestSupport {

ClosedLoopbackPort::ClosedLoopbackPort()
{
    // Bound, never listening, and without SO_REUSEADDR: the kernel refuses connections to the port
    // and lets no other socket bind it.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        throw std::runtime_error(std::string("no socket for a closed port: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free one; getsockname then writes the chosen port back into
    // `address`.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first because close may overwrite errno. The close is needed here since no
        // destructor runs for an object whose constructor throws.
        const int error = errno;
        ::close(m_socket);
        throw std::runtime_error(std::string("no closed port on 127.0.0.1: ") + std::strerror(error));
    }
    m_port = ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { ::close(m_socket); }

}  // namespace TestSupport
