// The built module's symbol tables: one export, imports only from the host libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Tables {
    std::set<std::string> exports;                          // defined, visible to the host
    std::set<std::string> libraries;                        // what the module needs loaded
    std::set<std::string> imports;                          // names it takes from outside
};

#if defined(_WIN32)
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
            if (!(v & 0x80000000u)) t.imports.insert(dll + "!" + CString(f, offsetOf(v) + 2));
        }
    }
    return t;
}
#else
// ELF64: the dynamic section's needed libraries and the dynamic symbol table.
Tables Read(const std::vector<uint8_t> &f) {
    Tables t;
    EXPECT_EQ(std::memcmp(f.data(), "\x7f" "ELF", 4), 0) << "not an ELF file";
    uint64_t shoff = At<uint64_t>(f, 0x28);
    uint16_t shentsize = At<uint16_t>(f, 0x3A), shnum = At<uint16_t>(f, 0x3C);
    struct Section { uint32_t type; uint64_t offset, size, entsize; uint32_t link; };
    std::vector<Section> sec;
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t s = shoff + size_t(shentsize) * i;
        sec.push_back({At<uint32_t>(f, s + 4), At<uint64_t>(f, s + 24), At<uint64_t>(f, s + 32),
                       At<uint64_t>(f, s + 56), At<uint32_t>(f, s + 40)});
    }
    for (const Section &s : sec) {
        if (s.type == 11 /* SHT_DYNSYM */) {
            const Section &strtab = sec.at(s.link);
            for (uint64_t off = s.offset + s.entsize; off + 24 <= s.offset + s.size; off += s.entsize) {
                std::string name = CString(f, strtab.offset + At<uint32_t>(f, off));
                uint8_t info = At<uint8_t>(f, off + 4);
                uint16_t shndx = At<uint16_t>(f, off + 6);
                uint8_t bind = info >> 4;
                if (shndx == 0) {
                    if (bind != 2 /* weak references resolve to nothing when absent */) t.imports.insert(name);
                } else if (bind == 1 || bind == 2) {
                    t.exports.insert(name);
                }
            }
        }
        if (s.type == 6 /* SHT_DYNAMIC */) {
            const Section &strtab = sec.at(s.link);
            for (uint64_t off = s.offset; off + 16 <= s.offset + s.size; off += 16)
                if (At<int64_t>(f, off) == 1 /* DT_NEEDED */)
                    t.libraries.insert(CString(f, strtab.offset + At<uint64_t>(f, off + 8)));
        }
    }
    return t;
}
#endif

TEST(ModuleBinary, ExportsOnlyQueryInterfaceAndImportsOnlyFromTheHostLibraries) {
    std::vector<uint8_t> file = ReadModule();
    ASSERT_FALSE(file.empty()) << q7test::Module::Path();
    Tables t = Read(file);
    EXPECT_EQ(t.exports, std::set<std::string>{"QueryInterface"});
#if defined(_WIN32)
    const std::set<std::string> allowed = {"q7win.dll", "q7net.dll", "q7lang.dll", "keltod.dll",
                                           "kernel32.dll", "msvcrt.dll"};
    EXPECT_TRUE(t.imports.count("kernel32.dll!GetTickCount"));
    EXPECT_TRUE(t.imports.count("q7win.dll!Q7WinCreateChild"));
    EXPECT_TRUE(t.imports.count("keltod.dll!KMemAlloc"));
#else
    std::set<std::string> allowed = {"libQ7Win.so", "libQ7Net.so", "libQ7Lang.so", "libKeltoD.so", "libc.so.6"};
#  if defined(Q7_SANITIZED_BUILD)
    // The sanitizers' runtimes, and the C++ runtime they bring in with them.
    allowed.insert({"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"});
    for (const std::string &lib : t.libraries)
        if (lib.rfind("libasan.so.", 0) == 0 || lib.rfind("libubsan.so.", 0) == 0) allowed.insert(lib);
#  endif
    EXPECT_TRUE(t.imports.count("GetTickCount"));
    EXPECT_TRUE(t.imports.count("Q7WinCreateChild"));
    EXPECT_TRUE(t.imports.count("KMemAlloc"));
#endif
    for (const std::string &lib : t.libraries) EXPECT_TRUE(allowed.count(lib)) << "imports from " << lib;
    for (const char *needed : {"Q7Win", "Q7Net", "Q7Lang", "KeltoD"}) {
        bool found = std::any_of(t.libraries.begin(), t.libraries.end(),
                                 [&](const std::string &l) { return Lower(l).find(Lower(needed)) != std::string::npos; });
        EXPECT_TRUE(found) << needed;
    }
}

}  // namespace
