// The built module's symbol tables: one export, and an exact table of what it imports from where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/q7host/q7host.h"
#include "tests/support/module_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#  define Q7_SANITIZED_BUILD 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define Q7_SANITIZED_BUILD 1
#  endif
#endif

namespace {

std::vector<uint8_t> ReadModule() {
    auto bytes = q7host::ReadFile(q7test::Module::Path());
    if (!bytes) return {};
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

template <typename T>
T At(const std::vector<uint8_t> &file, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::string CString(const std::vector<uint8_t> &file, size_t offset) {
    std::string s;
    while (offset < file.size() && file[offset]) s += static_cast<char>(file[offset++]);
    return s;
}

struct Tables {
    std::set<std::string> exports;                   // defined, visible to the host
    std::set<std::string> libraries;                 // what the module needs loaded (DT_NEEDED, import descriptors)
    std::map<std::string, std::string> imports;      // each name it takes from outside -> the library it comes from
};

#if defined(_WIN32)
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// PE: export directory names and import descriptors, read from the file.
Tables Read(const std::vector<uint8_t> &f) {
    Tables t;
    uint32_t pe = At<uint32_t>(f, 0x3C);
    EXPECT_EQ(At<uint32_t>(f, pe), 0x00004550u) << "not a PE file";
    uint16_t sections = At<uint16_t>(f, pe + 6);
    uint16_t optionalSize = At<uint16_t>(f, pe + 20);
    size_t opt = pe + 24;
    EXPECT_EQ(At<uint16_t>(f, opt), 0x10Bu) << "not a 32-bit image";
    size_t dirs = opt + 96;
    size_t sectionTable = opt + optionalSize;
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; ++i) {
            size_t s = sectionTable + 40u * i;
            uint32_t va = At<uint32_t>(f, s + 12), size = At<uint32_t>(f, s + 16), raw = At<uint32_t>(f, s + 20);
            uint32_t vsize = std::max(At<uint32_t>(f, s + 8), size);
            if (rva >= va && rva < va + vsize) return raw + (rva - va);
        }
        return f.size();
    };
    uint32_t exportRva = At<uint32_t>(f, dirs);
    if (exportRva) {
        size_t e = offsetOf(exportRva);
        uint32_t names = At<uint32_t>(f, e + 24);
        size_t nameTable = offsetOf(At<uint32_t>(f, e + 32));
        for (uint32_t i = 0; i < names; ++i) t.exports.insert(CString(f, offsetOf(At<uint32_t>(f, nameTable + 4 * i))));
        EXPECT_EQ(At<uint32_t>(f, e + 20), names) << "every exported address has a name";
    }
    uint32_t importRva = At<uint32_t>(f, dirs + 8);
    for (size_t d = offsetOf(importRva); At<uint32_t>(f, d + 12); d += 20) {
        std::string dll = Lower(CString(f, offsetOf(At<uint32_t>(f, d + 12))));
        t.libraries.insert(dll);
        uint32_t thunks = At<uint32_t>(f, d) ? At<uint32_t>(f, d) : At<uint32_t>(f, d + 16);
        for (size_t th = offsetOf(thunks); At<uint32_t>(f, th); th += 4) {
            uint32_t v = At<uint32_t>(f, th);
            std::string name = (v & 0x80000000u) ? "#" + std::to_string(v & 0xFFFFu) : CString(f, offsetOf(v) + 2);
            EXPECT_EQ(t.imports.count(name), 0u) << name << " imported twice";
            t.imports[name] = dll;
        }
    }
    return t;
}
#else
// ELF64: the dynamic section's needed libraries and the dynamic symbol table.
// A versioned import names its library through the version records; an
// unversioned one is looked up among the needed libraries beside the program.
struct Elf {
    struct Section {
        uint32_t type;
        uint64_t offset, size, entsize;
        uint32_t link;
    };
    std::vector<Section> sections;
};

Elf Sections(const std::vector<uint8_t> &f) {
    Elf e;
    EXPECT_EQ(std::memcmp(f.data(), "\x7f" "ELF", 4), 0) << "not an ELF file";
    uint64_t shoff = At<uint64_t>(f, 0x28);
    uint16_t shentsize = At<uint16_t>(f, 0x3A), shnum = At<uint16_t>(f, 0x3C);
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t s = shoff + size_t(shentsize) * i;
        e.sections.push_back({At<uint32_t>(f, s + 4), At<uint64_t>(f, s + 24), At<uint64_t>(f, s + 32),
                              At<uint64_t>(f, s + 56), At<uint32_t>(f, s + 40)});
    }
    return e;
}

