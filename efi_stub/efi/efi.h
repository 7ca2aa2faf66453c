// Our UEFI definitions, 32-bit layout: include this one header.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_boot_services.h"
#include "efi_stub/efi/efi_console.h"
#include "efi_stub/efi/efi_device_path.h"
#include "efi_stub/efi/efi_file.h"
#include "efi_stub/efi/efi_guids.h"
#include "efi_stub/efi/efi_loaded_image.h"
#include "efi_stub/efi/efi_memory.h"
#include "efi_stub/efi/efi_memory_attribute.h"
#include "efi_stub/efi/efi_runtime_services.h"
#include "efi_stub/efi/efi_system_table.h"
#include "efi_stub/efi/efi_tcg2.h"
