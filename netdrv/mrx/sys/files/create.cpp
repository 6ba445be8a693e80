// The create callback (create.h).
#include "create.h"

#include "apprules.h"
#include "createhelpers.h"
#include "dircacheupdate.h"
#include "dirinfo.h"
#include "dirnotify.h"
#include "driveconn.h"
#include "editsession.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "localstore.h"
#include "logname.h"
#include "mapsession.h"
#include "netconn.h"
#include "objectops.h"
#include "opencontinue.h"
#include "openrules.h"
#include "pathresolve.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "processimage.h"
#include "pseudofolders.h"
#include "savetemp.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userlogin.h"
#include "userparams.h"
#include "workfile.h"
#include "workfileinfo.h"
#include "workfilelist.h"

namespace {

// GeneralOptions bits of the create.
constexpr ULONG GeneralNoTempNames = 0x800000;
constexpr ULONG GeneralNoHidden = 0x400000;
constexpr ULONG GeneralNoSaveTemp = 0x200000;
constexpr ULONG GeneralDeleteNoContent = 0x2000000;
// EventLogOptions bit of the create's event-log line.
constexpr ULONG EventLogCreates = 0x10000;
// The per-user flag word.
constexpr ULONG UserReadOnly = 0x80000000;
// Gates tests this bit before its login step. It frees the connections and the session's user
// handle, and the empty handle is what makes the same create log in again.
constexpr ULONG UserLoginDue = 0x4;
// Two bits tested together with != 0, so either one is enough. In OnServer they rule out the lock
// attempt: a data writer of a read-only file is refused at once.
constexpr ULONG UserNoReadOnlyCheck = 0x60000000;
// The server map's AccessFlags and StateFlags.
constexpr ULONG AccessSessionKnown = 0x40;
// Gates refuses a create under this flag by the access asked alone, using ModifyMask.
// StateReadOnly also looks at the disposition and refuses anything but FILE_OPEN and FILE_OPEN_IF.
constexpr ULONG AccessReadOnlyMap = 0x10000000;
// Either of the two bits marks the map as disconnected, as Gates tests them with != 0.
constexpr ULONG StateDisconnected = 0x20000000 | 0x2000;
constexpr ULONG StateNoLogin = 0x200;
constexpr ULONG StateReadOnly = 0x8000;
// The map session's flags of an expired login.
constexpr ULONG SessionPasswordExpired = 0x100000;
constexpr ULONG SessionExpired = 0x20;

// Access masks the rules test.
constexpr ACCESS_MASK WriteMask = FILE_WRITE_DATA | FILE_APPEND_DATA;
// Used by both read-only gates, the user's and the map's. It leaves out FILE_WRITE_EA, which
// ModifyMask includes.
constexpr ACCESS_MASK ChangeMask = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | DELETE;
constexpr ACCESS_MASK ModifyMask = 0x10116;  // write, append, write EA, write attributes, delete
constexpr ACCESS_MASK WriteAnyMask = 0x116;  // write, append, write EA, write attributes
// Write EA 0x10, write attributes 0x100 and DELETE 0x10000. Bits 0x2 and 0x4 are left out on
// purpose of the test: on a directory they mean adding a file and adding a subfolder, so asking
// for them does not bar opening a share's root.
constexpr ACCESS_MASK RootShareMask = 0x10110;
// An open by file id must ask for at least one of these rights; Gates refuses it otherwise.
constexpr ACCESS_MASK ByIdMask = FILE_READ_DATA | FILE_READ_EA | FILE_WRITE_EA | FILE_READ_ATTRIBUTES |
                                 FILE_WRITE_ATTRIBUTES;

// The open flags of an object without a work file; the lock this create
// takes is tracked apart (CreateCall::LockedHere), as these carry 0x20 too.
constexpr ULONG NoWorkFileFlags = 0x30;

// The working state of one create. It lives on the stack of PlvMRxCreate and goes by reference
// through the steps. A step ends the create with a failure status, settles it by setting Go, or
// returns success with Go unset so that the next step carries on. Handle, Parent and Entry are
// owned here and freed once at the end of PlvMRxCreate.
struct CreateCall {
    PRX_CONTEXT RxContext;
    PlvDeviceState* State;
    PlvMapSession* Session;
    NT_CREATE_PARAMETERS* Params;
    // A copy of the string header only: the characters still belong to the context, so this is not
    // freed with the other strings.
    UNICODE_STRING Name;
    UNICODE_STRING Last;
    // Stays fixed while D.Disposition is rewritten on the way. CreateNew compares it to tell a
    // FILE_CREATE the caller asked for from one that OpenIf settled on.
    ULONG Requested;      // the disposition the caller gave
    // Read once on entry. Later changes to the user's flags, such as the one Gates makes for
    // UserLoginDue, do not show up in this copy.
    ULONG UserFlags;
    WCHAR Image[PLV_OPEN_IMAGE_CHARS];
    // What the steps decide and the continuation receives. Its Disposition starts as the caller's
    // and may change from step to step.
    PlvCreateDecision D;
    UString Handle;       // the parent's handle text, then the object's
    UString Parent;
    // Replaced by ResolveFull, which frees the one held before. Any pointer or text view into the
    // old entry is dead after that call.
    PlvDirEntry* Entry;
    BOOLEAN Go;           // decided: hand over to the continuation
    BOOLEAN LockedHere;   // this create locked the object on the server
    ULONG PriorAttributes;  // the cached entry's attributes before that lock
    BOOLEAN Done;         // the open was made without the continuation
};

// A colon in the last component names a stream. For a Last of "a.txt:s" the index found is 5, so
// the test holds; a colon in an earlier component is not looked at.
BOOLEAN HasColon(const CreateCall& C)
{
    return UniStr_FindChar(&C.Last, u':') >= 0;
}

BOOLEAN LastIs(const CreateCall& C, PCWSTR Text)
{
    return UniStr_CompareWide(&C.Last, Text, -1, TRUE) == 0;
}

// With the setting at zero the name gets no special treatment here and runs through the same tests
// as other files, apart from the root's desktop.ini, which OnServer refuses by itself.
BOOLEAN IsDesktopIni(const CreateCall& C)
{
    return PlvAutogenDesktopini != 0 && LastIs(C, u"desktop.ini");
}

BOOLEAN IsFolderAsked(const CreateCall& C)
{
    return (C.Params->CreateOptions & FILE_DIRECTORY_FILE) != 0;
}

// ---- The name tests of local content ----
BOOLEAN ExtTest(const CreateCall& C, BOOLEAN Always = FALSE)
{
    // Always leaves out the option bit and tests the name alone. CreateNew needs this to recognise
    // a temporary name even when the option forbids serving it as one.
    return (Always || (PlvGeneralOptions & GeneralNoTempNames) == 0) &&
           RxContext_IsTempExtension(C.RxContext, &C.Last);
}
BOOLEAN PatternTest(const CreateCall& C, BOOLEAN Always = FALSE)
{
    return (Always || (PlvGeneralOptions & GeneralNoTempNames) == 0) && Name_IsTemp(C.State, &C.Last);
}
BOOLEAN SaveTest(const CreateCall& C)
{
    return (PlvGeneralOptions & GeneralNoSaveTemp) == 0 && PlvIsSaveTempName(&C.Last, NULL);
}
BOOLEAN HiddenTest(const CreateCall& C)
{
    // Looks at the attributes the caller passes to the create, not at those of a file that already
    // exists; WorkHiddenTest covers the latter.
    return (PlvGeneralOptions & GeneralNoHidden) == 0 && (C.Params->FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}
// The work file's attributes as just read into the decision.
BOOLEAN WorkHiddenTest(const CreateCall& C)
{
    return (PlvGeneralOptions & GeneralNoHidden) == 0 &&
           (C.D.BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}
BOOLEAN HiddenStarTest(const CreateCall& C)
{
    // The caller's attributes win; the work file's count only when the caller gave none. With a
    // hidden work file, caller attributes of 0 give TRUE, but 0x80 (normal) gives FALSE. BasicInfo
    // must have been filled first, which WorkFileExists does.
    return HiddenTest(C) || ((PlvGeneralOptions & GeneralNoHidden) == 0 && C.Params->FileAttributes == 0 &&
                             (C.D.BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0);
}

// A temporary extension, a save-temporary name or the hidden test, the
// first that holds, sets the kind; FALSE when none does.
BOOLEAN ClassifyLocal(CreateCall& C, BOOLEAN Hidden)
{
    // When no test holds, OpenKind is left as it was, so callers can go on with their own fallback
    // such as PatternTest.
    if (ExtTest(C))
        C.D.OpenKind = PlvOpenKind_TempName;
    else if (SaveTest(C))
        C.D.OpenKind = PlvOpenKind_SaveTemp;
    else if (Hidden)
        C.D.OpenKind = PlvOpenKind_Hidden;
    else
        return FALSE;
    return TRUE;
}

void SetNow(FILE_BASIC_INFORMATION* Basic)
{
    // Clears the whole record, so callers must set FileAttributes after this call, not before. The
    // other three times stay zero.
    RtlZeroMemory(Basic, sizeof *Basic);
    KeQuerySystemTime(&Basic->CreationTime);
}

// The parent's handle text is wanted where the create works below a folder,
// the folder a new object goes into. The server's own root, the top of a
// share that stands for the whole server, has no handle to create below:
// a name there is refused as access denied.
NTSTATUS NeedParent(const CreateCall& C)
{
    if (C.Parent.Length != 0)
        return STATUS_SUCCESS;
    // ResolveParent reports an unresolved parent as success with an empty Parent, so this is where
    // it turns into an error. At depth 0 that is access denied; at any other depth a parent was
    // expected, hence the internal error.
    return C.D.PathDepth == 0 ? STATUS_ACCESS_DENIED : STATUS_INTERNAL_ERROR;
}

BOOLEAN WorkFileExists(CreateCall& C)
{
    // More than a yes or no: the query reads the work file's attributes and sizes into the
    // decision, where HiddenStarTest and WorkHiddenTest look for them. Call it before those tests.
    return NT_SUCCESS(PlvWorkFile_QueryInfo(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name, &C.Parent,
                                            &C.D.BasicInfo, &C.D.StandardInfo));
}

BOOLEAN HasWorkFileRecord(CreateCall& C, BOOLEAN WithInfo)
{
    // Without WithInfo the decision's records are not handed over, so a mere check leaves them
    // untouched.
    return NT_SUCCESS(PlvWorkFile_QueryForCreate(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name,
                                                 WithInfo ? &C.D.BasicInfo : NULL,
                                                 WithInfo ? &C.D.StandardInfo : NULL, NULL));
}

BOOLEAN ServerLacks(NTSTATUS Status)
{
    // The answers taken as proof that the name is absent. Callers pass other failures up, so a
    // lost connection is not mistaken for a missing file and the name is not served from local
    // content by error.
    return Status == STATUS_OBJECT_NAME_NOT_FOUND || Status == STATUS_INVALID_HANDLE || Status == STATUS_NO_SUCH_FILE;
}

NTSTATUS Fail(CreateCall& C, NTSTATUS Status, ULONG Action)
{
    // On failure PlvMRxCreate reports this action to the caller of the create. A plain return of a
    // status instead leaves whatever action was set before, at first FILE_DOES_NOT_EXIST.
    C.D.CreateAction = Action;
    return Status;
}

// The full name's entry into C.Entry (replacing one held).
NTSTATUS ResolveFull(CreateCall& C)
{
    // Freed and cleared before the lookup, so that a failed lookup leaves NULL behind and the
    // final Pool_Free does not free the old entry twice.
    Pool_Free(C.Entry);
    C.Entry = NULL;
    return PlvResolveContextPath(C.RxContext, &C.Name, C.Parent.Length != 0 ? C.Parent.Buffer : NULL, &C.Entry);
}

NTSTATUS TakeEntryHandle(CreateCall& C)
{
    // An entry without handle text counts as success and leaves Handle empty. Callers that cannot
    // work without a handle have to check the entry's text first, as Replacing does. The old text
    // is freed first, so repeated calls are fine.
    UNICODE_STRING Text = PlvDirEntry_Text(C.Entry, C.Entry->ObjectHandle);
    AString_Free(&C.Handle);
    return Text.Length == 0 || UString_AssignUniStr(&C.Handle, &Text) ? STATUS_SUCCESS
                                                                       : STATUS_INSUFFICIENT_RESOURCES;
}

// ---- Local folders: submission boxes and offline files ----
NTSTATUS CreateLocal(CreateCall& C)
{
    // Local folders do not pass through Decide and do not use Go. The name is looked up in the
    // local store, the disposition is settled here, and PlvCreate_OpenContinuationEntry is called
    // directly.
    NTSTATUS Status;
    UString LocalPath;
    AString_Init(&LocalPath);
    C.D.OpenKind = PlvOpenKind_LocalFolder;
    if ((C.Params->CreateOptions & FILE_OPEN_BY_FILE_ID) != 0)
        return STATUS_INVALID_PARAMETER;
    if (PlvIsRootName(&C.Name)) {
        Status = PlvSpecialRecord_FillRootInfo(C.State, &C.D.BasicInfo, &C.D.StandardInfo);
        if (!NT_SUCCESS(Status))
            return STATUS_INTERNAL_ERROR;
        // Explorer reads a folder's desktop.ini only if the folder is marked system or read-only,
        // so the system bit goes with the setting that supplies that file.
        C.D.BasicInfo.FileAttributes = PlvAutogenDesktopini != 0 ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM
                                                                 : FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;
        C.D.StandardInfo.Directory = TRUE;
        C.D.FileType = FileTypeDirectory;
        C.D.CreateAction = FILE_OPENED;
        return PlvCreate_OpenContinuationEntry(C.RxContext, &C.D, NULL);
    }
    PlvCreate_CaptureLogonId(C.RxContext);
    // Streams are refused as on the server shares, before the local store
    // takes the name for an unsafe one.
    if (HasColon(C))
        return Fail(C, STATUS_OBJECT_PATH_NOT_FOUND, FILE_DOES_NOT_EXIST);
    // Offline files are looked up for every disposition. In submission boxes only FILE_OPEN and
    // FILE_OPEN_IF get as far as the lookup; the rest are refused as access denied.
    if (C.Session->NetRootKind == PlvNetRoot_OfflineFiles) {
        Status = PlvLocalStore_LookupOffline(C.State, C.RxContext, &C.Name, C.D.PathDepth, FALSE, &C.Entry,
                                             &LocalPath);
        // Folded into "not found", so that such a name takes the same path below as a missing one
        // and may still be created.
        if (Status == STATUS_INVALID_PARAMETER)
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (C.D.Disposition == FILE_OPEN || C.D.Disposition == FILE_OPEN_IF) {
        Status = PlvLocalStore_GetEntry(C.State, C.RxContext, &C.Name, C.D.PathDepth, &C.Entry, &LocalPath);
    } else {
        Status = STATUS_ACCESS_DENIED;
        goto out;
    }
    // For a missing name, open-if, overwrite-if and supersede all become a plain create. FILE_OPEN
    // and FILE_OVERWRITE need an existing file and leave with the not-found status.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        if (C.D.Disposition == FILE_OPEN_IF || C.D.Disposition == FILE_OVERWRITE_IF ||
            C.D.Disposition == FILE_SUPERSEDE)
            C.D.Disposition = FILE_CREATE;
        if (C.D.Disposition != FILE_CREATE)
            goto out;
        // The lookup was given this string too; it is emptied before the path of the new file is
        // built into it.
        AString_Free(&LocalPath);
        Status = PlvLocalStore_BuildNewFilePath(C.State, C.RxContext, &C.Name, C.D.PathDepth, &LocalPath);
        if (!NT_SUCCESS(Status))
            goto out;
        // A file without attributes gets FILE_ATTRIBUTE_NORMAL. A folder must not, since normal
        // stands alone: its 0 is kept and becomes 0x10 when the directory bit is added below.
        C.D.BasicInfo.FileAttributes =
            C.Params->FileAttributes != 0 || IsFolderAsked(C) ? C.Params->FileAttributes : FILE_ATTRIBUTE_NORMAL;
        if (IsFolderAsked(C)) {
            C.D.FileType = FileTypeDirectory;
            C.D.StandardInfo.Directory = TRUE;
            C.D.BasicInfo.FileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
        KeQuerySystemTime(&C.D.BasicInfo.CreationTime);
        C.D.CreateAction = FILE_CREATED;
    } else if (!NT_SUCCESS(Status)) {
        goto out;
    } else if (C.D.Disposition == FILE_CREATE) {
        Status = Fail(C, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
        goto out;
    } else {
        PlvDirEntry_FillBasicInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
        if ((C.Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            C.D.FileType = FileTypeDirectory;
        // Reached only for a name that exists and was not asked for as new, so open-if ends as
        // FILE_OPENED and overwrite-if as FILE_OVERWRITTEN.
        C.D.CreateAction = C.D.Disposition == FILE_OVERWRITE || C.D.Disposition == FILE_OVERWRITE_IF ? FILE_OVERWRITTEN
                           : C.D.Disposition == FILE_SUPERSEDE                                    ? FILE_SUPERSEDED
                                                                                                  : FILE_OPENED;
    }
    // The path stays owned by this function and is freed below, whether or not the open succeeds.
    Status = PlvCreate_OpenContinuationEntry(C.RxContext, &C.D, &LocalPath);
out:
    AString_Free(&LocalPath);
    return Status;
}

// ---- Server shares ----
NTSTATUS Gates(CreateCall& C)
{
    const PlvServerMap* Map = C.Session->ServerMap;
    ACCESS_MASK Access = C.Params->DesiredAccess;
    ULONG Options = C.Params->CreateOptions;
    BOOLEAN Opening = C.D.Disposition == FILE_OPEN || C.D.Disposition == FILE_OPEN_IF;
    // A disposition other than open or open-if is refused even with read access only, because it
    // could create or replace a file. Open and open-if are refused only when the access itself
    // asks for a change.
    if ((C.UserFlags & UserReadOnly) != 0 && (!Opening || (Access & ChangeMask) != 0))
        return STATUS_NETWORK_ACCESS_DENIED;
    // Compared against both bits, as a plain test for nonzero would also refuse callers that set
    // only one of them.
    if ((Options & (FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE)) == (FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE))
        return STATUS_INVALID_PARAMETER;
    if ((Options & FILE_DELETE_ON_CLOSE) != 0 && (Access & DELETE) == 0)
        return STATUS_CANNOT_DELETE;
    // Opens by id leave here, ahead of the checks on the server map, the connection and the login
    // below.
    if ((Options & FILE_OPEN_BY_FILE_ID) != 0) {
        if ((Access & ByIdMask) == 0)
            return STATUS_ACCESS_DENIED;
        C.D.CreateAction = FILE_OPENED;
        C.D.OpenKind = PlvOpenKind_ServerObject;
        NTSTATUS Status =
            PlvCreate_SpecialCollection(C.RxContext, &C.Name, FILE_OPENED, C.Params, PlvOpenKind_ServerObject);
        // The open by id makes its FOBX itself: no continuation follows.
        C.Done = TRUE;
        return Status;
    }
    if (Map == NULL)
        return STATUS_NETWORK_UNREACHABLE;
    // After a recent break the reason is read from flags already held. Without a known session the
    // map tells disconnected from unreachable; with one, an expired password is reported ahead of
    // an expired session, should both flags be set.
    if (PlvNetworkConnectionBrokeRecently(C.Session)) {
        if ((Map->AccessFlags & AccessSessionKnown) == 0)
            return (Map->StateFlags & StateDisconnected) != 0 ? STATUS_ALREADY_DISCONNECTED : STATUS_NETWORK_UNREACHABLE;
        return (C.Session->Flags & SessionPasswordExpired) != 0 ? STATUS_PASSWORD_EXPIRED
               : (C.Session->Flags & SessionExpired) != 0       ? STATUS_NETWORK_SESSION_EXPIRED
                                                                : STATUS_NOT_SERVER_SESSION;
    }
    // Must come before the login test below: freeing the user handle is what makes that test hold.
    if ((C.UserFlags & UserLoginDue) != 0) {
        Connection_FreeAll(C.State);
        AString_Free(&C.Session->UserHandle);
        RxContext_UpdateUserFlags(C.State, C.RxContext, UserLoginDue, FALSE);
    }
    // A login is made only when no user handle is held, the map names a user and the map does not
    // rule logins out. When one of these fails, the create goes on without a login.
    if (C.Session->UserHandle.Length == 0 && Map->UserName[0] != 0 && (Map->StateFlags & StateNoLogin) == 0) {
        NTSTATUS Status = PlvNetDoUserLogin(C.RxContext, C.Session);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    if ((Map->AccessFlags & AccessReadOnlyMap) != 0 && (Access & ModifyMask) != 0)
        return STATUS_ACCESS_DENIED;
    if ((Map->StateFlags & StateReadOnly) != 0 && (!Opening || (Access & ChangeMask) != 0))
        return STATUS_NETWORK_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

NTSTATUS ResolveParent(CreateCall& C)
{
    // A parent that does not resolve is no error yet. Parent is left empty, and the steps that
    // need one find out through NeedParent, while opens of roots and pseudo folders can go on.
    NTSTATUS Status = PlvCreate_ResolveContextPath(C.RxContext, &C.Name, &C.Parent);
    if (Status == STATUS_INVALID_PARAMETER || Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        AString_Free(&C.Parent);
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Head, Tail;
    // The parent text may be a comma-separated list. The cut is at the last comma, so "A,B" leaves
    // "A" and sets the multi-parent flag; without a comma the text stays whole.
    if (UniStr_SplitAtLastChar(&C.Parent, u',', &Head, &Tail)) {
        C.Parent.Length = Head.Length;
        // Length counts bytes, the index counts characters: a head of three characters has Length
        // 6 and ends at index 3. The terminator is needed because Parent.Buffer is later passed on
        // as a bare string.
        C.Parent.Buffer[Head.Length / sizeof(WCHAR)] = 0;
        C.D.OpenFlags |= PLV_CREATE_MULTI_PARENT;
    }
    return STATUS_SUCCESS;
}

// A name re-created while the close of its object was handed to the
// deferred-close worker takes that object over.
NTSTATUS ReuseDeferred(CreateCall& C)
{
    // The order matters: the lookup comes last since it fills Handle, and it must not run for
    // plain opens, folders or names without a parent.
    if (C.D.Disposition == FILE_OPEN || IsFolderAsked(C) || C.Parent.Length == 0 ||
        !PlvWorkFileList_GetDeferredHandle(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name, &C.Handle))
        return STATUS_SUCCESS;
    PlvWorkFileList_RemoveOpen(C.State, RxContext_GetVNetRoot(C.RxContext), 0, PLV_NO_WORK_FILE, &C.Name);
    // A name that no longer resolves is not an error: success with Go unset sends the create
    // through the ordinary steps.
    if (!NT_SUCCESS(ResolveFull(C)))
        return STATUS_SUCCESS;
    PlvCreate_EntryToFileInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
    C.D.StandardInfo.AllocationSize = C.D.StandardInfo.EndOfFile;
    C.D.OpenFlags |= PLV_CREATE_DEFERRED_OBJECT;
    // The object already exists on the server, but the caller asked for a new or replaced file and
    // is told that one was created.
    C.D.CreateAction = FILE_CREATED;
    C.D.OpenKind = PlvOpenKind_LocalOnly;
    C.Go = TRUE;
    return STATUS_SUCCESS;
}

// Settles overwrite-if and supersede. A work file the server does not know is replaced locally, a
// name missing in both places becomes a new file, and an object found on the server is replaced
// there; these set Go. A name with both a work file and a server object is only turned into
// FILE_OVERWRITE and left to Existing.
NTSTATUS Replacing(CreateCall& C)
{
    ACCESS_MASK Access = C.Params->DesiredAccess;
    // Replacing needs matching rights: overwrite-if must ask for write or append, supersede for
    // DELETE. Folders cannot be replaced at all.
    if ((C.D.Disposition == FILE_OVERWRITE_IF && (Access & WriteMask) == 0) ||
        (C.D.Disposition == FILE_SUPERSEDE && (Access & DELETE) == 0) || IsFolderAsked(C))
        return STATUS_INVALID_PARAMETER;
    if (HasColon(C))
        return Fail(C, STATUS_OBJECT_PATH_NOT_FOUND, FILE_DOES_NOT_EXIST);
    if (IsDesktopIni(C)) {
        C.D.OpenKind = PlvOpenKind_PseudoFile;
        return Fail(C, STATUS_ACCESS_DENIED, FILE_EXISTS);
    }
    if (NTSTATUS Status = NeedParent(C); !NT_SUCCESS(Status))
        return Status;
    // Tested before the work file itself and before any question to the server: a name that has
    // such a record is refused as a sharing violation.
    if (HasWorkFileRecord(C, FALSE)) {
        C.D.OpenKind = PlvOpenKind_LocalOnly;
        return Fail(C, STATUS_SHARING_VIOLATION, FILE_EXISTS);
    }
    if (WorkFileExists(C)) {
        NTSTATUS Status = PlvCreate_ResolveWithName(C.RxContext, &C.Name, NULL);
        if (ServerLacks(Status)) {
            C.D.StandardInfo.AllocationSize.QuadPart = 0;
            // HiddenStarTest relies on the attributes WorkFileExists has just read. If no kind
            // fits, overwrite-if falls back to local-only content, while supersede tries the name
            // pattern and otherwise keeps the kind it had.
            if (!ClassifyLocal(C, HiddenStarTest(C))) {
                if (C.D.Disposition == FILE_OVERWRITE_IF)
                    C.D.OpenKind = PlvOpenKind_LocalOnly;
                else if (PatternTest(C))
                    C.D.OpenKind = PlvOpenKind_TempName;
            }
            C.D.CreateAction = C.D.Disposition == FILE_OVERWRITE_IF ? FILE_OVERWRITTEN : FILE_SUPERSEDED;
            C.Go = TRUE;
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(Status))
            return Status;
        // Both sides know the name. As FILE_OVERWRITE it passes by OpenIf and CreateNew in Decide
        // and reaches Existing, which weighs the work file against the server's object.
        C.D.Disposition = FILE_OVERWRITE;
        return STATUS_SUCCESS;
    }
    NTSTATUS Status = ResolveFull(C);
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        // The name is known neither locally nor on the server, so both replacing dispositions end
        // as a new file and report FILE_CREATED.
        SetNow(&C.D.BasicInfo);
        C.D.BasicInfo.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!ClassifyLocal(C, HiddenTest(C)) && PatternTest(C))
            C.D.OpenKind = PlvOpenKind_TempName;
        C.D.CreateAction = FILE_CREATED;
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Handle = PlvDirEntry_Text(C.Entry, C.Entry->ObjectHandle);
    if ((C.Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (C.Params->CreateOptions & FILE_NON_DIRECTORY_FILE) != 0)
        return STATUS_NO_SUCH_FILE;
    if (Handle.Length == 0)
        return STATUS_INTERNAL_ERROR;
    if (!PlvCreate_IsContainerEntry(C.State, C.Session, C.Entry)) {
        C.D.OpenKind = PlvOpenKind_NoContent;
        return Fail(C, STATUS_ACCESS_DENIED, FILE_EXISTS);
    }
    Status = TakeEntryHandle(C);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvCreate_EntryToFileInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
    C.D.StandardInfo.AllocationSize.QuadPart = 0;
    // A file being replaced must come out writable and not yet archived. Caller attributes 0x22
    // (hidden and archive) leave 0x2, plus the lock bit if the server's entry has it. With caller
    // attributes of 0, an entry of 0x21 (read-only and archive) gives 0x80, normal.
    constexpr ULONG Dropped = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    if (C.Params->FileAttributes != 0)
        C.D.BasicInfo.FileAttributes = (C.Params->FileAttributes & ~Dropped) | (C.Entry->Attributes & PLV_ATTRIBUTE_LOCKED);
    else
        C.D.BasicInfo.FileAttributes = (C.Entry->Attributes & ~Dropped) | FILE_ATTRIBUTE_NORMAL;
    C.D.CreateAction = C.D.Disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
    C.Go = TRUE;
    return STATUS_SUCCESS;
}

// FILE_OPEN_IF settles into FILE_OPEN or FILE_CREATE, or is served from a
// work file the server does not know.
NTSTATUS OpenIf(CreateCall& C)
{
    if (HasColon(C))
        return Fail(C, STATUS_OBJECT_PATH_NOT_FOUND, FILE_DOES_NOT_EXIST);
    // A folder has no work file, so a request for one goes directly to the server lookup at the
    // end.
    BOOLEAN ResolveNow = IsFolderAsked(C);
    if (!ResolveNow && IsDesktopIni(C)) {
        // Existing recognises the pseudo file by this kind and builds its content; the disposition
        // becomes a plain open since the file counts as present.
        C.D.OpenKind = PlvOpenKind_PseudoFile;
        C.D.Disposition = FILE_OPEN;
        return STATUS_SUCCESS;
    }
    if (!ResolveNow) {
        if (NTSTATUS Status = NeedParent(C); !NT_SUCCESS(Status))
            return Status;
        if (HasWorkFileRecord(C, FALSE)) {
            // The record shows that the file exists, so no server lookup is needed here.
            // ServeLocally finds the same record again if write access was asked.
            C.D.Disposition = FILE_OPEN;
            return STATUS_SUCCESS;
        }
        // Only access that changes the file looks for a work file at this point. A reader goes to
        // the lookup below, and ServeLocally considers its work file later.
        if ((C.Params->DesiredAccess & ModifyMask) != 0 && WorkFileExists(C)) {
            NTSTATUS Status = PlvCreate_ResolveWithName(C.RxContext, &C.Name, NULL);
            if (ServerLacks(Status)) {
                // Unlike ClassifyLocal, this chain tries the name pattern too and ends in
                // local-only, so each path through it sets a kind before Go.
                if (PatternTest(C) || ExtTest(C))
                    C.D.OpenKind = PlvOpenKind_TempName;
                else if (SaveTest(C))
                    C.D.OpenKind = PlvOpenKind_SaveTemp;
                else if (HiddenStarTest(C))
                    C.D.OpenKind = PlvOpenKind_Hidden;
                else
                    C.D.OpenKind = PlvOpenKind_LocalOnly;
                C.D.CreateAction = FILE_OPENED;
                C.Go = TRUE;
                return STATUS_SUCCESS;
            }
            if (!NT_SUCCESS(Status))
                return Status;
            C.D.Disposition = FILE_OPEN;
            return STATUS_SUCCESS;
        }
    }
    NTSTATUS Status = PlvCreate_ResolveWithName(C.RxContext, &C.Name, NULL);
    // An invalid handle also settles on FILE_OPEN here, though ServerLacks takes it for absence in
    // the branch above. The open steps that follow then give the answer for the name.
    if (NT_SUCCESS(Status) || Status == STATUS_INVALID_HANDLE) {
        C.D.Disposition = FILE_OPEN;
        return STATUS_SUCCESS;
    }
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        C.D.Disposition = FILE_CREATE;
        return STATUS_SUCCESS;
    }
    return Status;
}

// The server knows the last component below the parent.
BOOLEAN ServerHasChild(CreateCall& C)
{
    // Starts as NULL because it is freed even after a failed lookup. Only the status matters:
    // success means present, and any failure reads as absent.
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvResolvePathString(C.RxContext, C.Parent.Buffer, &C.Last, 0, &Entry);
    Pool_Free(Entry);
    return NT_SUCCESS(Status);
}

NTSTATUS CreateNew(CreateCall& C)
{
    // FALSE when OpenIf arrived at FILE_CREATE. The name has then just been looked up, so the
    // collision checks below are left out.
    BOOLEAN Requested = C.Requested == FILE_CREATE;
    // The two special collections directly below the root take no new files or folders.
    if (C.D.PathDepth == 1 && (UniStr_CompareWide(&C.Parent, PlvMorePlacesHandle, -1, FALSE) == 0 ||
                               UniStr_CompareWide(&C.Parent, PlvWebCheckoutsHandle, -1, FALSE) == 0))
        return STATUS_ACCESS_DENIED;
    if (IsFolderAsked(C)) {
        if ((C.Params->FileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0)
            return STATUS_INVALID_PARAMETER;
        if (NTSTATUS Status = NeedParent(C); !NT_SUCCESS(Status))
            return Status;
        // Asked only for a real FILE_CREATE, as an open-if has already been told by the server
        // that the name is missing.
        if (Requested && ServerHasChild(C))
            return Fail(C, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
        SetNow(&C.D.BasicInfo);
        C.D.BasicInfo.FileAttributes = C.Params->FileAttributes | FILE_ATTRIBUTE_DIRECTORY;
        C.D.StandardInfo.Directory = TRUE;
        C.D.FileType = FileTypeDirectory;
        C.D.CreateAction = FILE_CREATED;
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    if (NTSTATUS Status = NeedParent(C); !NT_SUCCESS(Status))
        return Status;
    if (Requested) {
        if (IsDesktopIni(C)) {
            C.D.OpenKind = PlvOpenKind_PseudoFile;
            return Fail(C, STATUS_ACCESS_DENIED, FILE_EXISTS);
        }
        // The local checks come first so that a name refused by them costs no server lookup.
        if (HasWorkFileRecord(C, FALSE)) {
            C.D.OpenKind = PlvOpenKind_LocalOnly;
            return Fail(C, STATUS_ACCESS_DENIED, FILE_EXISTS);
        }
        if (HasColon(C))
            return Fail(C, STATUS_OBJECT_PATH_NOT_FOUND, FILE_DOES_NOT_EXIST);
        if (ServerHasChild(C))
            return Fail(C, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
        // Tested with Always so that a temporary name keeps out of the save-temporary and hidden
        // tests even when the option bit is set. In that case OpenKind stays unchanged and the
        // file is created like an ordinary one.
        if (PatternTest(C, TRUE)) {
            if ((PlvGeneralOptions & GeneralNoTempNames) == 0)
                C.D.OpenKind = PlvOpenKind_TempName;
        } else if (SaveTest(C) || HiddenTest(C)) {
            C.D.OpenKind = SaveTest(C) ? PlvOpenKind_SaveTemp : PlvOpenKind_Hidden;
            // These kinds may exist as a work file the server never heard of, so ServerHasChild is
            // not enough to find a collision. A record of its own keeps the query away from the
            // decision's BasicInfo.
            FILE_BASIC_INFORMATION Basic;
            if (NT_SUCCESS(PlvWorkFile_QueryInfo(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name, &C.Parent, &Basic,
                                                 NULL)))
                return Fail(C, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
        }
    } else if (ExtTest(C, TRUE)) {
        // The path from open-if: it goes by the extension alone, without the name pattern and
        // without the work file collision check above.
        if ((PlvGeneralOptions & GeneralNoTempNames) == 0)
            C.D.OpenKind = PlvOpenKind_TempName;
    } else if (SaveTest(C)) {
        C.D.OpenKind = PlvOpenKind_SaveTemp;
    } else if (HiddenTest(C)) {
        C.D.OpenKind = PlvOpenKind_Hidden;
    }
    SetNow(&C.D.BasicInfo);
    C.D.BasicInfo.FileAttributes = C.Params->FileAttributes;
    C.D.CreateAction = FILE_CREATED;
    C.Go = TRUE;
    return STATUS_SUCCESS;
}

// By the access asked, an existing name that local content may serve.
NTSTATUS ServeLocally(CreateCall& C)
{
    // One branch runs, by the first right that matches: writing, reading data, deleting, then
    // reading attributes. Access for both read and delete is therefore handled as a read. OpenKind
    // comes in as PlvOpenKind_ServerObject; if a branch changes it, the open is served locally,
    // otherwise Go stays unset and OnServer takes over.
    ACCESS_MASK Access = C.Params->DesiredAccess;
    BOOLEAN Served = FALSE;
    if (IsFolderAsked(C))
        return STATUS_SUCCESS;
    // Costs a lookup on the server, which is why the branches below look for a work file first.
    // Any failure counts as absent.
    auto Absent = [&C]() { return !NT_SUCCESS(PlvCreate_ResolveWithName(C.RxContext, &C.Name, NULL)); };
    // Content only a work file holds: a temporary name (by pattern, then by
    // extension), a save-temporary name, or a hidden work file.
    auto LocalKinds = [&C](BOOLEAN WithPattern) {
        // Not part of the chain below: a pattern match can still be overridden by a save-temporary
        // or hidden match. If nothing matches, the kind stays as it was and the server decides.
        if (WithPattern && PatternTest(C))
            C.D.OpenKind = PlvOpenKind_TempName;
        if (ExtTest(C))
            C.D.OpenKind = PlvOpenKind_TempName;
        else if (SaveTest(C))
            C.D.OpenKind = PlvOpenKind_SaveTemp;
        else if (WorkHiddenTest(C))
            C.D.OpenKind = PlvOpenKind_Hidden;
    };
    if ((Access & (WriteMask | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES)) != 0) {
        // A data writer is judged hidden by the attributes it passes in; a caller that only
        // changes attributes or EAs is judged by those of the work file.
        BOOLEAN DataWrite = (Access & WriteMask) != 0;
        if (HasWorkFileRecord(C, TRUE)) {
            if (ExtTest(C))
                C.D.OpenKind = PlvOpenKind_TempName;
            else if (SaveTest(C))
                C.D.OpenKind = PlvOpenKind_SaveTemp;
            else if (DataWrite ? HiddenTest(C) : WorkHiddenTest(C))
                C.D.OpenKind = PlvOpenKind_Hidden;
            else
                C.D.OpenKind = PlvOpenKind_LocalOnly;
            Served = TRUE;
        } else if (WorkFileExists(C)) {
            // A work file without a record is served locally only when its name or hidden bit
            // marks it as local. An ordinary name keeps its kind and goes on to the server.
            LocalKinds(TRUE);
        }
    } else if ((Access & FILE_READ_DATA) != 0) {
        if (!WorkFileExists(C)) {
            C.D.OpenFlags |= NoWorkFileFlags;
        } else {
            C.D.OpenFlags |= PLV_CREATE_WORK_FILE;
            if (Absent())
                LocalKinds(TRUE);
        }
    } else if ((Access & DELETE) != 0) {
        if (!WorkFileExists(C)) {
            if (!SaveTest(C)) {
                C.D.OpenFlags |= NoWorkFileFlags;
            } else if (Absent()) {
                C.D.OpenKind = PlvOpenKind_SaveTemp;
                return PlvWorkFile_QueryInfo(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name, &C.Parent,
                                             &C.D.BasicInfo, &C.D.StandardInfo);
            }
        } else {
            C.D.OpenFlags |= PLV_CREATE_WORK_FILE;
            if (Absent()) {
                LocalKinds(TRUE);
                // The work file exists, the short lookup failed and no local kind fits. The full
                // lookup is tried before giving up on the server: if it finds the object, its
                // handle and attributes go into the decision; if it does not, the delete concerns
                // local content alone.
                if (C.D.OpenKind == PlvOpenKind_ServerObject) {
                    NTSTATUS Status = ResolveFull(C);
                    if (NT_SUCCESS(Status)) {
                        Status = TakeEntryHandle(C);
                        PlvCreate_EntryToFileInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
                    } else if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
                        Status = STATUS_SUCCESS;
                    }
                    if (!NT_SUCCESS(Status))
                        return Status;
                    C.D.OpenKind = PlvOpenKind_LocalOnly;
                }
            }
        }
    } else if ((Access & FILE_READ_ATTRIBUTES) != 0) {
        // These probes by Word and Explorer are answered as missing straight away, before any work
        // file or server lookup is spent on them.
        if ((Create_IsWordOwnerFile(&C.Last) && ImageName_Equals(u"WINWORD.EXE", C.Image)) ||
            (Create_IsSpecialAppOpen(&C.Last,
                                     UserParam_GetForMap(C.State, C.Session, PlvUserParam_FolderPictures) != 0) &&
             ImageName_Equals(u"EXPLORER.EXE", C.Image)))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (!WorkFileExists(C)) {
            C.D.OpenFlags |= NoWorkFileFlags;
        } else {
            C.D.OpenFlags |= PLV_CREATE_WORK_FILE;
            if (Absent())
                LocalKinds(TRUE);
        }
    }
    // Any kind other than the one Existing set means that a branch found local content.
    if (Served || C.D.OpenKind != PlvOpenKind_ServerObject) {
        C.D.CreateAction = FILE_OPENED;
        C.Go = TRUE;
    }
    return STATUS_SUCCESS;
}

// The object itself: root records, pseudo folders and files, or whatever
// the local content leaves to the server.
NTSTATUS Existing(CreateCall& C)
{
    ACCESS_MASK Access = C.Params->DesiredAccess;
    BOOLEAN NonDirectory = (C.Params->CreateOptions & FILE_NON_DIRECTORY_FILE) != 0;
    NTSTATUS Status;
    if (PlvIsRootName(&C.Name)) {
        // A share's root lets the two add rights pass while the home root does not: access 0x2
        // opens a share's root but gets STATUS_INVALID_PARAMETER on the home root.
        if ((Access & (C.Session->NetRootKind == PlvNetRoot_Home ? WriteAnyMask : RootShareMask)) != 0)
            return STATUS_INVALID_PARAMETER;
        if (NonDirectory)
            return STATUS_NO_SUCH_FILE;
        if (C.Session->NetRootKind == PlvNetRoot_Home) {
            Status = PlvSpecialRecord_FillRootInfo(C.State, &C.D.BasicInfo, &C.D.StandardInfo);
            if (!NT_SUCCESS(Status))
                return Status;
            C.D.StandardInfo.AllocationSize.QuadPart = C.D.StandardInfo.EndOfFile.QuadPart = 0;
        } else {
            // The root of a share stands for the object at HomePath, so its handle and parents are
            // taken over for the continuation. The home root has no such object and gets its
            // record from FillRootInfo.
            Status = PlvCreate_QueryHandlePath(C.RxContext, C.Session->HomePath, &C.Entry);
            if (!NT_SUCCESS(Status))
                return Status;
            UNICODE_STRING Parents = PlvDirEntry_Text(C.Entry, C.Entry->ParentHandles);
            Status = TakeEntryHandle(C);
            // Freed first because Parents points into the entry, not into this string. If the
            // entry lists no parents, Parent stays empty.
            AString_Free(&C.Parent);
            if (NT_SUCCESS(Status) && Parents.Length != 0 && !UString_AssignUniStr(&C.Parent, &Parents))
                Status = STATUS_INSUFFICIENT_RESOURCES;
            if (!NT_SUCCESS(Status))
                return Status;
            PlvDirEntry_FillBasicInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
        }
        C.D.FileType = FileTypeDirectory;
        C.D.CreateAction = FILE_OPENED;
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    if (PlvMRxIsMorePlacesPath(C.State, &C.Name)) {
        if ((Access & WriteAnyMask) != 0)
            return STATUS_ACCESS_DENIED;
        if (NonDirectory)
            return STATUS_NO_SUCH_FILE;
        Status = PlvSpecialRecord_FillMorePlacesInfo(C.State, &C.D.BasicInfo, &C.D.StandardInfo);
        if (!NT_SUCCESS(Status))
            return Status;
        // The pseudo folder has no object to look up; a fixed handle text takes its place and lets
        // CreateNew recognise it as a parent.
        AString_Free(&C.Handle);
        if (!UString_Assign(&C.Handle, PlvMorePlacesHandle, -1))
            return STATUS_INSUFFICIENT_RESOURCES;
        C.D.FileType = FileTypeDirectory;
        C.D.OpenKind = PlvOpenKind_ServerObject;
        C.D.CreateAction = FILE_OPENED;
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    if (C.D.OpenKind == PlvOpenKind_PseudoFile || IsDesktopIni(C)) {
        Status = PlvCreate_PseudoFile(C.RxContext, &C.Name, &C.Parent, C.D.PathDepth, &C.D.BasicInfo,
                                      &C.D.StandardInfo);
        if (!NT_SUCCESS(Status))
            return Status;
        // Generated content cannot be written. Requested is tested along with the access, as a
        // caller may ask to overwrite without asking for a write right.
        if (C.Requested == FILE_OVERWRITE || (Access & WriteAnyMask) != 0)
            return STATUS_INVALID_PARAMETER;
        C.D.OpenKind = PlvOpenKind_PseudoFile;
        C.D.CreateAction = FILE_OPENED;
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    C.D.OpenKind = PlvOpenKind_ServerObject;
    // FILE_EXISTS is the signal to Decide: if it is still there when ServeLocally returns without
    // Go, OnServer must run. The other paths of this function that succeed set FILE_OPENED and Go.
    C.D.CreateAction = FILE_EXISTS;
    return ServeLocally(C);
}

// The object on the server: resolved, typed and checked against the access.
NTSTATUS OnServer(CreateCall& C)
{
    ACCESS_MASK Access = C.Params->DesiredAccess;
    NTSTATUS Status;
    if (HasColon(C))
        return Fail(C, STATUS_OBJECT_PATH_NOT_FOUND, FILE_DOES_NOT_EXIST);
    // The root's desktop.ini gets this far only when it is not generated; it is then reported
    // missing without asking the server.
    if (UniStr_CompareWide(&C.Name, u"\\desktop.ini", -1, TRUE) == 0)
        return Fail(C, STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST);
    // The shell asks every folder for its thumbnails; only a cached listing
    // may send the question on to the server.
    if (LastIs(C, u"Thumbs.db")) {
        PlvDirEntry* Cached = NULL;
        Status = PlvDirectoryCache_FindChildEntry(C.State, C.RxContext, 0, &C.Parent, &C.Last, 0, NULL, &Cached);
        // Only the status of the cache lookup matters. Not found ends the create here, success and
        // STATUS_NOT_IMPLEMENTED go on to the server, and other failures are returned.
        Pool_Free(Cached);
        if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
            return Fail(C, STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST);
        if (!NT_SUCCESS(Status) && Status != STATUS_NOT_IMPLEMENTED)
            return Status;
    }
    Status = ResolveFull(C);
    // A name the server lacks may still exist as a work file. The option bit turns this whole
    // fallback off, not just the part for hidden files.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND && (PlvGeneralOptions & GeneralNoHidden) == 0) {
        PlvDirEntry* Work = NULL;
        if (NT_SUCCESS(PlvCreate_EntryFromWorkFile(C.State, C.RxContext, &C.Name, &C.Parent, &Work))) {
            // A hidden work file is accepted as it is. Others must pass a test: without an editing
            // session the work file has to open with the caller's parameters, and with one the
            // current process must already have the name open.
            if ((Work->Attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
                C.D.OpenKind = PlvOpenKind_Hidden;
                Status = STATUS_SUCCESS;
            } else {
                UNICODE_STRING NetRootName = *C.RxContext->pFcb->pNetRoot->pNetRootName;
                BOOLEAN Session = PlvEditSessionList_CopyByPath(C.State, &NetRootName, &C.Name, PLV_EDIT_MODE_ANY,
                                                                NULL) == STATUS_SUCCESS;
                ULONGLONG Process = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
                // An editing session's work file is its process's alone.
                if (Session)
                    PsNoteAnswerForProcess();
                if ((!Session && NT_SUCCESS(PlvCreate_TryOpenWorkFile(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name,
                                                                      &C.Parent, C.Params))) ||
                    (Session && NT_SUCCESS(PlvOpenFile_Lookup(C.RxContext, Process, &C.Name, NULL)))) {
                    C.D.OpenKind = PlvOpenKind_LocalOnly;
                    Status = STATUS_SUCCESS;
                }
            }
            if (NT_SUCCESS(Status)) {
                Pool_Free(C.Entry);
                // The entry changes owner. Work is cleared so that the Pool_Free below does not
                // free what C.Entry now holds.
                C.Entry = Work;
                Work = NULL;
            }
        }
        Pool_Free(Work);
    }
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
        return Fail(C, STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST);
    if (!NT_SUCCESS(Status))
        return Status;

    // From here on C.Entry is set, from the server or from a work file, and the checks below treat
    // both alike.
    C.D.ObjectTypeHint = (SHORT)C.Entry->ObjectType;
    PlvCreate_EntryToFileInfo(C.Entry, &C.D.BasicInfo, &C.D.StandardInfo);
    UNICODE_STRING Handle = PlvDirEntry_Text(C.Entry, C.Entry->ObjectHandle);
    BOOLEAN Folder = (C.Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (Folder) {
        C.D.FileType = FileTypeDirectory;
        if ((C.Params->CreateOptions & FILE_NON_DIRECTORY_FILE) != 0)
            return STATUS_NO_SUCH_FILE;
    } else {
        if (IsFolderAsked(C))
            return STATUS_NOT_A_DIRECTORY;
        // An object whose close is still deferred counts as gone for an open. Only a create of the
        // same name may take it over, in ReuseDeferred.
        if (Handle.Length != 0 &&
            PlvWorkFileList_IsDeferredHandle(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name, &Handle))
            return Fail(C, STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST);
        if ((C.D.OpenFlags & PLV_CREATE_NO_WORK_FILE) != 0) {
            if (PlvWorkFileList_CheckRenamedAway(C.State, C.RxContext, &C.Name, &Handle))
                return Fail(C, STATUS_NO_SUCH_FILE, FILE_DOES_NOT_EXIST);
            // The flag has served its purpose once the rename check has passed, and is dropped
            // before the decision reaches the continuation.
            C.D.OpenFlags &= ~PLV_CREATE_NO_WORK_FILE;
        }
        constexpr ULONG DecisionTaken = 0x80;
        if (Handle.Length != 0 && PlvWorkFileList_TestFlags(C.State, RxContext_GetVNetRoot(C.RxContext), &C.Name,
                                                            &Handle, DecisionTaken) == STATUS_SUCCESS) {
            // Each test guards the next: the lock call needs C.Handle, which TakeEntryHandle
            // fills. A failed lock is not an error here; the open goes on without it.
            if ((C.Entry->Attributes & PLV_ATTRIBUTE_LOCKED) == 0 && NT_SUCCESS(TakeEntryHandle(C)) &&
                NT_SUCCESS(PlvNetLockLVObjectWithRelogin(C.RxContext, C.Handle.Buffer, TRUE))) {
                // Set as soon as the lock is held, so that any later failure, including one in the
                // continuation, makes PlvMRxCreate release it.
                C.LockedHere = TRUE;
                // Must be saved before the attributes are overwritten two lines on; ReleaseLock
                // puts this value back into the cache.
                C.PriorAttributes = C.Entry->Attributes;
                C.Entry->LockOwnerId = RxContext_GetUserNumber(C.RxContext);
                C.Entry->Attributes = C.D.BasicInfo.FileAttributes = PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
                C.D.OpenFlags |= PLV_CREATE_LOCKED;
                PlvEntryChanges Changes = {NULL, -1, C.Entry->Attributes, 0, (LONG)C.Entry->LockOwnerId, NULL};
                // The cached listing and anyone watching the folder learn of the lock now, not at
                // the next refresh.
                PlvDirectoryCache_UpdateByHandleForContext(C.State, C.RxContext, &Handle, &Changes);
                PlvReportChangeForFcb(C.Session, &C.Name, FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_ACTION_MODIFIED);
            }
            // The record is removed whether or not the lock could be taken.
            PlvWorkFileList_RemoveOpen(C.State, RxContext_GetVNetRoot(C.RxContext), 0, PLV_NO_WORK_FILE, &C.Name);
        }
    }
    Status = TakeEntryHandle(C);
    if (!NT_SUCCESS(Status))
        return Status;
    // Top-level entries of this kind cannot be deleted; below depth 1 the rule no longer applies.
    if ((C.Entry->Attributes & PLV_ATTRIBUTE_WEB_CHECKOUTS) != 0 && (Access & DELETE) != 0 && C.D.PathDepth <= 1 &&
        C.D.PathDepth >= 0)
        return STATUS_ACCESS_DENIED;
    // An object without content may still be opened, but a bare delete that does not also ask to
    // read attributes is refused unless the option bit allows it.
    if (!PlvCreate_IsContainerEntry(C.State, C.Session, C.Entry)) {
        C.D.OpenKind = PlvOpenKind_NoContent;
        if ((Access & DELETE) != 0 && (Access & FILE_READ_ATTRIBUTES) == 0 &&
            (PlvGeneralOptions & GeneralDeleteNoContent) == 0)
            return STATUS_ACCESS_DENIED;
    }
    C.D.CreateAction = FILE_OPENED;
    // The read-only and lock rules below concern only those who write file data. Readers, folders
    // and callers that change just attributes are done here.
    if ((Access & WriteMask) == 0 || Folder) {
        C.Go = TRUE;
        return STATUS_SUCCESS;
    }
    BOOLEAN ReadOnly = (C.D.BasicInfo.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((C.UserFlags & UserNoReadOnlyCheck) != 0) {
        if (ReadOnly)
            return Fail(C, STATUS_NETWORK_ACCESS_DENIED, FILE_EXISTS);
        if (C.D.Disposition == FILE_OVERWRITE || C.D.Disposition == FILE_OVERWRITE_IF)
            C.D.CreateAction = FILE_OVERWRITTEN;
    } else if (ReadOnly) {
        // Read-only together with the lock bit is final. Without the lock bit the file may still
        // become writable, depending on the program or on a lock taken below.
        if ((C.D.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0)
            return Fail(C, STATUS_NETWORK_ACCESS_DENIED, FILE_EXISTS);
        if (C.Requested == FILE_SUPERSEDE)
            C.D.CreateAction = FILE_SUPERSEDED;
        PsNoteAnswerForProcess();
        if (ImageName_IsExplorerOrOutlook(C.Image) || Create_ClassifyApp(C.RxContext, C.Image) != 0) {
            // Explorer, Outlook and the programs Create_ClassifyApp knows see the file as writable
            // without a lock. Only the decision's copy changes; the entry keeps its read-only bit.
            C.D.BasicInfo.FileAttributes = (C.D.BasicInfo.FileAttributes & ~FILE_ATTRIBUTE_READONLY) |
                                           FILE_ATTRIBUTE_NORMAL;
        } else {
            // Saved before the call, which receives both the entry and a pointer to the decision's
            // attributes.
            C.PriorAttributes = C.Entry->Attributes;
            // Only a lock taken lets the writer in: STATUS_PENDING, a
            // success code, stands for "no recent check-outs".
            if (PlvCreate_LockRecentWebCheckout(C.RxContext, &C.Handle, &C.Name, &C.D.BasicInfo.FileAttributes,
                                                C.Entry) != STATUS_SUCCESS)
                return Fail(C, STATUS_ACCESS_DENIED, FILE_EXISTS);
            C.LockedHere = TRUE;
            C.D.OpenFlags |= PLV_CREATE_LOCKED;
        }
    }
    C.Go = TRUE;
    return STATUS_SUCCESS;
}

// A server share: the gates, then the decision, or a refusal.
NTSTATUS Decide(CreateCall& C)
{
    // Each step fails, sets Go, or rewrites D.Disposition for the next one, so their order is
    // fixed. For example, open-if on a missing name becomes FILE_CREATE in OpenIf and then falls
    // into CreateNew, while an existing name becomes FILE_OPEN and goes on to Existing.
    NTSTATUS Status = Gates(C);
    if (!NT_SUCCESS(Status) || C.Done)
        return Status;
    Status = ResolveParent(C);
    // Needs the parent from the line above and comes before the disposition steps, which would
    // otherwise look at an object whose close is still pending.
    if (NT_SUCCESS(Status))
        Status = ReuseDeferred(C);
    if (!NT_SUCCESS(Status) || C.Go)
        return Status;
    if (C.D.Disposition == FILE_OVERWRITE_IF || C.D.Disposition == FILE_SUPERSEDE) {
        Status = Replacing(C);
        if (!NT_SUCCESS(Status) || C.Go)
            return Status;
    }
    if (C.D.Disposition == FILE_OPEN_IF) {
        Status = OpenIf(C);
        if (!NT_SUCCESS(Status) || C.Go)
            return Status;
    }
    if (C.D.Disposition == FILE_CREATE)
        return CreateNew(C);
    Status = Existing(C);
    if (!NT_SUCCESS(Status) || C.Go)
        return Status;
    if (C.D.CreateAction == FILE_EXISTS)
        Status = OnServer(C);
    return Status;
}

void WriteEventLine(CreateCall& C, NTSTATUS Status)
{
    // Written only when the event-log bit is set and the low byte of the troubleshooting options
    // is not zero.
    if ((PlvEventLogOptions & EventLogCreates) == 0 || (PlvTroubleshootOptions & 0xFF) == 0)
        return;
    // A create that got as far as making its open is logged with the open's own name, attributes
    // and process. Otherwise the name asked for is used and those columns are 0.
    PlvFobxExtension* Open = RxContext_GetFobxExtension(C.RxContext);
    ULONG FileObject = (ULONG)(ULONG_PTR)C.RxContext->pRelevantFileObject;
    if (Open != NULL)
        PLVSYSLOGPRINTF(u"MRxCreate", Status, (ULONG)(ULONG_PTR)Open->WorkFileHandle,
                        Open->BasicInfo.FileAttributes & 0xFF, C.D.CreateAction, (ULONG)Open->ProcessId, FileObject,
                        "OPT=%X ACC=%X DP=%X ATTR=%X USER=%X; %wZ\\%s", C.Params->CreateOptions,
                        C.Params->DesiredAccess, C.D.Disposition, C.Params->FileAttributes, C.UserFlags, &C.Parent,
                        Open->NameUtf8);
    else
        PLVSYSLOGPRINTF(u"MRxCreate", Status, 0, 0, C.D.CreateAction, 0, FileObject,
                        "OPT=%X ACC=%X DP=%X ATTR=%X USER=%X; %wZ\\%wZ", C.Params->CreateOptions,
                        C.Params->DesiredAccess, C.D.Disposition, C.Params->FileAttributes, C.UserFlags, &C.Parent,
                        &C.Last);
}

// A lock this create took does not outlive a create that failed.
void ReleaseLock(CreateCall& C)
{
    // The unlock call works by handle text, so without one there is nothing to release.
    if (C.Handle.Length == 0)
        return;
    // If the unlock fails the object is still locked, so the cache is left saying so. Only a
    // successful unlock restores the earlier attributes and sets the owner back to 0.
    if (!NT_SUCCESS(PlvNetLockLVObjectWithRelogin(C.RxContext, C.Handle.Buffer, FALSE)))
        return;
    PlvEntryChanges Changes = {NULL, -1, C.PriorAttributes, 0, 0, NULL};
    PlvDirectoryCache_UpdateByHandleForContext(C.State, C.RxContext, &C.Handle, &Changes);
    PlvReportChangeForFcb(C.Session, &C.Name, FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_ACTION_MODIFIED);
}

}  // namespace

// Gathers the request into a CreateCall, sends it to CreateLocal or Decide by the kind of share,
// and calls the continuation if a decision was reached. Each path, failed or not, leaves through
// the one exit that releases the lock, reports the action, writes the log line and frees the
// strings and the entry.
NTSTATUS PlvMRxCreate(PRX_CONTEXT RxContext)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // Zeroed so that Entry is NULL and Go, Done and LockedHere are FALSE; the exit below depends
    // on this when a create is turned away early.
    CreateCall C = {};
    PMRX_NET_ROOT NetRoot = RxContext->pFcb != NULL ? RxContext->pFcb->pNetRoot : NULL;
    AString Dump;
    AString_Init(&Dump);
    AString_Init(&C.Handle);
    AString_Init(&C.Parent);
    C.RxContext = RxContext;
    C.State = PlvDevice;
    C.Session = RxContext_GetMapSession(RxContext);
    C.Params = &RxContext->Create.NtCreateParameters;
    C.Name = *RxContext_GetRemainingName(RxContext);
    C.Last = PlvCreate_LastComponent(&C.Name);
    C.Requested = C.D.Disposition = C.Params->Disposition;
    C.UserFlags = RxContext_GetUserFlags(C.State, RxContext);
    C.D.Params = C.Params;
    C.D.Name = &C.Name;
    C.D.FileType = FileTypeFile;
    C.D.CreateAction = FILE_DOES_NOT_EXIST;
    C.D.PathDepth = PlvPath_Depth(&C.Name);
    Process_GetCurrentImageName(C.Image, sizeof C.Image);
    if (PlvDumpCreateParameters(C.Params->Disposition, C.Params->CreateOptions, C.Params->DesiredAccess,
                                C.Params->ShareAccess, C.Params->FileAttributes, &Dump))
        PlvLog_Printf(TRACE_WORK_FILE, 2, "%Z", &Dump);

    // Only disk and wildcard net roots with a map session are handled. The steps use C.Session
    // without checking it again.
    if (NetRoot == NULL || C.Session == NULL || (NetRoot->Type != NET_ROOT_DISK && NetRoot->Type != NET_ROOT_WILD)) {
        Status = STATUS_NOT_IMPLEMENTED;
        goto out;
    }
    if (C.Session->NetRootKind == PlvNetRoot_SubmissionBoxes || C.Session->NetRootKind == PlvNetRoot_OfflineFiles) {
        Status = CreateLocal(C);
        goto out;
    }
    Status = Decide(C);
    // Done means the open by id already made its open, so running the continuation would make a
    // second one.
    if (!NT_SUCCESS(Status) || C.Done || !C.Go)
        goto out;
    // Set only now because the steps may have replaced the entry: a pointer taken earlier could
    // refer to a freed one. All three stay owned by C and are freed after the continuation
    // returns.
    C.D.ParentHandle = &C.Parent;
    C.D.HandleText = &C.Handle;
    C.D.Entry = C.Entry;
    Status = PlvCreateContinuation(RxContext, &C.D);

out:
    // Covers a failed continuation as well as a failed decision. It has to run before Handle and
    // Parent are freed, as the unlock uses the handle text.
    if (!NT_SUCCESS(Status) && C.LockedHere)
        ReleaseLock(C);
    if (!NT_SUCCESS(Status))
        RxContext->Create.ReturnedCreateInformation = C.D.CreateAction;
    // Also before the strings are freed, since the line prints Parent.
    WriteEventLine(C, Status);
    AString_Free(&Dump);
    AString_Free(&C.Handle);
    AString_Free(&C.Parent);
    Pool_Free(C.Entry);
    return Status;
}
