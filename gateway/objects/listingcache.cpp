/*
 * Keeps collection listings as .lvxdir files in the module's cache folder, named by server host,
 * object handle and user key. Readers build the name, check the file's age and load the records
 * into an item array. When an item is added, DirCache_Update first tries to put its record over
 * the listing's closing 0, and loads and saves the whole listing only if the file has another
 * layout. It then clears the collection's other cached listings, and the updated one too if the
 * update failed. The name format and the search pattern for clearing must therefore keep matching.
 */
#include "gateway/objects/listingcache.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/objlist.h"
#include "support/records/lvxinfoblock.h"

#include <new>
#include <vector>

namespace {

// Folder and host are cut to these lengths, so buffers for them need one character more, for the
// closing 0.
constexpr int FolderChars = 130;
constexpr int HostChars = 127;
// What an enumerator asked for with it gives a list to append to.
constexpr LONG AppendableEnumerator = 0x40000000;

// The host part of a URL: between "://" and the next "/", at most 127
// characters, made a file name; empty without "://".
void HostOf(const WCHAR* url, WCHAR* host)
{
    host[0] = 0;
    const WCHAR* Start = url != NULL ? wcsstr(url, u"://") : NULL;
    if (Start == NULL)
        return;
    Start += 3;
    int Length = 0;
    while (Start[Length] != 0 && Start[Length] != u'/' && Length < HostChars)
        Length++;
    memcpy(host, Start, Length * sizeof(WCHAR));
    host[Length] = 0;
    DirCache_SanitizeName(host);
}

int CacheFolder(WCHAR* folder)
{
    WCHAR Whole[MAX_PATH] = {0};
    LvsupModuleCore.CopyCacheFolder(Whole, MAX_PATH);
    // A longer folder is cut, not refused. The returned length is where the caller appends the
    // file name, and 0 means there is no folder.
    int Length = (int)wcslen(Whole);
    if (Length > FolderChars)
        Length = FolderChars;
    memcpy(folder, Whole, Length * sizeof(WCHAR));
    folder[Length] = 0;
    return Length;
}

// The name part of a path, after its last backslash.
const WCHAR* NamePart(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

void DeleteCacheFile(const WCHAR* path)
{
    // Only a real deletion is logged; a file that does not exist is passed over silently.
    if (DeleteFileW(path))
        GatewayApp.Log().PrintfW(u"Cleared directory cache %s", NamePart(path));
}

VARIANT Text(const WCHAR* text)
{
    // The caller owns the string and frees it with VariantClear.
    VARIANT Value;
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    return Value;
}

// The new item's properties, in the order the listing's readers expect.
HRESULT FillItem(IDispatch* item, CLVAccessData* access, int parentType, int parentNumber, CServerResponse* response,
                 int baseType, int type, int number, const WCHAR* title, const WCHAR* fileName,
                 const WCHAR* mimeType, LONGLONG length)
{
    struct {
        const WCHAR* Name;
        LONG Value;
    } Numbers[] = {{u"TypeNum", type},
                   {u"HandleNum", number},
                   {u"BaseTypeNum", baseType},
                   {u"ParentHandleNum", parentNumber},
                   {u"ParentTypeNum", parentType},
                   {u"OwnerNum", (LONG)access->userHandle}};
    HRESULT Hr = S_OK;
    // After the first failure nothing more is put, and that failure is what the function returns.
    for (const auto& N : Numbers)
        if (SUCCEEDED(Hr))
            Hr = ItemLibrary_PutLong(item, N.Name, N.Value);
    // The title is stored even when empty. An empty name or MIME type is left out, as is
    // application/octet-stream; NULL marks these for the loop below.
    const WCHAR* Texts[][2] = {{u"Title", title != NULL ? title : u""},
                               {u"Name", fileName != NULL && fileName[0] != 0 ? fileName : NULL},
                               {u"MimeType", mimeType != NULL && mimeType[0] != 0 &&
                                                     _wcsicmp(mimeType, u"application/octet-stream") != 0
                                                 ? mimeType
                                                 : NULL}};
    for (const auto& T : Texts) {
        if (FAILED(Hr) || T[1] == NULL)
            continue;
        VARIANT Value = Text(T[1]);
        Hr = ItemLibrary_Put(item, T[0], Value);
        VariantClear(&Value);
    }
    // A length of -1 means it is not known, and the item then has no Length property.
    if (SUCCEEDED(Hr) && length != -1)
        Hr = ItemLibrary_PutLong(item, u"Length", (LONG)length);
    DATE Remote = 0;
    // Without a time from the response the item gets neither date. With one, both get the same
    // value, as a new item was created and last changed at once.
    if (SUCCEEDED(Hr) && response != NULL && response->get_RemoteTime(&Remote) == S_OK) {
        VARIANT When;
        When.vt = VT_DATE;
        When.date = Remote;
        Hr = ItemLibrary_Put(item, u"TimeCreated", When);
        if (SUCCEEDED(Hr))
            Hr = ItemLibrary_Put(item, u"TimeModified", When);
    }
    return Hr;
}

// The user's cached listing loaded whole, the new item appended, written back.
bool RewriteListing(const WCHAR* path, CLVAccessData* access, int parentType, int parentNumber,
                    CServerResponse* response, int baseType, int type, int number, const WCHAR* title,
                    const WCHAR* fileName, const WCHAR* mimeType, LONGLONG length)
{
    LvComPtr<CItemDescriptorArray> Array;
    Array.Attach(new (std::nothrow) CItemDescriptorArray);
    if (Array.Get() == NULL)
        return false;
    LvComPtr<IDispatch> Enumerator;
    VARIANT Flags;
    Flags.vt = VT_I4;
    Flags.lVal = AppendableEnumerator;
    VARIANT Item;
    // Lets VariantClear below run even when the chain stops before newItem has filled the variant.
    VariantInit(&Item);
    // Each step runs only if those before it succeeded, and saving to the path comes last, so an
    // earlier failure leaves the cached file as it was. CopyToFile loads the array from the file
    // here, as it does in DirCache_ReadListing.
    bool Done = Array->put_StorageMedium(STGMEDIUM_STREAM) == S_OK && Array->CopyToFile(path) == LVOSTR_SUCCESS &&
                SUCCEEDED(Array->get_Enumerator(Flags, Enumerator.Put())) && Enumerator.Get() != NULL &&
                SUCCEEDED(ItemLibrary_Call(Enumerator.Get(), u"newItem", DISPATCH_METHOD, {}, &Item)) &&
                Item.vt == VT_DISPATCH && Item.pdispVal != NULL &&
                SUCCEEDED(FillItem(Item.pdispVal, access, parentType, parentNumber, response, baseType, type, number,
                                   title, fileName, mimeType, length)) &&
                SUCCEEDED(Array->WriteToStream(Enumerator.Get())) && Array->SaveStreamToFile(path) == LVOSTR_SUCCESS;
    VariantClear(&Item);
    return Done;
}

// The new item saved as the only one of a list of its own: its record and
// the closing 0, as a whole listing's save ends.
bool NewItemImage(std::vector<BYTE>& image, CLVAccessData* access, int parentType, int parentNumber,
                  CServerResponse* response, int baseType, int type, int number, const WCHAR* title,
                  const WCHAR* fileName, const WCHAR* mimeType, LONGLONG length)
{
    LvComPtr<IDispatch> Enumerator;
    LvComPtr<IPersistStream> Persist;
    LvComPtr<IStream> Stream;
    VARIANT Item;
    VariantInit(&Item);
    // The same flag and newItem call as in RewriteListing, but on an empty enumerator, so the
    // saved stream holds this one record. The stream owns its memory (TRUE), so the bytes must be
    // copied out before it is released.
    bool Done = SUCCEEDED(ItemLibrary_Create(CLSID_ItemCat, Enumerator.Put())) &&
                SUCCEEDED(ItemLibrary_PutLong(Enumerator.Get(), u"flags", AppendableEnumerator)) &&
                SUCCEEDED(ItemLibrary_Call(Enumerator.Get(), u"newItem", DISPATCH_METHOD, {}, &Item)) &&
                Item.vt == VT_DISPATCH && Item.pdispVal != NULL &&
                SUCCEEDED(FillItem(Item.pdispVal, access, parentType, parentNumber, response, baseType, type, number,
                                   title, fileName, mimeType, length)) &&
                SUCCEEDED(Enumerator->QueryInterface(IID_IPersistStream, Persist.PutVoid())) &&
                SUCCEEDED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put())) &&
                SUCCEEDED(Persist->Save(Stream.Get(), FALSE));
    VariantClear(&Item);
    HGLOBAL Memory = NULL;
    STATSTG Stat = {};
    if (!Done || FAILED(Stream->Stat(&Stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(Stream.Get(), &Memory)))
        return false;
    const BYTE* Bytes = (const BYTE*)GlobalLock(Memory);
    if (Bytes == NULL)
        return false;
    // Taken from the stream, because the global memory block behind it can be larger than what was
    // written.
    DWORD Size = (DWORD)Stat.cbSize.QuadPart;
    // The first field is the record's size. A record of 200 bytes must give a stream of 204 with a
    // 0 at offset 200; anything else would break the chain of sizes in the listing.
    Done = Stat.cbSize.QuadPart == (ULONGLONG)Lvx_Get32(Bytes) + sizeof(DWORD) && Lvx_Get32(Bytes) >= LvxHeaderSize &&
           Lvx_Get32(Bytes + Size - sizeof(DWORD)) == 0;
    if (Done)
        image.assign(Bytes, Bytes + Size);
    GlobalUnlock(Memory);
    return Done;
}

// OtherForm means the file was left unchanged and can still be rewritten whole; Failed means the
// attempt is given up.
enum class Appended { Done, Failed, OtherForm };

// A listing in the form this cache writes (no header, each size field at
// least a record's and leading to the next, the chain closed by a 0 in the
// file's last four bytes) gets the new record over its closing 0. That is
// the file a whole load and save gives, without an item object per listed
// item: an upload updates the listing after each file.
Appended AppendInPlace(const WCHAR* path, const std::vector<BYTE>& image)
{
    // Others may read meanwhile but not write. With OPEN_EXISTING a collection that has no cached
    // listing fails here instead of getting one that holds only the new item.
    HANDLE File = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return Appended::Failed;
    DWORD High = 0;
    DWORD Size = GetFileSize(File, &High);
    std::vector<BYTE> Listing;
    // Keeps sizes and offsets within 32 bits, as the whole file is read into memory.
    bool Read = Size != INVALID_FILE_SIZE && High == 0 && Size <= 0x7FFF0000;
    if (Read) {
        Listing.resize(Size);
        DWORD Got = 0;
        Read = ReadFile(File, Listing.data(), Size, &Got, NULL) && Got == Size;
    }
    if (!Read) {
        CloseHandle(File);
        return Appended::Failed;
    }
    DWORD At = 0;
    // A record never reaches past the rest of the file, so Size - At cannot wrap. With records of
    // 200 and 300 bytes in a file of 504, At goes 0, 200, 500 and stops at the closing 0, which is
    // smaller than a header.
    while (Size - At >= sizeof(DWORD)) {
        DWORD Record = Lvx_Get32(Listing.data() + At);
        if (Record < LvxHeaderSize || Record > Size - At)
            break;
        At += Record;
    }
    // Exactly four bytes must remain and they must be 0. A listing without records leaves At at 0
    // and goes to the full rewrite.
    if (At == 0 || Size - At != sizeof(DWORD) || Lvx_Get32(Listing.data() + At) != 0) {
        CloseHandle(File);
        return Appended::OtherForm;
    }
    LARGE_INTEGER Closing;
    // The image brings its own closing 0 and is longer than the one it covers, so the file needs
    // no cutting. In the example 204 bytes written at 500 give a file of 704.
    Closing.QuadPart = At;
    DWORD Written = 0;
    bool Done = SetFilePointerEx(File, Closing, NULL, FILE_BEGIN) &&
                WriteFile(File, image.data(), (DWORD)image.size(), &Written, NULL) && Written == image.size();
    // CloseHandle stands first so that the handle is closed even after a failed write.
    return CloseHandle(File) && Done ? Appended::Done : Appended::Failed;
}

// The user's cached listing with the new item appended.
bool AppendToListing(const WCHAR* path, CLVAccessData* access, int parentType, int parentNumber,
                     CServerResponse* response, int baseType, int type, int number, const WCHAR* title,
                     const WCHAR* fileName, const WCHAR* mimeType, LONGLONG length)
{
    std::vector<BYTE> Image;
    // Built before the listing is opened, so a failure here leaves the file untouched.
    if (!NewItemImage(Image, access, parentType, parentNumber, response, baseType, type, number, title, fileName,
                      mimeType, length))
        return false;
    Appended Result = AppendInPlace(path, Image);
    // A failed append is not tried again as a rewrite. DirCache_Update then keeps no file and the
    // listing is cleared.
    if (Result != Appended::OtherForm)
        return Result == Appended::Done;
    return RewriteListing(path, access, parentType, parentNumber, response, baseType, type, number, title, fileName,
                          mimeType, length);
}

}  // namespace

