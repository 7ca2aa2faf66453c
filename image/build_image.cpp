// The image-assembly tool: builds the boot image from the 32-bit part's objects and a kernel.
//
//   build_image --kernel KERNEL.elf --output IMAGE --objects LIST --linker-script stage.ld
//               [--relocs SITES] [--version-text TEXT] [--work-dir DIR] [--libgcc LIBGCC.a] [--ld LD] [--as AS]
//
// The steps, in order: the unpacked data (ELF file, zero word, sites); the payload (LZMA-alone, trailer);
// the build-time numbers; the link of the 32-bit part; the in-place check (the window is enlarged when the
// kernel's own extent is not enough); the concatenation; the boot-protocol header; the MZ and PE headers;
// the check word. The same inputs give the same bytes.
#include <lzma.h>
#include <elf.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot_protocol_header.h"
#include "image/crc32.h"
#include "image/hex_text.h"
#include "image/inplace_check.h"
#include "image/kernel_input.h"
#include "image/pe_image_headers.h"
#include "image/real_mode_area.h"
#include "image_header_values.h"
#include "image_records.h"
#include "real_mode_entry_code.h"  // made at build time from image/real_mode_entry.S

// Turns a kernel and a list of 32-bit objects into one bootable file, with the assembler and
// linker run as child processes. The build function carries the flow: the payload goes to the work
// directory, link_stage wraps it in a generated source, links twice and returns a link_result, and
// the later steps place their headers by its offsets. Window and layout depend on each other: the
// window can be judged only once a link has fixed the layout, yet its size is stored inside the
// linked part, so a larger window means another pass through link_stage. The output is written
// after every check has passed, and failures travel as exceptions to main.
extern char** environ;

namespace tarno {
namespace {

// Carries a finished message up to main, which prints it and exits with 1.
struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A wrong command line: the message is followed by the usage.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* usage_text =
    "usage: build_image --kernel KERNEL.elf --output IMAGE --objects LIST --linker-script LD\n"
    "                   [--relocs SITES] [--version-text TEXT] [--work-dir DIR] [--libgcc FILE] [--ld LD] [--as AS]\n"
    "Exit status: 0 when the image is written, 2 when the arguments are wrong or the kernel is refused,\n"
    "1 when the build itself fails.\n";

constexpr uint32_t lzma_dictionary = 0x4000000;
// The byte packs the three settings as (pb * 5 + lp) * 9 + lc: (2 * 5 + 0) * 9 + 3 = 93 = 0x5d. It
// must change together with the opt fields in make_payload, which checks the encoder's output
// against it.
constexpr uint8_t lzma_properties_byte = 0x5d;  // lc 3, lp 0, pb 2
constexpr uint32_t window_margin = 0x10000;     // added when the window has to be enlarged
// A multiple of 0x1000, so the shifted link keeps the alignments that link_stage checks and
// differs only in its addresses.
constexpr uint32_t shift_for_check = 0x1000000; // second link, to find addresses the linker baked in

struct options {
    std::string kernel, output, relocs, objects, linker_script, work_dir, libgcc;
    std::string ld = "ld", as = "as";
    std::string version_text = default_version_text;
    bool help = false;
};

// An empty file gives an empty vector, not an error; callers check the size where it matters.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames, so a failed write leaves an earlier file at path
// untouched. The stream is closed before the second test because buffered bytes may fail only when
// they are flushed.
void write_file(const std::string& path, const void* data, size_t size) {
    const std::string tmp = path + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw tool_error("cannot write " + tmp);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    out.close();
    if (!out) throw tool_error("cannot write " + tmp);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw tool_error("cannot rename " + tmp + " to " + path);
}

// Runs one command to its end with this process's environment and looks the program up in PATH. No
// shell is involved, so spaces in paths need no quoting. The pointers in args refer to the strings
// of argv, which must outlive the call.
void run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw tool_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw tool_error("waitpid failed");
    // A child killed by a signal has no exit code, so WIFEXITED is tested first; both cases count
    // as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        throw tool_error("command failed: " + cmd);
    }
}

