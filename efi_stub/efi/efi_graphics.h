// Graphics protocols, 32-bit layout: EFI_GRAPHICS_OUTPUT_PROTOCOL with its mode records, and the older
// EFI_UGA_DRAW_PROTOCOL.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// EFI_GRAPHICS_PIXEL_FORMAT.
enum efi_graphics_pixel_format : uint32_t {
    // Names give byte order in memory: red is at the lowest address, so a little-endian 32-bit
    // pixel reads 0x00BBGGRR.
    PixelRedGreenBlueReserved8BitPerColor = 0,
    // Blue comes first in memory, so the 32-bit pixel reads 0x00RRGGBB, the same order as
    // efi_graphics_output_blt_pixel.
    PixelBlueGreenRedReserved8BitPerColor = 1,
    // The only format for which PixelInformation holds meaningful masks.
    PixelBitMask = 2,
    // There is no linear frame buffer to write to in this format; drawing has to go through Blt.
    PixelBltOnly = 3,
    PixelFormatMax = 4,
};

// EFI_PIXEL_BITMASK.
struct efi_pixel_bitmask {
    // Each mask gives a channel's position and width: 0x00ff0000 is 8 bits wide, shifted left by
    // 16.
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};
static_assert(sizeof(efi_pixel_bitmask) == 16);
EFI_OFFSET(efi_pixel_bitmask, RedMask, 0);
EFI_OFFSET(efi_pixel_bitmask, GreenMask, 4);
EFI_OFFSET(efi_pixel_bitmask, BlueMask, 8);
EFI_OFFSET(efi_pixel_bitmask, ReservedMask, 12);

// EFI_GRAPHICS_OUTPUT_MODE_INFORMATION.
struct efi_graphics_output_mode_information {
    uint32_t Version;
    uint32_t HorizontalResolution;
    uint32_t VerticalResolution;
    efi_graphics_pixel_format PixelFormat;
    efi_pixel_bitmask PixelInformation;
    // The row stride in pixels, which may exceed HorizontalResolution. With a width of 1366, a
    // stride of 1376 and 4-byte pixels, a row takes 5504 bytes, and the pixel at x 10, y 2 starts
    // at 2 * 5504 + 40 = 11048.
    uint32_t PixelsPerScanLine;
};
static_assert(sizeof(efi_graphics_output_mode_information) == 36);
EFI_OFFSET(efi_graphics_output_mode_information, Version, 0);
EFI_OFFSET(efi_graphics_output_mode_information, HorizontalResolution, 4);
EFI_OFFSET(efi_graphics_output_mode_information, VerticalResolution, 8);
EFI_OFFSET(efi_graphics_output_mode_information, PixelFormat, 12);
EFI_OFFSET(efi_graphics_output_mode_information, PixelInformation, 16);
EFI_OFFSET(efi_graphics_output_mode_information, PixelsPerScanLine, 32);

// EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE.
struct efi_graphics_output_protocol_mode {
    uint32_t MaxMode;
    uint32_t Mode;
    efi_graphics_output_mode_information* Info;
    efi_uintn SizeOfInfo;
    // FrameBufferSize ends at byte 28; the 8-byte alignment set here rounds the record up to 32,
    // even where the 32-bit ABI aligns 64-bit integers to 4.
    alignas(8) efi_physical_address FrameBufferBase;
    efi_uintn FrameBufferSize;
};
static_assert(sizeof(efi_graphics_output_protocol_mode) == 32);
EFI_OFFSET(efi_graphics_output_protocol_mode, MaxMode, 0);
EFI_OFFSET(efi_graphics_output_protocol_mode, Mode, 4);
EFI_OFFSET(efi_graphics_output_protocol_mode, Info, 8);
EFI_OFFSET(efi_graphics_output_protocol_mode, SizeOfInfo, 12);
EFI_OFFSET(efi_graphics_output_protocol_mode, FrameBufferBase, 16);
EFI_OFFSET(efi_graphics_output_protocol_mode, FrameBufferSize, 24);

// EFI_GRAPHICS_OUTPUT_BLT_PIXEL.
struct efi_graphics_output_blt_pixel {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
};
static_assert(sizeof(efi_graphics_output_blt_pixel) == 4);

// EFI_GRAPHICS_OUTPUT_BLT_OPERATION.
enum efi_graphics_output_blt_operation : uint32_t {
    // Fills the whole rectangle with the single pixel at BltBuffer[0].
    EfiBltVideoFill = 0,
    EfiBltVideoToBltBuffer = 1,
    EfiBltBufferToVideo = 2,
    EfiBltVideoToVideo = 3,
};

struct efi_graphics_output_protocol {
    // Info receives a buffer that the firmware allocates; the caller gives it back with FreePool.
    efi_status(EFIAPI* QueryMode)(efi_graphics_output_protocol* This, uint32_t ModeNumber, efi_uintn* SizeOfInfo,
                                  efi_graphics_output_mode_information** Info);
    // Switching modes can change the resolution, stride and frame buffer, so values taken from
    // Mode earlier must be read again afterwards.
    efi_status(EFIAPI* SetMode)(efi_graphics_output_protocol* This, uint32_t ModeNumber);
    // Delta is the byte length of a BltBuffer row; 0 means the rows are exactly Width pixels long.
    // To draw a part of a 640-pixel-wide buffer, pass 640 * 4 = 2560, or the rows come out skewed.
    efi_status(EFIAPI* Blt)(efi_graphics_output_protocol* This, efi_graphics_output_blt_pixel* BltBuffer,
                            efi_graphics_output_blt_operation BltOperation, efi_uintn SourceX, efi_uintn SourceY,
                            efi_uintn DestinationX, efi_uintn DestinationY, efi_uintn Width, efi_uintn Height,
                            efi_uintn Delta);
    efi_graphics_output_protocol_mode* Mode;
};
static_assert(sizeof(efi_graphics_output_protocol) == 16);
EFI_OFFSET(efi_graphics_output_protocol, QueryMode, 0);
EFI_OFFSET(efi_graphics_output_protocol, SetMode, 4);
EFI_OFFSET(efi_graphics_output_protocol, Blt, 8);
EFI_OFFSET(efi_graphics_output_protocol, Mode, 12);

// EFI_UGA_DRAW_PROTOCOL. Only GetMode is called; the drawing entry is kept opaque.
struct efi_uga_draw_protocol {
    efi_status(EFIAPI* GetMode)(efi_uga_draw_protocol* This, uint32_t* HorizontalResolution,
                                uint32_t* VerticalResolution, uint32_t* ColorDepth, uint32_t* RefreshRate);
    efi_status(EFIAPI* SetMode)(efi_uga_draw_protocol* This, uint32_t HorizontalResolution,
                                uint32_t VerticalResolution, uint32_t ColorDepth, uint32_t RefreshRate);
    // Keeps its pointer-sized slot so that the table retains its 12-byte layout.
    void* Blt;
};
static_assert(sizeof(efi_uga_draw_protocol) == 12);
EFI_OFFSET(efi_uga_draw_protocol, GetMode, 0);
EFI_OFFSET(efi_uga_draw_protocol, SetMode, 4);
EFI_OFFSET(efi_uga_draw_protocol, Blt, 8);

}  // namespace tarno
