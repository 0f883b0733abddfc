// Symbol and import tables of the loaded module, read from its file and its memory.
#include "module_image.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "frontend/q7host/q7host.h"

namespace q7test {
namespace {

template <typename T>
T At(const std::string &file, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::string CString(const std::string &file, size_t offset) {
    std::string s;
    while (offset < file.size() && file[offset]) s += file[offset++];
    return s;
}

#if defined(_WIN32)
// The COFF symbol table of a linked image: 18-byte records after the
// sections, long names in the string table that follows them. A symbol's
// value is its offset in its section; the result is its address relative to
// the image base.
std::optional<uint32_t> SymbolRva(const std::string &f, const std::string &name) {
    uint32_t pe = At<uint32_t>(f, 0x3C);
    if (At<uint32_t>(f, pe) != 0x00004550u) return std::nullopt;
    uint16_t sections = At<uint16_t>(f, pe + 6);
    uint32_t symbols = At<uint32_t>(f, pe + 12), count = At<uint32_t>(f, pe + 16);
    size_t sectionTable = pe + 24 + At<uint16_t>(f, pe + 20);
    size_t strings = symbols + 18u * count;
    for (uint32_t i = 0; i < count; i += 1 + At<uint8_t>(f, symbols + 18u * i + 17)) {
        size_t s = symbols + 18u * i;
        std::string symbol = At<uint32_t>(f, s) == 0 ? CString(f, strings + At<uint32_t>(f, s + 4))
                                                     : std::string(f.data() + s, strnlen(f.data() + s, 8));
        int16_t section = At<int16_t>(f, s + 12);
        if (symbol != name || section < 1 || section > sections) continue;
        return At<uint32_t>(f, sectionTable + 40u * (section - 1) + 12) + At<uint32_t>(f, s + 8);
    }
    return std::nullopt;
}
#else
// .symtab of the file (local symbols included); values are offsets from the load base.
std::optional<uint64_t> SymbolOffset(const std::string &f, const std::string &name) {
    if (f.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
    uint64_t shoff = At<uint64_t>(f, 0x28);
    uint16_t shentsize = At<uint16_t>(f, 0x3A), shnum = At<uint16_t>(f, 0x3C);
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t s = shoff + size_t(shentsize) * i;
        if (At<uint32_t>(f, s + 4) != SHT_SYMTAB) continue;
        uint64_t offset = At<uint64_t>(f, s + 24), size = At<uint64_t>(f, s + 32), entsize = At<uint64_t>(f, s + 56);
        size_t strtab = shoff + size_t(shentsize) * At<uint32_t>(f, s + 40);
        uint64_t strings = At<uint64_t>(f, strtab + 24);
        for (uint64_t sym = offset; entsize && sym + entsize <= offset + size; sym += entsize) {
            if (At<uint16_t>(f, sym + 6) == SHN_UNDEF) continue;
            if (CString(f, strings + At<uint32_t>(f, sym)) == name) return At<uint64_t>(f, sym + 8);
        }
    }
    return std::nullopt;
}

link_map *MapOf(const Module &module) {
    link_map *map = nullptr;
    if (dlinfo(module.Handle(), RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}
#endif

}  // namespace

void *HiddenFunction(const Module &module, const std::string &name) {
#if defined(_WIN32)
    auto file = q7host::ReadFile(Module::Path() + ".debug");
    if (!file) file = q7host::ReadFile(Module::Path());
    if (!file) return nullptr;
    std::optional<uint32_t> rva = SymbolRva(*file, name);
    return rva ? static_cast<char *>(module.Handle()) + *rva : nullptr;
#else
    auto file = q7host::ReadFile(Module::Path());
    link_map *map = MapOf(module);
    if (!file || !map) return nullptr;
    std::optional<uint64_t> offset = SymbolOffset(*file, name);
    return offset ? reinterpret_cast<void *>(map->l_addr + *offset) : nullptr;
#endif
}

void *ReplaceImport(const Module &module, const std::string &name, void *replacement) {
    void **slot = nullptr;
#if defined(_WIN32)
    auto *base = static_cast<unsigned char *>(module.Handle());
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); dir.VirtualAddress && imp->Name && !slot; ++imp) {
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData && !slot; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (name == reinterpret_cast<char *>(byName->Name)) slot = reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    if (!slot) return nullptr;
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return nullptr;
    void *previous = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return previous;
#else
    // The relocations that fill the module's address slots: the PLT's and the
    // other GOT entries, each naming its symbol.
    link_map *map = MapOf(module);
    if (!map) return nullptr;
    auto address = [map](ElfW(Addr) p) { return p < map->l_addr ? p + map->l_addr : p; };
    const ElfW(Sym) *symtab = nullptr;
    const char *strtab = nullptr;
    std::vector<std::pair<const ElfW(Rela) *, size_t>> tables;
    ElfW(Addr) jmprel = 0, rela = 0;
    size_t jmprelSize = 0, relaSize = 0;
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = reinterpret_cast<const char *>(address(d->d_un.d_ptr)); break;
        case DT_JMPREL: jmprel = address(d->d_un.d_ptr); break;
        case DT_PLTRELSZ: jmprelSize = d->d_un.d_val; break;
        case DT_RELA: rela = address(d->d_un.d_ptr); break;
        case DT_RELASZ: relaSize = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symtab || !strtab) return nullptr;
    if (jmprel) tables.emplace_back(reinterpret_cast<const ElfW(Rela) *>(jmprel), jmprelSize / sizeof(ElfW(Rela)));
    if (rela) tables.emplace_back(reinterpret_cast<const ElfW(Rela) *>(rela), relaSize / sizeof(ElfW(Rela)));
    void *previous = nullptr;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const auto &[table, count] : tables) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t type = ELF64_R_TYPE(table[i].r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            if (name != strtab + symtab[ELF64_R_SYM(table[i].r_info)].st_name) continue;
            slot = reinterpret_cast<void **>(map->l_addr + table[i].r_offset);
            uintptr_t start = reinterpret_cast<uintptr_t>(slot) & ~(page - 1);
            // The slot may sit in the part made read-only after relocation.
            if (mprotect(reinterpret_cast<void *>(start), page, PROT_READ | PROT_WRITE) != 0) return nullptr;
            previous = *slot;
            *slot = replacement;
        }
    }
    return previous;
#endif
}

}  // namespace q7test
