// --server lan: which of the servers that answered to join, or whether to host one.
#pragma once
#include <string>
#include <vector>

#include "discovery.h"

namespace q7fe {

struct ServerChoice {
    enum class Kind { Join, Host, NotFound } kind = Kind::Host;
    FoundServer server;   // Join: the one to join
    std::string message;  // one line for stderr: what was chosen and why
};

// The first server that answered, or the first one named wantedName when it is
// not empty. No answer at all: host. A name that no answer carries: NotFound,
// since the player asked for that server and no other.
ServerChoice ChooseServer(const std::vector<FoundServer> &found, const std::string &wantedName, uint16_t hostPort);

}  // namespace q7fe

namespace q7fe {

struct Options;
class EmbeddedServer;
class ServerBrowserFlow;

// --discover: prints the servers that answered on stdout; returns the exit code.
int ListLanServers(const Options &options);

// --server lan: discovers, then joins a server or hosts one in *embedded,
// saying which on stderr. False with *error when there is nothing to join.
// When several servers answer and the browser takes them, *host stays as it
// is and the browser chooses later (browser->Pending()).
bool FindOrHostLanServer(const Options &options, EmbeddedServer &embedded, std::string *host, uint16_t *port,
                         std::string *error, ServerBrowserFlow *browser = nullptr);

}  // namespace q7fe
