// CheckinDlg: the check-in dialog of a file that is about to be uploaded.
// The open's file name, work path and handle and the session's cookie go to
// the map owner's reflector; its answer may rename the file, name a
// document class and add properties to the upload.
#include "k2uchannel.h"

#include "autodefer.h"
#include "eventlog.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "pool.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// Longest property name and value an answer may give.
constexpr ULONG PropertyNameMax = 80;
constexpr ULONG PropertyValueMax = 4096;
// The class that needs no mention.
constexpr CHAR PlainClass[] = "File";

void LogStep(PCSTR Step, const PlvFobxExtension* Open, NTSTATUS Status)
{
    PLVSYSLOGPRINTF(u"LVCheckin", Status, 0, 0, 0, 0, 0, "%s: %S '%s'", Step, Open->ObjectHandle, Open->NameUtf8);
}

// "~$…" and "….tmp": scratch files of editors, checked in without asking
// unless the open replaced a file by rename.
BOOLEAN IsScratchName(const PlvFobxExtension* Open)
{
    ULONG Length = Str_LengthMax(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES);
    if (Length >= 2 && Open->NameUtf8[0] == '~' && Open->NameUtf8[1] == '$')
        return TRUE;
    return Length >= 4 && Str_Compare(Open->NameUtf8 + Length - 4, ".tmp", TRUE) == 0;
}

// The request body: the map, the payload head and the two texts.
PUCHAR BuildBody(PlvMapSession* Session, const PlvFobxExtension* Open, ULONG* BodyLength)
{
    ULONG NameLength = Str_LengthMax(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES - 1) + 1;
    ULONG CookieLength = Session->CookieText.Length + 1;
    ULONG PayloadLength = PLV_K2U_CHECKIN_HEAD + NameLength + CookieLength;
    *BodyLength = sizeof(PlvServerMap) + PayloadLength;
    auto* Body = (PUCHAR)Pool_AllocNonPaged(*BodyLength);
    if (Body == NULL)
        return NULL;
    RtlZeroMemory(Body, *BodyLength);
    RtlCopyMemory(Body, Session->ServerMap, sizeof(PlvServerMap));
    PlvK2UCheckin Head = {};
    Head.Size = PayloadLength;
    Head.NameLength = (USHORT)NameLength;
    Head.CookieLength = (USHORT)CookieLength;
    Head.TextCount = 2;
    Head.TextsLength = NameLength + CookieLength;
    PlvHandleNumber Number;
    if (HandleType_Lookup(Open->ObjectHandle, &Number)) {
        Head.HandleNumber = Number.ObjectNumber;
        Head.HandleType = Number.TypeNumber;
    }
    PlvHandleNumber User;
    if (HandleType_LookupCountedAnsi(&Session->UserHandle, &User))
        Head.UserObjectKey = (ULONGLONG)User.ObjectNumber | (ULONGLONG)User.TypeNumber << 32;
    ULONG PathChars = WStr_SlotLength(Open->WorkFilePath, PLV_OPEN_WORK_PATH_CHARS);
    if (PathChars >= PLV_K2U_CHECKIN_PATH_CHARS)
        PathChars = PLV_K2U_CHECKIN_PATH_CHARS - 1;
    RtlCopyMemory(Head.WorkPath, Open->WorkFilePath, PathChars * sizeof(WCHAR));
    PUCHAR Payload = Body + sizeof(PlvServerMap);
    RtlCopyMemory(Payload, &Head, sizeof Head);
    RtlCopyMemory(Payload + PLV_K2U_CHECKIN_HEAD, Open->NameUtf8, NameLength - 1);
    if (Session->CookieText.Length != 0)
        RtlCopyMemory(Payload + PLV_K2U_CHECKIN_HEAD + NameLength, Session->CookieText.Buffer,
                      Session->CookieText.Length);
    return Body;
}

// The next text of the answer: Length bytes at *Cursor (0: absent), within
// End. FALSE when it passes the answer.
BOOLEAN NextText(const UCHAR* Answer, ULONG End, ULONG* Cursor, ULONG Length, ANSI_STRING* Text)
{
    if (Length > End - *Cursor)
        return FALSE;
    Text->Buffer = (PCHAR)Answer + *Cursor;
    Text->Length = (USHORT)Str_LengthMax(Text->Buffer, (LONG)Length);
    Text->MaximumLength = (USHORT)Length;
    *Cursor += Length;
    return TRUE;
}

