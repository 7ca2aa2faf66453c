#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/utf8_append.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarno::fake {

namespace {

// Firmware entry points receive no context argument, so they can reach the object's state only
// through a global. The constructor sets it and the destructor clears it.
firmware* live_firmware = nullptr;

// Aborts instead of recording a test failure because there is no object to return a reference to,
// and the entries have no way to go on without one.
firmware& fw() {
    if (!live_firmware) {
        fprintf(stderr, "fake firmware: a firmware entry was called with no live double\n");
        abort();
    }
    return *live_firmware;
}

// A bytewise compare is enough because a GUID is 16 bytes with no padding between its fields.
bool guid_eq(const efi_guid& a, const efi_guid& b) { return memcmp(&a, &b, sizeof a) == 0; }

constexpr uint64_t ram_attributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr uint8_t fresh_memory_pattern = 0xaf;   // what newly allocated pages and pools hold
constexpr uint8_t descriptor_padding = 0xa5;     // the bytes between sizeof(descriptor) and DescriptorSize

// Expands to an early return from the entry, so an injected or refused call leaves the model
// untouched apart from what enter() itself records. It needs a function that returns efi_status;
// the void entries and Exit call enter() by hand.
#define ENTER(s)                                                      \
    do {                                                              \
        if (auto injected = fw().enter(service::s)) return *injected; \
    } while (0)

// ---- Boot-services entries: real EFIAPI routines in our table layout ----
efi_tpl EFIAPI raise_tpl_entry(efi_tpl tpl) {
    (void)fw().enter(service::RaiseTPL);
    return tpl;
}
// There is no status to hand back, so a fault aimed at this service is recorded in the call log
// but changes nothing the caller can see.
void EFIAPI restore_tpl_entry(efi_tpl) { (void)fw().enter(service::RestoreTPL); }
efi_status EFIAPI allocate_pages_entry(efi_allocate_type t, efi_memory_type m, efi_uintn n, efi_physical_address* a) {
    ENTER(AllocatePages);
    return fw().allocate_pages(t, m, n, a);
}
efi_status EFIAPI free_pages_entry(efi_physical_address a, efi_uintn n) {
    ENTER(FreePages);
    return fw().free_pages(a, n);
}
efi_status EFIAPI get_memory_map_entry(efi_uintn* s, efi_memory_descriptor* m, efi_uintn* k, efi_uintn* d,
                                       uint32_t* v) {
    ENTER(GetMemoryMap);
    return fw().get_memory_map(s, m, k, d, v);
}
efi_status EFIAPI allocate_pool_entry(efi_memory_type t, efi_uintn s, void** b) {
    ENTER(AllocatePool);
    return fw().allocate_pool(t, s, b);
}
efi_status EFIAPI free_pool_entry(void* b) {
    ENTER(FreePool);
    return fw().free_pool(b);
}
efi_status EFIAPI create_event_entry(uint32_t t, efi_tpl p, efi_event_notify f, void* c, efi_event* e) {
    ENTER(CreateEvent);
    return fw().create_event(t, p, f, c, e);
}
efi_status EFIAPI set_timer_entry(efi_event e, efi_timer_delay t, uint64_t when) {
    ENTER(SetTimer);
    return fw().set_timer(e, t, when);
}
efi_status EFIAPI wait_for_event_entry(efi_uintn n, efi_event* e, efi_uintn* i) {
    ENTER(WaitForEvent);
    return fw().wait_for_event(n, e, i);
}
efi_status EFIAPI signal_event_entry(efi_event e) {
    ENTER(SignalEvent);
    return fw().signal_event(e);
}
efi_status EFIAPI close_event_entry(efi_event e) {
    ENTER(CloseEvent);
    return fw().close_event(e);
}
efi_status EFIAPI check_event_entry(efi_event e) {
    ENTER(CheckEvent);
    return fw().check_event(e);
}
efi_status EFIAPI handle_protocol_entry(efi_handle h, const efi_guid* g, void** i) {
    ENTER(HandleProtocol);
    return fw().handle_protocol(h, g, i);
}
efi_status EFIAPI locate_handle_entry(efi_locate_search_type t, const efi_guid* g, void* k, efi_uintn* s,
                                      efi_handle* b) {
    ENTER(LocateHandle);
    return fw().locate_handle(t, g, k, s, b);
}
efi_status EFIAPI locate_device_path_entry(const efi_guid* g, efi_device_path_protocol** p, efi_handle* d) {
    ENTER(LocateDevicePath);
    return fw().locate_device_path(g, p, d);
}
efi_status EFIAPI install_configuration_table_entry(const efi_guid* g, void* t) {
    ENTER(InstallConfigurationTable);
    return fw().install_configuration_table(g, t);
}
efi_status EFIAPI exit_entry(efi_handle h, efi_status s, efi_uintn n, char16_t* d) {
    // Exit is never answered with an injected failure: it does not come back.
    (void)fw().enter(service::Exit);
    return fw().exit(h, s, n, d);
}
efi_status EFIAPI exit_boot_services_entry(efi_handle h, efi_uintn k) {
    ENTER(ExitBootServices);
    return fw().exit_boot_services(h, k);
}
efi_status EFIAPI stall_entry(efi_uintn us) {
    ENTER(Stall);
    return fw().stall(us);
}
// Accepted without effect: no watchdog is modelled, so the arguments are dropped and the call
// shows up only in the log.
efi_status EFIAPI set_watchdog_timer_entry(efi_uintn, uint64_t, efi_uintn, char16_t*) {
    ENTER(SetWatchdogTimer);
    return EFI_SUCCESS;
}
efi_status EFIAPI connect_controller_entry(efi_handle, efi_handle*, efi_device_path_protocol*, efi_boolean) {
    ENTER(ConnectController);
    return EFI_SUCCESS;
}
efi_status EFIAPI disconnect_controller_entry(efi_handle c, efi_handle d, efi_handle ch) {
    ENTER(DisconnectController);
    return fw().disconnect_controller(c, d, ch);
}
// Shares the HandleProtocol lookup. The agent, controller and attributes are ignored, so opening
// tracks no users and CloseProtocol has nothing to undo.
efi_status EFIAPI open_protocol_entry(efi_handle h, const efi_guid* g, void** i, efi_handle, efi_handle, uint32_t) {
    ENTER(OpenProtocol);
    return fw().handle_protocol(h, g, i);
}
efi_status EFIAPI close_protocol_entry(efi_handle, const efi_guid*, efi_handle, efi_handle) {
    ENTER(CloseProtocol);
    return EFI_SUCCESS;
}
efi_status EFIAPI protocols_per_handle_entry(efi_handle h, efi_guid*** b, efi_uintn* n) {
    ENTER(ProtocolsPerHandle);
    return fw().protocols_per_handle(h, b, n);
}
efi_status EFIAPI locate_handle_buffer_entry(efi_locate_search_type t, const efi_guid* g, void* k, efi_uintn* n,
                                             efi_handle** b) {
    ENTER(LocateHandleBuffer);
    return fw().locate_handle_buffer(t, g, k, n, b);
}
efi_status EFIAPI locate_protocol_entry(const efi_guid* g, void* r, void** i) {
    ENTER(LocateProtocol);
    return fw().locate_protocol(g, r, i);
}
// Computes the usual reflected CRC-32 bit by bit, without a table. The ASCII text "123456789"
// gives 0xcbf43926. An empty buffer is refused, not answered with a checksum of nothing.
efi_status EFIAPI calculate_crc32_entry(const void* data, efi_uintn size, uint32_t* crc) {
    ENTER(CalculateCrc32);
    if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
    uint32_t c = 0xffffffffu;
    for (efi_uintn i = 0; i < size; ++i) {
        c ^= static_cast<const uint8_t*>(data)[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in exactly when a one bit is shifted out. The result is stored after the last
        // byte is read, so crc may point into the checksummed data itself.
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    *crc = ~c;
    return EFI_SUCCESS;
}
void EFIAPI copy_mem_entry(void* d, const void* s, efi_uintn n) {
    // With no status to return, an injected fault shows up as a copy that did not happen. memmove
    // is needed because CopyMem callers may pass overlapping ranges.
    if (!fw().enter(service::CopyMem)) memmove(d, s, n);
}
void EFIAPI set_mem_entry(void* b, efi_uintn n, uint8_t v) {
    if (!fw().enter(service::SetMem)) memset(b, v, n);
}
// The slots the double does not implement: reaching one is a test failure.
efi_status EFIAPI unsupported_boot_service(...) {
    // enter() answers this service itself with a violation and EFI_UNSUPPORTED, so control does
    // not get past this line. The runtime twin below works the same way.
    ENTER(UnsupportedBootService);
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI unsupported_runtime_service(...) {
    ENTER(UnsupportedRuntimeService);
    return EFI_UNSUPPORTED;
}

// ---- Runtime services ----
efi_status EFIAPI get_variable_entry(const char16_t* n, const efi_guid* g, uint32_t* a, efi_uintn* s, void* d) {
    ENTER(GetVariable);
    return fw().get_variable(n, g, a, s, d);
}
efi_status EFIAPI set_variable_entry(const char16_t* n, const efi_guid* g, uint32_t a, efi_uintn s, const void* d) {
    fw().record_variable_write(n, g, a, s, d);
    ENTER(SetVariable);
    return fw().set_variable(n, g, a, s, d);
}
efi_status EFIAPI get_next_variable_name_entry(efi_uintn* s, char16_t* n, efi_guid* g) {
    ENTER(GetNextVariableName);
    return fw().get_next_variable_name(s, n, g);
}

// ---- Console ----
efi_status EFIAPI output_string_entry(efi_simple_text_output_protocol*, const char16_t* text) {
    ENTER(OutputString);
    return fw().output_string(text);
}
efi_status EFIAPI con_out_reset_entry(efi_simple_text_output_protocol*, efi_boolean) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_test_string_entry(efi_simple_text_output_protocol*, const char16_t*) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_query_mode_entry(efi_simple_text_output_protocol*, efi_uintn mode, efi_uintn* c,
                                           efi_uintn* r) {
    ENTER(ConOutOther);
    // Mode 0, at 80 by 25, is the one text mode on offer. It has to agree with con_out_mode_ in
    // build_tables() and with what SetMode accepts.
    if (mode != 0) return EFI_UNSUPPORTED;
    *c = 80;
    *r = 25;
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_set_mode_entry(efi_simple_text_output_protocol*, efi_uintn mode) {
    ENTER(ConOutOther);
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
efi_status EFIAPI con_out_set_attribute_entry(efi_simple_text_output_protocol*, efi_uintn) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_clear_screen_entry(efi_simple_text_output_protocol*) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_set_cursor_entry(efi_simple_text_output_protocol*, efi_uintn, efi_uintn) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_out_enable_cursor_entry(efi_simple_text_output_protocol*, efi_boolean) {
    ENTER(ConOutOther);
    return EFI_SUCCESS;
}
efi_status EFIAPI con_in_reset_entry(efi_simple_text_input_protocol*, efi_boolean) {
    ENTER(ConInReset);
    return EFI_SUCCESS;
}
efi_status EFIAPI read_key_stroke_entry(efi_simple_text_input_protocol*, efi_input_key* key) {
    ENTER(ReadKeyStroke);
    return fw().read_key_stroke(key);
}

#undef ENTER

// Gives the shared stub the pointer type of a particular table slot. One body can stand behind
// many signatures because it reads none of its arguments.
template <typename F>
F as_slot(efi_status(EFIAPI* f)(...)) {
    return reinterpret_cast<F>(f);
}

}  // namespace

const char* service_name(service s) {
    // Indexed by the numeric value of the enum, so the order here must follow the order of the
    // service enumerators. The assertion below compares only the number of entries; two names in
    // swapped places would still compile and mislabel failures.
    static const char* const names[] = {
        "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
        "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent", "HandleProtocol",
        "LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "Exit", "ExitBootServices", "Stall",
        "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
        "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol", "CalculateCrc32", "CopyMem", "SetMem",
        "(unsupported boot service)", "GetVariable", "SetVariable", "GetNextVariableName",
        "(unsupported runtime service)", "OutputString", "ConOut member", "ReadKeyStroke", "ConIn.Reset",
        "protocol member"};
    static_assert(sizeof names / sizeof names[0] == static_cast<unsigned>(service::count));
    return names[static_cast<unsigned>(s)];
}

// Decodes one-, two- and three-byte UTF-8 sequences into single UTF-16 units. A lead byte of a
// longer sequence, a stray continuation byte or a sequence cut off by the end of the text becomes
// U+FFFD, one per byte, so a four-byte character turns into four of them.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            out += char16_t(c);
            i += 1;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < text.size()) {
            // Worked example: the bytes c3 a9 give (0x03 << 6) | 0x29 = 0xe9, and in the
            // three-byte branch e2 82 ac gives 0x2000 | 0x80 | 0x2c = 0x20ac.
            out += char16_t(((c & 0x1f) << 6) | (text[i + 1] & 0x3f));
            i += 2;
        } else if ((c & 0xf0) == 0xe0 && i + 2 < text.size()) {
            out += char16_t(((c & 0x0f) << 12) | ((text[i + 1] & 0x3f) << 6) | (text[i + 2] & 0x3f));
            i += 3;
        } else {
            out += u'\ufffd';
            i += 1;
        }
    }
    return out;
}

// Null while no double is alive, unlike fw(), which aborts in that case.
firmware* firmware::current() { return live_firmware; }

// Claims the global slot, maps the window, lays out the default memory map and then builds the
// tables. A second live object is refused because the entries could not tell which one a call was
// meant for, and both would want the same fixed address range.
firmware::firmware() {
    if (live_firmware) {
        fprintf(stderr, "fake firmware: only one double may live at a time\n");
        abort();
    }
    // The window sits at fixed addresses so that a physical address handed out by AllocatePages
    // can be dereferenced as an ordinary pointer by the code under test. MAP_FIXED_NOREPLACE
    // refuses to displace an existing mapping, and MAP_NORESERVE avoids reserving swap for a large
    // range that is mostly never touched.
    void* p = mmap(reinterpret_cast<void*>(uintptr_t(window_base)), window_end - window_base,
                   PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // Comparing with the wanted address covers both a failed mmap and a kernel that treats the
    // no-replace flag as a mere hint and maps somewhere else.
    if (p != reinterpret_cast<void*>(uintptr_t(window_base))) {
        fprintf(stderr, "fake firmware: cannot map the physical-memory window at 0x%x\n", window_base);
        abort();
    }
    live_firmware = this;

    // A machine of the kind we boot on: low memory, a large conventional range, the firmware's own pages,
    // runtime and ACPI memory at the top of the window, and flash at the top of the 4 GiB space.
    map_ = {
        {EfiBootServicesData, 0x0, 1, ram_attributes},
        {EfiConventionalMemory, 0x1000, 0x9f, ram_attributes},
        {EfiConventionalMemory, 0x100000, (0x1e000000 - 0x100000) / EFI_PAGE_SIZE, ram_attributes},
        {EfiBootServicesData, 0x1e000000, 0x1000, ram_attributes},
        {EfiBootServicesCode, 0x1f000000, 0x400, ram_attributes},
        {EfiRuntimeServicesData, 0x1f400000, 0x400, ram_attributes | EFI_MEMORY_RUNTIME},
        {EfiACPIReclaimMemory, 0x1f800000, 0x400, ram_attributes},
        {EfiACPIMemoryNVS, 0x1fc00000, 0x300, ram_attributes},
        {EfiMemoryMappedIO, 0xffc00000, 0x400, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
    };

    // Handles come before build_tables(), which copies the console and device handles into the
    // system table and the loaded-image protocol.
    image_handle_ = new_handle();
    device_handle_ = new_handle();
    console_handle_ = new_handle();
    build_tables();
    install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
    // The interface is null on purpose to the lookups: this protocol is found by its GUID alone,
    // which has_protocol() can report while protocol_on() cannot tell it from an absent one.
    install_protocol(console_handle_, console_output_marker_guid, nullptr);
}

firmware::~firmware() {
    // Pools the code under test left allocated are released here, so a test that checks for leaks
    // has to ask live_pools() before the object goes away. Pages need no such walk because they
    // lie inside the window unmapped next.
    for (auto& [address, block] : pools_) free(block.address);
    munmap(reinterpret_cast<void*>(uintptr_t(window_base)), window_end - window_base);
    live_firmware = nullptr;
}

// Fills the tables with pointers to the entry functions above and to members of this object. Since
// the tables refer back into the object, it must stay at one address for as long as anything uses
// them.
void firmware::build_tables() {
    static const char16_t vendor[] = u"Tarno test firmware";
    // The element count includes the terminating NUL, 20 units for these 19 characters, which
    // FirmwareVendor needs as a NUL-terminated string.
    vendor_.assign(vendor, vendor + sizeof vendor / sizeof vendor[0]);

    efi_boot_services& bs = boot_services_;
    // The last two header fields, the checksum and the reserved word, stay zero, here and in the
    // runtime and system tables.
    bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(efi_boot_services), 0, 0};
    bs.RaiseTPL = raise_tpl_entry;
    bs.RestoreTPL = restore_tpl_entry;
    bs.AllocatePages = allocate_pages_entry;
    bs.FreePages = free_pages_entry;
    bs.GetMemoryMap = get_memory_map_entry;
    bs.AllocatePool = allocate_pool_entry;
    bs.FreePool = free_pool_entry;
    bs.CreateEvent = create_event_entry;
    bs.SetTimer = set_timer_entry;
    bs.WaitForEvent = wait_for_event_entry;
    bs.SignalEvent = signal_event_entry;
    bs.CloseEvent = close_event_entry;
    bs.CheckEvent = check_event_entry;
    // Slots without an implementation get a stub and not null, so a call to one is reported as a
    // test failure instead of crashing the process.
    bs.InstallProtocolInterface = as_slot<decltype(bs.InstallProtocolInterface)>(unsupported_boot_service);
    bs.ReinstallProtocolInterface = as_slot<decltype(bs.ReinstallProtocolInterface)>(unsupported_boot_service);
    bs.UninstallProtocolInterface = as_slot<decltype(bs.UninstallProtocolInterface)>(unsupported_boot_service);
    bs.HandleProtocol = handle_protocol_entry;
    bs.Reserved = nullptr;
    bs.RegisterProtocolNotify = as_slot<decltype(bs.RegisterProtocolNotify)>(unsupported_boot_service);
    bs.LocateHandle = locate_handle_entry;
    bs.LocateDevicePath = locate_device_path_entry;
    bs.InstallConfigurationTable = install_configuration_table_entry;
    bs.LoadImage = as_slot<decltype(bs.LoadImage)>(unsupported_boot_service);
    bs.StartImage = as_slot<decltype(bs.StartImage)>(unsupported_boot_service);
    bs.Exit = exit_entry;
    bs.UnloadImage = as_slot<decltype(bs.UnloadImage)>(unsupported_boot_service);
    bs.ExitBootServices = exit_boot_services_entry;
    bs.GetNextMonotonicCount = as_slot<decltype(bs.GetNextMonotonicCount)>(unsupported_boot_service);
    bs.Stall = stall_entry;
    bs.SetWatchdogTimer = set_watchdog_timer_entry;
    bs.ConnectController = connect_controller_entry;
    bs.DisconnectController = disconnect_controller_entry;
    bs.OpenProtocol = open_protocol_entry;
    bs.CloseProtocol = close_protocol_entry;
    bs.OpenProtocolInformation = reinterpret_cast<void*>(unsupported_boot_service);
    bs.ProtocolsPerHandle = protocols_per_handle_entry;
    bs.LocateHandleBuffer = locate_handle_buffer_entry;
    bs.LocateProtocol = locate_protocol_entry;
    bs.InstallMultipleProtocolInterfaces = reinterpret_cast<void*>(unsupported_boot_service);
    bs.UninstallMultipleProtocolInterfaces = reinterpret_cast<void*>(unsupported_boot_service);
    bs.CalculateCrc32 = calculate_crc32_entry;
    bs.CopyMem = copy_mem_entry;
    bs.SetMem = set_mem_entry;
    bs.CreateEventEx = as_slot<decltype(bs.CreateEventEx)>(unsupported_boot_service);

    efi_runtime_services& rs = runtime_services_;
    rs.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(efi_runtime_services), 0, 0};
    rs.GetTime = as_slot<decltype(rs.GetTime)>(unsupported_runtime_service);
    rs.SetTime = as_slot<decltype(rs.SetTime)>(unsupported_runtime_service);
    rs.GetWakeupTime = as_slot<decltype(rs.GetWakeupTime)>(unsupported_runtime_service);
    rs.SetWakeupTime = as_slot<decltype(rs.SetWakeupTime)>(unsupported_runtime_service);
    rs.SetVirtualAddressMap = reinterpret_cast<void*>(unsupported_runtime_service);
    rs.ConvertPointer = reinterpret_cast<void*>(unsupported_runtime_service);
    rs.GetVariable = get_variable_entry;
    rs.GetNextVariableName = get_next_variable_name_entry;
    rs.SetVariable = set_variable_entry;
    rs.GetNextHighMonotonicCount = as_slot<decltype(rs.GetNextHighMonotonicCount)>(unsupported_runtime_service);
    rs.ResetSystem = reinterpret_cast<void*>(unsupported_runtime_service);
    rs.UpdateCapsule = reinterpret_cast<void*>(unsupported_runtime_service);
    rs.QueryCapsuleCapabilities = reinterpret_cast<void*>(unsupported_runtime_service);
    rs.QueryVariableInfo = as_slot<decltype(rs.QueryVariableInfo)>(unsupported_runtime_service);

    con_out_mode_ = {1, 0, 0x07, 0, 0, 1};
    con_out_.Reset = con_out_reset_entry;
    con_out_.OutputString = output_string_entry;
    con_out_.TestString = con_out_test_string_entry;
    con_out_.QueryMode = con_out_query_mode_entry;
    con_out_.SetMode = con_out_set_mode_entry;
    con_out_.SetAttribute = con_out_set_attribute_entry;
    con_out_.ClearScreen = con_out_clear_screen_entry;
    con_out_.SetCursorPosition = con_out_set_cursor_entry;
    con_out_.EnableCursor = con_out_enable_cursor_entry;
    con_out_.Mode = &con_out_mode_;

    // The key event is created before any event of the caller's and differs from those by its key
    // flag: its readiness comes from the key queue, not from a signal. Its address is kept in
    // key_event_ and WaitForKey, so events_ has to be a container that does not move elements when
    // it grows.
    events_.push_back({EVT_NOTIFY_WAIT, true, false, false, false, false, 0});
    key_event_ = &events_.back();
    con_in_.Reset = con_in_reset_entry;
    con_in_.ReadKeyStroke = read_key_stroke_entry;
    con_in_.WaitForKey = key_event_;

    efi_system_table& st = system_table_;
    st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(efi_system_table), 0, 0};
    st.FirmwareVendor = vendor_.data();
    st.FirmwareRevision = 0x00010000;
    st.ConsoleInHandle = console_handle_;
    st.ConIn = &con_in_;
    st.ConsoleOutHandle = console_handle_;
    st.ConOut = &con_out_;
    st.StandardErrorHandle = console_handle_;
    // Standard error shares the console output protocol, so text written to either ends up in the
    // same captured console, in call order.
    st.StdErr = &con_out_;
    st.RuntimeServices = &runtime_services_;
    st.BootServices = &boot_services_;
    // Sets the table count and pointer for the first time; with no configuration table added yet
    // this gives a count of zero and a null pointer.
    sync_config_tables();

    loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_image_.ParentHandle = nullptr;
    loaded_image_.SystemTable = &system_table_;
    loaded_image_.DeviceHandle = device_handle_;
    loaded_image_.ImageCodeType = EfiLoaderCode;
    loaded_image_.ImageDataType = EfiLoaderData;
}

// Must run after each change to config_tables_, since adding an element can move the storage and
// leave the system table pointing at the old copy. An empty list is published as a null pointer.
void firmware::sync_config_tables() {
    system_table_.NumberOfTableEntries = static_cast<efi_uintn>(config_tables_.size());
    system_table_.ConfigurationTable = config_tables_.empty() ? nullptr : config_tables_.data();
}

// Sizes are in bytes: "ab" gives 4, or 6 with the terminator. Leaving the terminator out lets a
// test present options that are not NUL-terminated.
void firmware::set_load_options(const std::u16string& text, bool with_nul) {
    std::vector<uint8_t> bytes((text.size() + (with_nul ? 1 : 0)) * 2, 0);
    // Skipped for empty text because the buffer may then be empty too, with a null data pointer
    // that memcpy must not be given.
    if (!text.empty()) memcpy(bytes.data(), text.data(), text.size() * 2);
    set_load_options_bytes(bytes);
}

// Keeps its own copy, and the loaded-image protocol points into it. A later call replaces that
// storage, so a LoadOptions pointer read earlier must not be used afterwards.
void firmware::set_load_options_bytes(const std::vector<uint8_t>& bytes) {
    load_options_ = bytes;
    loaded_image_.LoadOptionsSize = static_cast<uint32_t>(load_options_.size());
    loaded_image_.LoadOptions = load_options_.empty() ? nullptr : load_options_.data();
}

// ---- Calls, faults and the rule after ExitBootServices ----

void firmware::violation(const std::string& what) {
    violations_.push_back(what);
    ADD_FAILURE() << "fake firmware: " << what;
}

void firmware::fail_call(unsigned n, efi_status status) { faults_.push_back({true, n, service::count, false, status}); }
void firmware::fail_service(service s, unsigned k, efi_status status) {
    faults_.push_back({false, k, s, false, status});
}
void firmware::fail_service_always(service s, efi_status status) { faults_.push_back({false, 0, s, true, status}); }
void firmware::clear_faults() { faults_.clear(); }

// The gate the service entries pass through before doing anything. An empty result means go ahead;
// a value is the status to return at once, either a refusal or an injected fault. The call is
// logged before any decision, so refused and failed calls take up a number as well.
std::optional<efi_status> firmware::enter(service s, const char* member_name) {
    // Taken before the push, so the first call ever made has index 1. The per-service counter is
    // raised before use for the same reason.
    const unsigned index = static_cast<unsigned>(calls_.size()) + 1;
    const unsigned nth = ++per_service_[static_cast<unsigned>(s)];
    const char* name = member_name ? member_name : service_name(s);
    calls_.push_back({s, name, false});

    // Checked ahead of the faults, so a fault cannot hide the fact that an unimplemented slot was
    // reached.
    if (s == service::UnsupportedBootService || s == service::UnsupportedRuntimeService) {
        violation(std::string("the stub called a service the double does not offer: ") + name);
        return EFI_UNSUPPORTED;
    }
    // Still zero during the first ExitBootServices call, because the counter is raised further
    // down; that call therefore passes without restriction.
    if (exit_boot_services_calls_ > 0) {
        const bool memory_service = s == service::AllocatePages || s == service::FreePages ||
                                    s == service::GetMemoryMap || s == service::AllocatePool ||
                                    s == service::FreePool;
        const bool runtime = s == service::GetVariable || s == service::SetVariable ||
                             s == service::GetNextVariableName;
        bool allowed = runtime;
        // After a failed ExitBootServices the caller must be able to fetch a fresh map and try
        // again, so memory services and ExitBootServices itself stay open. Once it has succeeded,
        // just the three variable services remain.
        if (!boot_services_ended_) allowed = allowed || memory_service || s == service::ExitBootServices;
        if (!allowed) {
            violation(std::string(name) + " used after the first ExitBootServices call" +
                      (boot_services_ended_ ? " (boot services have ended)" : ""));
            return EFI_UNSUPPORTED;
        }
    }
    // The rule above holds from the first ExitBootServices call on, whatever that call answers.
    if (s == service::ExitBootServices) ++exit_boot_services_calls_;
    // Leaves before the fault list is searched, so a fault whose index lands on Exit is passed
    // over and the call is not marked as injected.
    if (s == service::Exit) return std::nullopt;
    // The first matching fault in order of registration wins. Faults are not removed after use,
    // but the counters only rise, so one tied to a number can match a single call.
    for (const fault& f : faults_) {
        const bool due = f.by_index ? f.n == index : (f.what == s && (f.always || f.n == nth));
        if (due) {
            calls_.back().injected = true;
            return f.status;
        }
    }
    return std::nullopt;
}

// ---- Memory ----

bool firmware::backed(uint64_t address, uint64_t length) {
    // The last comparison rejects a length that wraps past the end of the 64-bit range and would
    // otherwise look like a small end address.
    return address >= window_base && address + length <= window_end && address + length >= address;
}

void firmware::set_memory_map(std::vector<region> map, map_order order) {
    if (order == map_order::by_address)
        std::sort(map.begin(), map.end(), [](const region& a, const region& b) { return a.start < b.start; });
    map_ = std::move(map);
    map_changed();
}

// Whether conventional descriptors cover [start, end) without a gap, in whatever order the map holds them.
bool firmware::range_is_conventional(uint64_t start, uint64_t end) const {
    uint64_t at = start;
    while (at < end) {
        const region* holder = nullptr;
        for (const region& r : map_)
            if (r.start <= at && at < r.end()) holder = &r;
        if (!holder || holder->type != EfiConventionalMemory) return false;
        at = holder->end();
    }
    return end > start;
}

// Gives [start, end) the type `type`, splitting the descriptors it cuts.
void firmware::retype(uint64_t start, uint64_t end, uint32_t type) {
    // Rebuilding in order keeps the map sorted. Retyping 0x9e000 to 0xa0000 in a region running
    // from 0x1000 to 0xa0000 leaves 0x9d pages of the old type followed by 2 of the new.
    // Neighbours of equal type are not joined, so an allocation that is later freed can leave more
    // descriptors than there were before.
    std::vector<region> out;
    for (const region& r : map_) {
        if (r.end() <= start || r.start >= end) {
            out.push_back(r);
            continue;
        }
        if (r.start < start) out.push_back({r.type, r.start, (start - r.start) / EFI_PAGE_SIZE, r.attribute});
        const uint64_t a = std::max(r.start, start), b = std::min(r.end(), end);
        // The middle piece takes the new type but keeps the attributes of the region it was cut
        // from, since those describe the memory and not its use.
        out.push_back({type, a, (b - a) / EFI_PAGE_SIZE, r.attribute});
        if (r.end() > end) out.push_back({r.type, end, (r.end() - end) / EFI_PAGE_SIZE, r.attribute});
    }
    map_ = std::move(out);
}

void firmware::allocation_changed() {
    map_changed();
    if (on_allocation) on_allocation(*this);
}

efi_status firmware::allocate_pages(efi_allocate_type type, efi_memory_type memory_type, efi_uintn pages,
                                    efi_physical_address* memory) {
    if (!memory || pages == 0) return EFI_INVALID_PARAMETER;
    if (memory_type == EfiConventionalMemory || memory_type == EfiPersistentMemory ||
        (memory_type >= EfiMaxMemoryType && memory_type < 0x70000000u))
        return EFI_INVALID_PARAMETER;
    const uint64_t bytes = uint64_t(pages) * EFI_PAGE_SIZE;
    uint64_t chosen = 0;
    bool found = false;
    if (type == AllocateAddress) {
        chosen = *memory;
        if (chosen % EFI_PAGE_SIZE) return EFI_NOT_FOUND;
        if (!range_is_conventional(chosen, chosen + bytes)) return EFI_NOT_FOUND;
        found = true;
    } else if (type == AllocateAnyPages || type == AllocateMaxAddress) {
        uint64_t top = window_end;  // exclusive
        if (type == AllocateMaxAddress) top = std::min<uint64_t>(top, ((*memory + 1) / EFI_PAGE_SIZE) * EFI_PAGE_SIZE);
        // Top-down, as firmware does: the highest conventional pages below `top` inside the backed window,
        // whatever the order of the map.
        for (const region& r : map_) {
            if (r.type != EfiConventionalMemory) continue;
            const uint64_t lo = std::max<uint64_t>(r.start, window_base);
            const uint64_t hi = std::min(r.end(), top);
            if (hi > lo && hi - lo >= bytes && (!found || hi - bytes > chosen)) {
                chosen = hi - bytes;
                found = true;
            }
        }
        if (!found) return EFI_OUT_OF_RESOURCES;
    } else {
        return EFI_INVALID_PARAMETER;
    }
    retype(chosen, chosen + bytes, memory_type);
    pages_[chosen] = {chosen, pages, memory_type, call_count()};
    ++pages_allocated_;
    if (backed(chosen, bytes)) memset(reinterpret_cast<void*>(uintptr_t(chosen)), fresh_memory_pattern, bytes);
    *memory = chosen;
    allocation_changed();
    return EFI_SUCCESS;
}

// Takes back whole allocations only: both the start address and the page count must match the
// record. Anything else is counted and reported as a test failure, and the map, the key and the
// record stay as they were.
efi_status firmware::free_pages(efi_physical_address memory, efi_uintn pages) {
    auto it = pages_.find(memory);
    if (it == pages_.end() || it->second.pages != pages) {
        ++bad_frees_;
        char text[96];
        snprintf(text, sizeof text, "FreePages(0x%llx, %u) does not match a live allocation",
                 static_cast<unsigned long long>(memory), pages);
        violation(text);
        // An unknown address and a known address with the wrong count get different statuses.
        return it == pages_.end() ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    }
    retype(memory, memory + uint64_t(pages) * EFI_PAGE_SIZE, EfiConventionalMemory);
    pages_.erase(it);
    ++pages_freed_;
    allocation_changed();
    return EFI_SUCCESS;
}

efi_status firmware::get_memory_map(efi_uintn* size, efi_memory_descriptor* map, efi_uintn* key,
                                    efi_uintn* descriptor_size, uint32_t* version) {
    if (!size) return EFI_INVALID_PARAMETER;
    // The size query (no buffer, or no room) reports descriptor_size_; a fetch reports and walks by its own
    // size when one is set.
    const bool query = !map || *size == 0;
    const uint32_t stride = query ? descriptor_size_ : fetch_descriptor_size();
    const uint32_t needed = static_cast<uint32_t>(map_.size()) * stride;
    if (descriptor_size) *descriptor_size = stride;
    if (version) *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!map && needed) return EFI_INVALID_PARAMETER;
    uint8_t* out = reinterpret_cast<uint8_t*>(map);
    for (const region& r : map_) {
        memset(out, descriptor_padding, stride);
        efi_memory_descriptor d{};
        d.Type = r.type;
        d.PhysicalStart = r.start;
        d.VirtualStart = 0;
        d.NumberOfPages = r.pages;
        d.Attribute = r.attribute;
        memcpy(out, &d, std::min<uint32_t>(sizeof d, stride));
        out += stride;
    }
    *size = needed;
    if (key) *key = map_key_;
    return EFI_SUCCESS;
}

