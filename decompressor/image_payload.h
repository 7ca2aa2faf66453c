// The two build-time objects that the image-assembly tool places in the image: payload_container (section
// .payload) and image_size_record (section .rodata.image_size). The stage reaches them only through these
// accessors; host builds back them with a test's bytes instead.
#pragma once

#include <stdint.h>

#include "image_records.h"

namespace tarno {

// First byte of payload_container: the LZMA-alone stream, then the 4-byte unpacked length.
const uint8_t* payload_container_address();

// The four build-time lengths.
const image_size_record& image_size_values();

#if defined(TARNO_HOST)
// Host builds only: the container and the record that the accessors return from now on.
void set_image_payload(const uint8_t* container, const image_size_record& sizes);
#endif

}  // namespace tarno
