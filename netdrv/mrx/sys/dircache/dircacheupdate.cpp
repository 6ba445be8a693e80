/*
 * Changes single cached entries after local operations: it adds created objects, applies writes,
 * locks, renames and moves, keeps member counts and stamps, and removes entries. The public
 * routines mostly resolve the net root and session, take PlvGlobalLock, find the folder and then
 * the child, and change it there. An entry's texts lie inside its own block, so a shorter text is
 * written in place while a longer one needs a new block that replaces the old. After such a
 * replacement every pointer and text view into the old block is dead. Name and parent changes must
 * also reach the folder's index.
 */
#include "dircacheupdate.h"

#include "astring.h"
#include "dircachectl.h"
#include "dircachepriv.h"
#include "handlenames.h"
#include "nfcache.h"
#include "openfile.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "textutil.h"

namespace {

// A NULL pointer, a NULL buffer and a zero length all count as empty, so callers can pass on
// optional texts unchecked.
BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Buffer == NULL || Text->Length == 0; }

// Length is in bytes: 10 bytes are 5 characters.
ULONG Chars(PCUNICODE_STRING Text) { return IsEmpty(Text) ? 0 : Text->Length / sizeof(WCHAR); }

// Converts a system time in 100 ns units. TIME_FIELDS goes down to milliseconds, so converting
// back can give a slightly earlier value than the one passed in.
void SetTime(TIME_FIELDS* Fields, LONGLONG Time)
{
    LARGE_INTEGER Value;
    Value.QuadPart = Time;
    RtlTimeToTimeFields(&Value, Fields);
}

// 0 keeps a time, and so do -1 and -2 (the handle's own stop and resume of
// its updates).
void SetGivenTimes(PlvDirEntry* Entry, const FILE_BASIC_INFORMATION* Times)
{
    // Pairs each time of the entry with the one given, so that one test serves all four.
    const struct {
        TIME_FIELDS* Kept;
        const LARGE_INTEGER& Given;
    } Pairs[] = {{&Entry->CreationTime, Times->CreationTime},
                 {&Entry->LastAccessTime, Times->LastAccessTime},
                 {&Entry->LastWriteTime, Times->LastWriteTime},
                 {&Entry->ChangeTime, Times->ChangeTime}};
    for (const auto& Pair : Pairs)
        if (Pair.Given.QuadPart > 0)
            SetTime(Pair.Kept, Pair.Given.QuadPart);
}

// Mode decides the new stamp. PLV_STAMP_CONFIRMED clears it. Another nonzero mode is an offset in
// seconds from Now, so 30 gives a stamp half a minute ahead. Mode 0 stamps the entry with Now, but
// only if it has no stamp yet, so a repeated call does not move an earlier one. The cast makes the
// multiplication run in 64 bits.
void SetStamp(PlvDirEntry* Entry, LONG Mode, LONGLONG Now)
{
    if (Mode == PLV_STAMP_CONFIRMED)
        Entry->CacheStamp = 0;
    else if (Mode != 0)
        Entry->CacheStamp = Now + (LONGLONG)Mode * PLV_DIRCACHE_TICKS_PER_SECOND;
    else if (Entry->CacheStamp == 0)
        Entry->CacheStamp = Now;
}

// Carries SetStamp's two arguments through the single context pointer of DirIndex_VisitChildren.
struct StampVisit {
    LONG Mode;
    LONGLONG Now;
};
// The index visitor's way into SetStamp, so that the indexed and the plain walk in StampChildren
// stamp by the same rules.
void StampVisited(PlvCachedEntry* Child, PVOID Context)
{
    const StampVisit* Stamp = (const StampVisit*)Context;
    SetStamp(&Child->Entry, Stamp->Mode, Stamp->Now);
}

// The server number of the session's user ("User-" and the number); 0 without one.
ULONG SessionUserNumber(const PlvMapSession* Session)
{
    PlvHandleNumber Number;
    // No session, or a user handle that cannot be parsed, gives 0. Callers store the result as
    // lock owner or modifier, where 0 stands for nobody.
    if (Session == NULL || !HandleType_LookupCountedAnsi(&Session->UserHandle, &Number))
        return 0;
    return Number.ObjectNumber;
}

// An 8.3 name of the long name and the handle into Short (empty on entry).
BOOLEAN MakeShortName(PCUNICODE_STRING LongName, PCUNICODE_STRING Handle, UString* Short)
{
    // Stands in for a missing buffer, so that UString_MakeShortName gets a valid pointer along
    // with the count 0.
    static const WCHAR Empty[] = u"";
    return UString_MakeShortName(Short, IsEmpty(LongName) ? Empty : LongName->Buffer, Chars(LongName),
                                 IsEmpty(Handle) ? Empty : Handle->Buffer, Chars(Handle));
}

// Inserts a built entry at the head of its folder; the block is freed when
// the name cannot get a folder.
NTSTATUS InsertBuilt(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                     PlvCachedEntry* Node)
{
    // Node belongs to this routine from the call on: it ends up in the list or is freed, whatever
    // status comes back.
    BOOLEAN NameFits;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindOrAddFolder(State, NetRootName, Session, &NameFits);
    if (Folder != NULL) {
        InsertHeadList(&Folder->Children, &Node->Link);
        DirIndex_Add(Folder, Node);
        // Ownership has passed to the list, so the Pool_Free after the lock must not see the
        // block.
        Node = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Node);
    // Folder is just compared with NULL here. It must not be read any more, since the lock that
    // protects it has been released.
    if (Folder != NULL)
        return STATUS_SUCCESS;
    return NameFits ? STATUS_INSUFFICIENT_RESOURCES : STATUS_BAD_NETWORK_NAME;
}