enum : uint32_t { SHT_DYNAMIC_ = 6, SHT_DYNSYM_ = 11, SHT_VERNEED_ = 0x6ffffffe, SHT_VERSYM_ = 0x6fffffff };

// Every dynamic symbol: name, whether it is defined here, and its version index.
struct Symbol {
    std::string name;
    bool defined;
    uint8_t bind;
    uint16_t version;
};

std::vector<Symbol> Symbols(const std::vector<uint8_t> &f, const Elf &e) {
    std::vector<Symbol> out;
    const Elf::Section *versym = nullptr;
    for (const Elf::Section &s : e.sections)
        if (s.type == SHT_VERSYM_) versym = &s;
    for (const Elf::Section &s : e.sections) {
        if (s.type != SHT_DYNSYM_) continue;
        const Elf::Section &strtab = e.sections.at(s.link);
        size_t index = 1;
        for (uint64_t off = s.offset + s.entsize; off + 24 <= s.offset + s.size; off += s.entsize, ++index) {
            Symbol sym;
            sym.name = CString(f, strtab.offset + At<uint32_t>(f, off));
            sym.bind = At<uint8_t>(f, off + 4) >> 4;
            sym.defined = At<uint16_t>(f, off + 6) != 0;
            sym.version = versym ? At<uint16_t>(f, versym->offset + 2 * index) & 0x7FFF : 0;
            out.push_back(sym);
        }
    }
    return out;
}

Tables Read(const std::vector<uint8_t> &f) {
    Tables t;
    Elf e = Sections(f);
    std::map<uint16_t, std::string> versionFile;  // version index -> the library that defines it
    for (const Elf::Section &s : e.sections) {
        const Elf::Section &strtab = e.sections.at(s.link);
        if (s.type == SHT_DYNAMIC_) {
            for (uint64_t off = s.offset; off + 16 <= s.offset + s.size; off += 16)
                if (At<int64_t>(f, off) == 1 /* DT_NEEDED */)
                    t.libraries.insert(CString(f, strtab.offset + At<uint64_t>(f, off + 8)));
        }
        if (s.type == SHT_VERNEED_) {
            for (uint64_t need = s.offset; need < s.offset + s.size;) {
                std::string file = CString(f, strtab.offset + At<uint32_t>(f, need + 4));
                uint64_t aux = need + At<uint32_t>(f, need + 8);
                for (uint16_t i = 0; i < At<uint16_t>(f, need + 2); ++i) {
                    versionFile[At<uint16_t>(f, aux + 6) & 0x7FFF] = file;
                    aux += At<uint32_t>(f, aux + 12);
                }
                uint32_t next = At<uint32_t>(f, need + 12);
                if (!next) break;
                need += next;
            }
        }
    }
    std::map<std::string, std::string> definedBy;  // names the needed libraries beside the program define
    for (const std::string &lib : t.libraries) {
        auto bytes = q7host::ReadFile(q7host::JoinPath(q7host::ProgramFolder(), lib));
        if (!bytes) continue;
        std::vector<uint8_t> other(bytes->begin(), bytes->end());
        for (const Symbol &sym : Symbols(other, Sections(other)))
            if (sym.defined && (sym.bind == 1 || sym.bind == 2)) definedBy.emplace(sym.name, lib);
    }
    for (const Symbol &sym : Symbols(f, e)) {
        if (sym.defined) {
            if (sym.bind == 1 || sym.bind == 2) t.exports.insert(sym.name);
            continue;
        }
        std::string from = "?";
        if (versionFile.count(sym.version)) from = versionFile[sym.version];
        else if (definedBy.count(sym.name)) from = definedBy[sym.name];
        t.imports[sym.name] = from;
    }
    return t;
}
#endif

