/*
 * Keeps a server's class schema as one file per class in the cache folder: the packed record is
 * the file's data and the label a property beside it. Callers name a file by a server object or id
 * and a class, and "*" turns the same path routine into a search pattern for counting, dating,
 * deleting or listing. Writing goes strictly in order, since the record's handle must be closed
 * before the property set can be opened exclusively. Reading takes a path, and record and label
 * are read independently. Nothing is shared between calls but the files, so a caller that deletes
 * and rewrites them decides the order.
 */
#include "servermap/schemafiles.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/lvsupcore.h"
#include "support/schemafilename.h"
#include "support/variantholder.h"
#include "ole/propset.h"

#include <cstring>
#include <vector>

namespace {

// 100-ns intervals from 1601 to 1970.
constexpr ULONGLONG UnixEpochFileTime = 116444736000000000ULL;
constexpr DWORD LabelSetMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD LabelReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
const WCHAR* const LabelName = u"Class Label";

// Yields 0 for a null server, a failed read and a property that is really 0 alike, so callers
// cannot tell these apart.
LONG ServerNumber(IDispatch* server, const WCHAR* name)
{
    LvVariant Value;
    if (server != NULL && Dispatch_GetProperty(server, name, VT_I4, Value.Put()) == S_OK)
        return Value.Value.lVal;
    return 0;
}

// Calls found with the path of each file of the pattern (its folder part
// kept, the name part replaced).
template <typename F> void EachFile(const WCHAR (&pattern)[SchemaCachePathChars], F found)
{
    // The search returns bare names, so the folder is taken from the pattern up to and including
    // its last backslash. For a pattern starting "C:\Cache\" the backslash is at index 8 and
    // Folder is 9, the characters copied in front of each name.
    const WCHAR* Slash = wcsrchr(pattern, u'\\');
    size_t Folder = Slash != nullptr ? (size_t)(Slash - pattern) + 1 : 0;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(pattern, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return;
    do {
        // In this loop continue goes to the FindNextFileW test, so a skipped entry still moves the
        // search on.
        if ((Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        WCHAR Path[SchemaCachePathChars];
        size_t Name = wcslen(Data.cFileName);
        // Folder and name may come to 259 characters at most, as the terminator takes the last
        // place. A longer path is passed over, not cut.
        if (Folder + Name >= SchemaCachePathChars)
            continue;
        memcpy(Path, pattern, Folder * sizeof(WCHAR));
        memcpy(Path + Folder, Data.cFileName, (Name + 1) * sizeof(WCHAR));
        // The search handle is still open while found runs; the deleting caller relies on being
        // able to remove the current file at this point.
        found(Path, Data);
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
}

// The item's packed record: a byte array whose first u32 is the record's
// length, at least those 4 bytes and no more than the array holds.
LONG WriteRecord(HANDLE file, IDispatch* item)
{
    LvVariant Block;
    VARIANT Out;
    VariantInit(&Out);
    // The method returns the array through this by-reference argument into Block, which then owns
    // it and frees it on return.
    Out.vt = VT_VARIANT | VT_BYREF;
    Out.byref = Block.Get();
    // Stands for each way out without a usable record: a failed call, another variant type, bad
    // bounds or a bad length. Only a record that passes the length test replaces it.
    LONG Result = LVOSTR_E_DATACORRUPTED;
    HRESULT Hr = item != NULL ? Dispatch_CallByName(item, u"GetPropStruct", DISPATCH_METHOD, {Out}, NULL) : E_POINTER;
    const BYTE* Data = NULL;
    if (SUCCEEDED(Hr) && Block.Value.vt == (VT_ARRAY | VT_UI1) && Block.Value.parray != NULL &&
        SUCCEEDED(SafeArrayAccessData(Block.Value.parray, (void**)&Data))) {
        LONG Low = 0, High = -1;
        SafeArrayGetLBound(Block.Value.parray, 1, &Low);
        SafeArrayGetUBound(Block.Value.parray, 1, &High);
        // The bounds are inclusive, so 0 to 99 gives 100 bytes. If they cannot be read, the
        // starting values 0 and -1 give 0 bytes and the record is refused.
        DWORD Bytes = High >= Low ? (DWORD)(High - Low + 1) : 0;
        DWORD Size = 0;
        if (Bytes >= 4)
            memcpy(&Size, Data, 4);
        // Only the record's own length is written, not the whole array: with 100 bytes and a
        // leading word of 96, 96 bytes go to the file and 4 are dropped. A word of 101 would read
        // past the array and is refused.
        if (Size >= 4 && Size <= Bytes) {
            DWORD Written = 0;
            Result = WriteFile(file, Data, Size, &Written, NULL) && Written == Size ? 0 : LVOSTR_E_WRITEDATA;
        }
        // The lock must be released before Block goes out of scope, because a locked array cannot
        // be destroyed.
        SafeArrayUnaccessData(Block.Value.parray);
    }
    return Result;
}

// The item's "Class Label" (custom property of type 1) as text; FALSE when
// it cannot be read or is empty.
BOOL ReadItemLabel(IDispatch* item, WString& label)
{
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(LabelName);
    LvVariant Type;
    Type.Value.vt = VT_I4;
    Type.Value.lVal = 1;
    LvVariant Value;
    BOOL Read = FALSE;
    // The conversion works in place, so a label delivered as a number also ends up as text. label
    // is assigned only after all tests pass.
    if (Name.Value.bstrVal != NULL &&
        SUCCEEDED(Dispatch_CallByName(item, u"CustomProp", DISPATCH_PROPERTYGET, {Name.Value, Type.Value}, Value.Get())) &&
        SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR)) && Value.Value.bstrVal != NULL &&
        Value.Value.bstrVal[0] != 0)
        Read = label.Assign(Value.Value.bstrVal) != 0;
    return Read;
}

// A new user-defined property set on the file holding the label alone.
void WriteLabel(const WCHAR* path, const WString& label)
{
    // Failures are not passed on, as the label is an extra and the record is already stored.
    LvComPtr<IPropertySetStorage> Sets;
    if (FAILED(StgOpenStorageEx(path, LabelSetMode, STGFMT_ANY, 0, NULL, NULL, IID_IPropertySetStorage,
                                Sets.PutVoid())))
        return;
    LvComPtr<IPropertyStorage> Set;
    // STGM_CREATE replaces a set that is already there, which leaves the label as its only
    // property.
    if (SUCCEEDED(Sets->Create(FMTID_UserDefinedProperties, NULL, PROPSETFLAG_DEFAULT, LabelSetMode | STGM_CREATE,
                               Set.Put()))) {
        PROPSPEC Spec;
        Spec.ulKind = PRSPEC_LPWSTR;
        Spec.lpwstr = const_cast<LPOLESTR>(LabelName);
        PROPVARIANT Value;
        PropVariantInit(&Value);
        Value.vt = VT_LPWSTR;
        // The variant borrows the text of label and must therefore not be cleared, as
        // PropVariantClear would free memory it does not own.
        Value.pwszVal = const_cast<LPWSTR>(label.GetText());
        // The property is named, not numbered, so the set assigns it an id itself, starting from
        // PID_FIRST_USABLE.
        Set->WriteMultiple(1, &Spec, &Value, PID_FIRST_USABLE);
    }
}

}  // namespace

// The path is emptied first, so a caller gets an empty string and not old text whenever FALSE is
// returned.
BOOL SchemaCache_FilePath(LONG serverId, const WCHAR* className, WCHAR (&path)[SchemaCachePathChars])
{
    path[0] = 0;
    if (className == nullptr)
        return FALSE;
    WCHAR Folder[SchemaCachePathChars];
    int FolderChars = LvsupModuleCore.CopyCacheFolder(Folder, SchemaCachePathChars);
    WString Name;
    if (FolderChars <= 0 || !SchemaCacheFileName(serverId, wcscmp(className, u"*") == 0 ? nullptr : className, Name))
        return FALSE;
    // One is added for the backslash. A folder of 240 characters and a name of 18 make 259 and
    // fit; a name of 19 makes 260 and is refused before anything is formatted.
    if (FolderChars + 1 + Name.GetLength() > SchemaCachePathChars - 1)
        return FALSE;
    _snwprintf(path, SchemaCachePathChars, u"%s\\%s", Folder, Name.GetText());
    return TRUE;
}

// An unreadable HostServer comes back as 0 from ServerNumber and so falls through to InstanceId
// just as a true 0 does.
LONG SchemaCache_ServerId(IDispatch* server)
{
    LONG Host = ServerNumber(server, u"HostServer");
    return Host != 0 ? Host : ServerNumber(server, u"InstanceId");
}

BOOL SchemaCache_ServerFilePath(IDispatch* server, const WCHAR* className, WCHAR (&path)[SchemaCachePathChars])
{
    return SchemaCache_FilePath(SchemaCache_ServerId(server), className, path);
}

// Goes by the number of files alone and opens none of them: five give FALSE, six give TRUE.
BOOL SchemaCache_IsComplete(IDispatch* server)
{
    WCHAR Pattern[SchemaCachePathChars];
    if (!SchemaCache_ServerFilePath(server, u"*", Pattern))
        return FALSE;
    int Count = 0;
    EachFile(Pattern, [&](const WCHAR*, const WIN32_FIND_DATAW&) { Count++; });
    return Count >= SchemaCacheCompleteCount;
}

DWORD SchemaCache_NewestTime(IDispatch* server)
{
    WCHAR Pattern[SchemaCachePathChars];
    // Uses InstanceId directly and not SchemaCache_ServerId, so a map with a host looks at files
    // under its own number here.
    if (!SchemaCache_FilePath(ServerNumber(server, u"InstanceId"), u"*", Pattern))
        return 0;
    DWORD Newest = 0;
    EachFile(Pattern, [&](const WCHAR*, const WIN32_FIND_DATAW& Data) {
        ULONGLONG Time = ((ULONGLONG)Data.ftLastWriteTime.dwHighDateTime << 32) | Data.ftLastWriteTime.dwLowDateTime;
        // File times count 100-ns steps, 10000000 to the second. A time of 116444736010000000 lies
        // 10000000 steps past the 1970 mark and gives 1; fractions of a second are dropped.
        DWORD Seconds = (DWORD)((Time - UnixEpochFileTime) / 10000000);
        if (Seconds > Newest)
            Newest = Seconds;
    });
    return Newest;
}

void SchemaCache_DeleteServerFiles(LONG serverId)
{
    WCHAR Pattern[SchemaCachePathChars];
    if (SchemaCache_FilePath(serverId, u"*", Pattern))
        EachFile(Pattern, [](const WCHAR* Path, const WIN32_FIND_DATAW&) { DeleteFileW(Path); });
}

LONG SchemaCache_WriteClass(IDispatch* server, const WCHAR* className, IDispatch* classItem)
{
    WCHAR Path[SchemaCachePathChars];
    // "*" names every file of the server, no class.
    if (className == nullptr || wcscmp(className, u"*") == 0 || !SchemaCache_ServerFilePath(server, className, Path))
        return LVOSTR_E_BADDIR;
    // A new file, so that no label of an earlier class file stays with it.
    DeleteFileW(Path);
    // Share mode 0 keeps others from opening the file while the record is only partly written.
    HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LVOSTR_E_CREATEFILE;
    LONG Result = WriteRecord(File, classItem);
    // Must come before WriteLabel, which asks for exclusive access and would fail while this
    // handle is open.
    CloseHandle(File);
    if (Result != 0)
        return Result;
    LvsupModuleCore.AddRecord(Path, u"SchemaCacheHelper.CreateCache");
    WString Label;
    if (ReadItemLabel(classItem, Label))
        WriteLabel(Path, Label);
    return 0;
}

BOOL SchemaCache_ReadClassLabel(const WCHAR* path, WString& label)
{
    LvComPtr<IPropertySetStorage> Sets;
    if (FAILED(StgOpenStorageEx(path, LabelReadMode, STGFMT_ANY, 0, NULL, NULL, IID_IPropertySetStorage,
                                Sets.PutVoid())))
        return FALSE;
    LvComPtr<IPropertyStorage> Set;
    BOOL Found = FALSE;
    if (SUCCEEDED(Sets->Open(FMTID_UserDefinedProperties, LabelReadMode, Set.Put()))) {
        PROPSPEC Spec;
        Spec.ulKind = PRSPEC_LPWSTR;
        Spec.lpwstr = const_cast<LPOLESTR>(LabelName);
        PROPVARIANT Value;
        PropVariantInit(&Value);
        // ReadMultiple answers S_FALSE when the set has no such property, so a plain success test
        // would not do.
        if (Set->ReadMultiple(1, &Spec, &Value) == S_OK && Value.vt == VT_LPWSTR && Value.pwszVal != NULL &&
            label.Assign(Value.pwszVal))
            Found = Value.pwszVal[0] != 0;
        PropVariantClear(&Value);
    }
    return Found;
}

BOOL SchemaCache_ClassNameFromFileName(const WCHAR* fileName, WString& className)
{
    const WCHAR* Dash = fileName != nullptr ? wcsrchr(fileName, u'-') : nullptr;
    const WCHAR* Dot = fileName != nullptr ? wcsrchr(fileName, u'.') : nullptr;
    // In "SCHEMA-12-0A1.dat" the last dash is at 9 and the last dot at 13, which gives the three
    // characters "0A1". A dot right behind the dash, or before it, leaves no name.
    if (Dash == nullptr || Dot == nullptr || Dot <= Dash + 1)
        return FALSE;
    return className.AssignCount(Dash + 1, (int)(Dot - Dash - 1));
}

void SchemaCache_EachServerFile(IDispatch* server, const std::function<void(const WCHAR* path, const WCHAR* name)>& found)
{
    WCHAR Pattern[SchemaCachePathChars];
    if (SchemaCache_ServerFilePath(server, u"*", Pattern))
        EachFile(Pattern, [&](const WCHAR* Path, const WIN32_FIND_DATAW& Data) { found(Path, Data.cFileName); });
}

SAFEARRAY* SchemaCache_ReadClassRecord(const WCHAR* path)
{
    HANDLE File = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return NULL;
    std::vector<BYTE> Bytes;
    LARGE_INTEGER Size = {};
    DWORD Read = 0;
    // The lower bound guarantees a size word to read. The upper one keeps the cast to DWORD exact
    // and keeps Record + 4 from overflowing further down.
    bool Whole = GetFileSizeEx(File, &Size) && Size.QuadPart >= 4 && Size.QuadPart < 0x7FFFFFFF;
    if (Whole) {
        Bytes.resize((size_t)Size.QuadPart);
        Whole = ReadFile(File, Bytes.data(), (DWORD)Bytes.size(), &Read, NULL) && Read == Bytes.size();
    }
    CloseHandle(File);
    DWORD Record = 0;
    if (Whole)
        memcpy(&Record, Bytes.data(), 4);
    // The size word comes from the file: it must not reach past what was read.
    if (!Whole || Record > Read)
        return NULL;
    // A record of 96 bytes gives an array of 100: the record, then the four bytes zeroed below.
    SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, Record + 4);
    BYTE* Data = NULL;
    if (Array == NULL || FAILED(SafeArrayAccessData(Array, (void**)&Data))) {
        SafeArrayDestroy(Array);
        return NULL;
    }
    memcpy(Data, Bytes.data(), Record);
    memset(Data + Record, 0, 4);
    SafeArrayUnaccessData(Array);
    return Array;
}
