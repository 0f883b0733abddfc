// The string table: read from the archive when opened, texts by index.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "../q7host/q7host.h"
#include "q7lang_host.h"

namespace q7lang {
namespace {

// Real tables hold a few kilobytes; a larger file is refused before it is read.
constexpr size_t kMaxTableBytes = 1 << 20;

using Texts = std::map<int, std::u16string>;

struct Table {
    bool open = false;
    std::shared_ptr<const Texts> texts;
    std::map<int, std::u16string> placeholders;  // for indices the table lacks
};

// The last file parsed, kept across screens and resets: a screen opens the
// table each time it starts, and the file rarely changes in between.
struct Parsed {
    uint64_t generation = 0;
    std::string file;
    q7host::FileStamp stamp;
    std::shared_ptr<const Texts> texts;
};

Parsed &LastParsed() {
    static auto *parsed = new Parsed;
    return *parsed;
}

// The texts of the table in file, parsed again only when the file or the archive folder changed.
std::shared_ptr<const Texts> Load(const std::string &file) {
    std::optional<q7host::FileStamp> stamp = q7host::StampOf(file);
    if (!stamp) return nullptr;
    const uintmax_t size = stamp->size;
    Parsed &last = LastParsed();
    uint64_t generation = q7host::ArchiveGeneration();
    if (last.texts && last.generation == generation && last.file == file && last.stamp == *stamp) return last.texts;

    bool tooLarge = false;
    std::optional<std::string> text = size > kMaxTableBytes ? std::nullopt
                                                             : q7host::ArchiveReadFile(file, kMaxTableBytes, &tooLarge);
    if (size > kMaxTableBytes || tooLarge) {
        q7host::Warn("string table: " + file + " is larger than the " + std::to_string(kMaxTableBytes) +
                     " bytes a table may have; it is not read");
        return nullptr;
    }
    if (!text) return nullptr;
    auto texts = std::make_shared<Texts>();
    std::vector<q7lang::TableProblem> problems;
    for (auto &[index, value] : q7lang::ParseTable(*text, &problems)) (*texts)[index] = std::move(value);
    // A broken table gets a few lines of explanation, not one per line of it.
    constexpr size_t kProblemsShown = 20;
    for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
        q7host::Warn("string table: line " + std::to_string(problems[i].line) + ": " + problems[i].what +
                     "; the line is skipped");
    if (problems.size() > kProblemsShown)
        q7host::Warn("string table: " + std::to_string(problems.size() - kProblemsShown) +
                     " more bad lines are skipped");
    last = Parsed{generation, file, *stamp, texts};
    return texts;
}

Table &Get() {
    static Table *table = [] {
        auto *t = new Table;
        q7host::OnReset([] { Get() = Table{}; });
        return t;
    }();
    return *table;
}

std::u16string Unescape(const std::string &raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char c = raw[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += raw[i];
        }
    }
    return FromUtf8(out);
}

}  // namespace

std::vector<std::pair<int, std::u16string>> ParseTable(const std::string &text, std::vector<TableProblem> *problems) {
    std::vector<std::pair<int, std::u16string>> entries;
    int lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        auto complain = [&](const std::string &what) {
            if (problems) problems->push_back({lineNo, what});
        };
        if (eq == std::string::npos || eq == 0) {
            complain("expected INDEX=TEXT");
            continue;
        }
        std::string number = line.substr(0, eq);
        bool digits = number.size() <= 9 && number.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
            std::string shown;
            for (unsigned char c : number.substr(0, 20)) shown += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
            complain("the index \"" + shown + "\" is not a number from 0 to 999999999");
            continue;
        }
        entries.emplace_back(std::stoi(number), Unescape(line.substr(eq + 1)));
    }
    return entries;
}

bool TableOpen() { return Get().open; }

}  // namespace q7lang

using q7lang::Get;

extern "C" int StrNewTable(HARCHIVE hArchive) {
    q7lang::Table &t = Get();
    t = q7lang::Table{};
    std::optional<std::string> file = q7host::ArchiveResolve(q7lang::kStringTablePath);
    if (hArchive && file) t.texts = q7lang::Load(*file);
    if (!t.texts) {
        q7host::Journal("StrNewTable -> 0");
        return 0;
    }
    t.open = true;
    q7host::Journal("StrNewTable -> 1");
    return 1;
}

extern "C" const Unicode *StrGetStringByIndex(int nIndex) {
    q7lang::Table &t = Get();
    if (q7host::JournalEnabled()) q7host::Journal("StrGetStringByIndex " + std::to_string(nIndex));
    if (t.texts) {
        auto it = t.texts->find(nIndex);
        if (it != t.texts->end()) return reinterpret_cast<const Unicode *>(it->second.c_str());
    }
    // A missing text shows as its index, so it is seen and can be added to the table.
    auto &placeholder = t.placeholders[nIndex];
    if (placeholder.empty()) placeholder = q7lang::FromUtf8("#" + std::to_string(nIndex));
    return reinterpret_cast<const Unicode *>(placeholder.c_str());
}

extern "C" void StrDeleteTable(void) {
    q7host::Journal("StrDeleteTable");
    Get() = q7lang::Table{};
}
