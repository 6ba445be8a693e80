// Resource records read from module files without loading them: the file
// is read as an ELF image (header, section table, section names) with every
// offset and size checked against the file before it is used, and nothing
// of the module runs.
#include "imageint.h"

#include "nt/ntmsgtable.h"

#include <vector>

namespace {
// Larger sections or tables than these are no module of ours.
constexpr ULONGLONG MaxSection = 16 << 20;
constexpr ULONGLONG MaxSectionTable = 1 << 20;
constexpr DWORD SectionNoBits = 8;
static_assert(sizeof(PlvResourceSection) == sizeof(WIN32_RESOURCE_SECTION), "one resource section");

template <typename T> T Field(const BYTE* Data, SIZE_T Offset)
{
    T Value;
    memcpy(&Value, Data + Offset, sizeof(T));
    return Value;
}
}

DWORD Win32Module_ReadResource(const Win32FileReader& Read, ULONGLONG FileSize, DWORD Type, DWORD Id,
                               std::vector<BYTE>& Block)
{
    auto ReadAt = [&](ULONGLONG Offset, void* Buffer, ULONGLONG Size) {
        return Offset <= FileSize && Size <= FileSize - Offset && Read(Offset, Buffer, Size);
    };
    BYTE Header[64];
    if (!ReadAt(0, Header, sizeof(Header)) || memcmp(Header, "\x7f" "ELF", 4) != 0 || Header[4] != 2 ||
        Header[5] != 1)
        return ERROR_BAD_EXE_FORMAT;
    ULONGLONG TableOffset = Field<uint64_t>(Header, 0x28);
    WORD EntrySize = Field<uint16_t>(Header, 0x3A);
    WORD Count = Field<uint16_t>(Header, 0x3C);
    WORD NamesIndex = Field<uint16_t>(Header, 0x3E);
    if (Count == 0)
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (EntrySize != 64 || NamesIndex >= Count || (ULONGLONG)Count * EntrySize > MaxSectionTable)
        return ERROR_BAD_EXE_FORMAT;
    std::vector<BYTE> Table((SIZE_T)Count * EntrySize);
    if (!ReadAt(TableOffset, Table.data(), Table.size()))
        return ERROR_BAD_EXE_FORMAT;

    const BYTE* NamesEntry = Table.data() + (SIZE_T)NamesIndex * EntrySize;
    ULONGLONG NamesSize = Field<uint64_t>(NamesEntry, 0x20);
    if (NamesSize > MaxSection)
        return ERROR_BAD_EXE_FORMAT;
    std::vector<char> Names((SIZE_T)NamesSize + 1, 0);
    if (!ReadAt(Field<uint64_t>(NamesEntry, 0x18), Names.data(), NamesSize))
        return ERROR_BAD_EXE_FORMAT;

    for (WORD i = 0; i < Count; i++) {
        const BYTE* Entry = Table.data() + (SIZE_T)i * EntrySize;
        DWORD NameAt = Field<uint32_t>(Entry, 0);
        if (NameAt >= NamesSize || strcmp(Names.data() + NameAt, WIN32_RESOURCE_SECTION) != 0 ||
            Field<uint32_t>(Entry, 4) == SectionNoBits)
            continue;
        ULONGLONG SectionSize = Field<uint64_t>(Entry, 0x20);
        if (SectionSize > MaxSection)
            return ERROR_BAD_EXE_FORMAT;
        std::vector<BYTE> Section((SIZE_T)SectionSize);
        if (!ReadAt(Field<uint64_t>(Entry, 0x18), Section.data(), SectionSize))
            return ERROR_BAD_EXE_FORMAT;
        // Records back to back, each padded to 8 bytes; zero words are the
        // padding the linker puts between the modules' parts.
        for (SIZE_T At = 0; At + PlvResourceRecordHeader <= Section.size();) {
            DWORD Magic = Field<uint32_t>(Section.data(), At);
            if (Magic == 0) {
                At += 8;
                continue;
            }
            if (Magic != PlvResourceRecordMagic)
                return ERROR_RESOURCE_DATA_NOT_FOUND;
            DWORD RecordType = Field<uint32_t>(Section.data(), At + 4);
            DWORD RecordId = Field<uint32_t>(Section.data(), At + 8);
            DWORD Length = Field<uint32_t>(Section.data(), At + 16);
            if (Length > Section.size() - At - PlvResourceRecordHeader)
                return ERROR_RESOURCE_DATA_NOT_FOUND;
            if (RecordType == Type && RecordId == Id) {
                const BYTE* Data = Section.data() + At + PlvResourceRecordHeader;
                Block.assign(Data, Data + Length);
                return ERROR_SUCCESS;
            }
            At += (PlvResourceRecordHeader + Length + 7) & ~(SIZE_T)7;
        }
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}