void DirCache_SanitizeName(WCHAR* text)
{
    // Replaces in place, one character for one, so the length stays the same.
    for (; *text != 0; text++)
        if (wcschr(u":\\/*?\"<>|", *text) != NULL)
            *text = u'_';
}

LONG DirCache_MakeFileName(WCHAR* buffer, const WCHAR* serverUrl, int type, int number, DWORD key)
{
    int Length = CacheFolder(buffer);
    if (Length == 0)
        return LVOSTR_E_FAIL;
    // For number -1 the result is the folder alone, which CacheFolder has already put into the
    // buffer.
    if (number == -1)
        return LVOSTR_SUCCESS;
    WCHAR Host[HostChars + 1];
    HostOf(serverUrl, Host);
    WString Name;
    // Host "srv", type 10, number 25 and key 0x1F give "\srv[10-25~1F].lvxdir" behind the folder.
    Name.Format(u"\\%s[%d-%d~%X].lvxdir", Host, type, number, (unsigned)key);
    wcsncpy(buffer + Length, Name.GetText() != NULL ? Name.GetText() : u"", DirCacheNameChars - 1 - Length);
    // wcsncpy writes no closing 0 when it has to cut the name.
    buffer[DirCacheNameChars - 1] = 0;
    return LVOSTR_SUCCESS;
}

