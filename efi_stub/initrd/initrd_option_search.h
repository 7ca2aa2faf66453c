// The search for file names given by an option word ("initrd=") in the raw UTF-16 load options. It reads
// the text unit by unit (the options need not be 2-byte aligned) and never looks past `remaining` units.
#pragma once

#include <stdint.h>

namespace tarno {

// A name fills at most this many units of the FileName area, followed by its NUL.
inline constexpr uint32_t option_file_name_max_units = 255;

// One step of the search in text[0 .. remaining) (units): finds the first place where the `option_name_bytes`
// bytes of option_name stand with at least one unit after them (anywhere, also inside a longer word), skips
// the '/' and '\' units that follow, and copies the name up to a NUL, space or line feed, the end of the
// text, or 255 units into name (room for 256 units; always NUL-terminated). Returns the count of units
// consumed from text (option, separators, name and the terminator that ended it), so that the next search
// starts there; 0 when there is no occurrence (name is then untouched). A negative option length matches
// nothing.
uint32_t next_option_file_name(const uint8_t* text, uint32_t remaining, const char16_t* option_name,
                               int32_t option_name_bytes, char16_t* name);

}  // namespace tarno
