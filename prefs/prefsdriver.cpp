// The driver's parameter and cache calls, and the console's notices (prefsdriver.h).
#include "prefs/prefsdriver.h"

#include "support/driverclient.h"
#include "support/fileholder.h"

#include <cstring>
#include <vector>

namespace {
// A SETPARAM record without data: the head up to the value.
constexpr DWORD SetParamShort = 47;

// Builds byte records for the driver's control device and for the console window, and sends them.
// The driver functions all go through Call, which opens a handle for a single request, so no state
// is kept between calls. Each of them puts the caller's key into its record before sending.
// Messages to the console take another way, through SendCopyData, and report nothing about how the
// receiver dealt with them.
HRESULT Call(ULONG Code, const void* In, DWORD InSize, void* Out, DWORD OutSize, DWORD Minimum = 0)
{
    LvFileHandle Device(DriverClient_Open(0, FILE_FLAG_OVERLAPPED));
    if (!Device.IsValid())
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Returned = 0;
    DWORD Error = DriverClient_Call(Device.Get(), Code, In, InSize, Out, OutSize, &Returned, Minimum);
    return Error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Error);
}

// A SETPARAM record: the head, and any data from byte 48, where the driver reads it.
std::vector<BYTE> SetParamRecord(ULONG Id, ULONG Type, ULONG Value, const void* Data, DWORD DataBytes)
{
    // Without data the record is 47 bytes long. With data, byte 47 stays zero and the data follows
    // the header: three characters and their NUL are 8 bytes, which makes 56 in all.
    std::vector<BYTE> Record(Data != NULL ? PLV_PARAM_SETPARAM_HEADER + DataBytes : SetParamShort);
    PlvDriverParam Head = {};
    DriverClient_CallerKey(&Head.SysuserId);
    Head.Number = Id;
    Head.Type = Type;
    Head.Value = Value;
    memcpy(Record.data(), &Head, SetParamShort);
    if (Data != NULL && DataBytes != 0)
        memcpy(Record.data() + PLV_PARAM_SETPARAM_HEADER, Data, DataBytes);
    return Record;
}

HRESULT GetParam(ULONG Id, std::vector<BYTE>& Answer)
{
    PlvDriverParam Head = {};
    DriverClient_CallerKey(&Head.SysuserId);
    Head.Number = Id;
    // The request carries the record only up to Type; the last argument asks for an answer of at
    // least the header's length.
    return Call(IOCTL_PLVMRX_GETPARAM, &Head, offsetof(PlvDriverParam, Type), Answer.data(), (DWORD)Answer.size(),
                PLV_PARAM_SETPARAM_HEADER);
}
}

HRESULT PrefsDriverSetParam(ULONG Id, ULONG Type, ULONG Number, const void* Data)
{
    // Number has two meanings: with data it is the length, and the value field is sent as 0.
    std::vector<BYTE> Record = SetParamRecord(Id, Type, Data != NULL ? 0 : Number, Data, Number);
    return Call(IOCTL_PLVMRX_SETPARAM, Record.data(), (DWORD)Record.size(), NULL, 0);
}

HRESULT PrefsDriverSetServerParam(const WCHAR* ServerName, USHORT Interval)
{
    DWORD Bytes = (DWORD)(wcslen(ServerName) + 1) * sizeof(WCHAR);
    std::vector<BYTE> Record = SetParamRecord(111, PLV_PARAM_TYPE_NAMED, Interval, ServerName, Bytes);
    return Call(IOCTL_PLVMRX_SETPARAM, Record.data(), (DWORD)Record.size(), NULL, 0);
}

HRESULT PrefsDriverGetParam(ULONG Id, DWORD* Value)
{
    std::vector<BYTE> Answer(sizeof(PlvDriverParam));
    HRESULT Result = GetParam(Id, Answer);
    if (SUCCEEDED(Result))
        memcpy(Value, Answer.data() + offsetof(PlvDriverParam, Value), sizeof *Value);
    return Result;
}

HRESULT PrefsDriverGetParamString(ULONG Id, WCHAR* Buffer, DWORD Capacity)
{
    if (Capacity == 0)
        return E_INVALIDARG;
    std::vector<BYTE> Answer(PLV_PARAM_SETPARAM_HEADER + (size_t)Capacity * sizeof(WCHAR));
    HRESULT Result = GetParam(Id, Answer);
    if (FAILED(Result))
        return Result;
    const BYTE* Text = Answer.data() + PLV_PARAM_DATA_OFFSET;
    DWORD Chars = 0;
    // Copied through memcpy, as the text need not be aligned for WCHAR. The bound keeps a place
    // for the NUL: Capacity 1 gives an empty string, and a longer text is cut without an error.
    for (; Chars + 1 < Capacity; Chars++) {
        WCHAR C;
        memcpy(&C, Text + Chars * sizeof(WCHAR), sizeof C);
        if (C == 0)
            break;
        Buffer[Chars] = C;
    }
    Buffer[Chars] = 0;
    return S_OK;
}

