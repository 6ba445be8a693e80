/*
 * Reads and writes the driver's record of one server map through synchronous device calls. Each
 * request passes through Call, which opens the device on first use and leaves it open for the next
 * one. DriverMapChannel_LoadToken asks for the reply size, fetches the reply and has TakeToken
 * convert the text; DriverMapChannel_SaveToken loads the current record first and sends it back
 * with the new text behind it. The channel holds the device handle and the token between calls,
 * with nothing here to lock them.
 */
#include "servermap/drivermapchannel.h"

#include "support/driverclient.h"
#include "win32/win32case.h"

#include <cstdlib>
#include <cstring>

namespace {

// The longest reply a map with two stored texts can give: the record, then
// two texts of at most 0xFFFF bytes, each with its terminator.
constexpr DWORD LongestTextReply = sizeof(PlvSaveMapRequest) + 2 * (0xFFFF + 1);

// ERROR_INVALID_NAME, 123, becomes 0x8007007B. Unlike HRESULT_FROM_WIN32, an error of 0 still
// gives a failure code, so a failed open is not taken for success.
HRESULT Win32Failure(DWORD error) { return (HRESULT)(0x80070000 | (error & 0xFFFF)); }

// One synchronous call on the channel's device, opened first when needed.
HRESULT Call(DriverMapChannel& channel, ULONG code, void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD* returned)
{
    // An already open device answers S_FALSE, which passes the FAILED test.
    HRESULT Hr = DriverMapChannel_Open(channel);
    if (FAILED(Hr))
        return Hr;
    DWORD Bytes = 0;
    DWORD Error = DriverClient_Call(channel.Device, code, in, inLength, out, outLength, &Bytes);
    if (Error != ERROR_SUCCESS)
        return Win32Failure(Error);
    if (returned != NULL)
        *returned = Bytes;
    return S_OK;
}

// LOADMAP of the channel's map with the lookup flags.
HRESULT LoadMap(DriverMapChannel& channel, ULONG flags, void* out, DWORD outLength, DWORD* returned)
{
    PlvMapSelector Selector;
    memset(&Selector, 0, sizeof Selector);
    // The driver looks the map up for a user, so a caller without a usable key is refused before
    // the device is opened.
    if (!GetSysuserId(&Selector.SysuserId))
        return Win32Failure(ERROR_INVALID_NAME);
    Selector.LookupFlags = flags;
    Selector.Handle = channel.MapHandle;
    return Call(channel, IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, out, outLength, returned);
}

// The first stored text of a LOADMAP reply of Size bytes: its place must
// lie inside the reply.
HRESULT TakeToken(const BYTE* reply, DWORD size, WString& token)
{
    if (size < sizeof(PlvSaveMapRequest))
        return E_UNEXPECTED;
    const auto* Answer = (const PlvSaveMapRequest*)reply;
    DWORD Offset = Answer->Texts[0].Offset, Length = Answer->Texts[0].Length;
    DWORD Area = size - PLV_SAVEMAP_TEXT_AREA;
    // Length is compared with what is left after Offset, so no sum can overflow. With an Area of
    // 100 and an Offset of 90, a Length of 10 passes and 11 is refused.
    if (Offset > Area || Length > Area - Offset)
        return E_UNEXPECTED;
    const char* Text = (const char*)reply + PLV_SAVEMAP_TEXT_AREA + Offset;
    // MultiByteToWideChar fails for a length of 0, so an empty text is assigned directly.
    if (Length == 0)
        return token.Assign(u"") ? S_OK : E_OUTOFMEMORY;
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text, (int)Length, NULL, 0);
    if (Chars <= 0)
        return E_UNEXPECTED;
    // The count has no terminator in it, because the length was given explicitly; one more
    // character is reserved for it.
    WCHAR* Wide = token.Reserve((UINT)Chars + 1);
    if (Wide == NULL)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_UTF8, 0, Text, (int)Length, Wide, Chars);
    return S_OK;
}

}  // namespace

DriverMapChannel::~DriverMapChannel() { DriverMapChannel_Close(*this); }

BOOL GetSysuserId(SysuserId* key) { return DriverClient_CallerKey(key); }

