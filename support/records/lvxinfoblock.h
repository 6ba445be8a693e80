// The packed property record of one server item, the one form in which
// modules hand item properties to each other, keep them in item-list files
// (records back to back, each size field leading to the next) and pass them
// through COM as byte arrays. Little-endian, no padding, offsets in bytes:
//
//   0  u32 total size, header included      20  u32 reserved (carried over)
//   4  u16 version number (class 4)         24  u32 id of the first parent
//   6  u16 item class number                28  u32 number of parents
//   8  u32 content length or member count   32  u32 item id
//  12  u16/u16 DOS date/time, modified      36  u32 owner's id
//  16  u16/u16 DOS date/time, created
//
// With at least one property there follow, at 40, the marker 0x00FE and the
// number of properties N, then N entries {u32 id, u32 offset of the
// property's record counted from 44}. A property record is a u16 number of
// groups G and G entries {u32 group type, u32 offset of the group's value
// list counted from the record's byte 2}; a value list is a u16 number of
// values and the values, each a u32 length L and L bytes.
//
// Blocks come from GlobalAlloc (zero-filled) and are freed by the receiver
// with GlobalFree. Every reader takes a block's size field as the end of
// what it may read: a block handed over from a file or a COM array is
// checked against its size, never trusted.
#pragma once

#include "com/com.h"

constexpr DWORD LvxHeaderSize = 40;
// An empty record: size field 40 in an allocation of 44 bytes.
constexpr DWORD LvxEmptyBlockBytes = 44;

// Header fields.
constexpr DWORD LvxAtSize = 0;
constexpr DWORD LvxAtVersion = 4;
constexpr DWORD LvxAtClass = 6;
constexpr DWORD LvxAtCount = 8;
constexpr DWORD LvxAtModifiedDate = 12;
constexpr DWORD LvxAtModifiedTime = 14;
constexpr DWORD LvxAtCreatedDate = 16;
constexpr DWORD LvxAtCreatedTime = 18;
constexpr DWORD LvxAtFirstParent = 24;
constexpr DWORD LvxAtParentCount = 28;
constexpr DWORD LvxAtId = 32;
constexpr DWORD LvxAtOwner = 36;
// The property table.
constexpr DWORD LvxAtMarker = 40;
constexpr DWORD LvxAtPropertyCount = 42;
constexpr DWORD LvxAtTable = 44;
constexpr WORD LvxTableMarker = 0x00FE;
constexpr DWORD LvxEntryBytes = 8;
constexpr DWORD LvxCountBytes = 2;
constexpr DWORD LvxLengthBytes = 4;
// What the size grows by: the table head, a property (table entry and
// group count), a group (group entry and value count), a value besides its data.
constexpr DWORD LvxTableHeadBytes = 4;
constexpr DWORD LvxPropertyBytes = LvxEntryBytes + LvxCountBytes;
constexpr DWORD LvxGroupBytes = LvxEntryBytes + LvxCountBytes;
constexpr DWORD LvxValueBytes = LvxLengthBytes;

// Property ids with bit 0 set are named: written with this id, the name as
// the first value of group LvxGroupName.
constexpr DWORD LvxNamedId = 1;

// Group types (item records and property definitions alike).
constexpr LONG LvxGroupType = 1;          // the value type (u32), LvxMultiValued marks a multi-value
constexpr LONG LvxGroupName = 2;          // the name of a named property
constexpr LONG LvxGroupLabel = 4;
constexpr LONG LvxGroupMenuItems = 8;
constexpr LONG LvxGroupValues = 16;
constexpr LONG LvxGroupHelp = 32;
constexpr LONG LvxGroupSystem = 64;
constexpr LONG LvxGroupRequired = 128;
constexpr LONG LvxGroupReadOnly = 256;
constexpr LONG LvxGroupDefault = 512;
constexpr LONG LvxGroupMinimum = 1024;
constexpr LONG LvxGroupMaximum = 2048;
constexpr LONG LvxGroupMultiValuedFlag = 4096;

constexpr DWORD LvxMultiValued = 0x80000000;

