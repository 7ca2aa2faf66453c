// The bounded formatter: a small vsnprintf of our own. It never stores past the caller's buffer, terminates
// the text whenever the buffer has room for anything, never leaves half of a UTF-8 character that it encodes
// from UTF-16 in a cut text, and returns the length of the whole text (NUL not counted) whether or not it fit.
//
// Conversions: %c %d %i %o %p %s %u %x %X and %%, flags "-+ #0", width and precision (digits or '*'),
// qualifiers hh h l ll; %ls and %lc take UTF-16 text and write UTF-8. Any other conversion ends the output.
// Every argument takes one 32-bit slot, an ll integer two (low half first).
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace tarno {

int32_t format_bounded_va(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...);

// Reads a field width or precision at *format: a run of decimal digits (wrapping in 32 bits) or a '*', which
// takes the next argument slot. Anything else gives 0 and leaves the cursor alone.
int32_t fmt_read_int(const char** format, va_list* args);

// Stores exactly four decimal digits of value (0 to 9999) in the four bytes just before end.
void dec4_digits(char* end, uint32_t value);

// Stores the four lowest decimal digits of value just before end and returns value / 10000.
uint32_t dec4_chunk(char* end, uint32_t value);

}  // namespace tarno
