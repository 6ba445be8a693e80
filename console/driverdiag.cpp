// The console's calls into the driver's control device that are no
// parameter or map maintenance: allocation statistics and details, a map's
// logon token, and the text encryption of the "-encrypt"/"-decrypt"
// switches. Each call opens the device for itself and closes it again.
#include "console/driverservice.h"

#include "support/driverclient.h"
#include "support/narrowstring.h"
#include "support/texthelpers.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {
constexpr DWORD AllocStatsRequest = 20;
constexpr DWORD AllocDetailsRequest = 30;
constexpr DWORD AllocDetailsSize = 0x10000;
constexpr DWORD AllocEntryOffset = 20;
constexpr DWORD AllocEntrySize = 40;
constexpr ULONG SaveFlagsToken = 0x10FFF;
constexpr ULONG SaveFlagsTokenAndPassword = 0x10FFE;
constexpr size_t PasswordChars = sizeof(((PlvServerMap*)nullptr)->Password) / sizeof(WCHAR);
constexpr size_t ServerNameChars = sizeof(((PlvServerMap*)nullptr)->ServerName) / sizeof(WCHAR);

HRESULT HresultOf(DWORD error)
{
    return (int)error <= 0 ? (HRESULT)error : (HRESULT)((error & 0xFFFF) | 0x80070000);
}

// One synchronous request on an open of its own: read and write access,
// no sharing. The device is opened without FILE_FLAG_OVERLAPPED: a request
// without an overlapped record on an overlapped handle would not wait.
DWORD CallDevice(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned)
{
    *returned = 0;
    HANDLE Device = DriverClient_Open(0, FILE_ATTRIBUTE_NORMAL);
    if (Device == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Error = DriverClient_Call(Device, code, in, inSize, out, outSize, returned);
    CloseHandle(Device);
    return Error;
}

// The frame's flag 0x1000 marks a driver call in progress; it is cleared
// again on every way out.
class DriverCallMark {
public:
    explicit DriverCallMark(ProtoFrame* frame)
        : m_frame(frame), m_old(frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, DRVUIFLAG_DRIVERCALL))
    {
    }
    ~DriverCallMark() { m_frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, m_old); }
    DriverCallMark(const DriverCallMark&) = delete;
    DriverCallMark& operator=(const DriverCallMark&) = delete;

private:
    ProtoFrame* m_frame;
    DWORD m_old;
};

HRESULT DebugInfo(ProtoFrame* frame, DWORD request, BYTE* answer, DWORD size, DWORD* returned)
{
    DWORD Request[5] = {request, 0, 0, 0, size};
    DriverCallMark Mark(frame);
    return HresultOf(CallDevice(IOCTL_PLVMRX_DEBUGINFO, Request, sizeof Request, answer, size, returned));
}

// The text in the given form, the request with its NUL, and an answer
// buffer of answerSize bytes zero-filled.
HRESULT TextCall(ULONG code, const std::string& text, size_t answerSize, AString& out)
{
    std::unique_ptr<char[]> Answer(new (std::nothrow) char[answerSize + 1]);
    if (!Answer)
        return E_OUTOFMEMORY;
    memset(Answer.get(), 0, answerSize + 1);
    DWORD Returned = 0;
    DWORD Error = CallDevice(code, text.c_str(), (DWORD)text.size() + 1, Answer.get(), (DWORD)answerSize, &Returned);
    if (Error != ERROR_SUCCESS)
        return HresultOf(Error);
    return out.Assign(Answer.get()) ? S_OK : E_OUTOFMEMORY;
}
}

HRESULT DriverServiceControl::MrxGetAllocStats(BYTE (&answer)[160])
{
    DWORD Returned = 0;
    return DebugInfo(Frame, AllocStatsRequest, answer, sizeof answer, &Returned);
}

HRESULT DriverServiceControl::MrxGetAllocDetails(BYTE* answer, DWORD size)
{
    DWORD Returned = 0;
    HRESULT Hr = DebugInfo(Frame, AllocDetailsRequest, answer, size, &Returned);
    return SUCCEEDED(Hr) && Returned == 0 ? E_NOTIMPL : Hr;
}

