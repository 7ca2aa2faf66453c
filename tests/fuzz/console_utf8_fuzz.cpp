// Fuzzes the UTF-8 to UTF-16 console conversion and the levelled log over it. The input, cut at its first
// NUL, is an exactly-sized text (ASan sees any read past its end). What reaches a recording ConOut must match
// a reference decoder written from the table of well-formed UTF-8 byte sequences, come in chunks of at most
// 127 units with no chunk below 126 units but the last, and the log must cut at 255 bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

namespace {

std::vector<std::u16string> calls;

tarno::efi_status EFIAPI record(tarno::efi_simple_text_output_protocol*, const char16_t* text) {
    calls.emplace_back(text);
    return tarno::EFI_SUCCESS;
}

bool cont(uint8_t b) { return b >= 0x80 && b <= 0xbf; }
bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Length of the well-formed sequence at p, or 0. p is NUL-terminated, and a NUL is never a continuation.
unsigned well_formed(const uint8_t* p) {
    const uint8_t b = p[0];
    if (in(b, 0xc2, 0xdf)) return cont(p[1]) ? 2 : 0;
    if (b == 0xe0) return in(p[1], 0xa0, 0xbf) && cont(p[2]) ? 3 : 0;
    if (in(b, 0xe1, 0xec) || in(b, 0xee, 0xef)) return cont(p[1]) && cont(p[2]) ? 3 : 0;
    if (b == 0xed) return in(p[1], 0x80, 0x9f) && cont(p[2]) ? 3 : 0;
    if (b == 0xf0) return in(p[1], 0x90, 0xbf) && cont(p[2]) && cont(p[3]) ? 4 : 0;
    if (in(b, 0xf1, 0xf3)) return cont(p[1]) && cont(p[2]) && cont(p[3]) ? 4 : 0;
    if (b == 0xf4) return in(p[1], 0x80, 0x8f) && cont(p[2]) && cont(p[3]) ? 4 : 0;
    return 0;
}

std::u16string reference(const std::string& text) {
    std::u16string out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.c_str());
    while (*p) {
        if (*p == '\n') out += u'\r';
        const unsigned n = *p < 0x80 ? 0 : well_formed(p);
        if (n == 0) {
            out += char16_t(*p++);
            continue;
        }
        uint32_t code = n == 2 ? (p[0] & 0x1f) : n == 3 ? (p[0] & 0x0f) : (p[0] & 0x07);
        for (unsigned i = 1; i < n; ++i) code = (code << 6) | (p[i] & 0x3f);
        if (code < 0x10000) {
            out += char16_t(code);
        } else {
            code -= 0x10000;
            out += char16_t(0xd800 + (code >> 10));
            out += char16_t(0xdc00 + (code & 0x3ff));
        }
        p += n;
    }
    return out;
}

void check_chunks() {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].empty() || calls[i].size() > 127) abort();
        if (i + 1 < calls.size() && calls[i].size() < 126) abort();
    }
}

std::u16string joined() {
    std::u16string all;
    for (const auto& c : calls) all += c;
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tarno::efi_simple_text_output_protocol con_out;
    static tarno::efi_system_table table;
    con_out.OutputString = record;
    table.ConOut = &con_out;
    tarno::stub_system_table = &table;

    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* text = static_cast<char*>(malloc(length + 1));
    memcpy(text, data, length);
    text[length] = 0;
    const std::string s(text, length);

    calls.clear();
    tarno::console_write_utf8(text);
    if (length == 0 && !calls.empty()) abort();
    check_chunks();
    if (joined() != reference(s)) abort();

    // The same text through the log: prefix, the first 255 bytes, the truncation line when it was longer.
    calls.clear();
    tarno::log_threshold = 7;
    const int32_t result = tarno::stub_log("\0016%s", text);
    std::u16string want = reference("EFI stub: ");
    want += reference(s.substr(0, 255));
    if (length > 255) want += reference("[Message truncated]\n");
    if (joined() != want) abort();
    if (result != (length > 255 ? -1 : int32_t(length))) abort();

    free(text);
    return 0;
}