HRESULT DriverMapChannel_Open(DriverMapChannel& channel)
{
    if (channel.Device != INVALID_HANDLE_VALUE)
        return S_FALSE;
    HANDLE Device = DriverClient_Open(0, FILE_ATTRIBUTE_NORMAL);
    if (Device == INVALID_HANDLE_VALUE)
        return Win32Failure(GetLastError());
    channel.Device = Device;
    return S_OK;
}

void DriverMapChannel_Close(DriverMapChannel& channel)
{
    if (channel.Device != INVALID_HANDLE_VALUE)
        CloseHandle(channel.Device);
    // Resetting the handle lets the destructor run after an explicit close without closing twice,
    // and lets a later call open the device again.
    channel.Device = INVALID_HANDLE_VALUE;
}

HRESULT DriverMapChannel_LoadMap(DriverMapChannel& channel, PlvServerMap* map)
{
    DWORD Returned = 0;
    HRESULT Hr = LoadMap(channel, MapLookupByHandle, map, sizeof *map, &Returned);
    // A reply of another length would leave the record partly filled, so it counts as a failure.
    if (SUCCEEDED(Hr) && Returned != sizeof *map)
        Hr = E_UNEXPECTED;
    return Hr;
}

HRESULT DriverMapChannel_LoadToken(DriverMapChannel& channel)
{
    DWORD Size = 0, Returned = 0;
    HRESULT Hr = LoadMap(channel, MapLookupReplySize, &Size, sizeof Size, &Returned);
    if (FAILED(Hr))
        return Hr;
    // The size comes from the driver and is bounded on both sides before it is used for an
    // allocation.
    if (Returned != sizeof Size || Size < sizeof(PlvSaveMapRequest) || Size > LongestTextReply)
        return E_UNEXPECTED;
    auto* Reply = (BYTE*)calloc(Size, 1);
    if (Reply == NULL)
        return E_OUTOFMEMORY;
    Hr = LoadMap(channel, MapLookupWithTexts, Reply, Size, &Returned);
    // A returned count above the buffer is passed as 0, which TakeToken refuses as too short.
    if (SUCCEEDED(Hr))
        Hr = TakeToken(Reply, Returned <= Size ? Returned : 0, channel.Token);
    // The reply holds the map's secrets as the driver hands them out.
    memset(Reply, 0, Size);
    free(Reply);
    return Hr;
}

HRESULT DriverMapChannel_SaveToken(DriverMapChannel& channel)
{
    if (channel.Token.IsEmpty())
        return S_FALSE;
    const WCHAR* Text = channel.Token.GetText();
    // With -1 the count includes the terminator, which is taken off. A failed conversion gives 0 -
    // 1 = -1 and is caught by the next test.
    int Length = WideCharToMultiByte(CP_UTF8, 0, Text, -1, NULL, 0, NULL, NULL) - 1;
    if (Length <= 0 || Length > 0xFFFF)
        return E_INVALIDARG;
    PlvServerMap Map;
    // SAVEMAP takes a whole record, so the driver's present one is loaded to be sent back with the
    // token.
    HRESULT Hr = DriverMapChannel_LoadMap(channel, &Map);
    if (FAILED(Hr))
        return Hr;
    DWORD Size = sizeof(PlvSaveMapRequest) + (DWORD)Length;
    auto* Request = (PlvSaveMapRequest*)calloc(Size, 1);
    if (Request == NULL) {
        memset(&Map, 0, sizeof Map);
        return E_OUTOFMEMORY;
    }
    memcpy(&Request->Map, &Map, sizeof Map);
    Request->SaveFlags = MapSaveTokenOnly;
    Request->Texts[0].Offset = 0;
    Request->Texts[0].Length = (USHORT)Length;
    char* Area = (char*)Request + PLV_SAVEMAP_TEXT_AREA;
    // Length + 1 bytes are written, terminator included. Size holds them only while
    // PLV_SAVEMAP_TEXT_AREA lies at least one byte before the end of PlvSaveMapRequest.
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, Area, Length + 1, NULL, NULL);
    Hr = Call(channel, IOCTL_PLVMRX_SAVEMAP, Request, Size, NULL, 0, NULL);
    memset(Request, 0, Size);
    free(Request);
    memset(&Map, 0, sizeof Map);
    return Hr;
}
