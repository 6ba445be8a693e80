// A search's folder scope from a path on the drive (searchfolders.h).
#include "console/searchfolders.h"

#include "console/networkdrive.h"

#include "support/bstring.h"
#include "support/fileholder.h"
#include "support/records/itemhandle.h"

#include <vector>

namespace {

// A folder type below this has no handle text of its own: GetServerShareName answers "Home" for it
// and FolderPathToHandle refuses it.
constexpr short FirstFolderClass = 2;
constexpr ULONG TypeDocument = 3;
constexpr DWORD ListingBytes = 4096;
// A handle's text as Format writes it (search workers share no buffer).
constexpr int HandleChars = 96;

std::u16string HandleText(int type, DWORD number)
{
    LVXITEM_NumericHandleOfCustomClass Handle(type, number);
    WCHAR Text[HandleChars];
    Handle.Format(Text, NULL, HandleChars);
    return Text;
}

// HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, so a failed call that left no error code is
// reported as E_FAIL and cannot pass for a success.
HRESULT LastErrorResult()
{
    DWORD Error = GetLastError();
    return Error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(Error);
}

}  // namespace

BSTR GetServerShareName(IServer* server)
{
    // These zeros stand when server is NULL, and a type of 0 leads to "Home" below.
    short FolderType = 0;
    LONG FolderHandle = 0;
    if (server != NULL) {
        server->get_FolderType(&FolderType);
        server->get_FolderHandle(&FolderHandle);
    }
    if (FolderType < FirstFolderClass)
        return SysAllocString(u"Home");
    return SysAllocString(HandleText(FolderType, (DWORD)FolderHandle).c_str());
}

HRESULT BuildServerUncPath(IServer* server, std::u16string& text)
{
    LvBstr Share;
    Share.Attach(GetServerShareName(server));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Share.Get());
    text = u"\\\\PLV@" + GetServerMapName(server) + u"\\" + Share.Get();
    return S_OK;
}

HRESULT FolderPathToHandle(IServer* server, const std::u16string& path, std::u16string& handle)
{
    handle.clear();
    if (path.size() < 2)
        return E_INVALIDARG;
    std::u16string Full = path;
    // Paths that begin with two backslashes or have a colon second are opened as they are. With
    // the share "\\PLV@m\Home", both "Plans" and "\Plans" become "\\PLV@m\Home\Plans".
    if (path.compare(0, 2, u"\\\\") != 0 && path[1] != u':') {
        LV_RETURN_IF_FAILED(BuildServerUncPath(server, Full));
        if (path.front() != u'\\')
            Full += u"\\";
        Full += path;
    }
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    LvFileHandle Folder(CreateFileW(Full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    if (!Folder.IsValid())
        return LastErrorResult();
    // The listing's first record is the folder itself.
    std::vector<ULONGLONG> Listing(ListingBytes / sizeof(ULONGLONG));
    // The buffer is made of ULONGLONG elements because FILE_ID_BOTH_DIR_INFO holds 64-bit fields
    // and needs 8-byte alignment.
    if (!GetFileInformationByHandleEx(Folder.Get(), FileIdBothDirectoryInfo, Listing.data(), ListingBytes))
        return LastErrorResult();
    ULONGLONG Id = (ULONGLONG)((const FILE_ID_BOTH_DIR_INFO*)Listing.data())->FileId.QuadPart;
    // The low 32 bits are the object's number and the high 32 bits its type: the id
    // 0x0000000500000014 is type 5, number 20.
    ULONG Number = (ULONG)Id, Type = (ULONG)(Id >> 32);
    if (Number == 0 || Type < (ULONG)FirstFolderClass || Type == TypeDocument)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    handle = HandleText((int)Type, Number);
    return S_OK;
}
