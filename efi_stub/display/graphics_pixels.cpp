// Pixel arithmetic of graphics-output modes.
#include "efi_stub/display/graphics_pixels.h"

namespace tarno {

namespace {

uint32_t lowest_set_bit(uint32_t mask) {
    uint32_t index = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++index;
    }
    return index;
}

uint32_t highest_set_bit(uint32_t mask) {
    uint32_t index = 31;
    while (!(mask & 0x80000000u)) {
        mask <<= 1;
        --index;
    }
    return index;
}

}  // namespace

uint8_t mode_bits_per_pixel(uint32_t pixel_format, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                            uint32_t reserved_mask) {
    if (pixel_format != PixelBitMask) return 32;
    const uint32_t all = red_mask | green_mask | blue_mask | reserved_mask;
    if (all == 0) return 0;
    return static_cast<uint8_t>(highest_set_bit(all) - lowest_set_bit(all) + 1);
}

void mask_to_field(uint32_t mask, uint8_t* position, uint8_t* size) {
    if (mask == 0) {
        *position = 0;
        *size = 0;
        return;
    }
    const uint32_t low = lowest_set_bit(mask);
    *position = static_cast<uint8_t>(low);
    *size = static_cast<uint8_t>(highest_set_bit(mask) - low + 1);
}

}  // namespace tarno
