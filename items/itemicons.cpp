/*
 * Turns an item's record block into an icon index and into icon handles that the caller owns. The
 * record's type becomes a kind, which is a row of the resource table; collections are refined by
 * their folder class, and documents leave the table and go by file extension. An extension is
 * resolved through the class registry to an icon location or a shell icon handler, with resource
 * icons as the last fallback. The index functions and the loading functions derive type, kind and
 * extension through the same helpers, and those share one static extension buffer.
 */
#include "items/itemicons.h"
#include "items/tokens.h"

#include "shell/shell.h"
#include "shell/shelllink.h"
#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"
#include "support/regkey.h"

#include "crt/crt.h"

#include <string>

namespace {

// Resource ids for one kind: the closed pair first, then the open pair. Rows whose kind has no
// separate open look repeat the closed pair.
struct IconRow {
    WORD Large, Small, OpenLarge, OpenSmall;
};

// The position of a row is its kind number. The class tables, ByVersion and ItemKind hold these
// positions as plain numbers, so a row inserted or moved here shifts the icons of the kinds after
// it unless those numbers change too.
const IconRow IconTable[IconKinds] = {
    {5002, 5003, 5002, 5003},    // client root
    {5011, 5009, 5010, 5008},    // server
    {5004, 5005, 5007, 5006},    // collection
    {5015, 5013, 5016, 5017},    // document (generic)
    {5019, 5018, 5019, 5018},    // calendar
    {5020, 5021, 5020, 5021},    // bulletin board
    {5058, 5059, 5058, 5059},    // saved query
    {5022, 5023, 5022, 5023},    // URL
    {5027, 5030, 5027, 5030},    // event
    {5029, 5028, 5029, 5028},    // bulletin
    {5014, 5001, 5014, 5001},    // user
    {5026, 5012, 5026, 5012},    // group
    {5032, 5031, 5032, 5031},    // rendition without handle
    {5034, 5033, 5034, 5033},    // other item types
    {5061, 5060, 5061, 5060},    // mail source folder
    {5098, 5097, 5098, 5097},    // associated collection
    {5062, 5063, 5062, 5063},    // no item type maps to it
    {5064, 5065, 5064, 5065},    // mail folder IPF.Note
    {5066, 5067, 5066, 5067},    // IPF.Appointment
    {5068, 5069, 5068, 5069},    // IPF.Task
    {5070, 5071, 5070, 5071},    // IPF.StickyNote
    {5072, 5073, 5072, 5073},    // IPF.Contact
    {5074, 5075, 5074, 5075},    // IPF.Journal
    {5076, 5077, 5076, 5077},    // message IPM.Note
    {5082, 5083, 5082, 5083},    // IPM.Post
    {5080, 5081, 5080, 5081},    // IPM.Appointment
    {5078, 5079, 5078, 5079},    // IPM.Task
    {5084, 5085, 5084, 5085},    // IPM.StickyNote
    {5086, 5087, 5086, 5087},    // IPM.Contact
    {5088, 5089, 5088, 5089},    // IPM.Activity
    {5094, 5093, 5091, 5092},    // mail message
    {5099, 5101, 5100, 5102},    // workspace
    {5103, 5104, 5105, 5106},    // wiki
    {5107, 5108, 5109, 5110},    // weblog
};

// A token value and the kind it stands for.
struct KindOfClass {
    const WCHAR* Value;
    // A row of IconTable in its closed form; callers add IconKinds for the open one.
    int Kind;
};
const KindOfClass FolderClasses[] = {
    {u"IPF.Note", 17},       {u"IPF.Appointment", 18}, {u"IPF.Task", 19},    {u"IPF.StickyNote", 20},
    {u"IPF.Contact", 21},    {u"IPF.Journal", 22},
};
// Compared by prefix.
const KindOfClass MessageClasses[] = {
    {u"IPM.Note", 23},        {u"IPM.Post", 24},    {u"IPM.Appointment", 25}, {u"IPM.Task", 26},
    {u"IPM.StickyNote", 27},  {u"IPM.Contact", 28}, {u"IPM.Activity", 29},
};


constexpr DWORD PropTitle = 0x2;
constexpr DWORD PropLocalFile = 0x80000002;
constexpr DWORD PropSavedFileName = 0x80000200;
// Counts the terminator, so the buffer holds at most 15 characters, the same length that
// ExtractNameChars gives without its terminator.
constexpr int ExtensionChars = 16;
constexpr int ExtractNameChars = 15;
constexpr int ClassChars = 256;
constexpr int HandlerChars = 64;

// The extension buffer the index functions share with the MIME lookup.
WCHAR ExtensionBuffer[ExtensionChars];

// A type from 33 to 255 is replaced by the base type its record names, so that the switches below
// see a built-in type. Without that property the custom number stays and ItemKind files it under
// the other types. CItemObj calls NameBaseType before it asks for an icon so that the property is
// there.
int ItemType(BYTE* block)
{
    int Type = Lvx_Get16(block + LvxAtClass);
    if (Type >= 33 && Type <= 255) {
        const WCHAR* Base = NULL;
        if (LvxInfo_GetString(block, u"LVClient BaseType", &Base) == 0 && Base != NULL && Base[0] != 0) {
            LVXITEM_StringHandleOfCustomClass Handle(Base);
            Type = Handle.GetType();
        }
    }
    return Type;
}

// A property that cannot be read gives the same empty string as an empty one, which lets callers
// test just for empty.
std::u16string PropertyText(BYTE* block, DWORD id)
{
    WString Text;
    return LvxInfo_GetPropertyText(block, id, Text) == 0 ? std::u16string(Text.GetText()) : std::u16string();
}

// The extension of a document: its file name's, else its MIME type's, in
// the shared buffer; "" for none.
const WCHAR* DocumentExtension(BYTE* block, int type)
{
    // Emptied first, because the buffer still holds the previous item's extension and is returned
    // as it is when neither the name nor the MIME type gives one. The returned pointer is good
    // until the next call overwrites it.
    ExtensionBuffer[0] = 0;
    std::u16string Title = PropertyText(block, PropTitle);
    std::u16string File = PropertyText(block, PropLocalFile);
    if (File.empty())
        File = PropertyText(block, PropSavedFileName);
    const WCHAR* Extension = NULL;
    BOOL FromFile = FALSE;
    int Length = LvChooseFileExtension(Title.c_str(), File.c_str(), &Extension, &FromFile);
    // The length includes the dot, so at least one character has to follow it; anything shorter
    // goes on to the MIME type.
    if (Length >= 2) {
        wcsncpy(ExtensionBuffer, Extension, ExtensionChars - 1);
        ExtensionBuffer[ExtensionChars - 1] = 0;
        return ExtensionBuffer;
    }
    // The MIME type sits under a different property id for the document types, for collections and
    // for the rest.
    DWORD TypeProp = (type == 3 || type == 4 || type == 11 || type == 12 || type == 18) ? 0x80000004
                     : type == 2                                                       ? 0x40000002
                                                                                       : 0xA0000002;
    std::u16string Mime = PropertyText(block, TypeProp);
    if (!Mime.empty() && LvExtensionOfMimeType(Mime.c_str()) == S_OK) {
        wcsncpy(ExtensionBuffer, Mime_ExtensionText(Mime.c_str()), ExtensionChars - 1);
        ExtensionBuffer[ExtensionChars - 1] = 0;
    }
    return ExtensionBuffer;
}

// The row of a message stored as a document, or 0 when the icon text has no message class or an
// unknown one. Comparing just the length of the table value lets subclasses match:
// "IPM.Note.Custom" gives 23. No value in the table is a prefix of another, so their order does
// not matter.
int MessageKind(BYTE* block)
{
    WCHAR Value[TokenValueChars];
    if (LvCopyDelimitedToken(LvIconTextOfBlock(block).c_str(), u"OutlookMessageClass", Value) != 0)
        return 0;
    for (const KindOfClass& K : MessageClasses)
        if (wcsncmp(Value, K.Value, wcslen(K.Value)) == 0)
            return K.Kind;
    return 0;
}

// Returns 0 when nothing marks the collection as special, and callers then use the plain
// collection icon. The sources are tried in order: a version from 1 to 8 in the record, the
// associated collection property, then the tokens of the icon text.
int FolderKind(BYTE* block)
{
    // Indexed by the record's version: 3, for example, gives row 18. Entry 0 just fills the place
    // of a version that the range test below keeps out.
    static const int ByVersion[] = {0, 14, 17, 18, 19, 20, 21, 22, IconAssociatedCollection};
    WORD Version = Lvx_Get16(block + LvxAtVersion);
    int Kind = 0;
    LONG Associated = 0;
    if (Version >= 1 && Version <= 8) {
        Kind = ByVersion[Version];
        // Returned before the registry setting is read, so an associated collection keeps its icon
        // even when generic folder icons are asked for; the property branch below does the same.
        if (Kind == IconAssociatedCollection)
            return Kind;
    } else if (LvxInfo_GetNamedInt(block, u"isAssociatedCollection", &Associated) == 0 && Associated != 0) {
        return IconAssociatedCollection;
    } else {
        std::u16string Text = LvIconTextOfBlock(block);
        WCHAR Value[TokenValueChars];
        const WCHAR* Start = NULL;
        const WCHAR* End = NULL;
        // Folder classes must match in full, unlike message classes. A folder class that is
        // present but unknown leaves 0, and the source collection token is then not looked at.
        if (LvCopyDelimitedToken(Text.c_str(), u"OutlookFolderClass", Value) == 0) {
            for (const KindOfClass& K : FolderClasses)
                if (wcscmp(Value, K.Value) == 0)
                    Kind = K.Kind;
        } else if (LvFindDelimitedToken(Text.c_str(), u"LVClientSourceCollectionOf", &Start, &End) == 0) {
            Kind = 14;
        }
    }
    if (Kind != 0) {
        // A nonzero value turns the special folder kinds found above back into the plain
        // collection.
        LVClientRegistryKey AdminCfg(u"LvKvt\\Servers\\AdminCfg");
        if (AdminCfg.QueryDword(u"generic_folder_icon_for_all", 0) != 0)
            Kind = 0;
    }
    return Kind;
}

// The kind of an item, with -1 for a document that shows its file's icon.
int ItemKind(BYTE* block, int type)
{
    switch (type) {
    case 0: return IconClientRoot;
    case 1: return 1;
    case 2: return IconCollection;
    case 3: case 4: case 18: return -1;
    case 5: return 4;
    case 6: return 5;
    case 7: return 7;
    case 8: return 9;
    case 9: return 6;
    case 10: return 8;
    // A rendition whose id is still 0 has a row of its own; once it has an id it shows its file's
    // icon.
    case 11: return Lvx_Get32(block + LvxAtId) == 0 ? 12 : -1;
    case 14: return 10;
    case 15: return 11;
    case 19: return IconMailMessage;
    case 20: return 31;
    case 21: return 32;
    case 22: return 33;
    default: return IconOtherTypes;
    }
}

}  // namespace

