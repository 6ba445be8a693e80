// The driver's small containers: a page-growing byte buffer, the
// reference-counted body sink of HTTP replies, a vector of pool pointers with
// reusable empty slots and a list of texts cut out of one separated value.
// Memory is paged pool, tag PvMs, zero-filled. Results are HRESULT-style codes.
#pragma once

#include "nt/nt.h"

// ---- Result codes of the containers (spelt as the user-mode headers spell
// them, so that a file seeing both gets identical definitions) ----
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
// Pool exhausted.
#define PLV_E_NO_MEMORY ((HRESULT)0x80000002L)
// The prefetch that a body was streaming into was dropped or its download stopped.
#define PLV_E_ABORTED ((HRESULT)0x80000007L)

// ---- ByteBuffer ----
// Bytes between Used and Capacity are always zero; Reserve bytes behind
// Capacity are allocated but never counted (room for a terminator).
struct ByteBuffer {
    PUCHAR Data;        // NULL before the first allocation
    ULONG Used;         // bytes of content
    ULONG AppendPos;    // where the last extension began
    ULONG Capacity;     // usable bytes of the block
    ULONG Free;         // Capacity - Used
    ULONG Reserve;
};

void ByteBuffer_Init(ByteBuffer* Buffer, ULONG Reserve);
void ByteBuffer_Free(ByteBuffer* Buffer);
// Room for N more bytes at the end; AppendPos = old Used. Returns Data, or
// NULL (buffer unchanged) when memory is short.
PUCHAR ByteBuffer_Extend(ByteBuffer* Buffer, ULONG N);
// Room for N more bytes without moving the block again, for a body whose
// length is known before it arrives; the content stays. FALSE (buffer
// unchanged) when memory is short or the size does not fit 32 bits.
BOOLEAN ByteBuffer_Reserve(ByteBuffer* Buffer, ULONG N);
// E_INVALIDARG for NULL bytes; PLV_E_NO_MEMORY.
HRESULT ByteBuffer_Append(ByteBuffer* Buffer, PCVOID Bytes, ULONG N);
// Content length N (new bytes zero), AppendPos 0. Returns Data, or NULL
// (buffer unchanged) when memory is short.
PUCHAR ByteBuffer_SetLength(ByteBuffer* Buffer, ULONG N);
// Content = the view's bytes (empty without a view): 1, or PLV_E_NO_MEMORY.
HRESULT ByteBuffer_SetFromView(ByteBuffer* Buffer, PCANSI_STRING View);

// ---- DataStream ----
struct PlvPrefetch;

// Memory mode with no sink set; file mode with FileSink; prefetch mode with
// only PrefetchSink. The sinks belong to the stream's owner.
struct DataStream {
    LONG RefCount;      // not interlocked: one request uses a stream at a time
    ByteBuffer Buffer;
    UCHAR Received;     // 1 once a non-empty block was written
    LONGLONG Position;  // bytes given to the file or prefetch; write position in memory
    HANDLE FileSink;
    PlvPrefetch* PrefetchSink;
};

// One reference, Reserve 1; NULL when memory is short.
DataStream* DataStream_New();
void DataStream_Init(DataStream* Stream, ULONG Reserve);
void DataStream_AddRef(DataStream* Stream);
// References left; at 0 the buffer and the record are freed (not the sinks).
LONG DataStream_Release(DataStream* Stream);
void DataStream_Reset(DataStream* Stream);
LONGLONG DataStream_GetLength(DataStream* Stream);
// Body callback of the HTTP client. E_UNEXPECTED for a NULL stream.
HRESULT DataStream_Put(DataStream* Stream, PCVOID Bytes, ULONG N);
// Writes one block to the sink; Written (optional) gets the bytes taken.
// E_FAIL for a failed file write, PLV_E_NO_MEMORY, PLV_E_ABORTED.
HRESULT DataStream_Write(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written);
// Where a prefetch sink stores its next bytes, with *Room cut to what the
// file (for a window, the slot being filled) still takes: a receive may put
// them there itself, and the write of them from there copies nothing. NULL
// for any other sink, a block out of order, a sink that takes nothing more,
// or a record no longer listed.
PUCHAR DataStream_PrefetchRoom(DataStream* Stream, PULONG Room);

// ---- PtrVector ----
// Empty slots hold NULL and are reused before the vector grows by 8 slots.
// Items are pool blocks owned by the vector unless a release callback is given.
struct PtrVector {
    LONG Capacity;  // slots
    LONG Count;     // slots in use
    PVOID* Items;
    LONG FirstFree; // no slot below it is empty, so an add looks from there
};

typedef void (*PTRVECTOR_RELEASE)(PVOID Item);
// 0 with a new item in *NewItem; any other result stops the conversion.
typedef HRESULT (*PTRVECTOR_CONVERT)(PVOID Item, PVOID* NewItem, PVOID Context);

