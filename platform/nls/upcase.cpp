// The upcase and downcase tables: Unicode's simple 1:1 case pairs for Latin
// (Basic, Latin-1, Extended-A/B and Additional), Greek, Cyrillic, Armenian,
// letter-like symbols and full-width Latin. A character whose upper case lies
// in ASCII while it does not (dotless i, long s) stays as it is, so no
// non-ASCII name folds onto an ASCII one.
#include "nls.h"

namespace {

enum CaseDirection : uint8_t {
    Both,        // upcase(Lower) = Upper and downcase(Upper) = Lower
    UpOnly,      // a second lower case of the same letter (final sigma, ...)
    DownOnly,    // downcase of a title-case digraph
};

// For Lower = First, First + Stride, ... up to Last: Upper = Lower + Delta.
struct CaseRange {
    char16_t First;
    char16_t Last;
    int32_t Delta;
    uint8_t Stride;
    CaseDirection Direction;
};

constexpr CaseRange CaseRanges[] = {
    {0x0061, 0x007A, -0x20, 1, Both},
    {0x00B5, 0x00B5, 0x039C - 0x00B5, 1, UpOnly},
    {0x00E0, 0x00F6, -0x20, 1, Both},
    {0x00F8, 0x00FE, -0x20, 1, Both},
    {0x00FF, 0x00FF, 0x0178 - 0x00FF, 1, Both},
    // Latin Extended-A
    {0x0101, 0x012F, -1, 2, Both},
    {0x0133, 0x0137, -1, 2, Both},
    {0x013A, 0x0148, -1, 2, Both},
    {0x014B, 0x0177, -1, 2, Both},
    {0x017A, 0x017E, -1, 2, Both},
    // Latin Extended-B
    {0x0180, 0x0180, 0x0243 - 0x0180, 1, Both},
    {0x0183, 0x0185, -1, 2, Both},
    {0x0188, 0x0188, -1, 1, Both},
    {0x018C, 0x018C, -1, 1, Both},
    {0x0192, 0x0192, -1, 1, Both},
    {0x0195, 0x0195, 0x01F6 - 0x0195, 1, Both},
    {0x0199, 0x0199, -1, 1, Both},
    {0x019A, 0x019A, 0x023D - 0x019A, 1, Both},
    {0x019E, 0x019E, 0x0220 - 0x019E, 1, Both},
    {0x01A1, 0x01A5, -1, 2, Both},
    {0x01A8, 0x01A8, -1, 1, Both},
    {0x01AD, 0x01AD, -1, 1, Both},
    {0x01B0, 0x01B0, -1, 1, Both},
    {0x01B4, 0x01B6, -1, 2, Both},
    {0x01B9, 0x01B9, -1, 1, Both},
    {0x01BD, 0x01BD, -1, 1, Both},
    {0x01BF, 0x01BF, 0x01F7 - 0x01BF, 1, Both},
    {0x01C6, 0x01C6, -2, 1, Both},
    {0x01C5, 0x01C5, -1, 1, UpOnly},
    {0x01C6, 0x01C6, -1, 1, DownOnly},
    {0x01C9, 0x01C9, -2, 1, Both},
    {0x01C8, 0x01C8, -1, 1, UpOnly},
    {0x01C9, 0x01C9, -1, 1, DownOnly},
    {0x01CC, 0x01CC, -2, 1, Both},
    {0x01CB, 0x01CB, -1, 1, UpOnly},
    {0x01CC, 0x01CC, -1, 1, DownOnly},
    {0x01CE, 0x01DC, -1, 2, Both},
    {0x01DD, 0x01DD, 0x018E - 0x01DD, 1, Both},
    {0x01DF, 0x01EF, -1, 2, Both},
    {0x01F3, 0x01F3, -2, 1, Both},
    {0x01F2, 0x01F2, -1, 1, UpOnly},
    {0x01F3, 0x01F3, -1, 1, DownOnly},
    {0x01F5, 0x01F5, -1, 1, Both},
    {0x01F9, 0x021F, -1, 2, Both},
    {0x0223, 0x0233, -1, 2, Both},
    {0x023C, 0x023C, -1, 1, Both},
    {0x023F, 0x0240, 0x2C7E - 0x023F, 1, Both},
    {0x0242, 0x0242, -1, 1, Both},
    {0x0247, 0x024F, -1, 2, Both},
    // Lower-case IPA letters whose capitals are in Latin Extended-B
    {0x0253, 0x0253, 0x0181 - 0x0253, 1, Both},
    {0x0254, 0x0254, 0x0186 - 0x0254, 1, Both},
    {0x0256, 0x0257, 0x0189 - 0x0256, 1, Both},
    {0x0259, 0x0259, 0x018F - 0x0259, 1, Both},
    {0x025B, 0x025B, 0x0190 - 0x025B, 1, Both},
    {0x0260, 0x0260, 0x0193 - 0x0260, 1, Both},
    {0x0263, 0x0263, 0x0194 - 0x0263, 1, Both},
    {0x0268, 0x0268, 0x0197 - 0x0268, 1, Both},
    {0x0269, 0x0269, 0x0196 - 0x0269, 1, Both},
    {0x026F, 0x026F, 0x019C - 0x026F, 1, Both},
    {0x0272, 0x0272, 0x019D - 0x0272, 1, Both},
    {0x0275, 0x0275, 0x019F - 0x0275, 1, Both},
    {0x0280, 0x0280, 0x01A6 - 0x0280, 1, Both},
    {0x0283, 0x0283, 0x01A9 - 0x0283, 1, Both},
    {0x0288, 0x0288, 0x01AE - 0x0288, 1, Both},
    {0x0289, 0x0289, 0x0244 - 0x0289, 1, Both},
    {0x028A, 0x028B, 0x01B1 - 0x028A, 1, Both},
    {0x028C, 0x028C, 0x0245 - 0x028C, 1, Both},
    {0x0292, 0x0292, 0x01B7 - 0x0292, 1, Both},
    // Lower cases of Latin Extended-B capitals that live in Latin Extended-C
    {0x2C65, 0x2C65, 0x023A - 0x2C65, 1, Both},
    {0x2C66, 0x2C66, 0x023E - 0x2C66, 1, Both},
    // Greek
    {0x0371, 0x0373, -1, 2, Both},
    {0x0377, 0x0377, -1, 1, Both},
    {0x037B, 0x037D, 0x03FD - 0x037B, 1, Both},
    {0x03AC, 0x03AC, 0x0386 - 0x03AC, 1, Both},
    {0x03AD, 0x03AF, 0x0388 - 0x03AD, 1, Both},
    {0x03B1, 0x03C1, -0x20, 1, Both},
    {0x03C2, 0x03C2, 0x03A3 - 0x03C2, 1, UpOnly},
    {0x03C3, 0x03CB, -0x20, 1, Both},
    {0x03CC, 0x03CC, 0x038C - 0x03CC, 1, Both},
    {0x03CD, 0x03CE, 0x038E - 0x03CD, 1, Both},
    {0x03D0, 0x03D0, 0x0392 - 0x03D0, 1, UpOnly},
    {0x03D1, 0x03D1, 0x0398 - 0x03D1, 1, UpOnly},
    {0x03D5, 0x03D5, 0x03A6 - 0x03D5, 1, UpOnly},
    {0x03D6, 0x03D6, 0x03A0 - 0x03D6, 1, UpOnly},
    {0x03D7, 0x03D7, 0x03CF - 0x03D7, 1, Both},
    {0x03D9, 0x03EF, -1, 2, Both},
    {0x03F0, 0x03F0, 0x039A - 0x03F0, 1, UpOnly},
    {0x03F1, 0x03F1, 0x03A1 - 0x03F1, 1, UpOnly},
    {0x03F2, 0x03F2, 0x03F9 - 0x03F2, 1, Both},
    {0x03F3, 0x03F3, 0x037F - 0x03F3, 1, Both},
    {0x03F5, 0x03F5, 0x0395 - 0x03F5, 1, UpOnly},
    {0x03F8, 0x03F8, -1, 1, Both},
    {0x03FB, 0x03FB, -1, 1, Both},
    // Cyrillic and Cyrillic Supplement
    {0x0430, 0x044F, -0x20, 1, Both},
    {0x0450, 0x045F, -0x50, 1, Both},
    {0x0461, 0x0481, -1, 2, Both},
    {0x048B, 0x04BF, -1, 2, Both},
    {0x04C2, 0x04CE, -1, 2, Both},
    {0x04CF, 0x04CF, 0x04C0 - 0x04CF, 1, Both},
    {0x04D1, 0x04FF, -1, 2, Both},
    {0x0501, 0x052F, -1, 2, Both},
    // Armenian
    {0x0561, 0x0586, -0x30, 1, Both},
    // Latin Extended Additional
    {0x1E01, 0x1E95, -1, 2, Both},
    {0x1EA1, 0x1EFF, -1, 2, Both},
    // Roman numerals, circled letters, full-width Latin
    {0x2170, 0x217F, -0x10, 1, Both},
    {0x24D0, 0x24E9, -0x1A, 1, Both},
    {0xFF41, 0xFF5A, -0x20, 1, Both},
};

struct CaseTables {
    char16_t Upper[0x10000];
    char16_t Lower[0x10000];
};

const CaseTables& Tables()
{
    static const CaseTables* const Built = [] {
        static CaseTables T;
        for (uint32_t c = 0; c < 0x10000; c++)
            T.Upper[c] = T.Lower[c] = (char16_t)c;
        for (const CaseRange& R : CaseRanges) {
            for (uint32_t Lower = R.First; Lower <= R.Last; Lower += R.Stride) {
                char16_t Upper = (char16_t)((int32_t)Lower + R.Delta);
                if (R.Direction != DownOnly)
                    T.Upper[Lower] = Upper;
                if (R.Direction != UpOnly)
                    T.Lower[Upper] = (char16_t)Lower;
            }
        }
        return &T;
    }();
    return *Built;
}

}  // namespace

char16_t Nls_Upcase(char16_t Character)
{
    if (Character < 0x80)
        return Character >= u'a' && Character <= u'z' ? (char16_t)(Character - 0x20) : Character;
    return Tables().Upper[Character];
}

char16_t Nls_Downcase(char16_t Character)
{
    if (Character < 0x80)
        return Character >= u'A' && Character <= u'Z' ? (char16_t)(Character + 0x20) : Character;
    return Tables().Lower[Character];
}
