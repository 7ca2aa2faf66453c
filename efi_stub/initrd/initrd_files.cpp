// A file is found on the volume of the device path that its name converts to, when the firmware converts
// it and has a file system there; otherwise on the image's own volume. The block that holds the files grows
// by replacement: when the total crosses into a new page, a larger block is taken, the files so far are
// copied over and the old block is given back, so all files always lie in one piece.
#include "efi_stub/initrd/initrd_files.h"

#include "lib/string_routines.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/initrd/file_path_node.h"
#include "efi_stub/initrd/initrd_option_search.h"
#include "efi_stub/options/load_options.h"
#include "efi_stub/memory/page_allocation.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

efi_device_path_from_text_protocol* text_to_path_protocol;

namespace {

// Totals above this would wrap when raised to whole pages.
constexpr uint32_t files_total_limit = 0xfffff000;

// The per-call EFI_FILE_INFO buffer; its FileName area also holds the name of the file being worked on.
union file_info_area {
    efi_file_info info;
    uint8_t bytes[file_info_buffer_bytes];
};
static_assert(sizeof(file_info_area) == file_info_buffer_bytes);
static_assert(efi_file_info_fixed_bytes + 2 * (option_file_name_max_units + 1) == file_info_buffer_bytes);

uint32_t page_round(uint32_t bytes) { return ((bytes - 1) | 0xfff) + 1; }

void close_file(efi_file_protocol* file) { (void)file->Close(file); }

// The files loaded so far and the block that holds them.
struct files_state {
    uint32_t block = 0;        // address of the page block, 0 while none is allocated
    uint32_t block_bytes = 0;  // the size the block was allocated for (its pages)
    uint32_t total = 0;        // bytes of all files so far, from the block's start

    efi_status fail(efi_status status) {
        if (block) release_allocated_pages(block_bytes, block);
        return status;
    }
};

efi_status open_boot_volume(const efi_loaded_image_protocol* loaded_image, efi_file_protocol** root) {
    efi_simple_file_system_protocol* file_system = nullptr;
    efi_status status = stub_boot_services()->HandleProtocol(loaded_image->DeviceHandle,
                                                             &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                             reinterpret_cast<void**>(&file_system));
    if (status != EFI_SUCCESS) {
        stub_log("\0013ERROR: Failed to handle fs_proto\n");
        return status;
    }
    status = file_system->OpenVolume(file_system, root);
    if (status != EFI_SUCCESS) stub_log("\0013ERROR: Failed to open volume\n");
    return status;
}

// Opens the root of the volume that the name leads to. On the device-path road the name is replaced by the
// text of the file-path node that follows the file system's part of the path.
efi_status open_volume_for(const efi_loaded_image_protocol* loaded_image, char16_t* name,
                           efi_file_protocol** root) {
    efi_boot_services* bs = stub_boot_services();
    if (!text_to_path_protocol &&
        bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                           reinterpret_cast<void**>(&text_to_path_protocol)) != EFI_SUCCESS)
        text_to_path_protocol = nullptr;
    if (!text_to_path_protocol) return open_boot_volume(loaded_image, root);

    efi_device_path_protocol* path = text_to_path_protocol->ConvertTextToDevicePath(name);
    if (!path) return open_boot_volume(loaded_image, root);

    efi_device_path_protocol* rest = path;
    efi_handle handle = nullptr;
    efi_simple_file_system_protocol* file_system = nullptr;
    if (bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle) != EFI_SUCCESS ||
        bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&file_system)) !=
            EFI_SUCCESS) {
        (void)bs->FreePool(path);
        return open_boot_volume(loaded_image, root);
    }
    if (!copy_file_path_node(rest, name)) {
        stub_log("\0014WARNING: Unexpected device path node type: (%x, %x)\n", unsigned(rest->Type),
                 unsigned(rest->SubType));
        (void)bs->FreePool(path);
        return EFI_LOAD_ERROR;
    }
    (void)bs->FreePool(path);

    efi_status status = file_system->OpenVolume(file_system, root);
    if (status == EFI_SUCCESS) return status;
    stub_log("\0013ERROR: Failed to open volume\n");
    if (status == EFI_UNSUPPORTED || status == EFI_NOT_FOUND) return open_boot_volume(loaded_image, root);
    return status;
}

