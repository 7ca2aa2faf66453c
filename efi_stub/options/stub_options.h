// efi_stub/options/: the kernel command line taken from the load options, and the stub's own words on it.
//
// The stub's own words on the kernel command line ("quiet", "noinitrd", "mem_encrypt=", "efi=", "video=")
// and the settings they leave for the later steps. The scan runs once, early in efi_stub_entry, on a private
// copy of the line: the kernel receives the command line unchanged.
//
// Settings defined elsewhere: `log_threshold` (efi_stub/console/console_log.h) and `graphics_request`
// (efi_stub/display/video_option.h, filled through parse_video_option).
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// Class bits of one byte value (ISO 8859-1 classes).
constexpr uint8_t char_class_upper = 0x01;
constexpr uint8_t char_class_lower = 0x02;
constexpr uint8_t char_class_digit = 0x04;
constexpr uint8_t char_class_control = 0x08;
constexpr uint8_t char_class_punct = 0x10;
constexpr uint8_t char_class_blank = 0x20;  // 0x09-0x0d, 0x20, 0xa0: the only bit the stub tests
constexpr uint8_t char_class_hex = 0x40;
constexpr uint8_t char_class_hard_space = 0x80;

extern const uint8_t char_class_table[256];

inline bool is_blank_byte(uint8_t byte) { return (char_class_table[byte] & char_class_blank) != 0; }

// 1 after "noinitrd": no initrd is loaded.
extern uint8_t opt_noinitrd;
// 0 unset, 1 after mem_encrypt=on, -1 after mem_encrypt=off.
extern int32_t opt_mem_encrypt;
// 1 when the last efi= list held "nochunk" (files are read in one call each), 0 after any other efi= list.
extern uint8_t opt_nochunk;
// 1 after efi=disable_early_pci_dma, 0 after efi=no_disable_early_pci_dma: stop PCI bus mastering before
// leaving boot services.
extern uint8_t opt_disable_early_pci_dma;

// Reads the stub's options from the UTF-8 command line (at most its first 2047 bytes). Returns EFI_SUCCESS,
// or the status of the refused pool allocation (then no setting has changed). NULL returns EFI_SUCCESS.
efi_status scan_stub_options(const char* command_line);

// The first byte of text that is not a blank (the NUL is never a blank).
char* skip_blanks(char* text);

// Cuts one argument off text (which starts at a non-blank byte), writing NULs into it: *name gets the name,
// *value the value after the first '=' past the first byte (NULL when there is none), double quotes are
// stripped. Returns where the next argument starts, past its blanks.
char* split_argument(char* text, char** name, char** value);

// True when the ','-separated list has an item equal to word.
bool option_list_contains(const char* list, const char* word);

// Cleared by every efi= option with a value; only read by inverted_efi_flag.
extern uint8_t cleared_by_efi_option;
// The logical inverse of cleared_by_efi_option.
uint8_t inverted_efi_flag();

// Reads one integer (optional '-', then digits in the automatic base, 32 bits kept) at *cursor into *value
// (when value is not NULL). Returns 0 at NULL, NUL or no number; 1 when the number ends the text; 2 when a ','
// follows (stepped over); 3 when a '-' follows (a range; *cursor is left at the '-').
int32_t read_int_item(const char** cursor, int32_t* value);

// Reads a ',' list of integers and a-b ranges into ints[1 .. count-1], storing how many were stored in ints[0].
// Returns where reading stopped.
const char* read_int_list(const char* text, uint32_t count, int32_t* ints);

// A number in the automatic base with an optional K, M, G, T, P or E suffix (either case, binary multiples).
// *end (when not NULL) receives the address past what was read.
uint64_t parse_byte_size(const char* text, const char** end);

}  // namespace tarno
