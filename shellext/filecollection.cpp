#include "shellext/filecollection.h"

#include "shellext/driveobject.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxpropset.h"
#include "support/safepath.h"

#include "lvservermap.h"

#include <cstring>

namespace {

constexpr USHORT RecordVersion = 0x0100;
constexpr USHORT FlagStored = 0x1;
constexpr USHORT FlagRouted = 0x100;
constexpr LONG OptionsStoredName = 0x800000;
constexpr int ComponentChars = MAX_PATH;

std::string Ansi(const WCHAR* text)
{
    if (text == NULL)
        return std::string();
    int Bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
    if (Bytes <= 1)
        return std::string();
    std::string Out((size_t)Bytes, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &Out[0], Bytes, NULL, NULL);
    Out.resize((size_t)Bytes - 1);
    return Out;
}

// A server's, handle's or title's text as one safe path component.
BOOL Component(const WCHAR* text, std::u16string& out)
{
    WCHAR Name[ComponentChars];
    if (text == NULL || text[0] == 0 || !LocalName_SafeComponent(text, Name, ComponentChars))
        return FALSE;
    out = Name;
    return TRUE;
}

void PutU16(std::vector<BYTE>& r, size_t at, USHORT value) { memcpy(&r[at], &value, 2); }
void PutU32(std::vector<BYTE>& r, size_t at, ULONG value) { memcpy(&r[at], &value, 4); }

// The side file's folder: <temp>LVDrive\<server>\<key handle>.props.
HRESULT SideFolder(IItemObj* item, std::u16string& folder)
{
    WCHAR Temp[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, Temp) == 0)
        return E_UNEXPECTED;
    LvComPtr<IDispatch> ServerObject;
    LvComPtr<IServer> Server;
    LvBstr Name;
    if (FAILED(item->get_Server(ServerObject.Put())) || !ServerObject ||
        FAILED(ServerObject.As(IID_IServer, &Server)))
        return E_UNEXPECTED;
    LONG Options = 0;
    Server->get_Options(&Options);
    Server->put_Options(OptionsStoredName);
    Server->get_Name(Name.Put());
    Server->put_Options(Options);
    LONG Base = 0, Number = 0;
    item->get_BaseTypeNum(&Base);
    item->get_HandleNum(&Number);
    LvBstr Key;
    if (Base == 3 && Number != 0)
        item->get_Handle(Key.Put());
    else
        item->get_ParentHandle(Key.Put());
    std::u16string SafeServer, SafeKey;
    if (!Component(Name.Get(), SafeServer) || !Component(Key.Get(), SafeKey))
        return E_UNEXPECTED;
    folder = std::u16string(Temp);
    if (folder.back() != u'\\')
        folder += u'\\';
    folder += u"LVDrive\\" + SafeServer + u"\\" + SafeKey + u".props";
    return S_OK;
}

