// The fixed bytes of the image's real-mode area (offsets 0x000-0x3fff). The real-mode setup is not part of
// this system: the area holds what its loader protocol fixes, and at its entry a few bytes of 16-bit code
// (image/real_mode_entry.S) that say on the screen that a real-mode start is not supported, then halt.
#pragma once

#include <cstdint>

#include "image/real_mode_entry_layout.h"
#include "image_header_values.h"

namespace tarno {

inline constexpr uint32_t real_mode_area_size = 0x4000;
inline constexpr uint32_t version_text_offset = image_default_version_offset + 0x200;  // 0x3a80
// The text and its NUL must end before the setup signature word.
inline constexpr uint32_t version_text_max = image_setup_signature_offset - version_text_offset - 1;

// The entry's stack, as image offsets: its top with CS naming image offset 0x200 (the protocol's entry) or
// 0, and the room it keeps below the lower of the two above the entry's code and text.
inline constexpr uint32_t real_mode_stack_top_highest = 0x200 + REAL_MODE_STACK_TOP;
inline constexpr uint32_t real_mode_stack_top_lowest = REAL_MODE_STACK_TOP;
inline constexpr uint32_t real_mode_stack_room = 0x1000;
static_assert(real_mode_stack_top_highest <= version_text_offset, "the entry's stack would reach the version text");

inline constexpr const char* default_version_text = "Tarno boot front end for 32-bit x86 PCs";

}  // namespace tarno
