// The per-process check-in records and their list.
#include "checkininfo.h"

#include "editorcheckout.h"

#include "astring.h"
#include "buffers.h"
#include "devstate.h"
#include "direntry.h"
#include "eventlog.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "plvdircache.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

// The slot size counts the terminator, so a handle text has at most one character less.
constexpr ULONG HandleChars = PLV_OPEN_HANDLE_CHARS;

// Counts characters, not bytes: a Length of 10 gives 5. A missing string or buffer counts as 0,
// which lets callers skip the copy without testing the pointer again.
ULONG Chars(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0; }

PlvCheckinInfo* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvCheckinInfo, Link); }

// The caller holds PlvGlobalLock.
PlvCheckinInfo* FindNode(PlvDeviceState* State, ULONGLONG ProcessId)
{
    // The list is circular, so the walk ends when it is back at the head; an empty list ends at
    // once.
    for (PLIST_ENTRY Link = State->CheckinInfoList.Flink; Link != &State->CheckinInfoList; Link = Link->Flink)
        if (NodeOf(Link)->ProcessId == ProcessId)
            return NodeOf(Link);
    return NULL;
}

void CopyHandle(PWCHAR Field, PCWSTR Handle)
{
    // Clearing the whole field first removes the tail of a longer earlier text and keeps the last
    // character 0, which wcsncpy would not write for a text that fills the space.
    RtlZeroMemory(Field, HandleChars * sizeof(WCHAR));
    if (Handle != NULL)
        wcsncpy(Field, Handle, HandleChars - 1);
}

// Same document: the same handle text (case counts) when one is given,
// else the same path (case ignored).
BOOLEAN IsSameDocument(const PlvCheckinFileInfo* Record, ULONG MapHandle, PCWSTR Handle, PCUNICODE_STRING Path)
{
    // The map is compared first: the same handle text or path under another server map is another
    // document.
    if (Record->MapHandle != MapHandle)
        return FALSE;
    // A given handle decides alone. The path is not consulted, so a record stored without a handle
    // is not found by one, even when the paths agree.
    if (Handle != NULL && Handle[0] != 0)
        return wcsncmp(Record->ObjectHandle, Handle, HandleChars) == 0;
    UNICODE_STRING Stored;
    // Text begins with the path and its terminator, so this view ends before the parent handle.
    // The record's own handle plays no part here: a record that has one can still be found by
    // path.
    RtlInitUnicodeString(&Stored, Record->Text);
    UNICODE_STRING Given = {};
    if (Path != NULL && Path->Buffer != NULL)
        Given = *Path;
    return RtlEqualUnicodeString(&Stored, &Given, TRUE);
}

LONG FindRecord(PtrVector* Files, ULONG MapHandle, PCWSTR Handle, PCUNICODE_STRING Path)
{
    // The walk covers the capacity and skips NULL slots, so a gap does not hide the records after
    // it. A missing vector gives -1.
    for (LONG Index = 0; Files != NULL && Index < Files->Capacity; Index++) {
        auto* Record = (const PlvCheckinFileInfo*)Files->Items[Index];
        if (Record != NULL && IsSameDocument(Record, MapHandle, Handle, Path))
            return Index;
    }
    return -1;
}

ULONG MapHandleOf(const PlvMapSession* Session)
{
    // 0 stands for no map; SetCheckinInfo refuses to record under it.
    return Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
}

PCUNICODE_STRING NetRootNameOf(PRX_CONTEXT RxContext)
{
    PMRX_FCB Fcb = RxContext != NULL ? RxContext->pFcb : NULL;
    return Fcb != NULL && Fcb->pNetRoot != NULL ? Fcb->pNetRoot->pNetRootName : NULL;
}

// The file name of the event texts: the request's name.
PCUNICODE_STRING FileNameOf(PRX_CONTEXT RxContext)
{
    return RxContext != NULL && RxContext->pFcb != NULL ? RxContext_GetRemainingName(RxContext) : NULL;
}

// Both switches must be on: the event-log option and a non-zero low byte of the trace option.
BOOLEAN EventsOn() { return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0; }

}  // namespace