HRESULT MakeFolders(const std::u16string& folder)
{
    for (size_t At = folder.find(u'\\', 3); At != std::u16string::npos; At = folder.find(u'\\', At + 1))
        CreateDirectoryW(folder.substr(0, At).c_str(), NULL);
    if (!CreateDirectoryW(folder.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return E_UNEXPECTED;
    return S_OK;
}

std::u16string FileNameOf(const WCHAR* path)
{
    const WCHAR* Slash = path != NULL ? wcsrchr(path, u'\\') : NULL;
    return Slash != NULL ? Slash + 1 : path != NULL ? path : u"";
}

}  // namespace

std::vector<BYTE> BuildPropertyRecord(const std::string& handle, const std::vector<std::string>& lines, USHORT flags)
{
    size_t Entries = lines.size() + 1, Table = Entries * 4, Text = handle.size() + 1;
    for (const std::string& Line : lines)
        Text += Line.size() + 1;
    std::vector<BYTE> Record(24 + Table + Text, 0);
    PutU32(Record, 0, (ULONG)Record.size());
    PutU32(Record, 4, GetCurrentProcessId());
    FILETIME Now = {};
    GetSystemTimeAsFileTime(&Now);
    memcpy(&Record[8], &Now, sizeof Now);
    PutU16(Record, 16, RecordVersion);
    PutU16(Record, 18, flags);
    PutU16(Record, 20, (USHORT)Entries);
    PutU16(Record, 22, (USHORT)Table);
    size_t Offset = 0;
    auto Put = [&](size_t index, const std::string& text) {
        PutU16(Record, 24 + index * 4, (USHORT)text.size());
        PutU16(Record, 24 + index * 4 + 2, (USHORT)Offset);
        memcpy(&Record[24 + Table + Offset], text.data(), text.size());
        Offset += text.size() + 1;
    };
    Put(0, handle);
    for (size_t I = 0; I < lines.size(); I++)
        Put(I + 1, lines[I]);
    return Record;
}

HRESULT BuildVersionProperties(IItemObj* item, std::vector<std::string>& lines)
{
    LvBstr Comment, Name;
    item->get_Comment(Comment.Put());
    item->get_Name(Name.Put());
    std::u16string File = FileNameOf(Name.Get());
    lines.push_back("comment:" + Ansi(Comment.Get()));
    lines.push_back("file1_name:" + Ansi(File.c_str()));
    return S_OK;
}

HRESULT BuildDefaultProperties(IItemObj* item, std::vector<std::string>& lines)
{
    VARIANT None = {};
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    LONG Core = 0, Props = 0, Type = 0, ParentType = 0, Parent = 0;
    item->get_CorePropIds(None, &Core);
    item->get_PropIds(None, &Props);
    item->get_TypeNum(&Type);
    item->get_ParentTypeNum(&ParentType);
    item->get_ParentHandleNum(&Parent);
    LvxUploadItem Upload;
    Upload.ItemClass = Type;
    Upload.ParentClass = ParentType;
    Upload.ParentId = (DWORD)Parent;
    LvxPropertySet Set;
    int Error = 0;
    if (!CollectItemUploadProperties((DWORD)Core, (DWORD)Props, item, &Set, &Error, Upload))
        return E_FAIL;
    for (int I = 0; I < Set.Count; I++) {
        std::u16string Name = Set.Names[I] != NULL ? Set.Names[I] : u"";
        const WCHAR* Value = Set.Values[I];
        if (Name == u"title" || Name == u"content_type" || Name == u"parent" || Name == u"file1_name" ||
            Value == NULL || Value[0] == 0)
            continue;
        lines.push_back(Ansi(Name.c_str()) + ":" + Ansi(Value));
    }
    return S_OK;
}

void LvFileCollection::Init(IItemObj* versionProps, IItemObj* defaultProps, BOOL routeAfterCheckin)
{
    m_versionProps.Assign(versionProps);
    m_defaultProps.Assign(defaultProps);
    m_route = routeAfterCheckin;
}

HRESULT LvFileCollection::WriteRecord(IItemObj* item, const std::vector<std::string>& lines, BOOL secondary)
{
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    USHORT Flags = secondary ? 0 : (USHORT)(FlagStored | (m_route && Base == 3 ? FlagRouted : 0));
    LvBstr Handle, Title;
    item->get_Handle(Handle.Put());
    item->get_Title(Title.Put());
    std::vector<BYTE> Record = BuildPropertyRecord(Ansi(Handle.Get()), lines, Flags);
    std::u16string Folder, Name;
    LV_RETURN_IF_FAILED(SideFolder(item, Folder));
    if (!Component(Title.Get(), Name))
        return E_FAIL;
    LV_RETURN_IF_FAILED(MakeFolders(Folder));
    std::u16string Path = Folder + u"\\" + Name;
    SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return E_FAIL;
    DWORD Written = 0;
    BOOL Wrote = WriteFile(File, Record.data(), (DWORD)Record.size(), &Written, NULL);
    CloseHandle(File);
    m_tempFiles.push_back(Path);
    return Wrote && Written == Record.size() ? S_OK : E_FAIL;
}

HRESULT LvFileCollection::WritePropertyFiles()
{
    if (m_items.empty()) {
        HRESULT Hr = E_INVALIDARG;
        for (LvComPtr<IItemObj>* Extra : {&m_defaultProps, &m_versionProps}) {
            if (!*Extra)
                continue;
            std::vector<std::string> Lines;
            Hr = Extra == &m_defaultProps ? BuildDefaultProperties(Extra->Get(), Lines)
                                          : BuildVersionProperties(Extra->Get(), Lines);
            if (SUCCEEDED(Hr))
                Hr = WriteRecord(Extra->Get(), Lines, TRUE);
            Extra->Reset();
        }
        return Hr;
    }
    for (const LvComPtr<IItemObj>& Item : m_items) {
        LONG Base = 0, Number = 0;
        Item->get_BaseTypeNum(&Base);
        Item->get_HandleNum(&Number);
        std::vector<std::string> Lines;
        HRESULT Hr = Base == 3 && Number != 0 ? BuildVersionProperties(Item.Get(), Lines)
                                              : BuildDefaultProperties(Item.Get(), Lines);
        if (SUCCEEDED(Hr))
            Hr = WriteRecord(Item.Get(), Lines, FALSE);
        if (FAILED(Hr))
            return Hr;
        if (Base != 2 && Base != 20)
            continue;
        // A folder's own defaults for what is stored into it.
        LvBstr Parent;
        Item->get_ParentHandle(Parent.Put());
        for (LvComPtr<IItemObj>* Extra : {&m_defaultProps, &m_versionProps}) {
            if (!*Extra)
                continue;
            (*Extra)->put_ParentHandle(Parent.Get());
            Lines.clear();
            Hr = Extra == &m_defaultProps ? BuildDefaultProperties(Extra->Get(), Lines)
                                          : BuildVersionProperties(Extra->Get(), Lines);
            if (SUCCEEDED(Hr))
                Hr = WriteRecord(Extra->Get(), Lines, TRUE);
            Extra->Reset();
            if (FAILED(Hr))
                return Hr;
        }
    }
    return S_OK;
}

void LvFileCollection::DeleteTempFiles()
{
    std::vector<std::u16string> Folders;
    for (const std::u16string& File : m_tempFiles) {
        SetFileAttributesW(File.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(File.c_str());
        std::u16string Folder = File.substr(0, File.rfind(u'\\'));
        BOOL Known = FALSE;
        for (const std::u16string& Each : Folders)
            Known = Known || _wcsicmp(Each.c_str(), Folder.c_str()) == 0;
        if (!Known)
            Folders.push_back(Folder);
    }
    for (const std::u16string& Folder : Folders)
        RemoveDirectoryW(Folder.c_str());
    m_tempFiles.clear();
}

WCHAR* LvFileCollection::BuildSourceList() const
{
    if (m_items.empty())
        return NULL;
    std::u16string All;
    for (const LvComPtr<IItemObj>& Item : m_items) {
        LvBstr Name;
        Item->get_Name(Name.Put());
        All += Name.Get() != NULL ? Name.Get() : u"";
        All += u'\0';
    }
    All += u'\0';
    WCHAR* List = (WCHAR*)LocalAlloc(LMEM_FIXED, All.size() * sizeof(WCHAR));
    if (List != NULL)
        memcpy(List, All.data(), All.size() * sizeof(WCHAR));
    return List;
}

HRESULT LvFileCollection::CreateTargetItems(const WCHAR* targetFolder, IEnumObj** items) const
{
    LV_RETURN_IF_FAILED(Lv_OutParam(items));
    LvComPtr<IEnumObj> Made;
    if (FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Made.PutVoid())))
        return E_UNEXPECTED;
    if (m_items.empty())
        return E_INVALIDARG;
    LvBstr FirstName;
    m_items.front()->get_Name(FirstName.Put());
    std::u16string First = FirstName.Get() != NULL ? FirstName.Get() : u"";
    size_t BaseLength = First.rfind(u'\\') == std::u16string::npos ? 0 : First.rfind(u'\\');
    int Count = 0;
    for (const LvComPtr<IItemObj>& Item : m_items) {
        LONG Base = 0;
        Item->get_BaseTypeNum(&Base);
        if (Base != 3)
            continue;
        LvBstr Name;
        Item->get_Name(Name.Put());
        std::u16string Source = Name.Get() != NULL ? Name.Get() : u"";
        std::u16string Target = std::u16string(targetFolder) + Source.substr(BaseLength < Source.size() ? BaseLength : Source.size());
        std::u16string Handle;
        if (FAILED(GetObjectHandles(Target.c_str(), Handle, NULL)))
            return E_FAIL;
        LvComPtr<IDispatch> New;
        LvComPtr<IItemObj> NewItem;
        if (FAILED(Made->newItem(New.Put())) || FAILED(New.As(IID_IItemObj, &NewItem)))
            return E_UNEXPECTED;
        LvBstr HandleText(Handle.c_str()), TargetText(Target.c_str());
        NewItem->put_Handle(HandleText.Get());
        NewItem->put_Name(TargetText.Get());
        Count++;
    }
    *items = Made.Detach();
    return Count > 0 ? S_OK : 1;
}