// Pools do not appear in the memory map, yet allocation_changed() still advances the key. A pool
// allocated between GetMemoryMap and ExitBootServices therefore makes the key stale.
efi_status firmware::allocate_pool(efi_memory_type type, efi_uintn size, void** buffer) {
    if (!buffer) return EFI_INVALID_PARAMETER;
    if (type == EfiConventionalMemory || type == EfiPersistentMemory ||
        (type >= EfiMaxMemoryType && type < 0x70000000u))
        return EFI_INVALID_PARAMETER;
    // Host heap, so that the sanitizer sees every byte written past the end of a pool.
    void* p = malloc(size ? size : 1);
    // A zero-byte request was turned into one byte above, because malloc(0) may return null and
    // that would be taken for exhaustion here.
    if (!p) return EFI_OUT_OF_RESOURCES;
    memset(p, fresh_memory_pattern, size);
    pools_[p] = {p, size, type, call_count()};
    ++pools_allocated_;
    *buffer = p;
    allocation_changed();
    return EFI_SUCCESS;
}

// Looks the pointer up before touching the heap, so a double free or a pointer into the middle of
// a pool is reported as a test failure instead of reaching free().
efi_status firmware::free_pool(void* buffer) {
    auto it = pools_.find(buffer);
    if (it == pools_.end()) {
        ++bad_frees_;
        char text[64];
        snprintf(text, sizeof text, "FreePool(%p) is not a live pool", buffer);
        violation(text);
        return EFI_INVALID_PARAMETER;
    }
    free(buffer);
    pools_.erase(it);
    ++pools_freed_;
    allocation_changed();
    return EFI_SUCCESS;
}

