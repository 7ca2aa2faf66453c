#include "efi_stub/initrd/initrd_option_search.h"

#include "efi_stub/efi/little_endian.h"
#include "lib/string_routines.h"

namespace tarno {

namespace {

char16_t unit_at(const uint8_t* text, uint32_t index) { return read_le16(text + 2 * index); }

bool is_path_separator(char16_t unit) { return unit == u'/' || unit == u'\\'; }
bool ends_name(char16_t unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

}  // namespace

uint32_t next_option_file_name(const uint8_t* text, uint32_t remaining, const char16_t* option_name,
                               int32_t option_name_bytes, char16_t* name) {
    if (option_name_bytes < 0) return 0;
    const uint32_t n = static_cast<uint32_t>(option_name_bytes) / 2;
    uint32_t k = 0;
    for (;; ++k) {
        // k + n < remaining, worked without the wrap of k + n.
        if (n >= remaining || k >= remaining - n) return 0;
        if (memcmp(text + 2 * k, option_name, static_cast<uint32_t>(option_name_bytes)) == 0) break;
    }
    uint32_t i = k + n;
    while (i < remaining && is_path_separator(unit_at(text, i))) ++i;
    uint32_t copied = 0;
    while (copied < option_file_name_max_units && i < remaining) {
        const char16_t unit = unit_at(text, i++);
        if (ends_name(unit)) break;
        name[copied++] = unit;
    }
    name[copied] = 0;
    return i;
}

}  // namespace tarno
