// The user HTTP session codes: open, request, query and close a session.
// A session belongs to the user who opened it; its handle is random, and
// another user's handle is answered as unknown. A prepared request writes
// its reply body to a local file only through an open that the caller's
// own rights decide, and only to a plain drive path ("X:\..."): device,
// UNC and stream names are refused.
#include "ctlinput.h"

#include "credcache.h"
#include "driveconn.h"
#include "entryinfo.h"
#include "httpmethod.h"
#include "httpsession.h"
#include "pool.h"
#include "propfind.h"
#include "propparse.h"
#include "servermap.h"
#include "objhandle.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "sessionstate.h"
#include "textutil.h"

namespace {

// Two bits, 0x80000000 and 0x00020000. The open code tests for nonzero, so either one alone marks
// the map as coming from the store.
constexpr ULONG MAP_STATE_FROM_STORE = 0x80020000;
// Put before a drive path it gives the name the object manager resolves: C:\a.txt becomes
// \DosDevices\C:\a.txt.
constexpr WCHAR DosDevices[] = u"\\DosDevices\\";

// The map's web-login access bits and the scheme of a stored credential
// that selects each.
constexpr struct {
    ULONG Scheme;
    ULONG Access;
} WebAccessOfScheme[] = {{PLV_CRED_NTLM, 0x1}, {PLV_CRED_BASIC, 0x10}, {PLV_CRED_KERBEROS, 0x2},
                         {PLV_CRED_SITEMINDER, 0x40}};

// A UTF-8 credential text (a fixed slot, terminated or not) into a UTF-16
// field of the map, terminated inside it.
BOOLEAN WideFieldFromSlot(WCHAR* Field, ULONG Chars, const CHAR* Slot, ULONG Size)
{
    // The view ends at the first NUL or at the slot's end, whichever comes first, so a completely
    // filled slot is not read past.
    ANSI_STRING View = {0, 0, const_cast<PCHAR>(Slot)};
    while (View.Length < Size && Slot[View.Length] != 0)
        View.Length++;
    View.MaximumLength = View.Length;
    // The field is cleared whole and the conversion is offered one character less, so the last
    // character stays zero. A field of 64 characters offers 126 bytes.
    RtlZeroMemory(Field, Chars * sizeof(WCHAR));
    return WBuf_FromUtf8(Field, (Chars - 1) * sizeof(WCHAR), &View);
}

// The owner's stored web credential for the map's server (and realm, when
// the map names one) into the map's web-login fields, its scheme choosing
// the access bit; an entry without password takes the owner's logon
// password. A user or server without credential leaves the map as it is.
NTSTATUS FillWebCredential(PlvDeviceState* State, PlvServerMap* Map)
{
    PlvUserCredCache* Cache = NULL;
    if (PlvUsercredCache_Find(State, &Map->SysuserId, &Cache) < 0)
        return STATUS_SUCCESS;
    // Search keys for the credential: the map's server address and realm in UTF-8. If either does
    // not convert, no entry is looked up, and the map stays unchanged with a success status.
    CHAR Url[PLV_CRED_URL_BYTES], Realm[PLV_CRED_TEXT_BYTES];
    UNICODE_STRING Address = UniStr_SlotView(Map->ServerAddress, ARRAYSIZE(Map->ServerAddress));
    UNICODE_STRING RealmText = UniStr_SlotView(Map->WwwAuthRealm, ARRAYSIZE(Map->WwwAuthRealm));
    RtlZeroMemory(Url, sizeof Url);
    RtlZeroMemory(Realm, sizeof Realm);
    PlvCredEntry Entry;
    RtlZeroMemory(&Entry, sizeof Entry);
    NTSTATUS Status = STATUS_SUCCESS;
    if (Buf_Utf8FromUniStr(Url, sizeof Url, &Address) == 1 &&
        Buf_Utf8FromUniStr(Realm, sizeof Realm, &RealmText) == 1 &&
        CredEntry_Copy(Cache, 0, Url, Str_Length(Url), Realm, Str_Length(Realm), &Entry)) {
        // The bits of all schemes, 0x53 together, go first, so that a scheme set earlier does not
        // remain beside the chosen one. Other access bits are kept.
        for (const auto& Kind : WebAccessOfScheme)
            Map->AccessFlags &= ~Kind.Access;
        // The first match in table order wins: an entry marked both NTLM and Basic gets 0x1, not
        // 0x11.
        for (const auto& Kind : WebAccessOfScheme)
            if (Entry.Type & Kind.Scheme) {
                Map->AccessFlags |= Kind.Access;
                break;
            }
        // A failure here can leave the map half filled; the caller then gives the whole map up.
        // The fallback to the logon password copies at most one character less than the field
        // holds, and the field was zeroed just before, so it stays terminated.
        if (!WideFieldFromSlot(Map->WwwAuthRealm, ARRAYSIZE(Map->WwwAuthRealm), Entry.Realm, sizeof Entry.Realm) ||
            !WideFieldFromSlot(Map->WwwAuthDomain, ARRAYSIZE(Map->WwwAuthDomain), Entry.Domain, sizeof Entry.Domain) ||
            !WideFieldFromSlot(Map->WwwAuthUserName, ARRAYSIZE(Map->WwwAuthUserName), Entry.User, sizeof Entry.User) ||
            !WideFieldFromSlot(Map->WwwAuthPassword, ARRAYSIZE(Map->WwwAuthPassword), Entry.Password,
                               sizeof Entry.Password))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else if (Map->WwwAuthPassword[0] == 0)
            RtlCopyMemory(Map->WwwAuthPassword, Cache->Logon.Password,
                          WStr_SlotLength(Cache->Logon.Password, ARRAYSIZE(Map->WwwAuthPassword) - 1) * sizeof(WCHAR));
    }
    // The entry carries a password in plain text, so the stack copy is cleared before returning.
    RtlZeroMemory(&Entry, sizeof Entry);
    // Released last, since the logon password above is read out of this cache.
    UserCredCache_Delete(Cache);
    return Status;
}

// A text of a request, copied and terminated; FALSE when it does not lie
// inside the input's text area.
BOOLEAN RequestText(const PlvUserHttpRequest* R, ULONG InLength, const PlvUserHttpText& Ref, AString* Text)
{
    // The input must reach at least to the text area, otherwise this unsigned difference wraps to
    // a huge area.
    ULONG Area = InLength - PLV_HTTPREQ_TEXT_AREA;
    // The offset is tested first so that the second subtraction cannot wrap, and the two are never
    // added. With an area of 100, offset 90 and length 20 fail because only 10 bytes remain;
    // offset 0xFFFFFFF0 already fails the first test.
    if (Ref.Offset > Area || Ref.Length > Area - Ref.Offset)
        return FALSE;
    // An empty text leaves the string as AString_Init made it; its offset has been checked all the
    // same.
    if (Ref.Length == 0)
        return TRUE;
    return AString_Assign(Text, (PCSTR)R + PLV_HTTPREQ_TEXT_AREA + Ref.Offset, (LONG)Ref.Length);
}

// A plain drive path: a letter, ":" and "\", then names without ":"
// (streams) or "/"; Windows' own rules for the rest are the file system's.
BOOLEAN PlainDrivePath(PCUNICODE_STRING Path)
{
    ULONG Count = Path->Length / sizeof(WCHAR);
    PCWSTR P = Path->Buffer;
    if (Count < 4 || !((P[0] >= u'A' && P[0] <= u'Z') || (P[0] >= u'a' && P[0] <= u'z')) || P[1] != u':' ||
        P[2] != u'\\')
        return FALSE;
    // Starting at 3 lets the look back at I - 1 see the root's backslash, so a doubled separator
    // right behind the drive is caught too. A colon anywhere in the rest, as in C:\a.txt:s, ends
    // in refusal, and so does an embedded NUL.
    for (ULONG I = 3; I < Count; I++)
        if (P[I] == u':' || P[I] == u'/' || P[I] == 0 || (P[I] == u'\\' && P[I - 1] == u'\\'))
            return FALSE;
    return TRUE;
}

// The body file, created or emptied through an open the caller's rights
// decide.
NTSTATUS OpenBodyFile(const AString* Utf8, PHANDLE File)
{
    UString Path, Full;
    AString_Init(&Path);
    AString_Init(&Full);
    // The status is set ahead of each step to what that step's failure means: no memory for the
    // conversions, a bad name for a path that is not a plain drive path.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (UString_AssignUtf8(&Path, Utf8->Buffer, Utf8->Length)) {
        Status = STATUS_OBJECT_NAME_INVALID;
        if (PlainDrivePath(&Path)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            if (UString_Assign(&Full, DosDevices, -1) && UString_AppendUniStr(&Full, &Path)) {
                OBJECT_ATTRIBUTES Attributes;
                // A Zw call from kernel mode skips access checks unless OBJ_FORCE_ACCESS_CHECK is
                // set, and the caller's rights must decide here. OBJ_KERNEL_HANDLE keeps the
                // handle out of the process's own handle table.
                InitializeObjectAttributes(&Attributes, &Full,
                                           OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK, NULL,
                                           NULL);
                IO_STATUS_BLOCK Io;
                // An existing file is emptied at this point, before the request is sent, so a
                // request that fails later leaves it empty. On success the caller owns the handle
                // and closes it.
                Status = ZwCreateFile(File, GENERIC_WRITE | SYNCHRONIZE, &Attributes, &Io, NULL, FILE_ATTRIBUTE_NORMAL,
                                      FILE_SHARE_READ, FILE_OVERWRITE_IF,
                                      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
            }
        }
    }
    AString_Free(&Full);
    AString_Free(&Path);
    return Status;
}

// The reply's data area, filled from its start.
struct ReplyWriter {
    PUCHAR Out;
    // Must be at least the size of the reply head, because Room subtracts that size without a
    // sign.
    ULONG Length;  // of the whole output
    ULONG At;      // bytes written behind the head
    PlvUserHttpReply* Reply;

