// The path text of a media file-path device-path node.
#pragma once

#include "efi_stub/efi/efi.h"

namespace tarno {

// Copies the path text of a media file-path node (type 4, subtype 4) into name, which has room for 256
// units: the node's whole units after its header, at most 255 of them, then a NUL (a node made from a name
// of at most 255 units carries at most that and its own NUL). A node shorter than its header gives an empty
// name. Returns false, copying nothing, for any other kind of node.
bool copy_file_path_node(const efi_device_path_protocol* node, char16_t* name);

}  // namespace tarno
