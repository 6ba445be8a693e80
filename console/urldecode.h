// Percent-decoding of a narrow URL text.
#pragma once

#include "win32/win32.h"

// Decodes text into out (outLength bytes, the terminator included): "+"
// becomes a blank; "%" and two characters that read as a hex number from 1
// to 255 become that byte (a number of 0 gives the first digit); "%"
// before any other character gives that character, so "%%" is "%". A "%"
// or "%X" at the end is copied as it stands. Never reads past the text nor
// writes past out; the output is always terminated. The characters written.
int UrlDecodeA(const char* text, char* out, int outLength);
