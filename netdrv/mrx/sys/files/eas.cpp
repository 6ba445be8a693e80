// The extended-attribute callbacks of drive files.
#include "eas.h"

#include "devstate.h"
#include "direntlist.h"
#include "direntry.h"
#include "entryinfo.h"
#include "mappassword.h"
#include "mapsession.h"
#include "netconn.h"
#include "netquery.h"
#include "objectops.h"
#include "objhandle.h"
#include "openfile.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "dircacheupdate.h"
#include "dirnotify.h"
#include "pool.h"
#include "serveropshooks.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userslist.h"
#include "workfilelist.h"

namespace {

// PlvEa_NameOf compares PLV_EA_NAME_CHARS bytes of a buffer's name with each Text here. A name
// missing from this table is refused by both callbacks, whatever their switches handle.
const struct {
    CHAR Text[PLV_EA_NAME_CHARS + 1];
    PlvEaName Name;
} Names[] = {
    {"PLVEAINFO1", PlvEa_Info1},  {"PLVEAINFO2", PlvEa_Info2},         {"PLVEAUSER1", PlvEa_User1},
    {"PLVEAHNDL1", PlvEa_Handle1}, {"PLVEAPAHL1", PlvEa_ParentHandle1}, {"PLVEAATTR1", PlvEa_Attr1},
    {"PLVEACRED1", PlvEa_Cred1},
};

// Unlocking keeps a file writable for users with either flag.
constexpr ULONG UserFlagsKeepWritable = 0x20000000 | 0x40000000;
// SetAttributes uses these two both as the change code for the directory cache and, when Change is
// not zero, as the sign that the locked bit moved. Neither may therefore become zero.
constexpr ULONG ChangeLocked = 0x300;
constexpr ULONG ChangeUnlocked = 0x500;
constexpr ULONG ActivityLocked = 256;
constexpr ULONG ActivityUnlocked = 512;
constexpr ULONG NotifyFilter = 20;
constexpr ULONG NotifyActionModified = 3;
// The fields of a .dirent record the cache's values replace.
constexpr ULONG DirentFields = 0xFF0;
constexpr LONGLONG DirentFreshSeconds = 60;

// Not optimised away: the password's copies must not outlive the request.
void Wipe(PVOID Data, SIZE_T Length)
{
    // Each store through a volatile pointer has to be carried out. A plain clear of a buffer that
    // is not read again could be dropped by the compiler.
    volatile UCHAR* Bytes = static_cast<volatile UCHAR*>(Data);
    while (Length-- > 0)
        *Bytes++ = 0;
}

// The text's length when it ends inside its field of Size bytes, else Size.
ULONG FieldLength(PCSTR Text, ULONG Size)
{
    // "abc" in an 8-byte field gives 3, while eight bytes without a NUL give 8. A result equal to
    // Size therefore means the text has no end, which is how PlvEa_ParseSet finds it.
    ULONG Length = 0;
    while (Length < Size && Text[Length] != 0)
        Length++;
    return Length;
}

ULONG HandleChars(PCWSTR Handle)
{
    // The limit keeps the scan inside the handle's array even when all its characters are used and
    // no NUL follows.
    ULONG Length = 0;
    while (Length < PLV_OPEN_HANDLE_CHARS && Handle[Length] != 0)
        Length++;
    return Length;
}

void StartEntry(PlvEaHeader* Entry, PCSTR Name, ULONG Size, USHORT ValueLength)
{
    // Entry is the caller's own buffer, holding the request as well as the answer, so anything
    // still needed from it must be read before this call. Fields that a builder leaves unset go
    // back to user mode as zero instead of old bytes.
    RtlZeroMemory(Entry, Size);
    RtlCopyMemory(Entry->Name, Name, PLV_EA_NAME_CHARS);
    Entry->NameLength = (UCHAR)PLV_EA_NAME_LENGTH;
    Entry->ValueLength = ValueLength;
}

void KeyOf(PCWSTR Handle, PULONG ObjectNumber, PULONG TypeNumber)
{
    PlvHandleNumber Key;
    HandleType_Lookup(Handle, &Key);
    *ObjectNumber = Key.ObjectNumber;
    *TypeNumber = Key.TypeNumber;
}

void Info1FromDirEntry(PlvEaInfo1* Entry, const PlvDirEntry* Source)
{
    // Attributes come only from a .dirent record or the server. When the directory cache answers,
    // PlvQueryEaInfo1 leaves this field at the zero StartEntry gave it.
    Entry->Attributes = Source->Attributes;
    Entry->FileSize = Source->EndOfFile;
    Entry->OwnerId = Source->OwnerId;
    Entry->ModifierId = Source->ModifierId;
    Entry->LockOwnerId = Source->LockOwnerId;
    Entry->Version = Source->Version;
    LARGE_INTEGER Time;
    // A date that does not convert leaves LastWriteTime at zero, and the other values are still
    // returned.
    if (RtlTimeFieldsToTime((PTIME_FIELDS)&Source->LastWriteTime, &Time))
        Entry->LastWriteTime = Time.QuadPart;
}

// The object from the server when the network may be used now.
NTSTATUS QueryServer(PRX_CONTEXT RxContext, PCWSTR Handle, PlvDirEntry** Entry)
{
    // Without a usable network the query is skipped and *Entry is not written. Callers set their
    // pointer to NULL first and free it whenever it is not NULL, whatever the status.
    NTSTATUS Status = PlvCheckNetworkConnection(RxContext);
    if (NT_SUCCESS(Status))
        Status = PlvNetQueryObjectWithRelogin(RxContext, Handle, 0, Entry);
    return Status;
}

// The values the cache gave go into the handle's .dirent record; its other
// fields (attributes, allocation, parent count) stay as recorded.
void UpdateDirent(PRX_CONTEXT RxContext, PCWSTR Handle, const PlvEaInfo1* Entry)
{
    // The list hands out a copy that must be freed here. Changing it has no effect on the list
    // until PlvDirentList_Update writes back the fields chosen by DirentFields.
    PlvDirentRecord* Copy = NULL;
    if (!NT_SUCCESS(PlvDirentList_Find(PlvDevice, RxContext, Handle, &Copy)))
        return;
    PlvDirEntry* Record = &Copy->Entry;
    Record->OwnerId = Entry->OwnerId;
    Record->ModifierId = Entry->ModifierId;
    Record->LockOwnerId = Entry->LockOwnerId;
    // The record keeps the version in 16 bits, narrower than the entry's field, hence the cast.
    Record->Version = (SHORT)Entry->Version;
    Record->EndOfFile = Entry->FileSize;
    LARGE_INTEGER Time;
    Time.QuadPart = Entry->LastWriteTime;
    RtlTimeToTimeFields(&Time, &Record->LastWriteTime);
    PlvDirentList_Update(PlvDevice, RxContext, Handle, DirentFields, Record);
    Pool_Free(Copy);
}

// All values from the handle's .dirent record unless it is stale.
BOOLEAN FromDirent(PRX_CONTEXT RxContext, PCWSTR Handle, PlvEaInfo1* Entry)
{
    PlvDirentRecord* Copy = NULL;
    if (!NT_SUCCESS(PlvDirentList_Find(PlvDevice, RxContext, Handle, &Copy)))
        return FALSE;
    LARGE_INTEGER Made;
    // A record made exactly 60 seconds ago is still used; one made 61 seconds ago is not, and the
    // caller goes on to the server. A record whose time does not convert counts as stale.
    BOOLEAN Fresh = RtlTimeFieldsToTime(&Copy->RecordTime, &Made) &&
                    Time_Now() - Made.QuadPart <= DirentFreshSeconds * PLV_TICKS_PER_SECOND;
    if (Fresh)
        Info1FromDirEntry(Entry, &Copy->Entry);
    // The values are already in Entry, so the copy can go on both outcomes.
    Pool_Free(Copy);
    return Fresh;
}

NTSTATUS QueryUser(PRX_CONTEXT RxContext, PlvEaUser1* Entry, ULONG Remaining, PULONG Used)
{
    if (sizeof(PlvEaUser1) >= Remaining)
        return STATUS_BUFFER_TOO_SMALL;
    // StartEntry clears the whole entry, and the user handle is input from the caller, so it is
    // saved here and put back afterwards.
    ULONG Handle = Entry->UserHandle;
    StartEntry(&Entry->Header, "PLVEAUSER1", sizeof *Entry, sizeof *Entry - sizeof Entry->Header);
    Entry->UserHandle = Handle;
    NTSTATUS Status = PlvUsersList_FindEntry(RxContext, RxContext->pFcb->pNetRoot, (PUCHAR)Entry->Header.Name);
    if (NT_SUCCESS(Status))
        *Used += sizeof *Entry;
    return Status;
}

NTSTATUS QueryHandle(PCSTR Name, PCWSTR Handle, PlvEaHandle1* Entry, ULONG Remaining, PULONG Used)
{
    if (sizeof(PlvEaHandle1) >= Remaining)
        return STATUS_BUFFER_TOO_SMALL;
    // The text is converted into a local buffer first, so a failed conversion returns before
    // StartEntry has touched the caller's entry.
    CHAR Text[PLV_EA_HANDLE_TEXT_BYTES];
    ULONG Bytes = 0;
    NTSTATUS Status = RtlUnicodeToUTF8N(Text, sizeof Text, &Bytes, Handle, HandleChars(Handle) * sizeof(WCHAR));
    if (!NT_SUCCESS(Status))
        return Status;
    StartEntry(&Entry->Header, Name, sizeof *Entry, PLV_EA_HANDLE1_VALUE);
    KeyOf(Handle, &Entry->ObjectNumber, &Entry->TypeNumber);
    // Bytes is the converted length without a NUL; the rest of the field stays zero from
    // StartEntry.
    RtlCopyMemory(Entry->Handle, Text, Bytes);
    *Used += sizeof *Entry;
    return STATUS_SUCCESS;
}

NTSTATUS QueryAttributes(const PlvFobxExtension* Open, PlvEaAttr1* Entry, ULONG Remaining, PULONG Used)
{
    // The entry must be smaller than the space left, not equal to it: this 28-byte record is
    // refused with 28 bytes remaining and accepted with 29. The other builders use the same test.
    if (sizeof(PlvEaAttr1) >= Remaining)
        return STATUS_BUFFER_TOO_SMALL;
    StartEntry(&Entry->Header, "PLVEAATTR1", sizeof *Entry, 8);
    Entry->Attributes = Open->BasicInfo.FileAttributes;
    // Locked is the locked bit of the same word reduced to 0 or 1, so callers need not know the
    // bit.
    Entry->Locked = (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0;
    *Used += sizeof *Entry;
    return STATUS_SUCCESS;
}

NTSTATUS SetAttributes(PRX_CONTEXT RxContext, const PlvEaSetRequest* Request)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    ULONG Word = Open->BasicInfo.FileAttributes;
    // Folders are turned away before any lock request goes to the server.
    if (Word & FILE_ATTRIBUTE_DIRECTORY) {
        PlvLog_Printf(TRACE_DEV_IOCTL, 1, "PLVEAATTR1 detected Non-LV-file: %s", Open->NameUtf8);
        return STATUS_INVALID_PARAMETER;
    }
    // The open keeps its lock owner in step with the locked bit; the word
    // itself is this request's to decide, from the word before the lock.
    NTSTATUS Status = PlvNetLockLVObject(RxContext, Fcb->ObjectHandle, Open, Request->Lock);
    // The word is put back before the status is looked at, so a failed lock also leaves the open
    // with the attributes it had.
    Open->BasicInfo.FileAttributes = Word;
    if (!NT_SUCCESS(Status))
        return Status;
    // Stays zero when the open already has the requested state. Locking a locked file then returns
    // the lock's status and changes or reports nothing.
    ULONG Change = 0;
    if (Request->Lock && !(Word & PLV_ATTRIBUTE_LOCKED)) {
        // Attributes given by the caller replace the whole word; zero means derive them. A
        // read-only archive file, 0x21, becomes 0xA0 (normal, archive), and the locked bit is
        // added next.
        Word = Request->Attributes != 0 ? Request->Attributes : (Word & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        Word |= PLV_ATTRIBUTE_LOCKED;
        Change = ChangeLocked;
    } else if (!Request->Lock && (Word & PLV_ATTRIBUTE_LOCKED)) {
        // The reverse of locking: without attributes from the caller, 0xA0 plus the locked bit
        // becomes 0x21, read-only again. For a user with either keep-writable flag the word loses
        // just its locked bit.
        if (Request->Attributes != 0)
            Word = Request->Attributes;
        else if (!(RxContext_GetUserFlags(PlvDevice, RxContext) & UserFlagsKeepWritable))
            Word = (Word & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
        // Cleared last, so attributes from the caller that carry the locked bit cannot leave an
        // unlocked file marked as locked.
        Word &= ~PLV_ATTRIBUTE_LOCKED;
        Change = ChangeUnlocked;
    }
    if (Change != 0) {
        // The work-file list and the directory cache are both handed the open, not Word, so the
        // new word has to be stored before those calls.
        Open->BasicInfo.FileAttributes = Word;
        PlvWorkFileList_SetFlags(PlvDevice, RxContext_GetVNetRoot(RxContext), Open, PLV_WORK_SET_LOCKED);
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
        PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
        UNICODE_STRING Name = {};
        UniStr_GetFileName(Path, &Name);
        PlvDirectoryCache_UpdateEntry(PlvDevice, RxContext, &Handle, &Name, Open, Change);
        PlvReportChangeForFcb(RxContext_GetMapSession(RxContext), Path, NotifyFilter, NotifyActionModified);
        // The hook is optional; without it the lock change is complete and just the activity event
        // is left out.
        if (PlvServerOpHooks.ActivityPostForPath != NULL)
            PlvServerOpHooks.ActivityPostForPath(RxContext, Path, &Name,
                                                 Change == ChangeLocked ? ActivityLocked : ActivityUnlocked, 0);
    }
    return Status;
}

// Each text into its 40-character field of the server map; what converted
// stays when the other fails.
NTSTATUS SetCredentials(PRX_CONTEXT RxContext, const PlvEaSetRequest* Request)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Map == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG UserBytes = 0, PasswordBytes = 0;
    // The array starts zeroed and each conversion may fill all but its last character, since
    // RtlUTF8ToUnicodeN adds no NUL itself. That last zero ends even the longest text.
    WCHAR Text[RTL_NUMBER_OF(Map->Password)] = {};
    NTSTATUS Status = RtlUTF8ToUnicodeN(Text, sizeof Text - sizeof(WCHAR), &UserBytes, Request->UserName,
                                        FieldLength(Request->UserName, sizeof Request->UserName));
    // The whole array is copied, so the zeros after a short name also clear the tail of a longer
    // old one. An empty name leaves the map's name alone.
    if (NT_SUCCESS(Status) && UserBytes != 0)
        RtlCopyMemory(Map->UserName, Text, sizeof Text);
    // Besides removing the user name, this restores the zeros the password needs after it;
    // otherwise a short password would be followed by the end of a longer name.
    Wipe(Text, sizeof Text);
    NTSTATUS PasswordStatus = RtlUTF8ToUnicodeN(Text, sizeof Text - sizeof(WCHAR), &PasswordBytes, Request->Password,
                                                FieldLength(Request->Password, sizeof Request->Password));
    if (NT_SUCCESS(PasswordStatus) && PasswordBytes != 0)
        PasswordStatus = MapPassword_Store(Map, Text, PasswordBytes / sizeof(WCHAR));
    Wipe(Text, sizeof Text);
    // Both texts are required for success. A good user name with an empty password returns
    // STATUS_INVALID_PARAMETER although the name is already in the map.
    if (!NT_SUCCESS(Status) || !NT_SUCCESS(PasswordStatus) || UserBytes == 0 || PasswordBytes == 0)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

}  // namespace

PlvEaName PlvEa_NameOf(const VOID* Buffer, ULONG Length)
{
    // The length is checked before the name is read, so a short or absent buffer is never touched.
    if (Buffer == NULL || Length <= PLV_EA_NAME_NEED)
        return PlvEa_None;
    const CHAR* Name = ((const PlvEaHeader*)Buffer)->Name;
    // RtlCompareMemory returns how many leading bytes agree, so only a full count is a match.
    // Bytes after the name are not looked at, and case matters.
    for (const auto& Known : Names)
        if (RtlCompareMemory(Name, Known.Text, PLV_EA_NAME_CHARS) == PLV_EA_NAME_CHARS)
            return Known.Name;
    return PlvEa_None;
}

NTSTATUS PlvEa_ParseSet(const VOID* Buffer, ULONG Length, PlvEaSetRequest* Request)
{
    // Clearing first leaves Name as PlvEa_None on each failure. PlvMRxSetEaInfo relies on this, as
    // it reads Name and wipes the request even after a failed parse.
    RtlZeroMemory(Request, sizeof *Request);
    PlvEaName Name = PlvEa_NameOf(Buffer, Length);
    if (Name == PlvEa_Attr1 && Length >= sizeof(PlvEaAttr1)) {
        const PlvEaAttr1* Record = (const PlvEaAttr1*)Buffer;
        Request->Attributes = Record->Attributes;
        Request->Lock = Record->Locked != 0;
    } else if (Name == PlvEa_Cred1 && Length >= sizeof(PlvEaCred1)) {
        const PlvEaCred1* Record = (const PlvEaCred1*)Buffer;
        // A length equal to the field's size means no NUL was found. Both texts are checked before
        // either is copied.
        if (FieldLength(Record->UserName, sizeof Record->UserName) == sizeof Record->UserName ||
            FieldLength(Record->Password, sizeof Record->Password) == sizeof Record->Password)
            return STATUS_INVALID_PARAMETER;
        RtlCopyMemory(Request->UserName, Record->UserName, sizeof Request->UserName);
        RtlCopyMemory(Request->Password, Record->Password, sizeof Request->Password);
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    // Set last, so a named request is one whose record was long enough and whose texts ended.
    Request->Name = Name;
    return STATUS_SUCCESS;
}

NTSTATUS PlvQueryEaInfo1(PRX_CONTEXT RxContext, PlvEaInfo1* Entry, ULONG Remaining, PULONG Used)
{
    if (sizeof(PlvEaInfo1) >= Remaining)
        return STATUS_BUFFER_TOO_SMALL;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    // From here the entry is zeroed, and a value that no source supplies stays zero.
    StartEntry(&Entry->Header, "PLVEAINFO1", sizeof *Entry, PLV_EA_INFO1_VALUE);
    KeyOf(Fcb->ObjectHandle, &Entry->ObjectNumber, &Entry->TypeNumber);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
    // A local folder's entries may have come from another user's listing;
    // its .dirent records keep what was last seen of the object.
    BOOLEAN Local = Open->OpenKind == PlvOpenKind_LocalFolder;
    PlvEntryTimes Times;
    // The sources are tried in order: directory cache, then for a local folder a fresh .dirent
    // record, then the server. Only STATUS_NO_SUCH_FILE leads past the cache; after another
    // failure the values stay zero.
    NTSTATUS Status =
        PlvDirectoryCache_GetTimes(PlvDevice, RxContext, &Handle, Local ? PLV_DIRCACHE_TIMES_SIBLING : 0, &Times);
    if (NT_SUCCESS(Status)) {
        Entry->OwnerId = Times.OwnerId;
        Entry->ModifierId = Times.ModifierId;
        Entry->LockOwnerId = Times.LockOwnerId;
        Entry->Version = Times.Version;
        Entry->FileSize = Times.FileSize;
        Entry->LastWriteTime = Times.LastWriteTime;
        if (Local)
            UpdateDirent(RxContext, Fcb->ObjectHandle, Entry);
    } else if (Status == STATUS_NO_SUCH_FILE) {
        if (Local && FromDirent(RxContext, Fcb->ObjectHandle, Entry))
            goto Done;
        PlvDirEntry* Server = NULL;
        if (NT_SUCCESS(QueryServer(RxContext, Fcb->ObjectHandle, &Server))) {
            Info1FromDirEntry(Entry, Server);
            if (Local) {
                // The old record is dropped before the server's entry is added, so the next query
                // within the fresh period can be answered without the network.
                PlvDirentList_Remove(PlvDevice, RxContext, Fcb->ObjectHandle, NULL);
                PlvDirentList_Add(PlvDevice, RxContext, Server);
            }
        }
        if (Server != NULL)
            Pool_Free(Server);
    }

// The query succeeds even when no source had the object; the caller then gets the entry with its
// numbers and zeros for the other values.
Done:
    *Used += sizeof *Entry;
    return STATUS_SUCCESS;
}

NTSTATUS PlvQueryEaInfo2(PRX_CONTEXT RxContext, PlvEaHeader* Entry, ULONG Remaining, PULONG Used)
{
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
    // Info comes either from the cache or from the server's entry, and in both cases this method
    // frees it at Exit.
    PlvEntryInfo* Info = NULL;
    NTSTATUS Status = PlvDirectoryCache_GetEaInfo(PlvDevice, RxContext, &Handle, &Info);
    if (Status == STATUS_NO_SUCH_FILE) {
        PlvDirEntry* Server = NULL;
        Status = QueryServer(RxContext, Fcb->ObjectHandle, &Server);
        if (NT_SUCCESS(Status))
            Status = PlvEntryInfo_FromDirEntry(Server, &Info);
        if (Server != NULL)
            Pool_Free(Server);
    }
    if (!NT_SUCCESS(Status) || Info == NULL)
        goto Exit;
    // The size is known only once Info is there, so the check stands here, still before the first
    // write to the caller's buffer.
    if (PLV_EA_INFO2_CHARGE + Info->Size >= Remaining) {
        Status = STATUS_BUFFER_TOO_SMALL;
        goto Exit;
    }
    // Only the part before the record is cleared; the copy below fills the rest. Info->Size is the
    // entry's value length.
    StartEntry(Entry, "PLVEAINFO2", PLV_EA_INFO2_RECORD_OFFSET, Info->Size);
    RtlCopyMemory((PUCHAR)Entry + PLV_EA_INFO2_RECORD_OFFSET, Info, Info->Size);
    *Used += PLV_EA_INFO2_CHARGE + Info->Size;

Exit:
    if (Info != NULL)
        Pool_Free(Info);
    return Status;
}

NTSTATUS PlvMRxQueryEaInfo(PRX_CONTEXT RxContext)
{
    PVOID Buffer = RxContext->Info.Buffer;
    // LengthRemaining is signed. A negative value becomes 0 instead of a huge unsigned length, and
    // PlvEa_NameOf then finds no name.
    ULONG Remaining = RxContext->Info.LengthRemaining > 0 ? (ULONG)RxContext->Info.LengthRemaining : 0;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    ULONG Used = 0;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (Fcb == NULL || Open == NULL)
        goto Exit;
    // The buffer names the wanted entry and also receives it, so the name is looked up before a
    // builder overwrites it.
    switch (PlvEa_NameOf(Buffer, Remaining)) {
    case PlvEa_Info1:
        Status = PlvQueryEaInfo1(RxContext, (PlvEaInfo1*)Buffer, Remaining, &Used);
        break;
    case PlvEa_Info2:
        Status = PlvQueryEaInfo2(RxContext, (PlvEaHeader*)Buffer, Remaining, &Used);
        break;
    case PlvEa_User1:
        Status = QueryUser(RxContext, (PlvEaUser1*)Buffer, Remaining, &Used);
        break;
    case PlvEa_Handle1:
        Status = QueryHandle("PLVEAHNDL1", Fcb->ObjectHandle, (PlvEaHandle1*)Buffer, Remaining, &Used);
        break;
    case PlvEa_ParentHandle1:
        Status = QueryHandle("PLVEAPAHL1", Fcb->ParentHandle, (PlvEaHandle1*)Buffer, Remaining, &Used);
        break;
    case PlvEa_Attr1:
        Status = QueryAttributes(Open, (PlvEaAttr1*)Buffer, Remaining, &Used);
        break;
    // An unknown name ends here, and so does PLVEACRED1, which can be set but not queried; both
    // keep STATUS_INVALID_PARAMETER.
    default:
        break;
    }
    // Builders accept an entry only when it is smaller than Remaining, so this subtraction cannot
    // take LengthRemaining to zero or below.
    if (NT_SUCCESS(Status))
        RxContext->Info.LengthRemaining -= (LONG)Used;

Exit:
    return Status;
}

NTSTATUS PlvMRxSetEaInfo(PRX_CONTEXT RxContext)
{
    PVOID Buffer = RxContext->Info.Buffer;
    ULONG Length = RxContext->Info.Length > 0 ? (ULONG)RxContext->Info.Length : 0;
    PlvEaSetRequest Request;
    NTSTATUS Status = PlvEa_ParseSet(Buffer, Length, &Request);
    // The extensions are checked here once, so SetAttributes can use both without a test of its
    // own.
    if (!NT_SUCCESS(Status) || RxContext_GetFcbExtension(RxContext) == NULL ||
        RxContext_GetFobxExtension(RxContext) == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Request.Name == PlvEa_Attr1)
        Status = SetAttributes(RxContext, &Request);
    else
        Status = SetCredentials(RxContext, &Request);

Exit:
    // Name is PlvEa_Cred1 only after a successful parse, which proved that the buffer holds a full
    // PlvEaCred1, so the field can be written. This also runs when storing failed or an extension
    // was missing.
    if (Request.Name == PlvEa_Cred1)
        Wipe(((PlvEaCred1*)Buffer)->Password, sizeof ((PlvEaCred1*)Buffer)->Password);
    Wipe(&Request, sizeof Request);
    return Status;
}
