// Same-process transfers of item records: what lets a record saved for a
// worker thread of this process carry its content stream by reference and
// its AutoDelete option, and what no record from a file, a list stream or
// another process can claim. A record's 32-bit content handle cannot hold
// an address of this 64-bit process and must not be taken as one, so it is
// a number of this table, which holds the content stream until the record
// is loaded. A record stream saved for a same-process transfer is entered
// too (held, so that its memory is not reused while entered); loading from
// exactly that stream's memory is a same-process load, once.
#pragma once

#include "com/com.h"

// Enters the stream as shared content; its number (never 0 nor
// 0xFFFFFFFF), or 0 when memory is short.
DWORD ItemTransfer_AddContent(IStream* content);
// Takes the entered stream of the number out of the table (the caller's
// reference); NULL for a number that is not entered.
IStream* ItemTransfer_TakeContent(DWORD number);

// Enters a global-memory stream that holds a record saved for a
// same-process transfer; E_INVALIDARG for a stream not on global memory.
HRESULT ItemTransfer_AddRecord(IStream* stream);
// True, once, when the stream's global memory is that of an entered
// record stream (which then leaves the table).
bool ItemTransfer_TakeRecord(IStream* stream);

// Releases every entry (the test fixtures' reset).
void ItemTransfer_Clear();
