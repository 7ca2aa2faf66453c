// The PE entry for 32-bit UEFI firmware and the boot sequence under boot services.
//
// uefi_image_entry checks the system table, finds the stub's own loaded-image protocol, takes and presets the
// boot-parameter block and the command line, and hands over to efi_stub_entry, which has the kernel unpacked
// into a buffer of its own, leaves boot services and jumps to the kernel. Neither returns: the boot ends in
// the kernel or, while boot services last, in the firmware's Exit with the failing status.
//
// After the first ExitBootServices call the firmware console and Exit are gone. A failure from that point on
// (an unexpected ExitBootServices answer, a failed refetch or second exit, an address-range table that does
// not fit) leaves nothing to report to and nobody to return to, and a kernel handed a partial memory
// description could lose data: the stub then stops the processor for good (stub_halt_forever).
#include "efi_stub/boot/efi_entry.h"

#include "decompressor/block_pointer.h"
#include "decompressor/image_payload.h"
#include "lib/string_routines.h"
#include "decompressor/unpack_kernel.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/display/display_step.h"
#include "efi_stub/memory/exit_boot.h"
#include "efi_stub/initrd/initrd_loader.h"
#include "efi_stub/memory/kernel_code_attributes.h"
#include "efi_stub/options/load_options.h"
#include "efi_stub/memory/page_allocation.h"
#include "efi_stub/pci/pci_option_roms.h"
#include "efi_stub/measured/secure_boot.h"
#include "efi_stub/measured/seed_table.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/boot/stub_leave.h"
#include "efi_stub/options/stub_options.h"
#include "efi_stub/measured/tpm_log_table.h"
#include "image_records.h"

namespace tarno {

namespace {

constexpr uint32_t block_page_bytes = 0x1000;

// The failure exit of the main sequence: the step's message (when it has one), the sequence's own line, Exit.
[[noreturn]] void fail_boot(efi_handle image, efi_status status, const char* step_message) {
    if (step_message) stub_log(step_message);
    stub_log("\0013ERROR: efi_stub_entry() failed!\n");
    stub_exit(image, status);
}

}  // namespace

uint32_t kernel_buffer_bytes(uint32_t window_bytes, uint32_t unpacked_bytes) {
    uint32_t bytes = window_bytes > unpacked_bytes ? window_bytes : unpacked_bytes;
    return (bytes + 0x1fff) & ~uint32_t(0x1fff);
}

extern "C" void stub_exit(efi_handle image, efi_status status) {
    (void)stub_system_table->BootServices->Exit(image, status, 0, nullptr);
    // Exit does not come back; should a firmware return anyway, there is nothing sound left to do.
    stub_halt_forever();
}

extern "C" void report_decompress_error(const char* message) {
    stub_log("\0014WARNING: Decompression failed: %s\n", message);
}

extern "C" void uefi_image_entry(efi_handle image, efi_system_table* system_table) {
    stub_system_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) stub_exit(image, EFI_INVALID_PARAMETER);

    efi_boot_services* bs = system_table->BootServices;
    efi_status status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&stub_loaded_image));
    if (status != EFI_SUCCESS) {
        stub_log("\0013ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        stub_exit(image, status);
    }

    uint32_t block_address = 0;
    status = alloc_pages_below(block_page_bytes, &block_address, 0xffffffff);
    if (status != EFI_SUCCESS) stub_exit(image, status);
    auto* block = reinterpret_cast<boot_parameter_block*>(uintptr_t(block_address));

    memset(block, 0, sizeof(*block));
    block->header_copy.header_word_1f2 = stub_header_word_1f2;
    block->header_copy.video_mode_request = stub_video_mode_request;
    block->header_copy.loader_id = stub_loader_id;
    block->header_copy.initrd_highest_address = stub_initrd_highest_address;

    // The command line from the load options; its buffer size is not needed here.
    uint32_t line_bytes = 0;
    char* line = load_options_to_cmdline(stub_loaded_image, &line_bytes);
    if (!line) {
        release_allocated_pages(block_page_bytes, block_address);
        stub_exit(image, EFI_OUT_OF_RESOURCES);
    }
    block->header_copy.command_line_address = uint32_t(uintptr_t(line));
    block->command_line_address_high = 0;

    efi_stub_entry(image, system_table, block);
}

extern "C" void efi_stub_entry(efi_handle image, efi_system_table* system_table, boot_parameter_block* block) {
    boot_parameter_block_ptr = block;
    stub_system_table = system_table;
    efi_boot_services* bs = system_table->BootServices;

    // Without the protocol the pointer stays NULL; the kernel-code attribute step acts on that.
    (void)bs->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                             reinterpret_cast<void**>(&memory_attribute_protocol));

    efi_status status = scan_stub_options(
        reinterpret_cast<const char*>(uintptr_t(block->header_copy.command_line_address)));
    if (status != EFI_SUCCESS) fail_boot(image, status, "\0013ERROR: Failed to parse options\n");
    if (opt_mem_encrypt > 0) block->header_copy.extended_load_flags |= memory_encryption_requested;

    const image_size_record& sizes = image_size_values();
    const uint32_t buffer_bytes = kernel_buffer_bytes(sizes.window_bytes, sizes.unpacked_bytes);
    uint32_t kernel_buffer = 0;
    status = alloc_aligned_slot(buffer_bytes, kernel_buffer_alignment, &kernel_buffer, 0,
                                           EfiLoaderCode, kernel_buffer_lowest, kernel_buffer_highest);
    if (status != EFI_SUCCESS) fail_boot(image, status, "\0013ERROR: Failed to decompress kernel\n");

    const uint32_t entry_offset = unpack_kernel(kernel_buffer, kernel_link_base, report_decompress_error, nullptr);
    if (entry_offset == unpack_failed) {
        release_allocated_pages(buffer_bytes, kernel_buffer);
        fail_boot(image, EFI_LOAD_ERROR, "\0013ERROR: Failed to decompress kernel\n");
    }

    // The kernel's code read-only and executable; a refusal leaves the buffer allocated.
    status = make_range_executable(kernel_buffer, sizes.kernel_code_bytes);
    if (status != EFI_SUCCESS) fail_boot(image, status, "\0013ERROR: Failed to decompress kernel\n");

    // The initrd step prints its own failure; an entry of length 0 is no initrd.
    initrd_table_entry* initrd = nullptr;
    status = load_initial_ramdisk(stub_loaded_image, block->header_copy.initrd_highest_address, 0xffffffff, &initrd);
    if (status != EFI_SUCCESS) fail_boot(image, status, nullptr);
    if (initrd && initrd->loaded_initrd_length != 0) {
        block->header_copy.initrd_load_address = initrd->loaded_initrd_address;
        block->header_copy.initrd_byte_size = initrd->loaded_initrd_length;
        block->initrd_load_address_high = 0;
        block->initrd_byte_size_high = 0;
    }

    block->secure_boot_state = query_secure_boot_state();
    // Neither table is needed to boot: their outcomes are not looked at.
    (void)install_seed_table();
    install_tpm_log_table();

    // The display description; nothing in it ends the boot.
    describe_display(&block->display);

    collect_pci_option_roms(block);

    status = exit_boot(block, image);
    if (status != EFI_SUCCESS) {
        if (exit_boot_services_was_called(block)) stub_halt_forever();
        fail_boot(image, status, "\0013ERROR: exit_boot() failed!\n");
    }

    stub_kernel_jump(kernel_buffer + entry_offset, kernel_buffer, block);
}

}  // namespace tarno
