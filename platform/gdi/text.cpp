// Fonts and text without glyphs: a font's measures follow from its
// description, and text drawn on a window's DC is kept as runs of the
// window's picture (what its snapshot shows), since nothing renders it.
#include "gdiint.h"

#include "nt/nttest.h"

#include <map>

namespace {
// The window pictures by window, under Gdi_Lock.
std::map<ULONG_PTR, std::vector<GDITEST_TEXTRUN>> Pictures;

// Empties every window's picture when the test platform is reset, so runs drawn before a reset
// never show in a later snapshot.
void ResetPictures()
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    Pictures.clear();
}
// The comma expression registers the reset during static initialisation and gives the constant its
// value; nothing reads it, hence maybe_unused.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetPictures), true);

GdiDc* DcOf(HDC Handle)
{
    return Gdi_Get<GdiDc>(Handle, GdiKind::Dc);
}

LOGFONTW SystemFont()
{
    LOGFONTW Font = {};
    Font.lfHeight = 16;
    Font.lfWidth = 7;
    Font.lfWeight = FW_BOLD;
    Font.lfPitchAndFamily = VARIABLE_PITCH;
    const char16_t Name[] = u"System";
    // sizeof counts the terminating zero too, so the whole name goes over in one copy.
    memcpy(Font.lfFaceName, Name, sizeof Name);
    return Font;
}
}

// Returns the description by value. A handle that is not found or is of another kind gives the
// System font, so callers always have something to measure with.
LOGFONTW Gdi_FontOf(HGDIOBJ Font)
{
    auto Object = Gdi_Shared(Font);
    if (Object == nullptr || Object->Kind != GdiKind::Font)
        return SystemFont();
    return static_cast<GdiFont*>(Object.get())->Log;
}

// Works out the measures by integer arithmetic alone, so the same description always measures the
// same. A variable-pitch font of height 16 with no width gets ascent (64 + 2) / 5 = 13, descent 3
// and average width (32 + 2) / 5 = 6; a fixed-pitch one gets width 10.
TEXTMETRICW Gdi_MetricsOf(const LOGFONTW& Font)
{
    TEXTMETRICW M = {};
    // The sign is dropped, so heights of -16 and 16 measure alike.
    LONG Height = Font.lfHeight < 0 ? -Font.lfHeight : Font.lfHeight;
    if (Height == 0)
        Height = 16;
    // The low two bits hold the pitch; DEFAULT_PITCH counts as variable.
    bool Fixed = (Font.lfPitchAndFamily & 3) == FIXED_PITCH;
    M.tmHeight = Height;
    M.tmAscent = (Height * 4 + 2) / 5;
    M.tmDescent = Height - M.tmAscent;
    M.tmAveCharWidth = Font.lfWidth != 0 ? Font.lfWidth : std::max<LONG>(1, (Height * (Fixed ? 3 : 2) + 2) / 5);
    M.tmMaxCharWidth = Fixed ? M.tmAveCharWidth : 2 * M.tmAveCharWidth;
    M.tmWeight = Font.lfWeight != 0 ? Font.lfWeight : FW_NORMAL;
    M.tmDigitizedAspectX = M.tmDigitizedAspectY = 96;
    M.tmFirstChar = 0x20;
    M.tmLastChar = 0xFFFC;
    M.tmDefaultChar = u'?';
    M.tmBreakChar = u' ';
    M.tmItalic = Font.lfItalic;
    M.tmUnderlined = Font.lfUnderline;
    M.tmStruckOut = Font.lfStrikeOut;
    // TMPF_FIXED_PITCH means the opposite of its name: the bit is set for a variable-pitch font.
    // The high four bits carry the family over unchanged.
    M.tmPitchAndFamily = (BYTE)((Font.lfPitchAndFamily & 0xF0) | (Fixed ? 0 : TMPF_FIXED_PITCH));
    M.tmCharSet = Font.lfCharSet;
    return M;
}

