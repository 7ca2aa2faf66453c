// Forced into every freestanding translation unit: every symbol, extern declarations included, is hidden,
// so that the position-independent link of the 32-bit part never needs a dynamic relocation.
#pragma once
#pragma GCC visibility push(hidden)