// What the module takes from the host libraries: the same names on both systems.
std::map<std::string, std::string> HostImports(const std::string &win, const std::string &net,
                                               const std::string &lang, const std::string &keltod) {
    std::map<std::string, std::string> m;
    for (const char *name :
         {"Q7WinArchiveFreeCel", "Q7WinArchiveGetArchive", "Q7WinArchiveLoadCel", "Q7WinChildSetEnabled",
          "Q7WinClearTextBox", "Q7WinCloseParent", "Q7WinCreateChild", "Q7WinCreateParent", "Q7WinDestroyChild",
          "Q7WinEditBoxGetString", "Q7WinEditBoxNumericCallback", "Q7WinEditBoxSetKeyPostProc",
          "Q7WinEditBoxSetKeyProc", "Q7WinEditBoxSetStringUTF", "Q7WinEditBoxSetStringUnicode",
          "Q7WinEditBoxSetTabNext", "Q7WinLoop", "Q7WinQuitLoop", "Q7WinResizeWindow", "Q7WinSetBackground",
          "Q7WinSetCursor", "Q7WinSetKeyFocus", "Q7WinTextBoxAddColumnTextUTF", "Q7WinTextBoxAddLineUTF",
          "Q7WinTextBoxAddLineUnicode", "Q7WinTextBoxGetLastLineNum", "Q7WinTextBoxGetSelectedLine",
          "Q7WinTextBoxGetSelectedNum", "Q7WinTextBoxSetColumnX", "Q7WinTextBoxSetNumColumns",
          "Q7WinTextBoxSetSelectedNum"})
        m[name] = win;
    for (const char *name : {"Q7NetClientClose", "Q7NetClientInit", "Q7NetGetCltSysMsg", "Q7NetGetRemoteConnection",
                             "Q7NetSendToServer"})
        m[name] = net;
    for (const char *name : {"StrDeleteTable", "StrGetStringByIndex", "StrNewTable",
                             "_ZN7Unicode5toUtfEPcPKS_i" /* Unicode::toUtf */,
                             "_ZN7Unicode6strlenEPKS_" /* Unicode::strlen */})
        m[name] = lang;
    for (const char *name : {"KMemAlloc", "KMemFree"}) m[name] = keltod;
    return m;
}

// Every import of the module and its library. A name that is not here is a
// new dependency of the module and fails the test until it is added on purpose.
std::map<std::string, std::string> ExpectedImports() {
#if defined(_WIN32)
    std::map<std::string, std::string> m = HostImports("q7win.dll", "q7net.dll", "q7lang.dll", "keltod.dll");
    m["GetTickCount"] = "kernel32.dll";
    for (const char *name : {"_vsnprintf", "memcpy", "memset", "strcmp", "strlen"}) m[name] = "msvcrt.dll";
#else
    std::map<std::string, std::string> m = HostImports("libQ7Win.so", "libQ7Net.so", "libQ7Lang.so", "libKeltoD.so");
    m["GetTickCount"] = "libQ7Win.so";  // the toolkit's, where the system has none
    for (const char *name : {"vsnprintf", "memcpy", "memset", "strcmp", "strlen"}) m[name] = "libc.so.6";
#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0
    // The hardened build (cmake/Q7Hardening.cmake) checks the formatting and
    // the copies whose destination size it knows.
    m.erase("vsnprintf");
    m["__vsnprintf_chk"] = "libc.so.6";
    m["__memcpy_chk"] = "libc.so.6";
#endif
#if defined(__SSP_STRONG__)
    m["__stack_chk_fail"] = "libc.so.6";
#endif
#endif
    return m;
}

std::set<std::string> ExpectedLibraries() {
#if defined(_WIN32)
    return {"q7win.dll", "q7net.dll", "q7lang.dll", "keltod.dll", "kernel32.dll", "msvcrt.dll"};
#else
    return {"libQ7Win.so", "libQ7Net.so", "libQ7Lang.so", "libKeltoD.so", "libc.so.6"};
#endif
}

