/*
 * Decides which name bits apply to a session's folder, and builds and recognises names that carry
 * an object handle in brackets. The bits come from the machine's file-name options, two switches
 * of the map's user, the visibility entries of the server map and renames still pending. The
 * entries live in a list of the device, which thin wrappers reach through the shared map-list core
 * with one common descriptor. Text and request-context variants reduce their input to a session
 * and a counted string, then end in the variant that knows about pending renames.
 */
#include "handlenames.h"

#include "astring.h"
#include "devstate.h"
#include "entryrecord.h"
#include "maplist.h"
#include "mapsession.h"
#include "nfcache.h"
#include "pathutil.h"
#include "settings.h"
#include "textutil.h"
#include "userparams.h"

// IsRenamePending may stay NULL; PlvNotifyFilterForUserName then treats no rename as pending.
PlvHandleNameServices PlvHandleNameHooks;

namespace {

// The layout the list core takes.
static_assert(sizeof(PlvHandleVisMap) == sizeof(PlvMapRecord) && PLV_VISMAP_HANDLE_CHARS == PLV_MAP_HANDLE_CHARS &&
              offsetof(PlvHandleVisMap, ObjectHandle) == offsetof(PlvMapRecord, ObjectHandle) &&
              offsetof(PlvHandleVisMap, DisplayName) == offsetof(PlvMapRecord, DisplayName));

// The cast holds only while both structs share size and field offsets, which the assertion above
// enforces; change the two layouts together.
const PlvMapRecord* AsMapRecord(const PlvHandleVisMap* Record) { return (const PlvMapRecord*)Record; }

// A visibility map is taken when its Size is the input length.
NTSTATUS CheckRecord(const PlvMapRecord* Record, ULONG InputLength, BOOLEAN Adding)
{
    UNREFERENCED_PARAMETER(Adding);
    // The order matters: Size is read only after InputLength is known to cover the fixed part.
    // Size must equal the input length exactly, so a record with trailing bytes is refused too.
    return Record != NULL && InputLength >= PLV_VISMAP_FIXED_SIZE && Record->Size == InputLength
               ? STATUS_SUCCESS
               : STATUS_INVALID_PARAMETER;
}

PlvMapList VisMaps(PlvDeviceState* State) { return {&State->HandleVisMaps, FALSE, 0, CheckRecord}; }

}  // namespace

// A map without a user name accepts every owner, so there the handle alone decides; otherwise the
// owner must match as well.
BOOLEAN PlvMapRecord_OfMap(const SysuserId* Owner, ULONG MapHandle, const PlvServerMap* Map)
{
    return MapHandle == Map->Handle && (Map->SysuserId.Name[0] == 0 || UserKey_Equal(Owner, &Map->SysuserId));
}

namespace {

BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Buffer == NULL || Text->Length == 0; }

// The session's server map has a visibility entry of Handle.
BOOLEAN HandleIsMapped(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle)
{
    if (Session == NULL || Session->ServerMap == NULL || IsEmpty(Handle))
        return FALSE;
    // No copy is requested, since only the status matters here.
    return NT_SUCCESS(PlvHandleVisMapList_Find(State, Session->ServerMap, Handle, PLV_VISMAP_FIND_BY_HANDLE, NULL));
}

// The file-name options for the owner of the session's server map: the
// machine's word with that user's handle switches (85, 108).
ULONG FilenameOptionsFor(PlvDeviceState* State, const PlvMapSession* Session)
{
    // Both switches are cleared first so that the user's value alone decides them: a bit set for
    // the machine does not survive a user value of 0. The other options, PLV_FILENAME_HANDLES_OFF
    // among them, stay the machine's.
    ULONG Options = PlvFilenameOptions & ~(PLV_FILENAME_HANDLES_ALWAYS | PLV_FILENAME_FOLDER_BIT);
    if (UserParam_GetForMap(State, Session, PlvUserParam_HandlesAlways) != 0)
        Options |= PLV_FILENAME_HANDLES_ALWAYS;
    if (UserParam_GetForMap(State, Session, PlvUserParam_FolderBit) != 0)
        Options |= PLV_FILENAME_FOLDER_BIT;
    return Options;
}

ULONG BitsWhenOn(ULONG Options, const PlvNameBitSets& Bits)
{
    ULONG Result = Bits.On | Bits.Enabled | Bits.Always;
    if ((Options & PLV_FILENAME_FOLDER_BIT) != 0)
        Result |= Bits.Extra;
    return Result;
}