// Step 2: LZMA-alone stream with the fixed properties, unstated size and end marker; then the trailer.
std::vector<uint8_t> make_payload(const std::vector<uint8_t>& unpacked) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9)) throw tool_error("liblzma has no preset 9");
    opt.dict_size = lzma_dictionary;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw tool_error("cannot start the LZMA encoder");
    // A first guess that leaves room for data that does not compress; the loop below doubles it
    // when it runs out.
    std::vector<uint8_t> out(unpacked.size() + unpacked.size() / 8 + 4096);
    s.next_in = unpacked.data();
    s.avail_in = unpacked.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret ret;
    do {
        ret = lzma_code(&s, LZMA_FINISH);
        // LZMA_OK with no room left means the encoder has more to write. Resizing may move the
        // buffer, so next_out is set again from the new data pointer plus the bytes already used.
        if (ret == LZMA_OK && s.avail_out == 0) {
            const size_t used = out.size();
            out.resize(out.size() * 2);
            s.next_out = out.data() + used;
            s.avail_out = out.size() - used;
        }
    } while (ret == LZMA_OK);
    if (ret != LZMA_STREAM_END) throw tool_error("LZMA encoding failed (" + std::to_string(ret) + ")");
    // Cuts the unused tail off, so that the trailer added below follows the last stream byte
    // directly.
    out.resize(s.total_out);
    lzma_end(&s);
    // The container's header as the stage reads it: properties, dictionary, size not stated.
    if (out.size() < 13 || out[0] != lzma_properties_byte) throw tool_error("LZMA encoder wrote unexpected properties");
    uint32_t dict;
    std::memcpy(&dict, &out[1], 4);
    // Eight 0xff bytes in the size field mean that the size is unknown, so a decoder has to rely
    // on the end marker.
    for (int i = 5; i < 13; ++i)
        if (out[i] != 0xff) throw tool_error("LZMA encoder stated the size");
    if (dict != lzma_dictionary) throw tool_error("LZMA encoder wrote an unexpected dictionary size");
    const uint32_t n = uint32_t(unpacked.size());
    // The trailer is the unpacked size, low byte first: 0x00123456 is stored as 56 34 12 00. It
    // counts towards payload_bytes but is not part of the LZMA stream, which is why the in-place
    // check is given four bytes less.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    return out;
}

// The linked 32-bit part: its sections and symbols.
struct linked_stage {
    // The whole file is kept because stage_bytes copies section contents out of it by file offset.
    std::vector<uint8_t> elf;
    struct section {
        std::string name;
        Elf32_Shdr h;
    };
    std::vector<section> sections;
    std::map<std::string, uint32_t> symbols;

    // A missing name is an error rather than zero, since zero could pass for an address in later
    // arithmetic.
    uint32_t symbol(const std::string& name) const {
        auto it = symbols.find(name);
        if (it == symbols.end()) throw tool_error("the 32-bit part has no symbol " + name);
        return it->second;
    }
};

linked_stage read_linked(const std::string& path) {
    linked_stage st;
    st.elf = read_file(path);
    const auto& f = st.elf;
    Elf32_Ehdr eh;
    if (f.size() < sizeof eh) throw tool_error(path + ": too short");
    std::memcpy(&eh, f.data(), sizeof eh);
    // The sum is made in 64 bits: offset 0xfffffff0 plus length 0x20 gives 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10 and pass.
    auto bounded = [&](uint64_t off, uint64_t len) {
        if (off + len > f.size()) throw tool_error(path + ": truncated ELF file");
    };
    bounded(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr));
    std::vector<Elf32_Shdr> hs(eh.e_shnum);
    std::memcpy(hs.data(), f.data() + eh.e_shoff, hs.size() * sizeof(Elf32_Shdr));
    auto str = [&](const Elf32_Shdr& tab, uint32_t off) {
        bounded(tab.sh_offset, tab.sh_size);
        // An offset beyond the table gives an empty name, and strnlen stops at the table's end if
        // a name has no NUL. A bad section index is caught by hs.at, whose exception also reaches
        // main.
        if (off >= tab.sh_size) return std::string();
        const char* p = reinterpret_cast<const char*>(f.data() + tab.sh_offset + off);
        return std::string(p, strnlen(p, tab.sh_size - off));
    };
    for (const auto& h : hs) st.sections.push_back({str(hs.at(eh.e_shstrndx), h.sh_name), h});
    for (const auto& h : hs) {
        if (h.sh_type != SHT_SYMTAB) continue;
        bounded(h.sh_offset, h.sh_size);
        // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk starts at 1.
        for (uint32_t i = 1; i < h.sh_size / sizeof(Elf32_Sym); ++i) {
            Elf32_Sym sym;
            std::memcpy(&sym, f.data() + h.sh_offset + i * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF) continue;
            const std::string name = str(hs.at(h.sh_link), sym.st_name);
            // Section and file symbols are not labels of the code and are left out. emplace keeps
            // the first value when a name occurs more than once, as local symbols of different
            // objects may.
            if (!name.empty() && ELF32_ST_TYPE(sym.st_info) != STT_SECTION && ELF32_ST_TYPE(sym.st_info) != STT_FILE)
                st.symbols.emplace(name, sym.st_value);
        }
    }
    return st;
}

