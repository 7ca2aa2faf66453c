// The option scan: the stub's own words on the command line, read from a private copy so that the kernel
// receives the line as it was.
#include "efi_stub/options/stub_options.h"

#include "lib/string_routines.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/display/video_option.h"

namespace tarno {

uint8_t opt_noinitrd;
int32_t opt_mem_encrypt;
uint8_t opt_nochunk;
uint8_t opt_disable_early_pci_dma;
uint8_t cleared_by_efi_option;

namespace {

constexpr uint32_t scanned_bytes_max = 2047;
constexpr char video_efifb_prefix[] = "efifb:";

void apply_efi_list(const char* list) {
    cleared_by_efi_option = 0;
    opt_nochunk = option_list_contains(list, "nochunk") ? 1 : 0;
    if (option_list_contains(list, "disable_early_pci_dma")) opt_disable_early_pci_dma = 1;
    if (option_list_contains(list, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = 0;
    if (option_list_contains(list, "debug")) log_threshold = 10;
}

}  // namespace

efi_status scan_stub_options(const char* command_line) {
    if (!command_line) return EFI_SUCCESS;

    const uint32_t length = strnlen(command_line, scanned_bytes_max);
    void* pool = nullptr;
    const efi_status status = stub_boot_services()->AllocatePool(EfiLoaderData, length + 1, &pool);
    if (status != EFI_SUCCESS) return status;
    char* copy = static_cast<char*>(pool);
    memmove(copy, command_line, length);
    copy[length] = 0;

    for (char* cursor = skip_blanks(copy); *cursor != 0;) {
        char* name = nullptr;
        char* value = nullptr;
        cursor = split_argument(cursor, &name, &value);

        if (strcmp(name, "--") == 0) {
            if (!value) break;
        } else if (strcmp(name, "quiet") == 0) {
            log_threshold = 4;
        } else if (strcmp(name, "noinitrd") == 0) {
            opt_noinitrd = 1;
        } else if (strcmp(name, "mem_encrypt") == 0) {
            if (value) {
                if (option_list_contains(value, "on"))
                    opt_mem_encrypt = 1;
                else if (option_list_contains(value, "off"))
                    opt_mem_encrypt = -1;
            }
        } else if (strcmp(name, "efi") == 0) {
            if (value) apply_efi_list(value);
        } else if (strcmp(name, "video") == 0) {
            const uint32_t prefix_length = sizeof(video_efifb_prefix) - 1;
            if (value && strncmp(value, video_efifb_prefix, prefix_length) == 0)
                parse_video_option(value + prefix_length);
        }
    }

    (void)stub_boot_services()->FreePool(copy);
    return EFI_SUCCESS;
}

}  // namespace tarno
