#include "console/mrxman.h"

#include "support/productkeys.h"
#include "support/driverclient.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

size_t TextLength(const WCHAR* Text) { return std::char_traits<char16_t>::length(Text); }

// SETPARAM's record: the head, then the data from byte 48, where the driver
// reads it.
std::vector<BYTE> SetParamRecord(ProtoFrame* Frame, ULONG Id, ULONG Type, ULONG Value, const void* Data)
{
    size_t DataBytes = 0;
    if (Data)
        DataBytes = Type == PLV_PARAM_TYPE_NAMED ? (TextLength((const WCHAR*)Data) + 1) * sizeof(WCHAR) : Value;
    std::vector<BYTE> Record(PLV_PARAM_SETPARAM_HEADER + DataBytes);
    PlvDriverParam Head{};
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.Number = Id;
    Head.Type = Type;
    Head.Value = (!Data || Type == PLV_PARAM_TYPE_NAMED) ? Value : 0;
    std::memcpy(Record.data(), &Head, PLV_PARAM_DATA_OFFSET);
    if (DataBytes)
        std::memcpy(Record.data() + PLV_PARAM_SETPARAM_HEADER, Data, DataBytes);
    return Record;
}

// GETPARAM's input: the user and the number, the key with its NUL from
// byte 36.
std::vector<BYTE> GetParamRecord(ProtoFrame* Frame, ULONG Id, const WCHAR* Key)
{
    constexpr size_t KeyOffset = offsetof(PlvDriverParam, Type);
    size_t KeyBytes = Key ? (TextLength(Key) + 1) * sizeof(WCHAR) : 0;
    std::vector<BYTE> Record(KeyOffset + KeyBytes);
    PlvDriverParam Head{};
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.Number = Id;
    std::memcpy(Record.data(), &Head, KeyOffset);
    if (KeyBytes)
        std::memcpy(Record.data() + KeyOffset, Key, KeyBytes);
    return Record;
}

PlvCacheControlRecord CacheControlRecord(ProtoFrame* Frame, ULONG Flags, ULONG Argument)
{
    PlvCacheControlRecord Record{};
    Record.Flags = Flags;
    Frame->GetUserNameUpper(&Record.SysuserId);
    Record.Value = Argument;
    return Record;
}

// The 36-byte read of a parameter flipped by Flip and written back whole,
// on one open device.
template <class F> HRESULT ToggleOn(ProtoFrame* Frame, ULONG Id, F Flip)
{
    MrxDevice Device;
    std::vector<BYTE> Request = GetParamRecord(Frame, Id, NULL);
    PlvDriverParam Answer{};
    HRESULT Result = Device.Call(IOCTL_PLVMRX_GETPARAM, Request.data(), (DWORD)Request.size(), &Answer,
                                 sizeof Answer, NULL, sizeof Answer);
    if (FAILED(Result))
        return Result;
    Frame->GetUserNameUpper(&Answer.SysuserId);
    ULONG Old = Answer.Value;
    Answer.Value = Flip(Old);
    Frame->LogFormat(DRVUILOG_DETAIL, u"Value: %d --> %d", Old, Answer.Value);
    return Device.Call(IOCTL_PLVMRX_SETPARAM, &Answer, sizeof Answer, NULL, 0);
}

}

DriverCallFlag::DriverCallFlag(ProtoFrame* Frame)
    : m_frame(Frame), m_set(Frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, DRVUIFLAG_DRIVERCALL) == 0)
{
}

DriverCallFlag::~DriverCallFlag()
{
    if (m_set)
        m_frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, 0);
}

HRESULT MrxHresultOf(DWORD Error)
{
    return (HRESULT)((Error & 0xFFFF) | 0x80070000);
}

MrxDevice::MrxDevice()
    : m_handle(DriverClient_Open(FILE_SHARE_READ | FILE_SHARE_WRITE, 0)),
      m_openError(m_handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS)
{
}

MrxDevice::~MrxDevice()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
}

HRESULT MrxDevice::OpenResult() const { return IsOpen() ? S_OK : MrxHresultOf(m_openError); }

HRESULT MrxDevice::Call(ULONG Code, const void* In, DWORD InSize, void* Out, DWORD OutSize, DWORD* Returned,
                        DWORD Minimum)
{
    if (!IsOpen())
        return MrxHresultOf(m_openError);
    DWORD Error = DriverClient_Call(m_handle, Code, In, InSize, Out, OutSize, Returned, Minimum);
    return Error == ERROR_SUCCESS ? S_OK : MrxHresultOf(Error);
}

MrxMan::MrxMan(ProtoFrame* Frame) : ReflectorWindow(NULL), Frame(Frame) {}