void DriverServiceControl::OnShowDriverAllocDetails()
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OnShowDriverAllocDetails started");
    std::unique_ptr<BYTE[]> Answer(new (std::nothrow) BYTE[AllocDetailsSize]);
    HRESULT Hr = E_OUTOFMEMORY;
    if (Answer) {
        memset(Answer.get(), 0, AllocDetailsSize);
        Hr = MrxGetAllocDetails(Answer.get(), AllocDetailsSize);
    }
    if (SUCCEEDED(Hr)) {
        const BYTE* A = Answer.get();
        ULONG Count, Shown;
        ULONGLONG Total;
        memcpy(&Count, A, 4);
        memcpy(&Total, A + 8, 8);
        memcpy(&Shown, A + 16, 4);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"ALLOCATION DETAILS: %I64d bytes (0x%I64X) total, %d allocations, %d shown",
                         Total, Total, Count, Shown);
        // Entries beyond the answer's end are not read, whatever it claims.
        ULONG Fit = (AllocDetailsSize - AllocEntryOffset) / AllocEntrySize;
        for (ULONG i = 0; i < Shown && i < Fit; i++) {
            const BYTE* Entry = A + AllocEntryOffset + i * AllocEntrySize;
            char File[17] = {};
            memcpy(File, Entry, 16);
            USHORT Line;
            ULONG Size;
            memcpy(&Line, Entry + 16, 2);
            memcpy(&Size, Entry + 20, 4);
            std::u16string WideFile = Narrow_ToWide(File, CP_ACP);
            WString Label;
            Label.Format(u"%d) %s @ line %d - %d bytes (0x%X):", i + 1, WideFile.c_str(), Line, Size, Size);
            Frame->LogHexDump(DRVUILOG_PROGRAM, Label.GetText(), Entry + 24, 16, 0);
        }
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"OnShowDriverAllocDetails stopped: HR=0x%X", Hr);
}

DWORD DriverServiceControl::SaveLVAuthToken(ULONG handle, const WCHAR* serverName, const WCHAR* password,
                                            const char* token)
{
    size_t TokenLength = token != NULL ? strlen(token) : 0;
    DWORD Result = ERROR_SUCCESS;
    size_t Size = sizeof(PlvSaveMapRequest) + TokenLength;
    BYTE* Block = TokenLength <= 0xFFFF ? new (std::nothrow) BYTE[Size] : NULL;
    if (TokenLength > 0xFFFF)
        Result = ERROR_INVALID_PARAMETER;
    else if (Block == NULL)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    else {
        memset(Block, 0, Size);
        PlvSaveMapRequest* R = (PlvSaveMapRequest*)Block;
        Frame->GetUserNameUpper(&R->Map.SysuserId);
        R->Map.Handle = handle;
        if (serverName != NULL)
            Wide_CopyN(serverName, (int)ServerNameChars, R->Map.ServerName);
        R->SaveFlags = SaveFlagsToken;
        if (password != NULL) {
            if (wcslen(password) >= PasswordChars)
                Result = ERROR_INVALID_PARAMETER;
            else {
                R->SaveFlags = SaveFlagsTokenAndPassword;
                Wide_CopyN(password, (int)PasswordChars, R->Map.Password);
            }
        }
        if (Result == ERROR_SUCCESS) {
            R->Texts[0].Offset = 0;
            R->Texts[0].Length = (USHORT)TokenLength;
            memcpy(R->TextArea, token != NULL ? token : "", TokenLength);
            DriverCallMark Mark(Frame);
            DWORD Returned = 0;
            Result = CallDevice(IOCTL_PLVMRX_SAVEMAP, Block, (DWORD)Size, NULL, 0, &Returned);
        }
        // The record held the password and the token.
        ZeroSecret(Block, Size);
        delete[] Block;
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SaveLVAuthToken: RES=%d", Result);
    return Result;
}

HRESULT MrxEncryptText(const WCHAR* text, AString& out)
{
    std::string Utf8 = Wide_ToUtf8(text);
    // The driver answers the Base64 form of the scrambled text and its NUL
    // and needs room for one byte more; an empty text stays refused.
    size_t Scrambled = Utf8.size() + 1;
    size_t Answer = Utf8.empty() ? 0 : 4 * ((Scrambled + 2) / 3) + 1;
    return TextCall(IOCTL_PLVMRX_U8ENCRYPT, Utf8, Answer, out);
}

HRESULT MrxDecryptText(const WCHAR* text, AString& out)
{
    std::string Ansi = Wide_ToNarrow(text, CP_ACP);
    return TextCall(IOCTL_PLVMRX_U8DECRYPT, Ansi, 2 * Ansi.size(), out);
}
