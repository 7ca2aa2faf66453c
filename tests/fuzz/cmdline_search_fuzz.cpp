// Fuzzes the command-line word search and value reader over a line placed anywhere in its 64 KiB window.
// Input: byte 0 = line offset (low 4 bits) and whether the line runs unterminated to the window's end
// (bit 4); then the flag or name up to the first NUL byte, then the line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "decompressor/cmdline_search.h"
#include "decompressor/phys_memory.h"

namespace {

constexpr uint32_t window_start = 0x40000000;
uint8_t window[tarno::cmdline_search_window];

bool separator_or_end(uint8_t byte) { return byte <= 0x20; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t offset = data[0] & 0xf;
    bool unterminated = data[0] & 0x10;
    ++data;
    --size;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t name_length = nul ? size_t(nul - data) : size;
    std::string name(reinterpret_cast<const char*>(data), name_length);
    const uint8_t* line_bytes = nul ? nul + 1 : data + size;
    size_t line_length = nul ? size - name_length - 1 : 0;

    // The mapped memory is exactly the window: any read past it aborts.
    uint32_t room = tarno::cmdline_search_window - offset;
    if (line_length > room) line_length = room;
    memset(window, unterminated ? 'x' : 0, sizeof(window));
    memcpy(window + offset, line_bytes, line_length);
    tarno::phys_memory_attach(window_start, window, sizeof(window));
    uint32_t line = window_start + offset;
    const uint8_t* text = window + offset;

    int32_t position = tarno::cmdline_flag_position(line, name.c_str());
    if (position < 0 || uint32_t(position) > room) abort();
    if (position > 0) {
        // A match is a whole word equal to the flag, followed by a separator or the terminator inside
        // the window.
        uint32_t at = uint32_t(position) - 1;
        if (name.empty() || at + name.size() >= room) abort();
        if (memcmp(text + at, name.data(), name.size()) != 0) abort();
        if (!separator_or_end(text[at + name.size()])) abort();
        if (at > 0 && !separator_or_end(text[at - 1])) abort();
    }

    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    int32_t buffer_size = int32_t(line_length % 17);
    int32_t length = tarno::cmdline_option_value(line, name.c_str(), buffer, buffer_size);
    if (length < -1 || length >= int32_t(room)) abort();
    if (buffer_size > 0) {
        size_t stored = strnlen(buffer, size_t(buffer_size));
        if (stored == size_t(buffer_size)) abort();  // always terminated inside the buffer
        if (length >= 0 && stored != size_t(length < buffer_size - 1 ? length : buffer_size - 1)) {
            // The value may hold no NUL, so the stored text is exactly the cut value.
            abort();
        }
        if (length < 0 && stored != 0) abort();
    } else {
        for (char c : buffer)
            if (c != '#') abort();
    }
    if (uint32_t(buffer_size) < sizeof(buffer))
        for (size_t i = size_t(buffer_size); i < sizeof(buffer); ++i)
            if (buffer[i] != '#') abort();
    tarno::phys_memory_attach(0, nullptr, 0);
    return 0;
}