#if defined(Q7_SANITIZED_BUILD)
// The sanitizers' runtimes and what they bring: not the module's own choice.
bool FromTheSanitizers(const std::string &name, const std::string &library) {
    for (const char *prefix : {"libasan.so", "libubsan.so", "libstdc++.so", "libm.so", "libgcc_s.so"})
        if (library.rfind(prefix, 0) == 0) return true;
    for (const char *prefix : {"__asan", "__ubsan", "__sanitizer", "__lsan"})
        if (name.rfind(prefix, 0) == 0) return true;
    // The C library's start-up files, which the usual link brings.
    for (const char *crt : {"__cxa_finalize", "__gmon_start__", "_ITM_registerTMCloneTable", "_ITM_deregisterTMCloneTable"})
        if (name == crt) return true;
    return false;
}
#endif

class ModuleBinary : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = ReadModule();
        ASSERT_FALSE(file_.empty()) << q7test::Module::Path();
        tables_ = Read(file_);
#if defined(Q7_SANITIZED_BUILD)
        for (auto it = tables_.imports.begin(); it != tables_.imports.end();)
            it = FromTheSanitizers(it->first, it->second) ? tables_.imports.erase(it) : std::next(it);
        for (auto it = tables_.libraries.begin(); it != tables_.libraries.end();)
            it = FromTheSanitizers("", *it) ? tables_.libraries.erase(it) : std::next(it);
        // The address sanitizer's runtime intercepts the C library's functions, so
        // the module takes them unversioned and may not need libc.so.6 itself.
        const std::map<std::string, std::string> expected = ExpectedImports();
        for (auto &[name, library] : tables_.imports)
            if (library == "?" && expected.count(name) && expected.at(name) == "libc.so.6") library = "libc.so.6";
        tables_.libraries.insert("libc.so.6");
#endif
    }
    std::vector<uint8_t> file_;
    Tables tables_;
};

TEST_F(ModuleBinary, ExportsOnlyQueryInterface) {
    EXPECT_EQ(tables_.exports, std::set<std::string>{"QueryInterface"});
}

// The libraries the loader must find for the module: the four host libraries
// and the system's C library (and kernel32 on Windows), never a C++ runtime.
TEST_F(ModuleBinary, NeedsOnlyTheHostLibrariesAndTheCLibrary) {
    EXPECT_EQ(tables_.libraries, ExpectedLibraries());
}

// The compiler writes some copies and fills inline and may call these for
// others, so whether they are imported depends on the optimisation: each may
// be absent, and where present it comes from the C library.
bool CompilerMayInline(const std::string &name) {
    return name == "memcpy" || name == "memset" || name == "__memcpy_chk";
}

TEST_F(ModuleBinary, ImportsExactlyTheTableOfNamesEachFromItsLibrary) {
    const std::map<std::string, std::string> expected = ExpectedImports();
    for (const auto &[name, library] : tables_.imports) {
        auto it = expected.find(name);
        if (it == expected.end()) ADD_FAILURE() << "new import " << name << " from " << library;
        else EXPECT_EQ(library, it->second) << name;
    }
    for (const auto &[name, library] : expected) {
        if (CompilerMayInline(name)) continue;
        EXPECT_TRUE(tables_.imports.count(name)) << name << " from " << library << " is no longer imported";
    }
}

#if !defined(_WIN32) && !defined(Q7_SANITIZED_BUILD)
// The DLL has no C runtime start-up code to run static constructors or
// destructors, so the module must have none; the same code built for Linux
// shows any as an init or fini array.
TEST_F(ModuleBinary, HasNoStaticConstructorsOrDestructors) {
    for (const Elf::Section &s : Sections(file_).sections) {
        EXPECT_NE(s.type, 14u) << "SHT_INIT_ARRAY";
        EXPECT_NE(s.type, 15u) << "SHT_FINI_ARRAY";
        EXPECT_NE(s.type, 16u) << "SHT_PREINIT_ARRAY";
    }
}
#endif

#if defined(_WIN32)
// Without the C++ runtime and the C runtime's start-up code the DLL is a few
// pages; the whole static runtime would take it to hundreds of kilobytes.
TEST_F(ModuleBinary, DllStaysWithinItsSizeBudget) {
    EXPECT_LE(file_.size(), 32u * 1024u);
}
#endif

}  // namespace
