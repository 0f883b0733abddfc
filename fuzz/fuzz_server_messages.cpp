// The screen's message path: whole sequences of server messages dispatched by
// ProcessSysMsgFromServer while the join half and its game list are alive,
// with the player's hand and the clock moving in between.
//
// An input is a run of records, each a 2-byte little-endian length and then
// that many bytes, the framing the network client reads off its stream:
//   length 1 to 512   a server message. All of them pass through one 512-byte
//                     buffer that is not cleared between messages, as the idle
//                     loop's buffer is not.
//   length 0          one more byte follows: a step of the player or the clock
//                     (PlayerStep).
//   length 513-32767  ends the input, as the client would close such a stream.
//   length 32768 up   a repeat, so that a long list costs a few input bytes:
//                     the low 10 bits are N, and one byte V follows. The last
//                     message is sent N more times; when it is a game entry,
//                     copy k has wGameId raised by k times (V & 15), so step 0
//                     repeats the id, and unless V & 16 the decimal k written
//                     into its name at byte 2 * (V >> 5).
// A record cut short by the end of the input is a message of the bytes left.
// An input ends, too, where its messages would cost the screen more than
// kWorkBudget: each message counts 1 and an end marker also the games it
// publishes, so an input holds at most one full list, its overflow and its
// publish, or two half lists and theirs, whatever its repeats and markers,
// and the rate of executions stays steady.
//
// Besides the sanitizers, the screen's own rules are checked as it goes: the
// incoming table holds no wGameId twice and keeps its texts inside their
// fields; after an end marker the list box shows exactly the displayed table
// and selects the last game that bears the name selected before; a game's
// details show no more players than the message holds; and a join hands the
// host the id of the first displayed game of the chosen name.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "frontend/q7host/q7host.h"
#include "frontend/q7net/q7net_host.h"
#include "frontend/q7win/q7win_host.h"
#include "host/q7lang.h"
#include "join/game_details.h"
#include "join/game_list.h"
#include "join/join_screen.h"
#include "link/server_messages.h"
#include "module/module_entry.h"

