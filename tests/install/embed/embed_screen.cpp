// Loads the installed module, shows one screen headless against the in-process
// network with one game announced, leaves by the exit button, and checks what
// came back. Exit code 0 when everything was as expected.
#include <cstdio>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "link/server_messages.h"
#include "module/module_entry.h"

static int Fail(const char *why) {
    std::fprintf(stderr, "embed_screen: %s\n", why);
    return 1;
}

int main() {
    std::string error;
    void *library = q7host::LoadLibraryFile(MODULE_FILE, &error);
    if (!library) return Fail(error.c_str());
    auto query = reinterpret_cast<_STDINT *(*)()>(q7host::FindSymbol(library, "QueryInterface"));
    if (!query || !query()->pfnStartChat) return Fail("the module has no QueryInterface");

    q7host::ArchiveSetFolder(ARCHIVE_FOLDER);
    std::shared_ptr<q7net::Loopback> network = q7net::UseLoopback();
    // The server's side, delivered once the screen has opened its client.
    auto entry = [](const char *name, uint16_t gameId, uint16_t players) {
        Q7NETSRVTCPJOINENTRY e{};
        e.bMsgType = SYSMSG_JOINENTRY;
        std::snprintf(e.szGameName, sizeof e.szGameName, "%s", name);
        e.wGameId = gameId;
        e.wListNumber = players;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&e);
        return q7net::Bytes(bytes, bytes + sizeof e);
    };
    q7win::Script script;
    // The answer comes after the screen's first turns, as a server's answer to
    // its list requests would.
    script.call([] { q7net::Deliver({SYSMSG_ATTACHED}); }).idle(3).call([&] {
        q7net::Deliver(entry("Embedded", 7, 2));
        q7net::Deliver(entry("", GAME_ID_END_MARKER, 0));
    });
    // The exit button: its layout row is x 27, bottom edge 566, 128 by 35.
    script.waitLines(1).click(27 + 64, 566 - 17);
    q7win::RunScript(script);

    INIT_PARAMS params{};
    int32_t result = query()->pfnStartChat(&params);
    if (!q7win::ScriptFailure().empty()) return Fail(("script: " + q7win::ScriptFailure()).c_str());
    if (result != MODSTATE_CANCEL) return Fail("the exit button did not end the screen with MODSTATE_CANCEL");
    bool asked = false;
    for (const q7net::Bytes &sent : network->Sent()) asked = asked || (sent.size() == 1 && sent[0] == CLTMSG_LISTREQUEST);
    if (!asked) return Fail("the screen never asked for the game list");
    std::printf("embed_screen: one screen shown and left, the list asked for and shown\n");
    q7host::FreeLibraryFile(library);
    return 0;
}
