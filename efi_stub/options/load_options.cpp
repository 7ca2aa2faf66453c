// The kernel command line from the stub's load options.
#include "efi_stub/options/load_options.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/efi/little_endian.h"
#include "lib/format_bounded.h"
#include "efi_stub/measured/measure_event.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

uint8_t warned_load_option;
uint8_t warned_optional_data;

namespace {

constexpr uint32_t load_option_attributes_known = 0x1F09;
constexpr uint32_t load_option_header_bytes = 6;  // Attributes, FilePathListLength

bool is_high_surrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 length of the text in the first `units` units, ended early by a 0 or line-feed unit, and cut at
// its last unquoted blank when longer than the command line may be.
uint32_t command_line_length(const uint8_t* text, uint32_t units) {
    bool quoting = false;
    uint32_t length = 0;
    uint32_t cut = 0;
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t unit = read_le16(text + 2 * i);
        if (unit == 0x0000 || unit == 0x000A) break;
        if (unit < 0x80) {
            if (unit == '"')
                quoting = !quoting;
            else if (!quoting && is_blank_byte(static_cast<uint8_t>(unit)))
                cut = length;
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (is_high_surrogate(unit)) {
            if (i + 1 == units) break;
            if (is_low_surrogate(read_le16(text + 2 * (i + 1)))) {
                length += 4;
                ++i;
            } else {
                length += 3;
            }
        } else {
            length += 3;
        }
        if (length > command_line_max_bytes) {
            stub_log("\0013ERROR: Command line is too long: truncated to %d bytes\n", cut);
            return cut;
        }
    }
    return length;
}

}  // namespace

void unwrap_load_option(const void** options, uint32_t* size) {
    const uint8_t* p = static_cast<const uint8_t*>(*options);
    uint32_t left = *size;
    if (!p || left < load_option_header_bytes) return;
    if (read_le32(p) & ~load_option_attributes_known) return;
    const uint16_t file_path_list_length = read_le16(p + 4);
    p += load_option_header_bytes;
    left -= load_option_header_bytes;

    // The Description, up to and including its 0 unit.
    for (;;) {
        if (left < 2) return;
        const uint16_t unit = read_le16(p);
        p += 2;
        left -= 2;
        if (unit == 0) break;
    }

    // The file-path list: device-path nodes up to the end of the whole path.
    const uint8_t* list = p;
    for (;;) {
        if (left <= 3) return;
        const uint16_t length = read_le16(p + 2);
        if (length < 4 || length > left) return;
        const uint8_t type = p[0];
        const uint8_t sub_type = p[1];
        p += length;
        left -= length;
        if ((type & 0x7F) == EFI_DEVICE_PATH_TYPE_END && sub_type == 0xFF) break;
    }
    if (uint32_t(p - list) != file_path_list_length) return;

    if (!warned_load_option) {
        stub_log("\0014WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
        warned_load_option = 1;
    }
    if (!warned_optional_data) {
        stub_log("\0014WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
        warned_optional_data = 1;
    }
    *options = left ? p : nullptr;
    *size = left;
}

char* load_options_to_cmdline(const efi_loaded_image_protocol* image, uint32_t* size) {
    const void* options = image->LoadOptions;
    uint32_t options_size = image->LoadOptionsSize;
    if (options_size != 0)
        (void)measure_data_event(uint32_t(uintptr_t(options)), options_size, measure_event_load_options);

    unwrap_load_option(&options, &options_size);
    const uint32_t length =
        options ? command_line_length(static_cast<const uint8_t*>(options), options_size / 2) : 0;

    void* pool = nullptr;
    if (stub_boot_services()->AllocatePool(EfiLoaderData, length + 1, &pool) != EFI_SUCCESS) return nullptr;
    char* line = static_cast<char*>(pool);
    (void)format_bounded(line, length + 1, "%.*ls", length, static_cast<const char16_t*>(options));
    *size = length + 1;
    return line;
}

}  // namespace tarno
