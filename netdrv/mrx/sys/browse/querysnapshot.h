// The listing snapshot of an open: every entry of a folder that matched the
// open's search expression, in listing order, each in a fixed-layout record
// with its names behind it. The first query of an open builds it; later
// calls only copy records out of it, so a listing stays stable while an
// application pages through it.
//
// One block of paged pool, owned by the open through PlvFobxExtension's
// QueryBuffer and freed with PlvQuerySnapshot_Free (the FOBX clean-up frees
// the last one). It belongs to the open, which RDBSS serialises: no lock.
#pragma once

#include "nt/nt.h"

#include "dirinfo.h"
#include "pool.h"

constexpr ULONG PLV_TAG_QUERY_SNAPSHOT = PoolTag("PvDc");
// Record bytes of a new snapshot; it doubles whenever a record does not fit.
constexpr ULONG PLV_SNAPSHOT_INITIAL_CAPACITY = 0x4000;
constexpr ULONG PLV_SNAPSHOT_HANDLE_CHARS = 80;
constexpr ULONG PLV_SNAPSHOT_SHORT_CHARS = 14;

// Attribute bits of class 38 snapshots, besides the entry's own.
constexpr ULONG PLV_SNAPSHOT_MULTI_PARENT = 0x400000;
constexpr ULONG PLV_SNAPSHOT_HAS_TITLE = 0x800000;

struct PlvSnapshotRecord {
    ULONG RecordSize;  // the fixed part, the names and padding to 8 bytes
    ULONG Index;       // position in the snapshot
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    ULONG Reserved;
    LONGLONG CreationTime;
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;
    WCHAR ObjectHandle[PLV_SNAPSHOT_HANDLE_CHARS];  // NUL-padded
    WCHAR ShortName[PLV_SNAPSHOT_SHORT_CHARS];      // NUL-padded
    ULONG Reserved2;  // keeps the names 8-byte aligned
    WCHAR Names[1];  // LongName and its NUL; with PLV_SNAPSHOT_HAS_TITLE the Title and its NUL follow
};

struct PlvQuerySnapshot {
    ULONG Used;      // record bytes stored
    ULONG Capacity;  // record bytes available
    LONG Count;      // records
    // Where the last lookup ended, so that paging through the snapshot walks
    // each record once: the record of CursorIndex starts at CursorOffset.
    LONG CursorIndex;
    ULONG CursorOffset;
    ULONG Reserved;
    // Records follow.
};

// What one record is built from; texts longer than their field are cut.
struct PlvSnapshotFields {
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    LONGLONG CreationTime;
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;
    UNICODE_STRING ObjectHandle;
    UNICODE_STRING ShortName;
    UNICODE_STRING LongName;
    UNICODE_STRING Title;  // stored only when not empty; the caller sets PLV_SNAPSHOT_HAS_TITLE
};

// A new empty snapshot of PLV_SNAPSHOT_INITIAL_CAPACITY record bytes.
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvQuerySnapshot_New(PlvQuerySnapshot** Snapshot);
// Appends a record with the next Index, doubling the block when it does not
// fit (*Snapshot may move). STATUS_INSUFFICIENT_RESOURCES when it cannot
// grow: the snapshot is as it was.
NTSTATUS PlvQuerySnapshot_Append(PlvQuerySnapshot** Snapshot, const PlvSnapshotFields* Fields);
// Makes room at once for Records more records whose long names and titles
// take NameBytes in all, so that appending them does not move the block.
// STATUS_INSUFFICIENT_RESOURCES when it cannot: the snapshot is as it was.
NTSTATUS PlvQuerySnapshot_Reserve(PlvQuerySnapshot** Snapshot, ULONG Records, ULONGLONG NameBytes);
// The record at Index, NULL when there is none. Moves the cursor there.
PlvSnapshotRecord* PlvQuerySnapshot_Find(PlvQuerySnapshot* Snapshot, LONG Index);
// The record as the listing formatter reads it (views into the record).
void PlvSnapshotRecord_GetSource(const PlvSnapshotRecord* Record, PlvDirInfoSource* Source);
// NULL is ignored.
void PlvQuerySnapshot_Free(PlvQuerySnapshot* Snapshot);
