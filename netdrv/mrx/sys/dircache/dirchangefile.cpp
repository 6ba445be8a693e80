/*
 * Turns the change records of one poll into a single memory image, writes it in one call and tells
 * user mode about it. The image is sized in a first pass over the records and filled in a second,
 * so both passes must skip the same items and use the same arithmetic. The event is built
 * separately from a status, a count and a path, and without a path it speaks of the watched folder
 * itself. The watch's counters are only read here.
 */
#include "dirchangefile.h"

#include "astring.h"
#include "buffers.h"
#include "devstate.h"
#include "dirchange.h"
#include "dirwatch.h"
#include "fshelp.h"
#include "k2u.h"
#include "localpaths.h"
#include "mapsession.h"
#include "objhandle.h"
#include "pool.h"
#include "textutil.h"

namespace {

constexpr ULONG HeadBytes = 32;
constexpr USHORT FileVersion = 0x0100;
constexpr USHORT HeadMark = 152;
constexpr ULONG EventKind = 0x2000000;
constexpr ULONG EventSubCode = 300;
constexpr ULONG OpenOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;

// The fields fall on their natural alignment (FileLength at 8, PreviousPoll at 16, Zero2 at 30),
// so the struct has no padding and can be laid straight over the start of the image.
struct ChangeFileHead {
    USHORT Version;
    USHORT FirstRecord;
    USHORT Mark;
    // Neither this field nor Zero2 is assigned when the head is filled: their zeros come from the
    // zeroed pool block.
    USHORT Zero1;
    ULONG FileLength;
    ULONG MapHandle;
    LONGLONG PreviousPoll;
    USHORT PollsBefore;
    USHORT TotalChanges;
    USHORT Records;
    USHORT Zero2;
};
static_assert(sizeof(ChangeFileHead) == HeadBytes);

// The two texts of the file, as 8-bit text.
BOOLEAN BuildTexts(PlvDirectoryChangeQuery* W, AString* Key, AString* Where)
{
    UString WideKey, WideWhere;
    AString_Init(&WideKey);
    AString_Init(&WideWhere);
    FieldText Server(W->Session->ServerMap->ServerName);
    // Each text is joined in wide form and converted once as a whole. The chain stops at the first
    // step that fails, and both temporaries are freed on either outcome.
    BOOLEAN Done = UString_Assign(&WideKey, DirWatch_Collection(W), -1) && UString_Append(&WideKey, u"@", 1) &&
                   UString_Append(&WideKey, DirWatch_Parent(W), -1) && AString_AssignUniStr(Key, &WideKey) &&
                   UString_Assign(&WideWhere, Server.Text, -1) && UString_Append(&WideWhere, u"\\Home", -1) &&
                   UString_Append(&WideWhere, DirWatch_Path(W), -1) && AString_AssignUniStr(Where, &WideWhere);
    AString_Free(&WideKey);
    AString_Free(&WideWhere);
    return Done;
}

// The texts have odd lengths: the fields behind them are not aligned.
void PutUshort(PUCHAR At, USHORT Value) { RtlCopyMemory(At, &Value, sizeof Value); }
void PutUlong(PUCHAR At, ULONG Value) { RtlCopyMemory(At, &Value, sizeof Value); }

// Returns the position behind the text, so calls can be nested. A text of 5 bytes takes 9: a count
// of 2, the 5 bytes and a zero of 2, which is the 4 + Length that the size calculation adds.
PUCHAR PutText(PUCHAR At, const AString* Text)
{
    PutUshort(At, Text->Length);
    RtlCopyMemory(At + 2, Text->Buffer, Text->Length);
    PutUshort(At + 2 + Text->Length, 0);
    return At + 4 + Text->Length;
}

NTSTATUS WriteImage(PCUNICODE_STRING Path, PVOID Image, ULONG Size)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    HANDLE File = NULL;
    InitializeObjectAttributes(&Object, const_cast<PUNICODE_STRING>(Path), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    // Overwriting truncates an older file, so a shorter image leaves no tail of a longer one.
    // SYNCHRONIZE is required by the synchronous option, which in turn makes Iosb final when the
    // write returns.
    NTSTATUS Status = ZwCreateFile(&File, SYNCHRONIZE | FILE_READ_DATA | FILE_WRITE_DATA | DELETE, &Object, &Iosb,
                                   NULL, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF, OpenOptions, NULL, 0);
    if (!NT_SUCCESS(Status))
        return STATUS_ACCESS_DENIED;
    LARGE_INTEGER Offset;
    Offset.QuadPart = 0;
    Status = ZwWriteFile(File, NULL, NULL, NULL, &Iosb, Image, Size, &Offset, NULL);
    if (NT_SUCCESS(Status) && Iosb.Information != Size)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Filesys_Close(File);
    return Status;
}

}  // namespace

