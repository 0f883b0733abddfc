// The LAN server the front end starts for itself: on loopback when no
// --server is given, or on every interface as the LAN's lobby.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/discovery.h"
#include "protocol/identity_key.h"

namespace q7fe {

class EmbeddedServer {
public:
    EmbeddedServer();
    ~EmbeddedServer();
    // Listens on a free loopback port, with the games of gamesFile or, when it
    // is empty, the sample games that ship beside the program.
    // abandoned, when given, is asked between the seeded games' keys: true
    // gives the start up (the program ends).
    bool Start(const std::string &gamesFile, uint16_t *port, std::string *error,
               std::function<bool()> abandoned = {});
    // Hosts a lobby for the LAN: listens on every interface on port,
    // answering discovery probes as name, a lobby a front end hosts, with the
    // games of gamesFile only (none when empty). Its secure welcomes prove
    // identity (the player's key); null: a key made for this start only.
    // abandoned as for Start.
    bool Host(const std::string &gamesFile, uint16_t port, const std::string &name,
              std::shared_ptr<const q7proto::IdentityKey> identity, std::string *error,
              std::function<bool()> abandoned = {});
    // Discovery answers say the lobby is closing: its host moved on.
    void SetClosing();
    // Tells the front ends on it, over their channels, that the lobby moves
    // to host:port (an address as text); empty host: it closes with nowhere to go.
    void AnnounceMove(const std::string &host, uint16_t port);
    // The front ends on it over their channels: whom its host may hand it to.
    struct FrontEnd {
        uint64_t connection = 0;
        std::string host;                  // its address as this server sees it
        std::optional<q7proto::Identity> identity;
    };
    std::vector<FrontEnd> FrontEndList() const;
    // Tells one of them to host the lobby next, at host:port (its own address).
    bool TellSuccessor(uint64_t connection, const std::string &host, uint16_t port);
    size_t FrontEnds() const;
    q7proto::Nonce Instance() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace q7fe