// The file bytes of the part from `from` (its first address) to `to`, from the loaded sections.
std::vector<uint8_t> stage_bytes(const linked_stage& st, uint32_t from, uint32_t to) {
    // Gaps between sections stay zero. The range is half open, and from must not exceed to.
    std::vector<uint8_t> out(to - from, 0);
    for (const auto& s : st.sections) {
        // .bss is SHT_NOBITS and has no file bytes, so it is passed over here and counts only
        // through image_end.
        if (!(s.h.sh_flags & SHF_ALLOC) || s.h.sh_type != SHT_PROGBITS || s.h.sh_size == 0) continue;
        if (s.h.sh_addr < from || s.h.sh_addr + s.h.sh_size > to)
            throw tool_error("section " + s.name + " of the 32-bit part lies outside its file bytes");
        if (uint64_t(s.h.sh_offset) + s.h.sh_size > st.elf.size()) throw tool_error("truncated 32-bit part");
        std::memcpy(out.data() + (s.h.sh_addr - from), st.elf.data() + s.h.sh_offset, s.h.sh_size);
    }
    return out;
}

struct build_numbers {
    // build fills these by position, so their order must match its initialiser. kernel_file_extent
    // is not written into the image; it serves the window calculation and the report.
    // payload_bytes includes the four trailer bytes.
    uint32_t window_bytes, kernel_file_extent, kernel_code_bytes, unpacked_bytes, payload_bytes;
};

// The records that the tool adds to the link: payload, build-time lengths, information block, check word.
void write_generated_source(const std::string& path, const build_numbers& n) {
    std::string s;
    s += "# Made by the image-assembly tool.\n";
    s += "    .section .payload, \"a\"\n    .globl payload_container\n    .hidden payload_container\n";
    // The bare file name is found through the -I option that link_stage gives the assembler, so
    // payload.bin must be in the work directory before the link.
    s += "payload_container:\n    .incbin \"payload.bin\"\n    .size payload_container, . - payload_container\n";
    s += "    .section .rodata.image_size, \"a\"\n    .balign 4\n    .globl image_size_record\n";
    s += "    .hidden image_size_record\n    .type image_size_record, @object\nimage_size_record:\n";
    // Four words, 16 bytes: window, kernel code, payload, unpacked. This order differs from that
    // of build_numbers, and code that reads the record depends on it.
    s += "    .long " + hex(n.window_bytes) + ", " + hex(n.kernel_code_bytes) + ", " + hex(n.payload_bytes) + ", " +
         hex(n.unpacked_bytes) + "\n    .size image_size_record, 16\n";
    s += "    .section .rodata.image_info, \"a\"\n    .balign 4\n    .globl image_info_block\n";
    s += "    .hidden image_info_block\n    .type image_info_block, @object\nimage_info_block:\n";
    s += "    .ascii \"TToP\"\n    .long 16, 16, " + hex(image_info_extra_word) + "\n    .size image_info_block, 16\n";
    // The word is linked as zero and gets its value only in the finished image, because the check
    // covers bytes that are not known at link time.
    s += "    .section .data.crc, \"aw\"\n    .balign 4\n    .globl image_crc\n    .hidden image_crc\n";
    s += "    .type image_crc, @object\nimage_crc:\n    .long 0\n    .size image_crc, 4\n";
    s += "    .section .note.GNU-stack, \"\", @progbits\n";
    write_file(path, s.data(), s.size());
}