void DirCache_DeleteUserFile(int type, int number, DWORD key, const WCHAR* serverUrl)
{
    WCHAR Path[DirCacheNameChars];
    if (DirCache_MakeFileName(Path, serverUrl, type, number, key) == LVOSTR_SUCCESS)
        DeleteCacheFile(Path);
}

LONG DirCache_Clear(int type, int number, const WCHAR* serverUrl, const WCHAR* keep)
{
    auto* Files = new (std::nothrow) TStringList;
    if (Files == NULL)
        return LVOSTR_E_SYSRES;
    WCHAR Folder[FolderChars + 1];
    WCHAR Host[HostChars + 1];
    HostOf(serverUrl, Host);
    // The pattern is given no user key, so the search is by host and object, not by user.
    if (CacheFolder(Folder) != 0 && Files->InitDirCachePattern(Folder, Host, type, number))
        Files->FindFiles();
    for (int Index = 0; Index < Files->GetCapacity(); Index++) {
        WString* Path = NULL;
        if (Files->GetAt(Index, &Path) != S_OK || Path == NULL)
            continue;
        // Compared without case, as Windows file names are. The file to keep must be given as a
        // full path, the way DirCache_MakeFileName builds it.
        if (keep == NULL || Path->CompareNoCase(keep) != 0)
            DeleteCacheFile(Path->GetText());
    }
    delete Files;
    return LVOSTR_SUCCESS;
}