// Takes no lock itself, so the caller must already hold Gdi_Lock.
void Gdi_ForgetWindow(HWND Window)
{
    Pictures.erase((ULONG_PTR)Window);
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName)
{
    LOGFONTW Font = {cHeight,         cWidth,          cEscapement,         cOrientation,
                     cWeight,         (BYTE)bItalic,   (BYTE)bUnderline,    (BYTE)bStrikeOut,
                     (BYTE)iCharSet,  (BYTE)iOutPrecision, (BYTE)iClipPrecision, (BYTE)iQuality,
                     (BYTE)iPitchAndFamily, {}};
    // Stops one short of LF_FACESIZE, so a long name is cut and the last element stays zero as the
    // terminator.
    for (size_t i = 0; pszFaceName != NULL && pszFaceName[i] != 0 && i < LF_FACESIZE - 1; i++)
        Font.lfFaceName[i] = pszFaceName[i];
    return CreateFontIndirectW(&Font);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || lptm == NULL)
        return FALSE;
    *lptm = Gdi_MetricsOf(Gdi_FontOf(Dc->Font));
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || psizl == NULL || c < 0 || (lpString == NULL && c > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TEXTMETRICW M = Gdi_MetricsOf(Gdi_FontOf(Dc->Font));
    // Each UTF-16 unit counts as one average width: three units in the System font measure 21 by
    // 16. An empty string still has the line's height.
    psizl->cx = c * M.tmAveCharWidth;
    psizl->cy = M.tmHeight;
    return TRUE;
}

int SetBkMode(HDC hdc, int mode)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Both valid modes are nonzero, so a returned 0 can only mean failure.
    int Old = Dc->BackgroundMode;
    Dc->BackgroundMode = mode;
    return Old;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || c < 0 || (lpString == NULL && c > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A baseline point names the line's top through the font's ascent.
    if ((Dc->TextAlign & TA_BASELINE) == TA_BASELINE)
        y -= Gdi_MetricsOf(Gdi_FontOf(Dc->Font)).tmAscent;
    // A DC without a window keeps no run, yet the call succeeds. CLR_INVALID in a run stands for a
    // transparent background.
    if (Dc->Window != NULL && c > 0)
        Pictures[(ULONG_PTR)Dc->Window].push_back(
            {x, y, std::u16string(lpString, (size_t)c), Dc->Text,
             Dc->BackgroundMode == OPAQUE ? Dc->Background : CLR_INVALID, Gdi_FontOf(Dc->Font)});
    return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || lprc == NULL || (lpchText == NULL && cchText != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means the text ends at its zero; the check above has already refused a null
    // pointer with such a count.
    std::u16string Text = cchText < 0 ? std::u16string(lpchText) : std::u16string(lpchText, (size_t)cchText);
    std::vector<std::u16string> Lines;
    if (format & DT_SINGLELINE) {
        Lines.push_back(Text);
    } else {
        // Splits at line feeds and drops a carriage return before each. Empty text gives one empty
        // line, and a trailing line feed adds one, which counts towards the height.
        for (size_t From = 0;;) {
            size_t End = Text.find(u'\n', From);
            std::u16string Line = Text.substr(From, End == std::u16string::npos ? End : End - From);
            if (!Line.empty() && Line.back() == u'\r')
                Line.pop_back();
            Lines.push_back(Line);
            if (End == std::u16string::npos)
                break;
            From = End + 1;
        }
    }
    LOGFONTW Font = Gdi_FontOf(Dc->Font);
    TEXTMETRICW M = Gdi_MetricsOf(Font);
    LONG Width = lprc->right - lprc->left;
    int Height = 0;
    for (std::u16string& Line : Lines) {
        int Top = lprc->top + Height;
        // Leaves out a line that would cross the bottom edge, but the first is kept however low
        // the rectangle.
        if ((format & DT_EDITCONTROL) && Top + M.tmHeight > lprc->bottom && Height > 0)
            break;
        if ((format & DT_END_ELLIPSIS) && (LONG)Line.size() * M.tmAveCharWidth > Width) {
            // Three places go to the dots: at width 70 and 7 per character, a 12-character line
            // keeps 7 and ends up 10 long. A rectangle too narrow for that leaves just the dots.
            LONG Kept = std::max<LONG>(0, Width / M.tmAveCharWidth - 3);
            Line = Line.substr(0, (size_t)Kept) + u"...";
        }
        // An empty line adds no run but still advances the height, so later lines keep their
        // place.
        if (Dc->Window != NULL && !Line.empty())
            Pictures[(ULONG_PTR)Dc->Window].push_back(
                {lprc->left, Top, Line, Dc->Text, Dc->BackgroundMode == OPAQUE ? Dc->Background : CLR_INVALID, Font});
        Height += M.tmHeight;
    }
    // Only lines laid out before any early stop are counted, whether or not the DC has a window.
    return Height;
}

std::vector<GDITEST_TEXTRUN> GdiTest_WindowText(HWND Window)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto It = Pictures.find((ULONG_PTR)Window);
    // Looks up with find, since indexing would add an empty picture for an unknown window. The
    // caller gets a copy made under the lock.
    return It != Pictures.end() ? It->second : std::vector<GDITEST_TEXTRUN>();
}