// One path per line. Carriage returns are dropped, blank lines skipped, and a last line without a
// newline still counts: "a.o\r\n\nb.o" gives a.o and b.o. Spaces stay part of the path.
std::vector<std::string> read_object_list(const std::string& path) {
    const auto raw = read_file(path);
    std::vector<std::string> out;
    std::string line;
    for (char c : raw) {
        if (c == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    if (out.empty()) throw tool_error("the object list " + path + " is empty");
    return out;
}

struct link_result {
    linked_stage st;
    // payload_start is counted from the start of the 32-bit part; the other positions are link
    // addresses, which equal image offsets because the part is linked at its own offset in the
    // image. Mixing the two puts a value off by 0x4000.
    uint32_t part_start, payload_start, code_start, rodata_start, data_start, data_end, bss_end, image_end;
    uint32_t info_block, efi_entry;
    std::vector<uint8_t> bytes;  // file bytes from 0x4000 to data_end
};

// Step 4: links the 32-bit part and checks it: no dynamic relocation, no address baked in, the section
// contract kept.
link_result link_stage(const options& o, const build_numbers& n) {
    const std::string gen_s = o.work_dir + "/stage_generated.s";
    const std::string gen_o = o.work_dir + "/stage_generated.o";
    write_generated_source(gen_s, n);
    run({o.as, "--32", "-I", o.work_dir, "-o", gen_o, gen_s});
    const auto objects = read_object_list(o.objects);
    auto link = [&](const std::string& out, bool shifted) {
        std::vector<std::string> cmd = {o.ld, "-m", "elf_i386", "-pie", "--no-dynamic-linker", "-z", "noexecstack",
                                        "--build-id=none", "--hash-style=sysv"};
        // The symbol must be defined before the script tests it.
        if (shifted) cmd.push_back("--defsym=__stage_link_shift=" + hex(shift_for_check));
        for (const char* a : {"-T", o.linker_script.c_str(), "-o", out.c_str()}) cmd.push_back(a);
        for (const auto& obj : objects) cmd.push_back(obj);
        cmd.push_back(gen_o);
        if (!o.libgcc.empty()) cmd.push_back(o.libgcc);
        run(cmd);
    };
    const std::string elf = o.work_dir + "/stage.elf", shifted_elf = o.work_dir + "/stage-shifted.elf";
    link(elf, false);
    link(shifted_elf, true);

    link_result r;
    r.st = read_linked(elf);
    const auto& st = r.st;
    for (const auto& s : st.sections) {
        if ((s.h.sh_type == SHT_REL || s.h.sh_type == SHT_RELA) && s.h.sh_size != 0)
            throw tool_error("the 32-bit part has " + std::to_string(s.h.sh_size / (s.h.sh_type == SHT_REL ? 8 : 12)) +
                             " dynamic relocations in " + s.name + " (see readelf -r " + elf +
                             "): some code or data takes an absolute address");
        if ((s.h.sh_flags & SHF_ALLOC) && s.h.sh_size != 0 && s.name != ".text" && s.name != ".data" &&
            s.name != ".bss")
            throw tool_error("the 32-bit part has an unexpected section " + s.name +
                             " (static constructors, thread-local or unplaced data are not allowed)");
    }
    r.part_start = st.symbol("stage_part_start");
    r.payload_start = st.symbol("payload_container") - r.part_start;
    r.code_start = st.symbol("stage_code_start");
    r.rodata_start = st.symbol("stage_rodata_start");
    r.data_start = st.symbol("stage_data_start");
    r.data_end = st.symbol("stage_data_end");
    r.bss_end = st.symbol("stage_bss_end");
    r.image_end = st.symbol("stage_image_end");
    r.info_block = st.symbol("image_info_block");
    r.efi_entry = st.symbol("uefi_image_entry");
    auto expect = [](bool ok, const std::string& what) {
        if (!ok) throw tool_error("the 32-bit part breaks its layout: " + what);
    };
    expect(r.part_start == image_protected_part_offset, "it does not start at 0x4000");
    expect(st.symbol("protected_mode_entry") == r.part_start, "protected_mode_entry is not first");
    expect(st.symbol("payload_container") == st.symbol("stage_entry_end"),
           "payload_container does not follow the entry code");
    expect(st.symbol("stage_payload_end") - st.symbol("payload_container") == n.payload_bytes,
           "the payload has the wrong size");
    expect(r.code_start % 16 == 0 && st.symbol("post_move_tail") == r.code_start,
           "post_move_tail is not first of the code");
    expect(r.rodata_start % 32 == 0 && st.symbol("bp_keep_list") == r.rodata_start,
           "bp_keep_list is not first of the read-only data");
    expect(st.symbol("image_size_record") > r.rodata_start && st.symbol("image_size_record") < r.data_start,
           "image_size_record is not in the read-only data");
    expect(r.info_block > r.rodata_start && r.info_block < r.data_start,
           "image_info_block is not in the read-only data");
    expect(r.data_start % 0x1000 == 0 && st.symbol("stage_gdt") == r.data_start, "stage_gdt is not first of the data");
    expect(r.data_end % 0x200 == 0 && st.symbol("image_crc") == r.data_end - 4,
           "image_crc is not the last word of the data");
    expect(r.efi_entry >= r.code_start && r.efi_entry < r.rodata_start, "uefi_image_entry is not in the code");
    expect(r.image_end % 0x1000 == 0 && r.image_end >= r.bss_end && r.bss_end >= r.data_end, "the image end is wrong");

    r.bytes = stage_bytes(st, r.part_start, r.data_end);
    // The same link moved up: every byte that moved with it is an address taken at link time.
    const auto sh = read_linked(shifted_elf);
    const auto moved = stage_bytes(sh, r.part_start + shift_for_check, r.data_end + shift_for_check);
    for (size_t i = 0; i < r.bytes.size(); ++i)
        if (r.bytes[i] != moved[i])
            throw tool_error(
                "the 32-bit part holds an absolute address at image offset " + hex(r.part_start + i) + " (in " +
                (r.part_start + i >= r.data_start ? "the initialised data" : "the code or read-only data") + ")");
    return r;
}

// Copies in the host's byte order, so the tool needs a little-endian host. The caller makes sure
// that four bytes from off lie inside f.
void put32(std::vector<uint8_t>& f, uint32_t off, uint32_t v) { std::memcpy(&f[off], &v, 4); }

// The record's memory layout is taken as its file layout, and f must already be large enough.
template <typename T>
void put_record(std::vector<uint8_t>& f, uint32_t off, const T& rec) {
    std::memcpy(&f[off], &rec, sizeof rec);
}

// The entry's code and text start right after the header and end below its stack.
static_assert(image_real_mode_entry == BOOT_HEADER_END);
static_assert(image_real_mode_entry + sizeof real_mode_entry_code + real_mode_stack_room <= real_mode_stack_top_lowest,
              "the real-mode entry's code and text do not fit below its stack");

std::vector<uint8_t> real_mode_part(const std::string& version_text) {
    std::vector<uint8_t> f(real_mode_area_size, 0);
    std::memcpy(&f[image_real_mode_entry], real_mode_entry_code, sizeof real_mode_entry_code);
    // No length check here: parse_options has already limited the text to version_text_max. No
    // terminator is copied; the bytes after the text are zero from the fill above.
    std::memcpy(&f[version_text_offset], version_text.data(), version_text.size());
    put32(f, image_setup_signature_offset, image_setup_signature);
    return f;
}

void write_pe_headers(std::vector<uint8_t>& f, const link_result& L) {
    mz_header mz{};
    mz.e_magic[0] = 'M';
    mz.e_magic[1] = 'Z';
    mz.mz_reserved_38 = mz_reserved_value;
    mz.e_lfanew = pe_headers_offset;
    put_record(f, 0, mz);

    // The image must have its final size by now, since the raw size of .data is worked out from
    // it.
    const uint32_t file_size = uint32_t(f.size());
    pe_image_headers pe{};
    pe.signature[0] = 'P';
    pe.signature[1] = 'E';
    pe.coff.Machine = 0x14c;
    pe.coff.NumberOfSections = pe_image_section_count;
    pe.coff.NumberOfSymbols = 1;
    pe.coff.SizeOfOptionalHeader = sizeof(pe32_optional_header);
    pe.coff.Characteristics = 0x306;
    auto& op = pe.optional;
    op.Magic = 0x10b;
    op.MajorLinkerVersion = 2;
    op.MinorLinkerVersion = 0x14;
    // Everything from 0x4000 up to the data counts as code: entry code, payload, code and
    // read-only data share the one .text section.
    op.SizeOfCode = L.data_start - image_protected_part_offset;
    op.SizeOfInitializedData = L.image_end - L.data_start;
    op.AddressOfEntryPoint = L.efi_entry;
    op.BaseOfCode = image_protected_part_offset;
    op.SectionAlignment = 0x1000;
    op.FileAlignment = 0x200;
    op.MajorImageVersion = 3;
    op.SizeOfImage = L.image_end;
    op.SizeOfHeaders = 0x1000;
    op.Subsystem = 10;
    op.DllCharacteristics = 0x100;
    op.NumberOfRvaAndSizes = pe_image_directory_count;
    auto section = [](pe_section_header& s, const char* name, uint32_t vsize, uint32_t va, uint32_t raw, uint32_t ch) {
        std::strncpy(s.Name, name, sizeof s.Name);
        s.VirtualSize = vsize;
        s.VirtualAddress = va;
        s.SizeOfRawData = raw;
        // File position and memory address are the same number, so the file is already laid out as
        // it will be mapped.
        s.PointerToRawData = va;
        s.Characteristics = ch;
    };
    // Covers 0x1000 up to 0x4000, so it begins where the headers end and stops where .text begins.
    section(pe.sections[0], ".setup", 0x3000, 0x1000, 0x3000, 0x42000040);
    section(pe.sections[1], ".text", op.SizeOfCode, image_protected_part_offset, op.SizeOfCode, 0x60000020);
    // The virtual size reaches image_end and so includes .bss, while the raw size stops at the end
    // of the file.
    section(pe.sections[2], ".data", L.image_end - L.data_start, L.data_start, file_size - L.data_start, 0xc0000040);
    put_record(f, pe_headers_offset, pe);
    std::memset(&f[pe_filler_start], 0xff, pe_filler_end - pe_filler_start);
}

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw usage_error("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--kernel") o.kernel = value();
        else if (a == "--output") o.output = value();
        else if (a == "--relocs") o.relocs = value();
        else if (a == "--objects") o.objects = value();
        else if (a == "--linker-script") o.linker_script = value();
        else if (a == "--work-dir") o.work_dir = value();
        else if (a == "--libgcc") o.libgcc = value();
        else if (a == "--ld") o.ld = value();
        else if (a == "--as") o.as = value();
        else if (a == "--version-text") o.version_text = value();
        else if (a == "--help" || a == "-h") o.help = true;
        else throw usage_error("unknown option " + a);
    }
    if (o.help) return o;
    if (o.kernel.empty() || o.output.empty() || o.objects.empty() || o.linker_script.empty())
        throw usage_error("--kernel, --output, --objects and --linker-script are required");
    if (o.work_dir.empty()) o.work_dir = o.output + ".work";
    if (o.version_text.size() > version_text_max)
        throw usage_error("the version text is " + std::to_string(o.version_text.size()) + " characters; at most " +
                          std::to_string(version_text_max) + " fit");
    for (unsigned char c : o.version_text)
        if (c < 0x20 || c > 0x7e) throw usage_error("the version text must be printable ASCII");
    return o;
}

