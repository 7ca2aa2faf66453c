// The firmware console and the levelled log.
#include "efi_stub/console/console_log.h"

#include <stdarg.h>

#include "lib/format_bounded.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

int32_t log_threshold = 7;

namespace {

// Units a chunk may hold before it is sent: one character adds at most two (CR LF or a surrogate pair), so
// a chunk never passes 127 units plus its terminator.
constexpr uint32_t chunk_units = 128;
constexpr uint32_t chunk_send_above = 125;

unsigned leading_ones(uint8_t byte) {
    unsigned n = 0;
    while (n < 8 && (byte & (0x80u >> n))) ++n;
    return n;
}

// Decodes the sequence of `length` bytes at text (its lead byte included). Returns the code point, or
// 0xffffffff when a following byte is not a continuation byte (a NUL stops the test, so nothing past the
// text's end is read), or the code point is a surrogate, above U+10FFFF or not in shortest form.
uint32_t decode_sequence(const uint8_t* text, unsigned length) {
    constexpr uint32_t invalid = 0xffffffff;
    uint32_t code = text[0] & (0x7fu >> length);
    for (unsigned i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80) return invalid;
        code = (code << 6) | (text[i] & 0x3f);
    }
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return invalid;
    const unsigned limits_passed = (code > 0x7f) + (code > 0x7ff) + (code > 0xffff);
    if (limits_passed != length - 1) return invalid;
    return code;
}

}  // namespace

efi_status console_write_utf16(const char16_t* text) {
    efi_simple_text_output_protocol* out = stub_system_table->ConOut;
    return out->OutputString(out, text);
}

void console_write_utf8(const char* text) {
    char16_t chunk[chunk_units];
    uint32_t n = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        const uint8_t byte = *p;
        if (byte == '\n') chunk[n++] = u'\r';
        const unsigned ones = leading_ones(byte);
        uint32_t code = 0xffffffff;
        if (ones >= 2 && ones <= 4) code = decode_sequence(p, ones);
        if (ones == 0 || code == 0xffffffff) {
            // ASCII, a byte that cannot start a character, or the lead of a broken sequence: the byte as
            // Latin-1, and the scan goes on at the very next byte.
            chunk[n++] = byte;
            ++p;
        } else {
            if (code <= 0xffff) {
                chunk[n++] = static_cast<char16_t>(code);
            } else {
                chunk[n++] = static_cast<char16_t>(0xd7c0 + (code >> 10));
                chunk[n++] = static_cast<char16_t>(0xdc00 + (code & 0x3ff));
            }
            p += ones;
        }
        if (*p == 0 || n > chunk_send_above) {
            chunk[n] = 0;
            (void)console_write_utf16(chunk);  // nothing to do about a console that refuses text
            n = 0;
        }
    }
}

int32_t stub_log(const char* format, ...) {
    const bool has_marker = format[0] == 0x01;
    const bool level_marker = has_marker && format[1] >= '0' && format[1] <= '7';
    const int32_t level = level_marker ? format[1] - '0' : -1;
    if (!(level < log_threshold)) return 0;
    if (level != -1) console_write_utf8("EFI stub: ");
    if (level_marker || (has_marker && format[1] == 'c')) format += 2;

    char message[256];
    va_list args;
    va_start(args, format);
    const int32_t length = format_bounded_va(message, sizeof message, format, args);
    va_end(args);
    console_write_utf8(message);

    if (static_cast<uint32_t>(length) > sizeof message - 1) {
        console_write_utf8("[Message truncated]\n");
        return -1;
    }
    return length;
}

}  // namespace tarno