HRESULT MrxMan::UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data)
{
    Frame->LogFormat(DRVUILOG_DRIVER, u"UpdateMrxParam: ID=%X; IVAL=%X, SVAL=%p", Id, Value, Data);
    std::vector<BYTE> Record = SetParamRecord(Frame, Id, Type, Value, Data);
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(IOCTL_PLVMRX_SETPARAM, Record.data(), (DWORD)Record.size(), NULL, 0);
    }
    ZeroSecret(Record.data(), Record.size());
    Frame->LogFormat(DRVUILOG_DRIVER, u"UpdateMrxParam: HR=%X", Result);
    return Result;
}

HRESULT MrxMan::GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Key)
{
    DWORD Event = (Id & MRXPARAM_QUIET) ? DRVUILOG_DRIVERQUIET : DRVUILOG_DRIVER;
    Id &= ~MRXPARAM_QUIET;
    Frame->LogFormat(Event, u"GetMrxParam: ID=%X %s", Id, Key ? Key : u"");
    std::vector<BYTE> Request = GetParamRecord(Frame, Id, Key);
    PlvDriverParam Answer{};
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(IOCTL_PLVMRX_GETPARAM, Request.data(), (DWORD)Request.size(), &Answer, sizeof Answer,
                             NULL, sizeof Answer);
    }
    if (SUCCEEDED(Result) && Value)
        *Value = Answer.Value;
    Frame->LogFormat(Event, u"GetMrxParam: HR=%X (Value=%d)", Result, SUCCEEDED(Result) ? Answer.Value : 0);
    return Result;
}

HRESULT MrxMan::ToggleMrxParam(ULONG Id)
{
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxParam: ID=%X", Id);
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        Result = ToggleOn(Frame, Id, [](ULONG Old) -> ULONG { return Old == 0 ? 1 : 0; });
    }
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxParam: HR=%X", Result);
    return Result;
}

HRESULT MrxMan::ToggleMrxIntParam()
{
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxIntParam: ID=%X, MASK=%X", MRXPARAM_OPTIONWORD,
                     MRXPARAM_OPTIONWORD_MASK);
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        Result = ToggleOn(Frame, MRXPARAM_OPTIONWORD, [](ULONG Old) {
            return (Old & MRXPARAM_OPTIONWORD_MASK) ? Old & ~MRXPARAM_OPTIONWORD_MASK : Old | MRXPARAM_OPTIONWORD_MASK;
        });
    }
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxIntParam: HR=%X", Result);
    return Result;
}

HRESULT MrxMan::ToggleAutosaveExclusion(const WCHAR* Extension)
{
    // A longer key would reach the driver cut and name another extension.
    if (!Extension || Extension[0] == 0 || TextLength(Extension) > MRXPARAM_OFFICEEXT_CHARS)
        return E_INVALIDARG;
    ULONG Flags = 0;
    GetMrxParam(MRXPARAM_OFFICEEXT, &Flags, Extension);
    return UpdateMrxParam(MRXPARAM_OFFICEEXT, PLV_PARAM_TYPE_NAMED, Flags ^ 1, Extension);
}

HRESULT MrxMan::MrxLoadSysCred(WCHAR* Buffer, ULONG Capacity)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"MrxLoadSysCred");
    PlvCredReply Request{};
    constexpr ULONG Chars = sizeof Request.Domain / sizeof(WCHAR);
    if (FAILED(Frame->GetAccountNames(Request.Domain, Chars, Request.UserName, Chars)) || Request.Domain[0] == 0 ||
        Request.UserName[0] == 0 || TextLength(Request.Domain) >= Chars || TextLength(Request.UserName) >= Chars)
        return E_INVALIDARG;
    std::memset(Buffer, 0, Capacity * sizeof(WCHAR));
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SystemAccount: %s\\%s", Request.Domain, Request.UserName);
    Request.Flags = PLV_CREDREQ_PASSWORD_WIDE;
    PlvCredReply Reply{};
    DWORD Returned = 0;
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.IsOpen() ? Device.Call(IOCTL_PLVMRX_GETUSERCRED, &Request, sizeof Request, &Reply,
                                               sizeof Reply, &Returned)
                                 : E_FAIL;
    }
    if (SUCCEEDED(Result)) {
        // The driver answers the head and the password's bytes.
        if (Returned < PLV_CRED_REPLY_HEADER || Reply.DataLength != Returned - PLV_CRED_REPLY_HEADER ||
            Reply.DataLength >= Capacity * sizeof(WCHAR) || Reply.DataLength % sizeof(WCHAR) != 0) {
            Result = E_UNEXPECTED;
        } else if (Reply.DataLength == 0) {
            Result = S_FALSE;
        } else {
            std::memcpy(Buffer, Reply.Data, Reply.DataLength);
            Result = S_OK;
        }
    }
    ZeroSecret(&Reply, sizeof Reply);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"MrxLoadSysCred: HR=%X", Result);
    return Result;
}