HRESULT EnumerateFolderFiles(const WCHAR* folder, DroppedSourceItems& list)
{
    list.folder = folder;
    list.items.clear();
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW((std::u16string(folder) + u"\\*").c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE)
        return E_FAIL;
    do {
        std::u16string Name = Found.cFileName;
        if (Name == u"." || Name == u"..")
            continue;
        CheckinItem Item;
        Item.name = Name;
        Item.fullPath = std::u16string(folder) + u"\\" + Name;
        Item.sizeLow = Found.nFileSizeLow;
        Item.sizeHigh = Found.nFileSizeHigh;
        Item.attributes = Found.dwFileAttributes;
        list.items.push_back(Item);
    } while (FindNextFileW(Find, &Found));
    FindClose(Find);
    return list.items.empty() ? 1 : S_OK;
}

int FindSourceItem(const WCHAR* path, DroppedSourceItems& list, CheckinItem** entry)
{
    std::u16string Name = FileNameOf(path);
    for (size_t I = 0; I < list.items.size(); I++) {
        CheckinItem& Item = list.items[I];
        if (_wcsicmp(Item.name.c_str(), Name.c_str()) != 0)
            continue;
        if (Item.fullPath.empty())
            Item.fullPath = list.folder + u"\\" + Item.name;
        GetObjectHandles(Item.fullPath.c_str(), Item.handle, NULL);
        *entry = &Item;
        return (int)I;
    }
    return -1;
}

