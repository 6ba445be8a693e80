// UTF-8 and UTF-16 one character at a time. Ill-formed UTF-8 is replaced by
// one U+FFFD per maximal ill-formed subpart, as Unicode recommends.
#include "nls.h"

// Available must be at least 1, as the first byte is read unchecked. Returns the number of bytes
// consumed, which is never 0, so a caller can loop on it.
size_t Nls_DecodeUtf8(const unsigned char* Source, size_t Available, uint32_t* CodePoint, bool* Valid)
{
    unsigned char Lead = Source[0];
    if (Lead < 0x80) {
        *CodePoint = Lead;
        *Valid = true;
        return 1;
    }
    size_t Need;
    unsigned char SecondLow = 0x80, SecondHigh = 0xBF;
    uint32_t Value;
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Need = 2;
        Value = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Need = 3;
        Value = Lead & 0x0F;
        if (Lead == 0xE0)
            SecondLow = 0xA0;    // no overlong forms
        else if (Lead == 0xED)
            SecondHigh = 0x9F;    // no surrogates
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Need = 4;
        Value = Lead & 0x07;
        if (Lead == 0xF0)
            SecondLow = 0x90;
        else if (Lead == 0xF4)
            SecondHigh = 0x8F;    // nothing above U+10FFFF
    } else {
        *CodePoint = NLS_REPLACEMENT_CHAR;
        *Valid = false;
        return 1;
    }
    // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
    for (size_t i = 1; i < Need; i++) {
        unsigned char Low = i == 1 ? SecondLow : 0x80;
        unsigned char High = i == 1 ? SecondHigh : 0xBF;
        // The length test comes first, so a truncated sequence is not read past its end.
        if (i >= Available || Source[i] < Low || Source[i] > High) {
            *CodePoint = NLS_REPLACEMENT_CHAR;
            *Valid = false;
            // Consumes the bytes that fitted but not the offending one, which may start a
            // character itself.
            return i;
        }
        // C3 A4: 0x03 shifted by 6 is 0xC0, and 0x24 added gives 0xE4.
        Value = (Value << 6) | (Source[i] & 0x3F);
    }
    *CodePoint = Value;
    *Valid = true;
    return Need;
}

size_t Nls_DecodeUtf16(const char16_t* Source, size_t Available, uint32_t* CodePoint, bool* Valid)
{
    char16_t First = Source[0];
    if (First < 0xD800 || First > 0xDFFF) {
        *CodePoint = First;
        *Valid = true;
        return 1;
    }
    // A low surrogate in first place, or a high one without its partner, falls through to the
    // replacement and consumes one unit.
    if (First <= 0xDBFF && Available >= 2 && Source[1] >= 0xDC00 && Source[1] <= 0xDFFF) {
        *CodePoint = 0x10000 + (((uint32_t)First - 0xD800) << 10) + ((uint32_t)Source[1] - 0xDC00);
        *Valid = true;
        return 2;
    }
    *CodePoint = NLS_REPLACEMENT_CHAR;
    *Valid = false;
    return 1;
}

// CodePoint is not checked here: it must be at most U+10FFFF and no surrogate. No terminator is
// written.
size_t Nls_EncodeUtf8(uint32_t CodePoint, unsigned char Out[4])
{
    if (CodePoint < 0x80) {
        Out[0] = (unsigned char)CodePoint;
        return 1;
    }
    if (CodePoint < 0x800) {
        Out[0] = (unsigned char)(0xC0 | (CodePoint >> 6));
        Out[1] = (unsigned char)(0x80 | (CodePoint & 0x3F));
        return 2;
    }
    if (CodePoint < 0x10000) {
        // U+20AC gives E2 82 AC.
        Out[0] = (unsigned char)(0xE0 | (CodePoint >> 12));
        Out[1] = (unsigned char)(0x80 | ((CodePoint >> 6) & 0x3F));
        Out[2] = (unsigned char)(0x80 | (CodePoint & 0x3F));
        return 3;
    }
    Out[0] = (unsigned char)(0xF0 | (CodePoint >> 18));
    Out[1] = (unsigned char)(0x80 | ((CodePoint >> 12) & 0x3F));
    Out[2] = (unsigned char)(0x80 | ((CodePoint >> 6) & 0x3F));
    Out[3] = (unsigned char)(0x80 | (CodePoint & 0x3F));
    return 4;
}

size_t Nls_EncodeUtf16(uint32_t CodePoint, char16_t Out[2])
{
    if (CodePoint < 0x10000) {
        Out[0] = (char16_t)CodePoint;
        return 1;
    }
    // The 20 bits left after subtracting 0x10000 are split in half: U+1F600 leaves 0xF600, giving
    // D83D and DE00.
    Out[0] = (char16_t)(0xD800 + ((CodePoint - 0x10000) >> 10));
    Out[1] = (char16_t)(0xDC00 + ((CodePoint - 0x10000) & 0x3FF));
    return 2;
}