// NULL when memory is short.
PtrVector* PtrVector_New();
// E_POINTER for a NULL vector or item; PLV_E_NO_MEMORY.
HRESULT PtrVector_Add(PtrVector* Vector, PVOID Item, PLONG Index);
// Room for at least Slots in all, as empty slots (a vector never shrinks):
// a caller that adds many thousand items grows it in doubling steps instead
// of copying every slot at each eighth add. E_POINTER for a NULL vector;
// PLV_E_NO_MEMORY leaves it unchanged.
HRESULT PtrVector_Reserve(PtrVector* Vector, LONG Slots);
// E_POINTER without vector or slots; E_INVALIDARG outside the slots; an
// empty slot gives NULL and 1.
HRESULT PtrVector_Get(PtrVector* Vector, LONG Index, PVOID* Item);
HRESULT PtrVector_RemoveAt(PtrVector* Vector, LONG Index);
// E_INVALIDARG when no slot holds the item.
HRESULT PtrVector_RemovePtr(PtrVector* Vector, PVOID Item);
HRESULT PtrVector_RemoveAtWith(PtrVector* Vector, LONG Index, PTRVECTOR_RELEASE Release);
HRESULT PtrVector_RemovePtrWith(PtrVector* Vector, PVOID Item, PTRVECTOR_RELEASE Release);
// Empties the slot without releasing the item.
HRESULT PtrVector_DetachAt(PtrVector* Vector, LONG Index);
// Frees every item and the slots (Capacity 0, Items NULL).
void PtrVector_FreeItems(PtrVector* Vector);
void PtrVector_FreeItemsWith(PtrVector* Vector, PTRVECTOR_RELEASE Release);
// Clears *Vector first, then frees items, slots and the vector.
void PtrVector_Delete(PtrVector** Vector);
// Holder: a record whose first field is the vector pointer.
void PtrVector_DeleteWith(PVOID Holder, PTRVECTOR_RELEASE Release);
// Adds every item of From to To (shared afterwards): 0 after an add, 1 when
// From holds none, else the failing add's code.
HRESULT PtrVector_AppendAll(PtrVector* From, PtrVector* To);
HRESULT PtrVector_AddConverted(PtrVector* From, PtrVector* To, PTRVECTOR_CONVERT Converter, PVOID Context);
// Items to the front slots, order kept.
void PtrVector_Compact(PtrVector* Vector);
// Compacts, then reverses the order of the items.
void PtrVector_Reverse(PtrVector* Vector);

// A length and a pool block.
struct CountedBlock {
    ULONG Length;
    PVOID Data;
};
void Buffer_Free(CountedBlock* Block);

// ---- ValueList ----
// Items are NUL-terminated one after the other in Data; items after the first
// keep the blanks that followed their separator in the text.
struct ValueList {
    PCHAR Data;
    LONG Count;
    CHAR Separator;     // ',' or ';'
    CHAR Blank;         // ' ': Separator and Blank are what Join puts between items
    UCHAR Pad[2];
};
static_assert(sizeof(ValueList) == 16);

// NULL when memory is short.
ValueList* ValueList_New(CHAR Separator, PCSTR Text);
// Text in the ANSI code page; NULL when the conversion fails.
ValueList* ValueList_FromWide(CHAR Separator, PCWSTR Text);
// Cuts Data (Length bytes) at its separators and counts the items.
void ValueList_Split(ValueList* List, ULONG Length);
// 1-based; NULL outside 1 ... Count.
PCSTR ValueList_Get(ValueList* List, LONG N);
// Item at *Cursor; the cursor then moves on, and wraps to 0 after Count.
PCSTR ValueList_Next(ValueList* List, PLONG Cursor);
BOOLEAN ValueList_HasItems(ValueList* List);
// 0-based index or -1; ExactCase 0 compares case-insensitively.
LONG ValueList_Find(ValueList* List, PCSTR Text, ULONG ExactCase);
// New pool text of the items joined by Separator and Blank; PLV_E_NO_MEMORY.
HRESULT ValueList_Join(ValueList* List, PCHAR* Text);
// Joined text into Buffer of *Size bytes; *Size = bytes written with the
// terminator; E_INVALIDARG when it does not fit.
HRESULT ValueList_JoinToBuffer(ValueList* List, PCHAR Buffer, PULONG Size);
// Appends Text as the last item (no duplicate test): 1, or 0 when memory is short.
ULONG ValueList_Append(ValueList* List, PCSTR Text);
// Removing is not offered: 0, nothing changes.
ULONG ValueList_Remove(ValueList* List, PCSTR Text);
void ValueList_Clear(ValueList* List);
void ValueList_Delete(ValueList* List);
