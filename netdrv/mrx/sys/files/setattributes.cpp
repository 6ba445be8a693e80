// The attribute engine of set file information: read-only as the server
// lock, hidden as the object's mark, and what follows a change.
#include "setfileinfo.h"

#include "offlineattrs.h"

#include "devstate.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "dirnotify.h"
#include "fileinfo.h"
#include "mapsession.h"
#include "objectops.h"
#include "objhandle.h"
#include "openrules.h"
#include "pathutil.h"
#include "propparse.h"
#include "serveropshooks.h"
#include "sethidden.h"
#include "userconfig.h"
#include "userflags.h"
#include "workfilelist.h"

namespace {

constexpr ULONG ReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr ULONG Normal = FILE_ATTRIBUTE_NORMAL;
constexpr ULONG Hidden = FILE_ATTRIBUTE_HIDDEN;
// What a console application sets to take the lock, and what it gets.
constexpr ULONG ConsoleLockRequest = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE | Normal;
constexpr ULONG ConsoleLocked = PLV_ATTRIBUTE_LOCKED | Normal;
static_assert(ConsoleLockRequest == 0x20A0 && ConsoleLocked == 0x1000080);

constexpr ULONG ChangeAttributes = PLV_SETINFO_CHANGE_ATTRIBUTES;
constexpr ULONG ChangeLocked = PLV_SETINFO_CHANGE_LOCKED;
constexpr ULONG ChangeUnlocked = PLV_SETINFO_CHANGE_UNLOCKED;
constexpr ULONG ChangeConsole = PLV_SETINFO_CHANGE_CONSOLE;
// The console bit is kept from the directory cache; ApplyChange reads it to decide on the activity
// post.
constexpr ULONG ChangeCacheBits = ~ChangeConsole;

// Change report of an attribute change: attributes and last write.
constexpr ULONG NotifyFilter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr ULONG ActivityAttributes = 200;

// One attribute request: A the new attributes, Change the change bits.
struct AttributeChange {
    PRX_CONTEXT RxContext;
    PlvFcbExtension* Fcb;
    PlvFobxExtension* Open;
    // Attributes before the request, kept apart because ApplyChange overwrites the open's copy and
    // still compares old with new.
    ULONG Current;
    ULONG A;
    // Zero at the end means that nothing is stored or reported; the lock bits are added only after
    // the server call has succeeded.
    ULONG Change;
};

NTSTATUS Lock(AttributeChange& R, BOOLEAN On)
{
    return PlvNetLockLVObjectWithRelogin(R.RxContext, R.Fcb->ObjectHandle, On);
}

// This road gives locks up but takes none. A request of 0x1 on a locked normal file (0x1000080)
// unlocks it on the server and stores 0x1; an unlocked normal file is just noted as read-only, and
// one already read-only is left as it is. Normal asked of a read-only file is refused.
NTSTATUS PrivilegedRules(AttributeChange& R)
{
    NTSTATUS Status = STATUS_SUCCESS;
    if (R.A & ReadOnly) {
        if (R.Current & ReadOnly)
            goto Exit;
        if (!(R.Current & Normal))
            goto Exit;
        if (R.Current & PLV_ATTRIBUTE_LOCKED) {
            Status = Lock(R, FALSE);
            if (NT_SUCCESS(Status)) {
                R.Change |= ChangeAttributes | ChangeUnlocked;
                R.A &= ~PLV_ATTRIBUTE_LOCKED;
            }
            goto Exit;
        }
        R.Change |= ChangeAttributes;
    } else if ((R.A & Normal) && (R.Current & ReadOnly)) {
        Status = STATUS_ACCESS_DENIED;
    }
Exit:
    return Status;
}

// Applications that handle read-only themselves: the attribute is noted,
// the lock left alone.
void AppRules(AttributeChange& R)
{
    if (((R.A & Normal) && !(R.Current & Normal)) || ((R.A & ReadOnly) && !(R.Current & ReadOnly)))
        R.Change |= ChangeAttributes;
}

// The order of the tests matters: 0x20A0 also contains normal, so the exact comparison must come
// before the plain one, which takes no lock. On a file at 0x1, a request of 0x20A0 locks it and
// stores 0x1000080, while 0x80 just notes the attribute.
NTSTATUS ConsoleRules(AttributeChange& R)
{
    NTSTATUS Status = STATUS_SUCCESS;
    if ((R.A & ReadOnly) && !(R.Current & ReadOnly)) {
        Status = Lock(R, FALSE);
        if (NT_SUCCESS(Status)) {
            R.Change |= ChangeConsole | ChangeAttributes | ChangeUnlocked;
            R.A &= ~(PLV_ATTRIBUTE_LOCKED | Normal);
        }
    } else if (R.A == ConsoleLockRequest && !(R.Current & Normal)) {
        Status = Lock(R, TRUE);
        if (NT_SUCCESS(Status)) {
            R.Change |= ChangeConsole | ChangeAttributes | ChangeLocked;
            R.A = ConsoleLocked;
        }
    } else if ((R.A & Normal) && !(R.Current & Normal)) {
        R.Change |= ChangeAttributes;
    }
    return Status;
}

// The lock holder recorded in the open decides here, not the current attributes. For user 7 and no
// holder, 0x80 takes the lock and stores 0x1000080; ApplyChange then records 7, so a later 0x1
// through the same open unlocks again. Another user's lock refuses both directions, and asking for
// the state that already holds succeeds without a change.
NTSTATUS OtherRules(AttributeChange& R)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Holder = R.Open->LockOwnerId;
    if (R.A & ReadOnly) {
        R.A &= ~Normal;
        if (PlvMRxIsSessionUser(R.RxContext, Holder)) {
            Status = Lock(R, FALSE);
            if (NT_SUCCESS(Status)) {
                R.Change |= ChangeAttributes | ChangeUnlocked;
                R.A &= ~PLV_ATTRIBUTE_LOCKED;
            }
        } else if (Holder != 0) {
            Status = STATUS_ACCESS_DENIED;
        }
    } else if (R.A & Normal) {
        if (Holder != 0) {
            if (!PlvMRxIsSessionUser(R.RxContext, Holder))
                Status = STATUS_ACCESS_DENIED;
        } else {
            Status = Lock(R, TRUE);
            if (NT_SUCCESS(Status)) {
                R.Change |= ChangeAttributes | ChangeLocked;
                R.A |= PLV_ATTRIBUTE_LOCKED;
            }
        }
    }
    return Status;
}

