// The object table, stock objects, brushes and the calls on any object.
#include "gdiint.h"

#include "nt/nttest.h"

#include <map>

namespace {
// Guards the table, the handle counter and the objects' state. Gdi_Insert, Gdi_Shared, Gdi_Find
// and Gdi_Erase do not take it themselves: their callers hold it, and a second lock on the same
// thread would hang, as the mutex is not recursive.
std::mutex Lock;
// The table shares ownership, so an object erased here lives on while someone holds a pointer from
// Gdi_Shared.
std::map<ULONG_PTR, std::shared_ptr<GdiObject>> Objects;
// Above every id-valued icon handle of the resource loader.
constexpr ULONG_PTR FirstHandle = 0x01000000;
ULONG_PTR NextHandle = FirstHandle;

// GetObjectW's copy of a record: its size alone without a buffer, nothing
// into one too small.
template <class T> int CopyRecord(const T& Record, int Size, LPVOID Out)
{
    if (Out == NULL)
        return sizeof Record;
    // The cast keeps the comparison signed; against a plain sizeof a negative Size would turn into
    // a huge unsigned number and pass.
    if (Size < (int)sizeof Record)
        return 0;
    memcpy(Out, &Record, sizeof Record);
    return sizeof Record;
}

struct StockBrush {
    bool Hollow;
    COLORREF Color;
};
// The order is the meaning: MakeStock uses the position as the stock index, from WHITE_BRUSH at 0
// to NULL_BRUSH at 5.
constexpr StockBrush StockBrushes[] = {
    {false, RGB(255, 255, 255)}, {false, RGB(192, 192, 192)}, {false, RGB(128, 128, 128)},
    {false, RGB(64, 64, 64)},    {false, RGB(0, 0, 0)},       {true, 0},
};
// The brushes by their index, then the fonts; NULL where an index names none.
HGDIOBJ Stock[DEFAULT_GUI_FONT + 1];

struct StockFont {
    int Index;
    // As in LOGFONT, a positive height is that of the cell and a negative one that of the
    // characters.
    LONG Height;
    LONG Width;
    BYTE Pitch;
    const char16_t* Face;
};
constexpr StockFont StockFonts[] = {
    {ANSI_FIXED_FONT, 12, 8, FIXED_PITCH | FF_MODERN, u"Courier"},
    {SYSTEM_FONT, 16, 7, VARIABLE_PITCH, u"System"},
    {SYSTEM_FIXED_FONT, 15, 8, FIXED_PITCH | FF_MODERN, u"Fixedsys"},
    {DEFAULT_GUI_FONT, -11, 0, VARIABLE_PITCH, u"MS Shell Dlg"},
};

// Takes no lock: ResetObjects calls it with the lock held, and the static initializer below calls
// it at load.
void MakeStock()
{
    for (const StockFont& F : StockFonts) {
        auto Font = std::make_shared<GdiFont>();
        Font->Stock = true;
        Font->Log.lfHeight = F.Height;
        Font->Log.lfWidth = F.Width;
        Font->Log.lfWeight = F.Index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
        Font->Log.lfPitchAndFamily = F.Pitch;
        for (size_t i = 0; F.Face[i] != 0; i++)
            Font->Log.lfFaceName[i] = F.Face[i];
        Stock[F.Index] = Gdi_Insert(Font);
    }
    for (size_t i = 0; i < sizeof StockBrushes / sizeof StockBrushes[0]; i++) {
        auto Brush = std::make_shared<GdiBrush>();
        Brush->Stock = true;
        Brush->Hollow = StockBrushes[i].Hollow;
        Brush->Color = StockBrushes[i].Color;
        Stock[i] = Gdi_Insert(Brush);
    }
    const struct {
        int Index, Style;
        COLORREF Color;
    } StockPens[] = {{WHITE_PEN, PS_SOLID, RGB(255, 255, 255)}, {BLACK_PEN, PS_SOLID, 0}, {NULL_PEN, PS_NULL, 0}};
    for (const auto& P : StockPens) {
        auto Pen = std::make_shared<GdiPen>();
        Pen->Stock = true;
        Pen->Style = P.Style;
        Pen->Color = P.Color;
        Stock[P.Index] = Gdi_Insert(Pen);
    }
}

void ResetObjects()
{
    // Clearing the table and restarting the counter come before MakeStock, which then gives the
    // four fonts 0x01000000 to 0x0100000C and the first brush 0x01000010, the same after each
    // reset. It also overwrites the Stock entries, whose old handles went with the table.
    std::lock_guard<std::mutex> Guard(Lock);
    Objects.clear();
    NextHandle = FirstHandle;
    MakeStock();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetObjects), true);

// The stock objects exist from the start.
[[maybe_unused]] const bool Made = (MakeStock(), true);
}

std::mutex& Gdi_Lock()
{
    return Lock;
}

HGDIOBJ Gdi_Insert(std::shared_ptr<GdiObject> Object)
{
    // Handles go up in steps of 4 and a deleted one is not given out again before a reset, so a
    // stale handle finds nothing instead of a newer object.
    ULONG_PTR Handle = NextHandle;
    NextHandle += 4;
    Objects[Handle] = std::move(Object);
    return (HGDIOBJ)Handle;
}

// Finds an object of any kind and leaves the last error alone, so callers that get null set it
// themselves.
std::shared_ptr<GdiObject> Gdi_Shared(const void* Handle)
{
    auto It = Objects.find((ULONG_PTR)Handle);
    return It != Objects.end() ? It->second : nullptr;
}

