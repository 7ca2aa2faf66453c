// The "initrd=" search over arbitrary load-option bytes: every step consumes at least one unit and never more
// than are left, and every name is NUL-terminated inside the 256-unit FileName area. The first byte picks the
// option text: "initrd=" mostly, else the next bytes of the input themselves (any length, odd included).
#include <cstdint>
#include <cstring>
#include <memory>

#include "efi_stub/initrd/initrd_option_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char16_t initrd[] = u"initrd=";
    const char16_t* option = initrd;
    int32_t option_bytes = 14;
    std::unique_ptr<char16_t[]> own;
    const uint8_t selector = data[0];
    ++data, --size;
    if (selector & 0x80) {
        const size_t n = selector & 0x1f;
        if (n > size) return 0;
        own.reset(new char16_t[(n + 1) / 2 + 1]());
        memcpy(own.get(), data, n);
        option = own.get();
        option_bytes = static_cast<int32_t>(n);
        data += n, size -= n;
    }
    // The text in a buffer of exactly its size, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> text(new uint8_t[size ? size : 1]);
    memcpy(text.get(), data, size);
    uint32_t remaining = static_cast<uint32_t>(size / 2);
    const uint8_t* at = text.get();
    std::unique_ptr<char16_t[]> name(new char16_t[tarno::option_file_name_max_units + 1]);
    while (true) {
        const uint32_t consumed = tarno::next_option_file_name(at, remaining, option, option_bytes, name.get());
        if (consumed == 0) break;
        if (consumed > remaining) __builtin_trap();
        uint32_t len = 0;
        while (len <= tarno::option_file_name_max_units && name[len] != 0) ++len;
        if (len > tarno::option_file_name_max_units) __builtin_trap();
        at += 2 * consumed;
        remaining -= consumed;
    }
    return 0;
}
