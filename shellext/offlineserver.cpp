// The server side of the offline library: the comparison of a local copy
// with its server document.
#include "shellext/offlineserver.h"

#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/fileholder.h"

#include "nt/ntfile.h"

namespace {

constexpr LONG ItemTypeDocument = 3;
constexpr LONG CompareMode = 0x810001;
constexpr LONG UtcTimesOn = 0x80000010;
constexpr LONG UtcTimesOff = 0x40000010;
constexpr LONGLONG ToleranceUnits = 3000000000LL;    // 300 s in 100 ns
constexpr LONG StatusNotFound = -400;
constexpr LONG StatusServerError = -300;
constexpr LONG StatusAccessDenied = -103;
constexpr LONG StatusAborted = -1;

// Signed, unlike a raw FILETIME, so that the difference of two times may be negative.
LONGLONG Ticks(const FILETIME& time) { return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime); }

}  // namespace

HRESULT GetFileSizeAndTimes(const WCHAR* path, ULONGLONG* size, FILETIME* creationTime, FILETIME* lastWriteTime)
{
    // Asking only for attributes and sharing everything lets the query work while another program
    // has the file open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened too.
    LvFileHandle File(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    BY_HANDLE_FILE_INFORMATION Info;
    if (!File.IsValid() || !GetFileInformationByHandle(File.Get(), &Info))
        return HRESULT_FROM_WIN32(GetLastError());
    *size = ((ULONGLONG)Info.nFileSizeHigh << 32) | Info.nFileSizeLow;
    *creationTime = Info.ftCreationTime;
    *lastWriteTime = Info.ftLastWriteTime;
    return S_OK;
}

HRESULT Item_GetTimeUtc(IItemObj* item, BOOL created, FILETIME* time)
{
    item->put_Options(UtcTimesOn);
    // The options are set before the read and changed again right after it, also when the read
    // failed. The time is written only if both conversions succeed.
    DATE When = 0;
    HRESULT Result = created ? item->get_TimeCreated(&When) : item->get_TimeModified(&When);
    item->put_Options(UtcTimesOff);
    SYSTEMTIME System;
    if (SUCCEEDED(Result) && (!VariantTimeToSystemTime(When, &System) || !SystemTimeToFileTime(&System, time)))
        Result = E_FAIL;
    return Result;
}

// Returns 0 when the two write times are less than 300 seconds apart and 1 when they are further
// apart; failures are HRESULTs. Size and Created are filled by the helper but not compared.
HRESULT CompareOfflineFileWithServer(const WCHAR* handle, const WCHAR* server, const WCHAR* localPath)
{
    if (handle == NULL || handle[0] == 0 || server == NULL || server[0] == 0)
        return E_UNEXPECTED;
    LvComPtr<IServer> Server;
    if (!FindServerByName(server, Server.Put()))
        return E_INVALIDARG;
    LvComPtr<IDispatch> Object;
    LvComPtr<IItemObj> Item;
    LvBstr Handle(handle);
    if (FAILED(Server->CreateObject(Handle.Get(), Object.Put())) || !Object ||
        FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return E_INVALIDARG;
    LONG Type = 0;
    if (FAILED(Item->get_BaseTypeNum(&Type)) || Type != ItemTypeDocument)
        return E_HANDLE;
    ULONGLONG Size;
    FILETIME Created, Written;
    // Read before the properties are loaded, so a missing local copy ends the comparison without
    // that request.
    if (FAILED(GetFileSizeAndTimes(localPath, &Size, &Created, &Written)))
        return E_FAIL;
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    // The bits are added to the item's present mode and must be set before LVLoadProps runs.
    Item->put_LVGatewayMode(Mode | CompareMode);
    LONG Status = 0;
    HRESULT Called = Item->LVLoadProps(&Status);
    // The call and the reported status must both be good. A failed call that left Status at 0 ends
    // in the default case below as E_FAIL.
    if (SUCCEEDED(Called) && Status == 0) {
        FILETIME Modified;
        if (FAILED(Item_GetTimeUtc(Item.Get(), FALSE, &Modified)))
            return E_FAIL;
        // The division cuts toward zero, so the tolerance is the same in both directions: a
        // difference of 2999999999 or -2999999999 units gives 0, while 3000000000 either way gives
        // 1.
        return (Ticks(Modified) - Ticks(Written)) / ToleranceUnits != 0 ? 1 : 0;
    }
    LONG Code = 0;
    Item->get_LVErrorCode(&Code);
    switch (Status) {
    case StatusNotFound:
        // Only code 404 is reported as a missing document; other codes under this status are a
        // general failure.
        return Code == 404 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
    case StatusServerError:
        return Code > 0 ? (HRESULT)(0x80070000 | (Code & 0xFFFF)) : (HRESULT)Code;
    case StatusAccessDenied:
        return E_ACCESSDENIED;
    case StatusAborted:
        return E_ABORT;
    default:
        return E_FAIL;
    }
}
