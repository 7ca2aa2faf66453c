// The one routine outside the library that it calls: a warning on the console, provided by the stage's
// console (decompressor/console.cpp), which frames the text by blank lines and prints only once its screen
// size is set. Declared here so that the library needs nothing from above it.
#pragma once

namespace tarno {

void console_warn(const char* text);

}  // namespace tarno