PlvCheckinFileInfo* PlvCheckinInfo_NewRecord(ULONG MapHandle, PCWSTR ObjectHandle, PCUNICODE_STRING Path,
                                             PCUNICODE_STRING Parent, PCUNICODE_STRING List)
{
    const ULONG PathChars = Chars(Path), ParentChars = Chars(Parent), ListChars = Chars(List);
    // Offsets count characters from the start of Text, terminators included. Path 12, parent 4 and
    // list 9 characters give ParentOffset 13, ListOffset 18 and TextChars 28; without the list
    // they give 13, 0 and 18.
    const ULONG ParentOffset = PathChars + 1;
    // A counted string holds at most 32767 characters, so ParentOffset is at most 32768 and fits
    // its USHORT. Only the list can pass the limit: 32768 + 32767 + 1 is 65536, and a cut offset
    // would read as 0, meaning no list.
    const ULONG ListOffset = ListChars != 0 ? ParentOffset + ParentChars + 1 : 0;
    const ULONG TextChars = ParentOffset + ParentChars + 1 + (ListChars != 0 ? ListChars + 1 : 0);
    // Two texts of the longest counted length put the list one past 16 bits.
    if (ListOffset > MAXUSHORT)
        return NULL;
    // The fixed part's size covers Text's own character and its padding.
    auto* Record =
        (PlvCheckinFileInfo*)Pool_Alloc(sizeof(PlvCheckinFileInfo) + (SIZE_T)TextChars * sizeof(WCHAR), PLV_TAG_MISC);
    if (Record == NULL)
        return NULL;
    Record->MapHandle = MapHandle;
    AString_Init(&Record->AuthCookie);
    CopyHandle(Record->ObjectHandle, ObjectHandle);
    Record->ParentOffset = (USHORT)ParentOffset;
    Record->ListOffset = (USHORT)ListOffset;
    // The block is zero-filled, so every text is terminated already.
    PWCHAR Area = Record->Text;
    if (PathChars != 0)
        RtlCopyMemory(Area, Path->Buffer, PathChars * sizeof(WCHAR));
    if (ParentChars != 0)
        RtlCopyMemory(Area + ParentOffset, Parent->Buffer, ParentChars * sizeof(WCHAR));
    if (ListChars != 0)
        RtlCopyMemory(Area + ListOffset, List->Buffer, ListChars * sizeof(WCHAR));
    return Record;
}

PlvCheckinFileInfo* PlvCheckinInfo_Build(PlvDeviceState* State, const PlvMapSession* Session,
                                         PCUNICODE_STRING NetRootName, PCUNICODE_STRING ParentHandle,
                                         PCWSTR ObjectHandle, PCUNICODE_STRING Path, BOOLEAN WithList)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return NULL;
    PlvDirEntry* Cached = NULL;
    UNICODE_STRING List = {};
    // The cached entry is looked up by handle, so without a handle there is no list to add. A
    // lookup that fails leaves List empty and the record is still built.
    if (WithList && ObjectHandle != NULL && ObjectHandle[0] != 0) {
        UNICODE_STRING Handle = UniStr_SlotView(ObjectHandle, HandleChars);
        if (NT_SUCCESS(PlvDirectoryCache_FindEntryInFolder(State, Session, NetRootName, &Handle, &Cached)))
            PackedString_GetUniStr(&List, &Cached->ParentHandles, PlvDirEntry_TextArea(Cached));
    }
    // List points into the cached entry, so the entry must live until its text has been copied
    // into the record.
    PlvCheckinFileInfo* Record =
        PlvCheckinInfo_NewRecord(Session->ServerMap->Handle, ObjectHandle, Path, ParentHandle, &List);
    Pool_Free(Cached);
    if (Record == NULL)
        return NULL;
    // A session without a cookie gives a record without one, but a failed copy gives up the whole
    // record, so that a lost cookie is not mistaken for none.
    if (Session->CookieText.Buffer != NULL && !AString_AssignAnsi(&Record->AuthCookie, &Session->CookieText)) {
        PlvCheckinInfo_FreeRecord(Record);
        return NULL;
    }
    PlvHandleNumber User;
    // The object number fills the low 32 bits and the type number the high 32: type 2 with number
    // 0x10 gives 0x0000000200000010. A user handle that does not parse leaves the key 0.
    if (HandleType_LookupCountedAnsi(&Session->UserHandle, &User))
        Record->UserObjectKey = (ULONGLONG)User.ObjectNumber | (ULONGLONG)User.TypeNumber << 32;
    return Record;
}