NTSTATUS PlvDirectoryChange_WriteFile(PlvDirectoryChangeQuery* Watch, PtrVector* Changes)
{
    NTSTATUS Status = STATUS_SUCCESS;
    UString Path;
    AString Key, Where;
    AString_Init(&Path);
    AString_Init(&Key);
    AString_Init(&Where);
    PUCHAR Image = NULL;
    ULONG Size = 0;
    ULONG Count = 0;
    UNICODE_STRING Collection;
    RtlInitUnicodeString(&Collection, DirWatch_Collection(Watch));
    // The file is named after a server's handle text: only one that can name a file.
    if (!PlvLocalStore_IsSafeHandle(&Collection) ||
        !PlvBuildUserWorkPath(Watch->State, Watch->Session, &Watch->Session->ServerMap->SysuserId, &Collection,
                              u".dirchg", &Path))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    // Count is still 0 here, so the jump to Post frees what exists and posts no event.
    if (!BuildTexts(Watch, &Key, &Where)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Post;
    }
    {
        // The sum is kept in 64 bits so that adding up many records can be compared with MAXULONG
        // below. With texts of 9 and 20 bytes the first record starts at 32 + 13 + 24 = 69.
        ULONGLONG Total = HeadBytes + 4 + Key.Length + 4 + Where.Length;
        ULONG FirstRecord = (ULONG)Total;
        for (LONG i = 0; i < Changes->Count; i++) {
            const auto* C = static_cast<const PlvDirChange*>(Changes->Items[i]);
            if (C != NULL) {
                Total += 4 + 8 + C->Entry.Size + 4;
                Count++;
            }
        }
        Total += 4;
        // The offset of the first record and the record count go into 16-bit fields of the head,
        // and the length into a 32-bit one; larger values would be cut.
        if (FirstRecord > MAXUSHORT || Count > MAXUSHORT || Total > MAXULONG) {
            Status = STATUS_INVALID_PARAMETER;
            goto Post;
        }
        Size = (ULONG)Total;
        Image = (PUCHAR)Pool_Alloc(Size, PLV_TAG_MISC);
        if (Image == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Post;
        }
        auto* Head = (ChangeFileHead*)Image;
        Head->Version = FileVersion;
        Head->FirstRecord = (USHORT)FirstRecord;
        Head->Mark = HeadMark;
        Head->FileLength = Size;
        Head->MapHandle = Watch->Session->ServerMap->Handle;
        Head->PreviousPoll = Watch->LastPollTime;
        Head->PollsBefore = Watch->PollCount;
        Head->TotalChanges = (USHORT)(Watch->ChangeCount + Count);
        Head->Records = (USHORT)Count;
        PUCHAR At = PutText(PutText(Image + HeadBytes, &Key), &Where);
        for (LONG i = 0; i < Changes->Count; i++) {
            const auto* C = static_cast<const PlvDirChange*>(Changes->Items[i]);
            if (C == NULL)
                continue;
            // The two ULONGs in front of the entry plus the entry itself. An entry of 200 bytes
            // gives 208, and At then moves by 216, the same step the first pass added to Total.
            ULONG Length = 8 + C->Entry.Size;
            PutUlong(At, Length);
            RtlCopyMemory(At + 4, C, Length);
            At += 4 + Length + 4;  // the pool block is zeroed
        }
    }
    Status = WriteImage(&Path, Image, Size);
Post:
    if (Count > 0)
        PlvDirectoryChange_PostToUser(Watch, STATUS_SUCCESS, Count, &Path);
    Pool_Free(Image);
    AString_Free(&Key);
    AString_Free(&Where);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirectoryChange_PostToUser(PlvDirectoryChangeQuery* Watch, NTSTATUS Status, ULONG Count,
                                       PCUNICODE_STRING Path)
{
    // All five strings are views of the path or of the watch's own texts, so nothing is freed here
    // and those texts must outlive the call.
    UNICODE_STRING Whole, Folder, Name, Collection, Parent;
    if (Path != NULL)
        Whole = *Path;
    else
        RtlInitUnicodeString(&Whole, DirWatch_Path(Watch));
    USHORT Chars = Whole.Length / sizeof(WCHAR);
    USHORT NameAt = Chars;
    // Stops behind the last backslash. For "\w\h1.dirchg" of 12 characters NameAt becomes 3: the
    // folder is "\w" and the name the 9 characters "h1.dirchg". Without a backslash the folder is
    // empty and the name is the whole text.
    while (NameAt > 0 && Whole.Buffer[NameAt - 1] != u'\\')
        NameAt--;
    Folder.Buffer = Whole.Buffer;
    Folder.Length = Folder.MaximumLength = (USHORT)(NameAt > 0 ? (NameAt - 1) * sizeof(WCHAR) : 0);
    Name.Buffer = Whole.Buffer + NameAt;
    Name.Length = Name.MaximumLength = (USHORT)((Chars - NameAt) * sizeof(WCHAR));
    RtlInitUnicodeString(&Collection, DirWatch_Collection(Watch));
    RtlInitUnicodeString(&Parent, DirWatch_Parent(Watch));
    PlvHandleNumber Number;
    // The type number goes into the upper half, so type 2 with object 5 gives 0x200000005. A
    // parent text that is no handle gives 0.
    ULONGLONG ParentId = HandleType_LookupUniStr(&Parent, &Number)
                             ? (ULONGLONG)Number.TypeNumber << 32 | Number.ObjectNumber
                             : 0;
    // The filter bits stay in place and the tree flag is put at bit 16: filter 3 with a watched
    // tree gives 0x10003.
    ULONG Flags = Watch->Filter | (ULONG)Watch->WatchTree << 16;
    return PlvK2U_ChangeNotification(Watch->State, Watch->Session->ServerMap, &Collection, &Name, &Folder, EventKind,
                                     EventSubCode, Flags, ParentId, (ULONGLONG)Count << 32 | (ULONG)Status);
}
