// The mode choice of the graphics-output step. Every mode record that QueryMode hands out is the firmware's
// pool and is released as soon as its fields have been read.
#include "efi_stub/display/graphics_mode_choice.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/display/graphics_pixels.h"
#include "efi_stub/console/key_wait.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

constexpr uint32_t list_wait_microseconds = 10000000;

// The fields of one mode that the choice looks at.
struct mode_facts {
    uint32_t width;
    uint32_t height;
    uint32_t pixel_format;
    uint8_t bits_per_pixel;
};

mode_facts facts_of(const efi_graphics_output_mode_information* info) {
    const efi_pixel_bitmask& m = info->PixelInformation;
    return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
            mode_bits_per_pixel(info->PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask)};
}

// QueryMode of one mode number, the record released at once. False when the query fails.
bool query_mode(efi_graphics_output_protocol* gop, uint32_t mode, mode_facts* facts) {
    efi_uintn info_size = 0;
    efi_graphics_output_mode_information* info = nullptr;
    if (gop->QueryMode(gop, mode, &info_size, &info) != EFI_SUCCESS) return false;
    *facts = facts_of(info);
    (void)stub_boot_services()->FreePool(info);
    return true;
}

uint32_t choose_mode_number(efi_graphics_output_protocol* gop, uint32_t wanted) {
    const efi_graphics_output_protocol_mode* mode = gop->Mode;
    const uint32_t current = mode->Mode;
    if (wanted == current) return current;
    if (wanted >= mode->MaxMode) {
        stub_log("\0013ERROR: Requested mode is invalid\n");
        return current;
    }
    mode_facts facts;
    if (!query_mode(gop, wanted, &facts)) {
        stub_log("\0013ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!pixel_format_usable(facts.pixel_format)) {
        stub_log("\0013ERROR: Invalid PixelFormat\n");
        return current;
    }
    return wanted;
}

bool matches_resolution(const mode_facts& facts, const graphics_request_record& request) {
    return facts.width == request.request_mode_or_width && facts.height == request.request_height &&
           (request.request_pixel_format < 0 ||
            static_cast<uint32_t>(request.request_pixel_format) == facts.pixel_format) &&
           (request.request_depth == 0 || request.request_depth == facts.bits_per_pixel);
}

uint32_t choose_mode_resolution(efi_graphics_output_protocol* gop, const graphics_request_record& request) {
    const efi_graphics_output_protocol_mode* mode = gop->Mode;
    const uint32_t current = mode->Mode;
    if (matches_resolution(facts_of(mode->Info), request)) return current;
    for (uint32_t m = 0; m < mode->MaxMode; ++m) {
        if (m == current) continue;
        mode_facts facts;
        if (!query_mode(gop, m, &facts) || !pixel_format_usable(facts.pixel_format)) continue;
        if (matches_resolution(facts, request)) return m;
    }
    stub_log("\0013ERROR: Couldn't find requested mode\n");
    return current;
}

uint32_t choose_mode_auto(efi_graphics_output_protocol* gop) {
    const efi_graphics_output_protocol_mode* mode = gop->Mode;
    const uint32_t current = mode->Mode;
    const mode_facts first = facts_of(mode->Info);
    uint32_t best = current;
    uint32_t best_area = first.width * first.height;
    uint8_t best_bits = first.bits_per_pixel;
    for (uint32_t m = 0; m < mode->MaxMode; ++m) {
        if (m == current) continue;
        mode_facts facts;
        if (!query_mode(gop, m, &facts) || !pixel_format_usable(facts.pixel_format)) continue;
        const uint32_t area = facts.width * facts.height;
        if (area > best_area || (area == best_area && facts.bits_per_pixel > best_bits)) {
            best = m;
            best_area = area;
            best_bits = facts.bits_per_pixel;
        }
    }
    return best;
}

const char* pixel_format_name(uint32_t pixel_format) {
    switch (pixel_format) {
        case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
        case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
        case PixelBitMask: return "";
        case PixelBltOnly: return "blt";
        default: return "xxx";
    }
}

}  // namespace

void list_graphics_modes(efi_graphics_output_protocol* gop) {
    const efi_graphics_output_protocol_mode* mode = gop->Mode;
    const uint32_t max_mode = mode->MaxMode;
    stub_log("Available graphics modes are 0-%u\n", max_mode - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t m = 0; m < max_mode; ++m) {
        mode_facts facts;
        if (!query_mode(gop, m, &facts)) continue;
        const uint32_t depth = facts.pixel_format == PixelBitMask ? facts.bits_per_pixel : 0;
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", m, m == gop->Mode->Mode ? '*' : ' ',
                 pixel_format_usable(facts.pixel_format) ? ' ' : '-', facts.width, facts.height,
                 pixel_format_name(facts.pixel_format), depth);
    }
    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

    efi_input_key key;
    const efi_status status = wait_for_key_or_timeout(list_wait_microseconds, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_log("\0013ERROR: Unable to read key, continuing in 10 seconds\n");
        (void)stub_boot_services()->Stall(list_wait_microseconds);
    }
}

uint32_t choose_graphics_mode(efi_graphics_output_protocol* gop, const graphics_request_record& request) {
    switch (request.request_kind) {
        case graphics_request_mode: return choose_mode_number(gop, request.request_mode_or_width);
        case graphics_request_resolution: return choose_mode_resolution(gop, request);
        case graphics_request_auto: return choose_mode_auto(gop);
        case graphics_request_list: list_graphics_modes(gop); return gop->Mode->Mode;
        default: return gop->Mode->Mode;
    }
}

}  // namespace tarno
