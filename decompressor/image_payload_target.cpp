// The stage's view of the objects made by the image-assembly tool; their link names are fixed by the tool.
#include "decompressor/image_payload.h"

namespace tarno {

extern const uint8_t payload_container_object[] __asm__("payload_container");
extern const image_size_record image_size_record_object __asm__("image_size_record");

const uint8_t* payload_container_address() { return payload_container_object; }

const image_size_record& image_size_values() { return image_size_record_object; }

}  // namespace tarno
