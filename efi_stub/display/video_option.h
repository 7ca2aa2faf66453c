// The graphics request of the "video=efifb:..." option: which mode the graphics-output step should pick.
#pragma once

#include <stdint.h>

namespace tarno {

// Kinds of request.
constexpr uint32_t graphics_request_none = 0;        // describe the current mode
constexpr uint32_t graphics_request_mode = 1;        // a mode number
constexpr uint32_t graphics_request_resolution = 2;  // width x height [-rgb | -bgr | -depth]
constexpr uint32_t graphics_request_auto = 3;        // the largest mode, then the deepest
constexpr uint32_t graphics_request_list = 4;        // print the modes and wait for a key

struct graphics_request_record {
    uint32_t request_kind;
    uint32_t request_mode_or_width;  // mode number (kind 1) or width in pixels (kind 2)
    uint32_t request_height;         // kind 2
    int32_t request_pixel_format;    // kind 2: 0 red first, 1 blue first, negative: any format
    uint8_t request_depth;           // kind 2: bits per pixel, 0: any depth
};

// All zero when the stub starts; written only by parse_video_option.
extern graphics_request_record graphics_request;

// True when the first strlen(prefix) bytes of text equal prefix.
bool text_has_prefix(const char* text, const char* prefix);

// Reads the NUL-terminated text after "efifb:" of one "video" option: a list of ','-separated items
// ("mode=N", "WxH[-rgb|-bgr|-D]", "auto", "list"); every recognised item overwrites graphics_request, items
// that fit no form are skipped.
void parse_video_option(const char* text);

}  // namespace tarno
