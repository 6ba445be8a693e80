// One child of a folder by name: a restricted listing of the folder, then
// the wanted entry picked out of it.
#include "netquery.h"

#include "entryrecord.h"
#include "handlenames.h"
#include "pathutil.h"
#include "pool.h"
#include "propfind.h"
#include "querystep.h"
#include "serveropshooks.h"
#include "textutil.h"
#include "userflags.h"
#include "userlogin.h"

namespace {

constexpr ULONG ActivityServerQuery = 10;
constexpr ULONG ActivityQueryValue = 6;

// The server-side pattern of the name, and whether the name keeps its
// bracketed-handle option.
NTSTATUS BuildPattern(PCUNICODE_STRING Name, ULONG* Options, AString* Pattern)
{
    UNICODE_STRING Handle;
    BOOLEAN Blank;
    // A name that carries a bracketed handle is searched by that handle alone. Clearing the option
    // makes Matches compare the full name instead of looking for the handle in each entry's
    // brackets.
    if ((*Options & PLV_CHILD_BRACKET_HANDLES) != 0 && UniStr_ParseBracketHandle(Name, &Handle, &Blank)) {
        *Options &= ~PLV_CHILD_BRACKET_HANDLES;
        return AString_AssignUniStrUtf8(Pattern, &Handle) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!AString_AssignUniStrUtf8(Pattern, Name))
        return STATUS_INSUFFICIENT_RESOURCES;
    // These searches send no name restriction, so the pattern needs no wildcard rewriting.
    if ((*Options & (PLV_CHILD_ALL_CHILDREN | PLV_CHILD_SHORT_NAME)) != 0)
        return STATUS_SUCCESS;
    // A byte-wise scan is enough in UTF-8, since '^' is ASCII and can't occur inside a multi-byte
    // character. Only the pattern changes; Matches still compares the original name.
    if ((*Options & PLV_CHILD_CARET_ANY) != 0)
        for (USHORT I = 0; I < Pattern->Length; I++)
            if (Pattern->Buffer[I] == '^')
                Pattern->Buffer[I] = '?';
    if ((*Options & PLV_CHILD_BACKQUOTED) != 0 && Pattern->Length != 0) {
        ANSI_STRING Inner = {Pattern->Length, Pattern->Length, Pattern->Buffer};
        BOOLEAN Leading = Inner.Buffer[0] == '`';
        if (Leading) {
            Inner.Buffer++;
            Inner.Length--;
        }
        BOOLEAN Trailing = Inner.Length != 0 && Inner.Buffer[Inner.Length - 1] == '`';
        if (Trailing)
            Inner.Length--;
        AString Quoted{};
        BOOLEAN Done = (!Leading || AString_Append(&Quoted, "<*>", -1)) && AString_AppendAString(&Quoted, &Inner) &&
                       (!Trailing || AString_Append(&Quoted, "</*>", -1));
        // Inner points into Pattern's buffer, so Pattern can be freed only once Quoted has been
        // built.
        AString_Free(Pattern);
        if (!Done) {
            AString_Free(&Quoted);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        AString_MoveOwned(&Quoted, Pattern);
    }
    return STATUS_SUCCESS;
}

BOOLEAN Equal(PCUNICODE_STRING A, PCUNICODE_STRING B, BOOLEAN IgnoreCase) { return UniStr_Compare(A, B, IgnoreCase) == 0; }

// Entry matches the name in one pass of the search.
BOOLEAN Matches(const PlvDirEntry* Entry, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, PCANSI_STRING Pattern,
                ULONG Filter, ULONG Options, BOOLEAN IgnoreCase)
{
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    if (Equal(&Handle, Folder, FALSE))
        return FALSE;  // the folder itself, which a depth-1 reply holds too
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    if ((Options & PLV_CHILD_WITHOUT_EXTENSION) != 0) {
        UNICODE_STRING Extension;
        if (!UniStr_GetExtension(&Long, &Extension))
            return FALSE;
        // Only the local view is shortened, in bytes: "report.txt" has 20 bytes, less 8 for
        // ".txt", which leaves 12 for "report". The entry's own text stays whole.
        Long.Length = (USHORT)(Long.Length - Extension.Length);  // the extension holds its dot
    }
    if ((Filter & PLV_ENTRY_FOLDERS_ONLY) != 0 && (Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return FALSE;
    // Here the name is the handle itself: it matches an entry whose long name carries that handle
    // in brackets. Objects other than documents take part only with PLV_CHILD_ALL_TYPE_HANDLES.
    if ((Options & PLV_CHILD_BRACKET_HANDLES) != 0 &&
        (Entry->ObjectType == PLV_OBJECT_TYPE_DOCUMENT || (Options & PLV_CHILD_ALL_TYPE_HANDLES) != 0)) {
        UNICODE_STRING Bracketed;
        BOOLEAN Blank;
        AString Text{};
        BOOLEAN Same = UniStr_ParseBracketHandle(&Long, &Bracketed, &Blank) && AString_AssignUniStrUtf8(&Text, &Bracketed) &&
                       RtlEqualString((PCANSI_STRING)&Text, Pattern, IgnoreCase);
        AString_Free(&Text);
        if (Same)
            return TRUE;
    }
    if (Equal(Name, &Long, IgnoreCase))
        return TRUE;
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    // The short name is compared without regard to case in both passes, unlike the long name.
    return (Options & PLV_CHILD_SHORT_NAME) != 0 && Equal(Name, &Short, TRUE);
}

// Hands out an entry the caller owned: its handle in ANSI and, when asked,
// the entry itself (else it is freed).
NTSTATUS HandOut(PlvDirEntry* Found, AString* Handle, PlvDirEntry** Entry)
{
    NTSTATUS Status = STATUS_SUCCESS;
    if (Handle != NULL) {
        UNICODE_STRING Text = PlvDirEntry_Text(Found, Found->ObjectHandle);
        if (!AString_AssignUniStr(Handle, &Text))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // Found is used up on every path: without an Entry to fill, or when the handle text could not
    // be stored, it is freed here and *Entry stays as it was.
    if (Entry != NULL && Status == STATUS_SUCCESS)
        *Entry = Found;
    else
        Pool_Free(Found);
    return Status;
}

// Folder equals the entry's parents text, or the entry has several parents;
// a parentless entry belongs only to the root (an empty folder).
BOOLEAN LiesInFolder(const PlvDirEntry* Entry, PCUNICODE_STRING Folder)
{
    if (Entry->ParentCount == 0)
        return Folder->Length == 0;
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    return Entry->ParentCount > 1 || Equal(Folder, &Parents, FALSE);
}

}  // namespace

BOOLEAN PlvEntryNameEquals(PCUNICODE_STRING Name, const PlvDirEntry* Entry)
{
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    return Equal(Name, &Long, FALSE);
}

NTSTATUS PlvNetQueryChild(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, ULONG Filter, ULONG Options,
                          AString* Handle, PlvDirEntry** Entry)
{
    if (Entry != NULL)
        *Entry = NULL;
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    UNICODE_STRING FolderView;
    RtlInitUnicodeString(&FolderView, Folder);
    AString Pattern{};
    // Options is this function's own copy, so the bit BuildPattern may clear affects the matching
    // below but not the caller.
    NTSTATUS Status = BuildPattern(Name, &Options, &Pattern);
    ULONG Flags = 0;
    // With Flags left at 0 the whole folder is listed and NamePattern stays unset; the entry is
    // then picked out by Matches alone.
    if ((Options & (PLV_CHILD_ALL_CHILDREN | PLV_CHILD_SHORT_NAME)) == 0) {
        UNICODE_STRING Extension;
        Flags = PLV_QUERY_RESTRICT_NAME;
        if (!PlvTransport_IsOn(State, PLV_TRANSPORT_KEEP_NAME_EXTENSION) && UniStr_GetExtension(Name, &Extension))
            Flags |= PLV_QUERY_RESTRICT_BASE;
    }
    PlvServerOp* Op = NULL;
    if (NT_SUCCESS(Status))
        Status = PlvQuery_Start(PLVOP_QUERYDIR, Session, Folder, 1, Flags, &Op);
    if (NT_SUCCESS(Status)) {
        // The operation only borrows this buffer, so Pattern must live until PlvQuery_Finish has
        // run.
        if (Flags != 0)
            Op->NamePattern = Pattern.Buffer;
        if (RxContext_HasUserFlag(State, RxContext, PLV_USER_SERVER_QUERY_EVENTS))
            ServerOpHooks_PostForOpen(RxContext, &FolderView, Name, ActivityServerQuery, ActivityQueryValue, Options,
                                       Filter);
        Status = PlvHttp_Propfind(RxContext, Op);
        auto* Listing = static_cast<PtrVector*>(Op->Results);
        // The listing is taken off the operation because it is freed separately below, before
        // PlvQuery_Finish.
        Op->Results = NULL;
        if (Status == STATUS_SUCCESS) {
            // Not-found doubles as the loop condition: HandOut returns either success or a memory
            // error, and both end the two passes.
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
            ANSI_STRING PatternView = {Pattern.Length, Pattern.MaximumLength, Pattern.Buffer};
            for (ULONG Pass = 0; Pass < 2; Pass++)  // case-sensitive first, then ignoring case
                for (LONG I = 0; Status == STATUS_OBJECT_NAME_NOT_FOUND && Listing != NULL && I < Listing->Count; I++)
                    if (Listing->Items[I] != NULL &&
                        Matches(static_cast<PlvDirEntry*>(Listing->Items[I]), &FolderView, Name, &PatternView, Filter,
                                Options, Pass == 1))
                    {
                        Status = HandOut(static_cast<PlvDirEntry*>(Listing->Items[I]), Handle, Entry);
                        // HandOut has already given away or freed this entry, so it must leave the
                        // listing before PlvHttp_FreeEntries runs.
                        PtrVector_DetachAt(Listing, I);
                    }
        }
        PlvHttp_FreeEntries(Listing);
        PlvQuery_Finish(Op, Status, Session, State);
    }
    AString_Free(&Pattern);
    return Status;
}

// Tries up to three searches: the object named by a bracketed handle, the folder's children under
// the naming options, and the children again with options derived from the form of the name. Only
// STATUS_OBJECT_NAME_NOT_FOUND from one search leads on to the next; other failures are returned
// at once.
NTSTATUS PlvNetQuerySingleEntry(PRX_CONTEXT RxContext, ULONG Options, PCWSTR Folder, PCUNICODE_STRING Name,
                                ULONG Filter, AString* Handle, PlvDirEntry** Entry)
{
    if ((Options & PLV_CHILD_KEEP_OPTIONS) == 0)
        Options |= PlvHandleNameBits_ForContextText(PlvDevice, RxContext, Folder, PLV_NAMING_BIT_SETS);
    UNICODE_STRING FolderView, Bracketed;
    RtlInitUnicodeString(&FolderView, Folder);
    BOOLEAN Blank;
    if ((Options & PLV_CHILD_BRACKET_HANDLES) != 0 && UniStr_ParseBracketHandle(Name, &Bracketed, &Blank)) {
        PlvDirEntry* Object = NULL;
        NTSTATUS Status = PlvNetQueryObjectByName(RxContext, &Bracketed, PLV_QUERY_WITH_PARENTS, &Object);
        if (Status == STATUS_SUCCESS) {
            // The handle exists but its object has a different name, compared with case, so the
            // search ends here without listing the folder.
            if (!PlvEntryNameEquals(Name, Object)) {
                Pool_Free(Object);
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            // HandOut takes over the object. One with the right name in another folder is freed
            // instead, and the folder listing decides.
            if (LiesInFolder(Object, &FolderView))
                return HandOut(Object, Handle, Entry);
            Pool_Free(Object);
        } else if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
            return Status;
    }
    NTSTATUS Status = PlvNetQueryChild(RxContext, Folder, Name, Filter, Options, Handle, Entry);
    if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
        return Status;
    ULONG Retry = 0;
    const ULONG Chars = Name->Length / sizeof(WCHAR);
    // A short name can't be sent as a pattern for the long name; this option makes the retry list
    // the whole folder and compare short names as well.
    if (UniStr_IsShortName(Name, FALSE))
        Retry = PLV_CHILD_SHORT_NAME;
    else {
        if (UniStr_FindChar(Name, u'^') >= 0)
            Retry = PLV_CHILD_CARET_ANY;
        if (Chars > 3 && Name->Buffer[0] == u'`' && Name->Buffer[Chars - 1] == u'`')
            Retry |= PLV_CHILD_BACKQUOTED;
    }
    // Retry replaces Options rather than adding to them, so bracket and extension rules from the
    // first listing don't apply here. A name of neither form is not searched again.
    return Retry != 0 ? PlvNetQueryChild(RxContext, Folder, Name, Filter, Retry, Handle, Entry)
                      : STATUS_OBJECT_NAME_NOT_FOUND;
}
