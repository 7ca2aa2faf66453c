// Pixel arithmetic of graphics-output modes: bits per pixel of a mode and the colour field of one mask.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi_graphics.h"

namespace tarno {

// A mode is usable when its PixelFormat, read as a signed number, is at most PixelBitMask.
inline bool pixel_format_usable(uint32_t pixel_format) {
    return static_cast<int32_t>(pixel_format) <= static_cast<int32_t>(PixelBitMask);
}

// 32 for every format but PixelBitMask; for PixelBitMask the span from the lowest to the highest set bit of
// all four masks together (gaps count), 0 when no bit is set.
uint8_t mode_bits_per_pixel(uint32_t pixel_format, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                            uint32_t reserved_mask);

// Position of the lowest set bit and the span up to the highest; both 0 for a mask of 0.
void mask_to_field(uint32_t mask, uint8_t* position, uint8_t* size);

// The colour layout (size, position of red, green, blue, reserved) of a 32-bit pixel of 8-bit colours: red
// at bit 0 and blue at bit 16 when red comes first, else blue at 0 and red at 16; green at 8, reserved at 24.
inline void set_byte_colour_layout(uint8_t* layout, bool red_first) {
    layout[0] = 8;
    layout[1] = red_first ? 0 : 16;
    layout[2] = 8;
    layout[3] = 8;
    layout[4] = 8;
    layout[5] = red_first ? 16 : 0;
    layout[6] = 8;
    layout[7] = 24;
}

}  // namespace tarno