namespace {

LvComPtr<IItemObj> CopyTargetItem(const std::u16string& target, BOOL replacing)
{
    LvComPtr<IItemObj> Item;
    if (FAILED(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid())))
        return Item;
    if (replacing) {
        std::u16string Handle;
        GetObjectHandles(target.c_str(), Handle, NULL);
        LvBstr HandleText(Handle.c_str());
        Item->put_Handle(HandleText.Get());
    } else {
        Item->put_TypeNum(3);
    }
    LvBstr Name(target.c_str());
    Item->put_Name(Name.Get());
    return Item;
}

}  // namespace

HRESULT ClassifyCopySources(CopySourceWalk& walk, const std::u16string& relative)
{
    WIN32_FIND_DATAW Found = {};
    HANDLE Find = FindFirstFileW((walk.sourceRoot + relative + u"\\*").c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE)
        return 1;
    HRESULT Hr = 1;
    do {
        std::u16string Name = Found.cFileName;
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (Name != u"." && Name != u"..")
                Hr = ClassifyCopySources(walk, relative + u"\\" + Name);
            continue;
        }
        std::u16string Target = walk.targetRoot.empty() ? u"" : walk.targetRoot + relative + u"\\" + Name;
        DWORD There = Target.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Target.c_str());
        if (There == INVALID_FILE_ATTRIBUTES || (There & FILE_ATTRIBUTE_DIRECTORY)) {
            if (walk.newFiles++ == 0)
                walk.firstNew = CopyTargetItem(Target, FALSE);
        } else if (walk.existingFiles++ == 0) {
            walk.firstExisting = CopyTargetItem(Target, TRUE);
        }
        if (walk.newFiles != 0 && walk.existingFiles != 0)
            Hr = S_OK;
    } while (Hr != S_OK && FindNextFileW(Find, &Found));
    FindClose(Find);
    return Hr;
}
