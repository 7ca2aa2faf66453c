// A key stroke or a relative timer, whichever signals first.
#include "efi_stub/console/key_wait.h"

#include "efi_stub/boot/stub_globals.h"

namespace tarno {

efi_status wait_for_key_or_timeout(uint32_t timeout_microseconds, efi_input_key* key) {
    efi_simple_text_input_protocol* con_in = stub_system_table->ConIn;
    if (!con_in) return EFI_UNSUPPORTED;
    efi_boot_services* bs = stub_boot_services();

    efi_event timer = nullptr;
    efi_status status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) return status;

    // The timer counts in units of 100 ns.
    status = bs->SetTimer(timer, TimerRelative, uint64_t(timeout_microseconds) * 10);
    if (status == EFI_SUCCESS) {
        efi_event events[2] = {con_in->WaitForKey, timer};
        efi_uintn index = 0;
        status = bs->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS) status = index == 1 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
    }
    (void)bs->CloseEvent(timer);
    return status;
}

}  // namespace tarno
