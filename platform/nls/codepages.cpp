// Code pages 1252 and 850 as 256-entry tables written from the published
// charts, their reverse mappings, and the current ANSI and OEM code pages.
#include "nls.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Windows-1252, bytes 0x80-0x9F; 0xA0-0xFF equal Latin-1. The five bytes the
// chart leaves undefined map to the C1 controls of the same value, as
// Windows does.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code page 850 (multilingual Latin-1 DOS), bytes 0x80-0xFF; 0x00-0x7F are
// ASCII with the controls kept as controls.
constexpr char16_t Cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

struct SingleByteCodePage {
    char16_t ToUnicode[256];
    // 0 means "no byte" for every character but U+0000.
    unsigned char FromUnicode[0x10000];
    unsigned char Upper[256];
};

// Bytes from 0x80 on take High's entries; the rest are their own code point.
SingleByteCodePage* Build(SingleByteCodePage* Cp, const char16_t* High, unsigned HighCount)
{
    for (unsigned b = 0; b < 256; b++)
        Cp->ToUnicode[b] = b >= 0x80 && b < 0x80 + HighCount ? High[b - 0x80] : (char16_t)b;
    // Both charts are one-to-one, so the reverse mapping is exact.
    for (unsigned b = 0; b < 256; b++)
        Cp->FromUnicode[Cp->ToUnicode[b]] = (unsigned char)b;
    // A byte whose upper case has no byte of its own stays.
    for (unsigned b = 0; b < 256; b++) {
        char16_t Up = Nls_Upcase(Cp->ToUnicode[b]);
        unsigned char UpByte = Cp->FromUnicode[Up];
        Cp->Upper[b] = UpByte != 0 ? UpByte : (unsigned char)b;
    }
    return Cp;
}

const SingleByteCodePage* Page(unsigned CodePage)
{
    if (CodePage == NLS_CP_1252) {
        static SingleByteCodePage Storage;
        static const SingleByteCodePage* const Built = Build(&Storage, Cp1252High, 32);
        return Built;
    }
    if (CodePage == NLS_CP_850) {
        static SingleByteCodePage Storage;
        static const SingleByteCodePage* const Built = Build(&Storage, Cp850High, 128);
        return Built;
    }
    return nullptr;
}

unsigned CurrentAnsi = NLS_CP_1252;
unsigned CurrentOem = NLS_CP_850;

// The single-byte routines are only ever asked about a single-byte page.
const SingleByteCodePage* SingleBytePage(unsigned CodePage)
{
    const SingleByteCodePage* P = Page(CodePage);
    if (P == nullptr) {
        fprintf(stderr, "code page %u is not a single-byte page\n", CodePage);
        abort();
    }
    return P;
}

}  // namespace

unsigned Nls_AnsiCodePage() { return __atomic_load_n(&CurrentAnsi, __ATOMIC_RELAXED); }
unsigned Nls_OemCodePage() { return __atomic_load_n(&CurrentOem, __ATOMIC_RELAXED); }

bool Nls_IsSupportedCodePage(unsigned CodePage) { return CodePage == NLS_CP_UTF8 || Page(CodePage) != nullptr; }
bool Nls_IsSingleByte(unsigned CodePage) { return Page(CodePage) != nullptr; }

void Nls_SetCodePages(unsigned AnsiCodePage, unsigned OemCodePage)
{
    __atomic_store_n(&CurrentAnsi, AnsiCodePage, __ATOMIC_RELAXED);
    __atomic_store_n(&CurrentOem, OemCodePage, __ATOMIC_RELAXED);
}

char16_t Nls_ByteToUnicode(unsigned CodePage, unsigned char Byte)
{
    return SingleBytePage(CodePage)->ToUnicode[Byte];
}

bool Nls_UnicodeToByte(unsigned CodePage, char16_t Character, unsigned char* Byte)
{
    unsigned char B = SingleBytePage(CodePage)->FromUnicode[Character];
    if (B == 0 && Character != 0)
        return false;
    *Byte = B;
    return true;
}

unsigned char Nls_UpperByte(unsigned CodePage, unsigned char Byte)
{
    const SingleByteCodePage* P = Page(CodePage);
    if (P != nullptr)
        return P->Upper[Byte];
    return Byte >= 'a' && Byte <= 'z' ? (unsigned char)(Byte - 0x20) : Byte;
}