std::vector<page_block> firmware::live_pages() const {
    std::vector<page_block> out;
    for (const auto& [a, b] : pages_) out.push_back(b);
    return out;
}

std::vector<pool_block> firmware::live_pools() const {
    std::vector<pool_block> out;
    for (const auto& [a, b] : pools_) out.push_back(b);
    // Ordered by the call number stored at allocation, which gives a repeatable listing; the
    // addresses that key the container vary from run to run.
    std::sort(out.begin(), out.end(), [](const pool_block& x, const pool_block& y) { return x.call < y.call; });
    return out;
}

// Matches the start of a pool only, not an address inside it. The result points at the live record
// and is no longer valid once that pool is freed.
const pool_block* firmware::find_pool(const void* address) const {
    auto it = pools_.find(address);
    return it == pools_.end() ? nullptr : &it->second;
}

// ---- Events ----

firmware::event_record* firmware::find_event(efi_event e) {
    // Compares addresses without dereferencing the handle, so a garbage value is simply not found.
    // Closed records stay in the list, which keeps a later event from receiving the same address
    // and makes use after close detectable.
    for (event_record& r : events_)
        if (&r == e && !r.closed) return &r;
    return nullptr;
}

efi_status firmware::create_event(uint32_t type, efi_tpl, efi_event_notify, void*, efi_event* event) {
    if (!event) return EFI_INVALID_PARAMETER;
    events_.push_back({type, false, false, false, false, false, 0});
    *event = &events_.back();
    map_changed();  // firmware takes the event's record from its pool
    return EFI_SUCCESS;
}

