#include "decompressor/decompressor_main.h"

#include "decompressor/acpi_root.h"
#include "decompressor/block_cleanup.h"
#include "decompressor/block_pointer.h"
#include "decompressor/cmdline_search.h"
#include "decompressor/console.h"
#include "decompressor/stage_heap.h"
#include "decompressor/unpack_kernel.h"
#include "image_records.h"

namespace tarno {

void apply_memory_encryption_request(boot_parameter_block* block) {
    const int32_t on = block_flag_position("mem_encrypt=on");
    const int32_t off = block_flag_position("mem_encrypt=off");
    if (on > off) block->header_copy.extended_load_flags |= memory_encryption_requested;
}

void console_setup_from_block(const boot_parameter_block* block) {
    if (block->display.video_mode_number == video_mode_monochrome) {
        video_port = video_port_monochrome;
        video_memory = video_memory_monochrome;
    } else {
        video_port = video_port_colour;
        video_memory = video_memory_colour;
    }
    screen_lines = block->display.text_rows;
    screen_columns = block->display.text_columns;
}

void check_output_addresses(uint32_t output_base, uint32_t heap_address) {
    if (output_base & (output_alignment_floor - 1))
        halt_with_message("Destination physical address inappropriately aligned");
    if (heap_address > stage_heap_highest_address) halt_with_message("Destination address too large");
}

extern "C" uint32_t decompressor_main(boot_parameter_block* block, uint32_t output_base) {
    boot_parameter_block_ptr = block;
    block->header_copy.load_option_flags &= uint8_t(~load_flag_cleared_by_stage);
    apply_memory_encryption_request(block);
    // After the two header bits, which lie in a kept range and so survive.
    if (block->cleanup_marker != 0) bp_cleanup_block(block);

    // The console, port table and screen are set together, before any output.
    console_setup_from_block(block);
    port_io_table.read_byte = port_read_byte;
    port_io_table.write_byte = port_write_byte;
    port_io_table.write_word = port_write_word;

    // After the console (its halts can be shown) and after the cleanup (which dropped a preset value).
    block->acpi_root_pointer = find_acpi_root_pointer();

    const uintptr_t heap_address = reinterpret_cast<uintptr_t>(stage_heap_area);
    stage_heap_base = heap_address;
    stage_heap_limit = heap_address + stage_heap_area_bytes;

    check_output_addresses(output_base, uint32_t(heap_address));

    const uint32_t entry_offset = unpack_kernel(output_base, kernel_link_base, halt_with_message, block);
    // Every reported failure halts inside unpack_kernel. The one failure without a report, a probability
    // model that does not fit the stage heap, cannot happen with the image's own payload; should it ever,
    // halt here rather than jump to output_base - 1.
    if (entry_offset == unpack_failed) halt_with_message("Not enough stage heap to unpack the kernel");
    return output_base + entry_offset;
}

}  // namespace tarno