// A handle of another kind counts as invalid, which makes the caller's static_cast to that kind
// sound. The raw pointer is good only while the lock is held, as DeleteObject may erase the object
// afterwards.
GdiObject* Gdi_Find(const void* Handle, GdiKind Kind)
{
    auto It = Objects.find((ULONG_PTR)Handle);
    if (It == Objects.end() || It->second->Kind != Kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return It->second.get();
}

void Gdi_Erase(const void* Handle)
{
    Objects.erase((ULONG_PTR)Handle);
}

HGDIOBJ GetStockObject(int i)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // The range is tested before the array is read. Indexes in range can still be empty, such as
    // OEM_FIXED_FONT, which no table here fills.
    if (i < 0 || (size_t)i >= sizeof Stock / sizeof Stock[0] || Stock[i] == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return Stock[i];
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto Brush = std::make_shared<GdiBrush>();
    Brush->Color = color & 0xFFFFFF;
    std::lock_guard<std::mutex> Guard(Lock);
    return (HBRUSH)Gdi_Insert(Brush);
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    auto Pen = std::make_shared<GdiPen>();
    Pen->Style = iStyle;
    // Zero and negative widths become 1.
    Pen->Width = cWidth > 1 ? cWidth : 1;
    Pen->Color = color & 0xFFFFFF;
    std::lock_guard<std::mutex> Guard(Lock);
    return (HPEN)Gdi_Insert(Pen);
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf)
{
    if (lplf == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto Font = std::make_shared<GdiFont>();
    Font->Log = *lplf;
    // The caller's face name may fill the whole array, so its last character is forced to 0 to end
    // the string.
    Font->Log.lfFaceName[LF_FACESIZE - 1] = 0;
    std::lock_guard<std::mutex> Guard(Lock);
    return (HFONT)Gdi_Insert(Font);
}

BOOL DeleteObject(HGDIOBJ ho)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto Object = Gdi_Shared(ho);
    // Device contexts and icons share the table but are not deleted through this call, so they are
    // refused like unknown handles.
    if (Object == nullptr || Object->Kind == GdiKind::Dc || Object->Kind == GdiKind::Icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Deleting a stock object reports success and keeps it, so its handle in Stock stays good.
    if (Object->Stock)
        return TRUE;
    // A bitmap records the context it is selected into. Brushes, pens and fonts do not, so for
    // them the loop below searches each context in the table. An object in use is kept and gives
    // FALSE.
    if (Object->Kind == GdiKind::Bitmap && static_cast<GdiBitmap*>(Object.get())->SelectedInto != NULL)
        return FALSE;
    for (auto& Entry : Objects)
        if (Entry.second->Kind == GdiKind::Dc &&
            (static_cast<GdiDc*>(Entry.second.get())->Brush == ho || static_cast<GdiDc*>(Entry.second.get())->Pen == ho ||
             static_cast<GdiDc*>(Entry.second.get())->Font == ho))
            return FALSE;
    Gdi_Erase(ho);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto Object = Gdi_Shared(h);
    if (Object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (Object->Kind) {
    case GdiKind::Bitmap:
        return OBJ_BITMAP;
    case GdiKind::Brush:
        return OBJ_BRUSH;
    case GdiKind::Font:
        return OBJ_FONT;
    case GdiKind::Pen:
        return OBJ_PEN;
    case GdiKind::Dc:
        return static_cast<GdiDc*>(Object.get())->Memory ? OBJ_MEMDC : OBJ_DC;
    // Icons are in the table but have no OBJ_ type, so they end in the same error as an unknown
    // handle.
    case GdiKind::Icon:
        break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto Object = Gdi_Shared(h);
    if (Object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (Object->Kind == GdiKind::Brush) {
        auto* Brush = static_cast<GdiBrush*>(Object.get());
        return CopyRecord(LOGBRUSH{(UINT)(Brush->Hollow ? BS_NULL : BS_SOLID), Brush->Color, 0}, c, pv);
    }
    if (Object->Kind == GdiKind::Font) {
        return CopyRecord(static_cast<GdiFont*>(Object.get())->Log, c, pv);
    }
    if (Object->Kind != GdiKind::Bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* Bitmap = static_cast<GdiBitmap*>(Object.get());
    // BITMAP is the first member of DIBSECTION, so one record serves both answers: copying only
    // the first sizeof(BITMAP) bytes gives a plain BITMAP.
    DIBSECTION Section = {};
    Section.dsBm = {0, Bitmap->Width, Bitmap->Height, Bitmap->Stride, 1, (WORD)Bitmap->BitCount,
                    Bitmap->Dib ? Bitmap->Bits.data() : NULL};
    int Size = sizeof(BITMAP);
    // The longer record is chosen only for a DIB and a large enough c. With a NULL buffer, c
    // therefore still decides which size is returned.
    if (Bitmap->Dib && c >= (int)sizeof(DIBSECTION)) {
        Size = sizeof(DIBSECTION);
        // A negative height marks rows stored top first, as in any BITMAPINFOHEADER; dsBm above
        // keeps the positive height.
        Section.dsBmih = {sizeof(BITMAPINFOHEADER), Bitmap->Width, Bitmap->TopDown ? -Bitmap->Height : Bitmap->Height,
                          1, (WORD)Bitmap->BitCount, BI_RGB, (DWORD)(Bitmap->Stride * Bitmap->Height), 0, 0,
                          (DWORD)Bitmap->Colors.size(), 0};
    }
    if (pv == NULL)
        return Size;
    if (c < Size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    memcpy(pv, &Section, Size);
    return Size;
}