// The answer into the open and the operation: the new name replaces the
// open's (and becomes the upload's name), a class other than "File" is the
// operation's ExtraPath (a pool text the caller frees), and the property
// lines join its property list, up to the first one that is too long.
NTSTATUS TakeAnswer(const UCHAR* Answer, ULONG Length, PlvFobxExtension* Open, PlvServerOp* Op)
{
    if (Length < PLV_K2U_CHECKIN_ANSWER_MIN)
        return STATUS_INTERNAL_ERROR;
    PlvK2UCheckin Head;
    RtlCopyMemory(&Head, Answer, PLV_K2U_CHECKIN_HEAD);
    ULONG Cursor = PLV_K2U_CHECKIN_HEAD;
    ANSI_STRING Name, Skipped, Class;
    if (!NextText(Answer, Length, &Cursor, Head.NameLength, &Name) ||
        !NextText(Answer, Length, &Cursor, Head.CookieLength, &Skipped) ||
        !NextText(Answer, Length, &Cursor, Head.ClassLength, &Class))
        return STATUS_INTERNAL_ERROR;
    if (Name.Length >= PLV_OPEN_NAME_UTF8_BYTES)
        return STATUS_NAME_TOO_LONG;
    if (Name.Length != 0 && !AnsiStr_EqualStr(&Name, Open->NameUtf8, FALSE)) {
        RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
        RtlCopyMemory(Open->NameUtf8, Name.Buffer, Name.Length);
        Op->NamePattern = Open->NameUtf8;
    }
    if (Class.Length != 0 && !AnsiStr_EqualStr(&Class, PlainClass, FALSE)) {
        auto* Copy = (PCHAR)Pool_Alloc(Class.Length + 1, PLV_TAG_MISC);
        if (Copy == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(Copy, Class.Buffer, Class.Length);
        Copy[Class.Length] = 0;
        Op->ExtraPath = Copy;
    }
    for (ULONG Line = PLV_K2U_CHECKIN_ANSWER_TEXTS; Line < Head.TextCount && Cursor < Length; Line++) {
        PCSTR Text = (PCSTR)Answer + Cursor;
        ULONG TextLength = Str_LengthMax(Text, (LONG)(Length - Cursor));
        if (TextLength == Length - Cursor)
            break;
        Cursor += TextLength + 1;
        ULONG Colon = 0;
        while (Colon < TextLength && Text[Colon] != ':')
            Colon++;
        if (Colon == TextLength)
            continue;
        if (Colon > PropertyNameMax || TextLength - Colon - 1 > PropertyValueMax)
            break;
        NameValue* Pair = NameValue_New();
        if (Pair == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (!AString_Assign(&Pair->Name, Text, (LONG)Colon) ||
            !AString_Assign(&Pair->Value, Text + Colon + 1, (LONG)(TextLength - Colon - 1)) ||
            PtrVector_Add(&Op->PropertyList, Pair, NULL) != 0) {
            NameValue_Delete(Pair);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS K2uRequest_CheckinDlg(PlvDeviceState* State, PlvMapSession* Session, PlvFobxExtension* Open,
                               PlvServerOp* Op)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    ULONG UserFlags = MapSession_GetUserFlags(State, Session);
    if (!K2uChannel_MayAsk(State, UserFlags) ||
        (PlvTransport_IsOn(State, PLV_TRANSPORT_WAIT_FOR_USER_MODE) && (UserFlags & PLV_USER_CHECKIN_DIALOG) == 0))
        return STATUS_REQUEST_ABORTED;
    if ((UserFlags & PLV_USER_SILENT_CHECKIN) != 0 || (IsScratchName(Open) && !Open->SmartSaveRenamed))
        return STATUS_SUCCESS;
    ULONG BodyLength;
    PUCHAR Body = BuildBody(Session, Open, &BodyLength);
    if (Body == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG TextsLength = BodyLength - sizeof(PlvServerMap) - PLV_K2U_CHECKIN_HEAD;
    LogStep("START", Open, STATUS_SUCCESS);
    PlvK2USend Request = {&Session->ServerMap->SysuserId,
                          PLV_K2U_CHECKIN_DLG,
                          0,
                          Body,
                          BodyLength,
                          PLV_K2U_REQUEST_PAYLOAD + PLV_K2U_CHECKIN_ANSWER_MIN + 4 + TextsLength,
                          PLV_K2U_REQUEST_HEAD + BodyLength,
                          PLV_K2U_DATA_ANSWER};
    PlvK2UWaiter* Answer;
    // STATUS_PENDING answers that the user put the check-in off.
    NTSTATUS Status = K2uChannel_Send(State, &Request, &Answer);
    if (Status == STATUS_SUCCESS) {
        Status = TakeAnswer(Answer->Answer, Answer->Length, Open, Op);
        RtlZeroMemory(Answer->Answer, Answer->Capacity);
        Pool_Free(Answer);
    }
    LogStep("STOP", Open, Status);
    // The body holds the session's cookie.
    RtlZeroMemory(Body, BodyLength);
    Pool_Free(Body);
    return Status;
}
