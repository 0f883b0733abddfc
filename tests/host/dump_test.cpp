// The dump: the screen as one line of JSON, every rectangle by its top left.
#include <gtest/gtest.h>

#include "q7win_fixture.h"

namespace {

using namespace q7wintest;

TEST_F(Q7WinTest, DumpIsOneLineOfEscapedJson) {
    HCHILDDATA e = Edit(1, 21);
    HCHILDDATA t = List(0);
    HCHILDDATA c = Button(2, 40, nullptr, Q7WIN_BUTTON_CHECKBOX);
    Button(3, 60);
    Q7WinEditBoxSetStringUTF(e, "a\"b\\c\x01\xC3\xA9");
    Q7WinTextBoxSetNumColumns(t, 2);
    Q7WinTextBoxAddLineUTF(t, "one\ntwo");
    Q7WinTextBoxAddColumnTextUTF(t, "7", 0, 1);
    Q7WinSetKeyFocus(e);
    Q7WinChildSetEnabled(c, 0);
    std::string want =
        "{\"controls\": ["
        "{\"kind\": \"editbox\", \"x\": 1, \"y\": 1, \"w\": 100, \"h\": 20, \"enabled\": true, \"focus\": true, "
        "\"text\": \"a\\\"b\\\\c\\u0001\xC3\xA9\"}, "
        "{\"kind\": \"textbox\", \"x\": 0, \"y\": 40, \"w\": 100, \"h\": 160, \"enabled\": true, \"focus\": false, "
        "\"lines\": [[\"one\\u000Atwo\", \"7\"]], \"selected\": -1}, "
        "{\"kind\": \"button\", \"x\": 2, \"y\": 20, \"w\": 40, \"h\": 20, \"enabled\": false, \"focus\": false, "
        "\"checked\": false}, "
        "{\"kind\": \"button\", \"x\": 3, \"y\": 40, \"w\": 40, \"h\": 20, \"enabled\": true, \"focus\": false}"
        "], \"background\": false, \"cursor\": false}";
    EXPECT_EQ(q7win::DumpJson(), want);
}

}  // namespace
