/*
 * Serves the folders that have no server object behind them from the records in SpecialEntries:
 * pool copies for callers, path tests, and basic and standard information. What concerns the web
 * check-outs folder starts from WebCheckoutsRecord, which turns a cleared option bit into a NULL
 * record, so a folder that is switched off and a record that is missing take the same path. Path
 * tests look at the number of backslashes before they compare a name or a parent handle. The
 * information calls share Fill, which adds the desktop.ini attributes on top of those of the
 * record.
 */
#include "pseudofolders.h"

#include "desktopini.h"
#include "devstate.h"
#include "dirinfo.h"
#include "entryrecord.h"
#include "openfile.h"
#include "pool.h"
#include "settings.h"

namespace {

// Counts within Length, as the text need not end in a NUL. A trailing backslash counts too: "\A"
// gives 1, "\A\" and "\A\b" give 2.
ULONG Backslashes(PCUNICODE_STRING Path)
{
    ULONG Count = 0;
    for (ULONG I = 0; I < Path->Length / sizeof(WCHAR); I++) {
        if (Path->Buffer[I] == '\\')
            Count++;
    }
    return Count;
}

// The text behind the last backslash.
UNICODE_STRING LastComponentOf(PCUNICODE_STRING Path)
{
    // For "\A\b" N is 4 and Start stops at 3, which leaves "b" with 2 bytes. The result points
    // into Path's buffer and lives no longer than that; a path ending in a backslash gives an
    // empty text.
    ULONG N = Path->Length / sizeof(WCHAR), Start = N;
    while (Start > 0 && Path->Buffer[Start - 1] != '\\')
        Start--;
    UNICODE_STRING Last;
    Last.Buffer = Path->Buffer + Start;
    Last.Length = Last.MaximumLength = (USHORT)((N - Start) * sizeof(WCHAR));
    return Last;
}

BOOLEAN IsFolderPath(const PlvDirEntry* Record, PCUNICODE_STRING Path)
{
    // A NULL record means the folder does not exist at the moment and matches no path.
    if (Record == NULL || Path == NULL || Path->Buffer == NULL || Backslashes(Path) != 1)
        return FALSE;
    UNICODE_STRING Last = LastComponentOf(Path), Long = PlvDirEntry_Text(Record, Record->LongName);
    return RtlEqualUnicodeString(&Last, &Long, TRUE);
}

const PlvDirEntry* WebCheckoutsRecord(PlvDeviceState* State)
{
    return PlvWebCheckoutsFolder_IsOn() ? State->SpecialEntries[PlvSpecialEntry_WebCheckouts] : NULL;
}

void Fill(const PlvDirEntry* Record, ULONG ExtraAttributes, FILE_BASIC_INFORMATION* Basic,
          FILE_STANDARD_INFORMATION* Standard)
{
    PlvDirEntry_FillBasicInfo(Record, Basic, NULL);
    // ORed in after PlvDirEntry_FillBasicInfo, so the record's own attributes stay.
    if (Basic != NULL)
        Basic->FileAttributes |= ExtraAttributes;
    if (Standard != NULL) {
        Standard->AllocationSize.QuadPart = 0;
        Standard->EndOfFile.QuadPart = 0;
        Standard->NumberOfLinks = 1;
        Standard->Directory = TRUE;
    }
}

ULONG DesktopIniAttributes() { return PlvAutogenDesktopini != 0 ? PLV_PSEUDO_DESKTOPINI_ATTRIBUTES : 0; }

}  // namespace

BOOLEAN PlvWebCheckoutsFolder_IsOn() { return (PlvAdminOptions & PLV_ADMIN_WEB_CHECKOUTS_FOLDER) != 0; }

PlvDirEntry* PlvSpecialRecord_Copy(const PlvDirEntry* Record)
{
    return Record != NULL ? PlvDirEntry_Copy(Record) : NULL;
}

NTSTATUS PlvSpecialRecord_GetMorePlaces(PlvDeviceState* State, PlvDirEntry** Copy)
{
    *Copy = PlvSpecialRecord_Copy(State->SpecialEntries[PlvSpecialEntry_FurtherPlaces]);
    // A missing record and a failed allocation both arrive here as NULL and share one status.
    return *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS PlvSpecialRecord_GetWebCheckouts(PlvDeviceState* State, PlvDirEntry** Copy)
{
    *Copy = NULL;
    const PlvDirEntry* Record = WebCheckoutsRecord(State);
    if (Record == NULL)
        return STATUS_NO_SUCH_FILE;
    *Copy = PlvSpecialRecord_Copy(Record);
    return *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

BOOLEAN PlvMRxIsMorePlacesPath(PlvDeviceState* State, PCUNICODE_STRING Path)
{
    return IsFolderPath(State->SpecialEntries[PlvSpecialEntry_FurtherPlaces], Path);
}

BOOLEAN PlvMRxIsWebCheckoutsPath(PlvDeviceState* State, PCUNICODE_STRING Path)
{
    return IsFolderPath(WebCheckoutsRecord(State), Path);
}

// The parent is recognised by the handle in the FCB extension; the first component's text is not
// compared. LastComponent stays unwritten on FALSE.
BOOLEAN PlvMRxIsWebCheckoutsFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path,
                                   PUNICODE_STRING LastComponent)
{
    const PlvDirEntry* Record = WebCheckoutsRecord(State);
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Record == NULL || Fcb == NULL || Path == NULL || Path->Buffer == NULL || Backslashes(Path) != 2)
        return FALSE;
    UNICODE_STRING Parent, Folder = PlvDirEntry_Text(Record, Record->ObjectHandle);
    RtlInitUnicodeString(&Parent, Fcb->ParentHandle);
    // FALSE makes the comparison case-sensitive, unlike the name test in IsFolderPath.
    if (!RtlEqualUnicodeString(&Parent, &Folder, FALSE))
        return FALSE;
    if (LastComponent != NULL)
        *LastComponent = LastComponentOf(Path);
    return TRUE;
}

NTSTATUS PlvSpecialRecord_FillRootInfo(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                       FILE_STANDARD_INFORMATION* Standard)
{
    const PlvDirEntry* Record = State->SpecialEntries[PlvSpecialEntry_ProductRoot];
    if (Record == NULL)
        return STATUS_INTERNAL_ERROR;
    // The root takes no extra attributes, whatever PlvAutogenDesktopini says.
    Fill(Record, 0, Basic, Standard);
    return STATUS_SUCCESS;
}

NTSTATUS PlvSpecialRecord_FillMorePlacesInfo(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                             FILE_STANDARD_INFORMATION* Standard)
{
    const PlvDirEntry* Record = State->SpecialEntries[PlvSpecialEntry_FurtherPlaces];
    if (Record == NULL)
        return STATUS_INTERNAL_ERROR;
    Fill(Record, DesktopIniAttributes(), Basic, Standard);
    return STATUS_SUCCESS;
}

NTSTATUS PlvSpecialRecord_FillWebCheckoutsQuery(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                                FILE_STANDARD_INFORMATION* Standard)
{
    const PlvDirEntry* Record = WebCheckoutsRecord(State);
    if (Record == NULL)
        return STATUS_NO_SUCH_FILE;
    Fill(Record, DesktopIniAttributes(), Basic, Standard);
    return STATUS_SUCCESS;
}
