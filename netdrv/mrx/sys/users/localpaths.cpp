/*
 * Builds file paths below a user's data or temporary folder from outside names, checking each name
 * before it is appended and the finished path once more against its root. The temporary-folder
 * builders funnel inwards: the net-root variants take the session and owner from the V_NET_ROOT,
 * the block-file builder makes a name from handle, offset and block, and both end in
 * PlvBuildUserWorkPath. PlvGetLocalFileStoragePath does the same job for the data folder. Nothing
 * is kept between calls, and a builder that fails after it began a path frees it.
 */
#include "localpaths.h"

#include "crt/crt.h"
#include "eventlog.h"
#include "fshelp.h"
#include "mapsession.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Must equal the length of that literal, because the prefix is skipped by count and not compared:
// "\PLV@srv" has 8 characters and leaves "srv".
constexpr ULONG PlvPrefixChars = 5;  // "\PLV@"

BOOLEAN IsLetter(WCHAR C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
BOOLEAN IsDigit(WCHAR C) { return C >= '0' && C <= '9'; }
// UNICODE_STRING lengths are in bytes, hence the division. A NULL string or buffer counts as
// empty, so the checks below refuse it without touching Buffer.
ULONG Chars(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0; }

BOOLEAN EndsWithBackslash(const UString* Path)
{
    return Path->Length != 0 && Path->Buffer[Path->Length / sizeof(WCHAR) - 1] == '\\';
}

BOOLEAN AppendSeparator(UString* Path)
{
    // A root such as "D:\" already ends with the separator; a second one would put an empty
    // component into the path.
    return EndsWithBackslash(Path) || UString_Append(Path, u"\\", 1);
}

// The folder names of the net-root kinds that have one.
PCWSTR KindFolder(ULONG Kind)
{
    switch (Kind) {
    case PlvNetRoot_Home:
    case PlvNetRoot_FolderMap:
        return u"WorkFiles";
    case PlvNetRoot_SubmissionBoxes:
        return u"SubmissionBoxes";
    case PlvNetRoot_OfflineFiles:
        return u"OfflineFiles";
    // Kinds without a folder, such as PlvNetRoot_Ipc, make PlvGetLocalFileStoragePath fail before
    // it looks up any user.
    default:
        return NULL;
    }
}

// The built path lies under the user's folder it started from.
BOOLEAN FinishUnder(const UString* Root, UString* Path)
{
    UNICODE_STRING RootView = *Root;
    // PlvLocalStore_IsUnder wants the backslash right behind the root. With root "D:\Data\" it
    // would look at the "W" of "D:\Data\WorkFiles" and refuse it, so the view drops the trailing
    // backslash; Root itself is not changed.
    if (RootView.Length != 0 && RootView.Buffer[RootView.Length / sizeof(WCHAR) - 1] == '\\')
        RootView.Length -= sizeof(WCHAR);
    return PlvLocalStore_IsUnder(&RootView, Path);
}

// The user's temporary folder with the map's ServerName, created when missing.
BOOLEAN UserTempMapFolder(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                          PCUNICODE_STRING Name, UString* Root, UString* Folder)
{
    // Root goes back to the caller as well as Folder, since the caller's final FinishUnder needs
    // the folder the path started from.
    if (Session == NULL || Session->ServerMap == NULL)
        return FALSE;
    UNICODE_STRING Server = UniStr_SlotView(Session->ServerMap->ServerName, ARRAYSIZE(Session->ServerMap->ServerName));
    // The map's name is checked before the user lookup, and an empty temporary folder counts as a
    // failure; otherwise the path would begin at a bare backslash.
    if (!PlvLocalStore_IsSafeName(&Server) || SysUser_GetFolder(State, Key, PlvUserFolder_Temp, NULL, Root) < 0 ||
        Root->Length == 0)
        return FALSE;
    if (!UString_AssignUniStr(Folder, Root) || !AppendSeparator(Folder) || !UString_AppendUniStr(Folder, &Server))
        return FALSE;
    // The folder is created only when the existence test fails, so the usual call creates nothing.
    if (FilesysFolder_Exists(Folder) || FilesysFolder_Create(Folder))
        return TRUE;
    // Name serves only this event and takes no part in the folder. If copying it fails, the event
    // is dropped and the result is FALSE all the same.
    UString Shown;
    AString_Init(&Shown);
    if (UString_AssignUniStr(&Shown, Name))
        PLVSYSLOGPRINTF(u"FLDCREATE", STATUS_OBJECT_NAME_INVALID, 0, 0, 0, Session->ServerMap->Handle, 0, "%S '%wZ'",
                        Shown.Buffer, static_cast<PCUNICODE_STRING>(Folder));
    AString_Free(&Shown);
    return FALSE;
}

}  // namespace