// The fixed fields of a created object taken from an open (or its saved copy).
void TemplateFromOpen(PlvDirEntry* Template, const PlvFobxExtension* Open, LONGLONG Now)
{
    // Everything the open does not supply stays 0, including the text slots and the cache stamp.
    RtlZeroMemory(Template, sizeof *Template);
    const FILE_BASIC_INFORMATION& Basic = Open->BasicInfo;
    // The last write falls back to the current time. Creation and change time have no such
    // fallback and stay zero when the open does not know them.
    SetTime(&Template->LastWriteTime, Now);
    if (Basic.LastWriteTime.QuadPart != 0)
        SetTime(&Template->LastWriteTime, Basic.LastWriteTime.QuadPart);
    if (Basic.CreationTime.QuadPart != 0)
        SetTime(&Template->CreationTime, Basic.CreationTime.QuadPart);
    if (Basic.ChangeTime.QuadPart != 0)
        SetTime(&Template->ChangeTime, Basic.ChangeTime.QuadPart);
    // A last access a program gave the open is kept as its last write is;
    // the entry would otherwise show none.
    if (Open->TimesGiven && Basic.LastAccessTime.QuadPart != 0)
        SetTime(&Template->LastAccessTime, Basic.LastAccessTime.QuadPart);
    Template->Attributes = Basic.FileAttributes & ~PLV_ATTRIBUTE_WEB_CHECKOUTS;
    Template->OwnerId = Open->OwnerId;
    Template->ModifierId = Open->ModifierId;
    Template->ObjectType = (USHORT)Open->ObjectType;
    // Directories keep sizes, lock owner and version at 0; their AllocationSize serves as a member
    // count, which starts at 0 for a new one.
    if ((Basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Template->EndOfFile = Open->StandardInfo.EndOfFile.QuadPart;
        Template->AllocationSize = PlvDirEntry_AllocationFor(Template->EndOfFile);
        Template->LockOwnerId = Open->LockOwnerId;
        // A created document has at least version 1, even if the open never learned a number.
        Template->Version = Open->VersionNumber > 0 ? Open->VersionNumber : 1;
    }
}

// Builds the entry of a created object and adds it; the short name made is
// left in Short for the not-found cache.
NTSTATUS AddCreated(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                    const PlvDirEntry* Template, PCUNICODE_STRING Handle, PCUNICODE_STRING Parents,
                    PCUNICODE_STRING LongName, UString* Short)
{
    // Done first because the callers hand Short to the not-found cache afterwards, also when
    // building or inserting the entry fails.
    if (!MakeShortName(LongName, Handle, Short))
        return STATUS_INVALID_PARAMETER;
    PlvCachedEntry* Node = NULL;
    NTSTATUS Status = PlvDirEntry_Build(Template, Handle, Parents, LongName, Short, NULL, NULL, &Node);
    if (!NT_SUCCESS(Status))
        return Status;
    // Node is InsertBuilt's from here on, so there is nothing to free on failure.
    return InsertBuilt(State, Session, NetRootName, Node);
}

// The entry an UpdateEntry works on, under the lock.
PlvCachedEntry* UpdateTarget(PlvCachedFolder* Folder, PCUNICODE_STRING Handle, PCUNICODE_STRING Name, ULONG Flags)
{
    // An entry that is just receiving its handle cannot be found by it yet, so the search below
    // goes by name alone, ignoring case. In all other cases the handle leads, and the name counts
    // only when the handle is empty.
    if ((Flags & PLV_DIRUPDATE_HANDLE_RECEIVED) == 0)
        return DirCache_FindByHandleOrName(Folder, Handle, Name);
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        UNICODE_STRING Long = PlvDirEntry_Text(&Child->Entry, Child->Entry.LongName);
        if (RtlEqualUnicodeString(&Long, Name, TRUE))
            return Child;
    }
    return NULL;
}

// Rebuilds *Entry with other strings; the new block takes its place. The
// old entry stays on failure.
NTSTATUS Rebuild(PlvCachedEntry** Entry, PCUNICODE_STRING Handle, PCUNICODE_STRING Parents, PCUNICODE_STRING Long,
                 PCUNICODE_STRING Short, const LARGE_INTEGER* Time)
{
    // Old serves as the template for the fixed fields, and its Title is carried over, since
    // callers pass the other four texts only.
    const PlvDirEntry* Old = &(*Entry)->Entry;
    UNICODE_STRING Title = PlvDirEntry_Text(Old, Old->Title);
    PlvCachedEntry* New = NULL;
    NTSTATUS Status = PlvDirEntry_Build(Old, Handle, Parents, Long, Short, &Title, Time, &New);
    if (NT_SUCCESS(Status)) {
        // The texts passed in are often views into the old block. They stay readable until this
        // call frees it, so the new block has to be complete before. Callers must fetch their
        // record pointer again from *Entry.
        DirCache_Replace(*Entry, New);
        *Entry = New;
    }
    return Status;
}

// The content change of an UpdateEntry.
void ApplyContent(PlvDirEntry* Entry, const PlvFobxExtension* Open, ULONG UserNumber, LONGLONG Now)
{
    const FILE_BASIC_INFORMATION& Basic = Open->BasicInfo;
    // A time the open does not know becomes the current time, since the content has just changed.
    SetTime(&Entry->LastWriteTime, Basic.LastWriteTime.QuadPart != 0 ? Basic.LastWriteTime.QuadPart : Now);
    SetTime(&Entry->LastAccessTime, Basic.LastAccessTime.QuadPart != 0 ? Basic.LastAccessTime.QuadPart : Now);
    Entry->EndOfFile = Open->StandardInfo.EndOfFile.QuadPart;
    Entry->AllocationSize = PlvDirEntry_AllocationFor(Entry->EndOfFile);
    // Tested as a signed number, so both 0 and a value like 0xFFFFFFFF, which is -1, make the
    // session's user the modifier.
    Entry->ModifierId = (LONG)Open->ModifierId > 0 ? Open->ModifierId : UserNumber;
    // A version number known to the open is taken as it is. Otherwise the cached one counts up,
    // from 4 to 5 for example, unless the entry is marked as having no version.
    if (Open->VersionNumber > 0)
        Entry->Version = Open->VersionNumber;
    else if (Entry->Version != PLV_VERSION_NONE)
        Entry->Version++;
}