// Gives an icon the caller must destroy, or NULL when the resource cannot be loaded. A shared icon
// belongs to the system and must not be passed to DestroyIcon, so a copy is handed out.
HICON LvResourceIcon(WORD id, int size)
{
    HICON Shared = (HICON)LoadImageW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size,
                                     LR_SHARED);
    return Shared != NULL ? CopyIcon(Shared) : NULL;
}

namespace {

void ResourceIcons(int index, HICON* large, HICON* small)
{
    WORD Large = 0, Small = 0;
    LvIconResources(index, &Large, &Small);
    *large = LvResourceIcon(Large, GetSystemMetrics(SM_CXICON));
    *small = LvResourceIcon(Small, GetSystemMetrics(SM_CXSMICON));
}

// Reads the default value of a key under HKEY_CLASSES_ROOT; a failed read gives an empty string.
// The string is made at full size as the read buffer and then cut at the first terminator.
std::u16string DefaultValue(const std::u16string& path, int chars)
{
    std::u16string Value((size_t)chars, u'\0');
    RegistryKey Key(HKEY_CLASSES_ROOT, path.c_str());
    if (Key.QueryString(NULL, (DWORD)chars, Value.data()) != ERROR_SUCCESS)
        return u"";
    Value.resize(wcslen(Value.c_str()));
    return Value;
}

// "path" or "path, index" (blanks after the comma skipped).
void SplitIconLocation(const std::u16string& location, std::u16string& path, int& index)
{
    // With "a.dll, -12" the path is "a.dll" and the index -12; without a comma the whole text is
    // the path and the index is 0. A negative index tells ExtractIconExW to look for a resource id
    // instead of a position.
    size_t Comma = location.find(u',');
    path = location.substr(0, Comma);
    index = 0;
    if (Comma == std::u16string::npos)
        return;
    size_t At = Comma + 1;
    while (At < location.size() && location[At] == u' ')
        At++;
    bool Negative = At < location.size() && location[At] == u'-';
    if (Negative)
        At++;
    // Digits stop counting once the index reaches 0x10000, so a long run of them cannot overflow
    // the int.
    for (; At < location.size() && location[At] >= u'0' && location[At] <= u'9' && index < 0x10000; At++)
        index = index * 10 + (location[At] - u'0');
    if (Negative)
        index = -index;
}

// The icon handler of the class, loaded with a made-up file of the
// extension; its icons, else the location it names.
void FromIconHandler(const std::u16string& className, const WCHAR* name, HICON* large, HICON* small)
{
    std::u16string Handler = DefaultValue(className + u"\\shellex\\IconHandler", HandlerChars);
    CLSID Class;
    if (Handler.empty() || FAILED(CLSIDFromString(Handler.c_str(), &Class)))
        return;
    LvComPtr<IExtractIconW> Extract;
    if (FAILED(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IExtractIconW, Extract.PutVoid())))
        return;
    bool Loaded = false;
    LvComPtr<IPersistFile> File;
    if (SUCCEEDED(Extract.As(IID_IPersistFile, &File))) {
        // The handler picks its icon by file name, so it gets a path with the right extension,
        // such as C:\lvx_icon.doc. It is asked for a location only if it accepts that path.
        std::u16string Made = u"C:\\lvx_icon";
        Made += name[0] == u'.' ? name : u"";
        Loaded = SUCCEEDED(File->Load(Made.c_str(), 0));
        File.Reset();
    }
    WCHAR Location[MAX_PATH] = {};
    int Index = 0;
    UINT Flags = 0;
    if (Loaded && SUCCEEDED(Extract->GetIconLocation(GIL_FORSHELL, Location, MAX_PATH, &Index, &Flags))) {
        // IExtractIcon takes both sizes in one value, the large one in the low word and the small
        // one in the high word.
        UINT Sizes = (UINT)GetSystemMetrics(SM_CXICON) | (UINT)GetSystemMetrics(SM_CXSMICON) << 16;
        // S_FALSE means that the handler leaves the extraction to its caller, who then reads the
        // icon from the location itself.
        if (Extract->Extract(Location, (UINT)Index, large, small, Sizes) == S_FALSE)
            ExtractIconExW(Location, Index, large, small, 1);
    }
    Extract.Reset();
    if (*large != NULL)
        return;
    // The class's server program or library holds its icons.
    std::u16string Server = DefaultValue(u"CLSID\\" + Handler + u"\\LocalServer32", MAX_PATH);
    // The value is a command line, so switches and trailing blanks are cut off: "C:\app.exe /auto"
    // becomes "C:\app.exe".
    Server = Server.substr(0, Server.find(u'/'));
    while (!Server.empty() && Server.back() == u' ')
        Server.pop_back();
    // The program's second icon is preferred, and the first is taken when there is no second.
    if (!Server.empty() && ExtractIconExW(Server.c_str(), 1, large, small, 1) == 0)
        ExtractIconExW(Server.c_str(), 0, large, small, 1);
    if (*large == NULL) {
        std::u16string Library = DefaultValue(u"CLSID\\" + Handler + u"\\InprocServer32", MAX_PATH);
        if (!Library.empty())
            ExtractIconExW(Library.c_str(), 0, large, small, 1);
    }
}

}  // namespace

