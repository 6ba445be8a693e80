// The SSPI state of a single-sign-on login and the driver's base64 of its
// tokens. Everything that held a credential or a token is wiped when freed.
#include "netprovider/sspistate.h"

#include "win32/win32account.h"

#include <initializer_list>

namespace {

constexpr ULONG DefaultRequirements = ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY;
// The driver's answers hold at most this much.
constexpr ULONG MaxCoded = 0x100000;

void FreeText(PlvSspiText* Text)
{
    if (Text->Buffer != nullptr)
        PlvNp_FreeWiped(Text->Buffer, (Text->Length + 1) * sizeof(WCHAR));
    *Text = {};
}

bool SetText(PlvSspiText* Text, const WCHAR* Value)
{
    FreeText(Text);
    Text->Buffer = PlvNp_DupWide(Value != nullptr ? Value : u"");
    Text->Length = Text->Buffer != nullptr ? (ULONG)wcslen(Text->Buffer) : 0;
    return Text->Buffer != nullptr;
}

void DropInput(PlvSspiState* State)
{
    if (State->Input != nullptr)
        PlvNp_FreeWiped(State->Input, State->InputLength);
    State->Input = nullptr;
    State->InputLength = 0;
}

// One text code of the driver with an answer of Room bytes: the answer's
// bytes (NUL-terminated) and their count.
DWORD DriverCode(ULONG Code, const void* In, ULONG InLength, ULONG Room, BYTE** Out, ULONG* OutLength)
{
    *Out = nullptr;
    *OutLength = 0;
    if (InLength == 0 || InLength > MaxCoded)
        return ERROR_INVALID_PARAMETER;
    auto* Answer = (BYTE*)PlvNp_Alloc(Room + 1);
    if (Answer == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD Returned = Room;
    DWORD Result = PlvNp_ControlDevice(Code, In, InLength, Answer, &Returned);
    if (Result == ERROR_SUCCESS && Returned >= Room)
        Result = ERROR_INVALID_DATA;
    if (Result != ERROR_SUCCESS) {
        PlvNp_FreeWiped(Answer, Room + 1);
        return Result;
    }
    Answer[Returned] = 0;
    *Out = Answer;
    *OutLength = Returned;
    return ERROR_SUCCESS;
}

}

DWORD PlvNp_DriverBase64Encode(const BYTE* Bytes, ULONG Length, char** Text)
{
    *Text = nullptr;
    if (Length > MaxCoded)
        return ERROR_INVALID_PARAMETER;
    // 3n + 1 bytes, and room for the four characters of a single byte.
    ULONG Room = 3 * Length + 1 > 8 ? 3 * Length + 1 : 8;
    BYTE* Out;
    ULONG OutLength;
    DWORD Result = DriverCode(IOCTL_PLVMRX_B64ENCODE, Bytes, Length, Room, &Out, &OutLength);
    if (Result == ERROR_SUCCESS)
        *Text = (char*)Out;
    return Result;
}

DWORD PlvNp_DriverBase64Decode(const char* Text, BYTE** Bytes, ULONG* Length)
{
    SIZE_T N = strlen(Text);
    if (N > MaxCoded)
        return ERROR_INVALID_PARAMETER;
    return DriverCode(IOCTL_PLVMRX_B64DECODE, Text, (ULONG)N, (ULONG)N + 1, Bytes, Length);
}

BOOL PlvNp_LoadSecurityInterface(PlvSspiState* State)
{
    State->Library = LoadLibraryW(u"security.dll");
    auto Init = State->Library != NULL
                    ? (INIT_SECURITY_INTERFACE_W)GetProcAddress(State->Library, "InitSecurityInterfaceW")
                    : nullptr;
    if (Init == nullptr) {
        State->Status = (SECURITY_STATUS)GetLastError();
        return FALSE;
    }
    State->Table = Init();
    if (State->Table == nullptr) {
        State->Status = SEC_E_SECPKG_NOT_FOUND;
        return FALSE;
    }
    return TRUE;
}

void PlvNp_FreeSspiLibrary(PlvSspiState* State)
{
    if (State->Library != NULL)
        FreeLibrary(State->Library);
    State->Library = NULL;
    State->Table = nullptr;
}

PlvSspiState* PlvNp_NewSspiState(const WCHAR* Package, const WCHAR* Target, ULONG Requirements)
{
    auto* State = (PlvSspiState*)PlvNp_Alloc(sizeof(PlvSspiState));
    if (State == nullptr)
        return nullptr;
    memset(State, 0, sizeof *State);
    bool Ok = PlvNp_LoadSecurityInterface(State);
    State->Package = Ok ? PlvNp_DupWide(Package) : nullptr;
    State->Target = Ok ? PlvNp_DupWide(Target) : nullptr;
    PSecPkgInfoW Info = nullptr;
    Ok = State->Package != nullptr && State->Target != nullptr &&
         State->Table->QuerySecurityPackageInfoW(State->Package, &Info) == SEC_E_OK;
    if (Ok) {
        State->OutputSize = Info->cbMaxToken;
        State->Table->FreeContextBuffer(Info);
        State->Output = State->OutputSize != 0 ? (BYTE*)PlvNp_Alloc(State->OutputSize) : nullptr;
        Ok = State->Output != nullptr;
    }
    if (!Ok) {
        PlvNp_DestroySspiState(State);
        return nullptr;
    }
    State->Requirements = Requirements != 0 ? Requirements & ~(ULONG)ISC_REQ_ALLOCATE_MEMORY : DefaultRequirements;
    State->FirstStep = TRUE;
    return State;
}

BOOL PlvNp_SetSspiIdentity(PlvSspiState* State, const WCHAR* Domain, const WCHAR* User, const WCHAR* Password)
{
    State->Explicit = SetText(&State->Domain, Domain) && SetText(&State->User, User) &&
                      SetText(&State->Password, Password);
    return State->Explicit;
}

BOOL PlvNp_SetSspiInput(PlvSspiState* State, const char* Text)
{
    DropInput(State);
    if (Text[0] == 0)
        return State->FirstStep;
    return PlvNp_DriverBase64Decode(Text, &State->Input, &State->InputLength) == ERROR_SUCCESS;
}

BOOL PlvNp_SspiStep(PlvSspiState* State)
{
    SecurityFunctionTableW* T = State->Table;
    SECURITY_STATUS Status = SEC_E_OK;
    if (State->FirstStep && !State->HaveCredentials) {
        SEC_WINNT_AUTH_IDENTITY_W Identity = {};
        bool WithIdentity = State->Explicit && State->User.Length != 0 && State->Password.Length != 0;
        if (WithIdentity) {
            Identity.User = (USHORT*)State->User.Buffer;
            Identity.UserLength = State->User.Length;
            Identity.Domain = (USHORT*)State->Domain.Buffer;
            Identity.DomainLength = State->Domain.Length;
            Identity.Password = (USHORT*)State->Password.Buffer;
            Identity.PasswordLength = State->Password.Length;
            Identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
        }
        TimeStamp Expiry;
        Status = T->AcquireCredentialsHandleW(nullptr, State->Package, SECPKG_CRED_OUTBOUND, nullptr,
                                              WithIdentity ? &Identity : nullptr, nullptr, nullptr,
                                              &State->Credentials, &Expiry);
        if (Status != SEC_E_OK) {
            State->Status = Status;
            return FALSE;
        }
        State->HaveCredentials = TRUE;
    }
    SecBuffer InBuffer = {State->InputLength, SECBUFFER_TOKEN, State->Input};
    SecBufferDesc In = {SECBUFFER_VERSION, 1, &InBuffer};
    SecBuffer OutBuffer = {State->OutputSize, SECBUFFER_TOKEN, State->Output};
    SecBufferDesc Out = {SECBUFFER_VERSION, 1, &OutBuffer};
    ULONG Attributes = 0;
    TimeStamp Expiry;
    bool First = !State->HaveContext;
    Status = T->InitializeSecurityContextW(&State->Credentials, First ? nullptr : &State->Context, State->Target,
                                           State->Requirements, 0, SECURITY_NATIVE_DREP, First ? nullptr : &In, 0,
                                           &State->Context, &Out, &Attributes, &Expiry);
    if (Status == SEC_I_COMPLETE_NEEDED || Status == SEC_I_COMPLETE_AND_CONTINUE) {
        SECURITY_STATUS Completed = T->CompleteAuthToken(&State->Context, &Out);
        if (Completed != SEC_E_OK)
            Status = Completed;
    }
    State->Status = Status;
    if (Status != SEC_E_OK && Status != SEC_I_CONTINUE_NEEDED && Status != SEC_I_COMPLETE_NEEDED &&
        Status != SEC_I_COMPLETE_AND_CONTINUE)
        return FALSE;
    State->HaveContext = TRUE;
    State->OutputLength = OutBuffer.cbBuffer;
    State->Attributes = Attributes;
    State->FirstStep = FALSE;
    State->Complete = Status != SEC_I_CONTINUE_NEEDED && Status != SEC_I_COMPLETE_AND_CONTINUE;
    return TRUE;
}

BOOL PlvNp_SspiStepEncoded(PlvSspiState* State, char** Text)
{
    *Text = nullptr;
    return PlvNp_SspiStep(State) && State->OutputLength != 0 &&
           PlvNp_DriverBase64Encode(State->Output, State->OutputLength, Text) == ERROR_SUCCESS;
}

void PlvNp_ResetSspiState(PlvSspiState* State)
{
    if (State->HaveContext)
        State->Table->DeleteSecurityContext(&State->Context);
    if (State->HaveCredentials)
        State->Table->FreeCredentialsHandle(&State->Credentials);
    State->HaveContext = FALSE;
    State->HaveCredentials = FALSE;
}

void PlvNp_DestroySspiState(PlvSspiState* State)
{
    if (State == nullptr)
        return;
    if (State->Table != nullptr)
        PlvNp_ResetSspiState(State);
    PlvNp_FreeSspiLibrary(State);
    DropInput(State);
    if (State->Output != nullptr)
        PlvNp_FreeWiped(State->Output, State->OutputSize);
    FreeText(&State->Domain);
    FreeText(&State->User);
    FreeText(&State->Password);
    PlvNp_Free(State->Package);
    PlvNp_Free(State->Target);
    PlvNp_FreeWiped(State, sizeof *State);
}

void PlvNp_StoreLoginCredentials(const PlvSspiState* State, PlvServerMap* Map)
{
    if (State == nullptr)
        return;
    for (WCHAR* Slot : {Map->WwwAuthRealm, Map->WwwAuthDomain, Map->WwwAuthUserName, Map->WwwAuthPassword})
        memset(Slot, 0, 40 * sizeof(WCHAR));
    if (State->Explicit) {
        if (State->Domain.Length < 40)
            PlvNp_CopyText(Map->WwwAuthDomain, 40, State->Domain.Buffer);
        PlvNp_CopyText(Map->WwwAuthUserName, 40, State->User.Buffer);
        PlvNp_CopyText(Map->WwwAuthPassword, 40, State->Password.Buffer);
    } else {
        WCHAR Sam[256] = u"";
        ULONG Chars = 256;
        if (GetUserNameExW(NameSamCompatible, Sam, &Chars))
            PlvNp_SplitDomainUser(Sam, Map->WwwAuthDomain, 40, Map->WwwAuthUserName, 40);
    }
    Map->StateFlags |= 0x20;
}
