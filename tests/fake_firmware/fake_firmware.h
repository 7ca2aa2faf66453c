// A host test double of 32-bit UEFI firmware. It builds real tables in our 32-bit layouts (system table, boot
// and runtime services, ConOut, ConIn, the image's loaded-image protocol) whose entries call one C++ object,
// and models what the stub relies on: pages at physical addresses that are also usable pointers in the
// 32-bit test process, pools, a memory map whose key changes on every call that changes it (allocations,
// frees, events, configuration tables), handles and protocols, variables, configuration tables and a
// captured console. Any call can be made to fail, everything allocated and freed is counted, and any boot
// service other than memory allocation used after the first ExitBootServices call fails the running test. See README.md
// next to this file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/efi/efi.h"

namespace tarno::fake {

// Every entry of the double that a test can count or make fail.
enum class service : uint8_t {
    // Boot services.
    RaiseTPL, RestoreTPL,
    AllocatePages, FreePages, GetMemoryMap, AllocatePool, FreePool,
    CreateEvent, SetTimer, WaitForEvent, SignalEvent, CloseEvent, CheckEvent,
    HandleProtocol, LocateHandle, LocateDevicePath, InstallConfigurationTable,
    Exit, ExitBootServices, Stall, SetWatchdogTimer,
    ConnectController, DisconnectController, OpenProtocol, CloseProtocol,
    ProtocolsPerHandle, LocateHandleBuffer, LocateProtocol, CalculateCrc32, CopyMem, SetMem,
    UnsupportedBootService,  // a slot the double does not implement (LoadImage, ...): always a test failure
    // Runtime services.
    GetVariable, SetVariable, GetNextVariableName, UnsupportedRuntimeService,
    // Console.
    OutputString, ConOutOther, ReadKeyStroke, ConInReset,
    // Members of protocols that a test installs and routes through firmware::enter.
    ProtocolMember,
    count
};

const char* service_name(service s);

// One range of the modelled physical memory, as a memory descriptor reports it.
struct region {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute;
    uint64_t end() const { return start + pages * EFI_PAGE_SIZE; }
};

// Thrown by Exit: control goes back to whatever started the image (the test).
struct firmware_exit {
    efi_status status;
    uint32_t exit_data_size;
};

struct page_block {
    uint64_t address;
    uint32_t pages;
    uint32_t type;
    unsigned call;  // index of the AllocatePages call (1-based, over all calls)
};

struct pool_block {
    void* address;
    uint32_t size;
    uint32_t type;
    unsigned call;
};

struct variable {
    std::u16string name;
    efi_guid vendor;
    uint32_t attributes;
    std::vector<uint8_t> data;
};

struct call_record {
    service what;
    const char* name;  // service_name, or the member name given to enter()
    bool injected;     // answered with an injected failure, not performed
};

class firmware {
public:
    // Physical memory that is backed by host memory: [window_base, window_end) is mapped at the same
    // addresses in the test process (it lies below the sanitizer's shadow), so the stub can use the
    // firmware's addresses as pointers, as it does under the identity mapping of real firmware.
    static constexpr uint32_t window_base = 0x00100000;
    static constexpr uint32_t window_end = 0x1ff00000;
    static constexpr uint32_t default_descriptor_size = 48;

    firmware();
    ~firmware();
    firmware(const firmware&) = delete;
    firmware& operator=(const firmware&) = delete;

    // The one live double (the tables' entries reach it through here).
    static firmware* current();

    efi_system_table* system_table() { return &system_table_; }
    efi_boot_services* boot_services() { return &boot_services_; }
    efi_runtime_services* runtime_services() { return &runtime_services_; }
    efi_handle image_handle() const { return image_handle_; }
    efi_loaded_image_protocol* loaded_image() { return &loaded_image_; }

    // Load options of the image: the UTF-16 text, with its terminating NUL counted unless told otherwise;
    // or raw bytes.
    void set_load_options(const std::u16string& text, bool with_nul = true);
    void set_load_options_bytes(const std::vector<uint8_t>& bytes);

    // ---- Memory ----
    // Replaces the memory map (non-overlapping ranges), sorted by start unless the map is to be reported in
    // the order given (OVMF's own map is not in address order). Pages are only handed out from
    // conventional memory inside the backed window by AllocateAnyPages and AllocateMaxAddress (the highest
    // that fits, whatever the order); AllocateAddress accepts any conventional range, backed or not.
    enum class map_order : uint8_t { by_address, as_given };
    void set_memory_map(std::vector<region> map, map_order order = map_order::by_address);
    const std::vector<region>& memory_map() const { return map_; }
    uint32_t map_key() const { return map_key_; }
    // DescriptorSize: reported by the size query and, unless set apart, by the fetch (which also walks by it).
    void set_descriptor_size(uint32_t size) { descriptor_size_ = size; }
    uint32_t descriptor_size() const { return descriptor_size_; }
    void set_fetch_descriptor_size(uint32_t size) { fetch_descriptor_size_ = size; }
    uint32_t fetch_descriptor_size() const {
        return fetch_descriptor_size_ ? fetch_descriptor_size_ : descriptor_size_;
    }
    static bool backed(uint64_t address, uint64_t length);
    // Runs after every successful allocation or free (pages or pool), after the key has changed; a test may
    // reshape the map here (a firmware whose map grows as the stub allocates).
    std::function<void(firmware&)> on_allocation;