BOOLEAN PlvLocalStore_IsSafeHandle(PCUNICODE_STRING Handle)
{
    ULONG Count = Chars(Handle), I = 0;
    while (I < Count && IsLetter(Handle->Buffer[I]))
        I++;
    if (I == 0 || I == Count || Handle->Buffer[I] != '-')
        return FALSE;
    ULONG Digits = ++I;
    while (I < Count && IsDigit(Handle->Buffer[I]))
        I++;
    return I == Count && I > Digits;
}

BOOLEAN PlvLocalStore_IsSafeName(PCUNICODE_STRING Name)
{
    ULONG Count = Chars(Name);
    if (Count == 0)
        return FALSE;
    // Only "." and ".." themselves name another folder; dots inside a name
    // ("k..txt") keep it in its own.
    if (Name->Buffer[0] == '.' && (Count == 1 || (Count == 2 && Name->Buffer[1] == '.')))
        return FALSE;
    for (ULONG I = 0; I < Count; I++) {
        WCHAR C = Name->Buffer[I];
        // Separators would add components, and a colon starts a drive or an NTFS stream name.
        if (C == '\\' || C == '/' || C == ':')
            return FALSE;
    }
    // The routine that makes server titles valid names must find nothing to change.
    UString Copy;
    // The routine takes a writable string, so it works on a copy and the caller's name stays as it
    // was.
    AString_Init(&Copy);
    if (!UString_AssignUniStr(&Copy, Name))
        return FALSE;
    NTSTATUS Status = UString_MakeValidFileName(&Copy);
    AString_Free(&Copy);
    // Compared with STATUS_SUCCESS itself: any other status, even another success code, refuses
    // the name.
    return Status == STATUS_SUCCESS;
}

BOOLEAN PlvLocalStore_IsSafeSubPath(PCUNICODE_STRING Path)
{
    ULONG Count = Chars(Path), Start = 0;
    if (Count != 0 && Path->Buffer[0] == '\\')
        Start = 1;
    if (Start == Count)
        return FALSE;
    // Runs to Count inclusive so that the last component, which has no backslash behind it, is
    // checked too. For "\a\b" the names are "a" (ended at 2) and "b" (ended at 4). A doubled or
    // trailing backslash gives an empty name, which PlvLocalStore_IsSafeName refuses.
    for (ULONG I = Start; I <= Count; I++) {
        if (I < Count && Path->Buffer[I] != '\\')
            continue;
        UNICODE_STRING Name;
        Name.Buffer = Path->Buffer + Start;
        Name.Length = Name.MaximumLength = (USHORT)((I - Start) * sizeof(WCHAR));
        if (!PlvLocalStore_IsSafeName(&Name))
            return FALSE;
        Start = I + 1;
    }
    return TRUE;
}

