#include "entryinfo.h"

#include "entryrecord.h"
#include "pool.h"

namespace {

LONGLONG SystemTime(const TIME_FIELDS& Fields)
{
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

}  // namespace

NTSTATUS PlvEntryInfo_FromDirEntry(const PlvDirEntry* Entry, PlvEntryInfo** Info)
{
    *Info = NULL;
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
    if (Source == NULL || SourceArea == NULL || Source->Length == 0) {
        Target->Length = 0;
        *Cursor += 1;
        return;
    }
    RtlCopyMemory(TargetArea + *Cursor, SourceArea + Source->Offset, Source->Length);
    Target->Length = Source->Length;
    *Cursor += Source->Length / sizeof(WCHAR) + 1;
}
