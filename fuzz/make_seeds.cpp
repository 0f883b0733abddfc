// Writes the fuzz targets' seed inputs: make_seeds FOLDER writes
// FOLDER/<target>/<seed> for every target, the folder that is committed as
// fuzz/corpus. Every message type of each target's input has a seed of its own;
// the input forms are described at the top of each target's source.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "join/game_list.h"
#include "link/server_messages.h"
#include "protocol/discovery.h"
#include "protocol/frame_codec.h"
#include "protocol/lan_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The object's memory is copied as it lies, padding included, so Record must be trivially
// copyable. Callers here start from a zeroed or fully filled record, which keeps the seed bytes
// the same from run to run.
template <class Record>
Bytes Of(const Record &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

void Append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// Copies the text without a terminating zero when it fills the field.
template <size_t N>
void Put(char (&field)[N], const std::string &text) {
    // Clearing first leaves zeros behind a shorter text. The callers that hand in an uninitialised
    // char[16] also rely on it, because they write all 16 bytes out.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

Bytes Entry(const std::string &name, uint16_t id, uint16_t listNumber = 1, const std::string &desc = "") {
    Q7NETSRVTCPJOINENTRY e{};
    e.bMsgType = SYSMSG_JOINENTRY;
    Put(e.szGameName, name);
    Put(e.szGameDesc, desc);
    e.wListNumber = listNumber;
    e.wGameId = id;
    return Of(e);
}

// A listing ends with an ordinary join entry that has an empty name and the reserved id
// GAME_ID_END_MARKER. Session::List adds it by itself, while seeds built with Msg alone must send
// it explicitly.
Bytes EndMarker() { return Entry("", GAME_ID_END_MARKER, 0); }

// Every name row is filled whatever players says, so the count and the rows can disagree on
// purpose, as with 40 or -5 players. The record is always whole; callers shorten or pad the
// returned bytes.
Bytes Details(uint16_t echo, int32_t players, const std::string &desc) {
    Q7HUBGAMELIST d{};
    d.bMsgType = SYSMSG_GAMEDETAILS;
    d.wEcho = echo;
    d.nPlayers = players;
    Put(d.szDescription, desc);
    static const char *const names[] = {"Ada", "Brix", "Cole", "Dara", "Ember-of-the-Ash"};
    for (int i = 0; i < DETAIL_MAX_PLAYERS; ++i) {
        // Names, kinds and levels run on different cycles so that mixed-up rows show: row 1 is
        // Brix, kind 1, level 9, and row 5 is Ada again but with kind 5, level 45. The last name
        // is 16 characters long, enough to fill a 16-byte field with no zero left.
        Put(d.aszPlayer[i], names[i % 5]);
        d.awKind[i] = static_cast<uint16_t>(i % 7);
        d.awLevel[i] = static_cast<uint16_t>(i * 9);
    }
    return Of(d);
}

Bytes DetailRequest(uint16_t echo, const std::string &name) {
    Q7NETCLTDETAILREQUEST r{};
    r.bMsgType = CLTMSG_DETAILREQUEST;
    r.wEcho = echo;
    Put(r.szGameName, name);
    return Of(r);
}

Bytes Hello(const std::string &player) {
    q7proto::LanHello h{};
    h.bType = q7proto::LAN_HELLO;
    Put(h.szPlayer, player);
    h.wKind = 2;
    h.wLevel = 17;
    return Of(h);
}

// The request handler's target reads a create's and a join's password from
// the 16 bytes after the record, and carries out the rest itself.
Bytes Create(const std::string &name, const std::string &password, const std::string &player) {
    q7proto::LanCreateGame c{};
    c.bType = q7proto::LAN_CREATE_GAME;
    Put(c.szName, name);
    // The flag follows from the password alone, yet the 16 password bytes are appended either way.
    // An empty password gives flag 0 and 16 zero bytes, so a create has one fixed length.
    c.bProtected = password.empty() ? 0 : 1;
    Put(c.szPlayer, player);
    c.wKind = 1;
    c.wLevel = 30;
    Bytes record = Of(c);
    char field[16];
    Put(field, password);
    record.insert(record.end(), field, field + sizeof field);
    return record;
}

// Builds only the start record. The password sets the flag but is not stored, so seeds that send
// this directly leave a join at its start; Join adds the 16 password bytes.
q7proto::LanJoinStart Start(uint16_t id, const std::string &name, const std::string &password,
                            const std::string &player) {
    q7proto::LanJoinStart j{};
    j.bType = q7proto::LAN_JOIN_START;
    j.wGameId = id;
    Put(j.szName, name);
    j.bWithPassword = password.empty() ? 0 : 1;
    // A fixed nonce, 0x30, 0x31, 0x32 and so on, keeps the output reproducible where a random one
    // would change the seeds on every run.
    for (size_t i = 0; i < sizeof j.abNonce; ++i) j.abNonce[i] = static_cast<uint8_t>(0x30 + i);
    Put(j.szPlayer, player);
    j.wKind = 4;
    j.wLevel = 2;
    return j;
}

Bytes Join(uint16_t id, const std::string &name, const std::string &password, const std::string &player) {
    Bytes record = Of(Start(id, name, password, player));
    char field[16];
    Put(field, password);
    record.insert(record.end(), field, field + sizeof field);
    return record;
}

Bytes Result(uint8_t type, uint8_t status, uint16_t id) { return Of(q7proto::LanResult{type, status, id}); }

// The 2-byte little-endian length and the bytes, of any length (the module
// target reads length 0 as a player's step).
Bytes Record(const Bytes &message) {
    // The low byte comes first: a message of 300 bytes gets the prefix 0x2C 0x01. Two bytes hold
    // the length, so a message must stay below 65536 bytes.
    Bytes r{static_cast<uint8_t>(message.size() & 0xFF), static_cast<uint8_t>(message.size() >> 8)};
    Append(r, message);
    return r;
}

// Each call writes one seed file, replacing an old one of the same name. A file that cannot be
// written is reported and remembered in failed, and the remaining seeds are still written; main
// turns the flag into the exit status.
class Writer {
public:
    explicit Writer(std::filesystem::path root) : root_(std::move(root)) {}
    void operator()(const std::string &target, const std::string &name, const Bytes &bytes) {
        std::filesystem::create_directories(root_ / target);
        std::ofstream out(root_ / target / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // One test covers both opening and writing, since a stream that did not open stays in its
        // failed state through the write.
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
            failed = true;
        }
    }
    bool failed = false;

private:
    std::filesystem::path root_;
};

// --- the module's message path --------------------------------------------

class Session {
public:
    Session &Msg(const Bytes &m) { return Add(Record(m)); }
    // A zero length announces a step, and the single byte after it packs both values: op is the
    // byte modulo 6 and arg the byte divided by 6. Key('c') gives 2 * 6 + 2 = 14. The byte must
    // stay within 255, so arg may reach 42 for ops 0 to 3 and 41 for ops 4 and 5.
    Session &Step(uint8_t op, int arg) { return Add({0, 0, static_cast<uint8_t>(arg * 6 + op)}); }
    Session &SelectLine(int n) { return Step(0, n); }
    // Stored as one less, so that no value is spent on a wait of nothing. Idle(1) is the shortest
    // wait and Idle(20), five seconds, is stored as 19.
    Session &Idle(int quarterSeconds) { return Step(1, quarterSeconds - 1); }
    // Takes lowercase letters only: 'a' to 'z' become 0 to 25. Backspace uses the same op with 42,
    // the largest arg that still fits the byte (42 * 6 + 2 = 254).
    Session &Key(char c) { return Step(2, c - 'a'); }
    Session &Backspace() { return Step(2, 42); }
    Session &Press(int key) { return Step(3, key); }  // Tab, Enter, Up, Down, Escape
    Session &ClickJoin() { return Step(4, 0); }
    Session &ClickNameBox() { return Step(4, 1); }
    Session &ClickPasswordBox() { return Step(4, 2); }
    // The offset of 21 lets a negative turn fit an unsigned arg. The range is -21 to 20 lines:
    // Wheel(-9) is stored as 12, and 21 would give arg 42, which overflows the byte for op 5.
    Session &Wheel(int lines) { return Step(5, lines + 21); }
    // The last message n more times; vary as the target's header describes.
    Session &Repeat(int n, uint8_t vary) {
        // The set top bit of the second byte makes this read as a length of 0x8000 or more, which
        // tells it from an ordinary message. Ten bits remain for n, so 1023 is the largest count:
        // 600, or 0x258, is written as 0x58 0x82.
        return Add({static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(0x80 | (n >> 8 & 3)), vary});
    }
    Session &List(std::initializer_list<Bytes> entries) {
        for (const Bytes &e : entries) Msg(e);
        return Msg(EndMarker());
    }
    // Seeds read this straight from a chained temporary. That works because the temporary lives
    // until the whole write call has finished.
    Bytes bytes;

private:
    Session &Add(const Bytes &b) {
        Append(bytes, b);
        return *this;
    }
};

void ModuleSeeds(Writer &write) {
    const std::string t = "fuzz_server_messages";
    write(t, "attached", Session().Msg({SYSMSG_ATTACHED}).bytes);
    write(t, "detached", Session().Msg({SYSMSG_ATTACHED}).Msg({SYSMSG_DETACHED}).Idle(20).bytes);
    write(t, "join-entries",
          Session().Msg({SYSMSG_ATTACHED}).List({Entry("Night Watch", 2, 3, "by the old mill"), Entry("Open Field", 9, 1)}).bytes);
    write(t, "end-marker-alone", Session().Msg(EndMarker()).bytes);
    {
        // An end marker whose other fields are not empty: 19 bytes of text from offset 17 and
        // 0x1234, low byte first, at offset 49. Name and id stay as EndMarker made them.
        Bytes odd = EndMarker();
        std::memcpy(odd.data() + 17, "ignored description", 19);
        odd[49] = 0x34;
        odd[50] = 0x12;
        // List closes the first listing with a plain marker, so the altered one closes a second,
        // empty listing. Among the entries are one with the marker's id but a real name, one
        // without a name, two that share id 7, and one with id 0.
        write(t, "entry-edges",
              Session()
                  .List({Entry("Marker Lookalike", GAME_ID_END_MARKER, 65535), Entry("", 5, 0), Entry("First", 7, 2),
                         Entry("Second of seven", 7, 4), Entry("Zero", 0, 0)})
                  .Msg(odd)
                  .bytes);
    }
    // The descriptions are 31 and 32 characters long, so in a 32-byte field the first keeps one
    // terminating zero and the second keeps none. The 16-character name tests the same edge for
    // the name.
    write(t, "full-width-texts",
          Session().List({Entry("SixteenByteName!", 3, 10, "a description that fills 32 byt"),
                          Entry("SixteenByteName!", 4, 11, "a description filling all of 32b")}).bytes);
    {
        // Two lengths below a full entry: the type byte alone, and a record that lacks only its
        // last byte. They sit between a whole entry and the end marker, and the lone type byte
        // comes once more after the marker.
        Bytes one{SYSMSG_JOINENTRY};
        Bytes almost = Entry("Cut Short", 12, 5);
        almost.pop_back();
        write(t, "short-join-entries",
              Session().Msg(Entry("Whole", 11, 1)).Msg(one).Msg(almost).Msg(EndMarker()).Msg(Bytes(1, SYSMSG_JOINENTRY)).bytes);
    }
    {
        // Selections count 1, 2, 3, 4: each answer carries the echo of the one it answers.
        Bytes full = Details(1, 3, "Three of us, come along");
        Bytes tooShort = full;
        tooShort.resize(60);
        Bytes twoNamesHeld = Details(2, 3, "the third name is cut off");
        // Keeps 164 bytes: the first 132 and two names of 16 bytes, while the count in the record
        // still says three players.
        twoNamesHeld.resize(132 + 16 * 2);
        Bytes overfull = Details(3, 40, "more than the record holds");
        overfull.resize(SERVER_MESSAGE_MAX, 'x');
        // The echoes are traced against the selection count. After the first selection come a cut
        // answer and the right one twice; after the second, echo 3 arrives too early and is
        // followed by echo 2. Adding or removing a SelectLine shifts the count, and the later
        // echoes must then change with it.
        write(t, "game-details",
              Session()
                  .Msg({SYSMSG_ATTACHED})
                  .List({Entry("Night Watch", 2, 3), Entry("Open Field", 9, 1)})
                  .SelectLine(0)
                  .Idle(4)
                  .Msg(tooShort)
                  .Msg(full)
                  .Msg(full)
                  .SelectLine(1)
                  .Idle(4)
                  .Msg(Details(3, 1, "answers a later selection"))
                  .Msg(twoNamesHeld)
                  .SelectLine(0)
                  .Idle(4)
                  .Msg(overfull)
                  .SelectLine(1)
                  .Idle(4)
                  .Msg(Details(4, -5, "a count below zero"))
                  .bytes);
        // No line is ever selected here, so neither echo 0 nor echo 1 answers a request.
        write(t, "game-details-unasked", Session().Msg(Details(0, 2, "nobody asked")).Msg(Details(1, 2, "nor this")).bytes);
    }
    {
        Session s;
        // Short messages of nine type values, with 127 and 128 on either side of a byte's sign
        // bit. A message of the largest size follows, with type 6.
        for (uint8_t type : {2, 4, 6, 7, 64, 127, 128, 200, 255}) s.Msg({type, 1, 2, 3});
        Bytes big(SERVER_MESSAGE_MAX, 0x41);
        big[0] = 6;
        s.Msg(big);
        write(t, "other-types", s.bytes);
    }
    write(t, "reselect",
          Session()
              .List({Entry("Night Watch", 2), Entry("Open Field", 9), Entry("night watch", 4)})
              .SelectLine(0)
              .Idle(20)
              .List({Entry("Open Field", 9), Entry("Night Watch", 8), Entry("Night Watch", 3)})
              .bytes);
    write(t, "join-chosen",
          Session()
              .List({Entry("Night Watch", 2), Entry("Open Field", 9), Entry("Open Field", 10)})
              .SelectLine(2)
              .ClickPasswordBox()
              .Key('p')
              .Key('w')
              .ClickJoin()
              .List({Entry("After", 1)})
              .bytes);
    // The typed letters a, b, c and a Backspace leave "ab", which is one entry's whole name and
    // the beginning of the other's. Enter is pressed before the join click, so joining is asked
    // for twice.
    write(t, "join-typed",
          Session()
              .List({Entry("ab", 1), Entry("abc", 2)})
              .ClickNameBox()
              .Key('a')
              .Key('b')
              .Key('c')
              .Backspace()
              .Press(0)
              .Key('x')
              .Press(1)
              .ClickJoin()
              .bytes);
    {
        Session s;
        for (int i = 0; i < 30; ++i) s.Msg(Entry("Game " + std::to_string(i), static_cast<uint16_t>(100 + i), static_cast<uint16_t>(i)));
        s.Msg(EndMarker()).SelectLine(3).Press(2).Press(3).Press(3).Wheel(5).Wheel(-9).SelectLine(29).Press(3);
        write(t, "list-keys", s.bytes);
    }
    // Long lists as repeats: ids step by 1 and names "Game1", "Game2", ... (the
    // digits at byte 4), past the table's capacity.
    write(t, "capacity", Session().Msg(Entry("Game", 1)).Repeat(GAME_LIST_CAPACITY + 1, 4 << 4 | 1).Msg(EndMarker()).bytes);
    // The first listing has 601 entries, and a line far down is selected and scrolled before the
    // second begins. That one has 327 messages before its marker (1 + 300 + 20 + 1 + 5), so the
    // list shrinks under an existing selection and scroll position.
    write(t, "long-list",
          Session()
              .Msg({SYSMSG_ATTACHED})
              .Msg(Entry("Field ", 10, 7, "a long evening"))
              .Repeat(600, 3 << 5 | 3)
              .Msg(EndMarker())
              .SelectLine(40)
              .Wheel(12)
              .Press(3)
              .Idle(4)
              .Msg(Entry("Field ", 4))
              .Repeat(300, 3 << 5 | 2)
              .Repeat(20, 16)
              .Msg(Entry("Other", 9))
              .Repeat(5, 0)
              .Msg(EndMarker())
              .ClickJoin()
              .bytes);
    // Starts with a repeat that has no earlier message to copy, then repeats an end marker.
    // Counting up by one from id 65530, the fifth repeat reaches 65535 and the sixth passes the
    // 16-bit limit; 1023 is also the largest count Repeat can write.
    write(t, "repeat-edges",
          Session()
              .Repeat(3, 1)
              .Msg(EndMarker())
              .Repeat(2, 16)
              .Msg(Entry("SixteenByteName!", 65530, 1))
              .Repeat(1023, 7 << 5 | 1)
              .Repeat(5, 2)
              .Msg(Details(0, 2, "repeated details"))
              .Repeat(4, 0)
              .Msg(EndMarker())
              .bytes);
}

// --- the frame decoder ------------------------------------------------------

Bytes Frames(uint8_t shape, std::initializer_list<Bytes> messages) {
    // The shape byte comes once, ahead of the whole stream, and is not part of a frame. Each
    // decoder seed uses a different value, 0 to 17 and 0xFF, so a new seed should take an unused
    // one.
    Bytes stream{shape};
    for (const Bytes &m : messages) Append(stream, q7proto::EncodeFrame(m));
    return stream;
}

void DecoderSeeds(Writer &write) {
    const std::string t = "fuzz_frame_decoder";
    // The outer braces are the list of messages and the inner ones the bytes of a single message,
    // here one type byte.
    write(t, "attached", Frames(0, {{SYSMSG_ATTACHED}}));
    write(t, "detached", Frames(1, {{SYSMSG_DETACHED}}));
    write(t, "join-entry", Frames(2, {Entry("Night Watch", 2, 3, "by the old mill")}));
    write(t, "end-marker", Frames(3, {EndMarker()}));
    write(t, "game-details", Frames(4, {Details(7, 2, "two players")}));
    write(t, "list-request", Frames(5, {{CLTMSG_LISTREQUEST}}));
    write(t, "force-disconnect", Frames(6, {{CLTMSG_FORCEDISCONNECT}}));
    write(t, "detail-request", Frames(7, {DetailRequest(7, "Night Watch")}));
    write(t, "hello", Frames(8, {Hello("Ada")}));
    write(t, "create", Frames(9, {Create("Lantern Bay", "s3cret", "Ada")}));
    write(t, "join", Frames(10, {Of(Start(2, "Night Watch", "", "Brix"))}));
    write(t, "create-result", Frames(11, {Result(q7proto::LAN_CREATE_RESULT, q7proto::LAN_OK, 3)}));
    write(t, "join-result", Frames(12, {Result(q7proto::LAN_JOIN_RESULT, q7proto::LAN_WRONG_PASSWORD, 0)}));
    write(t, "conversation",
          Frames(13, {{SYSMSG_ATTACHED}, Entry("Night Watch", 2), Entry("Open Field", 9), EndMarker(),
                      Details(1, 1, "one"), Result(q7proto::LAN_JOIN_RESULT, q7proto::LAN_OK, 2)}));
    write(t, "largest", Frames(14, {Bytes(q7proto::kMaxMessage, 0x5A)}));
    {
        Bytes s = Frames(15, {{SYSMSG_ATTACHED}});
        // A bare length of zero, written by hand between two whole frames, so the input also
        // covers what the decoder does with good data after it.
        Append(s, {0, 0});
        Append(s, q7proto::EncodeFrame(Bytes{SYSMSG_DETACHED}));
        write(t, "length-zero", s);
    }
    {
        Bytes s = Frames(16, {Entry("Before", 1)});
        // The length bytes 0x01 0x02 read as 513, low byte first, and only one byte of the message
        // follows.
        Append(s, {0x01, 0x02, 0x41});
        write(t, "length-513", s);
    }
    {
        Bytes s = Frames(17, {{SYSMSG_ATTACHED}});
        Bytes half = q7proto::EncodeFrame(Entry("Unfinished", 4));
        // Leaves the first 20 bytes of the frame, so the stream ends inside a message after one
        // complete frame.
        half.resize(20);
        Append(s, half);
        write(t, "unfinished", s);
    }
    {
        Bytes s{0xFF};
        for (int i = 0; i < 120; ++i) Append(s, q7proto::EncodeFrame(Entry("Game " + std::to_string(i), static_cast<uint16_t>(i + 1))));
        write(t, "many-frames", s);
    }
}

// --- the server's request handling ------------------------------------------

class Steps {
public:
    Steps &Connect(int slot) { return Add({Op(slot, 0)}); }
    Steps &Disconnect(int slot) { return Add({Op(slot, 2)}); }
    // The message gets the two-byte length of Record. SendShort has one length byte instead, so
    // its messages may be 255 bytes at most, and create and join records go through Send.
    Steps &Send(int slot, const Bytes &m) {
        Add({Op(slot, 1)});
        return Add(Record(m));
    }
    Steps &SendShort(int slot, const Bytes &m) {
        Add({Op(slot, 3), static_cast<uint8_t>(m.size())});
        return Add(m);
    }
    Bytes bytes;

private:
    // The low two bits hold the action and the upper six the slot: sending from slot 48 gives 48 *
    // 4 + 1 = 193. Slots therefore run from 0 to 63, and a larger one would turn into another
    // slot.
    static uint8_t Op(int slot, int what) { return static_cast<uint8_t>(slot << 2 | what); }
    Steps &Add(const Bytes &b) {
        Append(bytes, b);
        return *this;
    }
};

void ServerSeeds(Writer &write) {
    const std::string t = "fuzz_request_handler";
    write(t, "connect", Steps().Connect(0).Disconnect(0).bytes);
    write(t, "list-request", Steps().Connect(0).SendShort(0, {q7proto::MSG_LIST_REQUEST}).bytes);
    write(t, "force-disconnect", Steps().Connect(1).SendShort(1, {q7proto::MSG_FORCE_DISCONNECT}).Disconnect(1).bytes);
    // The create leaves its player name empty, so the hello sent before it on the same slot is
    // what can supply one. The braces in {3} make a message holding the single byte 3, not three
    // bytes.
    write(t, "hello", Steps().Send(0, Hello("Ada")).Send(0, Create("Ada's Game", "", "")).SendShort(0, {3}).bytes);
    // While slot 0 holds its game, slot 1 asks for the same name, for an empty name and for one
    // that fills the field. The same one-byte request before and after slot 0 disconnects lets the
    // two answers differ.
    write(t, "create",
          Steps()
              .Send(0, Create("Lantern Bay", "s3cret", "Ada"))
              .Send(1, Create("Lantern Bay", "", "Brix"))
              .Send(1, Create("", "", "Brix"))
              .Send(1, Create("SixteenByteName!", "", "Brix"))
              .SendShort(1, {3})
              .Disconnect(0)
              .SendShort(1, {3})
              .bytes);
    // Slot 0 joins with a wrong password, then the right one, then again while already in. Slot 1
    // pairs id 2 with the name that belongs to id 1, and slot 2 uses an id and a name that no seed
    // creates.
    write(t, "join",
          Steps()
              .Send(0, Join(1, "Night Watch", "wrong", "Ada"))
              .Send(0, Join(1, "Night Watch", "*lantern", "Ada"))
              .Send(0, Join(1, "Night Watch", "*lantern", "Ada"))
              .Send(1, Join(2, "Open Field", "", "Brix"))
              .Send(1, Join(2, "Night Watch", "", "Brix"))
              .Send(2, Join(77, "Nowhere", "", "Cole"))
              .SendShort(3, {3})
              .Disconnect(0)
              .SendShort(3, {3})
              .bytes);
    // Names the text rule refuses, in hellos that would stand in for a
    // request's empty player field.
    write(t, "hostile-hello",
          Steps()
              .Send(0, Hello("Eve\x07"))
              .Send(0, Create("Eve's Game", "", ""))
              .Send(1, Hello("Ann\xE2\x80\xAE" "x"))
              .Send(1, Join(2, "Open Field", "", ""))
              .Send(2, Hello("a|b"))
              .Send(2, Join(2, "Open Field", "", ""))
              .Send(3, DetailRequest(1, "Open Field"))
              .Send(3, DetailRequest(2, "Eve's Game"))
              .bytes);
    {
        // Guesses from many slots, then the right password: the game's verdicts queue up.
        Steps s;
        // Eight slots each send one wrong guess at the same game. Slot 0 comes back after slot 8's
        // correct try, so a slot with a failed guess behind it is covered too.
        for (int slot = 0; slot < 8; ++slot) s.Send(slot, Join(1, "Night Watch", "guess" + std::to_string(slot), "G"));
        s.Send(8, Join(1, "Night Watch", "*lantern", "Right")).Send(0, Join(1, "Night Watch", "*lantern", "Again"));
        s.SendShort(9, {3});
        write(t, "guessing", s.bytes);
    }
    {
        // A created game with a password: its creator's slot answers the
        // joins; a join left at its start, and verdicts forged by another slot
        // and by the owner, beside them.
        q7proto::LanOwnerVerdict forged{q7proto::LAN_OWNER_VERDICT, 2, q7proto::LAN_OK, {}};
        q7proto::LanJoinProof proof{q7proto::LAN_JOIN_PROOF, {}, {}};
        // A fixed pattern stands where a computed value would go, so this proof comes from no
        // password. Slot 3 sends it right after its start, which must come first for the proof to
        // have a join to belong to.
        for (size_t i = 0; i < sizeof proof.abY; ++i) proof.abY[i] = static_cast<uint8_t>(i * 5);
        // The created game is addressed as id 3, after Night Watch as 1 and Open Field as 2. Slot
        // 0 must stay connected while the others join, because it answers for the password; slot 7
        // tries only after it has gone.
        write(t, "owner",
              Steps()
                  .Send(0, Create("Lantern Bay", "s3cret", "Ada"))
                  .Send(1, Join(3, "Lantern Bay", "s3cret", "Brix"))
                  .Send(2, Join(3, "Lantern Bay", "secret", "Cole"))
                  .Send(3, Of(Start(3, "Lantern Bay", "x", "Dara")))
                  .Send(3, Of(proof))
                  .Send(5, Of(forged))
                  .Send(0, Of(forged))
                  .Send(6, Join(3, "Lantern Bay", "s3cret", "Ember"))
                  .Disconnect(0)
                  .Send(7, Join(3, "Lantern Bay", "s3cret", "Fay"))
                  .SendShort(4, {3})
                  .bytes);
    }
    {
        // Slots 0, 16, 32 and 48 share an address: two places of a game at
        // most, and a connection in one game at most.
        Steps s;
        for (int slot : {0, 16, 32, 48}) s.Send(slot, Join(2, "Open Field", "", "P" + std::to_string(slot)));
        // By those rules slots 0 and 16 fill the address's two places, and 32 and 48 are too many.
        // Slot 0 moving to another game frees a place, which is why slot 48 tries again only
        // afterwards.
        s.Send(0, Join(1, "Night Watch", "*lantern", "Moved")).Send(48, Join(2, "Open Field", "", "Again"));
        s.SendShort(1, {3});
        write(t, "places", s.bytes);
    }
    {
        // A game joined again by name (id 0), as a front end takes its place
        // in a game registered anew; leaving it; starts before a try later's time.
        Steps s;
        s.Send(0, Create("Attic", "hatch", "Ada")).Send(1, Join(0, "Attic", "hatch", "Bo"));
        s.Send(1, Bytes{q7proto::LAN_LEAVE_GAME}).Send(2, Join(0, "Open Field", "", "Cy"));
        s.Send(2, Join(0, "Nowhere", "", "Cy")).Send(0, Bytes{q7proto::LAN_LEAVE_GAME});
        // Seven slots send one start each, then slot 9 sends six more, making 13 in all and seven
        // from that slot. They come after the game's creator has left it.
        for (int slot = 3; slot < 10; ++slot) s.Send(slot, Of(Start(3, "Attic", "x", "G")));
        for (int again = 0; again < 6; ++again) s.Send(9, Of(Start(3, "Attic", "x", "G")));
        s.SendShort(1, {3});
        write(t, "by-name", s.bytes);
    }
    write(t, "details-request",
          Steps()
              .Send(0, DetailRequest(1, "Night Watch"))
              .Send(0, DetailRequest(2, "Unknown"))
              .Send(0, DetailRequest(3, "SixteenByteName!"))
              .bytes);
    {
        Bytes almostCreate = Create("Short", "", "Ada");
        // Create puts the 16 password bytes after the record, so this drops the last password byte
        // and leaves the record itself whole.
        almostCreate.pop_back();
        write(t, "malformed",
              Steps()
                  .SendShort(0, {0x44, 1, 2})
                  .SendShort(0, {3, 3})
                  .SendShort(0, {7, 0})
                  .SendShort(0, {})
                  .Send(0, almostCreate)
                  .Send(0, Bytes(q7proto::kMaxMessage, 0x42))
                  .bytes);
    }
    {
        Steps s;
        // Slots 0 to 3 take turns, five creates each. Only every third game has a password (0, 3,
        // 6 and so on), so Game 2 has none although the join below sends one for it.
        for (int i = 0; i < 20; ++i) s.Send(i % 4, Create("Game " + std::to_string(i), i % 3 ? "" : "pw" + std::to_string(i), "P"));
        s.Send(2, Join(5, "Game 2", "pw2", "Q")).Disconnect(1).SendShort(0, {3}).Disconnect(2).SendShort(0, {3});
        write(t, "many-games", s.bytes);
    }
    {
        // The open seeded game has one player: fifteen joins fill it, the sixteenth is refused.
        Steps s;
        for (int slot = 0; slot < 16; ++slot) s.Send(slot, Join(2, "Open Field", "", "P" + std::to_string(slot)));
        // Slot 5 has to disconnect before slot 16 joins, since the late join is meant to find the
        // place that was just freed.
        s.Send(3, Join(2, "Open Field", "", "again")).Disconnect(5).Send(16, Join(2, "Open Field", "", "late"));
        s.SendShort(0, {3});
        write(t, "game-full", s.bytes);
    }
}

// --- the discovery codec -----------------------------------------------------

Bytes Announcement(uint8_t family, const std::string &name, uint16_t port = 39217) {
    // Every value is fixed so that the file never changes between runs. The address bytes count
    // down from 198, which makes the first four 198, 197, 196 and 195.
    q7proto::ServerAnnouncement a;
    a.name = name;
    a.port = port;
    a.games = 12;
    a.players = 31;
    a.family = family;
    for (uint8_t i = 0; i < 16; ++i) a.address[i] = static_cast<uint8_t>(198 - i);
    a.nonce = {1, 2, 3, 4, 5, 6, 7, 8};
    a.instance = {9, 10, 11, 12, 13, 14, 15, 16};
    return Of(q7proto::MakeAnswer(a));
}

// The fields the target encodes: port, games, players, family, a byte not
// read, nonce, instance, address, then the name.
Bytes Fields(uint8_t family, const std::string &name) {
    // Numbers are low byte first: 0x31 0x99 is port 39217, then 5 games and 9 players. The 32
    // bytes that follow cover nonce (8), instance (8) and address (16), so the name starts at
    // offset 40 and runs to the end of the input with no terminator.
    Bytes b{0x31, 0x99, 5, 0, 9, 0, family, 0};
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

void DiscoverySeeds(Writer &write) {
    const std::string t = "fuzz_discovery";
    Bytes probe = Of(q7proto::MakeProbe({8, 7, 6, 5, 4, 3, 2, 1}));
    write(t, "probe", probe);
    {
        Bytes longer = probe;
        // The three lengths bracket what a probe may be: exactly kMaxDatagram, one byte more, and
        // one byte less than the plain probe. The order matters, as the longer one is grown from
        // the same buffer after it was written.
        longer.resize(q7proto::kMaxDatagram, 0xA5);
        longer[6] = 1;  // reserved, not read
        write(t, "probe-longest", longer);
        longer.push_back(0);
        write(t, "probe-too-long", longer);
        Bytes shorter(probe.begin(), probe.end() - 1);
        write(t, "probe-short", shorter);
    }
    write(t, "answer-sender", Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "Upstairs"));
    write(t, "answer-ipv4", Announcement(q7proto::DISCOVERY_FAMILY_IPV4, "Cellar \xc3\xa9t\xc3\xa9"));
    // The name has 31 characters, the longest that leaves a terminating zero in the 32-byte name
    // field.
    write(t, "answer-ipv6", Announcement(q7proto::DISCOVERY_FAMILY_IPV6, "The thirty-one byte server name"));
    {
        Bytes bad = Announcement(q7proto::DISCOVERY_FAMILY_IPV4, "Upstairs");
        bad[28] = 5;
        write(t, "answer-family-5", bad);
        write(t, "answer-port-0", Announcement(q7proto::DISCOVERY_FAMILY_IPV4, "Upstairs", 0));
        Bytes unterminated = Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "x");
        // Overwrites the whole name field, bytes 48 to 79 of the 80-byte answer, so no terminating
        // zero remains in it.
        std::memset(unterminated.data() + 48, 'n', 32);
        write(t, "answer-unterminated", unterminated);
        Bytes control = Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "Esc");
        // "Esc" takes bytes 48 to 50, so this replaces its terminating zero and makes the name run
        // on into an escape sequence; the zero at byte 53 ends it.
        control[51] = 0x1B;
        control[52] = '[';
        write(t, "answer-control", control);
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // 31 would otherwise join the 9B. C2 9B is the UTF-8 form of the control character U+009B.
        write(t, "answer-c1-control", Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "csi\xC2\x9B" "31m"));
        Bytes longer = Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "Upstairs");
        longer.push_back(0);
        write(t, "answer-81-bytes", longer);
        Bytes reserved = Announcement(q7proto::DISCOVERY_FAMILY_SENDER, "Upstairs");
        reserved[29] = 1;
        reserved[40] = 2;  // an address that family 0 does not read
        // "Upstairs" ends with its zero at byte 56, so byte 70 lies in the name field but behind
        // the end of the text.
        reserved[70] = 'z';
        write(t, "answer-ignored-bytes", reserved);
    }
    // Thirty bytes of plain text come before a three-byte UTF-8 character, so a cut at 31 bytes
    // would fall inside that character.
    write(t, "encode-cut", Fields(q7proto::DISCOVERY_FAMILY_IPV4, "A name of thirty bytes exactly\xe6\x97\xa5 and more"));
    // The explicit length of 12 (6 + 1 + 5) keeps the zero inside the string; built from the
    // literal alone it would end at "before".
    write(t, "encode-zero", Fields(q7proto::DISCOVERY_FAMILY_SENDER, std::string("before\0after", 12)));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    Writer write{std::filesystem::path(argv[1])};
    ModuleSeeds(write);
    DecoderSeeds(write);
    ServerSeeds(write);
    DiscoverySeeds(write);
    // All four groups run even when an earlier file could not be written. The exit status is 0
    // when no write failed, 1 when one did, and 2 for a wrong argument count.
    return write.failed ? 1 : 0;
}
