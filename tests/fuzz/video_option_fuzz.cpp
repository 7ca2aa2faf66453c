// Fuzzes the grammar of the "efifb:" items. The input becomes one or more NUL-terminated texts (split at 0
// bytes), each copied into a buffer of exactly its length plus the terminator so that ASan sees any read past
// it. After each text the record must hold a known kind, and a resolution request a format of -1, 0 or 1.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi_stub/display/video_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarno::graphics_request = {};
    size_t start = 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && data[end] != 0) ++end;
        std::vector<char> text(data + start, data + end);
        text.push_back('\0');
        text.shrink_to_fit();
        char* exact = static_cast<char*>(malloc(text.size()));
        memcpy(exact, text.data(), text.size());
        tarno::parse_video_option(exact);
        free(exact);
        const tarno::graphics_request_record& r = tarno::graphics_request;
        if (r.request_kind > tarno::graphics_request_list) abort();
        if (r.request_kind == tarno::graphics_request_resolution &&
            (r.request_pixel_format < -1 || r.request_pixel_format > 1))
            abort();
        start = end + 1;
    }
    return 0;
}