BOOLEAN PlvLocalStore_IsUnder(PCUNICODE_STRING Root, PCUNICODE_STRING Path)
{
    ULONG RootChars = Chars(Root), PathChars = Chars(Path);
    if (RootChars == 0 || PathChars < RootChars)
        return FALSE;
    UNICODE_STRING Head;
    Head.Buffer = Path->Buffer;
    Head.Length = Head.MaximumLength = (USHORT)(RootChars * sizeof(WCHAR));
    // Comparing equal-length heads is only half the test. "D:\Database" begins with "D:\Data" too,
    // and the backslash test below is what refuses it.
    if (!RtlEqualUnicodeString(&Head, Root, TRUE))
        return FALSE;
    if (PathChars == RootChars)
        return TRUE;
    if (Path->Buffer[RootChars] != '\\')
        return FALSE;
    // Every component behind the root: not "." nor "..".
    ULONG Start = RootChars + 1;
    // Unlike PlvLocalStore_IsSafeSubPath this lets empty components pass, so a path ending in a
    // backslash still counts as below the root.
    for (ULONG I = Start; I <= PathChars; I++) {
        if (I < PathChars && Path->Buffer[I] != '\\')
            continue;
        ULONG Length = I - Start;
        const WCHAR* Part = Path->Buffer + Start;
        if ((Length == 1 && Part[0] == '.') || (Length == 2 && Part[0] == '.' && Part[1] == '.'))
            return FALSE;
        Start = I + 1;
    }
    return TRUE;
}

BOOLEAN PlvLocalStore_AppendSubPath(UString* Path, PCUNICODE_STRING Rest)
{
    if (!PlvLocalStore_IsSafeSubPath(Rest))
        return FALSE;
    // Only the view moves past the leading backslash; Rest is untouched. The check above
    // guarantees at least one character behind it.
    UNICODE_STRING Tail = *Rest;
    if (Tail.Buffer[0] == '\\') {
        Tail.Buffer++;
        Tail.Length -= sizeof(WCHAR);
    }
    // The separator may be appended before the name fails for lack of memory, so the old length is
    // kept to undo both.
    USHORT Before = Path->Length;
    if (AppendSeparator(Path) && UString_AppendUniStr(Path, &Tail))
        return TRUE;
    if (Path->Buffer != NULL) {
        Path->Length = Before;
        Path->Buffer[Before / sizeof(WCHAR)] = 0;
    }
    return FALSE;
}

BOOLEAN PlvGetLocalFileStoragePath(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User, ULONG Kind,
                                   PCUNICODE_STRING SubPath,
                                   UString* Path)
{
    BOOLEAN Done = FALSE;
    UString Root;
    AString_Init(&Root);
    PCWSTR Folder = KindFolder(Kind);
    UNICODE_STRING Map;
    if (Folder == NULL || SrvCall == NULL || SrvCall->pSrvCallName == NULL ||
        Chars(SrvCall->pSrvCallName) <= PlvPrefixChars)
        goto Exit;
    // Map views the server call's own name, so nothing is copied or freed. The length test above
    // leaves it at least one character.
    Map.Buffer = SrvCall->pSrvCallName->Buffer + PlvPrefixChars;
    Map.Length = Map.MaximumLength = (USHORT)(SrvCall->pSrvCallName->Length - PlvPrefixChars * sizeof(WCHAR));
    if (!PlvLocalStore_IsSafeName(&Map))
        goto Exit;
    // An all-zero user, as MapSession_StoreOwner may return, is treated like NULL and leads to the
    // base data folder. A named user who is not found fails and never falls back to that folder.
    if (User != NULL && User->Name[0] != 0) {
        if (SysUser_GetFolder(State, User, PlvUserFolder_Work, NULL, &Root) < 0 || Root.Length == 0) {
            PlvLog_Text(TRACE_DIR_MANAGEMENT, 1, "_PlvGetLocalFileStoragePath stop: UsercredEntry not found");
            goto Exit;
        }
    } else if (PlvBaseDataFolder[0] == 0) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 1, "_PlvGetLocalFileStoragePath stop: BaseFolder not set");
        goto Exit;
    } else if (!UString_Assign(&Root, PlvBaseDataFolder, (LONG)WStr_SlotLength(PlvBaseDataFolder, PLV_CONFIG_FOLDER_CHARS))) {
        goto Exit;
    }
    // With root "D:\Data", kind 3 and "\PLV@srv" this gives "D:\Data\SubmissionBoxes\srv". The
    // first failing append stops the chain, and Exit then frees the partial path.
    Done = UString_AssignUniStr(Path, &Root) && AppendSeparator(Path) && UString_Append(Path, Folder, -1) &&
           UString_Append(Path, u"\\", 1) && UString_AppendUniStr(Path, &Map);
    if (Done && Chars(SubPath) != 0)
        Done = PlvLocalStore_AppendSubPath(Path, SubPath);
    Done = Done && FinishUnder(&Root, Path);
    if (!Done)
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 2, "_PlvGetLocalFileStoragePath failed");
Exit:
    if (!Done)
        AString_Free(Path);
    AString_Free(&Root);
    return Done;
}

