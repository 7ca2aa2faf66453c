// Word search over the kernel command line that the block names (header_copy.command_line_address).
// The line is read in place, never copied or changed, and only inside a 64 KiB window that starts at the
// line's address with its low four bits cleared. Bytes 0x01-0x20 separate words; positions are 1-based.
#pragma once

#include <stdint.h>

namespace tarno {

// Bytes after the 16-byte-aligned start of the line that a scan may look at.
inline constexpr uint32_t cmdline_search_window = 0x10000;

// Position of the first word of the line at line_address that equals flag; 0 when none, -1 when the
// line address is 0. An empty flag matches nothing.
int32_t cmdline_flag_position(uint32_t line_address, const char* flag);
// cmdline_flag_position on the block's command line.
int32_t block_flag_position(const char* flag);

// Value of the last word name=value of the line: stores at most size - 1 of its bytes and a terminator
// into buffer (nothing at all when size is 0 or less) and returns the value's full length; -1 (and an
// empty text) when no word matches, -1 with the buffer untouched when the line address is 0.
int32_t cmdline_option_value(uint32_t line_address, const char* name, char* buffer, int32_t size);
// cmdline_option_value on the block's command line.
int32_t block_option_value(const char* name, char* buffer, int32_t size);

// The block's command_line_address (0: no command line).
uint32_t block_cmdline_address();

}  // namespace tarno
