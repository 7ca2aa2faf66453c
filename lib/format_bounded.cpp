// The bounded formatter. One pass over the format, no allocation: the only memory besides the caller's buffer
// is the conversion state with its digit scratch, on the stack. It calls nothing but strnlen. No 64-bit
// division anywhere (the image links no helper for it): decimal digits come from base-10000 groups of
// 16-bit parts.
#include "lib/format_bounded.h"

#include "lib/string_routines.h"

namespace tarno {

namespace {

constexpr uint32_t flag_zero_fill = 1u << 0;
constexpr uint32_t flag_plus = 1u << 1;
constexpr uint32_t flag_space = 1u << 2;
constexpr uint32_t flag_left = 1u << 3;
constexpr uint32_t flag_alternate = 1u << 4;
constexpr uint32_t flag_signed = 1u << 5;
constexpr uint32_t flag_lower = 1u << 6;
constexpr uint32_t flag_utf16 = 1u << 7;

constexpr int32_t no_limit = 0x7fffffff;

enum class length_qualifier : uint8_t { none, hh, h, l, ll };

// State of one conversion specification, built afresh for each.
struct conversion {
    uint32_t flags;
    int32_t width;
    int32_t precision;  // negative: none given
    length_qualifier qualifier;
    uint8_t base;
    char sign;  // 0, '-', '+' or ' '
};

// The output cursor: every byte belongs at index count; it is stored only when that index is in the buffer.
struct output {
    char* buffer;
    uint32_t size;
    uint32_t count;

    void put(char c) {
        if (count < size) buffer[count] = c;
        ++count;
    }

    // n copies of c (nothing when n is not positive). Bytes past the buffer are only counted.
    void repeat(char c, int64_t n) {
        while (n > 0 && count < size) {
            buffer[count++] = c;
            --n;
        }
        if (n > 0) count += static_cast<uint32_t>(n);
    }
};

// 64-bit decimal digits without 64-bit division: the value's four 16-bit parts are combined into five groups
// of base 10000 (the factors are the base-10000 digits of 2^16, 2^32 and 2^48); every sum fits in 32 bits.
// Writes exactly 20 digits, leading zeros included, just before end.
void decimal_digits(char* end, uint64_t value) {
    const uint32_t d0 = static_cast<uint32_t>(value) & 0xffff;
    const uint32_t d1 = static_cast<uint32_t>(value) >> 16;
    const uint32_t d2 = static_cast<uint32_t>(value >> 32) & 0xffff;
    const uint32_t d3 = static_cast<uint32_t>(value >> 48);
    uint32_t carry = dec4_chunk(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
    carry = dec4_chunk(end - 4, carry + 7671 * d3 + 9496 * d2 + 6 * d1);
    carry = dec4_chunk(end - 8, carry + 4749 * d3 + 42 * d2);
    carry = dec4_chunk(end - 12, carry + 281 * d3);
    dec4_digits(end - 16, carry);
}

void put_number(output& out, conversion& c, uint64_t value) {
    char scratch[22];
    char* const end = scratch + sizeof scratch;
    char* first = end;

    if (value != 0) {
        if (c.base == 16) {
            static const char hex_digits[] = "0123456789ABCDEF";
            const char lower = (c.flags & flag_lower) ? 0x20 : 0;
            for (; value != 0; value >>= 4) *--first = static_cast<char>(hex_digits[value & 15] | lower);
        } else if (c.base == 8) {
            for (; value != 0; value >>= 3) *--first = static_cast<char>('0' + (value & 7));
        } else {
            decimal_digits(end, value);
            first = end - 20;
            while (*first == '0') ++first;  // value is not 0, so a nonzero digit stops this
        }
    }
    const int64_t len = end - first;

    int64_t precision = c.precision < 0 ? 1 : c.precision;
    if (precision < len) precision = len;

    int64_t width = c.width;
    const char* prefix = nullptr;
    if (c.flags & flag_alternate) {
        if (c.base == 8) {
            if (len == precision) ++precision;
        } else if (c.base == 16 && precision > 0) {
            prefix = (c.flags & flag_lower) ? "0x" : "0X";
            width -= 2;
        }
    }
    if (c.sign) --width;
    if ((c.flags & flag_zero_fill) && width > precision) precision = width;

    if (!(c.flags & flag_left)) out.repeat(' ', width - precision);
    if (c.sign) out.put(c.sign);
    if (prefix) {
        out.put(prefix[0]);
        out.put(prefix[1]);
    }
    out.repeat('0', precision - len);
    for (const char* p = first; p != end; ++p) out.put(*p);
    if (c.flags & flag_left) out.repeat(' ', width - precision);
}

void put_bytes(output& out, const conversion& c, const char* text, int64_t len) {
    if (!(c.flags & flag_left)) out.repeat(' ', int64_t(c.width) - len);
    for (int64_t i = 0; i < len; ++i) out.put(text[i]);
    if (c.flags & flag_left) out.repeat(' ', int64_t(c.width) - len);
}

// UTF-16 text may lie at an odd address (the OptionalData of a load option follows a device path of any
// length), so its units are read through a type of byte alignment.
typedef char16_t utf16_unit __attribute__((aligned(1)));

// One character of a UTF-16 text: its code point, the units it takes and the length of its UTF-8 form.
struct utf16_char {
    uint32_t code;
    uint32_t units;
    uint32_t bytes;
};

bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// p points at a nonzero unit of the text. For a high surrogate p[1] is read as well: a zero-terminated text
// always holds it; a text that only a precision bounds must hold the unit after a high surrogate (as C's %ls
// asks of an array without a NUL), since the measure reads it unless exactly 3 bytes of the limit are left.
utf16_char read_utf16_char(const utf16_unit* p) {
    const uint32_t u = p[0];
    if (u < 0x80) return {u, 1, 1};
    if (u < 0x800) return {u, 1, 2};
    if (is_high_surrogate(u) && is_low_surrogate(p[1]))
        return {0x10000 + ((u - 0xd800) << 10) + (uint32_t(p[1]) - 0xdc00), 2, 4};
    if (is_high_surrogate(u) || is_low_surrogate(u)) return {0xfffd, 1, 3};
    return {u, 1, 3};
}

// The UTF-8 length of the text, at most limit bytes, whole characters only.
uint32_t measure_utf16(const utf16_unit* text, uint32_t limit) {
    uint32_t bytes = 0;
    for (const utf16_unit* p = text; bytes < limit && *p != 0;) {
        if (is_high_surrogate(*p) && bytes + 3 == limit) break;
        const utf16_char ch = read_utf16_char(p);
        if (bytes + ch.bytes > limit) break;
        bytes += ch.bytes;
        p += ch.units;
    }
    return bytes;
}

// A multi-byte character is stored whole, with room left for the terminating NUL, or not at all; in its
// place a NUL ends the cut text. The count grows by its full length either way.
void put_utf8_char(output& out, const utf16_char& ch) {
    if (ch.bytes == 1) {
        out.put(static_cast<char>(ch.code));
        return;
    }
    uint8_t bytes[4];
    const uint32_t c = ch.code;
    if (ch.bytes == 2) {
        bytes[0] = static_cast<uint8_t>(0xc0 | (c >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3f));
    } else if (ch.bytes == 3) {
        bytes[0] = static_cast<uint8_t>(0xe0 | (c >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3f));
        bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3f));
    } else {
        bytes[0] = static_cast<uint8_t>(0xf0 | (c >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3f));
        bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3f));
        bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3f));
    }
    // All bytes below index size - 1; a buffer of size 0 takes nothing at all.
    if (out.size != 0 && ch.bytes < out.size && out.count < out.size - ch.bytes) {
        for (uint32_t i = 0; i < ch.bytes; ++i) out.buffer[out.count + i] = static_cast<char>(bytes[i]);
    } else if (out.count < out.size) {
        out.buffer[out.count] = 0;
    }
    out.count += ch.bytes;
}

