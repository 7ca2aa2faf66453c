#include "efi_stub/boot/config_table.h"

#include "lib/string_routines.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

void* find_config_table(efi_guid guid) {
    const efi_system_table* st = stub_system_table;
    const efi_configuration_table* entries = st->ConfigurationTable;
    for (efi_uintn i = 0; i < st->NumberOfTableEntries; ++i)
        if (memcmp(&entries[i].VendorGuid, &guid, sizeof guid) == 0) return entries[i].VendorTable;
    return nullptr;
}

}  // namespace tarno
