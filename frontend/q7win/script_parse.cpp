// The text form of a script: one command per line.
//   click X Y | select N | type TEXT | key NAME | wait MS | wait-lines N [MS]
//   wait-servers N [MS] | dump [FILE] | screenshot FILE | dismiss
// '#' at the start of a line, or after a space or tab, starts a comment that
// runs to the line's end (so `type` cannot type " #").
#include <climits>

#include "internal.h"

namespace q7win {

using namespace detail;

namespace {

// Splits at runs of spaces and tabs, so blanks at either end or doubled ones give no empty words:
// " 10\t 20 " gives "10" and "20". There is no quoting; a word can't hold a blank.
std::vector<std::string> Words(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        // After trailing blanks both indexes stand at the end, and nothing is pushed.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The line without its comment, and without the blanks before the comment.
std::string WithoutComment(const std::string &line) {
    for (size_t i = 0; i < line.size(); ++i) {
        // A '#' inside a word is ordinary text: "type a#b" keeps it, while "type a #b" is cut down
        // to "type a".
        if (line[i] != '#' || (i > 0 && line[i - 1] != ' ' && line[i - 1] != '\t')) continue;
        size_t end = i;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        return line.substr(0, end);
    }
    return line;
}

// Takes off spaces and tabs only. A string of nothing but blanks ends with a == b and gives "".
std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// A whole non-negative decimal number no larger than max; an error text otherwise.
bool Number(const std::string &word, unsigned long long max, unsigned long long *value, std::string *error) {
    // A sign is taken here so that "-5" can be reported as negative rather than malformed; "+5" is
    // 5, and "-0" passes as 0.
    size_t start = 0;
    bool negative = false;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        negative = word[0] == '-';
        start = 1;
    }
    // Catches the empty word and a sign standing alone.
    if (start >= word.size()) {
        *error = "bad number '" + word + "'";
        return false;
    }
    unsigned long long v = 0;
    for (size_t i = start; i < word.size(); ++i) {
        char c = word[i];
        if (c < '0' || c > '9') {
            *error = "bad number '" + word + "'";
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Clamping to max + 1 keeps the next v * 10 + 9 within 64 bits for the limits used here,
        // INT_MAX and UINT32_MAX. A clamped value can't fall back into range, and the loop still
        // looks at the remaining characters, so "99999999999x" is a bad number, not a too large
        // one.
        if (v > max) v = max + 1;  // stays small enough not to overflow
    }
    // Tested before the upper limit, so a large negative number is called negative.
    if (negative && v != 0) {
        *error = "negative number '" + word + "'";
        return false;
    }
    if (v > max) {
        *error = "number too large '" + word + "'";
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

// All or nothing: the first bad line ends the parse and no partial script is returned. The caller
// may pass a null error; when it is given, success clears it.
std::optional<Script> ParseScript(const std::string &text, std::string *error) {
    Script script;
    size_t pos = 0;
    int lineNo = 0;
    auto fail = [&](const std::string &what) -> std::optional<Script> {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return std::nullopt;
    };
    // The <= lets an empty text, or the empty piece after a final newline, take one pass, which
    // the blank-line branch ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the file.
        ++lineNo;
        // Accepts files with CRLF line ends; otherwise the '\r' would stick to the last argument.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t lead = 0;
        while (lead < raw.size() && (raw[lead] == ' ' || raw[lead] == '\t')) ++lead;
        // Only the indentation is removed first, which puts the command at index 0. Trailing
        // blanks stay, because for `type` they are part of the text, unless a comment follows
        // them.
        std::string line = WithoutComment(raw.substr(lead));
        if (Trim(line).empty()) {
            if (end == text.size()) break;
            continue;
        }
        size_t sp = line.find_first_of(" \t");
        std::string cmd = line.substr(0, sp);
        // Drops exactly one blank after the command. `type` uses rest as it stands, so "type  a"
        // with two spaces types " a"; the numeric commands read args, where the spacing is gone.
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        std::vector<std::string> args = Words(rest);
        Step step;
        step.sourceLine = lineNo;
        std::string numError;
        // Indexes args unchecked, so each command tests args.size() before it calls this.
        auto number = [&](size_t i, unsigned long long max, unsigned long long *v) {
            return Number(args[i], max, v, &numError);
        };
        if (cmd == "click") {
            if (args.size() < 2) return fail("click: needs X and Y");
            if (args.size() > 2) return fail("click: too many arguments");
            unsigned long long x = 0, y = 0;
            // The INT_MAX limit is what makes the casts to int below lossless. Whether the point
            // lies on the screen is not checked here.
            if (!number(0, INT_MAX, &x) || !number(1, INT_MAX, &y)) return fail("click: " + numError);
            step.op = Step::Op::Click;
            step.x = static_cast<int>(x);
            step.y = static_cast<int>(y);
        } else if (cmd == "select") {
            if (args.size() < 1) return fail("select: needs a line number");
            if (args.size() > 1) return fail("select: too many arguments");
            unsigned long long n = 0;
            if (!number(0, INT_MAX, &n)) return fail("select: " + numError);
            step.op = Step::Op::Select;
            step.count = static_cast<int>(n);
        } else if (cmd == "type") {
            // "type" followed by a single blank leaves rest empty and fails; a second blank would
            // be typed.
            if (sp == std::string::npos || rest.empty()) return fail("type: needs a text");
            step.op = Step::Op::Type;
            step.text = rest;
        } else if (cmd == "key") {
            if (args.size() < 1) return fail("key: needs a key name (Tab, Enter, Backspace, Escape, Up, Down)");
            if (args.size() > 1) return fail("key: too many arguments");
            std::optional<Key> key = KeyByName(args[0]);
            if (!key) return fail("key: unknown key '" + args[0] + "' (Tab, Enter, Backspace, Escape, Up, Down)");
            step.op = Step::Op::Key;
            step.key = *key;
        } else if (cmd == "wait") {
            if (args.size() < 1) return fail("wait: needs a time in ms");
            if (args.size() > 1) return fail("wait: too many arguments");
            unsigned long long ms = 0;
            if (!number(0, UINT32_MAX, &ms)) return fail("wait: " + numError);
            step.op = Step::Op::Wait;
            step.ms = static_cast<uint32_t>(ms);
        } else if (cmd == "wait-lines") {
            if (args.size() < 1) return fail("wait-lines: needs a number of lines");
            if (args.size() > 2) return fail("wait-lines: too many arguments");
            // The limit stays at 10000 ms when the second argument is absent, the same default as
            // Script::waitLines.
            unsigned long long n = 0, ms = 10000;
            if (!number(0, INT_MAX, &n)) return fail("wait-lines: " + numError);
            if (args.size() == 2 && !number(1, UINT32_MAX, &ms)) return fail("wait-lines: " + numError);
            step.op = Step::Op::WaitLines;
            step.count = static_cast<int>(n);
            step.ms = static_cast<uint32_t>(ms);
        } else if (cmd == "wait-servers") {
            if (args.size() < 1) return fail("wait-servers: needs a number of servers");
            if (args.size() > 2) return fail("wait-servers: too many arguments");
            unsigned long long n = 0, ms = 10000;
            if (!number(0, INT_MAX, &n)) return fail("wait-servers: " + numError);
            if (args.size() == 2 && !number(1, UINT32_MAX, &ms)) return fail("wait-servers: " + numError);
            step.op = Step::Op::WaitServers;
            step.count = static_cast<int>(n);
            step.ms = static_cast<uint32_t>(ms);
        } else if (cmd == "dump") {
            step.op = Step::Op::Dump;
            // The whole rest of the line is the file name, so it may contain blanks; an empty one
            // means stdout.
            step.text = Trim(rest);
        } else if (cmd == "dismiss") {
            if (!args.empty()) return fail("dismiss: takes no arguments");
            step.op = Step::Op::Dismiss;
        } else if (cmd == "screenshot") {
            std::string file = Trim(rest);
            if (file.empty()) return fail("screenshot: needs a file");
            step.op = Step::Op::Screenshot;
            step.text = file;
        } else {
            return fail("unknown command '" + cmd + "'");
        }
        script.steps.push_back(std::move(step));
        // The last line had no newline after it, so nothing is left to read.
        if (end == text.size()) break;
    }
    if (error) error->clear();
    return script;
}

}  // namespace q7win