void put_utf16(output& out, const conversion& c, const utf16_unit* text, uint32_t limit) {
    const uint32_t len = measure_utf16(text, limit);
    if (!(c.flags & flag_left)) out.repeat(' ', int64_t(c.width) - len);
    const utf16_unit* p = text;
    for (uint32_t left = len; left != 0;) {
        const utf16_char ch = read_utf16_char(p);
        put_utf8_char(out, ch);
        left -= ch.bytes;
        p += ch.units;
    }
    if (c.flags & flag_left) out.repeat(' ', int64_t(c.width) - len);
}

void put_string(output& out, const conversion& c, const char* text) {
    const int32_t limit = c.precision < 0 ? no_limit : c.precision;
    if (!text) text = (c.precision < 0 || c.precision >= 6) ? "(null)" : "";
    put_bytes(out, c, text, strnlen(text, static_cast<uint32_t>(limit)));
}

uint64_t read_integer(conversion& c, va_list* args) {
    if (c.qualifier == length_qualifier::ll) {
        const uint32_t low = va_arg(*args, uint32_t);
        const uint32_t high = va_arg(*args, uint32_t);
        return (uint64_t(high) << 32) | low;
    }
    const uint32_t slot = va_arg(*args, uint32_t);
    const bool is_signed = c.flags & flag_signed;
    switch (c.qualifier) {
    case length_qualifier::hh:
        return is_signed ? uint64_t(int64_t(int8_t(slot))) : uint64_t(uint8_t(slot));
    case length_qualifier::h:
        return is_signed ? uint64_t(int64_t(int16_t(slot))) : uint64_t(uint16_t(slot));
    default:
        return is_signed ? uint64_t(int64_t(int32_t(slot))) : uint64_t(slot);
    }
}

}  // namespace