int build(const options& o) {
    mkdir(o.work_dir.c_str(), 0777);
    // 1. Unpacked data.
    const kernel_input k = read_kernel(o.kernel, o.relocs);
    const std::vector<uint8_t> unpacked = unpacked_data(k);
    // 2. Payload.
    const std::vector<uint8_t> payload = make_payload(unpacked);
    write_file(o.work_dir + "/payload.bin", payload.data(), payload.size());
    // 3. Build-time numbers.
    build_numbers n{k.window_bytes, k.kernel_file_extent, k.kernel_code_bytes, uint32_t(unpacked.size()),
                    uint32_t(payload.size())};
    // 4. Link.
    link_result L = link_stage(o, n);
    // 5. In-place check for this window and layout.
    const uint32_t size_of_image = L.image_end;
    const uint32_t moved_above_window = size_of_image - image_protected_part_offset;  // bytes of the moved part
    const inplace_lead lead = measure_inplace_lead(payload.data(), payload.size() - 4, unpacked);
    // Window offset of the first stream byte is window - SizeOfImage + 0x4000 + payload_start; of the code,
    // window - SizeOfImage + code_start.
    const uint64_t need_stream = uint64_t(lead.largest_lead) + moved_above_window - L.payload_start;
    const uint64_t need_decoded = uint64_t(n.unpacked_bytes) + size_of_image - L.code_start;
    const uint64_t need_placed = uint64_t(n.kernel_file_extent) + size_of_image - L.code_start;
    const uint64_t required = std::max({uint64_t(k.window_bytes), need_stream, need_decoded, need_placed});
    const uint32_t kernel_window = n.window_bytes;
    bool enlarged = false;
    if (required > n.window_bytes) {
        const uint64_t w = (required + window_margin + 0xfff) & ~uint64_t(0xfff);
        if (w + kernel_link_base > 0xffffffffull)
            throw kernel_refused("the decompression window would not fit below 4 GiB (it would need " + hex(w) +
                                 " bytes from " + hex(kernel_link_base) + ")");
        n.window_bytes = uint32_t(w);
        enlarged = true;
        const link_result again = link_stage(o, n);
        if (again.image_end != L.image_end || again.payload_start != L.payload_start ||
            again.code_start != L.code_start)
            throw tool_error("the layout changed when the window was enlarged");
        L = again;
    }
    const int64_t stream_window_offset = int64_t(n.window_bytes) - moved_above_window + L.payload_start;
    const int64_t smallest_distance = stream_window_offset - lead.largest_lead;

    // 6. Concatenate.
    std::vector<uint8_t> image = real_mode_part(o.version_text);
    image.resize(real_mode_area_size + L.bytes.size());
    std::memcpy(image.data() + real_mode_area_size, L.bytes.data(), L.bytes.size());
    if (image.size() % 0x200 != 0) throw tool_error("the file size is not a multiple of 0x200");
    // 7. Boot-protocol header.
    boot_protocol_header h;
    fill_fixed_header_fields(h);
    h.setup_sector_count = image_setup_sectors;
    h.protected_code_paragraphs = uint32_t((image.size() - image_protected_part_offset) / 16);
    h.payload_start = L.payload_start;
    h.payload_size = n.payload_bytes;
    h.runtime_memory_size = n.window_bytes;
    h.info_block_offset = L.info_block - image_protected_part_offset;
    h.version_string_offset = uint16_t(version_text_offset - 0x200);
    put_record(image, BOOT_HEADER_START, h);
    // 8. MZ and PE headers, then the filler.
    write_pe_headers(image, L);
    // 9. Check word.
    put32(image, uint32_t(image.size() - 4), ~crc32_standard(image.data(), image.size() - 4));
    write_file(o.output, image.data(), image.size());

    char text[2048];
    std::snprintf(text, sizeof text,
                  "window_bytes        %s\n"
                  "kernel_file_extent  %s\n"
                  "kernel_code_bytes   %s\n"
                  "unpacked_bytes      %s\n"
                  "payload_bytes       %s\n"
                  "relocation_sites    %zu (%s)\n"
                  "payload_start       %s\n"
                  "size_of_image       %s\n"
                  "file_size           %s\n"
                  "kernel_window       %s (largest p_paddr + p_memsz - kernel_link_base)\n"
                  "window_required     %s (in-place check with the stage's decoder: largest lead %s)\n"
                  "window_enlarged     %s\n"
                  "smallest_distance   %s (next unread stream byte minus write position)\n",
                  hex(n.window_bytes).c_str(), hex(n.kernel_file_extent).c_str(), hex(n.kernel_code_bytes).c_str(),
                  hex(n.unpacked_bytes).c_str(), hex(n.payload_bytes).c_str(), k.sites.size(),
                  k.sites_from_list ? "from the list" : "from the relocation sections", hex(L.payload_start).c_str(),
                  hex(size_of_image).c_str(), hex(image.size()).c_str(), hex(kernel_window).c_str(),
                  hex(required).c_str(), hex(uint64_t(lead.largest_lead)).c_str(),
                  enlarged ? ("yes, by the least that holds plus " + hex(window_margin) + ", to 4 KiB").c_str() : "no",
                  hex(uint64_t(smallest_distance)).c_str());
    std::fputs(text, stdout);
    write_file(o.work_dir + "/build-numbers.txt", text, std::strlen(text));
    return 0;
}

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
    try {
        const tarno::options o = tarno::parse_options(argc, argv);
        if (o.help) {
            std::fputs(tarno::usage_text, stdout);
            return 0;
        }
        return tarno::build(o);
    } catch (const tarno::usage_error& e) {
        std::fprintf(stderr, "build-image: %s\n%s", e.what(), tarno::usage_text);
        return 2;
    } catch (const tarno::kernel_refused& e) {
        std::fprintf(stderr, "build-image: refused: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "build-image: error: %s\n", e.what());
        return 1;
    }
}
