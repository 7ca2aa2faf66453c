// Fuzzes the bounded formatter. The input is laid over a list of conversion records (flags, width, precision,
// qualifier, conversion, value); each becomes one specification of a format string with literal text around
// it, and its arguments go into 32-bit slots, text arguments pointing at strings made from the input's tail.
// The format runs into a buffer of exactly the chosen size (ASan sees any store past it) and into a buffer
// that holds the whole text; the two must agree on the length and on every byte the cut one kept.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lib/format_bounded.h"

namespace {

struct __attribute__((packed)) conversion_record {
    uint8_t flags;         // bits 0-4: '-', '+', ' ', '#', '0'; bit 5: a "%%" before; bit 6: a literal byte before
    uint8_t width_kind;    // 0 none, 1 digits, 2 '*'
    uint8_t width;         // digits: the value; '*': a signed byte, scaled
    uint8_t precision_kind;  // 0 none, 1 '.' alone, 2 digits, 3 '*'
    uint8_t precision;
    uint8_t qualifier;     // none, hh, h, l, ll
    uint8_t conversion;    // index into the conversion list; a few entries are not conversions
    uint8_t literal;
    uint32_t value_low;
    uint32_t value_high;
};

constexpr unsigned max_records = 8;
constexpr unsigned max_slots = max_records * 4;

uint32_t slot(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned count = data[0] % (max_records + 1);
    const uint32_t buffer_size = (uint32_t(data[1]) | (uint32_t(data[2]) << 8)) % 600;
    data += 3;
    size -= 3;
    if (size < count * sizeof(conversion_record)) return 0;

    conversion_record records[max_records];
    memcpy(records, data, count * sizeof(conversion_record));
    data += count * sizeof(conversion_record);
    size -= count * sizeof(conversion_record);

    // The tail: first half an 8-bit text, second half UTF-16 units; both terminated.
    const size_t half = size / 2;
    std::vector<char> text8(data, data + half);
    text8.push_back(0);
    std::vector<char16_t> text16((size - half) / 2 + 1, 0);
    memcpy(text16.data(), data + half, ((size - half) / 2) * 2);

    static const char conversions[] = "cdiopsuxXcsqf";
    static const char* const qualifiers[] = {"", "hh", "h", "l", "ll"};
    std::string format;
    uint32_t slots[max_slots] = {};
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
        const conversion_record& r = records[i];
        if (r.flags & 0x40) format += char(r.literal && r.literal != '%' ? r.literal : 'L');
        if (r.flags & 0x20) format += "%%";
        format += '%';
        for (int f = 0; f < 5; ++f)
            if (r.flags & (1 << f)) format += "-+ #0"[f];
        switch (r.width_kind % 3) {
        case 1: format += std::to_string(r.width); break;
        case 2: format += '*'; slots[n++] = uint32_t(int32_t(int8_t(r.width)) * 2); break;
        }
        switch (r.precision_kind % 4) {
        case 1: format += '.'; break;
        case 2: format += '.' + std::to_string(r.precision); break;
        case 3: format += ".*"; slots[n++] = uint32_t(int32_t(int8_t(r.precision)) * 2); break;
        }
        const char* q = qualifiers[r.qualifier % 5];
        format += q;
        const char conv = conversions[r.conversion % (sizeof conversions - 1)];
        format += conv;
        if (conv == 's') {
            const bool wide = strcmp(q, "l") == 0;
            const void* p = (r.value_low & 1) ? nullptr : wide ? static_cast<const void*>(text16.data())
                                                               : static_cast<const void*>(text8.data());
            slots[n++] = slot(p);
        } else {
            slots[n++] = r.value_low;
            // Only an ll integer takes two slots; %p and %c take one whatever the qualifier.
            if (strcmp(q, "ll") == 0 && strchr("diouxX", conv)) slots[n++] = r.value_high;
        }
    }

#define SLOTS                                                                                                    \
    slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6], slots[7], slots[8], slots[9],          \
        slots[10], slots[11], slots[12], slots[13], slots[14], slots[15], slots[16], slots[17], slots[18],       \
        slots[19], slots[20], slots[21], slots[22], slots[23], slots[24], slots[25], slots[26], slots[27],       \
        slots[28], slots[29], slots[30], slots[31]

    char* cut = static_cast<char*>(malloc(buffer_size ? buffer_size : 1));
    memset(cut, 0x7e, buffer_size ? buffer_size : 1);
    const int32_t cut_length = tarno::format_bounded(cut, buffer_size, format.c_str(), SLOTS);
    if (buffer_size == 0 && cut[0] != 0x7e) abort();  // size 0 stores nothing

    const int32_t length = tarno::format_bounded(nullptr, 0, format.c_str(), SLOTS);
    if (length != cut_length || length < 0) abort();
    std::vector<char> whole(uint32_t(length) + 1, 0x7e);
    if (tarno::format_bounded(whole.data(), whole.size(), format.c_str(), SLOTS) != length) abort();
    if (whole[length] != 0) abort();

    if (buffer_size != 0) {
        const uint32_t end = uint32_t(length) < buffer_size - 1 ? uint32_t(length) : buffer_size - 1;
        if (cut[end] != 0) abort();
        // Every byte the cut text kept is the whole text's byte, or a NUL where a character did not fit.
        for (uint32_t i = 0; i < end; ++i)
            if (cut[i] != whole[i] && cut[i] != 0 && cut[i] != 0x7e) abort();
    }
    free(cut);
    return 0;
}