// Indexes below IconKinds mean the closed form of a row, and the next IconKinds indexes the open
// form of the same rows. Anything outside both ranges falls back to the row for other types.
void LvIconResources(int index, WORD* large, WORD* small)
{
    if (index < 0 || index >= 2 * IconKinds)
        index = IconOtherTypes;
    const IconRow& Row = IconTable[index % IconKinds];
    bool Open = index >= IconKinds;
    *large = Open ? Row.OpenLarge : Row.Large;
    *small = Open ? Row.OpenSmall : Row.Small;
}

// Adds the two bytes of each character, low byte first, into four sums in turn, each wrapping at
// 256. Letters A to Z are lowered first, so ".HTM" and ".htm" both give 0x00D500A2: 2E + 74 in the
// lowest byte and 68 + 6D in the third.
DWORD LvExtensionChecksum(const WCHAR* extension)
{
    BYTE Sum[4] = {};
    size_t At = 0;
    for (const WCHAR* P = extension; *P != 0; P++) {
        WCHAR C = *P >= u'A' && *P <= u'Z' ? (WCHAR)(*P + 32) : *P;
        BYTE Bytes[2] = {(BYTE)(C & 0xFF), (BYTE)(C >> 8)};
        for (BYTE B : Bytes)
            Sum[At++ % 4] += B;
    }
    return (DWORD)Sum[0] | (DWORD)Sum[1] << 8 | (DWORD)Sum[2] << 16 | (DWORD)Sum[3] << 24;
}

