// Reading and checking the kernel for the image-assembly tool.
#include "image/kernel_input.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/hex_text.h"
#include "image_records.h"

namespace tarno {
namespace {

// Being noreturn, it lets a check stand as a single statement: the code after it runs only when
// the condition held.
[[noreturn]] void refuse(const std::string& why) { throw kernel_refused(why); }

// Copies a record out of the file instead of casting a pointer, because file offsets need not be
// aligned for T.
template <typename T>
T read_at(const std::vector<uint8_t>& f, uint64_t offset, const char* what) {
    // The offset is compared first so that the subtraction cannot wrap. With a 100-byte file, an
    // 8-byte record at 96 is refused (4 bytes left), while one at 92 just fits.
    if (offset > f.size() || f.size() - offset < sizeof(T))
        refuse(std::string("kernel: ") + what + " at " + hex(offset) + " lies beyond the end of the file");
    T v;
    std::memcpy(&v, f.data() + offset, sizeof v);
    return v;
}

// Lowest virtual address accepted for .text, and the point from which kernel_code_bytes is
// counted.
constexpr uint32_t kernel_first_byte_virtual = kernel_virtual_base + kernel_link_base;  // 0xC1000000
// At 32 bytes per header, 2047 of them take 65504 bytes.
constexpr unsigned max_program_headers = 2047;  // what the stage heap holds after decoding

// Holds copies of the header and the name, so a view does not point into the file bytes.
struct section_view {
    Elf32_Shdr header;
    std::string name;
};

std::vector<section_view> read_sections(const std::vector<uint8_t>& f, const Elf32_Ehdr& eh) {
    std::vector<section_view> out;
    if (eh.e_shoff == 0 || eh.e_shnum == 0) return out;
    if (eh.e_shentsize != sizeof(Elf32_Shdr))
        refuse("kernel: e_shentsize is " + std::to_string(eh.e_shentsize) + ", not 40");
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        out.push_back(
            {read_at<Elf32_Shdr>(f, uint64_t(eh.e_shoff) + uint64_t(i) * sizeof(Elf32_Shdr), "section header"), ""});
    if (eh.e_shstrndx != SHN_UNDEF && eh.e_shstrndx < out.size()) {
        const Elf32_Shdr& st = out[eh.e_shstrndx].header;
        if (uint64_t(st.sh_offset) + st.sh_size > f.size())
            refuse("kernel: section name table lies beyond the end of the file");
        for (auto& s : out) {
            if (s.header.sh_name >= st.sh_size) continue;
            const char* p = reinterpret_cast<const char*>(f.data() + st.sh_offset + s.header.sh_name);
            s.name.assign(p, strnlen(p, st.sh_size - s.header.sh_name));
        }
    }
    return out;
}

// R_386_32 relocations of the loaded sections, except those against absolute symbols.
std::vector<uint32_t> sites_from_relocation_sections(const std::vector<uint8_t>& f,
                                                     const std::vector<section_view>& sections, bool& found_any) {
    std::vector<uint32_t> sites;
    found_any = false;
    for (const auto& s : sections) {
        if (s.header.sh_type == SHT_RELA)
            refuse("kernel: section " + s.name + " holds RELA relocations; i386 kernels use REL");
        if (s.header.sh_type != SHT_REL) continue;
        if (s.header.sh_info >= sections.size() || s.header.sh_link >= sections.size())
            refuse("kernel: relocation section " + s.name + " names a section that does not exist");
        const Elf32_Shdr& target = sections[s.header.sh_info].header;
        if (!(target.sh_flags & SHF_ALLOC)) continue;
        found_any = true;
        const Elf32_Shdr& symtab = sections[s.header.sh_link].header;
        if (s.header.sh_entsize != sizeof(Elf32_Rel))
            refuse("kernel: relocation section " + s.name + " has entries of an unknown size");
        const uint32_t count = s.header.sh_size / sizeof(Elf32_Rel);
        for (uint32_t i = 0; i < count; ++i) {
            const auto r =
                read_at<Elf32_Rel>(f, uint64_t(s.header.sh_offset) + uint64_t(i) * sizeof(Elf32_Rel), "relocation");
            if (ELF32_R_TYPE(r.r_info) != R_386_32) continue;
            const uint32_t sym = ELF32_R_SYM(r.r_info);
            if (sym != 0) {
                if (symtab.sh_type != SHT_SYMTAB && symtab.sh_type != SHT_DYNSYM)
                    refuse("kernel: relocation section " + s.name + " has no symbol table");
                const auto st =
                    read_at<Elf32_Sym>(f, uint64_t(symtab.sh_offset) + uint64_t(sym) * sizeof(Elf32_Sym), "symbol");
                if (st.st_shndx == SHN_ABS) continue;  // an absolute value does not move with the kernel
                if (st.st_shndx == SHN_UNDEF && ELF32_ST_BIND(st.st_info) != STB_WEAK)
                    refuse("kernel: relocation at " + hex(r.r_offset) + " names an undefined symbol");
                if (st.st_shndx == SHN_UNDEF) continue;  // undefined weak: the value 0 stays 0
            }
            sites.push_back(r.r_offset);  // an executable's relocations carry virtual addresses
        }
    }
    return sites;
}

}  // namespace

// Keeps the order and any repeats of the text; check_kernel sorts the result and refuses
// duplicates. Text without numbers gives an empty list.
std::vector<uint32_t> parse_relocation_list(const std::string& text) {
    std::vector<uint32_t> out;
    size_t i = 0;
    unsigned line = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') { ++line; ++i; continue; }
        // Commas separate numbers just as white space does.
        if (c == ' ' || c == '\t' || c == '\r' || c == ',') { ++i; continue; }
        // The newline is left for the outer loop, which counts it, so line numbers in messages
        // stay right.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !std::strchr(" \t\r\n,#", text[j])) ++j;
        const std::string word = text.substr(i, j - i);
        uint64_t v = 0;
        // strchr also matches its set's terminating NUL, so a NUL byte in the text gives an empty
        // word. Refusing it matters: i would otherwise stay where it is and the loop would never
        // end.
        bool ok = !word.empty();
        size_t k = 0;
        unsigned base = 10;
        // A bare "0x" is too short for this test, stays decimal and fails at the x. A leading zero
        // does not mean octal: "010" is ten.
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) { base = 16; k = 2; }
        for (; ok && k < word.size(); ++k) {
            const char d = word[k];
            unsigned digit;
            if (d >= '0' && d <= '9') digit = d - '0';
            else if (base == 16 && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
            else if (base == 16 && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
            else { ok = false; break; }
            // The range is tested after each digit, so v is at most 0xffffffff before the
            // multiplication and 64 bits cannot overflow, however long the word is.
            v = v * base + digit;
            if (v > 0xffffffffull) ok = false;
        }
        if (!ok) refuse("relocation list, line " + std::to_string(line) + ": \"" + word + "\" is not a 32-bit address");
        out.push_back(uint32_t(v));
        i = j;
    }
    return out;
}

kernel_input check_kernel(std::vector<uint8_t> file, const std::string* list_text) {
    kernel_input k;
    k.file = std::move(file);
    const auto& f = k.file;
    if (f.size() < sizeof(Elf32_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) refuse("kernel: not an ELF file");
    if (f[EI_CLASS] != ELFCLASS32) refuse("kernel: not an ELF32 file (class " + std::to_string(f[EI_CLASS]) + ")");
    if (f[EI_DATA] != ELFDATA2LSB) refuse("kernel: not a little-endian ELF file");
    if (f.size() > 0xffffffffull) refuse("kernel: the file is larger than 4 GiB");
    const auto eh = read_at<Elf32_Ehdr>(f, 0, "ELF header");
    if (eh.e_machine != EM_386)
        refuse("kernel: not an i386 file (e_machine " + std::to_string(eh.e_machine) + ", i386 is 3)");
    if (eh.e_type != ET_EXEC)
        refuse("kernel: not an executable (e_type " + std::to_string(eh.e_type) + ", an executable is 2)");
    if (eh.e_phnum == 0) refuse("kernel: no program headers");
    if (eh.e_phnum > max_program_headers)
        refuse("kernel: " + std::to_string(eh.e_phnum) + " program headers; the stage copies at most " +
               std::to_string(max_program_headers));
    if (eh.e_phentsize != sizeof(Elf32_Phdr))
        refuse("kernel: e_phentsize is " + std::to_string(eh.e_phentsize) + ", not 32");

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const auto ph =
            read_at<Elf32_Phdr>(f, uint64_t(eh.e_phoff) + uint64_t(i) * sizeof(Elf32_Phdr), "program header");
        if (ph.p_type != PT_LOAD) continue;
        const std::string which = "kernel: loadable segment " + std::to_string(k.loads.size()) + " (program header " +
                                  std::to_string(i) + ")";
        if (uint32_t(ph.p_vaddr - ph.p_paddr) != kernel_virtual_base)
            refuse(which + ": p_vaddr " + hex(ph.p_vaddr) + " is not p_paddr " + hex(ph.p_paddr) + " + " +
                   hex(kernel_virtual_base));
        if (k.loads.empty() && ph.p_paddr != kernel_link_base)
            refuse(which + ": p_paddr " + hex(ph.p_paddr) + "; the first loadable segment must start at " +
                   hex(kernel_link_base));
        if (ph.p_paddr < kernel_link_base)
            refuse(which + ": p_paddr " + hex(ph.p_paddr) + " lies below " + hex(kernel_link_base));
        if (ph.p_filesz > ph.p_memsz)
            refuse(which + ": p_filesz " + hex(ph.p_filesz) + " exceeds p_memsz " + hex(ph.p_memsz));
        if (uint64_t(ph.p_offset) + ph.p_filesz > f.size())
            refuse(which + ": its file bytes run past the end of the file");
        if (uint64_t(ph.p_paddr) + ph.p_memsz > 0x100000000ull) refuse(which + ": it runs past 4 GiB");
        if (!k.loads.empty()) {
            const auto& prev = k.loads.back();
            if (ph.p_paddr < uint64_t(prev.paddr) + prev.memsz)
                refuse(which + ": p_paddr " + hex(ph.p_paddr) + " is not above the previous segment, which ends at " +
                       hex(uint64_t(prev.paddr) + prev.memsz));
        }
        // Placement moves each segment's file bytes down to p_paddr - kernel_link_base, in table order.
        const uint32_t dest = ph.p_paddr - kernel_link_base;
        if (ph.p_filesz != 0 && dest > ph.p_offset)
            refuse(which + ": it would move up (to " + hex(dest) + " from file offset " + hex(ph.p_offset) +
                   "); every segment must sit at or below its file offset");
        for (const auto& earlier : k.loads) {
            const uint64_t earlier_end = uint64_t(earlier.paddr - kernel_link_base) + earlier.filesz;
            if (ph.p_filesz != 0 && earlier.filesz != 0 && earlier_end > ph.p_offset)
                refuse(which + ": its file bytes at " + hex(ph.p_offset) +
                       " would be overwritten by an earlier segment");
        }
        k.loads.push_back({ph.p_offset, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz});
    }
    if (k.loads.empty()) refuse("kernel: no loadable segment");
    for (const auto& s : k.loads) {
        k.window_bytes = std::max<uint32_t>(k.window_bytes, s.paddr + s.memsz - kernel_link_base);
        k.kernel_file_extent = std::max<uint32_t>(k.kernel_file_extent, s.paddr + s.filesz - kernel_link_base);
    }
    bool entry_ok = false;
    for (const auto& s : k.loads) entry_ok |= eh.e_entry >= s.paddr && eh.e_entry - s.paddr < s.filesz;
    if (!entry_ok)
        refuse("kernel: e_entry " + hex(eh.e_entry) +
               " is not a physical address inside a loaded segment's file bytes");

    const auto sections = read_sections(f, eh);
    const section_view* text = nullptr;
    for (const auto& s : sections)
        if (s.name == ".text") text = &s;
    if (!text) refuse("kernel: no .text section (the length of the kernel's code comes from it)");
    const uint64_t text_end = uint64_t(text->header.sh_addr) + text->header.sh_size;
    if (text->header.sh_addr < kernel_first_byte_virtual || text_end > 0x100000000ull)
        refuse("kernel: .text at " + hex(text->header.sh_addr) + " is not linked above " +
               hex(kernel_first_byte_virtual));
    // The UEFI road makes the code region (from the link address to the end of .text, in whole pages)
    // read-only and executable inside the kernel's buffer: it must hold code, and every byte of it must be
    // a file byte of a loadable segment, so that the pages it touches lie inside the buffer.
    if (text->header.sh_size == 0) refuse("kernel: .text is empty, so the kernel's code region would be empty");
    uint64_t covered = kernel_first_byte_virtual;
    for (const auto& s : k.loads)
        if (s.filesz != 0 && s.vaddr <= covered && uint64_t(s.vaddr) + s.filesz > covered)
            covered = uint64_t(s.vaddr) + s.filesz;
    if (covered < text_end)
        refuse("kernel: the code region " + hex(kernel_first_byte_virtual) + "-" + hex(text_end) +
               " (from the link address to the end of .text) does not lie inside the file bytes of the loadable "
               "segments, which cover it only up to " + hex(covered));
    k.kernel_code_bytes = uint32_t(((text_end + 0xfff) & ~0xfffull) - kernel_first_byte_virtual);

    if (list_text) {
        k.sites = parse_relocation_list(*list_text);
        k.sites_from_list = true;
    } else {
        bool found = false;
        k.sites = sites_from_relocation_sections(f, sections, found);
        if (!found)
            refuse(
                "kernel: no relocation sections for its loaded sections; link it with --emit-relocs or give --relocs");
    }
    std::sort(k.sites.begin(), k.sites.end());
    for (size_t i = 0; i < k.sites.size(); ++i) {
        const uint32_t w = k.sites[i];
        if (i > 0 && k.sites[i - 1] == w) refuse("relocation site " + hex(w) + " is listed twice");
        bool inside = false;
        for (const auto& s : k.loads) inside |= s.filesz >= 4 && w >= s.vaddr && w - s.vaddr <= s.filesz - 4;
        if (!inside)
            refuse("relocation site " + hex(w) +
                   " lies outside the kernel's file-backed extent (its four bytes must lie "
                   "inside the file bytes of a loaded segment)");
    }
    const uint64_t unpacked = uint64_t(f.size()) + 4 + 4 * uint64_t(k.sites.size());
    if (unpacked > 0x7fffffffull) refuse("kernel: the unpacked data would be larger than 2 GiB");
    return k;
}

// An empty relocs_path becomes a null list. The list text is a local that outlives the call it is
// passed to.
kernel_input read_kernel(const std::string& kernel_path, const std::string& relocs_path) {
    std::ifstream in(kernel_path, std::ios::binary);
    if (!in) refuse("cannot read the kernel file " + kernel_path);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (relocs_path.empty()) return check_kernel(std::move(file), nullptr);
    std::ifstream rl(relocs_path, std::ios::binary);
    if (!rl) refuse("cannot read the relocation list " + relocs_path);
    const std::string text((std::istreambuf_iterator<char>(rl)), std::istreambuf_iterator<char>());
    return check_kernel(std::move(file), &text);
}

// Expects sites already sorted and checked by check_kernel, and writes them as they stand.
std::vector<uint8_t> unpacked_data(const kernel_input& k) {
    std::vector<uint8_t> out(k.file);
    out.reserve(out.size() + 4 + 4 * k.sites.size());
    // Shifting out bytes from the lowest up fixes the byte order whatever the host's own is.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    // Written even when there are no sites. With the single site 0xC1000010 the tail is 00 00 00
    // 00 10 00 00 C1.
    put(0);
    for (uint32_t w : k.sites) put(w);
    return out;
}

}  // namespace tarno
