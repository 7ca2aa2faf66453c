// Host stand-in for the image's payload_container and image_size_record: tests install their own bytes.
#include "decompressor/image_payload.h"

namespace tarno {

namespace {
const uint8_t* installed_container;
image_size_record installed_sizes;
}  // namespace

const uint8_t* payload_container_address() { return installed_container; }

const image_size_record& image_size_values() { return installed_sizes; }

void set_image_payload(const uint8_t* container, const image_size_record& sizes) {
    installed_container = container;
    installed_sizes = sizes;
}

}  // namespace tarno
