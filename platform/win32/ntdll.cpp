// Extended attributes of open files (ntdll.h), read from and set on the mount.
#include "ntdll.h"

#include "fileint.h"

#include <vector>

namespace {

constexpr size_t EntryHead = offsetof(FILE_FULL_EA_INFORMATION, EaName);
constexpr size_t MaxName = 255;

// The NUL-terminated name of at most 255 characters at Text, within Room bytes.
bool NameAt(const CHAR* Text, size_t Room, std::string& Name)
{
    size_t Length = 0;
    while (Length < Room && Length <= MaxName && Text[Length] != 0)
        Length++;
    if (Length == 0 || Length >= Room || Length > MaxName)
        return false;
    Name.assign(Text, Length);
    return true;
}

// The name field's length, its NUL excluded, that puts the value on a
// 4-byte boundary.
UCHAR PaddedNameLength(size_t Name) { return (UCHAR)(((EntryHead + Name + 1 + 3) & ~(size_t)3) - EntryHead - 1); }

NTSTATUS Finish(PIO_STATUS_BLOCK IoStatusBlock, NTSTATUS Status, ULONG_PTR Information)
{
    if (IoStatusBlock != NULL) {
        IoStatusBlock->Status = Status;
        IoStatusBlock->Information = Information;
    }
    return Status;
}

}  // namespace

NTSTATUS NtQueryEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                       BOOLEAN ReturnSingleEntry, PVOID EaList, ULONG EaListLength, PULONG, BOOLEAN)
{
    auto File = Win32Handle_GetAs<Win32File>(FileHandle);
    if (!File)
        return Finish(IoStatusBlock, STATUS_INVALID_HANDLE, 0);
    if (!ReturnSingleEntry)
        return Finish(IoStatusBlock, STATUS_NOT_SUPPORTED, 0);
    std::string Name;
    bool Named = false;
    if (EaList != NULL) {
        auto* First = (const FILE_GET_EA_INFORMATION*)EaList;
        size_t Head = offsetof(FILE_GET_EA_INFORMATION, EaName);
        Named = EaListLength > Head && First->EaNameLength != 0 &&
                NameAt(First->EaName, EaListLength - Head, Name) && Name.size() == First->EaNameLength;
    } else if (Buffer != NULL && Length > EntryHead) {
        Named = NameAt(((const FILE_FULL_EA_INFORMATION*)Buffer)->EaName, Length - EntryHead, Name);
    }
    if (!Named)
        return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    std::string Value;
    NTSTATUS Status = File->QueryEa(Name, Value);
    if (!NT_SUCCESS(Status))
        return Finish(IoStatusBlock, Status, 0);
    UCHAR NameLength = PaddedNameLength(Name.size());
    size_t Needed = EntryHead + NameLength + 1 + Value.size();
    if (Value.size() > 0xFFFF || Needed > Length)
        return Finish(IoStatusBlock, STATUS_BUFFER_TOO_SMALL, 0);
    auto* Entry = (PFILE_FULL_EA_INFORMATION)Buffer;
    memset(Buffer, 0, Needed);
    Entry->EaNameLength = NameLength;
    Entry->EaValueLength = (USHORT)Value.size();
    memcpy(Entry->EaName, Name.data(), Name.size());
    memcpy(Entry->EaName + NameLength + 1, Value.data(), Value.size());
    return Finish(IoStatusBlock, STATUS_SUCCESS, Needed);
}

NTSTATUS NtSetEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length)
{
    auto File = Win32Handle_GetAs<Win32File>(FileHandle);
    if (!File)
        return Finish(IoStatusBlock, STATUS_INVALID_HANDLE, 0);
    if (Buffer == NULL)
        return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    // Every entry is checked against the buffer before any is set. The
    // mount lays a value after the name padded to four bytes, as the
    // redirector reads records by their offsets: the bytes the caller has
    // there, to the entry's end, go as the value, so that the redirector
    // sees the record as the caller laid it.
    std::vector<std::pair<std::string, std::string>> Entries;
    const BYTE* Bytes = (const BYTE*)Buffer;
    for (size_t At = 0;;) {
        if (At + EntryHead > Length)
            return Finish(IoStatusBlock, STATUS_EA_LIST_INCONSISTENT, 0);
        FILE_FULL_EA_INFORMATION Head;
        memcpy(&Head, Bytes + At, EntryHead);
        size_t Name = At + EntryHead, Value = Name + Head.EaNameLength + 1;
        size_t End = Head.NextEntryOffset != 0 ? At + Head.NextEntryOffset : Length;
        size_t Laid = Name + PaddedNameLength(Head.EaNameLength) + 1;
        if (Head.EaNameLength == 0 || Value + Head.EaValueLength > End || End > Length || Laid >= End ||
            Bytes[Value - 1] != 0)
            return Finish(IoStatusBlock, STATUS_EA_LIST_INCONSISTENT, 0);
        Entries.emplace_back(std::string((const char*)Bytes + Name, Head.EaNameLength),
                             std::string((const char*)Bytes + Laid, End - Laid));
        if (Head.NextEntryOffset == 0)
            break;
        if (Head.NextEntryOffset % 4 != 0)
            return Finish(IoStatusBlock, STATUS_EA_LIST_INCONSISTENT, 0);
        At = End;
    }
    for (const auto& Entry : Entries) {
        NTSTATUS Status = File->SetEa(Entry.first, Entry.second);
        if (!NT_SUCCESS(Status))
            return Finish(IoStatusBlock, Status, 0);
    }
    return Finish(IoStatusBlock, STATUS_SUCCESS, 0);
}
