#include "decompressor/console.h"

#include <stdarg.h>

#include "decompressor/block_pointer.h"
#include "lib/string_routines.h"
#include "decompressor/phys_memory.h"
#include "lib/format_bounded.h"

namespace tarno {

// The screen size is initialised data: it must read 0 before the main sequence runs, also when the
// stage's uninitialised data has not been cleared yet.
__attribute__((section(".data"))) uint32_t screen_columns = 0;
__attribute__((section(".data"))) uint32_t screen_lines = 0;
uint32_t video_port;
uint32_t video_memory;
port_io_routines port_io_table;
char halt_format_buffer[halt_format_buffer_size];

namespace {

// VGA text memory is a 32 KiB window at either address; a geometry that does not fit in it counts as no
// screen, so that the console never writes past the text memory.
constexpr uint32_t text_memory_bytes = 0x8000;

// CRT controller registers of the cursor location.
constexpr uint8_t crt_cursor_location_high = 0x0e;
constexpr uint8_t crt_cursor_location_low = 0x0f;

bool screen_size_set() {
    return screen_columns != 0 && screen_lines != 0 &&
           uint64_t(screen_columns) * screen_lines * 2 <= text_memory_bytes;
}

uint32_t cell_address(uint32_t row, uint32_t column) {
    return video_memory + 2 * (row * screen_columns + column);
}

[[noreturn]] void halt_processor() {
#if TARNO_HOST
    throw processor_halted{};
#else
    // Interrupts are already off on every road that gets here; whatever wakes the processor (an NMI)
    // leads straight back to the next HLT.
    for (;;) asm volatile("hlt");
#endif
}

}  // namespace

void screen_scroll_up() {
    uint32_t line_bytes = 2 * screen_columns;
    uint32_t moved = line_bytes * (screen_lines - 1);
    tarno::memmove(phys_pointer<void>(video_memory, moved), phys_pointer<void>(video_memory + line_bytes, moved),
                   moved);
    uint32_t last = video_memory + moved;
    for (uint32_t column = 0; column < screen_columns; ++column)
        *phys_pointer<volatile uint8_t>(last + 2 * column, 1) = ' ';
}

void screen_write_string(const char* text) {
    display_info_block& display = boot_parameter_block_ptr->display;
    uint32_t column = display.cursor_column;
    uint32_t row = display.cursor_row;

    auto new_line = [&] {
        column = 0;
        if (row + 1 < screen_lines)
            ++row;
        else
            screen_scroll_up();
    };

    // A cursor that the block left outside the screen is brought back: a row past the last line is the
    // last line, a column past the last column starts a new line.
    if (row >= screen_lines) row = screen_lines - 1;
    if (column >= screen_columns) new_line();

    for (; *text; ++text) {
        uint8_t byte = static_cast<uint8_t>(*text);
        if (byte == '\n') {
            new_line();
            continue;
        }
        *phys_pointer<volatile uint8_t>(cell_address(row, column), 1) = byte;
        if (++column == screen_columns) new_line();
    }

    display.cursor_column = uint8_t(column);
    display.cursor_row = uint8_t(row);

    uint32_t position = row * screen_columns + column;
    uint16_t index_port = uint16_t(video_port);
    uint16_t data_port = uint16_t(video_port + 1);
    port_io_table.write_byte(crt_cursor_location_high, index_port);
    port_io_table.write_byte(uint8_t(position >> 8), data_port);
    port_io_table.write_byte(crt_cursor_location_low, index_port);
    port_io_table.write_byte(uint8_t(position), data_port);
}

void screen_write_number(uint32_t value, uint32_t base, uint32_t minimum) {
    // 47 digits and the terminator; a base outside 2..36 has no digits, a minimum above 47 does not fit.
    char digits[48];
    if (base < 2 || base > 36) return;
    if (minimum > sizeof(digits) - 1) minimum = sizeof(digits) - 1;
    uint32_t at = sizeof(digits) - 1;
    digits[at] = 0;
    uint32_t count = 0;
    while (count < minimum || value != 0) {
        uint32_t digit = value % base;
        value /= base;
        digits[--at] = char(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        ++count;
    }
    if (screen_size_set()) screen_write_string(digits + at);
}

void console_write(const char* text) {
    if (screen_size_set()) screen_write_string(text);
}

void console_write_hex(uint32_t value) { screen_write_number(value, 16, 8); }

void console_write_decimal(uint32_t value) { screen_write_number(value, 10, 1); }

void console_warn(const char* text) {
    console_write("\n\n");
    console_write(text);
    console_write("\n\n");
}

void halt_with_message(const char* text) {
    console_warn(text);
    console_write(" -- System halted");
    halt_processor();
}

void halt_with_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_bounded_va(halt_format_buffer, halt_format_buffer_size, format, args);
    va_end(args);
    uint32_t length = tarno::strnlen(halt_format_buffer, halt_format_buffer_size);
    if (length > 0 && halt_format_buffer[length - 1] == '\n') halt_format_buffer[length - 1] = 0;
    halt_with_message(halt_format_buffer);
}

}  // namespace tarno
