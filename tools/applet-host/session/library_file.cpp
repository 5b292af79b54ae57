#include "session/library_file.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantle::tool {
namespace {

constexpr int kHostBits = sizeof(void*) * 8;

template <typename Ehdr, typename Shdr, typename Sym>
void readSymbols(const std::vector<char>& file, LibraryFile& out) {
    // Offsets and sizes of a 64-bit file are 64-bit, whatever the host's size_t.
    const uint64_t length = file.size();
    auto at = [&](uint64_t offset, uint64_t size) -> const char* {
        return offset <= length && size <= length - offset
                   ? file.data() + static_cast<std::size_t>(offset)
                   : nullptr;
    };
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    out.machine = header.e_machine;
    out.sharedObject = header.e_type == ET_DYN;
    const std::size_t count = header.e_shnum;
    if (header.e_shentsize != sizeof(Shdr) || !at(header.e_shoff, count * sizeof(Shdr))) {
        out.error = "its section headers cannot be read";
        return;
    }
    std::vector<Shdr> sections(count);
    std::memcpy(sections.data(), at(header.e_shoff, count * sizeof(Shdr)), count * sizeof(Shdr));
    for (const Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= count) continue;
        const Shdr& strings = sections[section.sh_link];
        const char* names = at(strings.sh_offset, strings.sh_size);
        const char* symbols = at(section.sh_offset, section.sh_size);
        if (!names || !symbols || strings.sh_size == 0) continue;
        for (uint64_t i = 0; i + sizeof(Sym) <= section.sh_size; i += sizeof(Sym)) {
            Sym symbol;
            std::memcpy(&symbol, symbols + i, sizeof symbol);
            const unsigned binding = symbol.st_info >> 4;
            const unsigned type = symbol.st_info & 0xf;
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (type == STT_SECTION || type == STT_FILE) continue;
            const char* start = names + symbol.st_name;
            const auto room = static_cast<std::size_t>(strings.sh_size - symbol.st_name);
            const std::string name(start, strnlen(start, room));
            if (!name.empty()) out.exports.push_back(name);
        }
    }
    std::sort(out.exports.begin(), out.exports.end());
    out.exports.erase(std::unique(out.exports.begin(), out.exports.end()), out.exports.end());
}

template <class T>
bool readAt(const std::vector<char>& file, uint64_t offset, T& value) {
    if (offset > file.size() || sizeof(T) > file.size() - offset) return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

// A PE image: its machine, whether it is a DLL, and its export names.
void readPortableExecutable(const std::vector<char>& file, LibraryFile& out) {
    uint32_t headerAt = 0, signature = 0;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, flags = 0, magic = 0;
    if (!readAt(file, 0x3C, headerAt) || !readAt(file, headerAt, signature) ||
        signature != 0x00004550 || !readAt(file, headerAt + 4, machine) ||
        !readAt(file, headerAt + 6, sectionCount) || !readAt(file, headerAt + 20, optionalSize) ||
        !readAt(file, headerAt + 22, flags)) {
        out.error = "its PE headers cannot be read";
        return;
    }
    out.pe = true;
    out.machine = machine;
    out.sharedObject = (flags & 0x2000) != 0;  // IMAGE_FILE_DLL
    const uint64_t optional = headerAt + 24;
    readAt(file, optional, magic);
    out.bits = magic == 0x20B ? 64 : 32;
    // The export directory is the first data directory.
    uint32_t exportRva = 0;
    if (!readAt(file, optional + (out.bits == 64 ? 112 : 96), exportRva) || exportRva == 0) return;
    const uint64_t sections = optional + optionalSize;
    auto offsetOf = [&](uint32_t rva, uint64_t& offset) {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            uint32_t size = 0, address = 0, raw = 0;
            const uint64_t at = sections + i * 40u;
            if (!readAt(file, at + 8, size) || !readAt(file, at + 12, address) ||
                !readAt(file, at + 20, raw))
                return false;
            if (rva >= address && rva < address + size) {
                offset = uint64_t{raw} + (rva - address);
                return true;
            }
        }
        return false;
    };
    uint64_t directory = 0, namesAt = 0;
    uint32_t count = 0, namesRva = 0;
    if (!offsetOf(exportRva, directory) || !readAt(file, directory + 24, count) ||
        !readAt(file, directory + 32, namesRva) || !offsetOf(namesRva, namesAt)) {
        out.error = "its export table cannot be read";
        return;
    }
    for (uint32_t i = 0; i < count && i < 65536; ++i) {
        uint32_t nameRva = 0;
        uint64_t nameAt = 0;
        if (!readAt(file, namesAt + 4ull * i, nameRva) || !offsetOf(nameRva, nameAt) ||
            nameAt >= file.size())
            break;
        const auto offset = static_cast<std::size_t>(nameAt);  // below file.size()
        const char* start = file.data() + offset;
        out.exports.emplace_back(start, strnlen(start, file.size() - offset));
    }
    std::sort(out.exports.begin(), out.exports.end());
}

