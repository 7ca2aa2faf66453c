// Fuzzes the UTF-16 to UTF-8 conversion of the command line against a converter written here from the
// rules: the text ends at a 0 or line-feed unit (or a high surrogate that is the last unit), pairs become
// 4 bytes, other surrogates U+FFFD, a text above 2047 bytes is cut at its last unquoted blank, and a lone high
// surrogate that ends the cut text is dropped. The input bytes are the units; a first unit of 0xFFFF keeps
// them from ever forming a load-option descriptor (its Attributes would have unknown bits).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi_stub/options/load_options.h"
#include "tests/fake_firmware/utf8_append.h"
#include "tests/fuzz/fuzz_firmware.h"

namespace {

bool blank(uint16_t u) { return (u >= 0x09 && u <= 0x0d) || u == 0x20; }
bool high(uint16_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool low(uint16_t u) { return u >= 0xdc00 && u <= 0xdfff; }

void put(std::string& out, uint32_t c) { tarno::fake::append_utf8(out, c); }

struct character {
    uint32_t code;
    bool lone_high;
};

// The expected line and the expected pool size.
std::string reference(const std::vector<uint16_t>& units, uint32_t* pool, bool* cut_message) {
    std::vector<character> chars;
    std::vector<size_t> ends;  // byte length after each character
    size_t length = 0, cut = 0;
    bool quoting = false;
    *cut_message = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint16_t u = units[i];
        if (u == 0 || u == 0x0a) break;
        character ch{u, false};
        size_t bytes;
        if (u < 0x80) {
            if (u == '"') quoting = !quoting;
            else if (!quoting && blank(u)) cut = length;
            bytes = 1;
        } else if (u < 0x800) {
            bytes = 2;
        } else if (high(u)) {
            if (i + 1 == units.size()) break;
            if (low(units[i + 1])) {
                ch.code = 0x10000 + ((u - 0xd800u) << 10) + (units[i + 1] - 0xdc00u);
                bytes = 4;
                ++i;
            } else {
                ch = {0xfffd, true};
                bytes = 3;
            }
        } else {
            if (low(u)) ch.code = 0xfffd;
            bytes = 3;
        }
        length += bytes;
        chars.push_back(ch);
        ends.push_back(length);
        if (length > 2047) {
            *cut_message = true;
            length = cut;
            break;
        }
    }
    *pool = uint32_t(length + 1);
    std::string out;
    for (size_t k = 0; k < chars.size() && ends[k] <= length; ++k) {
        if (chars[k].lone_high && ends[k] == length) break;  // dropped at the end of the text
        put(out, chars[k].code);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_firmware::install();
    std::vector<uint16_t> units(1 + size / 2);
    units[0] = 0xffff;
    if (size / 2) memcpy(units.data() + 1, data, (size / 2) * 2);
    const size_t option_bytes = units.size() * 2 + (size & 1);  // an odd byte count is allowed
    uint8_t* options = static_cast<uint8_t*>(malloc(option_bytes));
    memcpy(options, units.data(), units.size() * 2);
    if (size & 1) options[option_bytes - 1] = data[size - 1];

    tarno::efi_loaded_image_protocol image{};
    image.LoadOptions = options;
    image.LoadOptionsSize = uint32_t(option_bytes);
    uint32_t pool = 0;
    const char* line = tarno::load_options_to_cmdline(&image, &pool);
    if (!line) abort();

    uint32_t expected_pool = 0;
    bool cut_message = false;
    // The odd last byte is no unit and never counts.
    const std::string expected = reference(units, &expected_pool, &cut_message);
    if (pool != expected_pool) abort();
    if (std::string(line) != expected) abort();
    const bool printed = fuzz_firmware::console().find(u"Command line is too long") != std::u16string::npos;
    if (printed != cut_message) abort();

    free(options);
    fuzz_firmware::release_all();
    return 0;
}