// The first group whose condition holds decides.
NTSTATUS LockRules(AttributeChange& R)
{
    PlvFobxExtension* Open = R.Open;
    // Tested first, so a privileged user's request never takes a lock, whatever the application.
    if (PlvMRxIsPrivileged(R.RxContext, Open->OwnerId))
        return PrivilegedRules(R);
    // SilentCheckinApp selects the test: by AppClass when it is set, by image name when it is not.
    // A silent open with AppClass 0 therefore goes on to the console and general rules.
    if ((Open->SilentCheckinApp && Open->AppClass != 0) ||
        (!Open->SilentCheckinApp && RxContext_IsSeqWriteApp(R.RxContext, Open->ImageName))) {
        AppRules(R);
        return STATUS_SUCCESS;
    }
    if (Open->ConsoleApp)
        return ConsoleRules(R);
    return OtherRules(R);
}

// The hidden state of a document or folder follows A. *SkipLock: a request
// that keeps the read-only state as it is.
NTSTATUS HiddenRules(AttributeChange& R, PBOOLEAN SkipLock)
{
    NTSTATUS Status = STATUS_SUCCESS;
    *SkipLock = FALSE;
    // A missing hidden bit counts as a request to unhide: 0x80 on an object at 0x82 clears the
    // mark.
    BOOLEAN Hide = (R.A & Hidden) && !(R.Current & Hidden);
    BOOLEAN Unhide = !(R.A & Hidden) && (R.Current & Hidden);
    if (!Hide && !Unhide)
        goto Exit;
    if (Unhide)
        Status = PlvNetSetProp(R.RxContext, R.Open, R.Fcb->ObjectHandle, PLV_CLIENT_DATA_PROP, "");
    else if (RxContext_HasUserFlag(PlvDevice, R.RxContext, PLV_USER_DIRECT_HIDDEN_MARK))
        Status = PlvNetSetProp(R.RxContext, R.Open, R.Fcb->ObjectHandle, PLV_CLIENT_DATA_PROP, PLV_CLIENT_DATA_HIDDEN);
    else
        Status = PlvSetHiddenAttributeProp(R.RxContext, R.Fcb, R.Open);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Without the skip set below, hiding a normal, unlocked file (0x82 on 0x80) would go on to
    // LockRules, where OtherRules takes the lock for a request with normal.
    R.Change |= ChangeAttributes;
    *SkipLock = ((R.A & ReadOnly) && (R.Current & ReadOnly)) || ((R.A & Normal) && (R.Current & Normal));
Exit:
    return Status;
}

