// The node that follows a file system's part of a converted device path, as the initrd file loader reads
// it: any type, subtype and length (kept within the bytes the node really has), any text. Only a file-path
// node is copied, and its name always ends inside the 256-unit FileName area.
#include <cstdint>
#include <cstring>
#include <memory>

#include "efi_stub/initrd/file_path_node.h"
#include "efi_stub/initrd/initrd_option_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 0xffff) return 0;
    std::unique_ptr<uint8_t[]> node(new uint8_t[size]);
    memcpy(node.get(), data, size);
    // The declared length may be anything up to the node's real size.
    uint32_t length = node[2] | (node[3] << 8);
    if (length > size) length = static_cast<uint32_t>(size);
    node[2] = uint8_t(length);
    node[3] = uint8_t(length >> 8);
    std::unique_ptr<char16_t[]> name(new char16_t[tarno::option_file_name_max_units + 1]);
    const auto* header = reinterpret_cast<const tarno::efi_device_path_protocol*>(node.get());
    const bool copied = tarno::copy_file_path_node(header, name.get());
    if (copied != (node[0] == 4 && node[1] == 4)) __builtin_trap();
    if (copied) {
        uint32_t len = 0;
        while (len <= tarno::option_file_name_max_units && name[len] != 0) ++len;
        if (len > tarno::option_file_name_max_units) __builtin_trap();
    }
    return 0;
}