// The changes of UpdateEntry's flags on the entry found, under the lock.
struct RenameTexts {
    // Both names are made by UpdateEntry before it takes the lock for the change, and they stay
    // empty when no rename is asked for.
    UString Long;
    UString Short;
};
// Applies the flags in a fixed order: handle, attributes, lock, content, rename, move. Entry is a
// local pointer that each Rebuild redirects to the new block, so the caller's own pointer may be
// dead on return. A failure does not undo the steps before it.
NTSTATUS ApplyFlags(PlvCachedEntry* Entry, PCUNICODE_STRING Handle, PCUNICODE_STRING NameSource,
                    const PlvFobxExtension* Open, ULONG Flags, ULONG UserNumber, const RenameTexts* Rename)
{
    LONGLONG NowValue = DirCache_Now();
    LARGE_INTEGER Now;
    Now.QuadPart = NowValue;
    Entry->Entry.CacheStamp = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    // Comes first because the rename below needs an entry that has an object handle.
    if (Flags & PLV_DIRUPDATE_HANDLE_RECEIVED) {
        UNICODE_STRING Parents = PlvDirEntry_Text(&Entry->Entry, Entry->Entry.ParentHandles);
        UNICODE_STRING Long = PlvDirEntry_Text(&Entry->Entry, Entry->Entry.LongName);
        UNICODE_STRING Short = PlvDirEntry_Text(&Entry->Entry, Entry->Entry.ShortName);
        Status = Rebuild(&Entry, Handle, &Parents, &Long, &Short, &Now);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    // Taken only now, because the rebuild above may have freed the block the entry was in.
    PlvDirEntry* Record = &Entry->Entry;
    if (Flags & PLV_DIRUPDATE_ATTRIBUTES)
        Record->Attributes = Open->BasicInfo.FileAttributes;
    // If both lock flags are set, locking wins.
    if (Flags & PLV_DIRUPDATE_LOCKED) {
        Record->LockOwnerId = UserNumber;
        SetTime(&Record->LastAccessTime, NowValue);
    } else if (Flags & PLV_DIRUPDATE_UNLOCKED) {
        Record->LockOwnerId = 0;
        SetTime(&Record->LastAccessTime, NowValue);
    }
    if (Flags & PLV_DIRUPDATE_CONTENT)
        ApplyContent(Record, Open, UserNumber, NowValue);

    // For the entry, the text in the open's ObjectHandle slot is the parent handle. The view
    // points into Open, not into the entry, so it survives a rebuild.
    UNICODE_STRING NewParents = UniStr_SlotView(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    BOOLEAN Move = (Flags & PLV_DIRUPDATE_MOVE) != 0;
    // An entry without a long name or handle, or a rename for which no short name could be made,
    // skips the rename but still goes through the move below.
    if ((Flags & PLV_DIRUPDATE_RENAME) && Record->LongName.Length != 0 && Record->ObjectHandle.Length != 0 &&
        Rename->Short.Length != 0) {
        UNICODE_STRING OldHandle = PlvDirEntry_Text(Record, Record->ObjectHandle);
        UNICODE_STRING OldParents = PlvDirEntry_Text(Record, Record->ParentHandles);
        // A longer text never fits in place; the short name sits in front of the Title.
        // The rebuilt entry keeps the old LastWriteTime and takes a move at once.
        if (Rename->Long.Length > Record->LongName.Length || Rename->Short.Length > Record->ShortName.Length) {
            // Worked out before the rebuild, because Record points into the block that Rebuild
            // frees. With 16 bytes of cached name, a new one of 20 bytes comes this way, while one
            // of 12 is written in place below.
            SHORT Depth = Move ? PlvPath_Depth(NameSource) : Record->PathDepth;
            Status = Rebuild(&Entry, &OldHandle, Move ? &NewParents : &OldParents, &Rename->Long, &Rename->Short,
                             NULL);
            if (NT_SUCCESS(Status))
                Entry->Entry.PathDepth = Depth;
            return Status;
        }
        PlvDirEntry_ShortenInPlace(Record, &Record->LongName, &Rename->Long);
        PlvDirEntry_ShortenInPlace(Record, &Record->ShortName, &Rename->Short);
        SetTime(&Record->LastWriteTime, NowValue);
    }
    if (Move) {
        // Set while Record is still valid; the rebuild below may free its block. On a move
        // NameSource is the full path, so its depth is the new depth.
        Record->PathDepth = PlvPath_Depth(NameSource);
        // The new parent text can be written over the old one only if it is no longer than that.
        if (NewParents.Length <= Record->ParentHandles.Length) {
            PlvDirEntry_ShortenInPlace(Record, &Record->ParentHandles, &NewParents);
        } else {
            // Views of the current texts, taken after a possible rename in place, so the rebuilt
            // entry gets the new names.
            UNICODE_STRING Own = PlvDirEntry_Text(Record, Record->ObjectHandle);
            UNICODE_STRING Long = PlvDirEntry_Text(Record, Record->LongName);
            UNICODE_STRING Short = PlvDirEntry_Text(Record, Record->ShortName);
            Status = Rebuild(&Entry, &Own, &NewParents, &Long, &Short, NULL);
        }
    }
    // Names and parents shortened in place move the entry in the index.
    DirIndex_ReplaceEntry(Entry, Entry);
    return Status;
}

// The RX context's net root, with the level test of the update operations.
BOOLEAN ContextRoot(PRX_CONTEXT RxContext, PlvRequestRoot* Root)
{
    // Root is filled only when this returns TRUE. Callers answer FALSE with STATUS_NO_SUCH_FILE,
    // so a cache that is off looks like an entry that is not cached.
    return DirCache_IsOn() && PlvRequestRoot_Get(RxContext, Root);
}

// The tag " [" + handle + "]" into Tag (empty on entry).
BOOLEAN MakeTag(PCUNICODE_STRING Handle, UString* Tag)
{
    // For a handle "Doc-7" this gives " [Doc-7]", eight characters with the leading blank.
    return UString_Assign(Tag, u" [", 2) && UString_AppendUniStr(Tag, Handle) && UString_Append(Tag, u"]", 1);
}

// The position of Tag in Name, -1 when it is not there.
LONG FindText(PCUNICODE_STRING Name, PCUNICODE_STRING Tag)
{
    ULONG NameChars = Chars(Name), TagChars = Chars(Tag);
    // An empty tag would match at position 0, hence the first test. Adding on the left instead of
    // subtracting on the right keeps a tag longer than the name from wrapping the unsigned count.
    // The comparison is exact, case included.
    for (ULONG I = 0; TagChars != 0 && I + TagChars <= NameChars; I++) {
        if (RtlCompareMemory(Name->Buffer + I, Tag->Buffer, Tag->Length) == Tag->Length)
            return (LONG)I;
    }
    return -1;
}

// The shown or hidden form of one document's name into NewName (empty on entry).
NTSTATUS VisMapName(PCUNICODE_STRING Long, PCUNICODE_STRING Tag, ULONG Kind, UString* NewName)
{
    // Cuts the name into Head and Tail around the place of the tag, then joins them again with or
    // without it. A name already in the wanted form is refused with STATUS_INVALID_PARAMETER, so
    // the tag is never put in twice.
    LONG At = FindText(Long, Tag);
    UNICODE_STRING Head = *Long, Tail = {};
    if (Kind == PLV_VISMAP_HIDE) {
        if (At < 0)
            return STATUS_INVALID_PARAMETER;
        // For "Plan [Doc-7].txt" the tag starts at 4, so Head is "Plan" with 8 bytes. Tail starts
        // at character 12 and has 32 - 8 - 16 = 8 bytes, which leaves "Plan.txt".
        Head.Length = (USHORT)(At * sizeof(WCHAR));
        Tail.Buffer = Long->Buffer + At + Chars(Tag);
        Tail.Length = (USHORT)(Long->Length - Head.Length - Tag->Length);
    } else {
        if (At >= 0)
            return STATUS_INVALID_PARAMETER;
        UNICODE_STRING Stem, Extension;
        // The tag goes before the extension: "Plan.txt" becomes "Plan [Doc-7].txt". A name without
        // a dot keeps an empty Tail and gets the tag at its end.
        if (UniStr_SplitAtLastChar(Long, '.', &Stem, &Extension)) {
            Head = Stem;
            // One step back takes in the dot, which the split leaves out of Extension; the length
            // grows by one character to match.
            Tail.Buffer = Extension.Buffer - 1;
            Tail.Length = (USHORT)(Extension.Length + sizeof(WCHAR));
        }
    }
    // Length in a UNICODE_STRING is a 16-bit byte count, so the joined name and a terminator must
    // stay within 65535 bytes. The sum is formed in 32 bits so that it cannot wrap before the
    // test.
    if ((ULONG)Head.Length + Tail.Length + (Kind == PLV_VISMAP_SHOW ? Tag->Length : 0) + sizeof(WCHAR) > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    if (!UString_AssignUniStr(NewName, &Head) || (Kind == PLV_VISMAP_SHOW && !UString_AppendUniStr(NewName, Tag)) ||
        (Tail.Length != 0 && !UString_AppendUniStr(NewName, &Tail)))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// One document of ApplyVisMap, under the lock.
NTSTATUS ApplyVisMapTo(PlvCachedEntry* Child, ULONG Kind)
{
    // Handle and Long are views into the entry. The new name is therefore built in separate
    // storage before the entry is touched.
    PlvDirEntry* Entry = &Child->Entry;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    UString Tag, NewName;
    AString_Init(&Tag);
    AString_Init(&NewName);
    NTSTATUS Status = MakeTag(&Handle, &Tag) ? VisMapName(&Long, &Tag, Kind, &NewName) : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(Status)) {
        // Showing makes the name longer and takes this branch; hiding makes it shorter and works
        // in place. Rebuild redirects only the local Child, so the caller must not use its own
        // pointer afterwards.
        if (NewName.Length > Entry->LongName.Length) {
            LARGE_INTEGER Now;
            Now.QuadPart = DirCache_Now();
            UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
            UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
            Status = Rebuild(&Child, &Handle, &Parents, &NewName, &Short, &Now);
        } else {
            PlvDirEntry_ShortenInPlace(Entry, &Entry->LongName, &NewName);
            DirIndex_ReplaceEntry(Child, Child);
            Status = PlvDirEntry_Compact(Entry);
        }
    }
    // Reached on every path, since both strings were initialized before the first step that can
    // fail.
    AString_Free(&Tag);
    AString_Free(&NewName);
    return Status;
}

}  // namespace

// Adds the entry of an object created through an open, once that open is closed. The parent handle
// comes from the open's ObjectHandle slot, the object's own handle from the caller. Where the
// parent's naming asks for handles in names, the entry is stored under the name with the handle.
NTSTATUS PlvDirectoryCache_UpdateFromClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                           PCUNICODE_STRING Path, const PlvFobxExtension* Open)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    UNICODE_STRING FileName;
    if (Handle == NULL || Open == NULL || !PlvRequestRoot_Get(RxContext, &Root) || !UniStr_GetFileName(Path, &FileName))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Parents = UniStr_SlotView(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    UString Unique, Short;
    AString_Init(&Unique);
    AString_Init(&Short);
    UNICODE_STRING LongName = FileName;
    ULONG Naming = PlvNotifyFilterForContext(State, RxContext, &Parents, PLV_NAMING_BIT_SETS);
    // A name that already carries a bracketed handle is left alone, or it would get a second one.
    // If no unique name can be made, the plain file name is used.
    if ((Naming & PLV_NAMING_HANDLES) != 0 && !UniStr_ParseBracketHandle(&FileName, NULL, NULL) &&
        NT_SUCCESS(PlvItem_MakeUniqueName(Open->StandardInfo.Directory, &FileName, Handle, &Unique)))
        LongName = Unique;

    PlvDirEntry Template;
    TemplateFromOpen(&Template, Open, DirCache_Now());
    SHORT Depth = PlvPath_Depth(Path);
    // A path that yields depth 0 leaves the depth the open recorded.
    Template.PathDepth = Depth != 0 ? Depth : Open->PathDepth;
    NTSTATUS Status = AddCreated(State, Root.Session, Root.NetRootName, &Template, Handle, &Parents, &LongName, &Short);
    // Done whatever Status is: the object exists now, so a remembered miss for its handle or names
    // would hide it. The plain file name is passed, not the one extended with the handle.
    PlvNFDircache_RemoveFromContext(State, RxContext, Handle, &FileName, &Short);
    AString_Free(&Unique);
    AString_Free(&Short);
    return Status;
}

// The check-in counterpart of UpdateFromClose, for callers that have a session and net root
// instead of an RX context. The file name is stored as given, without the naming test.
NTSTATUS PlvDirectoryCache_UpdateFromCheckin(PlvDeviceState* State, const PlvMapSession* Session,
                                             PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                             PCUNICODE_STRING FileName, const PlvFobxExtension* Record)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    if (NetRootName == NULL || Handle == NULL || FileName == NULL || Record == NULL)
        return STATUS_INVALID_PARAMETER;
    // As with an open, the saved copy's ObjectHandle slot supplies the parent handle.
    UNICODE_STRING Parents = UniStr_SlotView(Record->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    PlvDirEntry Template;
    TemplateFromOpen(&Template, Record, DirCache_Now());
    UString Short;
    AString_Init(&Short);
    NTSTATUS Status = AddCreated(State, Session, NetRootName, &Template, Handle, &Parents, FileName, &Short);
    PlvNFDircache_Remove(State, Session, NetRootName, Handle, FileName, &Short);
    AString_Free(&Short);
    return Status;
}

// Adds the entry of an object whose close was carried out later, when there is no open left to
// read from. The template is therefore filled from Values, where NULL times and -1 mark what is
// not known.
NTSTATUS PlvDirectoryCache_UpdateFromDeferredClose(PlvDeviceState* State, const PlvMapSession* Session,
                                                   PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parents,
                                                   PCUNICODE_STRING Handle, PCUNICODE_STRING FileName,
                                                   const PlvDeferredCloseValues* Values)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    if (NetRootName == NULL || Handle == NULL || FileName == NULL || Values == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN Folder = (Values->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    WCHAR HandleText[PLV_OPEN_HANDLE_CHARS] = {};
    // The array starts zeroed and the length must be smaller than its size, so the copy always
    // ends in a zero. A longer handle leaves the text empty.
    if (Chars(Handle) < ARRAYSIZE(HandleText))
        RtlCopyMemory(HandleText, Handle->Buffer, Handle->Length);
    PlvDirEntry Template;
    RtlZeroMemory(&Template, sizeof Template);
    SetTime(&Template.LastWriteTime, DirCache_Now());
    // The current time set above stands only if no last write was given.
    if (Values->LastWriteTime != NULL)
        SetTime(&Template.LastWriteTime, Values->LastWriteTime->QuadPart);
    if (Values->CreationTime != NULL)
        SetTime(&Template.CreationTime, Values->CreationTime->QuadPart);
    Template.ObjectType = HandleName_TypeNumber(State, Session, HandleText, Folder ? HANDLE_MODE_FOLDER : HANDLE_MODE_DOCUMENT);
    Template.Attributes = Values->Attributes & ~PLV_ATTRIBUTE_WEB_CHECKOUTS;
    Template.OwnerId = Values->OwnerId;
    Template.ModifierId = Values->ModifierId;
    if (!Folder) {
        // An unknown size leaves EndOfFile at 0, and the allocation size follows from that.
        if (Values->EndOfFile != -1)
            Template.EndOfFile = Values->EndOfFile;
        Template.AllocationSize = PlvDirEntry_AllocationFor(Template.EndOfFile);
        if (Values->LockOwnerId != -1)
            Template.LockOwnerId = (ULONG)Values->LockOwnerId;
        Template.Version = 1;
    }
    UString Short;
    AString_Init(&Short);
    NTSTATUS Status = AddCreated(State, Session, NetRootName, &Template, Handle, Parents, FileName, &Short);
    PlvNFDircache_Remove(State, Session, NetRootName, Handle, FileName, &Short);
    AString_Free(&Short);
    return Status;
}

// A rename needs two holds of the lock: one to read the old handle, from which the new short name
// is made, and one to apply all flags. The entry can vanish or be replaced in between, so it is
// looked up again the second time instead of keeping the pointer.
NTSTATUS PlvDirectoryCache_UpdateEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING NameSource, const PlvFobxExtension* Open, ULONG Flags)
{
    PlvRequestRoot Root;
    if (!ContextRoot(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    if (Open == NULL || NameSource == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG UserNumber = SessionUserNumber(Root.Session);
    UNICODE_STRING Name = *NameSource;
    // On a move NameSource is a whole path and just its last part is the name to search for.
    // Otherwise NameSource is the name itself.
    if ((Flags & PLV_DIRUPDATE_MOVE) != 0 && !UniStr_GetFileName(NameSource, &Name))
        return STATUS_INVALID_PARAMETER;

    RenameTexts Rename;
    AString_Init(&Rename.Long);
    AString_Init(&Rename.Short);
    NTSTATUS Status = STATUS_SUCCESS;
    if (Flags & PLV_DIRUPDATE_RENAME) {
        // Read the old handle under the lock, make the new names without it.
        WCHAR OldHandle[PLV_OPEN_HANDLE_CHARS] = {};
        ULONG OldChars = 0;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
        PlvCachedEntry* Entry = Folder != NULL ? UpdateTarget(Folder, Handle, &Name, Flags) : NULL;
        if (Entry == NULL) {
            Status = STATUS_NO_SUCH_FILE;
        } else {
            UNICODE_STRING Own = PlvDirEntry_Text(&Entry->Entry, Entry->Entry.ObjectHandle);
            // Cuts the handle so that the last character of the zeroed array remains as
            // terminator.
            OldChars = Chars(&Own) < ARRAYSIZE(OldHandle) ? Chars(&Own) : ARRAYSIZE(OldHandle) - 1;
            RtlCopyMemory(OldHandle, Own.Buffer, OldChars * sizeof(WCHAR));
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        // The name in the open may fill its slot without a terminator, so the length is bounded by
        // the slot size.
        ULONG NameBytes = Str_LengthMax(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES);
        if (NT_SUCCESS(Status) && !UString_AssignUtf8(&Rename.Long, Open->NameUtf8, (LONG)NameBytes))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(Status) &&
            !UString_MakeShortName(&Rename.Short, Rename.Long.Buffer != NULL ? Rename.Long.Buffer : u"",
                                   Rename.Long.Length / sizeof(WCHAR), OldHandle, OldChars))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        // With the rename as the only flag and no short name, there is nothing to apply. Combined
        // with other flags the call goes on, and ApplyFlags leaves out just the rename.
        if (NT_SUCCESS(Status) && Rename.Short.Length == 0 && Flags == PLV_DIRUPDATE_RENAME)
            Status = STATUS_NO_SUCH_FILE;
    }
    if (NT_SUCCESS(Status)) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
        PlvCachedEntry* Entry = Folder != NULL ? UpdateTarget(Folder, Handle, &Name, Flags) : NULL;
        // Entry may be freed inside ApplyFlags and is not used after this call.
        Status = Entry != NULL ? ApplyFlags(Entry, Handle, NameSource, Open, Flags, UserNumber, &Rename)
                               : STATUS_NO_SUCH_FILE;
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    AString_Free(&Rename.Long);
    AString_Free(&Rename.Short);
    return Status;
}

// Changes one entry found by its exact handle. Each member of Changes has a value that means keep:
// NULL for the pointers, 0 for attributes and modifier, -1 for size and lock owner. Access and
// change time are renewed and the stamp cleared on any hit, even when nothing else is given.
NTSTATUS PlvDirectoryCache_UpdateByHandle(PlvDeviceState* State, const PlvMapSession* Session,
                                          PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                          const PlvEntryChanges* Changes)
{
    if (!DirCache_IsOn() || Handle == NULL || Changes == NULL)
        return STATUS_NO_SUCH_FILE;
    LARGE_INTEGER Now;
    Now.QuadPart = DirCache_Now();
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL) {
        PlvDirEntry* Entry = &Child->Entry;
        SetTime(&Entry->LastAccessTime, Now.QuadPart);
        SetTime(&Entry->ChangeTime, Now.QuadPart);
        Entry->CacheStamp = 0;
        if (Changes->Attributes != 0)
            Entry->Attributes = Changes->Attributes;
        // A given size means new content, so the version counts up as well, from 7 to 8 for
        // example, unless the entry has none.
        if (Changes->EndOfFile != -1) {
            Entry->EndOfFile = Changes->EndOfFile;
            Entry->AllocationSize = PlvDirEntry_AllocationFor(Changes->EndOfFile);
            if (Entry->Version != PLV_VERSION_NONE)
                Entry->Version++;
        }
        if (Changes->LastWriteTime != NULL)
            SetTime(&Entry->LastWriteTime, Changes->LastWriteTime->QuadPart);
        if (Changes->ModifierId != 0)
            Entry->ModifierId = Changes->ModifierId;
        // 0 is a real value here and clears the lock owner; -1 keeps it.
        if (Changes->LockOwnerId != -1)
            Entry->LockOwnerId = (ULONG)Changes->LockOwnerId;
        // Comes after the renewed times and the single last write above, so that explicitly given
        // times win over them.
        if (Changes->Times != NULL)
            SetGivenTimes(Entry, Changes->Times);
        Status = STATUS_SUCCESS;
        // Must be last: the clone takes over the fields changed above, and the replacement frees
        // Child, and Entry with it. If cloning fails, the old entry stays with its other changes
        // and the error is returned.
        if (Changes->LongName != NULL) {
            PlvCachedEntry* Clone = NULL;
            Status = PlvDirEntry_CloneWithLongName(Entry, Changes->LongName, &Now, &Clone);
            if (NT_SUCCESS(Status))
                DirCache_Replace(Child, Clone);
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_UpdateByHandleForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                    PCUNICODE_STRING Handle, const PlvEntryChanges* Changes)
{
    PlvRequestRoot Root;
    if (!ContextRoot(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    return PlvDirectoryCache_UpdateByHandle(State, Root.Session, Root.NetRootName, Handle, Changes);
}

// Finds the folder through a user key and a map index, for callers without a session. The lock
// state shows in Attributes alone; LockOwnerId is not touched.
NTSTATUS PlvDirectoryCache_SetLockState(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                        PCUNICODE_STRING Handle, ULONG Attributes)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    if (Key == NULL || Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    UString Home;
    AString_Init(&Home);
    // The map's home path is the folder name to search for, and it is resolved before
    // PlvGlobalLock is taken.
    NTSTATUS Status = PlvDirectoryCache_HomePathOfMap(State, Key, MapIndex, &Home);
    if (!NT_SUCCESS(Status)) {
        AString_Free(&Home);
        return Status;
    }
    LONGLONG Now = DirCache_Now();
    Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, &Home, Key);
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL) {
        SetTime(&Child->Entry.ChangeTime, Now);
        SetTime(&Child->Entry.LastAccessTime, Now);
        Child->Entry.CacheStamp = 0;
        // 0 keeps the attributes, and the call then merely renews the times and clears the stamp.
        if (Attributes != 0)
            Child->Entry.Attributes = Attributes;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Home);
    return Status;
}

// Keeps a collection's member count in step when a child is added or removed locally, without a
// new listing.
NTSTATUS PlvDirectoryCache_AdjustChildCount(PlvDeviceState* State, const PlvMapSession* Session,
                                            PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, LONG Delta)
{
    if (!DirCache_IsOn() || Handle == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL) {
        PlvDirEntry* Entry = &Child->Entry;
        // Only for these two types is AllocationSize a member count. For a document it is a size
        // in bytes, so such an entry is refused unchanged.
        if (Entry->ObjectType == PLV_OBJECT_TYPE_COLLECTION || Entry->ObjectType == PLV_OBJECT_TYPE_WORKSPACE) {
            // Added as signed 64-bit numbers, so that a large negative Delta cannot wrap: 2
            // members and a Delta of -3 give -1, which is stored as 0.
            LONGLONG Members = (LONGLONG)(ULONG)Entry->AllocationSize + Delta;
            Entry->AllocationSize = Members < 0 ? 0 : Members;
            LONGLONG Now = DirCache_Now();
            SetTime(&Entry->LastWriteTime, Now);
            SetTime(&Entry->ChangeTime, Now);
            Status = STATUS_SUCCESS;
        } else {
            Status = STATUS_INVALID_PARAMETER;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_AdjustChildCountForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                      PCUNICODE_STRING Handle, LONG Delta)
{
    PlvRequestRoot Root;
    if (!ContextRoot(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    return PlvDirectoryCache_AdjustChildCount(State, Root.Session, Root.NetRootName, Handle, Delta);
}

// Stamps every cached child of one parent and reports success only if there was at least one. Mode
// has the meaning SetStamp gives it.
NTSTATUS PlvDirectoryCache_StampChildren(PlvDeviceState* State, const PlvMapSession* Session,
                                         PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent, LONG Mode)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    LONGLONG Now = DirCache_Now();
    ULONG Touched = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    PlvCachedEntry* Child;
    // With an index the parent's children are reached directly; without one the whole folder list
    // is tested. Both ways count the entries they stamp.
    if (Folder != NULL && Folder->Index != NULL) {
        StampVisit Stamp = {Mode, Now};
        Touched = DirIndex_VisitChildren(Folder, Parent, StampVisited, &Stamp);
    } else if (Folder != NULL) {
        FOR_EACH_CHILD(Folder, Child)
        {
            if (PlvDirEntry_HasParent(&Child->Entry, Parent)) {
                SetStamp(&Child->Entry, Mode, Now);
                Touched++;
            }
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Touched != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

// Stamps an entry and then its ancestors, one parent handle at a time: for A under B under C it
// stamps A, B and C. Entries stamped before a failure keep their stamps.
NTSTATUS PlvDirectoryCache_StampChain(PlvDeviceState* State, const PlvMapSession* Session,
                                      PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, LONG Mode)
{
    // Tested before the cache level, so an empty handle succeeds even when the cache is off.
    if (IsEmpty(Handle))
        return STATUS_SUCCESS;
    if (Handle->Length > PLV_DIRCACHE_CHAIN_TEXT_BYTES)
        return STATUS_INTERNAL_ERROR;
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    LONGLONG Now = DirCache_Now();
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    UNICODE_STRING Current = *Handle;
    // The step limit ends the climb should parent handles ever lead back to an entry already
    // visited. Reaching it is not an error.
    for (ULONG Step = 0; Folder != NULL && Step < PLV_DIRCACHE_CHAIN_STEPS; Step++) {
        PlvCachedEntry* Child = DirCache_FindByHandle(Folder, &Current);
        // An ancestor that is not cached breaks the chain, which callers see as
        // STATUS_NO_SUCH_FILE.
        if (Child == NULL) {
            Status = STATUS_NO_SUCH_FILE;
            break;
        }
        SetStamp(&Child->Entry, Mode, Now);
        UNICODE_STRING Parents = PlvDirEntry_Text(&Child->Entry, Child->Entry.ParentHandles);
        if (Parents.Length >= PLV_DIRCACHE_CHAIN_TEXT_BYTES) {
            Status = STATUS_INTERNAL_ERROR;
            break;
        }
        Status = STATUS_SUCCESS;
        // The top of the share: nothing above to confirm.
        if (Child->Entry.PathDepth <= 0 || Parents.Length == 0)
            break;
        // Current now points into the child's own block. That holds because the lock is kept for
        // the whole climb and no entry is replaced during it.
        Current = Parents;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_StampChainForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                                LONG Mode)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    return PlvDirectoryCache_StampChain(State, Root.Session, Root.NetRootName, Handle, Mode);
}

NTSTATUS PlvDirectoryCache_RemoveEntry(PlvDeviceState* State, const PlvMapSession* Session, ULONG Flags,
                                       PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING LongName)
{
    UNREFERENCED_PARAMETER(Flags);
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    // With an empty handle, the first entry without a handle that has this long name is removed
    // instead.
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandleOrName(Folder, Handle, LongName) : NULL;
    if (Child != NULL) {
        // Index first, then list, then memory: neither may still refer to the block when it is
        // freed.
        DirIndex_Remove(Child);
        RemoveEntryList(&Child->Link);
        Pool_Free(Child);
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_RemoveEntryForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Flags,
                                                 PCUNICODE_STRING Handle, PCUNICODE_STRING LongName)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    return PlvDirectoryCache_RemoveEntry(State, Root.Session, Flags, Root.NetRootName, Handle, LongName);
}

// Removes the first child that has exactly this parent handle and the given name in any case,
// whether or not it has a handle of its own.
NTSTATUS PlvDirectoryCache_RemoveChildByName(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Parent,
                                             PCUNICODE_STRING LongName)
{
    PlvRequestRoot Root;
    if (!ContextRoot(RxContext, &Root) || Parent == NULL || LongName == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    PlvCachedEntry* Child;
    if (Folder != NULL) {
        FOR_EACH_CHILD(Folder, Child)
        {
            UNICODE_STRING Parents = PlvDirEntry_Text(&Child->Entry, Child->Entry.ParentHandles);
            UNICODE_STRING Long = PlvDirEntry_Text(&Child->Entry, Child->Entry.LongName);
            if (RtlEqualUnicodeString(&Parents, Parent, FALSE) && RtlEqualUnicodeString(&Long, LongName, TRUE)) {
                DirIndex_Remove(Child);
                RemoveEntryList(&Child->Link);
                Pool_Free(Child);
                Status = STATUS_SUCCESS;
                // The loop has to end here, because FOR_EACH_CHILD would read the next link from
                // the block just freed.
                break;
            }
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Puts the handle tag into the names of one parent's documents, or takes it out. The first failure
// ends the walk, and documents changed before it keep their new names. Without a matching document
// the result is STATUS_NO_SUCH_FILE.
NTSTATUS PlvDirectoryCache_ApplyVisMap(PlvDeviceState* State, const SysuserId* Key, PCUNICODE_STRING FolderName,
                                       PCUNICODE_STRING Parent, ULONG Kind)
{
    if (Kind != PLV_VISMAP_SHOW && Kind != PLV_VISMAP_HIDE)
        return STATUS_INVALID_PARAMETER;
    if (Key == NULL || FolderName == NULL || Parent == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, FolderName, Key);
    PLIST_ENTRY Link = Folder != NULL ? Folder->Children.Flink : NULL;
    // Link is NULL when there is no folder, which skips the walk.
    while (Link != NULL && Link != &Folder->Children) {
        PlvCachedEntry* Child = PlvCachedEntry_FromLink(Link);
        // Read ahead because ApplyVisMapTo may free the child. A rebuilt entry takes the old
        // place, before this link, so it is not visited twice.
        Link = Link->Flink;
        UNICODE_STRING Parents = PlvDirEntry_Text(&Child->Entry, Child->Entry.ParentHandles);
        if (Child->Entry.ObjectType != PLV_OBJECT_TYPE_DOCUMENT || !RtlEqualUnicodeString(&Parents, Parent, FALSE))
            continue;
        // Child may be dead after this call, whatever the status.
        Status = ApplyVisMapTo(Child, Kind);
        if (!NT_SUCCESS(Status))
            break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Gives every cached child of one parent, directories included, a name made unique with its
// handle. Each child is cloned under the new name and the clone takes its place.
NTSTATUS PlvDirectoryCache_RenameChildrenWithHandles(PlvDeviceState* State, const PlvMapSession* Session,
                                                     PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent,
                                                     ULONG Flags)
{
    if ((Flags & PLV_RENAME_CHILDREN) == 0 || Parent == NULL)
        return STATUS_INVALID_PARAMETER;
    LARGE_INTEGER Now;
    Now.QuadPart = DirCache_Now();
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ULONG Renamed = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    PLIST_ENTRY Link = Folder != NULL ? Folder->Children.Flink : NULL;
    while (Link != NULL && Link != &Folder->Children) {
        PlvCachedEntry* Child = PlvCachedEntry_FromLink(Link);
        Link = Link->Flink;
        const PlvDirEntry* Entry = &Child->Entry;
        UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        if (!RtlEqualUnicodeString(&Parents, Parent, FALSE))
            continue;
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        UString Unique;
        AString_Init(&Unique);
        Status = PlvItem_MakeUniqueName((Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, &Long, &Handle, &Unique);
        PlvCachedEntry* Clone = NULL;
        if (NT_SUCCESS(Status))
            Status = PlvDirEntry_CloneWithLongName(Entry, &Unique, &Now, &Clone);
        // Freed before the status is looked at, so that leaving the loop does not leak it. The
        // clone has its own copy of the name.
        AString_Free(&Unique);
        if (!NT_SUCCESS(Status))
            break;
        DirCache_Replace(Child, Clone);
        Renamed++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // One renamed child is enough for success, even if a later one failed. Otherwise this is the
    // first failure, or STATUS_NO_SUCH_FILE when no child matched.
    return Renamed != 0 ? STATUS_SUCCESS : Status;
}

// Renames an entry and then its ancestors upward, where the naming of their parents asks for
// handles. The lock is not held across the loop, because UpdateByHandle acquires it itself and a
// fast mutex cannot be taken twice by one thread.
NTSTATUS PlvDirectoryCache_RenameChainWithHandles(PlvDeviceState* State, const PlvMapSession* Session,
                                                  PCUNICODE_STRING NetRootName, const PlvHandleNumber* Handle)
{
    if (Handle == NULL || Handle->TypeNumber == 0)
        return STATUS_INVALID_PARAMETER;
    UString Current;
    AString_Init(&Current);
    NTSTATUS Status = HandleName_ToLocalNameRecord(Handle, &Current);
    if (!NT_SUCCESS(Status))
        return Status;
    // Each step moves one entry up; more steps than entries go round in a circle.
    ULONG StepsLeft = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    // The count is taken once as the upper bound for the climb; changes to the list during the
    // loop do not alter it.
    StepsLeft = Folder != NULL ? List_Count(&Folder->Children) : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);

    while (NT_SUCCESS(Status) && Current.Length != 0) {
        PlvDirEntry* Entry = NULL;
        // With three entries three steps may run, and a fourth ends in STATUS_INTERNAL_ERROR.
        if (StepsLeft-- == 0) {
            Status = STATUS_INTERNAL_ERROR;
            break;
        }
        // Entry is a copy owned by this loop, so it can be read without the lock and must be freed
        // at the end of the step.
        Status = PlvDirectoryCache_FindEntryInFolder(State, Session, NetRootName, &Current, &Entry);
        if (!NT_SUCCESS(Status))
            break;
        UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        UString Unique, Next;
        AString_Init(&Unique);
        AString_Init(&Next);
        ULONG Naming = PlvHandleNameBits_ForFolder(State, Session, &Parents, PLV_NAMING_BIT_SETS);
        // A name that already shows its handle is not renamed, but the climb goes on to its
        // parent.
        if (!UniStr_ParseBracketHandle(&Long, NULL, NULL) && (Naming & PLV_NAMING_HANDLES) != 0 &&
            NT_SUCCESS(PlvItem_MakeUniqueName((Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, &Long, &Current,
                                              &Unique))) {
            // Gives the long name alone; the other values are the ones UpdateByHandle reads as
            // keep.
            PlvEntryChanges Changes = {&Unique, -1, 0, 0, -1, NULL};
            Status = PlvDirectoryCache_UpdateByHandle(State, Session, NetRootName, &Current, &Changes);
        }
        // Parents lies inside Entry, so the text is copied before Entry is freed. At the top Next
        // stays empty, which ends the loop.
        if (NT_SUCCESS(Status) && Parents.Length != 0 && !UString_AssignUniStr(&Next, &Parents))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        // Current was the search key until now. Its buffer is released before Next's is moved in,
        // or it would leak on every step.
        AString_Free(&Current);
        AString_MoveOwned(&Next, &Current);
        AString_Free(&Unique);
        // Comes last because Parents and Long are views into this block.
        Pool_Free(Entry);
    }
    AString_Free(&Current);
    return Status;
}
