// The stage's text console on the VGA text screen that the block describes, and the fatal halt.
// Silent until the main sequence sets screen_columns and screen_lines (both nonzero); the halt halts either way.
// The cursor lives in the block (display.cursor_column / cursor_row), read before and written back after
// every string.
#pragma once

#include <stdint.h>

#include "lib/console_warn.h"

namespace tarno {

// Routines through which the console reaches the I/O ports, filled at run time by the main sequence.
struct port_io_routines {
    uint8_t (*read_byte)(uint16_t port);              // slot 0: port_read_byte
    void (*write_byte)(uint8_t value, uint16_t port);  // slot 1: port_write_byte
    void (*write_word)(uint16_t value, uint16_t port); // slot 2: port_write_word
};

extern uint32_t screen_columns;  // text columns; 0 until the main sequence copies text_columns
extern uint32_t screen_lines;    // text lines; 0 until the main sequence copies text_rows
extern uint32_t video_port;      // CRT controller index port (0x3d4, or 0x3b4 in mode 7); data port is +1
extern uint32_t video_memory;    // physical start of the text memory (0xb8000, or 0xb0000 in mode 7)
extern port_io_routines port_io_table;
inline constexpr uint32_t halt_format_buffer_size = 1024;
extern char halt_format_buffer[halt_format_buffer_size];

// VGA values that the main sequence chooses from the block's video_mode_number.
inline constexpr uint8_t video_mode_monochrome = 7;
inline constexpr uint32_t video_port_colour = 0x3d4;
inline constexpr uint32_t video_port_monochrome = 0x3b4;
inline constexpr uint32_t video_memory_colour = 0xb8000;
inline constexpr uint32_t video_memory_monochrome = 0xb0000;

uint8_t port_read_byte(uint16_t port);
void port_write_byte(uint8_t value, uint16_t port);
void port_write_word(uint16_t value, uint16_t port);

// Writes text at the block's cursor (line feed: new line; every other byte is shown as a character).
// Does not test the screen size: callers do.
void screen_write_string(const char* text);
// Moves every line up one line and blanks the characters of the last line.
void screen_scroll_up();
// Prints value in base (2 to 36) with at least minimum digits (at most 47) when the screen size is set.
void screen_write_number(uint32_t value, uint32_t base, uint32_t minimum);

void console_write(const char* text);      // screen_write_string when the screen size is set
void console_write_hex(uint32_t value);    // 8 hexadecimal digits
void console_write_decimal(uint32_t value);
// console_warn (lib/console_warn.h): the text framed by blank lines

// Prints the message framed by blank lines, then " -- System halted", and halts for good.
[[noreturn]] void halt_with_message(const char* text);
// Formats the message (format_bounded) into halt_format_buffer, drops one line feed that ends it, and
// halts with it.
[[noreturn]] void halt_with_format(const char* format, ...);

#if TARNO_HOST
// Host builds cannot halt the processor: the halt throws this instead, so that a test can look at the
// screen and the block afterwards. The target halts.
struct processor_halted {};
#endif

}  // namespace tarno