// Makes the block large enough for `size` more bytes. On failure the block so far stays as it was; the
// caller closes the file and the volume.
efi_status make_room(files_state& files, uint32_t size, uint32_t soft_limit, uint32_t hard_limit) {
    const uint32_t new_total = files.total + size;
    if (page_round(new_total) <= page_round(files.total)) return EFI_SUCCESS;

    uint32_t block = 0;
    efi_status status;
    if (soft_limit < hard_limit) {
        status = alloc_pages_below(new_total, &block, soft_limit);
        if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(new_total, &block, hard_limit);
    } else {
        status = alloc_pages_below(new_total, &block, hard_limit);
    }
    if (status != EFI_SUCCESS) return status;
    if (files.block) {
        memcpy(reinterpret_cast<void*>(uintptr_t(block)), reinterpret_cast<const void*>(uintptr_t(files.block)),
               files.total);
        release_allocated_pages(files.block_bytes, files.block);
    }
    files.block = block;
    files.block_bytes = new_total;
    return EFI_SUCCESS;
}

// Reads `size` bytes of the file to the end of the files so far. A Read that brings nothing before the
// size is reached, or claims more than it was asked for, fails like a refused one.
efi_status read_file(efi_file_protocol* file, uint8_t* destination, uint32_t size, uint32_t chunk) {
    uint32_t left = size;
    while (left) {
        const uint32_t asked = left < chunk ? left : chunk;
        efi_uintn got = asked;
        efi_status status = file->Read(file, &got, destination);
        if (status != EFI_SUCCESS) return status;
        if (got == 0 || got > asked) return EFI_LOAD_ERROR;
        destination += got;
        left -= got;
    }
    return EFI_SUCCESS;
}

}  // namespace

efi_status load_files_from_option(const efi_loaded_image_protocol* loaded_image, const char16_t* option_name,
                                  int32_t option_name_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* load_address, uint32_t* load_size) {
    if (!load_address || !load_size) return EFI_INVALID_PARAMETER;

    const void* options = loaded_image->LoadOptions;
    uint32_t options_bytes = loaded_image->LoadOptionsSize;
    unwrap_load_option(&options, &options_bytes);
    const uint8_t* text = static_cast<const uint8_t*>(options);
    uint32_t remaining = text ? options_bytes / 2 : 0;

    const uint32_t chunk = opt_nochunk ? 0xffffffffu : read_chunk_default_bytes;
    files_state files;
    alignas(8) file_info_area info_area;
    char16_t* name = info_area.info.FileName;

    for (;;) {
        const uint32_t consumed = next_option_file_name(text, remaining, option_name, option_name_bytes, name);
        if (consumed == 0) break;
        text += 2 * consumed;
        remaining -= consumed;
        // An empty name (the option's text at the end of options that end in their NUL, or only separators)
        // names no file: opening "" would fail the boot, or open the volume's root directory.
        if (name[0] == 0) continue;

        efi_file_protocol* volume_root = nullptr;
        efi_status status = open_volume_for(loaded_image, name, &volume_root);
        if (status != EFI_SUCCESS) return files.fail(status);

        for (char16_t* p = name; *p; ++p)
            if (*p == u'/') *p = u'\\';

        efi_file_protocol* file = nullptr;
        status = volume_root->Open(volume_root, &file, name, EFI_FILE_MODE_READ, 0);
        if (status != EFI_SUCCESS) {
            stub_log("\0013ERROR: Failed to open file: %ls\n", name);
            close_file(volume_root);
            return files.fail(status);
        }

        efi_uintn info_bytes = file_info_buffer_bytes;
        status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_bytes, &info_area);
        if (status != EFI_SUCCESS) {
            stub_log("\0013ERROR: Failed to get file info\n");
            close_file(file);
            close_file(volume_root);
            return files.fail(status);
        }
        const uint64_t file_size = info_area.info.FileSize;
        const uint32_t size = static_cast<uint32_t>(file_size);

        // A file that the 32-bit block cannot hold (with the files before it) is refused before any read.
        if ((file_size >> 32) != 0 || size > files_total_limit - files.total) {
            stub_log("\0013ERROR: Initrd files too large: %u bytes so far\n", files.total);
            close_file(file);
            close_file(volume_root);
            return files.fail(EFI_OUT_OF_RESOURCES);
        }

        status = make_room(files, size, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            stub_log("\0013ERROR: Failed to allocate memory for files\n");
            close_file(file);
            close_file(volume_root);
            return files.fail(status);
        }

        status = read_file(file, reinterpret_cast<uint8_t*>(uintptr_t(files.block + files.total)), size, chunk);
        if (status != EFI_SUCCESS) {
            stub_log("\0013ERROR: Failed to read file\n");
            close_file(file);
            close_file(volume_root);
            return files.fail(status);
        }

        close_file(file);
        close_file(volume_root);
        files.total += size;
    }

    *load_address = files.block;
    *load_size = files.total;
    return files.total ? EFI_SUCCESS : EFI_NOT_READY;
}

}  // namespace tarno
