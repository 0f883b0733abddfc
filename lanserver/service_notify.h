// Telling the service manager how the server is doing: the readiness
// protocol of a service started with Type=notify, one datagram of
// NAME=VALUE lines to the local socket that NOTIFY_SOCKET names.
//   READY=1        it listens and takes connections
//   RELOADING=1    it reads its games file again (READY=1 follows)
//   STOPPING=1     it is stopping
//   STATUS=TEXT    one line for `systemctl status`
#pragma once
#include <string>

namespace q7lan {

// Sends state to the socket NOTIFY_SOCKET names. Without NOTIFY_SOCKET (a
// server not started by a service manager, or Windows) it sends nothing and
// returns true; false, with the reason in *error, when the socket is named
// but the message could not be sent.
bool NotifyServiceManager(const std::string &state, std::string *error = nullptr);

}  // namespace q7lan
