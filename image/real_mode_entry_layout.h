// Where the real-mode entry keeps its stack: an offset in the code segment it is started with. Shared by the
// entry's assembly and the image-assembly tool, which checks that the stack lies in free bytes of the area.
#pragma once

// A loader enters at (segment of image offset 0x200):0, so CS names image offset 0x200; an entry at
// (segment of image offset 0):0x200 would name offset 0. Either way this top lies in the zero bytes
// between the entry's code and the version text.
#define REAL_MODE_STACK_TOP 0x3800
