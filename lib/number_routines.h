// Number readers of the 32-bit code. Digits are '0'..'9', 'a'..'f' and 'A'..'F' (values 0..15); no other
// letter is a digit whatever the base. Values are built in 64 bits. There is no sign (except where stated)
// and no skipping of blanks.
//
// Base choice (base 0): "0x"/"0X" followed by a hexadecimal digit selects base 16 and the prefix is taken;
// any other leading '0' selects base 8 starting at that '0'; anything else is base 10. With base 16 a leading
// "0x"/"0X" is skipped whether or not a digit follows. Other bases recognise no prefix.
#pragma once

#include <stdint.h>

namespace tarno {

// Status values of the strict readers.
constexpr int32_t number_status_ok = 0;
constexpr int32_t number_status_invalid = -22;
constexpr int32_t number_status_out_of_range = -34;

// The leading '0'..'9' digits as a value modulo 2^32; 0 when there are none.
int32_t parse_decimal_digits(const char* text);

// Reads digits below the base (0 for automatic, else 2 to 16); an overflow wraps modulo 2^64. When end is
// not NULL it receives the address of the first byte not taken (the text itself when nothing was taken).
uint64_t parse_unsigned_auto_base(const char* text, const char** end, uint32_t base);

// A leading '-' negates the low 32 bits of what parse_unsigned_auto_base reads from the rest; otherwise the
// low 32 bits of reading the whole text ('+' is not accepted).
int32_t parse_signed_auto_base(const char* text, const char** end, uint32_t base);

// Strict readers: one optional '+', the digits, then the terminator or a single line feed and the
// terminator. 0 and the value stored on success; -34 out of range (checked first), -22 not a number; nothing
// is stored on error.
int32_t parse_u64_checked(const char* text, uint32_t base, uint64_t* result);
int32_t parse_u32_checked(const char* text, uint32_t base, uint32_t* result);

}  // namespace tarno
