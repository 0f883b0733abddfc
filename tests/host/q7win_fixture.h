// What the toolkit's tests share: the callbacks that record what the
// toolkit ran, and a fixture that resets the host, runs the test clock and
// makes controls from descriptors of its own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "frontend/q7win/q7win_host.h"
#include "host/q7lang.h"

namespace q7wintest {

using q7win::Key;

// What the test callbacks saw. Plain function pointers reach it as a global.
struct Seen {
    std::vector<std::string> events;    // "press h1", "select 3", "post", "confirm", ...
    std::vector<int> keys;              // key proc: nKey
    std::vector<int> chars;             // key proc: the 8-bit character, as unsigned
    HCHILDDATA destroyMe = nullptr;     // a callback destroys this control
    int idleCalls = 0;
    size_t messages = 0;                // what the messages probe reports
    std::vector<size_t> textLengths;    // edit box length seen by each idle call
    HCHILDDATA watched = nullptr;
    HCHILDDATA addLinesTo = nullptr;    // the idle proc adds a line here each call
    int quitAfterIdle = -1;             // the idle proc quits the loop on that call
    int nestAtIdle = -1;                // the idle proc runs a nested loop on that call
};
inline Seen gSeen;

inline int OnPress(_PARAMS *p) {
    gSeen.events.push_back("press");
    return 1;
}
inline int OnSelect(_PARAMS *p) {
    gSeen.events.push_back("select " + std::to_string(p->nKey));
    return 1;
}
inline int OnConfirm(_PARAMS *) {
    gSeen.events.push_back("confirm");
    return 1;
}
inline int OnPost(_PARAMS *) {
    gSeen.events.push_back("post");
    return 1;
}
inline int DestroyingCallback(_PARAMS *) {
    gSeen.events.push_back("destroy");
    Q7WinDestroyChild(&gSeen.destroyMe);
    return 1;
}
inline int DestroyingKeyProc(void *, int, char *) {
    gSeen.events.push_back("destroy");
    Q7WinDestroyChild(&gSeen.destroyMe);
    return 1;
}
inline int RecordingKeyProc(void *, int nKey, char *pChar) {
    gSeen.keys.push_back(nKey);
    gSeen.chars.push_back(static_cast<unsigned char>(*pChar));
    return nKey == 'x' ? 0 : 1;
}
inline int QuitCallback(_PARAMS *) {
    Q7WinQuitLoop();
    return 1;
}
inline int NestedIdle(uint32_t) {
    ++gSeen.idleCalls;
    return 1;
}
inline int CountingIdle(uint32_t) {
    ++gSeen.idleCalls;
    if (gSeen.messages > 0) --gSeen.messages;  // takes one message per call
    if (gSeen.watched) {
        const Unicode *t = Q7WinEditBoxGetString(gSeen.watched);
        size_t n = 0;
        while (t && t[n].wChar) ++n;
        gSeen.textLengths.push_back(n);
    }
    if (gSeen.addLinesTo) Q7WinTextBoxAddLineUTF(gSeen.addLinesTo, "game");
    if (gSeen.idleCalls == gSeen.nestAtIdle) Q7WinLoop(NestedIdle);
    if (gSeen.idleCalls == gSeen.quitAfterIdle) Q7WinQuitLoop();
    return 1;
}

inline std::string Utf8(const Unicode *t) {
    std::string out;
    if (!t) return out;
    for (size_t i = 0; t[i].wChar; ++i) {
        uint32_t c = t[i].wChar;
        if (c >= 0xD800 && c <= 0xDBFF && t[i + 1].wChar >= 0xDC00 && t[i + 1].wChar <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1].wChar - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string Name(HCHILDDATA h) { return "h" + std::to_string(reinterpret_cast<uintptr_t>(h)); }

inline const FONTDESC kChatFont = {4, 0};  // 16-pixel lines

class Q7WinTest : public ::testing::Test {
protected:
    void SetUp() override {
        q7host::ResetAll();
        q7host::SetMessagesWaitingProbe(nullptr);
        q7host::UseTestClock(kStart);
        q7host::JournalEnable(true);
        gSeen = Seen{};
    }
    void TearDown() override {
        q7host::SetMessagesWaitingProbe(nullptr);
        q7host::ResetAll();
        q7host::JournalEnable(false);
        gSeen = Seen{};
    }

    HCHILDDATA Make(uint32_t type, int x, int y, int w, int h, Q7WINCALLBACK cb = nullptr, uint32_t flags = 0,
                    Q7WIN_EXTRA extra = 0, uint32_t caption = 0, HCELFILE *cel = nullptr) {
        descs_.push_back(Q7WIN_STRUCT{type, x, y, w, h, 0, caption, cel, cb, extra,
                                      type == WINTYPE_BUTTON ? nullptr : &kChatFont, flags});
        return Q7WinCreateChild(&descs_.back());
    }
    HCHILDDATA Button(int x, int y, Q7WINCALLBACK cb = OnPress, uint32_t flags = 0) {
        return Make(WINTYPE_BUTTON, x, y, 40, 20, cb, flags);
    }
    HCHILDDATA Edit(int x, int y, uint32_t flags = 0, Q7WINCALLBACK confirm = nullptr) {
        return Make(WINTYPE_EDITBOX, x, y, 100, 20, nullptr, flags, confirm);
    }
    // A game list: x 0..99, y 40..199 (top 40), 16-pixel lines, 10 visible.
    HCHILDDATA List(int lines, Q7WINCALLBACK cb = OnSelect) {
        HCHILDDATA h = Make(WINTYPE_TEXTBOX, 0, 200, 100, 160, cb, 5);
        for (int i = 0; i < lines; ++i) Q7WinTextBoxAddLineUTF(h, ("game " + std::to_string(i)).c_str());
        return h;
    }
    static std::vector<std::string> Journal(const std::string &prefix = "") {
        std::vector<std::string> out;
        for (const auto &line : q7host::JournalLines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    static bool Journaled(const std::string &line) {
        auto lines = q7host::JournalLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Text(HCHILDDATA h) { return Utf8(Q7WinEditBoxGetString(h)); }

    static constexpr uint32_t kStart = 5000;
    std::deque<Q7WIN_STRUCT> descs_;
};

}  // namespace q7wintest
