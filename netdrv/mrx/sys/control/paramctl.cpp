// GETPARAM and SETPARAM, SETHOSTADDR and DEBUGPRINT. Parameters are plain
// words and bytes written with single stores (per-user flags and values
// under PlvGlobalLock inside the user configuration); a SETPARAM that
// starts or stops the trace writer does so on the caller's thread. A
// per-user parameter acts for the record's SysuserId (the caller's own, or
// any for the system account; "*" for system or root). The parameters of
// userparams.h are the machine's for "*" or no key and the user's for his
// key. Every other SETPARAM changes the machine and needs the system
// account or root.
#include "ioctl.h"

#include "astring.h"
#include "certcache.h"
#include "config.h"
#include "k2u.h"
#include "officeext.h"
#include "pool.h"
#include "psock.h"
#include "servermap.h"
#include "settings.h"
#include "trace.h"
#include "tracering.h"
#include "userconfig.h"
#include "userflags.h"
#include "userparams.h"

namespace {

// Per-user flag parameters: the bit of the user's flag word.
struct UserFlagParam {
    // The parameter number as GETPARAM and SETPARAM receive it in the record's header.
    ULONG Number;
    ULONG Bit;
    // TRUE when the parameter says the opposite of the bit. Parameter 8 answers 1 while 0x800000
    // is clear, and setting it to 1 clears that bit.
    BOOLEAN Inverted;
};
// Both handlers look here before any other kind of parameter, so a number added to this table
// hides whatever handles the same number further down. Each number may appear once, since the
// search stops at the first match.
const UserFlagParam UserFlags[] = {
    {4, 0x10000, FALSE},      {7, 0x2, FALSE},          {8, 0x800000, TRUE},     {9, 0x400000, TRUE},
    {11, 0x8000, TRUE},       {12, 0x2000, TRUE},       {13, 0x1000, TRUE},      {14, 0x20000000, FALSE},
    {15, 0x40000000, FALSE},  {16, 0x80000000, FALSE},  {17, 0x4, FALSE},        {18, 0x400, FALSE},
    {19, 0x80, FALSE},        {25, 0x40000, FALSE},     {26, 0x80000, FALSE},    {28, 0x100000, FALSE},
    {32, 0x8000000, FALSE},   {33, 0x8, FALSE},         {47, 0x10000000, FALSE}, {48, 0x1000000, FALSE},
    {61, 0x4000000, FALSE},
};
// Turning one of these on through SETPARAM clears the other two; turning one off leaves the others
// alone.
constexpr ULONG ExclusiveFlags = 0x20000000 | 0x40000000 | 0x80000000;  // 14, 15, 16

// Parameters that are not per-user.
constexpr ULONG ParamUserModeReady = 1;
constexpr ULONG ParamPromptSwitch = 2;
constexpr ULONG ParamReflectLogin = 3;
constexpr ULONG ParamUserSetup = 5;
constexpr ULONG ParamUserBlock = 57;
constexpr ULONG ParamSysUsers = 59;
constexpr ULONG ParamLanguage = 66;
constexpr ULONG ParamWakeEvent = 70;
constexpr ULONG ParamVersion1 = 91;
constexpr ULONG ParamVersion2 = 92;
constexpr ULONG ParamMapSlot = 111;
constexpr ULONG ParamEventLog = 24;
constexpr ULONG ParamTraceBuffer = 90;
// The office extension flags: GETPARAM names the extension at this input
// offset, SETPARAM in its data (a named value).
constexpr ULONG ParamOfficeExt = 40;
constexpr ULONG OfficeExtOffset = 36;
constexpr ULONG OfficeExtSlot = 8;  // 15 bytes of text at most: 7 characters and the NUL

// The pointer leads into the constant table and stays valid. NULL is no error: the handlers then
// try the next kind of parameter.
const UserFlagParam* FindUserFlag(ULONG Number)
{
    for (const UserFlagParam& P : UserFlags)
        if (P.Number == Number)
            return &P;
    return NULL;
}

// The application lists take one number each from PLV_PARAM_FIRST_APP_LIST on, PlvAppList_Count in
// all, so a new list widens the range by itself. GETPARAM answers the log folder as text and the
// others as lists, while SETPARAM takes all of them as text.
BOOLEAN IsText(ULONG Number)
{
    return Number == PLV_PARAM_LOG_FOLDER || Number == PLV_PARAM_RETRY_HOSTS ||
           (Number >= PLV_PARAM_FIRST_APP_LIST && Number < PLV_PARAM_FIRST_APP_LIST + PlvAppList_Count);
}

// One of the lowest three option bits is enough: 0x5 asks for the trace, 0x8 alone does not.
BOOLEAN TraceWanted() { return (PlvEventLogOptions & 0x7) != 0; }

// The answer's header; Data lies at 44 and Information counts 48 + data.
void Answer(PlvIoctlCall* C, const PlvDriverParam& Head, ULONG Type, ULONG Value, ULONG DataLength)
{
    auto* Out = (PlvDriverParam*)C->Out;
    // Head is the handler's own copy, so it still holds the key and number when the output has
    // overwritten the input. The data itself must be in place already, as only its length is
    // handled here: 12 bytes of text make Information 60.
    RtlCopyMemory(&Out->SysuserId, &Head.SysuserId, sizeof Head.SysuserId);
    Out->Number = Head.Number;
    Out->Type = Type;
    Out->Value = Value;
    C->Information = PLV_PARAM_SETPARAM_HEADER + DataLength;
}

// The UTF-16 name that follows the number at Offset, terminated inside the
// input; its characters without the NUL (0 when there is none).
ULONG NameAt(const PlvIoctlCall* C, ULONG Offset, PWCHAR Name, ULONG Capacity)
{
    // Besides catching a missing name, this keeps the unsigned subtraction below from wrapping.
    if (C->InLength <= Offset)
        return 0;
    ULONG Chars = (C->InLength - Offset) / sizeof(WCHAR);
    const UCHAR* Bytes = (const UCHAR*)C->In + Offset;
    // A name that reaches the end of the input or of Name without a NUL is refused with 0, not
    // cut. With room for 128 characters the longest name is therefore 127.
    for (ULONG i = 0; i < Chars && i < Capacity; i++) {
        WCHAR Char;
        RtlCopyMemory(&Char, Bytes + i * sizeof(WCHAR), sizeof Char);
        Name[i] = Char;
        if (Char == 0)
            return i;
    }
    return 0;
}

// The extension of parameter 40: whole UTF-16 characters up to a NUL inside
// the Length bytes, 2 to 15 bytes of text (1 to 7 characters); FALSE else.
BOOLEAN OfficeExtensionAt(const UCHAR* Bytes, ULONG Length, WCHAR (&Text)[OfficeExtSlot], PUNICODE_STRING View)
{
    // An odd last byte is dropped: 7 bytes hold 3 characters.
    ULONG Chars = Length / sizeof(WCHAR);
    for (ULONG i = 0; i < Chars && i < ARRAYSIZE(Text); i++) {
        RtlCopyMemory(&Text[i], Bytes + i * sizeof(WCHAR), sizeof(WCHAR));
        if (Text[i] != 0)
            continue;
        // A NUL in first place means an empty extension, which is refused like an unterminated
        // one.
        if (i == 0)
            return FALSE;
        View->Buffer = Text;
        // The view covers the text without its NUL: "docx" ends at i = 4 and gives 8 bytes. It
        // points into the caller's Text, so it must not outlive that array.
        View->Length = View->MaximumLength = (USHORT)(i * sizeof(WCHAR));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Everything needed from the input is copied out first, then the answer's header is cleared, and
// the first kind that knows the number answers: user flag, user parameter, text, then the switch.
// Each kind that belongs to a user brings its own access check. A failure returns without Answer,
// so Information is left as it was. The output must hold at least the 48 header bytes.
NTSTATUS PlvIoctlGetParam(PlvIoctlCall* C)
{
    PlvDriverParam Head = {};
    // An input shorter than the structure leaves the remaining fields zero.
    RtlCopyMemory(&Head, C->In, C->InLength < sizeof Head ? C->InLength : sizeof Head);
    WCHAR Name[128];
    // The name starts at byte 40, within the 48 bytes cleared below, so it too has to be copied
    // out at this point.
    ULONG NameChars = Head.Number == ParamMapSlot ? NameAt(C, 40, Name, ARRAYSIZE(Name)) : 0;
    // Read before the answer's header is cleared: input and output may share a buffer.
    WCHAR ExtensionText[OfficeExtSlot];
    UNICODE_STRING Extension = {};
    BOOLEAN HasExtension = Head.Number == ParamOfficeExt && C->InLength > OfficeExtOffset &&
                           OfficeExtensionAt((const UCHAR*)C->In + OfficeExtOffset, C->InLength - OfficeExtOffset,
                                             ExtensionText, &Extension);
    RtlZeroMemory(C->Out, PLV_PARAM_SETPARAM_HEADER);
    ULONG Value = 0, Type = PLV_PARAM_TYPE_NUMBER;
    NTSTATUS Status = STATUS_SUCCESS;
    PUCHAR Data = (PUCHAR)C->Out + PLV_PARAM_DATA_OFFSET;
    // Room is counted from 48 although Data starts at 44, so a text that fills it ends four bytes
    // before the output does: with 100 output bytes Room is 52 and the last data byte is at 95.
    ULONG Room = C->OutLength - PLV_PARAM_SETPARAM_HEADER;

    if (const UserFlagParam* P = FindUserFlag(Head.Number)) {
        ULONG Word, Written;
        // No access check precedes this call; the caller and the key are handed on, and a refusal
        // comes back as its status.
        Status = PlvIoctl_GetUserFlags(C->State, C->Caller, &Head.SysuserId, &Word, sizeof Word, &Written);
        if (!NT_SUCCESS(Status))
            return Status;
        BOOLEAN Set = (Word & P->Bit) != 0;
        Answer(C, Head, PLV_PARAM_TYPE_BOOLEAN, (P->Inverted ? !Set : Set) ? 1 : 0, 0);
        return STATUS_SUCCESS;
    }
    PlvUserParam UserParam;
    if (UserParam_Find(Head.Number, &UserParam)) {
        // The machine's values can be read without a check on the caller; only another key needs
        // the right to act for that user. SETPARAM is stricter with the machine key.
        if (!UserParam_IsMachineKey(&Head.SysuserId) && !PlvCaller_MayActFor(C->State, C->Caller, &Head.SysuserId))
            return STATUS_ACCESS_DENIED;
        BOOLEAN Number = UserParam == PlvUserParam_ClientCert || UserParam == PlvUserParam_RefreshInterval;
        Answer(C, Head, Number ? PLV_PARAM_TYPE_NUMBER : PLV_PARAM_TYPE_BOOLEAN,
               UserParam_Get(C->State, &Head.SysuserId, UserParam), 0);
        return STATUS_SUCCESS;
    }
    if (IsText(Head.Number)) {
        // Size goes in as the room available and is used afterwards as the length of the data to
        // report.
        ULONG Size = Room;
        Status = Config_GetParamText(C->State, Head.Number, Data, &Size);
        if (!NT_SUCCESS(Status))
            return Status;
        Answer(C, Head, Head.Number == PLV_PARAM_LOG_FOLDER ? PLV_PARAM_TYPE_TEXT : PLV_PARAM_TYPE_LIST, 0, Size);
        return STATUS_SUCCESS;
    }
    switch (Head.Number) {
    case ParamUserModeReady:
        Value = PlvUserModeReady != 0;
        Type = PLV_PARAM_TYPE_BOOLEAN;
        break;
    case ParamPromptSwitch:
        Value = PlvK2U_PromptSwitch != 0;
        Type = PLV_PARAM_TYPE_BOOLEAN;
        break;
    case ParamReflectLogin:
        Value = PlvReflectLogin != 0;
        Type = PLV_PARAM_TYPE_BOOLEAN;
        break;
    case ParamSysUsers:
        Value = C->State->SysUserNodes;
        break;
    case ParamLanguage: {
        if (!PlvCaller_MayActFor(C->State, C->Caller, &Head.SysuserId))
            return STATUS_ACCESS_DENIED;
        // From here to AString_Free there must be no return, or the string's buffer would leak;
        // errors are carried in Status instead.
        AString Language;
        AString_Init(&Language);
        Status = UserConfig_GetAcceptLanguage(C->State, &Head.SysuserId, &Language);
        ULONG Bytes = 0;
        if (NT_SUCCESS(Status)) {
            // Answered as UTF-16 with its terminator.
            ULONG Chars = Language.Length;
            // The terminator is counted: "en-US" has 5 characters and needs 12 bytes.
            Bytes = (Chars + 1) * sizeof(WCHAR);
            if (Bytes > Room) {
                Status = STATUS_BUFFER_TOO_SMALL;
            } else {
                // The loop runs to Chars inclusive, the last round writing the NUL. The cast
                // through UCHAR keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it
                // to 0xFFE9.
                for (ULONG i = 0; i <= Chars; i++) {
                    WCHAR Char = i < Chars ? (WCHAR)(UCHAR)Language.Buffer[i] : 0;
                    RtlCopyMemory(Data + i * sizeof(WCHAR), &Char, sizeof Char);
                }
            }
        }
        AString_Free(&Language);
        if (!NT_SUCCESS(Status))
            return Status;
        Answer(C, Head, PLV_PARAM_TYPE_TEXT, 0, Bytes);
        return STATUS_SUCCESS;
    }
    case ParamWakeEvent: {
        LARGE_INTEGER Zero = {};
        // A zero timeout polls the event without blocking. The answer is 1 while the event is not
        // signalled and 0 when it is.
        Value = KeWaitForSingleObject(&C->State->WakeEvent, Executive, KernelMode, FALSE, &Zero) == STATUS_TIMEOUT;
        break;
    }
    case ParamVersion1:
        Value = 0x10005;
        break;
    case ParamVersion2:
        Value = 0x2001E;
        break;
    case ParamOfficeExt:
        if (!HasExtension)
            return STATUS_INVALID_PARAMETER;
        Status = PlvOfficeExtTable_Get(&Extension, &Value);
        if (!NT_SUCCESS(Status))
            return Status;
        break;
    case ParamMapSlot: {
        // Two characters from byte 40 on, one of the name and its NUL, take at least 44 bytes of
        // input.
        if (C->InLength <= 43 || NameChars == 0)
            return STATUS_INVALID_PARAMETER;
        // Checked before the lookup, so a refused caller gets the same answer whether or not the
        // map exists.
        if (!PlvCaller_MayActFor(C->State, C->Caller, &Head.SysuserId))
            return STATUS_ACCESS_DENIED;
        ULONG Handle = ServerMap_FindByWideName(C->State, &Head.SysuserId, Name, -1);
        USHORT Slot = 0;
        // A name without a map and a map without a slot value give the same STATUS_NOT_FOUND.
        if (Handle == 0 || !NT_SUCCESS(MapSlots_Get(C->State, &Head.SysuserId, Handle, 0, &Slot)))
            return STATUS_NOT_FOUND;
        Value = Slot;
        break;
    }
    default:
        // Numbers no branch above knows end here. The call may set the answer's type as well as
        // its value, and whatever error it returns is reported as an invalid parameter.
        Status = Config_GetParam(C->State, Head.Number, &Value, &Type);
        if (!NT_SUCCESS(Status))
            return STATUS_INVALID_PARAMETER;
        break;
    }
    Answer(C, Head, Type, Value, 0);
    return STATUS_SUCCESS;
}

// The order of the branches decides who may do what. Those before the PlvCaller_MayChangeMachine
// test check the caller themselves or pass him on to the function that acts; those after it rely
// on that test, so a new machine parameter belongs below it. Once Data is allocated, every path
// must run to the end, where it is wiped and freed.
NTSTATUS PlvIoctlSetParam(PlvIoctlCall* C)
{
    // The header's fields up to the value lie within the 47 bytes the table
    // asks for; the data is whatever follows byte 48 (none for 47 or 48).
    PlvDriverParam Head = {};
    RtlCopyMemory(&Head, C->In, C->InLength < sizeof Head ? C->InLength : sizeof Head);
    // The comparison keeps a 47-byte input from wrapping to a huge length; 60 bytes of input give
    // 12 of data.
    ULONG DataLength = C->InLength > PLV_PARAM_SETPARAM_HEADER ? C->InLength - PLV_PARAM_SETPARAM_HEADER : 0;
    PUCHAR Data = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    if (DataLength != 0) {
        // Rounded up to whole characters with a NUL behind, so that a text
        // body never reads past its data.
        Data = (PUCHAR)Pool_Alloc(DataLength + 3, PLV_TAG_MISC);
        if (Data == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(Data, (const UCHAR*)C->In + PLV_PARAM_SETPARAM_HEADER, DataLength);
    }
    ULONG Number = Head.Number, Value = Head.Value, Type = Head.Type;
    // These two types carry their setting in Value; any data sent along is ignored.
    BOOLEAN Switch = Type == PLV_PARAM_TYPE_BOOLEAN || Type == PLV_PARAM_TYPE_NUMBER;
    const UserFlagParam* Flag = FindUserFlag(Number);
    PlvUserParam UserParam;

    if (Type > PLV_PARAM_TYPE_NAMED) {
        Status = STATUS_INVALID_PARAMETER;
    } else if (Flag != NULL) {
        if (!Switch) {
            Status = STATUS_INVALID_PARAMETER;
        } else {
            // Only the lowest bit counts, so 2 means off. For an inverted flag the result is
            // turned round: parameter 8 with value 1 clears its bit.
            BOOLEAN On = (Value & 1) != 0;
            if (Flag->Inverted)
                On = !On;
            // The other two are cleared first, and if that fails this flag is not set. For
            // parameter 15 the mask to clear is 0xA0000000, the bits of 14 and 16.
            if ((Flag->Bit & ExclusiveFlags) != 0 && On)
                Status = PlvIoctl_SetUserFlags(C->State, C->Caller, &Head.SysuserId, ExclusiveFlags & ~Flag->Bit, FALSE);
            if (NT_SUCCESS(Status))
                Status = PlvIoctl_SetUserFlags(C->State, C->Caller, &Head.SysuserId, Flag->Bit, On);
            // 17 starts the user's caches afresh; the certificate cache is
            // only a copy of the files.
            if (NT_SUCCESS(Status) && Number == 17)
                CertCache_FreeAll(C->State);
        }
    } else if (Number == ParamUserSetup || Number == ParamUserBlock || Number == ParamLanguage) {
        // Each number accepts one type only. The setup and the block may come without data, as a
        // NULL pointer and length 0, but the language may not; its length is rounded down to whole
        // characters, 13 bytes to 12.
        if (Number == ParamUserSetup && Type == PLV_PARAM_TYPE_DATA)
            Status = PlvIoctl_SetUserSetup(C->State, C->Caller, Data, DataLength);
        else if (Number == ParamUserBlock && Type == PLV_PARAM_TYPE_DATA)
            Status = PlvIoctl_SetUserBlock(C->State, C->Caller, &Head.SysuserId, (USHORT)Value, Data, DataLength);
        else if (Number == ParamLanguage && Type == PLV_PARAM_TYPE_TEXT && Data != NULL)
            Status = PlvIoctl_SetUserLanguage(C->State, C->Caller, &Head.SysuserId, Data, DataLength & ~1u);
        else
            Status = STATUS_INVALID_PARAMETER;
    } else if (Number == ParamMapSlot) {
        WCHAR Name[128] = {};
        // At most 127 characters are copied into the zeroed array, so the name is terminated even
        // if the sender left out the NUL.
        ULONG Chars = DataLength / sizeof(WCHAR) < ARRAYSIZE(Name) ? DataLength / sizeof(WCHAR) : ARRAYSIZE(Name) - 1;
        if (Data != NULL)
            RtlCopyMemory(Name, Data, Chars * sizeof(WCHAR));
        ULONG Handle;
        // Slots are 16 bits wide; refusing larger values here means the cast in MapSlots_Set's
        // argument loses nothing.
        if (Type != PLV_PARAM_TYPE_NAMED || Value >= 0x10000 || Name[0] == 0)
            Status = STATUS_INVALID_PARAMETER;
        else if (!PlvCaller_MayActFor(C->State, C->Caller, &Head.SysuserId))
            Status = STATUS_ACCESS_DENIED;
        else if ((Handle = ServerMap_FindByWideName(C->State, &Head.SysuserId, Name, -1)) == 0)
            Status = STATUS_NOT_FOUND;
        else
            Status = MapSlots_Set(C->State, &Head.SysuserId, Handle, 0, (USHORT)Value);
    } else if (UserParam_Find(Number, &UserParam)) {
        // The machine key needs the right to change the machine, another key the right to act for
        // that user. A wrong type is still reported ahead of a refusal.
        BOOLEAN Allowed = UserParam_IsMachineKey(&Head.SysuserId)
                              ? PlvCaller_MayChangeMachine(C->Caller)
                              : PlvCaller_MayActFor(C->State, C->Caller, &Head.SysuserId);
        if (!Switch)
            Status = STATUS_INVALID_PARAMETER;
        else if (!Allowed)
            Status = STATUS_ACCESS_DENIED;
        else
            Status = UserParam_Set(C->State, &Head.SysuserId, UserParam, Value);
    } else if (!PlvCaller_MayChangeMachine(C->Caller)) {
        // Every branch below changes the whole machine and does no access check of its own.
        Status = STATUS_ACCESS_DENIED;
    } else if (Number == ParamOfficeExt) {
        WCHAR Text[OfficeExtSlot];
        UNICODE_STRING Extension = {};
        if (Type != PLV_PARAM_TYPE_NAMED || Data == NULL || !OfficeExtensionAt(Data, DataLength, Text, &Extension))
            Status = STATUS_INVALID_PARAMETER;
        else
            Status = PlvOfficeExtTable_Set(&Extension, Value);
    } else if (IsText(Number)) {
        // An empty body arrives as a NULL pointer with length 0.
        Status = Type == PLV_PARAM_TYPE_TEXT ? Config_SetParamText(C->State, Number, (PCWSTR)Data, DataLength)
                                             : STATUS_INVALID_PARAMETER;
    } else if (!Switch) {
        Status = STATUS_INVALID_PARAMETER;
    } else {
        switch (Number) {
        case ParamUserModeReady:
            PlvUserModeReady = Value & 1;
            break;
        case ParamPromptSwitch:
            PlvK2U_PromptSwitch = (Value & 1) != 0;
            break;
        case ParamReflectLogin:
            PlvReflectLogin = Value & 1;
            break;
        case ParamWakeEvent:
            if (Value != 0)
                KeSetEvent(&C->State->WakeEvent, 0, FALSE);
            else
                KeClearEvent(&C->State->WakeEvent);
            break;
        default:
            Status = Config_SetParam(C->State, Number, Value);
            // This break leaves the switch, so a value that was not accepted touches neither the
            // socket layer nor the trace writer.
            if (!NT_SUCCESS(Status))
                break;
            if (Number == ParamEventLog || Number == 39 || Number == 99 || Number == 100)
                Tls_StartSocketLayer(FALSE);
            if (Number == ParamEventLog) {
                // Asked only after Config_SetParam has succeeded, because TraceWanted reads the
                // global options and not Value.
                if (TraceWanted())
                    TraceLog_Start(C->State);
                else
                    TraceLog_StopWriter(C->State);
            } else if (Number == ParamTraceBuffer && TraceWanted() && NT_SUCCESS(TraceLog_StopWriter(C->State))) {
                // The writer is restarted only if tracing is wanted and the old writer did stop;
                // with tracing off, a new value for parameter 90 starts nothing.
                TraceLog_Start(C->State);
            }
            break;
        }
    }
    // The copy may hold a user's setup or block, so it is wiped before the memory goes back to the
    // pool.
    if (Data != NULL) {
        RtlZeroMemory(Data, DataLength);
        Pool_Free(Data);
    }
    return Status;
}

// Takes a text of the form name@address, splits it at the first '@' and returns the status of the
// hosts table update.
NTSTATUS PlvIoctlSetHostAddr(PlvIoctlCall* C)
{
    // Whole characters of the input only, up to a NUL.
    ULONG Chars = C->InLength / sizeof(WCHAR);
    WCHAR Wide[256];
    RtlCopyMemory(Wide, C->In, Chars * sizeof(WCHAR));
    ULONG Length = 0;
    while (Length < Chars && Wide[Length] != 0)
        Length++;
    CHAR Text[256];
    ULONG Bytes = 0;
    // The conversion adds no NUL, so Bytes marks the end of Text from here on.
    RtlUnicodeToMultiByteN(Text, sizeof Text, &Bytes, Wide, Length * sizeof(WCHAR));
    ULONG At = 0;
    while (At < Bytes && Text[At] != '@')
        At++;
    // At is 0 when the name is empty and equals Bytes when there is no '@'.
    if (At == 0 || At == Bytes)
        return STATUS_INVALID_PARAMETER;
    // Both strings are views into Text on this stack frame, without terminators. For "ab@cd" At is
    // 2 and Bytes 5: the name is 2 characters long and the address 2, starting at index 3.
    ANSI_STRING Name = {(USHORT)At, (USHORT)At, Text};
    ANSI_STRING Address = {(USHORT)(Bytes - At - 1), (USHORT)(Bytes - At - 1), Text + At + 1};
    return PSOCK_UpdateHostsTable(&Name, &Address);
}

// The input is four 16-bit words followed by the text. The first word must be at least 10 and the
// second exactly 1; the other two go to the log call unchanged. The input must hold at least those
// 8 bytes, or the text length would wrap.
NTSTATUS PlvIoctlDebugOutput(PlvIoctlCall* C)
{
    USHORT Head[4];
    RtlCopyMemory(Head, C->In, sizeof Head);
    if (Head[0] < 10 || Head[1] != 1)
        return STATUS_INVALID_PARAMETER;
    ULONG Length = C->InLength - sizeof Head;
    PCHAR Text = (PCHAR)Pool_Alloc(Length + 1, PLV_TAG_MISC);
    if (Text == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Text, (const UCHAR*)C->In + sizeof Head, Length);
    PlvLog_Text(Head[2], Head[3], Text);
    // Freed as soon as the log call returns, so that call must be done with the text by then.
    Pool_Free(Text);
    return STATUS_SUCCESS;
}