    // The byte count answered is the head, 8 spare bytes and the data.
    ULONG Room() const { return Length - sizeof(PlvUserHttpReply) - At; }
    // Up to Count bytes; the number written.
    ULONG Put(PCVOID Data, ULONG Count, PlvUserHttpText* Ref)
    {
        // Data that does not fit is cut, not refused: 100 bytes into a room of 60 write 60 and
        // return 60. A result below Count is how the callers learn of the cut.
        ULONG N = Count < Room() ? Count : Room();
        // The offset counts from the data area, not from the start of the output.
        Ref->Offset = At;
        Ref->Length = N;
        RtlCopyMemory(Out + PLV_HTTPREPLY_DATA_AREA + At, Data, N);
        At += N;
        return N;
    }
};

// Results is a vector of entries after a listing and a single pool block otherwise, so Listing
// must match the kind of operation that ran. The NULL tests let it also take an operation whose
// set-up failed, provided that the structure was zeroed first.
void FreeOp(PlvServerOp* Op, BOOLEAN Listing)
{
    if (Listing && Op->Results != NULL)
        PlvHttp_FreeEntries(static_cast<PtrVector*>(Op->Results));
    else if (Op->Results != NULL)
        Pool_Free(Op->Results);
    if (Op->ReplyBody != NULL)
        Pool_Free(Op->ReplyBody);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
}

// One owned copy for each text a request can refer to. The request handler initialises and frees
// all of them, and operations only borrow their buffers.
struct RequestTexts {
    AString BodyFile, FolderPath, Target, Headers, Body, Cookie;
};

// A listing of the folder Handle into the directory cache of the session's
// user, under the share "\PLV@<server>\<folder path>" the request names.
NTSTATUS StoreListing(PlvDeviceState* State, PlvMapSession* Session, const AString* FolderPath,
                      PCUNICODE_STRING Handle, PtrVector* Entries)
{
    static const WCHAR Prefix[] = u"\\PLV@";
    UString Name, Path;
    AString_Init(&Name);
    AString_Init(&Path);
    UNICODE_STRING Server = UniStr_SlotView(Session->ServerMap->ServerName, ARRAYSIZE(Session->ServerMap->ServerName));
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    // Both parts are needed to form the name: server srv and folder docs give \PLV@srv\docs. The
    // caller turns a failure here into a flag in the reply, not into a failed request.
    if (FolderPath->Length != 0 && Server.Length != 0) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        if (UString_AssignUtf8(&Path, FolderPath->Buffer, FolderPath->Length) &&
            UString_Assign(&Name, Prefix, -1) && UString_AppendUniStr(&Name, &Server) &&
            UString_Append(&Name, u"\\", 1) && UString_AppendUniStr(&Name, &Path)) {
            UNICODE_STRING Depth = {0, 0, NULL};
            Status = PlvDirectoryCache_StoreListing(State, Session, &Name, Handle, &Depth, 0, Entries);
        }
    }
    AString_Free(&Name);
    AString_Free(&Path);
    return Status;
}