// A document without an extension gets the generic document row, and an .htm file that holds a
// message gets its message row. Other files get their extension's checksum plus IconKinds, which
// identifies the file type and is not a table row.
HRESULT GetLvxFileIconIndex(BYTE* block, LONG* index)
{
    int Type = ItemType(block);
    const WCHAR* Extension = DocumentExtension(block, Type);
    int Message = 0;
    if (Extension[0] == 0)
        *index = IconDocument;
    else if (_wcsicmp(Extension, u".htm") == 0 && (Message = MessageKind(block)) != 0)
        *index = Message;
    else
        *index = (LONG)(LvExtensionChecksum(Extension) + IconKinds);
    return 0;
}

HRESULT GetLvxItemIconIndex(BYTE* block, LONG open, LONG* index)
{
    if (block == NULL || index == NULL)
        return E_INVALIDARG;
    int Type = ItemType(block);
    int Kind = ItemKind(block, Type);
    if (Type == 2) {
        int Folder = FolderKind(block);
        Kind = Folder != 0 ? Folder : IconCollection;
    }
    if (Kind == -1) {
        // An open document is shown with the generic open icon, whatever its file type.
        if (open)
            *index = IconDocument + IconKinds;
        else
            return GetLvxFileIconIndex(block, index);
        return 0;
    }
    // Type 0 is reported under the index of the other types, while LoadLvxItemIcon keeps the
    // client root row for it.
    if (Type == 0)
        Kind = IconOtherTypes;
    *index = open ? Kind + IconKinds : Kind;
    return 0;
}