// The bracketed-handle test of a listed name of an item of ObjectType.
BOOLEAN BracketMatches(ULONG NamingMode, PCUNICODE_STRING Name, USHORT ObjectType, PCUNICODE_STRING LongName,
                       PLONG Result)
{
    // Documents are tested in every naming mode, other types only when folder names carry handles.
    if (ObjectType != PLV_OBJECT_TYPE_DOCUMENT && (NamingMode & PLV_NAMING_FOLDER_HANDLES) == 0)
        return FALSE;
    UNICODE_STRING Handle, Base, Extension;
    // FALSE means no verdict and leaves *Result unset, so callers must check the return value
    // before reading it. TRUE only says that the long name has a bracketed handle; *Result tells
    // whether Name equals it without the handle, 0 for equal and 1 for different.
    if (!UniStr_SplitBracketHandle(LongName, &Handle, &Base, &Extension))
        return FALSE;
    ULONG BaseChars = Base.Length / sizeof(WCHAR), Chars = BaseChars + Extension.Length / sizeof(WCHAR);
    *Result = 1;
    // Lengths are compared first, which also keeps the loop inside Name. With a Base of 6
    // characters and an Extension of 4, Name must be 20 bytes long.
    if (Name == NULL || Name->Length != Chars * sizeof(WCHAR))
        return TRUE;
    for (ULONG I = 0; I < Chars; I++) {
        // Base and Extension are read as one joined string without building a copy; case is
        // ignored.
        WCHAR Stored = I < BaseChars ? Base.Buffer[I] : Extension.Buffer[I - BaseChars];
        if (RtlUpcaseUnicodeChar(Stored) != RtlUpcaseUnicodeChar(Name->Buffer[I]))
            return TRUE;
    }
    *Result = 0;
    return TRUE;
}

}  // namespace

NTSTATUS PlvHandleVisMapList_Add(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                 PULONG Reply)
{
    return PlvMapList_Add(State, VisMaps(State), AsMapRecord(Record), InputLength, Reply);
}

NTSTATUS PlvHandleVisMapList_Remove(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                    PULONG Reply)
{
    return PlvMapList_Remove(State, VisMaps(State), AsMapRecord(Record), InputLength, Reply);
}

NTSTATUS PlvHandleVisMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map)
{
    return PlvMapList_RemoveAll(State, VisMaps(State), Map);
}

ULONG PlvHandleVisMapList_Count(PlvDeviceState* State, const PlvServerMap* Map)
{
    return PlvMapList_Count(State, VisMaps(State), Map, 0);
}

NTSTATUS PlvHandleVisMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                       BOOLEAN ByName, ULONG Index, PVOID Output, ULONG OutputLength, PULONG Size)
{
    return PlvMapList_Enumerate(State, VisMaps(State), Map, Name, ByName, 0, Index, Output, OutputLength, Size);
}

NTSTATUS PlvHandleVisMapList_Find(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name, ULONG Mode,
                                  PlvHandleVisMap** Copy)
{
    // Only the PLV_VISMAP_FIND_BY_HANDLE bit of Mode is looked at; without it the search goes by
    // name.
    return PlvMapList_Find(State, VisMaps(State), Map, Name, (Mode & PLV_VISMAP_FIND_BY_HANDLE) != 0, 0,
                           (PlvMapRecord**)Copy);
}

void PlvHandleVisMapList_Clear(PlvDeviceState* State) { PlvMapList_Clear(State, VisMaps(State)); }

// Ignores visibility entries, unlike PlvHandleNameBits_ForFolder. With Always 1, Enabled 2, On 4
// and Extra 8, handles switched off give 1, the user's always switch gives 7, or 15 with the
// folder bit, and anything else gives 3.
ULONG PlvHandleNameBits_FromOptions(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                    const PlvNameBitSets& Bits)
{
    UNREFERENCED_PARAMETER(Handle);
    ULONG Options = FilenameOptionsFor(State, Session);
    if ((Options & PLV_FILENAME_HANDLES_OFF) != 0)
        return Bits.Always;
    if ((Options & PLV_FILENAME_HANDLES_ALWAYS) != 0)
        return BitsWhenOn(Options, Bits);
    return Bits.Enabled | Bits.Always;
}

ULONG PlvHandleNameBits_ForFolder(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                  const PlvNameBitSets& Bits)
{
    ULONG Options = FilenameOptionsFor(State, Session);
    if ((Options & PLV_FILENAME_HANDLES_OFF) != 0)
        return Bits.Always;
    // A visibility entry for this folder has the same effect as the user's always switch, but
    // cannot override handles switched off above. The list is searched only when the switch is not
    // set.
    if ((Options & PLV_FILENAME_HANDLES_ALWAYS) != 0 || HandleIsMapped(State, Session, Handle))
        return BitsWhenOn(Options, Bits);
    return Bits.Enabled | Bits.Always;
}