BOOL DirCache_IsFresh(ULONGLONG modified, LONG expireMinutes)
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    // File times count 100-nanosecond steps, so ten million make a second. The subtraction moves
    // the start to 1970, the count that modified must also use.
    ULONGLONG Seconds = (Ticks - 116444736000000000ULL) / 10000000;
    // The low 32 bits of the age, signed: a time ahead of the clock is young.
    LONG Minutes = (LONG)(DWORD)(Seconds - modified) / 60;
    // Whole minutes are compared: with a limit of 30, an age of 1859 seconds is 30 minutes and
    // fresh, while 1860 seconds is 31 and expired.
    return Minutes <= expireMinutes;
}

LONG DirCache_ReadListing(const WCHAR* path, LONG expireMinutes, CItemDescriptorArray* array, ULONGLONG* size)
{
    CMyFile File;
    if (!File.Open(path, MYFILE_READ | MYFILE_SHARE))
        return LVOSTR_E_OPENFILE;
    MyFileInfo Info;
    *size = File.GetSize64();
    // An empty file is reported as a failure without its time being asked for.
    BOOL Known = *size != 0 && File.GetFileInfo(&Info);
    File.Close();
    if (!Known || !DirCache_IsFresh(Info.Modified, expireMinutes))
        return LVOSTR_E_FAIL;
    return array->CopyToFile(path) == LVOSTR_SUCCESS ? LVOSTR_SUCCESS : LVOSTR_E_FAIL;
}

LONG DirCache_Update(CLVAccessData* access, int parentType, int parentNumber, CServerResponse* response, int baseType,
                     int type, int number, const WCHAR* title, const WCHAR* fileName, const WCHAR* mimeType,
                     LONGLONG length)
{
    std::u16string Server = access->GetCgiBaseUrl();
    DWORD Key = access->GetUserKey();
    WCHAR Path[DirCacheNameChars];
    const WCHAR* Kept = NULL;
    // Without a user key no listing is updated, but the clearing below still runs.
    if (Key != 0 && DirCache_MakeFileName(Path, Server.c_str(), parentType, parentNumber, Key) == LVOSTR_SUCCESS &&
        AppendToListing(Path, access, parentType, parentNumber, response, baseType, type, number, title, fileName,
                        mimeType, length)) {
        GatewayApp.Log().PrintfW(u"Updated directory cache %s", NamePart(Path));
        Kept = Path;
    }
    // Runs whatever happened above. Kept is NULL after a failed update, so the user's own outdated
    // listing goes as well and the next request has to fetch a new one.
    return DirCache_Clear(parentType, parentNumber, Server.c_str(), Kept);
}