// Arms or disarms the event without starting a clock. The trigger is in units of 100 ns and is not
// spent until wait_for_event() consumes it.
efi_status firmware::set_timer(efi_event event, efi_timer_delay type, uint64_t trigger) {
    event_record* e = find_event(event);
    if (!e || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
    e->armed = type != TimerCancel;
    e->periodic = type == TimerPeriodic;
    e->trigger = trigger;
    return EFI_SUCCESS;
}

// Time is simulated: an armed timer fires as soon as something waits for it, a key event is ready when a
// key is queued. A wait that nothing could ever end fails the test instead of hanging.
efi_status firmware::wait_for_event(efi_uintn count, efi_event* events, efi_uintn* index) {
    if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
    for (efi_uintn i = 0; i < count; ++i) {
        event_record* e = find_event(events[i]);
        if (!e) return EFI_INVALID_PARAMETER;
        // Events that are already ready win over timers, and the lowest index wins among them.
        // Waiting clears a signal but does not consume a key, so the key event stays ready until
        // ReadKeyStroke empties the queue.
        if (e->key_event ? !keys_.empty() : e->signaled) {
            e->signaled = false;
            *index = i;
            return EFI_SUCCESS;
        }
    }
    // Reaching this pass means the first one resolved each handle, so the lookup needs no null
    // check. The first armed timer in array order fires, whatever the trigger times of the others.
    for (efi_uintn i = 0; i < count; ++i) {
        event_record* e = find_event(events[i]);
        if (e->armed) {
            // Converts 100 ns units to microseconds: a trigger of 10,000,000 adds 1,000,000, one
            // simulated second. A periodic timer stays armed and adds its period again on the next
            // wait.
            elapsed_us_ += e->trigger / 10;
            if (!e->periodic) e->armed = false;
            *index = i;
            return EFI_SUCCESS;
        }
    }
    violation("WaitForEvent on events that can never be signalled");
    return EFI_DEVICE_ERROR;
}

efi_status firmware::signal_event(efi_event event) {
    event_record* e = find_event(event);
    if (!e) return EFI_INVALID_PARAMETER;
    e->signaled = true;
    return EFI_SUCCESS;
}

efi_status firmware::close_event(efi_event event) {
    event_record* e = find_event(event);
    if (!e || e->key_event) return EFI_INVALID_PARAMETER;
    e->closed = true;
    map_changed();
    return EFI_SUCCESS;
}

// Polls without moving simulated time, so an armed timer is not fired here; that happens in
// wait_for_event(). A signal is cleared once it has been reported.
efi_status firmware::check_event(efi_event event) {
    event_record* e = find_event(event);
    if (!e) return EFI_INVALID_PARAMETER;
    if (e->key_event ? !keys_.empty() : e->signaled) {
        e->signaled = false;
        return EFI_SUCCESS;
    }
    return EFI_NOT_READY;
}

// Returns at once and only moves the simulated clock, so tests with long delays take no real time.
efi_status firmware::stall(efi_uintn microseconds) {
    elapsed_us_ += microseconds;
    return EFI_SUCCESS;
}

// ---- Handles and protocols ----

efi_handle firmware::new_handle() {
    handle_records_.emplace_back();
    efi_handle h = &handle_records_.back();
    handle_order_.push_back(h);
    return h;
}

firmware::handle_record* firmware::find_handle(efi_handle h) {
    for (handle_record& r : handle_records_)
        if (&r == h) return &r;
    return nullptr;
}

const firmware::handle_record* firmware::find_handle(efi_handle h) const {
    for (const handle_record& r : handle_records_)
        if (&r == h) return &r;
    return nullptr;
}

// Installing a GUID that is already present swaps the interface in place and keeps its position.
// An unknown handle is a mistake in the test's own setup, so it fails the test without being
// listed as a violation by the code under test.
void firmware::install_protocol(efi_handle handle, const efi_guid& guid, void* interface) {
    handle_record* r = find_handle(handle);
    if (!r) {
        ADD_FAILURE() << "install_protocol on an unknown handle";
        return;
    }
    for (auto& [g, i] : r->protocols)
        if (guid_eq(g, guid)) {
            i = interface;
            return;
        }
    r->protocols.push_back({guid, interface});
}

void firmware::uninstall_protocol(efi_handle handle, const efi_guid& guid) {
    handle_record* r = find_handle(handle);
    if (!r) return;
    r->protocols.erase(std::remove_if(r->protocols.begin(), r->protocols.end(),
                                      [&](const auto& p) { return guid_eq(p.first, guid); }),
                       r->protocols.end());
}

// Separate from protocol_on() because a protocol may be installed with a null interface, which
// that function cannot tell from a missing one.
bool firmware::has_protocol(efi_handle handle, const efi_guid& guid) const {
    const handle_record* r = find_handle(handle);
    if (!r) return false;
    for (const auto& p : r->protocols)
        if (guid_eq(p.first, guid)) return true;
    return false;
}

void* firmware::protocol_on(efi_handle handle, const efi_guid& guid) const {
    const handle_record* r = find_handle(handle);
    if (!r) return nullptr;
    for (const auto& [g, i] : r->protocols)
        if (guid_eq(g, guid)) return i;
    return nullptr;
}

// The path is copied into the handle's record first, and the protocol interface then points at
// that copy. Setting a new path replaces both, so interface pointers obtained earlier should not
// be kept.
void firmware::set_device_path(efi_handle handle, const std::vector<uint8_t>& path) {
    handle_record* r = find_handle(handle);
    if (!r) return;
    r->device_path = path;
    install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, r->device_path.data());
}