// Value types and the data of one value.
constexpr int LvxTypeBinary = 0;        // raw bytes
constexpr int LvxTypeString = 1;        // UTF-16 and NUL
constexpr int LvxTypeText = 2;          // as string
constexpr int LvxTypeUrl = 3;           // as string
constexpr int LvxTypeBoolean = 4;       // i32
constexpr int LvxTypeInteger = 5;       // i32
constexpr int LvxTypeFloat = 6;         // IEEE double
constexpr int LvxTypeMenu = 7;          // as string
constexpr int LvxTypeDate = 8;          // u32 FILETIME high, u32 low; both 0: unset
constexpr int LvxTypeEmail = 9;         // as string
constexpr int LvxTypePassword = 10;     // as string (never stored by the builder)
constexpr int LvxTypeHandle = 11;       // u16 class, u32 id, UTF-16 and NUL
constexpr int LvxTypePrincipal = 12;    // as handle: class 14, 15 or 16
constexpr int LvxTypeAce = 13;          // u16 class, u32 id, UTF-16 name and NUL, u32 rights
constexpr int LvxTypeFileName = 14;     // as string
constexpr int LvxTypeServerRecord = 18; // two UTF-16 texts with NUL, u32 flag, 8 bytes, 8 bytes
constexpr int LvxTypeHandleList = 19;   // handle values
constexpr int LvxTypeLast = 19;

// Access-control rights.
constexpr DWORD LvxRightReader = 0x1;
constexpr DWORD LvxRightWriter = 0x2;
constexpr DWORD LvxRightManager = 0x4;
constexpr DWORD LvxRightReadLinked = 0x8;
constexpr DWORD LvxRightReadObject = 0x10;
constexpr DWORD LvxRightReadHistory = 0x20;
constexpr DWORD LvxRightWriteLinked = 0x40;
constexpr DWORD LvxRightWriteObject = 0x80;
constexpr DWORD LvxRightManage = 0x100;
constexpr DWORD LvxRightCascade = 0x80000000;

// The fixed parts of the value forms.
constexpr DWORD LvxHandleHeadBytes = 6;    // class and id before the text
constexpr DWORD LvxPairBytes = 8;
constexpr DWORD LvxServerRecordTailBytes = 20;

// Reads inside one block, bounded by its size field: nothing at or after
// the size is read, and a size field below the header's reads as no block.
class LvxBlockReader {
public:
    explicit LvxBlockReader(const BYTE* block);

    // False when the field does not lie wholly below the size.
    bool U16(ULONGLONG at, WORD& out) const;
    bool U32(ULONGLONG at, DWORD& out) const;
    // The entry at index of a table at start: its u32 and start plus its
    // offset; false when the entry lies outside.
    bool Entry(ULONGLONG table, DWORD index, DWORD& type, ULONGLONG& target) const;
    bool Holds(ULONGLONG at, ULONGLONG bytes) const { return at <= Size && bytes <= Size - at; }

    const BYTE* Block;
    DWORD Size;    // 0 for no block or one smaller than its header
};

// Little-endian writers: each returns the position after what it wrote.
BYTE* Lvx_Put16(BYTE* at, WORD value);
BYTE* Lvx_Put32(BYTE* at, DWORD value);
BYTE* Lvx_PutPair(BYTE* at, DWORD first, DWORD second);
BYTE* Lvx_Put8Bytes(BYTE* at, const BYTE* bytes);
// The text and its NUL (NULL writes an empty text).
BYTE* Lvx_PutText(BYTE* at, const WCHAR* text);
WORD Lvx_Get16(const BYTE* at);
DWORD Lvx_Get32(const BYTE* at);

// The size field; 0 for no block.
DWORD LvxInfoBlock_Size(const BYTE* block);
// A new empty record: 44 zeroed bytes of global memory with the size 40;
// E_OUTOFMEMORY (and NULL).
HRESULT LvxInfo_NewEmpty(BYTE** record);
// A copy in a new block of size + 4 bytes: E_INVALIDARG for no block or a
// size field below the header, E_OUTOFMEMORY.
HRESULT LvxInfo_Copy(const BYTE* block, BYTE** out);
// The block as VT_ARRAY | VT_UI1: its size and 4 zero bytes.
HRESULT LvxInfoBlock_ToVariant(const BYTE* block, VARIANT* out);

// Block storage on streams. Write and CopyTo do nothing for size 0.
HRESULT Stream_Write(const void* data, ULONG size, IStream* stream);
// A zeroed GlobalAlloc block of size bytes filled from the stream (the
// caller's): E_INVALIDARG for size 0, E_FAIL when the stream holds fewer
// bytes (checked before the block is allocated where the stream can tell),
// E_OUTOFMEMORY.
HRESULT Stream_ReadAll(IStream* stream, ULONG size, BYTE** out);
HRESULT Stream_CopyTo(IStream* stream, IStream* target, ULONG size);
// The low 32 bits of the stream's size.
HRESULT Stream_GetSize(IStream* stream, ULONG* size);