// Kind 1: the request user mode prepared.
NTSTATUS Prepared(PlvIoctlCall* C, PlvUserHttpSession* Session, const PlvUserHttpRequest* R, RequestTexts* T,
                  ReplyWriter* W)
{
    if (R->Command != PLV_HTTPREQ_COMMAND_GET && R->Command != PLV_HTTPREQ_COMMAND_POST)
        return STATUS_INVALID_PARAMETER;
    PlvServerOp Op;
    // Zeroed before the set-up, so FreeOp finds NULL pointers if that fails, and ReplyFile stays
    // NULL when no body file is asked for.
    RtlZeroMemory(&Op, sizeof Op);
    ULONG Kind = R->Command == PLV_HTTPREQ_COMMAND_GET ? PLVOP_HTTP_GET : PLVOP_HTTP_POST;
    if (!PlvServerOp_Init(Kind, &Op, Session->MapSession, NULL)) {
        FreeOp(&Op, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The request's flags are translated to the operation's own bits: 0x10 becomes 0x2 and 0x20
    // becomes 0x4, so both together add 0x6.
    Op.RequestBits = (R->Flags & PLV_HTTPREQ_HEADER_FIELDS ? PLV_HTTP_USER_HEADERS : 0) | (R->Flags & 0x10 ? 0x2 : 0) |
                     (R->Flags & 0x20 ? 0x4 : 0);
    // For a prepared request NamePattern carries the target and ExtraPath the header text. These
    // pointers and the body's borrow from T, which must outlive the operation.
    Op.NamePattern = T->Target.Buffer != NULL ? T->Target.Buffer : "";
    Op.ExtraPath = T->Headers.Buffer;
    if (Kind == PLVOP_HTTP_POST) {
        Op.Body = T->Body.Buffer;
        Op.BodyLength = T->Body.Length;
    }
    NTSTATUS Status = STATUS_SUCCESS;
    // The file is opened before anything is sent, so a refused path means that no request goes
    // out.
    if (T->BodyFile.Length != 0)
        Status = OpenBodyFile(&T->BodyFile, &Op.ReplyFile);
    if (NT_SUCCESS(Status))
        Status = PlvHttp_DoHTTPMethod(C->State, Session->MapSession, &Op);
    // The reply is filled only when the method ran. The operation's own result then travels in
    // Status and HttpStatus, while a failure of the call itself becomes the status of the control
    // code.
    if (NT_SUCCESS(Status)) {
        PlvServerOp_UpdateNetworkStatus(&Op.Result, Session->MapSession, C->State);
        PlvUserHttpReply* Reply = W->Reply;
        Reply->Status = (ULONG)Op.Result.Status;
        Reply->HttpStatus = Op.Result.HttpStatus;
        Reply->Value = (ULONGLONG)Op.ServerDate;
        // Here Results is a terminated header text. It is written before the body, so a long
        // header leaves the body less room.
        if (Op.Results != NULL) {
            PCSTR Header = static_cast<PCSTR>(Op.Results);
            ULONG Length = 0;
            while (Header[Length] != 0)
                Length++;
            if (W->Put(Header, Length, &Reply->Header) < Length)
                Reply->ResultFlags |= PLV_HTTPREPLY_CUT;
        }
        // With a body file only the length is reported; the body's offset stays zero, as the
        // output was cleared beforehand.
        if (Op.ReplyFile != NULL) {
            Reply->ResultFlags |= PLV_HTTPREPLY_BODY_IN_FILE;
            Reply->Body.Length = (ULONG)Op.ReplyBodyLength;
        } else if (Op.ReplyBody != NULL) {
            ULONG Length = (ULONG)Op.ReplyBodyLength;
            // A body of 500 bytes with room for 300 is answered with its first 300 and both cut
            // flags; WHOLE is set only when every byte was copied.
            Reply->ResultFlags |= W->Put(Op.ReplyBody, Length, &Reply->Body) == Length
                                      ? PLV_HTTPREPLY_BODY_WHOLE
                                      : PLV_HTTPREPLY_CUT | PLV_HTTPREPLY_BODY_CUT;
        }
    }
    // Reached after a failed request as well, so the body file does not stay open.
    if (Op.ReplyFile != NULL)
        ZwClose(Op.ReplyFile);
    FreeOp(&Op, FALSE);
    return Status;
}

// Kind 2: a PROPFIND of a folder (command 6, its children) or one item
// (command 7); the entries go back as PlvEntryInfo records. The answer is
// success whatever the operation gave: its status is in the reply.
NTSTATUS Query(PlvIoctlCall* C, PlvUserHttpSession* Session, const PlvUserHttpRequest* R, RequestTexts* T,
               ReplyWriter* W)
{
    if (R->Command != PLVOP_QUERYDIR && R->Command != PLVOP_QUERYPROPS)
        return STATUS_INVALID_PARAMETER;
    UString Handle;
    AString_Init(&Handle);
    if (T->Target.Length != 0 && !UString_AssignUtf8(&Handle, T->Target.Buffer, T->Target.Length))
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvServerOp Op;
    RtlZeroMemory(&Op, sizeof Op);
    if (!PlvServerOp_Init(R->Command, &Op, Session->MapSession, Handle.Buffer)) {
        AString_Free(&Handle);
        FreeOp(&Op, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PlvHandleNumber Number;
    // The nesting level is the type number read out of the target handle, or 0 when the target
    // does not parse as one.
    Op.NestLevel = HandleType_LookupAnsi(Op.Target, &Number) ? (LONG)Number.TypeNumber : 0;
    Op.QueryFlags = R->QueryValue;
    Op.RequestBits = R->Command == PLVOP_QUERYDIR ? 1 : 0;  // the depth
    // An item query without a handle asks for the site information, whose
    // raw reply comes back instead of entries.
    BOOLEAN SiteInfo = Op.RequestBits == 0 && Op.Target[0] == 0;
    NTSTATUS Status = PlvHttp_NRExPropfind(C->State, Session->MapSession, &Op);
    // Done after a failed call too, unlike in Prepared, because this kind reports failures inside
    // the reply.
    PlvServerOp_UpdateNetworkStatus(&Op.Result, Session->MapSession, C->State);
    PlvUserHttpReply* Reply = W->Reply;
    Reply->Status = (ULONG)(NT_SUCCESS(Status) ? Op.Result.Status : Status);
    Reply->HttpStatus = Op.Result.HttpStatus;
    Reply->Value = (ULONGLONG)Op.ServerDate;
    // A site information query leaves a raw reply in Results, so the cast to a vector is made for
    // the other queries only.
    auto* Entries = !SiteInfo ? static_cast<PtrVector*>(Op.Results) : NULL;
    if (Entries != NULL && Entries->Count > 0) {
        // The full number found. EntriesCopied counts what reached the output and is lower when
        // the list was cut or an entry could not be converted.
        Reply->EntriesAnswered = (ULONG)Entries->Count;
        BOOLEAN List = R->Command == PLVOP_QUERYDIR;
        PlvUserHttpText* Ref = List ? &Reply->Entries : &Reply->Entry;
        Ref->Offset = W->At;
        // An item query hands back the first entry only, even if the answer held more.
        for (LONG I = 0; I < (List ? Entries->Count : 1); I++) {
            PlvEntryInfo* Info = NULL;
            if (!NT_SUCCESS(PlvEntryInfo_FromDirEntry(static_cast<PlvDirEntry*>(Entries->Items[I]), &Info)))
                continue;
            // A list ends with a zero u16, which must fit as well.
            if (Info->Size + (List ? sizeof(USHORT) : 0) > W->Room()) {
                // A record is never split. With room for 100 bytes, a record of 99 still fits as a
                // single item, but in a list it would need 101 with the end mark, so the list
                // stops before it.
                Pool_Free(Info);
                Reply->ResultFlags |= PLV_HTTPREPLY_CUT;
                break;
            }
            // The index is the place in the server's answer, so an entry skipped above shows as a
            // gap in the numbers.
            Info->Index = (USHORT)I;
            PlvUserHttpText Piece;
            // Piece is thrown away: the reference in the reply spans all records together and gets
            // its length after the loop.
            W->Put(Info, Info->Size, &Piece);
            Pool_Free(Info);
            Reply->EntriesCopied++;
        }
        if (List) {
            USHORT End = 0;
            PlvUserHttpText Piece;
            W->Put(&End, sizeof End, &Piece);
        }
        // The end mark is counted in: a list with records of 80 and 60 bytes has length 142.
        Ref->Length = W->At - Ref->Offset;
        // The cache receives all entries of the answer, including those cut from the reply. This
        // has to happen before FreeOp releases them.
        if (List && (R->Flags & PLV_HTTPREQ_STORE_LISTING)) {
            UNICODE_STRING Folder = {Handle.Length, Handle.MaximumLength, Handle.Buffer};
            Reply->ResultFlags |= NT_SUCCESS(StoreListing(C->State, Session->MapSession, &T->FolderPath, &Folder,
                                                          Entries))
                                      ? PLV_HTTPREPLY_STORED
                                      : PLV_HTTPREPLY_NOT_STORED;
        }
    } else if (SiteInfo && Op.Results != NULL) {
        auto* Raw = static_cast<PlvRawReply*>(Op.Results);
        if (W->Put(Raw->Data, Raw->Buffer.Used, &Reply->Body) < Raw->Buffer.Used)
            Reply->ResultFlags |= PLV_HTTPREPLY_CUT;
    }
    // Every query except the site information one is freed as a listing, matching the cast of
    // Results above.
    FreeOp(&Op, !SiteInfo);
    AString_Free(&Handle);
    return STATUS_SUCCESS;
}

}  // namespace

// Opens a session on a map that the caller supplies or, when the state flags and a handle say so,
// on the stored map of that handle. The fields are completed from the stored credential if the map
// asks for it, and the new session's handle is the answer.
NTSTATUS PlvIoctlUserHttpSessionOpen(PlvIoctlCall* Call)
{
    PlvUserHttpSetup Setup;
    RtlCopyMemory(&Setup, Call->In, sizeof Setup);
    if (Setup.Size != Call->InLength)
        return STATUS_INVALID_PARAMETER;
    PlvServerMap* Map = static_cast<PlvServerMap*>(Pool_Alloc(sizeof(PlvServerMap), PLV_TAG_MISC));
    if (Map == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Map = Setup.Map;
    USHORT Flags = Setup.Flags;
    // The set-up contains the map's web-login fields, so the stack copy is cleared as soon as the
    // pool copy exists.
    RtlZeroMemory(&Setup, sizeof Setup);
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    PlvConnectionCopy* Saved = NULL;
    // Remembered now, because copying the stored map over this one replaces its StateFlags.
    BOOLEAN FromStore = (Map->StateFlags & MAP_STATE_FROM_STORE) != 0;
    // The session works for the map's owner, who must be the caller.
    if (!PlvCaller_MayActFor(Call->State, Call->Caller, &Map->SysuserId))
        goto Fail;
    if (FromStore && Map->Handle != 0) {
        // The stored map overwrites the caller's, owner included. The owner check is therefore
        // repeated: a caller could name himself as owner and give the handle of another user's
        // map.
        Status = ServerMap_CopyByHandle(Call->State, Map->Handle, Map);
        if (!NT_SUCCESS(Status))
            goto Fail;
        Status = STATUS_ACCESS_DENIED;
        if (!PlvCaller_MayActFor(Call->State, Call->Caller, &Map->SysuserId))
            goto Fail;
    }
    // The saved connection is optional. Without one the session simply starts with no cookie or
    // user handle taken over.
    if (FromStore)
        Connection_GetUser(Call->State, Map, 1, &Saved);
    // Comes after the copy, so for a stored map its own flags decide, not those the caller sent.
    if (Map->StateFlags & SERVERMAP_STATE_PROMPT) {
        Status = FillWebCredential(Call->State, Map);
        if (!NT_SUCCESS(Status))
            goto Fail;
    }
    {
        ULONGLONG Handle = 0;
        Status = PlvUserHttpSession_Create(Call->State, Call->Caller, Map,
                                           (Flags & PLV_HTTPSETUP_NO_NETWORK_STATE) == 0, &Handle);
        // The map counts as handed over whatever Create returned; clearing the pointer keeps the
        // exit path from freeing it again.
        Map = NULL;
        if (!NT_SUCCESS(Status))
            goto Fail;
        if (Saved != NULL) {
            PlvUserHttpSession* Session = PlvUserHttpSessionList_Find(Call->State, Call->Caller, Handle);
            if (Session != NULL) {
                PlvMapSession* M = Session->MapSession;
                BOOLEAN Taken = AString_Assign(&M->CookieText, Saved->Texts + Saved->Offsets[ConnSlot_CookieText],
                                               Saved->Lengths[ConnSlot_CookieText]) &&
                                AString_Assign(&M->UserHandle, Saved->Texts + Saved->Offsets[ConnSlot_UserHandle],
                                               Saved->Lengths[ConnSlot_UserHandle]);
                // The reference from Find is given back before a failed take-over removes the
                // session from the list.
                PlvUserHttpSession_Release(Call->State, Session);
                if (!Taken) {
                    // A session that lacks its saved texts is not left behind, since the caller
                    // would never learn its handle.
                    PlvUserHttpSessionList_Remove(Call->State, Call->Caller, Handle);
                    Status = STATUS_INSUFFICIENT_RESOURCES;
                    goto Fail;
                }
            }
        }
        RtlCopyMemory(Call->Out, &Handle, sizeof Handle);
        Call->Information = sizeof Handle;
    }
// Success passes through here too; by then the map belongs to the session and the pointer is NULL.
Fail:
    if (Saved != NULL)
        Pool_Free(Saved);
    ServerMap_FreeCopy(Map);
    return Status;
}

NTSTATUS PlvIoctlUserHttpSessionRequest(PlvIoctlCall* Call)
{
    // The request is read until the very end, while its reply is built in the same system buffer,
    // so the handler works on a copy.
    auto* R = static_cast<PlvUserHttpRequest*>(Pool_Alloc(Call->InLength, PLV_TAG_MISC));
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(R, Call->In, Call->InLength);
    RequestTexts T;
    // All strings are initialised before the first jump to Exit, which frees every one of them.
    AString_Init(&T.BodyFile);
    AString_Init(&T.FolderPath);
    AString_Init(&T.Target);
    AString_Init(&T.Headers);
    AString_Init(&T.Body);
    AString_Init(&T.Cookie);
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    PlvUserHttpSession* Session = NULL;
    if (R->Size > Call->InLength || R->Kind < PLV_HTTPREQ_PREPARED || R->Kind > PLV_HTTPREQ_QUERY)
        goto Exit;
    if (!RequestText(R, Call->InLength, R->BodyFile, &T.BodyFile) ||
        !RequestText(R, Call->InLength, R->FolderPath, &T.FolderPath) ||
        !RequestText(R, Call->InLength, R->Target, &T.Target) ||
        !RequestText(R, Call->InLength, R->Headers, &T.Headers) || !RequestText(R, Call->InLength, R->Body, &T.Body) ||
        !RequestText(R, Call->InLength, R->Cookie, &T.Cookie))
        goto Exit;
    // Find looks the handle up for this caller. An unknown handle is answered here with
    // STATUS_INVALID_PARAMETER, while the query code answers STATUS_OBJECT_NAME_NOT_FOUND.
    Session = PlvUserHttpSessionList_Find(Call->State, Call->Caller, R->Session);
    if (Session == NULL)
        goto Exit;
    // Pairs with the KeSetEvent at Done. The wait has no timeout, so each path from here on must
    // reach Done, or the next caller on this session waits forever.
    KeWaitForSingleObject(&Session->RequestEvent, Executive, KernelMode, FALSE, NULL);
    {
        PlvMapSession* M = Session->MapSession;
        Status = STATUS_INSUFFICIENT_RESOURCES;
        // The cookie is stored in the session and stays for later requests; an empty one leaves
        // the present cookie alone. The old text is freed first, so a failed copy leaves the
        // session without it.
        if (T.Cookie.Length != 0) {
            AString_Free(&M->CookieText);
            if (!AString_Assign(&M->CookieText, T.Cookie.Buffer, T.Cookie.Length))
                goto Done;
        }
        // A number replaces the map's user name: 7 gives User-7. Zero leaves the name as it is.
        if (R->UserNumber != 0) {
            AString User;
            AString_Init(&User);
            if (!AString_Printf(&User, 16, "User-%d", (ULONG)R->UserNumber))
                goto Done;
            // Cleared whole first, so no tail of a longer earlier name stays behind the new one.
            // The text is plain ASCII, so widening byte by byte is enough.
            RtlZeroMemory(M->ServerMap->UserName, sizeof M->ServerMap->UserName);
            for (USHORT I = 0; I < User.Length; I++)
                M->ServerMap->UserName[I] = (UCHAR)User.Buffer[I];
            AString_Free(&User);
        }
        // This wipes the request as well, as both share the buffer; from here on only the copies R
        // and T may be read. Reply fields that nobody sets are answered as zero.
        RtlZeroMemory(Call->Out, Call->OutLength);
        ReplyWriter W = {static_cast<PUCHAR>(Call->Out), Call->OutLength, 0,
                         static_cast<PlvUserHttpReply*>(Call->Out)};
        Status = R->Kind == PLV_HTTPREQ_PREPARED ? Prepared(Call, Session, R, &T, &W) : Query(Call, Session, R, &T, &W);
        if (NT_SUCCESS(Status)) {
            // The answer covers the head and the data written: with 142 data bytes it is the
            // head's size plus 142.
            W.Reply->Bytes = sizeof(PlvUserHttpReply) + W.At;
            Call->Information = W.Reply->Bytes;
        } else {
            // A partly built reply is removed, so a failed request leaves none of its data in the
            // shared buffer.
            RtlZeroMemory(Call->Out, Call->OutLength);
        }
    }
Done:
    // The event is set while the reference is still held, because the session may go away with the
    // release.
    KeSetEvent(&Session->RequestEvent, IO_NO_INCREMENT, FALSE);
    PlvUserHttpSession_Release(Call->State, Session);
Exit:
    AString_Free(&T.BodyFile);
    AString_Free(&T.FolderPath);
    AString_Free(&T.Target);
    AString_Free(&T.Headers);
    AString_Free(&T.Body);
    AString_Free(&T.Cookie);
    // The request can carry cookies and headers, so its whole length is cleared before the memory
    // goes back to the pool.
    RtlZeroMemory(R, Call->InLength);
    Pool_Free(R);
    return Status;
}

NTSTATUS PlvIoctlUserHttpSessionClose(PlvIoctlCall* Call)
{
    ULONGLONG Handle;
    RtlCopyMemory(&Handle, Call->In, sizeof Handle);
    // The caller goes along with the handle, so the list can match the session to its owner.
    return PlvUserHttpSessionList_Remove(Call->State, Call->Caller, Handle);
}

NTSTATUS PlvIoctlUserHttpSessionQuery(PlvIoctlCall* Call)
{
    ULONGLONG Handle;
    ULONG Mode;
    // Handle and mode lie at bytes 8 and 16 of the input. They are copied out before the shared
    // buffer is cleared below.
    RtlCopyMemory(&Handle, (PUCHAR)Call->In + 8, sizeof Handle);
    RtlCopyMemory(&Mode, (PUCHAR)Call->In + 16, sizeof Mode);
    PlvUserHttpSession* Session = PlvUserHttpSessionList_Find(Call->State, Call->Caller, Handle);
    if (Session == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    RtlZeroMemory(Call->Out, Call->OutLength);
    // Stands for every mode without the cookie bit: such a query finds the session but has nothing
    // to answer.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (Mode & PLV_HTTPQUERY_COOKIE) {
        // A request replaces the cookie while it holds this event, so the text must not be read
        // without it. The query therefore waits for a running request to end.
        KeWaitForSingleObject(&Session->RequestEvent, Executive, KernelMode, FALSE, NULL);
        const AString& Cookie = Session->MapSession->CookieText;
        ULONG Length = Cookie.Length;
        if (Mode & PLV_HTTPQUERY_LENGTH_ONLY) {
            // Four bytes are written but eight are counted; the other four are zero from the
            // clearing above.
            RtlCopyMemory(Call->Out, &Length, sizeof Length);
            Call->Information = 8;
            Status = STATUS_SUCCESS;
        } else if (Call->OutLength == 8) {
            Status = STATUS_SUCCESS;
        } else if (Call->OutLength < Length + 8) {
            Status = STATUS_BUFFER_TOO_SMALL;
        } else {
            // The total covers itself, the text and four zero bytes behind it: a cookie of 20
            // bytes gives 28, with the text from byte 4 to byte 23.
            ULONG Total = Length + 8;
            RtlCopyMemory(Call->Out, &Total, sizeof Total);
            if (Length != 0)
                RtlCopyMemory((PUCHAR)Call->Out + 4, Cookie.Buffer, Length);
            Call->Information = Total;
            Status = STATUS_SUCCESS;
        }
        KeSetEvent(&Session->RequestEvent, IO_NO_INCREMENT, FALSE);
    }
    PlvUserHttpSession_Release(Call->State, Session);
    return Status;
}