efi_status firmware::handle_protocol(efi_handle handle, const efi_guid* guid, void** interface) {
    if (!guid || !interface) return EFI_INVALID_PARAMETER;
    const handle_record* r = find_handle(handle);
    if (!r) return EFI_INVALID_PARAMETER;
    for (const auto& [g, i] : r->protocols)
        if (guid_eq(g, *guid)) {
            *interface = i;
            return EFI_SUCCESS;
        }
    return EFI_UNSUPPORTED;
}

// Sizes are in bytes, not handles. No match gives EFI_NOT_FOUND and not an empty list, and the
// size test precedes the buffer test so that a caller can probe with size 0 and a null buffer.
efi_status firmware::locate_handle(efi_locate_search_type type, const efi_guid* guid, void*, efi_uintn* size,
                                   efi_handle* buffer) {
    if (!size) return EFI_INVALID_PARAMETER;
    if (type != AllHandles && type != ByProtocol) return EFI_UNSUPPORTED;
    if (type == ByProtocol && !guid) return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> found;
    for (efi_handle h : handle_order_)
        if (type == AllHandles || has_protocol(h, *guid)) found.push_back(h);
    if (found.empty()) return EFI_NOT_FOUND;
    const efi_uintn needed = static_cast<efi_uintn>(found.size() * sizeof(efi_handle));
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer) return EFI_INVALID_PARAMETER;
    memcpy(buffer, found.data(), needed);
    *size = needed;
    return EFI_SUCCESS;
}

