// efi_stub/console/: what the stub says and hears on the firmware console: the levelled log and the wait for
// a key.
//
// The firmware console and the levelled log of the EFI stub. Text inside the stub is UTF-8; the firmware's
// console (ConOut of the system table) takes UTF-16. Nothing is buffered: a message is on the console when
// the call returns. Usable from the moment `stub_system_table` is stored until boot services are left.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// Messages whose level is below this print; a message without a level always prints. 7 at load; only the
// option scan changes it ("quiet" 4, efi=debug 10).
extern int32_t log_threshold;

// Hands a NUL-terminated UTF-16 text to ConOut's OutputString and returns the firmware's status.
efi_status console_write_utf16(const char16_t* text);

// Writes a NUL-terminated UTF-8 text: CR before every LF, broken sequences byte by byte as Latin-1, sent in
// chunks of at most 127 units. An empty text makes no firmware call.
void console_write_utf8(const char* text);

// Prints one message. A format may begin with the marker 0x01 and a level digit '0' to '7' (the message then
// prints only below `log_threshold`, after "EFI stub: "), or with 0x01 and 'c' (no level). The message is
// formatted into 256 bytes; a longer one is cut to 255 and followed by "[Message truncated]\n".
// Returns 0 when the level suppressed the message, -1 when it was cut, else its length.
int32_t stub_log(const char* format, ...);

}  // namespace tarno
