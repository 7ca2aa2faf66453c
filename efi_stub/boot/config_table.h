// Lookup of a firmware configuration table by GUID.
#pragma once

#include "efi_stub/efi/efi.h"

namespace tarno {

// The VendorTable of the first entry of the system table's configuration table whose VendorGuid is `guid`,
// or NULL when there is none.
void* find_config_table(efi_guid guid);

}  // namespace tarno