efi_status firmware::locate_handle_buffer(efi_locate_search_type type, const efi_guid* guid, void* key,
                                          efi_uintn* count, efi_handle** buffer) {
    if (!count || !buffer) return EFI_INVALID_PARAMETER;
    efi_uintn size = 0;
    // The probe with size 0 cannot succeed: it either fails for a real reason, which is passed on,
    // or reports the bytes to allocate.
    efi_status s = locate_handle(type, guid, key, &size, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL) return s;
    void* pool = nullptr;
    // Calls the member and not the table entry, so this allocation is not logged as AllocatePool
    // and faults set for that service do not touch it. The pool still counts as live, and the
    // caller has to release it with FreePool.
    s = allocate_pool(EfiBootServicesData, size, &pool);
    if (s != EFI_SUCCESS) return s;
    s = locate_handle(type, guid, key, &size, static_cast<efi_handle*>(pool));
    *buffer = static_cast<efi_handle*>(pool);
    *count = size / sizeof(efi_handle);
    return s;
}

efi_status firmware::protocols_per_handle(efi_handle handle, efi_guid*** buffer, efi_uintn* count) {
    handle_record* r = find_handle(handle);
    if (!r || !buffer || !count) return EFI_INVALID_PARAMETER;
    void* pool = nullptr;
    efi_status s = allocate_pool(EfiBootServicesData, r->protocols.size() * sizeof(efi_guid*), &pool);
    if (s != EFI_SUCCESS) return s;
    efi_guid** list = static_cast<efi_guid**>(pool);
    // The list is a pool owned by the caller, but its elements point at GUIDs inside the handle's
    // record, so they hold only until the protocols on that handle change.
    for (size_t i = 0; i < r->protocols.size(); ++i) list[i] = &r->protocols[i].first;
    *buffer = list;
    *count = static_cast<efi_uintn>(r->protocols.size());
    return EFI_SUCCESS;
}

