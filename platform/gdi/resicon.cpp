// Icons and cursors of module resources: a group's directory picks the
// image by size, which decodes as an icon file's image does. LoadIconW and
// LoadCursorW are LoadImageW at the system's size with LR_SHARED.
#include "decode.h"

#include <vector>

namespace {
// The shared icons and cursors, by handle: handle 0x10000 + n is entry n,
// above every id a system handle is and below the object table's handles.
// They are not reset with the object table: a module's handle stays valid
// while the process lives, as its resources do.
struct SharedIcon {
    HMODULE Module;
    WORD Id;
    bool Cursor;
    int Cx, Cy;
    std::shared_ptr<GdiIcon> Icon;
};
std::vector<SharedIcon> Shared;
constexpr ULONG_PTR FirstShared = 0x10000;
constexpr WORD FirstSystemId = 32512;    // the system's ids start here

uint16_t Le16(const BYTE* P)
{
    return (uint16_t)(P[0] | P[1] << 8);
}

// A directory entry: 14 bytes, the image's id last. An icon's width and
// height are bytes (0 for 256), a cursor's words with the height doubled.
constexpr size_t DirectoryEntry = 14;

HICON FindShared(HMODULE Module, WORD Id, bool Cursor, int Cx, int Cy)
{
    for (size_t At = 0; At < Shared.size(); At++) {
        const SharedIcon& S = Shared[At];
        if (S.Module == Module && S.Id == Id && S.Cursor == Cursor && S.Cx == Cx && S.Cy == Cy)
            return (HICON)(FirstShared + At);
    }
    return NULL;
}

// The image of the group nearest Cx by Cy, decoded; false for a group or
// image that is not what its header says.
bool DecodeGroup(HMODULE Module, const WIN32_RESOURCE_DATA& Group, bool Cursor, int Cx, int Cy, GdiImage& Image)
{
    const BYTE* Data = Group.Data;
    if (Group.Size < 6 || Le16(Data) != 0 || Le16(Data + 2) != (Cursor ? 2 : 1))
        return false;
    size_t Count = Le16(Data + 4);
    if (Count == 0 || 6 + Count * DirectoryEntry > Group.Size)
        return false;
    std::vector<GdiIconEntry> Entries;
    for (size_t i = 0; i < Count; i++) {
        const BYTE* Entry = Data + 6 + i * DirectoryEntry;
        if (Cursor)
            Entries.push_back({Le16(Entry), Le16(Entry + 2) / 2});
        else
            Entries.push_back({Entry[0] != 0 ? Entry[0] : 256, Entry[1] != 0 ? Entry[1] : 256});
    }
    const BYTE* Entry = Data + 6 + Gdi_ChooseIconImage(Entries, Cx, Cy) * DirectoryEntry;
    const WIN32_RESOURCE_DATA* Found =
        Win32_FindResourceData(Module, Cursor ? RT_CURSOR : RT_ICON, MAKEINTRESOURCEW(Le16(Entry + 12)));
    if (Found == NULL)
        return false;
    // A cursor's image starts with its hot spot.
    size_t Skip = Cursor ? 4 : 0;
    if (Found->Size < Skip || !Gdi_DecodeIconImage(Found->Data + Skip, Found->Size - Skip, Image))
        return false;
    Image.Cursor = Cursor;
    Image.HotX = Cursor ? Le16(Found->Data) : (DWORD)Image.Width / 2;
    Image.HotY = Cursor ? Le16(Found->Data + 2) : (DWORD)Image.Height / 2;
    return true;
}

HICON LoadSystemOrModule(HINSTANCE Module, LPCWSTR Name, bool Cursor)
{
    if (Module != NULL)
        return Gdi_LoadResourceIcon(Module, Name, Cursor, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                    true);
    WORD Id = IS_INTRESOURCE(Name) ? (WORD)(ULONG_PTR)Name : 0;
    if (Id < FirstSystemId) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return NULL;
    }
    return (HICON)(ULONG_PTR)Id;
}
}

HICON Gdi_LoadResourceIcon(HMODULE Module, LPCWSTR Name, bool Cursor, int Cx, int Cy, bool Shared)
{
    const WIN32_RESOURCE_DATA* Group =
        Win32_FindResourceData(Module, Cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, Name);
    if (Group == NULL)
        return NULL;
    if (Shared) {
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        if (HICON Found = FindShared(Module, Group->Id, Cursor, Cx, Cy))
            return Found;
    }
    GdiImage Image;
    if (!DecodeGroup(Module, *Group, Cursor, Cx, Cy, Image)) {
        SetLastError(ERROR_INVALID_DATA);
        return NULL;
    }
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    // Another thread may have made it meanwhile.
    if (HICON Found = Shared ? FindShared(Module, Group->Id, Cursor, Cx, Cy) : NULL)
        return Found;
    auto Icon = Gdi_SizedIconOfImage(Image, Cx, Cy);
    if (Icon == nullptr)
        return NULL;
    Icon->SourceModule = Module;
    Icon->SourceId = Group->Id;
    if (!Shared)
        return (HICON)Gdi_Insert(Icon);
    ::Shared.push_back({Module, Group->Id, Cursor, Cx, Cy, Icon});
    return (HICON)(FirstShared + ::Shared.size() - 1);
}

GdiIcon* Gdi_ResourceIcon(HICON Icon)
{
    ULONG_PTR Value = (ULONG_PTR)Icon;
    if (Value < FirstShared || Value - FirstShared >= Shared.size())
        return nullptr;
    return Shared[Value - FirstShared].Icon.get();
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName)
{
    return LoadSystemOrModule(hInstance, lpIconName, false);
}

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName)
{
    return LoadSystemOrModule(hInstance, lpCursorName, true);
}

WORD Win32_IconSource(HICON Icon, HMODULE* Module)
{
    if (Module != NULL)
        *Module = NULL;
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiIcon* Found = Gdi_ResourceIcon(Icon);
    std::shared_ptr<GdiObject> Own;
    if (Found == nullptr) {
        Own = Gdi_Shared((HGDIOBJ)Icon);
        if (Own == nullptr || Own->Kind != GdiKind::Icon)
            return 0;
        Found = static_cast<GdiIcon*>(Own.get());
    }
    if (Module != NULL)
        *Module = Found->SourceModule;
    return Found->SourceId;
}

WORD Win32_IconId(HICON Icon, HMODULE* Module)
{
    ULONG_PTR Value = (ULONG_PTR)Icon;
    if (Module != NULL)
        *Module = NULL;
    if (Value >= FirstSystemId && Value < FirstShared)
        return (WORD)Value;
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (Value < FirstShared || Value - FirstShared >= Shared.size())
        return 0;
    if (Module != NULL)
        *Module = Shared[Value - FirstShared].Module;
    return Shared[Value - FirstShared].Id;
}