BOOLEAN SetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR ObjectHandle,
                       PCUNICODE_STRING Path)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvFcbExtension* FcbExt = RxContext_GetFcbExtension(RxContext);
    const ULONG MapHandle = MapHandleOf(Session);
    if (Open == NULL || FcbExt == NULL || MapHandle == 0)
        return FALSE;
    // A marked editor check-out is refused before anything is allocated, and this return writes no
    // event.
    if (PlvEditorCheckoutList_IsMarked(State, MapHandle, ObjectHandle, Open->ProcessId))
        return FALSE;
    NTSTATUS Status = STATUS_SUCCESS;
    BOOLEAN Recorded = FALSE;
    UNICODE_STRING Parent = UniStr_SlotView(FcbExt->ParentHandle, HandleChars);
    PlvCheckinFileInfo* Record = PlvCheckinInfo_Build(State, Session, NetRootNameOf(RxContext), &Parent, ObjectHandle,
                                                      Path, (FcbExt->FcbFlags & PLV_FCB_MULTI_PARENT) != 0);
    PlvCheckinInfo* NewNode = NULL;
    PtrVector* NewFiles = NULL;
    if (Record == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // Made before the lock: a new process needs them, the lock is not held
    // across an allocation that might fail half-way.
    NewNode = (PlvCheckinInfo*)Pool_Alloc(sizeof(PlvCheckinInfo), PLV_TAG_MISC);
    NewFiles = PtrVector_New();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Both the search and the change run under one hold of the lock, so two opens of the same
    // process cannot each add a node or a record for the same document.
    if (PlvCheckinInfo* Node = FindNode(State, Open->ProcessId)) {
        LONG Index = FindRecord(Node->Files, MapHandle, ObjectHandle, Path);
        if (Index >= 0) {
            auto* Old = (PlvCheckinFileInfo*)Node->Files->Items[Index];
            if (ObjectHandle != NULL && ObjectHandle[0] != 0)
                CopyHandle(Old->ObjectHandle, ObjectHandle);
            // The old cookie goes out with the new record's shell.
            AString Swap = Old->AuthCookie;
            // Swapping the cookies only moves them under the lock; the old one is freed with
            // Record at Exit, after the release.
            Old->AuthCookie = Record->AuthCookie;
            Record->AuthCookie = Swap;
            // The stored path, parent handle and list stay as first recorded.
            Old->UserObjectKey = Record->UserObjectKey;
            Recorded = TRUE;
        } else if (Node->Files != NULL && PtrVector_Add(Node->Files, Record, NULL) == S_OK) {
            // The vector owns the record now; clearing the pointer keeps Exit from freeing it.
            Record = NULL;
            Recorded = TRUE;
        }
    } else if (NewNode != NULL && NewFiles != NULL && PtrVector_Add(NewFiles, Record, NULL) == S_OK) {
        Record = NULL;
        NewNode->ProcessId = Open->ProcessId;
        NewNode->Files = NewFiles;
        // The node is linked only after its process and files are set, so a search cannot meet it
        // half filled.
        InsertHeadList(&State->CheckinInfoList, &NewNode->Link);
        NewNode = NULL;
        NewFiles = NULL;
        Recorded = TRUE;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Recorded)
        Status = STATUS_INSUFFICIENT_RESOURCES;

Exit:
    // Exit frees what did not go into the list: a record that was not added or was used for its
    // cookie, and the node and vector when the process already had a node.
    PlvCheckinInfo_FreeRecord(Record);
    if (NewFiles != NULL)
        PtrVector_Delete(&NewFiles);
    Pool_Free(NewNode);
    if (EventsOn())
        PLVSYSLOGPRINTF(u"SetCheckinInfo", Status, MapHandle, Open->BasicInfo.FileAttributes & 0xFF, Recorded, 0, 0,
                        "%S (%wZ)", ObjectHandle != NULL ? ObjectHandle : u"", FileNameOf(RxContext));
    return Recorded;
}

BOOLEAN PlvSetCheckinInfoForName(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                 PCANSI_STRING ObjectHandle, PCUNICODE_STRING Path)
{
    // The array starts zeroed and the conversion is given one character less, so the text stays
    // terminated.
    WCHAR Handle[HandleChars] = {};
    ULONG Bytes = 0;
    // The test is for STATUS_SUCCESS itself because ill-formed UTF-8 is reported as
    // STATUS_SOME_NOT_MAPPED, which is a success code. An empty handle skips the conversion, and
    // the document is then known by its path.
    if (ObjectHandle != NULL && ObjectHandle->Buffer != NULL && ObjectHandle->Length != 0 &&
        (RtlUTF8ToUnicodeN(Handle, sizeof Handle - sizeof(WCHAR), &Bytes, ObjectHandle->Buffer,
                           ObjectHandle->Length) != STATUS_SUCCESS))
        return FALSE;
    return SetCheckinInfo(State, RxContext, Open, Handle, Path);
}

