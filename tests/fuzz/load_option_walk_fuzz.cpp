// Fuzzes the EFI_LOAD_OPTION unwrapping (the Description and device-path walk) and the whole command-line
// build over it. The input is the LoadOptions, in an exactly sized buffer. An unwrapped result must be the
// tail of the input, and only after a well-formed descriptor (checked against a walk written here from the
// descriptor layout); the command line must fit its pool, be at most 2047 bytes and be whole UTF-8.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "efi_stub/options/load_options.h"
#include "tests/fuzz/fuzz_firmware.h"

namespace {

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The offset of the OptionalData when the bytes form a descriptor, else -1.
long reference_optional_data(const uint8_t* b, size_t size) {
    if (size < 6 || (le(b, 4) & ~0x1f09u)) return -1;
    const uint32_t list_length = le(b + 4, 2);
    size_t at = 6;
    for (;;) {
        if (size - at < 2) return -1;
        const uint32_t unit = le(b + at, 2);
        at += 2;
        if (unit == 0) break;
    }
    const size_t list = at;
    for (;;) {
        if (size - at < 4) return -1;
        const uint32_t length = le(b + at + 2, 2);
        if (length < 4 || length > size - at) return -1;
        const bool end = (b[at] & 0x7f) == 0x7f && b[at + 1] == 0xff;
        at += length;
        if (end) break;
    }
    return at - list == list_length ? long(at) : -1;
}

// Whole, well-formed UTF-8 (surrogate code points never appear: they are written as U+FFFD).
bool whole_utf8(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        uint32_t code = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3f);
        }
        if (code >= 0xd800 && code <= 0xdfff) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_firmware::install();
    tarno::warned_load_option = 0;
    tarno::warned_optional_data = 0;
    uint8_t* options = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(options, data, size);

    const void* address = size ? options : nullptr;
    uint32_t left = uint32_t(size);
    tarno::unwrap_load_option(&address, &left);
    const long expected = size ? reference_optional_data(options, size) : -1;
    if (expected < 0) {
        if (address != (size ? options : nullptr) || left != size) abort();
    } else {
        if (left != size - size_t(expected)) abort();
        if (left ? address != options + expected : address != nullptr) abort();
        if (tarno::warned_load_option != 1 || tarno::warned_optional_data != 1) abort();
    }

    tarno::efi_loaded_image_protocol image{};
    image.LoadOptions = size ? options : nullptr;
    image.LoadOptionsSize = uint32_t(size);
    uint32_t line_size = 0;
    const char* line = tarno::load_options_to_cmdline(&image, &line_size);
    if (!line || line_size == 0 || line_size > 2048) abort();
    const size_t length = strnlen(line, line_size);
    if (length >= line_size) abort();  // no NUL inside the pool
    if (!whole_utf8(reinterpret_cast<const uint8_t*>(line), length)) abort();
    if (memchr(line, '\n', length)) abort();  // a line feed always ends the text

    free(options);
    fuzz_firmware::release_all();
    return 0;
}
