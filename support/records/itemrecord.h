// The item persist record: the IPersistStream image of an item object, as
// it travels to a worker thread, sits in list streams back to back, goes to
// the background uploader and is kept as a file. All integers little-endian;
// offsets count from the record's first byte, which need not be the
// stream's. The 64-byte header (ItemRecordHeader) is followed by
//   the info block (an LvxInfoBlock) and a u32 zero (info size counts both);
//   the related-item part: records {u32 length counting itself, payload},
//     the four slots first (view item, first contents item, compound
//     container, referrer; a bare length 4 for none), then the members;
//     each payload a whole record of that item;
// and after base size bytes, each present only when its size is non-zero:
// the contents path (UTF-16 with its NUL), the content bytes, the Data
// image, the error-report part and the task-control settings part.
//
// Reading trusts nothing it reads: every size is checked against the record
// and against what the stream still holds before anything is allocated, and
// a content handle is taken only as a number of this process's transfer
// table (support/itemtransfer.h), never as an address.
#pragma once

#include "com/com.h"

#include <cstddef>
#include <string>
#include <vector>

struct ItemRecordHeader {
    BYTE Format;
    BYTE Version;
    WORD Reserved;
    DWORD BaseSize;
    DWORD MemberCount;
    DWORD Options;
    DWORD ServerMapId;
    DWORD GatewayMode;
    DWORD InfoOffset;
    DWORD InfoSize;
    DWORD RelatedOffset;
    DWORD RelatedSize;
    DWORD PathSize;
    DWORD ContentSize;
    DWORD DataSize;
    DWORD ErrorReportSize;
    DWORD TaskSettingsSize;
    DWORD ContentHandle;
};
static_assert(sizeof(ItemRecordHeader) == 64);
static_assert(offsetof(ItemRecordHeader, BaseSize) == 4);
static_assert(offsetof(ItemRecordHeader, MemberCount) == 8);
static_assert(offsetof(ItemRecordHeader, Options) == 12);
static_assert(offsetof(ItemRecordHeader, ServerMapId) == 16);
static_assert(offsetof(ItemRecordHeader, GatewayMode) == 20);
static_assert(offsetof(ItemRecordHeader, InfoOffset) == 24);
static_assert(offsetof(ItemRecordHeader, InfoSize) == 28);
static_assert(offsetof(ItemRecordHeader, RelatedOffset) == 32);
static_assert(offsetof(ItemRecordHeader, RelatedSize) == 36);
static_assert(offsetof(ItemRecordHeader, PathSize) == 40);
static_assert(offsetof(ItemRecordHeader, ContentSize) == 44);
static_assert(offsetof(ItemRecordHeader, DataSize) == 48);
static_assert(offsetof(ItemRecordHeader, ErrorReportSize) == 52);
static_assert(offsetof(ItemRecordHeader, TaskSettingsSize) == 56);
static_assert(offsetof(ItemRecordHeader, ContentHandle) == 60);

constexpr BYTE ItemRecordFormat = 2;
constexpr BYTE ItemRecordVersion = 3;
constexpr DWORD ItemRecordHeaderBytes = 64;
// The u32 zero after the info block.
constexpr DWORD ItemRecordInfoTail = 4;
constexpr DWORD ItemRecordLengthBytes = 4;
// A slot record no longer than this carries no item.
constexpr DWORD ItemRecordEmptySlot = 44;
// The contents path with its NUL: 259 characters.
constexpr DWORD ItemRecordMaxPathBytes = 520;

// The fixed slots of the related-item part, in their order.
enum ItemRecordSlot { ItemSlotView, ItemSlotFirstContents, ItemSlotContainer, ItemSlotReferrer, ItemSlotCount };

// Content handle values besides a transfer number.
constexpr DWORD ItemContentInRecord = 0;
constexpr DWORD ItemContentInFile = 0xFFFFFFFF;

// The flag word of Save.
constexpr DWORD ItemSaveAtPosition = 0x00800000;     // back to back: no seek to the start
constexpr DWORD ItemSaveNoRelated = 0x40000000;      // leave out the related-item part
constexpr DWORD ItemSaveNoContent = 0x20000000;      // leave out the contents path and content
constexpr DWORD ItemSaveSameProcess = 0x10000000;    // content by transfer number
constexpr DWORD ItemSaveErrorReport = 0x80000000;    // add the error-report part
// Taken as 1 (no bit above).
constexpr DWORD ItemSaveAllBits = 0xFFFFFFFF;

// One record's parts, written from or read into.
struct ItemRecord {
    ItemRecord() = default;
    ~ItemRecord();
    ItemRecord(const ItemRecord&) = delete;
    ItemRecord& operator=(const ItemRecord&) = delete;

    DWORD Options = 0;
    DWORD ServerMapId = 0;
    DWORD GatewayMode = 0;
    // The info block, its own size field first and exactly that long.
    std::vector<BYTE> Info;
    // Whether the related-item part is present; empty slots carry no item.
    bool HasRelated = false;
    std::vector<BYTE> Slots[ItemSlotCount];
    std::vector<std::vector<BYTE>> Members;
    // Without its NUL.
    std::u16string Path;
    DWORD ContentHandle = ItemContentInRecord;
    // Held. Writing: copied from its start when the handle is 0. Reading: a
    // new global-memory stream of the record's content bytes, or the
    // transfer's shared stream.
    IStream* Content = nullptr;
    std::vector<BYTE> Data;
    std::vector<BYTE> ErrorReport;
    std::vector<BYTE> TaskSettings;
};

// Writes the record at the stream's position (after a seek to 0 unless
// atPosition) and commits; every write must take all its bytes, else its
// failure (STG_E_MEDIUMFULL for a short write) comes back and nothing is
// committed. E_INVALIDARG for an info block below its header or not as long
// as its size field says, or a path over 259 characters, which no reader
// would take back.
HRESULT ItemRecord_Write(const ItemRecord& record, IStream* stream, bool atPosition);

// Reads one record from the stream's start or its position, leaving the
// stream after the last part read. A transfer number in the content handle
// is looked up only when sameProcess is set (a load that the transfer table
// vouched for), and is dropped otherwise. E_UNEXPECTED for a short header,
// another format or version, sizes that do not fit the record (an info
// block below 40 bytes or beyond its part, related records outside their
// part, a member count other than the records there, a path over 520
// bytes or without its NUL) and any short read of the body before the
// path; E_FAIL for a short read after it; E_OUTOFMEMORY. The record is
// changed only on success.
HRESULT ItemRecord_Read(IStream* stream, bool fromStart, bool sameProcess, ItemRecord& record);
