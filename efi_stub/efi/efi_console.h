// The firmware's text console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (ConOut) and EFI_SIMPLE_TEXT_INPUT_PROTOCOL
// (ConIn), 32-bit layout.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// Declares the firmware's console tables, through which text goes out as UTF-16 strings and key
// presses come back as efi_input_key records. Each entry takes the protocol pointer itself as
// This. The output table also points at a mode record that the firmware updates as calls change
// the mode, colours or cursor. The asserts tie each member to its 32-bit offset, so moving or
// resizing one stops the build instead of calling the wrong firmware entry.
struct efi_simple_text_output_protocol;
struct efi_simple_text_input_protocol;

// SIMPLE_TEXT_OUTPUT_MODE.
struct efi_simple_text_output_mode {
    // A count, not the highest mode: with MaxMode 3 the mode numbers to try are 0, 1 and 2.
    int32_t MaxMode;
    int32_t Mode;
    int32_t Attribute;
    int32_t CursorColumn;
    int32_t CursorRow;
    efi_boolean CursorVisible;
};
static_assert(sizeof(efi_simple_text_output_mode) == 24);
EFI_OFFSET(efi_simple_text_output_mode, MaxMode, 0);
EFI_OFFSET(efi_simple_text_output_mode, Mode, 4);
EFI_OFFSET(efi_simple_text_output_mode, Attribute, 8);
EFI_OFFSET(efi_simple_text_output_mode, CursorColumn, 12);
EFI_OFFSET(efi_simple_text_output_mode, CursorRow, 16);
EFI_OFFSET(efi_simple_text_output_mode, CursorVisible, 20);

struct efi_simple_text_output_protocol {
    efi_status(EFIAPI* Reset)(efi_simple_text_output_protocol* This, efi_boolean ExtendedVerification);
    // No length is passed, so String must end in a NUL. A line feed alone only moves down; a new
    // line needs "\r\n".
    efi_status(EFIAPI* OutputString)(efi_simple_text_output_protocol* This, const char16_t* String);
    efi_status(EFIAPI* TestString)(efi_simple_text_output_protocol* This, const char16_t* String);
    efi_status(EFIAPI* QueryMode)(efi_simple_text_output_protocol* This, efi_uintn ModeNumber,
                                  efi_uintn* Columns, efi_uintn* Rows);
    efi_status(EFIAPI* SetMode)(efi_simple_text_output_protocol* This, efi_uintn ModeNumber);
    // The foreground colour is in bits 0 to 3 and the background in bits 4 to 6: 0x1f is white
    // (0xf) on blue (1).
    efi_status(EFIAPI* SetAttribute)(efi_simple_text_output_protocol* This, efi_uintn Attribute);
    efi_status(EFIAPI* ClearScreen)(efi_simple_text_output_protocol* This);
    efi_status(EFIAPI* SetCursorPosition)(efi_simple_text_output_protocol* This, efi_uintn Column,
                                          efi_uintn Row);
    efi_status(EFIAPI* EnableCursor)(efi_simple_text_output_protocol* This, efi_boolean Visible);
    // Points to the firmware's own record; treat it as read-only and change it through the calls
    // above.
    efi_simple_text_output_mode* Mode;
};
static_assert(sizeof(efi_simple_text_output_protocol) == 40);
EFI_OFFSET(efi_simple_text_output_protocol, Reset, 0);
EFI_OFFSET(efi_simple_text_output_protocol, OutputString, 4);
EFI_OFFSET(efi_simple_text_output_protocol, TestString, 8);
EFI_OFFSET(efi_simple_text_output_protocol, QueryMode, 12);
EFI_OFFSET(efi_simple_text_output_protocol, SetMode, 16);
EFI_OFFSET(efi_simple_text_output_protocol, SetAttribute, 20);
EFI_OFFSET(efi_simple_text_output_protocol, ClearScreen, 24);
EFI_OFFSET(efi_simple_text_output_protocol, SetCursorPosition, 28);
EFI_OFFSET(efi_simple_text_output_protocol, EnableCursor, 32);
EFI_OFFSET(efi_simple_text_output_protocol, Mode, 36);

// EFI_INPUT_KEY.
struct efi_input_key {
    // Tells apart keys that have no character; UnicodeChar is then 0.
    uint16_t ScanCode;
    char16_t UnicodeChar;
};
static_assert(sizeof(efi_input_key) == 4);
EFI_OFFSET(efi_input_key, ScanCode, 0);
EFI_OFFSET(efi_input_key, UnicodeChar, 2);

struct efi_simple_text_input_protocol {
    efi_status(EFIAPI* Reset)(efi_simple_text_input_protocol* This, efi_boolean ExtendedVerification);
    // Does not wait: it returns EFI_NOT_READY when no key is pending.
    efi_status(EFIAPI* ReadKeyStroke)(efi_simple_text_input_protocol* This, efi_input_key* Key);
    efi_event WaitForKey;
};
static_assert(sizeof(efi_simple_text_input_protocol) == 12);
EFI_OFFSET(efi_simple_text_input_protocol, Reset, 0);
EFI_OFFSET(efi_simple_text_input_protocol, ReadKeyStroke, 4);
EFI_OFFSET(efi_simple_text_input_protocol, WaitForKey, 8);

}  // namespace tarno