// Returns 0 with the icons loaded, or 1 when there is no extension or no class is registered for
// it; LoadLvxItemIcon then falls back to the generic document.
HRESULT LoadLvxFileIcon(BYTE* block, HICON* large, HICON* small)
{
    int Type = ItemType(block);
    const WCHAR* Extension = DocumentExtension(block, Type);
    int Message = 0;
    if (_wcsicmp(Extension, u".htm") == 0 && (Message = MessageKind(block)) != 0) {
        ResourceIcons(Message, large, small);
        return 0;
    }
    WCHAR Name[ExtractNameChars + 1];
    wcsncpy(Name, Extension, ExtractNameChars);
    Name[ExtractNameChars] = 0;
    return Name[0] != 0 && ExtractIconFor(Name, large, small) == 1 ? 0 : 1;
}

// The caller owns both icons and must destroy them; index may be NULL. A result of 1 is S_FALSE:
// the generic document icon stands in for a file type that gave none, and a FAILED test still
// passes.
HRESULT LoadLvxItemIcon(BYTE* block, LONG open, HICON* large, HICON* small, LONG* index)
{
    if (block == NULL)
        return E_INVALIDARG;
    if (large == NULL || small == NULL)
        return E_POINTER;
    *large = *small = NULL;
    int Type = ItemType(block);
    int Kind = ItemKind(block, Type);
    if (Type == 2) {
        int Folder = FolderKind(block);
        Kind = Folder != 0 ? Folder : IconCollection;
    }
    HRESULT Result = 0;
    if (Kind == -1) {
        if (!open && LoadLvxFileIcon(block, large, small) == 0) {
            if (index != NULL)
                GetLvxFileIconIndex(block, index);
            return 0;
        }
        // What the file type gave is not used.
        if (*large != NULL)
            DestroyIcon(*large);
        if (*small != NULL)
            DestroyIcon(*small);
        *large = *small = NULL;
        Kind = IconDocument;
        Result = open ? 0 : 1;
    }
    int At = open ? Kind + IconKinds : Kind;
    if (index != NULL)
        *index = At;
    ResourceIcons(At, large, small);
    return Result;
}

