// The I/O manager's error log: drivers fill packets that end up in the
// system event log. Here each written packet is kept for tests, appended
// as one readable line to <PLV_ROOT>/log/eventlog.txt and, when it was
// allocated for a driver's device or driver object, appended to the System
// event log (fs/eventlogfile.h) as a record of that driver.
#pragma once

#include "ntdef.h"
#include "ntstatus.h"

typedef struct _IO_ERROR_LOG_PACKET {
    UCHAR MajorFunctionCode;
    UCHAR RetryCount;
    USHORT DumpDataSize;
    USHORT NumberOfStrings;
    USHORT StringOffset;    // from the start of the packet
    USHORT EventCategory;
    NTSTATUS ErrorCode;
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    ULONG SequenceNumber;
    ULONG IoControlCode;
    LARGE_INTEGER DeviceOffset;
    ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48 && offsetof(IO_ERROR_LOG_PACKET, EventCategory) == 8 &&
              offsetof(IO_ERROR_LOG_PACKET, ErrorCode) == 12 && offsetof(IO_ERROR_LOG_PACKET, FinalStatus) == 20 &&
              offsetof(IO_ERROR_LOG_PACKET, IoControlCode) == 28 && offsetof(IO_ERROR_LOG_PACKET, DeviceOffset) == 32 &&
              offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40);

#define ERROR_LOG_MAXIMUM_SIZE 240

// IoObject is the driver's device or driver object. A zero-filled entry of
// EntrySize bytes, or NULL when EntrySize exceeds ERROR_LOG_MAXIMUM_SIZE or
// the pool is short (the calling thread's allocation-failure hook counts it).
// Up to DISPATCH_LEVEL.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);
// Queues the entry and takes it over. Up to DISPATCH_LEVEL.
void IoWriteErrorLogEntry(PVOID ElEntry);
// Gives back an entry that is not written.
void IoFreeErrorLogEntry(PVOID ElEntry);