    std::vector<page_block> live_pages() const;
    std::vector<pool_block> live_pools() const;
    const pool_block* find_pool(const void* address) const;
    unsigned pages_allocated() const { return pages_allocated_; }  // AllocatePages that succeeded
    unsigned pages_freed() const { return pages_freed_; }
    unsigned pools_allocated() const { return pools_allocated_; }
    unsigned pools_freed() const { return pools_freed_; }
    // FreePages or FreePool of something that is not a live allocation (wrong address or page count):
    // each one also fails the running test.
    unsigned bad_frees() const { return bad_frees_; }

    // ---- Handles and protocols ----
    efi_handle new_handle();
    void install_protocol(efi_handle handle, const efi_guid& guid, void* interface);
    void uninstall_protocol(efi_handle handle, const efi_guid& guid);
    bool has_protocol(efi_handle handle, const efi_guid& guid) const;
    void* protocol_on(efi_handle handle, const efi_guid& guid) const;
    // Device path of a handle (installed as EFI_DEVICE_PATH_PROTOCOL): the bytes are kept by the double.
    void set_device_path(efi_handle handle, const std::vector<uint8_t>& path);
    const std::vector<efi_handle>& handles() const { return handle_order_; }

    // ---- Configuration tables ----
    void* config_table(const efi_guid& guid) const;
    unsigned config_table_count() const { return static_cast<unsigned>(config_tables_.size()); }
    void add_config_table(const efi_guid& guid, void* table);  // as firmware itself installed it; not counted

    // ---- Variables ----
    void put_variable(const std::u16string& name, const efi_guid& vendor, uint32_t attributes,
                      const std::vector<uint8_t>& data);
    const variable* find_variable(const std::u16string& name, const efi_guid& vendor) const;
    // Every SetVariable call as it was made, refused and injected ones included.
    struct variable_write {
        std::u16string name;
        efi_guid vendor;
        uint32_t attributes;
        uint32_t size;
        bool data_null;
    };
    const std::vector<variable_write>& variable_writes() const { return variable_writes_; }

    // ---- Console ----
    const std::u16string& console_utf16() const { return console_; }
    std::string console_text() const;  // UTF-8 of everything written to ConOut
    void clear_console() { console_.clear(); }
    void queue_key(uint16_t scan_code, char16_t unicode_char);
    uint64_t elapsed_microseconds() const { return elapsed_us_; }

    // ---- Calls and faults ----
    // The n-th call over all services (1-based) answers `status` instead of being performed.
    void fail_call(unsigned n, efi_status status);
    // The k-th call of one service (1-based) answers `status`.
    void fail_service(service s, unsigned k, efi_status status);
    // Every call of one service answers `status`.
    void fail_service_always(service s, efi_status status);
    void clear_faults();
    unsigned call_count() const { return static_cast<unsigned>(calls_.size()); }
    unsigned calls_of(service s) const { return per_service_[static_cast<unsigned>(s)]; }
    const std::vector<call_record>& calls() const { return calls_; }
    std::vector<efi_handle> disconnected_controllers() const { return disconnected_; }

    // Entry check for every service (and for members of protocols a test installs): counts the call,
    // enforces the rule after ExitBootServices, and answers an injected failure if one is due.
    std::optional<efi_status> enter(service s, const char* member_name = nullptr);

    // ---- Exit from boot services ----
    bool exit_boot_services_called() const { return exit_boot_services_calls_ > 0; }
    unsigned exit_boot_services_calls() const { return exit_boot_services_calls_; }
    bool boot_services_ended() const { return boot_services_ended_; }
    // What broke the rules, in order (each entry also failed the running test).
    const std::vector<std::string>& violations() const { return violations_; }