// What follows a change the call made.
void ApplyChange(AttributeChange& R)
{
    PRX_CONTEXT RxContext = R.RxContext;
    PlvFobxExtension* Open = R.Open;
    if (R.Change & (ChangeLocked | ChangeUnlocked))
        UserConfig_AddFileEvent(PlvDevice, RxContext, R.Fcb->ObjectHandle, Open->NameUtf8, PLV_FILE_EVENT_LAST_WRITE,
                                NULL);
    // Done before the open is passed on below; OtherRules and PlvMRxMayModifyOpen read this number
    // to tell whose lock it is.
    if (R.Change & ChangeLocked)
        Open->LockOwnerId = RxContext_GetUserNumber(RxContext);
    else if (R.Change & ChangeUnlocked)
        Open->LockOwnerId = 0;
    Open->BasicInfo.FileAttributes = R.A;
    PlvWorkFileList_SetFlags(PlvDevice, RxContext_GetVNetRoot(RxContext), Open, PLV_WORK_SET_LOCKED);
    UNICODE_STRING Handle, Name = {0, 0, NULL};
    RtlInitUnicodeString(&Handle, R.Fcb->ObjectHandle);
    PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    if (Path != NULL)
        UniStr_GetFileName(Path, &Name);
    PlvDirectoryCache_UpdateEntry(PlvDevice, RxContext, &Handle, &Name, Open, R.Change & ChangeCacheBits);
    PlvReportChangeForFcb(RxContext_GetMapSession(RxContext), Path, NotifyFilter, FILE_ACTION_MODIFIED);
    // Hiding (0x80 to 0x82) flips a shown bit and posts; a lock taken by OtherRules (0x80 to
    // 0x1000080) flips neither, so only the console bit makes a lock change post by itself.
    const ULONG Shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (((R.A ^ R.Current) & Shown) != 0 || (R.Change & ChangeConsole) != 0)
        ServerOpHooks_PostForRxContext(RxContext, ActivityAttributes, R.A, (ULONG)Open->ProcessId, R.Current, 0);
}

}  // namespace

// Checks the open and the request, lets HiddenRules and LockRules talk to the server, and applies
// the outcome locally only if they succeeded. An open in a local folder succeeds here without any
// change.
NTSTATUS PlvMRxSetFileAttributes(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                                 ULONG Attributes)
{
    NTSTATUS Status = STATUS_SUCCESS;
    AttributeChange R = {RxContext, Fcb, Open, Open->BasicInfo.FileAttributes, Attributes, 0};
    if (Open->OpenKind == PlvOpenKind_LocalFolder)
        goto Exit;
    if (Open->OpenKind == PlvOpenKind_PseudoFile || Fcb == NULL) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    // Read-only wins when both are given, 0x81 becoming 0x1, so the rules below never see the two
    // together.
    if ((R.A & ReadOnly) && (R.A & Normal))
        R.A &= ~Normal;
    if (!(Open->DesiredAccess & FILE_WRITE_ATTRIBUTES)) {
        Status = STATUS_NETWORK_ACCESS_DENIED;
        goto Exit;
    }
    // Either bit makes the whole request succeed without effect, even if it also asks for hidden
    // or read-only.
    if (R.A & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        goto Exit;
    {
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
        if (Open->ObjectType == PLV_OBJECT_TYPE_DOCUMENT || ClassList_IsFolderForContext(PlvDevice, &Handle, RxContext)) {
            BOOLEAN SkipLock;
            Status = HiddenRules(R, &SkipLock);
            if (NT_SUCCESS(Status) && !SkipLock)
                Status = LockRules(R);
        } else if (Open->OpenKind == PlvOpenKind_Hidden && !(R.A & Hidden) &&
                   !RxContext_HasUserFlag(PlvDevice, RxContext, PLV_USER_DIRECT_HIDDEN_MARK)) {
            // For other object types only unhiding is served, and only on opens of the hidden
            // kind; the lock rules do not apply to them.
            Status = PlvClearHiddenAttributeProp(RxContext, Fcb, Open);
            if (NT_SUCCESS(Status))
                R.Change |= ChangeAttributes | PLV_SETINFO_CHANGE_UNHIDDEN;
        }
    }
    // A successful request that changed nothing ends here, with no cache update, change report or
    // offline mirroring.
    if (NT_SUCCESS(Status) && R.Change != 0) {
        ApplyChange(R);
        PlvSetAttributes_MirrorOffline(RxContext, Fcb, Open, R.A, R.Change);
    }
Exit:
    return Status;
}
