// The LAN server the front end starts for itself when no --server is given.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace q7fe {

class EmbeddedServer {
public:
    EmbeddedServer();
    ~EmbeddedServer();
    // Listens on a free loopback port, with the games of gamesFile or, when it
    // is empty, the sample games that ship beside the program.
    bool Start(const std::string &gamesFile, uint16_t *port, std::string *error);
    // Hosts for the LAN: listens on every interface on port, answering
    // discovery probes, with the games of gamesFile only (none when empty).
    bool Host(const std::string &gamesFile, uint16_t port, std::string *error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