// The first handle in creation order that carries the protocol wins. A null interface still counts
// as found, so callers have to judge by the status.
efi_status firmware::locate_protocol(const efi_guid* guid, void*, void** interface) {
    if (!guid || !interface) return EFI_INVALID_PARAMETER;
    for (efi_handle h : handle_order_) {
        const handle_record* r = find_handle(h);
        for (const auto& [g, i] : r->protocols)
            if (guid_eq(g, *guid)) {
                *interface = i;
                return EFI_SUCCESS;
            }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

namespace {
// Byte length of a device path up to (not including) its end node; SIZE_MAX when it is malformed.
size_t device_path_body(const uint8_t* p, size_t limit) {
    size_t at = 0;
    while (at + 4 <= limit) {
        const uint16_t len = static_cast<uint16_t>(p[at + 2] | (p[at + 3] << 8));
        if (p[at] == EFI_DEVICE_PATH_TYPE_END && p[at + 1] == EFI_DEVICE_PATH_SUBTYPE_END_ENTIRE) return at;
        // The length covers the four-byte node header itself. A smaller value is malformed, and
        // zero would keep the walk in place forever.
        if (len < 4) return SIZE_MAX;
        at += len;
    }
    return SIZE_MAX;
}
}  // namespace

// The handle with `guid` whose own device path is the longest whole-node prefix of *path; *path then points
// at the first node after that prefix.
efi_status firmware::locate_device_path(const efi_guid* guid, efi_device_path_protocol** path, efi_handle* device) {
    if (!guid || !path || !*path || !device) return EFI_INVALID_PARAMETER;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(*path);
    // The caller passes no length, so the walk for the end node is capped at 64 KiB.
    const size_t want_body = device_path_body(want, 1 << 16);
    if (want_body == SIZE_MAX) return EFI_INVALID_PARAMETER;
    efi_handle best = nullptr;
    size_t best_len = 0;
    for (efi_handle h : handle_order_) {
        const handle_record* r = find_handle(h);
        if (!has_protocol(h, *guid)) continue;
        if (r->device_path.empty()) continue;
        const size_t body = device_path_body(r->device_path.data(), r->device_path.size());
        if (body == SIZE_MAX || body > want_body) continue;
        if (memcmp(r->device_path.data(), want, body) != 0) continue;
        // The prefix must end on a node boundary of the wanted path.
        size_t at = 0;
        while (at < body) at += static_cast<uint16_t>(want[at + 2] | (want[at + 3] << 8));
        if (at != body) continue;
        // The null test lets a path with no nodes before its end, of length 0, become a candidate.
        // With equal lengths the later handle replaces the earlier one. For a wanted path of nodes
        // 12 and 6 bytes long, a handle matching all 18 beats one matching 12, and *path ends up
        // at the end node.
        if (!best || body >= best_len) {
            best = h;
            best_len = body;
        }
    }
    if (!best) return EFI_NOT_FOUND;
    *device = best;
    *path = reinterpret_cast<efi_device_path_protocol*>(const_cast<uint8_t*>(want) + best_len);
    return EFI_SUCCESS;
}

// Only notes the request for tests to inspect; the protocols on the controller stay installed.
efi_status firmware::disconnect_controller(efi_handle controller, efi_handle, efi_handle) {
    if (!find_handle(controller)) return EFI_INVALID_PARAMETER;
    disconnected_.push_back(controller);
    return EFI_SUCCESS;
}

// ---- Configuration tables ----

void* firmware::config_table(const efi_guid& guid) const {
    for (const auto& t : config_tables_)
        if (guid_eq(t.VendorGuid, guid)) return t.VendorTable;
    return nullptr;
}

// Always appends, so a test can place two tables with the same GUID. Lookups then return the
// first. install_configuration_table() replaces an existing entry instead.
void firmware::add_config_table(const efi_guid& guid, void* table) {
    config_tables_.push_back({guid, table});
    sync_config_tables();
}

efi_status firmware::install_configuration_table(const efi_guid* guid, void* table) {
    if (!guid) return EFI_INVALID_PARAMETER;
    for (auto it = config_tables_.begin(); it != config_tables_.end(); ++it) {
        if (!guid_eq(it->VendorGuid, *guid)) continue;
        if (table)
            it->VendorTable = table;
        else
            config_tables_.erase(it);
        sync_config_tables();
        map_changed();  // firmware reallocates its table array, as on every change of it
        return EFI_SUCCESS;
    }
    if (!table) return EFI_NOT_FOUND;
    config_tables_.push_back({*guid, table});
    sync_config_tables();
    map_changed();
    return EFI_SUCCESS;
}

// ---- Images ----

efi_status firmware::exit(efi_handle image, efi_status status, efi_uintn size, char16_t*) {
    if (image != image_handle_) violation("Exit with a handle that is not the image's");
    // Exit must not return to its caller, so control leaves by an exception that the test has to
    // catch. It carries the status and data size; the exit text is dropped. A wrong handle is
    // reported but still ends the image.
    throw firmware_exit{status, size};
}

// A stale key leaves boot_services_ended_ false, so enter() keeps the memory services open and the
// caller can fetch a new map and try again.
efi_status firmware::exit_boot_services(efi_handle image, efi_uintn key) {
    if (image != image_handle_) return EFI_INVALID_PARAMETER;
    if (key != map_key_) return EFI_INVALID_PARAMETER;
    boot_services_ended_ = true;
    return EFI_SUCCESS;
}

// ---- Variables ----

namespace {
std::u16string name_of(const char16_t* name) {
    std::u16string s;
    while (*name) s += *name++;
    return s;
}
}  // namespace

// Replaces a variable in place, which keeps its position for enumeration. Name and vendor GUID
// together form the identity, and the name is compared exactly, including case.
void firmware::put_variable(const std::u16string& name, const efi_guid& vendor, uint32_t attributes,
                            const std::vector<uint8_t>& data) {
    for (variable& v : variables_)
        if (v.name == name && guid_eq(v.vendor, vendor)) {
            v.attributes = attributes;
            v.data = data;
            return;
        }
    variables_.push_back({name, vendor, attributes, data});
}

const variable* firmware::find_variable(const std::u16string& name, const efi_guid& vendor) const {
    for (const variable& v : variables_)
        if (v.name == name && guid_eq(v.vendor, vendor)) return &v;
    return nullptr;
}

// Works in two steps like GetMemoryMap: for a 6-byte variable and a size of 4, the size becomes 6
// and the data and attributes are left alone. A null data pointer is accepted when the variable is
// empty.
efi_status firmware::get_variable(const char16_t* name, const efi_guid* vendor, uint32_t* attributes,
                                  efi_uintn* size, void* data) {
    if (!name || !vendor || !size) return EFI_INVALID_PARAMETER;
    const variable* v = find_variable(name_of(name), *vendor);
    if (!v) return EFI_NOT_FOUND;
    const efi_uintn n = static_cast<efi_uintn>(v->data.size());
    if (*size < n) {
        *size = n;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!data && n) return EFI_INVALID_PARAMETER;
    if (n) memcpy(data, v->data.data(), n);
    *size = n;
    if (attributes) *attributes = v->attributes;
    return EFI_SUCCESS;
}

void firmware::record_variable_write(const char16_t* name, const efi_guid* vendor, uint32_t attributes,
                                     efi_uintn size, const void* data) {
    variable_writes_.push_back({name ? name_of(name) : std::u16string(), vendor ? *vendor : efi_guid{}, attributes,
                                size, data == nullptr});
}

efi_status firmware::set_variable(const char16_t* name, const efi_guid* vendor, uint32_t attributes,
                                  efi_uintn size, const void* data) {
    if (!name || !vendor || !*name) return EFI_INVALID_PARAMETER;
    const std::u16string n = name_of(name);
    // Zero size or zero attributes means delete, so an empty variable cannot be created by this
    // route; put_variable() can do it.
    if (size == 0 || attributes == 0) {
        for (auto it = variables_.begin(); it != variables_.end(); ++it)
            if (it->name == n && guid_eq(it->vendor, *vendor)) {
                variables_.erase(it);
                return EFI_SUCCESS;
            }
        return EFI_NOT_FOUND;
    }
    if (!data) return EFI_INVALID_PARAMETER;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    put_variable(n, *vendor, attributes, std::vector<uint8_t>(b, b + size));
    return EFI_SUCCESS;
}

// Walks the variables in stored order. An empty name starts the walk; otherwise the caller passes
// back the previous name and vendor, and the entry after that pair is returned.
efi_status firmware::get_next_variable_name(efi_uintn* size, char16_t* name, efi_guid* vendor) {
    if (!size || !name || !vendor) return EFI_INVALID_PARAMETER;
    size_t next = 0;
    if (name[0]) {
        const std::u16string cur = name_of(name);
        size_t i = 0;
        for (; i < variables_.size(); ++i)
            if (variables_[i].name == cur && guid_eq(variables_[i].vendor, *vendor)) break;
        // The pair to continue from must still exist. Deleting a variable and then continuing from
        // its name gives this error.
        if (i == variables_.size()) return EFI_INVALID_PARAMETER;
        next = i + 1;
    }
    if (next >= variables_.size()) return EFI_NOT_FOUND;
    const variable& v = variables_[next];
    // Counts bytes including the terminator: a nine-letter name needs (9 + 1) * 2 = 20. When the
    // buffer is too small, name and vendor are untouched, so the same call can be repeated with a
    // larger one.
    const efi_uintn need = static_cast<efi_uintn>((v.name.size() + 1) * 2);
    if (*size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(name, v.name.c_str(), need);
    *vendor = v.vendor;
    *size = need;
    return EFI_SUCCESS;
}

// ---- Console ----

efi_status firmware::output_string(const char16_t* text) {
    if (!text) return EFI_INVALID_PARAMETER;
    while (*text) console_ += *text++;
    return EFI_SUCCESS;
}

std::string firmware::console_text() const {
    std::string out;
    for (size_t i = 0; i < console_.size(); ++i) {
        uint32_t c = console_[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < console_.size() && console_[i + 1] >= 0xdc00 &&
            console_[i + 1] < 0xe000) {
            // Joins a surrogate pair: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            // The extra step of the index skips the second half; an unpaired surrogate goes to
            // append_utf8() unchanged.
            c = 0x10000 + ((c - 0xd800) << 10) + (console_[i + 1] - 0xdc00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// Queuing a key is also what makes the key event ready in wait_for_event() and check_event(),
// which look at whether this queue is empty.
void firmware::queue_key(uint16_t scan_code, char16_t unicode_char) { keys_.push_back({scan_code, unicode_char}); }

// Hands keys out in the order they were queued and never blocks; an empty queue is EFI_NOT_READY.
// Removing the last key also makes the key event not ready again.
efi_status firmware::read_key_stroke(efi_input_key* key) {
    if (!key) return EFI_INVALID_PARAMETER;
    if (keys_.empty()) return EFI_NOT_READY;
    *key = keys_.front();
    keys_.pop_front();
    return EFI_SUCCESS;
}

}  // namespace tarno::fake