HRESULT PrefsDriverCacheControl()
{
    PlvCacheControlRecord Record = {};
    Record.Flags = 1;
    DriverClient_CallerKey(&Record.SysuserId);
    return Call(IOCTL_PLVMRX_CACHECONTROL, &Record, sizeof Record, NULL, 0);
}

HRESULT PrefsDriverReportChange(PlvChangeReport* Record)
{
    PlvChangeReport Default = {};
    if (Record == NULL) {
        Default.Size = sizeof Default;
        Default.Command = 4;
        Record = &Default;
    }
    // The key is written into the caller's own record, and the record's Size decides how many
    // bytes are sent, so Size must be set before the call.
    DriverClient_CallerKey(&Record->SysuserId);
    return Call(IOCTL_PLVMRX_REPORTCHANGE, Record, Record->Size, NULL, 0);
}

DWORD PrefsDriverLoadMap(const WCHAR* ServerName, std::unique_ptr<PlvServerMap>& Map)
{
    size_t Chars = wcslen(ServerName) + 1;
    // Room for the fixed part, the name with its NUL, and four more bytes that stay zero.
    std::vector<BYTE> Request(offsetof(PlvMapSelector, Name) + Chars * sizeof(WCHAR) + 4);
    PlvMapSelector Head = {};
    DriverClient_CallerKey(&Head.SysuserId);
    Head.LookupFlags = 2;
    memcpy(Request.data(), &Head, offsetof(PlvMapSelector, Name));
    memcpy(Request.data() + offsetof(PlvMapSelector, Name), ServerName, Chars * sizeof(WCHAR));
    auto Answer = std::unique_ptr<PlvServerMap>(new (std::nothrow) PlvServerMap());
    if (Answer == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    HRESULT Result = Call(IOCTL_PLVMRX_LOADMAP, Request.data(), (DWORD)Request.size(), Answer.get(),
                          sizeof(PlvServerMap), sizeof(PlvServerMap));
    // HRESULT_FROM_WIN32 keeps the error in the low 16 bits: 0x80070005 gives back 5, access
    // denied.
    if (FAILED(Result))
        return (DWORD)(Result & 0xFFFF);
    // Ownership passes to the caller only on success; after an error Map is as it was.
    Map = std::move(Answer);
    return ERROR_SUCCESS;
}

BOOL SendCopyData(HWND Target, HWND Sender, ULONG_PTR Code, DWORD Length, const void* Payload)
{
    if (Target == NULL)
        return FALSE;
    std::vector<BYTE> Block(Length);
    COPYDATASTRUCT Data = {Code, Length, (PVOID)Payload};
    if (Payload != NULL && Length != 0) {
        memcpy(Block.data(), Payload, Length);
        Data.lpData = Block.data();
    }
    // SendMessageW returns after the receiver has handled the message, so Block outlives its use.
    // The receiver's answer is dropped: TRUE means only that there was a target.
    SendMessageW(Target, WM_COPYDATA, (WPARAM)Sender, (LPARAM)&Data);
    return TRUE;
}

HRESULT NotifyConsoleAutorefresh(HWND Sender, int Interval, DWORD Value, const WCHAR* ServerName)
{
    // 132 bytes, or 134 and the name's characters with a server map.
    constexpr size_t Fixed = 132;
    size_t NameBytes = ServerName != NULL ? (wcslen(ServerName) + 1) * sizeof(WCHAR) : 0;
    std::vector<BYTE> Record(ServerName != NULL ? Fixed + NameBytes : Fixed);
    // For the name "abc" NameBytes is 8, the record 140 bytes and Size 132; without a name the
    // record is 132 bytes and Size 120.
    DWORD Code = 7, Size = ServerName != NULL ? (DWORD)Record.size() - 8 : 120;
    // The interval is cut to 16 bits, so -1 travels as 65535.
    WORD Seconds = (WORD)Interval;
    memcpy(&Record[0], &Code, 4);
    memcpy(&Record[4], &Size, 4);
    memcpy(&Record[8], &Seconds, 2);
    memcpy(&Record[12], &Value, 4);
    if (ServerName != NULL)
        memcpy(&Record[16], ServerName, NameBytes);
    SendCopyData(FindConsoleWindow(), Sender, 5, (DWORD)Record.size(), Record.data());
    return S_OK;
}
