#include "efi_stub/boot/stub_globals.h"

namespace tarno {

efi_system_table* stub_system_table;
efi_loaded_image_protocol* stub_loaded_image;
efi_memory_attribute_protocol* memory_attribute_protocol;

}  // namespace tarno