HRESULT MrxMan::MrxFlushExpiredFileCache(ULONG Seconds)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxFlushExpiredFileCache");
    PlvCacheControlRecord Record = CacheControlRecord(
        Frame, PLV_CACHECTL_READ_CACHE | (Seconds ? PLV_CACHECTL_CLEAR_EXPIRE : PLV_CACHECTL_CLEAR_RAM), Seconds);
    ULONG Freed = 0xFFFFFFFF;
    MrxDevice Device;
    HRESULT Result = Device.Call(IOCTL_PLVMRX_CACHECONTROL, &Record, sizeof Record, &Freed, sizeof Freed);
    Frame->LogFormat(DRVUILOG_MRXRESULT, u"CLEARFILECACHE HR=%X; ExpirySeconds=%d; BytesRecovered=%d", Result,
                     Seconds, Freed);
    return Result;
}

HRESULT MrxMan::MrxClearFilereadCache()
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxClearFilereadCache");
    MrxDevice Device;
    if (!Device.IsOpen())
        return S_OK;
    PlvCacheControlRecord Record = CacheControlRecord(Frame, PLV_CACHECTL_READ_CACHE, 0);
    HRESULT Result = Device.Call(IOCTL_PLVMRX_CACHECONTROL, &Record, sizeof Record, NULL, 0);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"FLUSHFILEREADCACHE HR=%X", Result);
    return Result;
}

HRESULT MrxMan::MrxCacheControl()
{
    PlvCacheControlRecord Record = CacheControlRecord(Frame, PLV_CACHECTL_EXPIRE, 0);
    DriverCallFlag Busy(Frame);
    MrxDevice Device;
    return Device.Call(IOCTL_PLVMRX_CACHECONTROL, &Record, sizeof Record, NULL, 0);
}

HRESULT MrxMan::CreateMap(ULONG Code, const WCHAR* Call, const WCHAR* ResultFormat, ULONG MapHandle,
                          const WCHAR* Object, const WCHAR* Name)
{
    if (MapHandle == 0 || !Object || Object[0] == 0 || TextLength(Object) >= PLV_MAP_HANDLE_CHARS || !Name ||
        Name[0] == 0)
        return E_INVALIDARG;
    Frame->LogText(DRVUILOG_MRXCALL, Call);
    // The name, its NUL and two spare zero bytes follow the fixed part.
    size_t NameBytes = TextLength(Name) * sizeof(WCHAR);
    std::vector<BYTE> Record(PLV_MAP_FIXED_SIZE + NameBytes);
    PlvMapRecord Head{};
    Head.Size = (ULONG)Record.size();
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.MapHandle = MapHandle;
    std::memcpy(Head.ObjectHandle, Object, TextLength(Object) * sizeof(WCHAR));
    std::memcpy(Record.data(), &Head, offsetof(PlvMapRecord, DisplayName));
    std::memcpy(Record.data() + offsetof(PlvMapRecord, DisplayName), Name, NameBytes);
    ULONG Outcome = 0;
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(Code, Record.data(), (DWORD)Record.size(), &Outcome, sizeof Outcome);
    }
    if (SUCCEEDED(Result))
        Result = Outcome == 0 ? S_FALSE : S_OK;
    Frame->LogFormat(DRVUILOG_MRXRESULT, ResultFormat, Result, Object, Name);
    return Result;
}

HRESULT MrxMan::MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name)
{
    return CreateMap(IOCTL_PLVMRX_ADDFOLDERMAP, u"MrxCreateFolderMap", u"ADDFOLDERMAP HR=%X (%s, '%s')", MapHandle,
                     Object, Name);
}

HRESULT MrxMan::MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name)
{
    return CreateMap(IOCTL_PLVMRX_ADDFILEMAP, u"MrxCreateFileMap", u"ADDFILEMAP HR=%X (%s, '%s')", MapHandle, Object,
                     Name);
}

HRESULT MrxMan::ClearByMap(ULONG Code, const WCHAR* Call, const WCHAR* ResultFormat, ULONG MapHandle)
{
    Frame->LogText(DRVUILOG_MRXCALL, Call);
    PlvMapSelector Selector{};
    Frame->GetUserNameUpper(&Selector.SysuserId);
    Selector.LookupFlags = MAPSELECT_HANDLE;
    Selector.Handle = MapHandle;
    ULONG Answer = 0;
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(Code, &Selector, sizeof Selector, &Answer, sizeof Answer);
    }
    Frame->LogFormat(DRVUILOG_MRXRESULT, ResultFormat, Result);
    return Result;
}

