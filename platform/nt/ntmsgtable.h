// A module's message table, compiled from a table of {Id, Text} entries
// into a resource record of the module's resource section, where
// FormatMessageW finds it in a module loaded as data (LoadLibraryExW): the
// message compiler's work, done by the C++ compiler so that the table
// stays one table in the source. Kernel and user-mode code may include it.
//
// Record: PlvResourceRecordMagic, type 11, id 1, language, data length, 0
// (six u32), then the entries back to back: u32 message id, u32 text bytes,
// the text (8-bit, ANSI code page, no zero) padded with zeros to 4 bytes;
// the record padded to 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#define PlvResourceSection "plv_rsrc"
constexpr uint32_t PlvResourceRecordMagic = 0x52564C50;    // "PLVR"
constexpr size_t PlvResourceRecordHeader = 24;
constexpr uint32_t PlvResourceTypeMessageTable = 11;
constexpr uint32_t PlvMessageTableId = 1;
constexpr size_t PlvMessageEntryHeader = 8;

namespace plvmsg {

constexpr size_t TextBytes(const char* Text)
{
    size_t Length = 0;
    while (Text[Length] != 0)
        Length++;
    return Length;
}

template <typename Entry, size_t N> constexpr size_t DataBytes(const Entry (&Table)[N])
{
    size_t Bytes = 0;
    for (const Entry& E : Table)
        Bytes += PlvMessageEntryHeader + ((TextBytes(E.Text) + 3) & ~(size_t)3);
    return Bytes;
}

template <typename Entry, size_t N> constexpr size_t RecordBytes(const Entry (&Table)[N])
{
    return (PlvResourceRecordHeader + DataBytes(Table) + 7) & ~(size_t)7;
}

template <size_t Size> struct Record {
    unsigned char Bytes[Size];
};

constexpr void Put(unsigned char* At, uint32_t Value)
{
    for (int i = 0; i < 4; i++)
        At[i] = (unsigned char)(Value >> (8 * i));
}

template <size_t Size, typename Entry, size_t N> constexpr Record<Size> Build(const Entry (&Table)[N], uint32_t Language)
{
    Record<Size> Out = {};
    Put(Out.Bytes, PlvResourceRecordMagic);
    Put(Out.Bytes + 4, PlvResourceTypeMessageTable);
    Put(Out.Bytes + 8, PlvMessageTableId);
    Put(Out.Bytes + 12, Language);
    Put(Out.Bytes + 16, (uint32_t)DataBytes(Table));
    size_t At = PlvResourceRecordHeader;
    for (const Entry& E : Table) {
        size_t Length = TextBytes(E.Text);
        Put(Out.Bytes + At, (uint32_t)E.Id);
        Put(Out.Bytes + At + 4, (uint32_t)Length);
        At += PlvMessageEntryHeader;
        for (size_t i = 0; i < Length; i++)
            Out.Bytes[At + i] = (unsigned char)E.Text[i];
        At += (Length + 3) & ~(size_t)3;
    }
    return Out;
}

}  // namespace plvmsg

// Defines the record Name of the constexpr table Table (entries with Id
// and Text) in the resource section, kept by the linker though nothing
// refers to it.
#define PLV_MESSAGE_TABLE(Name, Table, Language)                                                                    \
    __attribute__((section(PlvResourceSection), used, aligned(8))) constexpr plvmsg::Record<plvmsg::RecordBytes(Table)> \
        Name = plvmsg::Build<plvmsg::RecordBytes(Table)>(Table, Language)
