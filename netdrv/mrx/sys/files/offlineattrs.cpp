// The offline copy's attributes after a set-information change.
#include "offlineattrs.h"

#include "localstore.h"
#include "setfileinfo.h"

#include "devstate.h"
#include "direntlist.h"
#include "direntry.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "openrules.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

// The local file keeps the other attributes it has: only these two follow.
constexpr ULONG Replaced = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL;
// The .dirent fields written: the attributes (found in parent-path mode),
// and the lock owner after a lock change.
constexpr ULONG DirentFields = PLV_DIRENT_UPDATE_PARENT_PATH | PLV_DIRENT_UPDATE_ATTRIBUTES;
static_assert(DirentFields == 0x11);

}  // namespace

VOID PlvSetAttributes_MirrorOffline(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                                    ULONG Attributes, ULONG Change)
{
    PlvDeviceState* State = PlvDevice;
    PlvDirEntry* Entry = NULL;
    UString LocalPath{};
    HANDLE File = NULL;
    UNICODE_STRING Leaf = {0, 0, NULL}, Handle, Object;
    PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    if (PlvAddOfflineShare == 0 || (Change & PLV_SETINFO_CHANGE_ATTRIBUTES) == 0 ||
        (Open->OpenKind != PlvOpenKind_ServerObject && Open->OpenKind != PlvOpenKind_LocalOnly) || Path == NULL ||
        !UniStr_GetFileName(Path, &Leaf) || Leaf.Length == 0)
        goto Exit;
    if (!NT_SUCCESS(PlvLocalStore_BuildEntry(State, RxContext, &Leaf, 0, FALSE, &Entry, &LocalPath)) ||
        Entry == NULL)
        goto Exit;
    // An offline copy of another object that happens to have the name keeps
    // its own attributes.
    Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    RtlInitUnicodeString(&Object, Fcb->ObjectHandle);
    if (Handle.Length == 0 || !UniStr_Equal(&Handle, &Object, FALSE))
        goto Exit;
    File = Filesys_Open(LocalPath.Buffer, FSOPEN_WRITE_ATTRIBUTES);
    if (File == NULL)
        goto Exit;
    Filesys_SetAttributes(File, Replaced, Attributes & ~PLV_ATTRIBUTES_PRIVATE);
    Entry->Attributes = Attributes;
    {
        ULONG Fields = DirentFields;
        if ((Change & (PLV_SETINFO_CHANGE_LOCKED | PLV_SETINFO_CHANGE_UNLOCKED)) != 0) {
            Entry->LockOwnerId = (Change & PLV_SETINFO_CHANGE_LOCKED) != 0 ? RxContext_GetUserNumber(RxContext) : 0;
            Fields |= PLV_DIRENT_UPDATE_LOCK_OWNER;
        }
        PlvDirentList_UpdateForFile(State, RxContext, &Handle, Fields, Entry);
    }
Exit:
    Filesys_Close(File);
    AString_Free(&LocalPath);
    Pool_Free(Entry);
}