// Returns 0 with both icons NULL when the extension has no registered class. Once a class is found
// it returns 1, even if the icons are just the fallback resources.
int ExtractIconFor(const WCHAR* name, HICON* large, HICON* small)
{
    *large = *small = NULL;
    if (name == NULL || name[0] == 0)
        return 0;
    std::u16string Class = DefaultValue(name, ClassChars);
    if (Class.empty())
        return 0;
    std::u16string Location = DefaultValue(Class + u"\\DefaultIcon", MAX_PATH);
    // A DefaultIcon of "%1" means that each file supplies its own icon, so there is no fixed
    // location to read and the class's icon handler is asked.
    if (Location != u"%1") {
        std::u16string Path;
        int Index = 0;
        SplitIconLocation(Location, Path, Index);
        if (!Path.empty())
            ExtractIconExW(Path.c_str(), Index, large, small, 1);
    } else {
        FromIconHandler(Class, name, large, small);
    }
    if (*large == NULL && *small == NULL && LvsupModuleCore.TestInstallerFlag(0x10) != 0) {
        std::u16string Made = std::u16string(u"lvx_icon") + name;
        SHFILEINFOW Info;
        // With SHGFI_USEFILEATTRIBUTES the shell goes by the extension alone, so the made-up file
        // need not exist.
        if (SHGetFileInfoW(Made.c_str(), FILE_ATTRIBUTE_NORMAL, &Info, sizeof Info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES))
            *large = Info.hIcon;
        if (SHGetFileInfoW(Made.c_str(), FILE_ATTRIBUTE_NORMAL, &Info, sizeof Info,
                           SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
            *small = Info.hIcon;
    }
    // The two sizes are filled separately, so a source that gave just one of them keeps it.
    if (*small == NULL)
        *small = LvResourceIcon(IconFileTypeSmall, GetSystemMetrics(SM_CXSMICON));
    if (*large == NULL)
        *large = LvResourceIcon(IconFileTypeLarge, GetSystemMetrics(SM_CXICON));
    return 1;
}