std::string list(const std::vector<std::string>& names, std::size_t most = 8) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < most; ++i)
        out += (out.empty() ? "" : ", ") + names[i];
    if (names.size() > most) out += ", … (" + std::to_string(names.size()) + " in all)";
    return out.empty() ? "nothing" : out;
}

}  // namespace

LibraryFile inspectLibrary(const std::string& path) {
    LibraryFile out;
    std::error_code ec;
    out.exists = std::filesystem::is_regular_file(path, ec);
    if (!out.exists) return out;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    if (file.size() >= 64 && file[0] == 'M' && file[1] == 'Z') {
        readPortableExecutable(file, out);
        return out;
    }
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return out;
    out.elf = true;
    if (file[EI_CLASS] == ELFCLASS32 && file.size() >= sizeof(Elf32_Ehdr)) {
        out.bits = 32;
        readSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, out);
    } else if (file[EI_CLASS] == ELFCLASS64 && file.size() >= sizeof(Elf64_Ehdr)) {
        out.bits = 64;
        readSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, out);
    } else {
        out.error = "its ELF header is cut short or of an unknown class";
    }
    return out;
}

std::string explainLoadFailure(const std::string& path, const std::string& dlopenError) {
    const LibraryFile file = inspectLibrary(path);
    const std::string head = "cannot load " + path + ": ";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // The folder the library is in, given for the library itself.
        const auto inside = std::filesystem::path(path) / VANTLE_DEFAULT_LIBRARY;
        return head + "it is a folder, not a library file" +
               (std::filesystem::is_regular_file(inside, ec)
                    ? " (the library in it: --library " + inside.string() + ")"
                    : std::string(" (--library names the file, e.g. ") + VANTLE_DEFAULT_LIBRARY +
                          ")");
    }
    if (std::filesystem::exists(path, ec) && !file.exists)
        return head + "it is not a regular file (a device, a pipe or a socket)";
    if (!file.exists)
        return head +
               "there is no such file (build it first: cmake --build build/<preset> "
               "--target VantlePanel_BL; or pass --library PATH)" +
               (dlopenError.empty() ? "" : "\n(dlopen said: " + dlopenError + ")");
    if (file.pe) {
        if (file.machine != 0x14C || file.bits != 32)
            return head + "it is a Windows image, but not for 32-bit x86 (PE machine " +
                   std::to_string(file.machine) + ")";
        if (!file.sharedObject) return head + "it is a Windows image but not a DLL";
        return head + dlopenError;
    }
    if (!file.elf) return head + "it is not a shared library (not an ELF file)";
    if (file.bits != kHostBits) {
        if (file.bits == 32)
            return head +
                   "it is a 32-bit library and this applet-host is 64-bit; run the 32-bit "
                   "host, build/i386/applet-host (cmake --preset i386 && cmake --build "
                   "--preset i386)";
        return head + "it is a " + std::to_string(file.bits) +
               "-bit library and this applet-host "
               "is 32-bit; run a 64-bit host, e.g. "
               "build/debug/applet-host";
    }
#if defined(__x86_64__)
    constexpr unsigned kHostMachine = EM_X86_64;
#elif defined(__i386__)
    constexpr unsigned kHostMachine = EM_386;
#else
    constexpr unsigned kHostMachine = 0;
#endif
    if (kHostMachine && file.machine != kHostMachine)
        return head + "it is built for another processor (ELF machine " +
               std::to_string(file.machine) + ")";
    if (!file.sharedObject) return head + "it is an ELF file but not a shared object";
    std::vector<std::string> missing;
    for (const auto& entry : kEntryPoints)
        if (!std::binary_search(file.exports.begin(), file.exports.end(), entry))
            missing.push_back(entry);
    if (!missing.empty())
        return head + "it is a shared object but not an applet: it does not export " +
               list(missing) + " (an applet exports initialize, processMessage and finalize; " +
               "this one exports " + list(file.exports, 3) + ")";
    return head + dlopenError;
}

}  // namespace vantle::tool
