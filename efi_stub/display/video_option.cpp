// The grammar of the "efifb:" items of the "video" option.
#include "efi_stub/display/video_option.h"

#include "lib/number_routines.h"
#include "lib/string_routines.h"

namespace tarno {

graphics_request_record graphics_request;

bool text_has_prefix(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

namespace {

bool is_item_end(char c) { return c == '\0' || c == ','; }

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// "mode=N": N in automatic base, directly followed by the item's end.
bool take_mode_item(const char* item, const char** end) {
    if (!text_has_prefix(item, "mode=")) return false;
    const char* after = nullptr;
    const uint64_t number = parse_unsigned_auto_base(item + 5, &after, 0);
    if (!is_item_end(*after)) return false;
    graphics_request.request_kind = graphics_request_mode;
    graphics_request.request_mode_or_width = static_cast<uint32_t>(number);
    *end = after;
    return true;
}

// "WxH", optionally "-rgb", "-bgr" or "-D", all decimal, directly followed by the item's end.
bool take_resolution_item(const char* item, const char** end) {
    if (!is_decimal_digit(item[0])) return false;
    const char* cursor = nullptr;
    const uint64_t width = parse_unsigned_auto_base(item, &cursor, 10);
    if (cursor[0] != 'x' || !is_decimal_digit(cursor[1])) return false;
    const uint64_t height = parse_unsigned_auto_base(cursor + 1, &cursor, 10);
    int32_t format = -1;
    uint8_t depth = 0;
    if (!is_item_end(*cursor)) {
        if (*cursor != '-') return false;
        ++cursor;
        if (text_has_prefix(cursor, "rgb")) {
            format = 0;
            cursor += 3;
        } else if (text_has_prefix(cursor, "bgr")) {
            format = 1;
            cursor += 3;
        } else if (is_decimal_digit(*cursor)) {
            depth = static_cast<uint8_t>(parse_unsigned_auto_base(cursor, &cursor, 10));
        } else {
            return false;
        }
        if (!is_item_end(*cursor)) return false;
    }
    graphics_request.request_kind = graphics_request_resolution;
    graphics_request.request_mode_or_width = static_cast<uint32_t>(width);
    graphics_request.request_height = static_cast<uint32_t>(height);
    graphics_request.request_pixel_format = format;
    graphics_request.request_depth = depth;
    *end = cursor;
    return true;
}

// An item that is exactly the word.
bool take_word_item(const char* item, const char* word, uint32_t kind, const char** end) {
    const uint32_t length = strlen(word);
    if (!text_has_prefix(item, word) || !is_item_end(item[length])) return false;
    graphics_request.request_kind = kind;
    *end = item + length;
    return true;
}

}  // namespace

void parse_video_option(const char* text) {
    const char* cursor = text;
    while (*cursor != '\0') {
        const char* end = nullptr;
        if (!take_mode_item(cursor, &end) && !take_resolution_item(cursor, &end) &&
            !take_word_item(cursor, "auto", graphics_request_auto, &end) &&
            !take_word_item(cursor, "list", graphics_request_list, &end)) {
            // Fits no form: skip it.
            end = cursor;
            while (!is_item_end(*end)) ++end;
        }
        cursor = (*end == ',') ? end + 1 : end;
    }
}

}  // namespace tarno
