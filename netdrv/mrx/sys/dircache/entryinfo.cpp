/*
 * Converts a directory entry between its packed UTF-16 record and the flat user-mode record, whose
 * UTF-8 strings lie one behind the other, each ended by a NUL. Both directions measure the strings
 * first, size one block from the result, then fill the fixed fields and convert the strings in the
 * same order. The block must come zeroed from the pool, since terminators and unset fields are not
 * written. The caller gets the record only once it is complete, and then owns it.
 */
#include "entryinfo.h"

#include "entryrecord.h"
#include "pool.h"

namespace {

LONGLONG SystemTime(const TIME_FIELDS& Fields)
{
    // RtlTimeFieldsToTime takes a non-const pointer, hence the copy. Fields that are no valid
    // date, such as all zeros with month 0, give 0.
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// UTF-8 bytes of a string; FALSE when it does not convert.
BOOLEAN Utf8Length(PCUNICODE_STRING Text, PULONG Bytes)
{
    *Bytes = 0;
    if (Text->Length == 0)
        return TRUE;
    return NT_SUCCESS(RtlUnicodeToUTF8N(NULL, 0, Bytes, Text->Buffer, Text->Length));
}

void TimeFields(LONGLONG Time, TIME_FIELDS* Fields)
{
    // A time of 0 comes out as 1 January 1601, not as zeroed fields.
    LARGE_INTEGER Value;
    Value.QuadPart = Time;
    RtlTimeToTimeFields(&Value, Fields);
}

constexpr ULONG StringCount = 5;

}  // namespace

NTSTATUS PlvEntryInfo_FromDirEntry(const PlvDirEntry* Entry, PlvEntryInfo** Info)
{
    *Info = NULL;
    // The entry's own Size serves as the limit, so this proves only that the strings lie inside
    // the size it claims.
    if (!PlvDirEntry_IsWellFormed(Entry, Entry != NULL ? Entry->Size : 0))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Texts[] = {PlvDirEntry_Text(Entry, Entry->ObjectHandle), PlvDirEntry_Text(Entry, Entry->ParentHandles),
                              PlvDirEntry_Text(Entry, Entry->LongName), PlvDirEntry_Text(Entry, Entry->ShortName),
                              PlvDirEntry_Text(Entry, Entry->Title)};
    ULONG Lengths[5], Size = PLV_ENTRY_INFO_HEAD + PLV_ENTRY_INFO_FIXED_TAIL;
    for (ULONG I = 0; I < 5; I++) {
        if (!Utf8Length(&Texts[I], &Lengths[I]))
            return STATUS_INVALID_PARAMETER;
        Size += Lengths[I];
    }
    if (Size > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    PlvEntryInfo* Record = (PlvEntryInfo*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Record->Size = (USHORT)Size;
    Record->ObjectType = Entry->ObjectType;
    Record->PathDepth = Entry->PathDepth;
    Record->Version = Entry->Version;
    Record->ParentCount = Entry->ParentCount;
    Record->CreationTime = SystemTime(Entry->CreationTime);
    Record->LastAccessTime = SystemTime(Entry->LastAccessTime);
    Record->LastWriteTime = SystemTime(Entry->LastWriteTime);
    Record->CacheStamp = Entry->CacheStamp;
    Record->EndOfFile = Entry->EndOfFile;
    Record->AllocationSize = Entry->AllocationSize;
    Record->Attributes = Entry->Attributes;
    Record->OwnerId = Entry->OwnerId;
    Record->ModifierId = Entry->ModifierId;
    Record->LockOwnerId = Entry->LockOwnerId;
    PCHAR Cursor = (PCHAR)Record + PLV_ENTRY_INFO_HEAD;
    for (ULONG I = 0; I < 5; I++) {
        ULONG Written = 0;
        // The buffer holds exactly the measured bytes, with no room for a NUL; the cursor then
        // skips one zero byte, which ends the string. An empty string takes just that byte.
        if (Lengths[I] != 0)
            RtlUnicodeToUTF8N(Cursor, Lengths[I], &Written, Texts[I].Buffer, Texts[I].Length);
        Cursor += Lengths[I] + 1;
    }
    *Info = Record;
    return STATUS_SUCCESS;
}

void PlvEntryInfo_PackString(const PackedString* Source, const WCHAR* SourceArea, PackedString* Target,
                             PWCHAR TargetArea, PULONG Cursor)
{
    Target->Offset = (USHORT)*Cursor;
    // Offset counts characters and Length bytes: 6 bytes packed at cursor 4 give Offset 4, Length
    // 6 and a new cursor of 8. The area's size is not passed in, so the caller must have reserved
    // the room.
    if (Source == NULL || SourceArea == NULL || Source->Length == 0) {
        Target->Length = 0;
        *Cursor += 1;
        return;
    }
    RtlCopyMemory(TargetArea + *Cursor, SourceArea + Source->Offset, Source->Length);
    Target->Length = Source->Length;
    *Cursor += Source->Length / sizeof(WCHAR) + 1;
}

NTSTATUS PlvEntryInfo_ToDirEntry(const PlvEntryInfo* Info, ULONG Length, PlvDirEntry** Entry)
{
    *Entry = NULL;
    // Length is tested first because Size may be read only once the head is known to be there.
    if (Info == NULL || Length < PLV_ENTRY_INFO_HEAD || Info->Size < PLV_ENTRY_INFO_HEAD || Info->Size > Length)
        return STATUS_DATA_ERROR;
    // The UTF-8 strings and their UTF-16 sizes, each checked against the
    // record's own end before anything is built.
    PCCH Texts[StringCount] = {};
    ULONG Bytes[StringCount] = {}, Wide[StringCount] = {};
    PCCH Cursor = (PCCH)Info + PLV_ENTRY_INFO_HEAD;
    PCCH End = (PCCH)Info + Info->Size;
    ULONG Size = PLV_DIR_ENTRY_MIN_SIZE;
    // Stops at the record's end, so a record with only two strings leaves the other three at zero
    // bytes.
    for (ULONG I = 0; I < StringCount && Cursor < End; I++) {
        PCCH Nul = (PCCH)memchr(Cursor, 0, (size_t)(End - Cursor));
        if (Nul == NULL)
            return STATUS_DATA_ERROR;
        Texts[I] = Cursor;
        Bytes[I] = (ULONG)(Nul - Cursor);
        if (Bytes[I] != 0 && !NT_SUCCESS(RtlUTF8ToUnicodeN(NULL, 0, &Wide[I], Texts[I], Bytes[I])))
            return STATUS_DATA_ERROR;
        // Unlike BuildRecord in entryrecord.cpp, this counts the ShortName too, so one above 24
        // bytes still fits.
        Size += Wide[I];
        Cursor = Nul + 1;
    }
    if (Size > MAXUSHORT)
        return STATUS_DATA_ERROR;
    PlvDirEntry* Record = (PlvDirEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Record->Size = Size;
    TimeFields(Info->CreationTime, &Record->CreationTime);
    TimeFields(Info->LastAccessTime, &Record->LastAccessTime);
    TimeFields(Info->LastWriteTime, &Record->LastWriteTime);
    Record->EndOfFile = Info->EndOfFile;
    Record->AllocationSize = Info->AllocationSize;
    Record->Attributes = Info->Attributes;
    Record->OwnerId = Info->OwnerId;
    Record->ModifierId = Info->ModifierId;
    Record->LockOwnerId = Info->LockOwnerId;
    Record->Version = Info->Version;
    Record->ParentCount = Info->ParentCount;
    Record->PathDepth = Info->PathDepth;
    Record->ObjectType = Info->ObjectType;
    // The slots follow the order of the UTF-8 strings, not the packing order of entryrecord.cpp;
    // readers go by Offset, so both layouts read alike.
    PackedString* Packed[StringCount] = {&Record->ObjectHandle, &Record->ParentHandles, &Record->LongName,
                                         &Record->ShortName, &Record->Title};
    PWCHAR Area = PlvDirEntry_TextArea(Record);
    ULONG At = 0;
    for (ULONG I = 0; I < StringCount; I++) {
        ULONG Written = 0;
        if (Wide[I] != 0)
            RtlUTF8ToUnicodeN(Area + At, Wide[I], &Written, Texts[I], Bytes[I]);
        Packed[I]->Offset = (USHORT)At;
        Packed[I]->Length = (USHORT)Written;
        At += Written / sizeof(WCHAR) + 1;
    }
    *Entry = Record;
    return STATUS_SUCCESS;
}