ULONG PlvNotifyFilterForUserName(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                 const PlvNameBitSets& Bits)
{
    // An empty handle is passed as NULL, so the hook sees a single form of "no particular folder".
    BOOLEAN Pending = PlvHandleNameHooks.IsRenamePending != NULL && Session != NULL && Session->ServerMap != NULL &&
                      PlvHandleNameHooks.IsRenamePending(State, Session->ServerMap->Handle,
                                                         IsEmpty(Handle) ? NULL : Handle);
    if (!Pending)
        return PlvHandleNameBits_ForFolder(State, Session, Handle, Bits);
    // While a rename is pending, On, Always and Extra are all withheld, even if the user's switch
    // or a visibility entry would grant them. The global option is enough here because the user's
    // switches never change PLV_FILENAME_HANDLES_OFF.
    return (PlvFilenameOptions & PLV_FILENAME_HANDLES_OFF) != 0 ? 0 : Bits.Enabled;
}

ULONG PlvHandleNameBits_ForFolderText(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                      const PlvNameBitSets& Bits)
{
    UNICODE_STRING View = {};
    // The init call fails for text too long for a UNICODE_STRING; such a handle is then treated
    // like none.
    if (Handle != NULL && !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        View = {};
    // Pending renames count here, although PlvHandleNameBits_ForFolder itself ignores them.
    return PlvNotifyFilterForUserName(State, Session, &View, Bits);
}

ULONG PlvNotifyFilterForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                const PlvNameBitSets& Bits)
{
    return PlvNotifyFilterForUserName(State, RxContext_GetMapSession(RxContext), Handle, Bits);
}

ULONG PlvHandleNameBits_ForContextText(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                                       const PlvNameBitSets& Bits)
{
    return PlvHandleNameBits_ForFolderText(State, RxContext_GetMapSession(RxContext), Handle, Bits);
}

NTSTATUS PlvItem_MakeUniqueName(BOOLEAN Folder, PCUNICODE_STRING LongName, PCUNICODE_STRING Handle, UString* Result)
{
    if (IsEmpty(LongName) || IsEmpty(Handle) || Result == NULL)
        return STATUS_INVALID_PARAMETER;
    // These two handles are refused for folders only; a file is not checked against them.
    if (Folder && (UniStr_CompareWide(Handle, u"Collection-2", -1, FALSE) == 0 ||
                   UniStr_CompareWide(Handle, u"Collection-3", -1, FALSE) == 0))
        return STATUS_INVALID_PARAMETER;
    // " [" + handle + "]" goes before the extension of a file.
    UNICODE_STRING Stem = *LongName, Extension = {};
    // A folder keeps its dots in the stem: "v1.2" with handle "Collection-9" becomes "v1.2
    // [Collection-9]".
    if (!Folder) {
        UNICODE_STRING Head, Tail;
        if (UniStr_SplitAtLastChar(LongName, '.', &Head, &Tail)) {
            Stem = Head;
            // Tail points into LongName just behind the dot, so one step back takes the dot in:
            // "Report.doc" splits into "Report" and ".doc".
            Extension.Buffer = Tail.Buffer - 1;
            Extension.Length = Extension.MaximumLength = (USHORT)(Tail.Length + sizeof(WCHAR));
        }
    }
    // Stem and extension together are LongName again, so only the handle and the three characters
    // of " [" and "]" are added. "Report.doc" with "Document-123" takes 20 + 24 + 6 = 50 bytes.
    ULONG Bytes = (ULONG)LongName->Length + Handle->Length + 3 * sizeof(WCHAR);
    // One more character is counted for a terminator, as the lengths of a UNICODE_STRING are 16
    // bits wide.
    if (Bytes + sizeof(WCHAR) > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    UString Name;
    AString_Init(&Name);
    NTSTATUS Status = STATUS_SUCCESS;
    if (!UString_AssignUniStr(&Name, &Stem) || !UString_Append(&Name, u" [", 2) || !UString_AppendUniStr(&Name, Handle) ||
        !UString_Append(&Name, u"]", 1) || (Extension.Length != 0 && !UString_AppendUniStr(&Name, &Extension)))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    // Result is written only on success; on failure the caller's string stays as it was and the
    // partial text is freed below.
    if (NT_SUCCESS(Status))
        AString_MoveOwned(&Name, Result);
    AString_Free(&Name);
    return Status;
}

BOOLEAN PlvDirEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvDirEntry* Entry,
                                         PLONG Result)
{
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    return BracketMatches(NamingMode, Name, Entry->ObjectType, &Long, Result);
}

BOOLEAN PlvNFEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvNFEntry* Record,
                                        PLONG Result)
{
    UNICODE_STRING Long = PlvNFEntry_Text(Record, Record->LongName);
    // The type is narrowed to 16 bits to share the test used for directory entries.
    return BracketMatches(NamingMode, Name, (USHORT)Record->ObjectType, &Long, Result);
}
