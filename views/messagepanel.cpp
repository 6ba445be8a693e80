/*
 * Paints a white, grey-framed panel and writes short resource texts on it. DrawMessagePanel sets
 * up the device context, chooses between the error lines for an item and the plain text lines, and
 * has Line format and place each one. The font face comes from ItemPaneFontFace, which keeps the
 * registry's value in one buffer shared by the process and filled under a lock.
 */
#include "views/messagepanel.h"

#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/critsec.h"

#include <cstring>

namespace {

constexpr UINT ItemLineText = 6982;
constexpr UINT ErrorLineText = 6983;
// A title names these types poorly: the name does.
constexpr LONG NamedTypes[] = {4, 12};
constexpr int Margin = 16;

// Room for 80 characters and the terminator; ItemPaneFontFace cuts a longer value to 80.
WCHAR FontFaceBuffer[81];
LvCriticalSection FontFaceLock;

// y counts from the top of the area to the text's baseline, because the caller sets TA_BASELINE. A
// text that cannot be loaded draws nothing.
void Line(HDC dc, const RECT& area, int y, UINT id, const WCHAR* argument = nullptr)
{
    LvBstr Text;
    Text.Attach(argument != nullptr ? FormatResourceText(id, argument) : FormatResourceText(id));
    if (Text.Get() != NULL)
        TextOutW(dc, area.left + Margin, area.top + y, Text.Get(), (int)SysStringLen(Text.Get()));
}

}  // namespace

const WCHAR* ItemPaneFontFace()
{
    FontFaceLock.Enter();
    // An empty buffer means "not read yet", so an empty registry value is looked up again on the
    // next call.
    if (FontFaceBuffer[0] == 0) {
        RegistryEntryString Face(u"LvKvt\\ItemPane", u"FontFace", u"Tahoma");
        const WCHAR* Text = Face.GetText() != NULL ? Face.GetText() : u"";
        size_t Chars = std::char_traits<WCHAR>::length(Text);
        if (Chars > 80)
            Chars = 80;
        memcpy(FontFaceBuffer, Text, Chars * sizeof(WCHAR));
        FontFaceBuffer[Chars] = 0;
    }
    FontFaceLock.Leave();
    return FontFaceBuffer;
}

int DrawMessagePanel(HDC dc, const RECT& area, UINT textId, UINT errorId, IItemObj* item, const WCHAR* errorText,
                     UINT extraId)
{
    COLORREF Shadow = GetSysColor(COLOR_BTNSHADOW);
    HPEN Pen = CreatePen(PS_SOLID, 0, Shadow);
    HGDIOBJ OldPen = SelectObject(dc, Pen);
    HGDIOBJ OldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, area.left, area.top, area.right, area.bottom);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Shadow);
    SetTextAlign(dc, TA_BASELINE);
    LOGFONTW Log = {};
    // Negative for the character height without internal leading: 10 points at 96 dpi give
    // MulDiv(10, 96, 72) = 13, so -13.
    Log.lfHeight = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
    Log.lfWeight = FW_NORMAL;
    // A face name holds 31 characters and the terminator.
    const WCHAR* Face = ItemPaneFontFace();
    size_t Chars = std::char_traits<WCHAR>::length(Face);
    memcpy(Log.lfFaceName, Face, (Chars < 31 ? Chars : 31) * sizeof(WCHAR));
    HFONT Font = CreateFontIndirectW(&Log);
    HGDIOBJ OldFont = SelectObject(dc, Font);
    bool HasError = errorText != nullptr && errorText[0] != 0;
    // An errorId without an item falls through to the plain text branch.
    if (errorId != 0 && item != nullptr) {
        Line(dc, area, Margin, errorId);
        LONG Type = 0;
        item->get_TypeNum(&Type);
        LvBstr Name;
        if (Type == NamedTypes[0] || Type == NamedTypes[1])
            item->get_Name(Name.Put());
        else
            item->get_Title(Name.Put());
        Line(dc, area, 48, ItemLineText, Name.Get() != NULL ? Name.Get() : u"");
        if (HasError) {
            Line(dc, area, 64, ErrorLineText, errorText);
            if (extraId != 0)
                Line(dc, area, 96, extraId);
        }
    } else if (textId != 0) {
        Line(dc, area, Margin, textId);
        if (extraId != 0)
            Line(dc, area, 32, extraId);
    }
    // The old objects go back first, since a font or pen must not be deleted while selected.
    SelectObject(dc, OldFont);
    DeleteObject(Font);
    SelectObject(dc, OldBrush);
    SelectObject(dc, OldPen);
    DeleteObject(Pen);
    return 0;
}