HRESULT MrxMan::MrxClearFileMaps(ULONG MapHandle)
{
    return ClearByMap(IOCTL_PLVMRX_CLEARFILEMAPS, u"MrxClearFileMaps", u"CLEARFILEMAPS HR=%X", MapHandle);
}

HRESULT MrxMan::MrxClearFolderMaps(ULONG MapHandle)
{
    return ClearByMap(IOCTL_PLVMRX_CLEARFOLDERMAPS, u"MrxClearFolderMaps", u"CLEARFOLDERMAPS HR=%X", MapHandle);
}

HRESULT MrxMan::MrxClearDirCache(ULONG MapHandle)
{
    return ClearByMap(IOCTL_PLVMRX_CLEARDIRCACHE, u"MrxClearDirCache", u"CLEARDIRCACHE HR=%X", MapHandle);
}

void SetSecureSessionOptions(DWORD Value)
{
    LVClientRegistryKey Settings(u"LvOstra\\Settings");
    Settings.SetDword(u"SecureSession.AcceptTempServerCert", Value);
    Settings.SetDword(u"SecureSession.IgnoreCnNoMatch", Value);
    Settings.SetDword(u"SecureSession.IgnoreCertExpiration", Value);
}

void MrxMan::EnableSkipSSLCertVerifyOption(BOOL Enable)
{
    Frame->LogFormat(DRVUILOG_PROGRAM, u"EnableSkipSSLCertVerifyOption: Enable=%d", Enable);
    UpdateMrxParam(MRXPARAM_IGNORETEMPSSLCERT, 1, Enable ? 1 : 0, NULL);
    PreferencesKey(u"Network").SetDword(u"IgnoreTempSSLCert", Enable ? 1 : 0);
    SetSecureSessionOptions(Enable ? 1 : 0);
}

// The driver already holds the user.
constexpr DWORD ErrorUserExists = 1316;

DWORD MrxMan::MrxRegisterSysuser(BOOL Register)
{
    PlvRegUserRequest Request{};
    Request.Flags = Register ? PLV_REGUSER_REGISTER : PLV_REGUSER_UNREGISTER;
    Frame->GetUserNameUpper(&Request.Key);
    DWORD Error;
    {
        DriverCallFlag Busy(Frame);
        Error = DriverClient_CallOnce(IOCTL_PLVMRX_REGUSER, &Request, sizeof Request, NULL, 0, NULL);
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"IOCTL_PLVMRX_REGUSER: RES=%d", Error);
    return Error == ErrorUserExists ? ERROR_SUCCESS : Error;
}

HRESULT MrxMan::MrxAddMSLogonUser(const WCHAR* Domain, const WCHAR* User)
{
    PlvLogonUser Logon{};
    const WCHAR Source[] = u"PLVDRIVE";
    std::memcpy(Logon.StationName, Source, sizeof Source);
    // Both texts fit their fields with their NUL, or the logon is not sent.
    constexpr size_t Chars = sizeof Logon.Domain / sizeof(WCHAR);
    HRESULT Result = E_INVALIDARG;
    if (Domain && User && TextLength(Domain) < Chars && TextLength(User) < Chars) {
        std::memcpy(Logon.Domain, Domain, TextLength(Domain) * sizeof(WCHAR));
        std::memcpy(Logon.UserName, User, TextLength(User) * sizeof(WCHAR));
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(IOCTL_PLVMRX_MSLOGIN, &Logon, sizeof Logon, NULL, 0);
        if (Result == S_OK)
            Result = 1;
    }
    Frame->LogFormat(DRVUILOG_DRIVER, u"MrxAddMSLogonUser: HR=%X; %s\\%s", Result, Domain ? Domain : u"",
                     User ? User : u"");
    return Result;
}

HRESULT MrxMan::MrxWebcheckoutNotify(ULONG Type, ULONG Number, ULONG MapHandle, ULONGLONG Process)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxWebcheckoutNotify");
    PlvChangeReport Report{};
    Report.Size = sizeof Report;
    Report.Command = PLV_CHANGE_ADD | PLV_CHANGE_LISTED;
    Report.ProcessId = Process;
    Report.MapHandle = MapHandle;
    Report.ObjectKey = Number | ((ULONGLONG)Type << 32);
    Frame->GetUserNameUpper(&Report.SysuserId);
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        MrxDevice Device;
        Result = Device.Call(IOCTL_PLVMRX_REPORTCHANGE, &Report, sizeof Report, NULL, 0);
    }
    LVXITEM_NumericHandleOfCustomClass Handle((int)Type);
    Frame->LogFormat(DRVUILOG_MRXRESULT, u"WEBCHECKOUTNOTIFY HR=%X (PID=%u, SMAP=%X, HANDLE=%s-%d)", Result,
                     (ULONG)Process, MapHandle, Handle.GetClassName(), Number);
    return Result;
}