BOOLEAN PlvBuildUserWorkPath(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                             PCUNICODE_STRING Name, PCWSTR Suffix, UString* Path)
{
    BOOLEAN Done = FALSE;
    UString Root;
    AString_Init(&Root);
    // An empty key is refused here, whereas PlvGetLocalFileStoragePath accepts one: temporary
    // files have no shared fallback folder.
    if (Key == NULL || Key->Name[0] == 0 || !PlvLocalStore_IsSafeName(Name))
        goto Exit;
    if (!UserTempMapFolder(State, Session, Key, Name, &Root, Path))
        goto Exit;
    // Path already holds the map's folder. Suffix joins the name directly, without a separator.
    Done = UString_Append(Path, u"\\", 1) && UString_AppendUniStr(Path, Name) &&
           (Suffix == NULL || UString_Append(Path, Suffix, -1));
    Done = Done && FinishUnder(&Root, Path);
Exit:
    if (!Done)
        AString_Free(Path);
    AString_Free(&Root);
    return Done;
}

BOOLEAN PlvBuildWorkPathForNetRoot(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCWSTR Suffix, UString* Path)
{
    const PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    if (Session == NULL || Session->ServerMap == NULL)
        return FALSE;
    // The key is the server map's owner, not Session->User, so the session's own user field may
    // still be empty here.
    return PlvBuildUserWorkPath(State, Session, &Session->ServerMap->SysuserId, Name, Suffix, Path);
}

BOOLEAN PlvBuildBlockFilePath(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                              PCUNICODE_STRING Handle, ULONGLONG Offset, ULONG Block, PCWSTR Suffix, UString* Path)
{
    // A safe handle holds no underscore, so the three parts of the name cannot run together and
    // different blocks get different names.
    if (!PlvLocalStore_IsSafeHandle(Handle))
        return FALSE;
    WCHAR Name[PLV_BLOCK_FILE_NAME_CHARS + 1];
    // Handle "Document-7", offset 1703936 and block 3 give "Document-7_1A0000_3". A name too long
    // for the buffer makes the call fail, so a cut-off name that could match another block's is
    // never used.
    if (!NT_SUCCESS(RtlStringCchPrintfW(Name, ARRAYSIZE(Name), u"%wZ_%I64X_%u", Handle, Offset, Block)))
        return FALSE;
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Name);
    return PlvBuildUserWorkPath(State, Session, Key, &View, Suffix, Path);
}

BOOLEAN PlvBuildBlockFilePathForNetRoot(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Handle,
                                        ULONGLONG Offset, ULONG Block, PCWSTR Suffix, UString* Path)
{
    const PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    if (Session == NULL || Session->ServerMap == NULL)
        return FALSE;
    // Passes the map owner's key, as PlvBuildWorkPathForNetRoot does, so block files land in the
    // same folder as that user's other work files.
    return PlvBuildBlockFilePath(State, Session, &Session->ServerMap->SysuserId, Handle, Offset, Block, Suffix, Path);
}