BOOLEAN UnsetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONGLONG ProcessId, PCWSTR ObjectHandle,
                         PCUNICODE_STRING Path)
{
    const BOOLEAN HasHandle = ObjectHandle != NULL && ObjectHandle[0] != 0;
    // With neither text, the search would compare an empty path and could match a record stored
    // without a path.
    if (!HasHandle && Chars(Path) == 0)
        return FALSE;
    const ULONG MapHandle = MapHandleOf(RxContext_GetMapSession(RxContext));
    PlvCheckinFileInfo* Freed = NULL;
    PlvCheckinInfo* Emptied = NULL;
    LONG Index = -1;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCheckinInfo* Node = FindNode(State, ProcessId);
    if (Node != NULL) {
        Index = FindRecord(Node->Files, MapHandle, HasHandle ? ObjectHandle : NULL, Path);
        if (Index >= 0) {
            // The pointer is taken before the slot is given up, because the record is freed only
            // after the lock is released.
            Freed = (PlvCheckinFileInfo*)Node->Files->Items[Index];
            PtrVector_DetachAt(Node->Files, Index);
            PtrVector_Compact(Node->Files);
        }
        // An empty node is unlinked even when no record matched this call, so a process without
        // records does not stay in the list.
        if (Node->Files == NULL || Node->Files->Count == 0) {
            RemoveEntryList(&Node->Link);
            Emptied = Node;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    PlvCheckinInfo_FreeRecord(Freed);
    PlvCheckinInfo_Free(Emptied);
    // Node may have been freed just above, so from here it is only compared with NULL. An event
    // with index 0xFFFFFFFF tells that no record matched.
    if (EventsOn())
        PLVSYSLOGPRINTF(u"UnsetCheckinInfo", Node != NULL ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER, MapHandle,
                        (ULONG)Index, Node != NULL, 0, 0, "%S (%wZ)", HasHandle ? ObjectHandle : u"",
                        FileNameOf(RxContext));
    return Node != NULL;
}

BOOLEAN RemoveCheckinInfo(PlvDeviceState* State, HANDLE ProcessId, PlvCheckinInfo** Holder)
{
    *Holder = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The process id is widened to the 64-bit form in which the nodes keep it.
    PlvCheckinInfo* Node = FindNode(State, (ULONGLONG)(ULONG_PTR)ProcessId);
    if (Node != NULL)
        RemoveEntryList(&Node->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (EventsOn()) {
        // The node is the caller's now; nothing else reaches it.
        PlvCheckinFileInfo* First = NULL;
        // The event names just the first record in the vector, however many the node holds;
        // without one it shows map 0 and empty texts.
        for (LONG I = 0; Node != NULL && Node->Files != NULL && First == NULL && I < Node->Files->Capacity; I++)
            First = (PlvCheckinFileInfo*)Node->Files->Items[I];
        UNICODE_STRING Handle = {}, Path = {};
        if (First != NULL) {
            Handle = UniStr_SlotView(First->ObjectHandle, HandleChars);
            RtlInitUnicodeString(&Path, First->Text);
        }
        PLVSYSLOGPRINTF(u"RemoveCheckinInfo", Node != NULL ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER,
                        First != NULL ? First->MapHandle : 0, 0, 0, 0, 0, "%wZ (%wZ)", &Handle, &Path);
    }
    *Holder = Node;
    return Node != NULL;
}

void PlvCheckinInfoList_Clear(PlvDeviceState* State)
{
    LIST_ENTRY Taken;
    // A NULL link means that the list head was never set up, so there is nothing to take.
    if (State->CheckinInfoList.Flink == NULL)
        return;
    // The nodes are taken over to a local head first, so that they can be freed without holding
    // the lock.
    PlvDeviceState_TakeList(State, &State->CheckinInfoList, &Taken);
    while (!IsListEmpty(&Taken))
        PlvCheckinInfo_Free(NodeOf(RemoveHeadList(&Taken)));
}