    // ---- Service implementations (public so the static entry thunks can reach them) ----
    efi_status allocate_pages(efi_allocate_type type, efi_memory_type memory_type, efi_uintn pages,
                              efi_physical_address* memory);
    efi_status free_pages(efi_physical_address memory, efi_uintn pages);
    efi_status get_memory_map(efi_uintn* size, efi_memory_descriptor* map, efi_uintn* key,
                              efi_uintn* descriptor_size, uint32_t* version);
    efi_status allocate_pool(efi_memory_type type, efi_uintn size, void** buffer);
    efi_status free_pool(void* buffer);
    efi_status create_event(uint32_t type, efi_tpl tpl, efi_event_notify fn, void* ctx, efi_event* event);
    efi_status set_timer(efi_event event, efi_timer_delay type, uint64_t trigger);
    efi_status wait_for_event(efi_uintn count, efi_event* events, efi_uintn* index);
    efi_status signal_event(efi_event event);
    efi_status close_event(efi_event event);
    efi_status check_event(efi_event event);
    efi_status handle_protocol(efi_handle handle, const efi_guid* guid, void** interface);
    efi_status locate_handle(efi_locate_search_type type, const efi_guid* guid, void* key, efi_uintn* size,
                             efi_handle* buffer);
    efi_status locate_device_path(const efi_guid* guid, efi_device_path_protocol** path, efi_handle* device);
    efi_status install_configuration_table(const efi_guid* guid, void* table);
    efi_status exit(efi_handle image, efi_status status, efi_uintn size, char16_t* data);
    efi_status exit_boot_services(efi_handle image, efi_uintn key);
    efi_status stall(efi_uintn microseconds);
    efi_status disconnect_controller(efi_handle controller, efi_handle driver, efi_handle child);
    efi_status locate_handle_buffer(efi_locate_search_type type, const efi_guid* guid, void* key,
                                    efi_uintn* count, efi_handle** buffer);
    efi_status locate_protocol(const efi_guid* guid, void* registration, void** interface);
    efi_status protocols_per_handle(efi_handle handle, efi_guid*** buffer, efi_uintn* count);
    efi_status get_variable(const char16_t* name, const efi_guid* vendor, uint32_t* attributes,
                            efi_uintn* size, void* data);
    efi_status set_variable(const char16_t* name, const efi_guid* vendor, uint32_t attributes,
                            efi_uintn size, const void* data);
    void record_variable_write(const char16_t* name, const efi_guid* vendor, uint32_t attributes, efi_uintn size,
                               const void* data);
    efi_status get_next_variable_name(efi_uintn* size, char16_t* name, efi_guid* vendor);
    efi_status output_string(const char16_t* text);
    efi_status read_key_stroke(efi_input_key* key);
    void violation(const std::string& what);

private:
    struct handle_record {
        std::vector<std::pair<efi_guid, void*>> protocols;
        std::vector<uint8_t> device_path;
    };
    struct event_record {
        uint32_t type;
        bool key_event;
        bool armed;
        bool periodic;
        bool signaled;
        bool closed;
        uint64_t trigger;
    };
    struct fault {
        bool by_index;  // the n-th call overall, else the k-th call of `what`
        unsigned n;
        service what;
        bool always;
        efi_status status;
    };

    handle_record* find_handle(efi_handle h);
    const handle_record* find_handle(efi_handle h) const;
    event_record* find_event(efi_event e);
    bool range_is_conventional(uint64_t start, uint64_t end) const;
    void retype(uint64_t start, uint64_t end, uint32_t type);
    void allocation_changed();
    void map_changed() { ++map_key_; }
    void build_tables();
    void sync_config_tables();

    efi_system_table system_table_{};
    efi_boot_services boot_services_{};
    efi_runtime_services runtime_services_{};
    efi_simple_text_output_protocol con_out_{};
    efi_simple_text_output_mode con_out_mode_{};
    efi_simple_text_input_protocol con_in_{};
    efi_loaded_image_protocol loaded_image_{};
    std::vector<char16_t> vendor_;
    std::vector<uint8_t> load_options_;

    std::vector<region> map_;
    uint32_t map_key_ = 1;
    uint32_t descriptor_size_ = default_descriptor_size;
    uint32_t fetch_descriptor_size_ = 0;  // 0: the same as descriptor_size_
    std::map<uint64_t, page_block> pages_;
    std::map<const void*, pool_block> pools_;
    unsigned pages_allocated_ = 0, pages_freed_ = 0, pools_allocated_ = 0, pools_freed_ = 0, bad_frees_ = 0;

    std::deque<handle_record> handle_records_;
    std::vector<efi_handle> handle_order_;
    efi_handle image_handle_ = nullptr;
    efi_handle device_handle_ = nullptr;
    efi_handle console_handle_ = nullptr;

    std::vector<efi_configuration_table> config_tables_;
    std::vector<variable> variables_;
    std::vector<variable_write> variable_writes_;
    std::u16string console_;
    std::deque<efi_input_key> keys_;
    std::deque<event_record> events_;
    efi_event key_event_ = nullptr;
    uint64_t elapsed_us_ = 0;
    efi_tpl tpl_ = TPL_APPLICATION;

    std::vector<fault> faults_;
    std::vector<call_record> calls_;
    unsigned per_service_[static_cast<unsigned>(service::count)] = {};
    std::vector<efi_handle> disconnected_;

    unsigned exit_boot_services_calls_ = 0;
    bool boot_services_ended_ = false;
    std::vector<std::string> violations_;
};

// Converts UTF-8 test text to the UTF-16 the firmware speaks (the basic plane is enough for tests).
std::u16string utf16(const std::string& text);

}  // namespace tarno::fake