int32_t fmt_read_int(const char** format, va_list* args) {
    const char* f = *format;
    if (*f == '*') {
        *format = f + 1;
        return va_arg(*args, int32_t);
    }
    uint32_t value = 0;
    for (; *f >= '0' && *f <= '9'; ++f) value = value * 10 + uint32_t(*f - '0');
    *format = f;
    return static_cast<int32_t>(value);
}

void dec4_digits(char* end, uint32_t value) {
    // Division by 10 as (x * 3277) >> 15, exact for every x below 16389.
    for (int i = 1; i <= 4; ++i) {
        const uint32_t q = (value * 3277) >> 15;
        end[-i] = static_cast<char>('0' + (value - q * 10));
        value = q;
    }
}

uint32_t dec4_chunk(char* end, uint32_t value) {
    const uint32_t q = value / 10000;
    dec4_digits(end, value - q * 10000);
    return q;
}

int32_t format_bounded_va(char* buffer, uint32_t size, const char* format, va_list args) {
    output out{buffer, size, 0};
    va_list ap;
    va_copy(ap, args);

    const char* f = format;
    while (*f) {
        if (*f != '%') {
            out.put(*f++);
            continue;
        }
        if (f[1] == '%') {
            out.put('%');
            f += 2;
            continue;
        }
        ++f;

        conversion c{};
        for (bool more = true; more;) {
            switch (*f) {
            case '-': c.flags |= flag_left; break;
            case '+': c.flags |= flag_plus; break;
            case ' ': c.flags |= flag_space; break;
            case '#': c.flags |= flag_alternate; break;
            case '0': c.flags |= flag_zero_fill; break;
            default: more = false; continue;
            }
            ++f;
        }

        const bool star_width = *f == '*';
        c.width = fmt_read_int(&f, &ap);
        if (star_width && c.width < 0) {
            c.flags |= flag_left;
            c.width = static_cast<int32_t>(0u - static_cast<uint32_t>(c.width));
        }

        c.precision = -1;
        if (*f == '.') {
            ++f;
            c.precision = fmt_read_int(&f, &ap);
            if (c.precision >= 0) c.flags &= ~flag_zero_fill;
        }
        if (c.flags & flag_left) c.flags &= ~flag_zero_fill;

        if (*f == 'h') {
            c.qualifier = length_qualifier::h;
            if (*++f == 'h') {
                c.qualifier = length_qualifier::hh;
                ++f;
            }
        } else if (*f == 'l') {
            c.qualifier = length_qualifier::l;
            if (*++f == 'l') {
                c.qualifier = length_qualifier::ll;
                ++f;
            }
        }

        const char conv = *f;
        switch (conv) {
        case 'c':
        case 's': {
            c.flags &= flag_left;
            if (c.qualifier == length_qualifier::l) c.flags |= flag_utf16;
            if (conv == 'c') {
                const uint32_t slot = va_arg(ap, uint32_t);
                if (c.flags & flag_utf16) {
                    const char16_t unit[2] = {static_cast<char16_t>(slot), 0};
                    put_utf16(out, c, unit, no_limit);
                } else {
                    const char byte = static_cast<char>(slot);
                    put_bytes(out, c, &byte, 1);
                }
            } else if (c.flags & flag_utf16) {
                const char16_t* text = va_arg(ap, const char16_t*);
                if (text)
                    put_utf16(out, c, text, static_cast<uint32_t>(c.precision < 0 ? no_limit : c.precision));
                else
                    put_string(out, c, nullptr);
            } else {
                put_string(out, c, va_arg(ap, const char*));
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p': {
            c.base = 10;
            if (conv == 'o') c.base = 8;
            if (conv == 'x' || conv == 'X' || conv == 'p') c.base = 16;
            if (conv == 'x' || conv == 'p') c.flags |= flag_lower;
            if (conv == 'd' || conv == 'i') {
                c.flags |= flag_signed;
                c.flags &= ~flag_alternate;
            } else {
                c.flags &= ~(flag_plus | flag_space);
                if (conv == 'u') c.flags &= ~flag_alternate;
            }
            uint64_t value;
            if (conv == 'p') {
                value = va_arg(ap, uint32_t);
                if (c.precision < 0) c.precision = 8;
            } else {
                value = read_integer(c, &ap);
            }
            if (c.flags & flag_signed) {
                if (static_cast<int64_t>(value) < 0) {
                    c.sign = '-';
                    value = 0 - value;
                } else if (c.flags & flag_plus) {
                    c.sign = '+';
                } else if (c.flags & flag_space) {
                    c.sign = ' ';
                }
            }
            put_number(out, c, value);
            break;
        }
        default:
            // An unknown conversion, a '%' after flags, width or precision, or the format's end: stop here.
            goto done;
        }
        ++f;
    }

done:
    va_end(ap);
    if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = 0;
    return static_cast<int32_t>(out.count);
}

int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t count = format_bounded_va(buffer, size, format, args);
    va_end(args);
    return count;
}

}  // namespace tarno
