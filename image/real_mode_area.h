// The fixed bytes of the image's real-mode area (offsets 0x000-0x3fff). The real-mode setup is not part of
// this system: the area holds only what its loader protocol fixes, and its entry halts.
#pragma once

#include <cstdint>

#include "image_header_values.h"

namespace tarno {

inline constexpr uint32_t real_mode_area_size = 0x4000;
inline constexpr uint32_t version_text_offset = image_default_version_offset + 0x200;  // 0x3a80
// The text and its NUL must end before the setup signature word.
inline constexpr uint32_t version_text_max = image_setup_signature_offset - version_text_offset - 1;

// 16-bit code at the real-mode entry (0x26c), where the jump at 0x200 lands: cli; 1: hlt; jmp 1b.
inline constexpr uint8_t real_mode_entry_code[] = {0xfa, 0xf4, 0xeb, 0xfd};

inline constexpr const char* default_version_text = "Tarno boot front end for 32-bit x86 PCs";

}  // namespace tarno