namespace {

[[noreturn]] void Fail(const char *what, long detail = 0) {
    std::fprintf(stderr, "fuzz_server_messages: %s (%ld)\n", what, detail);
    std::abort();
}
#define Q7_CHECK(condition, detail) \
    do {                            \
        if (!(condition)) Fail(#condition, (long)(detail)); \
    } while (0)

INIT_PARAMS gtParams;
uint8_t gabBuffer[SERVER_MESSAGE_MAX];
// Each input starts far past where the one before it left the clock, so the
// timers that outlive a screen (the idle loop's and the join half's) are due
// at its start: each input then behaves the same when replayed alone.
uint32_t gdwClock = 0;
// Where the wheel turns the game list: inside its bottom left corner, taken while the list is still empty.
int gnListX = 0, gnListY = 0;

constexpr size_t kWorkBudget = 2 * GAME_LIST_CAPACITY + 64;
size_t gnWorkLeft = 0;

bool Terminated(const char *szField, size_t nSize) { return std::memchr(szField, 0, nSize) != nullptr; }

// Strict UTF-8: the toolkit shows anything else with replacement characters,
// so only such names are compared with what the list box shows.
bool ValidUtf8(const char *sz) {
    const auto *p = reinterpret_cast<const unsigned char *>(sz);
    while (*p) {
        unsigned c = *p++;
        if (c < 0x80) continue;
        int nMore = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (nMore < 0 || c > 0xF4) return false;
        unsigned cp = c & (0x3F >> nMore);
        for (int i = 0; i < nMore; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        if ((nMore == 2 && cp < 0x800) || (nMore == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    }
    return true;
}

// A screen as StartLANChat leaves it before its loop, with only the join half
// built, and the module's state that outlives a screen as at load. The archive
// folder is named once: resets keep it, and with it what the archive and the
// string table remember, so an input pays for the screen, not for the disk.
void BeginScreen() {
    static bool fArchiveNamed = false;
    if (!fArchiveNamed) {
        q7host::ArchiveSetFolder(Q7_ARCHIVE_FOLDER);
        fArchiveNamed = true;
    }
    q7host::ResetAll();
    gdwClock += 100000;
    q7host::UseTestClock(gdwClock);
    q7net::UseLoopback();

    std::memset(&gtParams, 0, sizeof(gtParams));
    gptParams = &gtParams;
    geModState = MODSTATE_NONE;
    gfAttachedToServer = 0;
    gwEcho = 0;
    gsnQueuedDetailEcho = -1;
    std::memset(gszQueuedDetailGameName, 0, sizeof(gszQueuedDetailGameName));
    std::memset(sgtGameList, 0, sizeof(sgtGameList));
    std::memset(sgtDisplayedGameList, 0, sizeof(sgtDisplayedGameList));
    std::memset(gabBuffer, 0, sizeof(gabBuffer));

    Q7WinCreateParent();
    if (!StrNewTable(Q7WinArchiveGetArchive())) Fail("no string table in " Q7_ARCHIVE_FOLDER);
    CreateJoinGameWindows();
    Q7_CHECK(sghJoinGameList != nullptr, 0);
    auto list = q7win::Control(sghJoinGameList);
    Q7_CHECK(list.has_value(), 0);
    gnListX = list->x + 2;
    gnListY = list->y - 2;
}

void EndScreen() {
    gdwClock = q7host::Ticks();
    DestroyJoinGameWindows();
    StrDeleteTable();
    Q7WinCloseParent();
}

void CheckIncomingTable() {
    Q7_CHECK(sgnGameListEntries >= 0 && sgnGameListEntries <= GAME_LIST_CAPACITY, sgnGameListEntries);
    static std::bitset<65536> seen;  // cleared again below, entry by entry
    for (int32_t i = 0; i < sgnGameListEntries; i++) {
        const Q7NETSRVTCPJOINENTRY &e = sgtGameList[i];
        uint16_t wGameId = e.wGameId;  // a packed field: copied, never bound to a reference
        Q7_CHECK(!seen[wGameId], wGameId);
        seen[wGameId] = true;
        Q7_CHECK(Terminated(e.szGameName, sizeof(e.szGameName)), i);
        Q7_CHECK(Terminated(e.szGameDesc, sizeof(e.szGameDesc)), i);
        Q7_CHECK(!(e.wGameId == GAME_ID_END_MARKER && e.szGameName[0] == '\0'), i);
    }
    for (int32_t i = 0; i < sgnGameListEntries; i++) seen[sgtGameList[i].wGameId] = false;
}

// While the list box exists, it shows the displayed table line by line.
void CheckListBox() {
    Q7_CHECK(sgnDisplayedGameListEntries >= 0 && sgnDisplayedGameListEntries <= GAME_LIST_CAPACITY,
             sgnDisplayedGameListEntries);
    if (!sghJoinGameList) return;
    int nLines = q7win::LineCount(sghJoinGameList);
    Q7_CHECK(nLines >= 0, 0);
    Q7_CHECK(nLines == sgnDisplayedGameListEntries, nLines);
    for (int32_t i = 0; i < sgnDisplayedGameListEntries; i++) {
        std::optional<std::vector<std::string>> cells = q7win::LineCells(sghJoinGameList, i);
        const Q7NETSRVTCPJOINENTRY &e = sgtDisplayedGameList[i];
        Q7_CHECK(cells && cells->size() >= 2, i);
        if (ValidUtf8(e.szGameName)) Q7_CHECK((*cells)[0] == e.szGameName, i);
        Q7_CHECK((*cells)[1] == std::to_string(e.wListNumber), i);
    }
    int nSelected = Q7WinTextBoxGetSelectedNum(sghJoinGameList);
    Q7_CHECK(nSelected >= -1 && nSelected < nLines, nSelected);
}

// The name on the list's selected line, if a line is selected.
std::optional<std::string> SelectedName() {
    if (!sghJoinGameList) return std::nullopt;
    std::optional<std::vector<std::string>> cells = q7win::LineCells(sghJoinGameList, Q7WinTextBoxGetSelectedNum(sghJoinGameList));
    if (!cells) return std::nullopt;
    return cells->empty() ? std::string() : (*cells)[0];
}

// After a refresh the last game that bears the name selected before it is
// selected, and nothing when no game bears it.
void CheckReselected(const std::optional<std::string> &remembered) {
    if (!sghJoinGameList) return;
    int expected = -1;
    if (remembered)
        for (int32_t i = 0; i < sgnDisplayedGameListEntries; i++)
            if (*remembered == sgtDisplayedGameList[i].szGameName) expected = i;
    Q7_CHECK(Q7WinTextBoxGetSelectedNum(sghJoinGameList) == expected, expected);
}

size_t DetailLines() {
    if (!sghJoinGameDescription) return 0;
    int nLines = q7win::LineCount(sghJoinGameDescription);
    return nLines > 0 ? (size_t)nLines : 0;
}

// A game's details add its description, an empty line and one line per
// player, never more players than the record has room for, the message holds
// whole names of, or its count says.
void CheckDetailLines(size_t nBefore, int nLength) {
    size_t nAdded = DetailLines() - nBefore;
    if (nAdded == 0) return;
    Q7_CHECK(nAdded >= 2, nAdded);
    Q7HUBGAMELIST tDetails;
    std::memcpy(&tDetails, gabBuffer, sizeof(tDetails));
    long nHeld = nLength > 132 ? (nLength - 132) / 16 : 0;
    long nPlayers = nAdded - 2;
    Q7_CHECK(nLength >= (int)offsetof(Q7HUBGAMELIST, awKind), nLength);
    Q7_CHECK(nPlayers <= DETAIL_MAX_PLAYERS && nPlayers <= nHeld, nPlayers);
    Q7_CHECK(nPlayers <= (tDetails.nPlayers < 0 ? 0 : tDetails.nPlayers), nPlayers);
}

// What the join button handed the host, when it ended the screen.
void CheckJoinRequest() {
    Q7_CHECK(Terminated(gtParams.szGameName, sizeof(gtParams.szGameName)), 0);
    Q7_CHECK(Terminated(gtParams.szGamePassword, sizeof(gtParams.szGamePassword)), 0);
    if (geModState != MODSTATE_ENTER_GAME) return;
    Q7_CHECK(gtParams.dwRequest == REQUEST_JOIN_GAME, gtParams.dwRequest);
    Q7_CHECK(sghJoinGameList == nullptr, 0);
    for (int32_t i = 0; i < sgnDisplayedGameListEntries; i++) {
        if (std::strcmp(sgtDisplayedGameList[i].szGameName, gtParams.szGameName) != 0) continue;
        Q7_CHECK(gtParams.wGameId == sgtDisplayedGameList[i].wGameId, gtParams.wGameId);
        return;
    }
    Fail("joined a game that is not displayed");
}

void ClickCentre(HCHILDDATA hControl) {
    if (!hControl) return;
    auto c = q7win::Control(hControl);
    if (c) q7win::Click(c->x + c->w / 2, c->y - c->h / 2);
}

// The byte's value modulo 6 picks the step, the quotient (0 to 42) its argument.
void PlayerStep(uint8_t bStep) {
    int nArg = bStep / 6;
    switch (bStep % 6) {
    case 0:  // chooses a line of the game list, as a click on it would
        q7win::SelectLine(nArg);
        break;
    case 1:  // time passes and the loop calls its idle proc once
        q7host::AdvanceTicks(250u * (uint32_t)(nArg + 1));
        sIdle(0);
        break;
    case 2:  // a key into the box that has the focus
        if (nArg < 26) {
            q7win::TypeChar((uint32_t)('a' + nArg));
        } else {
            static const uint32_t kOthers[] = {' ', 'N', 0xE9, 0x65E5, '7', '-', 0x1F600, 0};
            if (nArg - 26 < (int)(sizeof(kOthers) / sizeof(kOthers[0])) && kOthers[nArg - 26])
                q7win::TypeChar(kOthers[nArg - 26]);
            else
                q7win::PressKey(q7win::Key::Backspace);
        }
        break;
    case 3: {
        static const q7win::Key kKeys[] = {q7win::Key::Tab, q7win::Key::Enter, q7win::Key::Up, q7win::Key::Down,
                                           q7win::Key::Escape};
        q7win::PressKey(kKeys[nArg % 5]);
        break;
    }
    case 4:  // the join button, or a click that gives a box the focus
        if (nArg % 3 == 0) ClickCentre(sghJoinGameOKButton);
        else ClickCentre(nArg % 3 == 1 ? sghJoinGameName : sghJoinGamePassword);
        break;
    case 5:
        if (sghJoinGameList) q7win::Wheel(gnListX, gnListY, nArg - 21);
        break;
    }
}

// Hands the buffer's first nLength bytes to the screen and checks what it
// did; false, without handing it over, when the input's work is spent. A run
// of repeats that are not details has the details box checked once around
// the whole run instead (fWatchDetails false): looking it up is a good part of
// what a short message costs.
bool Dispatch(size_t nLength, bool fWatchDetails = true) {
    bool fEndMarker = gabBuffer[0] == SYSMSG_JOINENTRY && nLength >= sizeof(Q7NETSRVTCPJOINENTRY) &&
                      gabBuffer[1] == 0 && gabBuffer[51] == 0xFF && gabBuffer[52] == 0xFF;
    size_t nCost = 1 + (fEndMarker ? (size_t)sgnGameListEntries : 0);
    if (nCost > gnWorkLeft) return false;
    gnWorkLeft -= nCost;
    std::optional<std::string> remembered;
    if (fEndMarker) remembered = SelectedName();
    bool fDetails = gabBuffer[0] == SYSMSG_GAMEDETAILS;
    size_t nDetailLines = fWatchDetails || fDetails ? DetailLines() : 0;

    ProcessSysMsgFromServer(gabBuffer, (int)nLength);

    if (gabBuffer[0] == SYSMSG_ATTACHED) Q7_CHECK(gfAttachedToServer == 1, 0);
    if (gabBuffer[0] == SYSMSG_DETACHED) Q7_CHECK(gfAttachedToServer == 0, 0);
    Q7_CHECK(sgnGameListEntries >= 0 && sgnGameListEntries <= GAME_LIST_CAPACITY, sgnGameListEntries);
    if (fEndMarker) {
        CheckIncomingTable();
        CheckListBox();
        CheckReselected(remembered);
    }
    if (fDetails) CheckDetailLines(nDetailLines, (int)nLength);
    else if (fWatchDetails) Q7_CHECK(DetailLines() == nDetailLines, gabBuffer[0]);
    return true;
}

// Sends the last message nCopies more times, each copy of a game entry with
// its id and name varied by bVary as the input's header describes.
bool Repeat(const uint8_t *abLast, size_t nLength, size_t nCopies, uint8_t bVary) {
    bool fEntry = abLast[0] == SYSMSG_JOINENTRY && nLength >= sizeof(Q7NETSRVTCPJOINENTRY);
    bool fDetails = abLast[0] == SYSMSG_GAMEDETAILS;
    size_t nDetailLines = fDetails ? 0 : DetailLines();
    bool fWhole = true;
    uint16_t wBaseId = 0;
    if (fEntry) std::memcpy(&wBaseId, abLast + offsetof(Q7NETSRVTCPJOINENTRY, wGameId), sizeof wBaseId);
    for (size_t k = 1; k <= nCopies; k++) {
        std::memcpy(gabBuffer, abLast, nLength);
        if (fEntry) {
            uint16_t wId = (uint16_t)(wBaseId + k * (bVary & 15));
            std::memcpy(gabBuffer + offsetof(Q7NETSRVTCPJOINENTRY, wGameId), &wId, sizeof wId);
            if (!(bVary & 16)) {
                char szDigits[8];
                int nDigits = std::snprintf(szDigits, sizeof szDigits, "%zu", k);
                size_t nAt = std::min<size_t>(2u * (bVary >> 5), sizeof(Q7NETSRVTCPJOINENTRY::szGameName) - nDigits);
                std::memcpy(gabBuffer + offsetof(Q7NETSRVTCPJOINENTRY, szGameName) + nAt, szDigits, nDigits);
            }
        }
        if (!Dispatch(nLength, fDetails)) {
            fWhole = false;
            break;
        }
    }
    if (!fDetails) Q7_CHECK(DetailLines() == nDetailLines, abLast[0]);
    return fWhole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    BeginScreen();
    size_t pos = 0;
    gnWorkLeft = kWorkBudget;
    // The last message as it arrived, before the screen could touch the buffer.
    uint8_t abLast[SERVER_MESSAGE_MAX];
    size_t nLastLength = 0;
    while (pos + 2 <= size) {
        size_t nLength = data[pos] | (size_t(data[pos + 1]) << 8);
        pos += 2;
        if (nLength & 0x8000) {
            if (pos >= size) break;
            uint8_t bVary = data[pos++];
            if (nLastLength == 0) continue;
            if (!Repeat(abLast, nLastLength, nLength & 0x3FF, bVary)) break;
            continue;
        }
        if (nLength > SERVER_MESSAGE_MAX) break;
        if (nLength == 0) {
            if (pos >= size) break;
            PlayerStep(data[pos++]);
            CheckJoinRequest();
            continue;
        }
        if (nLength > size - pos) nLength = size - pos;
        if (nLength == 0) break;
        std::memcpy(gabBuffer, data + pos, nLength);
        std::memcpy(abLast, data + pos, nLength);
        nLastLength = nLength;
        pos += nLength;
        if (!Dispatch(nLength)) break;
    }
    CheckIncomingTable();
    CheckListBox();
    CheckJoinRequest();
    EndScreen();
    return 0;
}
