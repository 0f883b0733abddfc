// The notify datagram, written by hand: the protocol is one sendto.
#include "service_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace q7lan {

// Every call opens its own datagram socket and closes it before returning, so nothing is kept
// between calls; *error is written only on failure.
bool NotifyServiceManager(const std::string &state, std::string *error) {
#if defined(_WIN32)
    (void)state;
    (void)error;
    return true;
#else
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name) return true;
    // Quotes only the first line of state: "READY=1\nSTATUS=up" is reported as "READY=1".
    auto fail = [&](const std::string &why) {
        if (error) *error = "cannot tell the service manager " + state.substr(0, state.find('\n')) + ": " + why;
        return false;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    // A path, or an abstract socket's name after '@'.
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path)
        return fail("NOTIFY_SOCKET is not a socket's path: " + std::string(name));
    // The terminator is not copied: the zeroed address supplies it, and the length check left room
    // for it.
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    // An abstract name is exactly the bytes counted, so a trailing zero would name another socket;
    // a path counts its terminator. After the offset, "/run/n" adds 7 and "@n" adds 2.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address), size);
    // Saved first, since close may overwrite errno.
    const int sendError = errno;
    close(fd);
    if (sent < 0) return fail(std::string(std::strerror(sendError)) + " (" + name + ")");
    if (static_cast<size_t>(sent) != state.size()) return fail("the message was cut short");
    return true;
#endif
}

}  // namespace q7lan
