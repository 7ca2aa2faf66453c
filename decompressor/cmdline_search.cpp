#include "decompressor/cmdline_search.h"

#include "decompressor/block_pointer.h"
#include "decompressor/phys_memory.h"

namespace tarno {

namespace {

// The bytes of the line that lie inside its window, read one at a time through the physical-memory seam.
struct line_window {
    uint32_t address;
    uint32_t length;  // bytes from address to the window's end (never past the top of the address space)

    explicit line_window(uint32_t line) : address(line) {
        uint32_t length_in_window = cmdline_search_window - (line & 0xf);
        uint64_t room = (uint64_t(1) << 32) - line;
        length = room < length_in_window ? uint32_t(room) : length_in_window;
    }
    uint8_t at(uint32_t index) const { return phys_read<uint8_t>(address + index); }
};

// A separator is any byte from 0x01 to 0x20; the terminator (0) ends the line.
inline bool separates(uint8_t byte) { return byte >= 0x01 && byte <= 0x20; }
inline bool ends_word(uint8_t byte) { return byte <= 0x20; }

// Index of the next word's first byte at or after index, or line.length when the line ends first.
uint32_t next_word(const line_window& line, uint32_t index) {
    while (index < line.length) {
        uint8_t byte = line.at(index);
        if (byte == 0) return line.length;
        if (!separates(byte)) return index;
        ++index;
    }
    return line.length;
}

// Index just past the word that starts at index.
uint32_t word_end(const line_window& line, uint32_t index) {
    while (index < line.length && !ends_word(line.at(index))) ++index;
    return index;
}

// Whether the bytes of text stand at index (all of them inside the window); sets *after to the index
// that follows them.
bool text_at(const line_window& line, uint32_t index, const char* text, uint32_t* after) {
    for (; *text; ++text, ++index) {
        if (index >= line.length || line.at(index) != static_cast<uint8_t>(*text)) return false;
    }
    *after = index;
    return true;
}

}  // namespace

int32_t cmdline_flag_position(uint32_t line_address, const char* flag) {
    if (line_address == 0) return -1;
    if (*flag == 0) return 0;
    line_window line(line_address);
    for (uint32_t index = next_word(line, 0); index < line.length; index = next_word(line, word_end(line, index))) {
        uint32_t after;
        // The flag's last byte must be followed, inside the window, by a separator or the terminator.
        if (text_at(line, index, flag, &after) && after < line.length && ends_word(line.at(after)))
            return int32_t(index + 1);
    }
    return 0;
}

int32_t block_flag_position(const char* flag) {
    return cmdline_flag_position(block_cmdline_address(), flag);
}

int32_t cmdline_option_value(uint32_t line_address, const char* name, char* buffer, int32_t size) {
    if (line_address == 0) return -1;
    line_window line(line_address);
    int32_t result = -1;
    int32_t stored = 0;
    int32_t room = size > 0 ? size - 1 : 0;  // bytes of a value that fit before the terminator
    for (uint32_t index = next_word(line, 0); index < line.length; index = next_word(line, word_end(line, index))) {
        uint32_t after;
        if (!text_at(line, index, name, &after) || after >= line.length || line.at(after) != '=') continue;
        uint32_t value = after + 1;
        uint32_t value_end = word_end(line, value);
        stored = 0;
        for (uint32_t i = value; i < value_end && stored < room; ++i) buffer[stored++] = char(line.at(i));
        result = int32_t(value_end - value);
        // Resume after this value: the word that holds it ends where the value ends.
        index = value_end;
        if (index >= line.length) break;
    }
    if (size > 0) buffer[stored] = 0;
    return result;
}

int32_t block_option_value(const char* name, char* buffer, int32_t size) {
    return cmdline_option_value(block_cmdline_address(), name, buffer, size);
}

uint32_t block_cmdline_address() {
    return boot_parameter_block_ptr->header_copy.command_line_address;
}

}  // namespace tarno
