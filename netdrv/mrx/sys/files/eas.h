// The extended-attribute callbacks of drive files: a private channel through
// which user mode asks about a file's server object ("PLVEAINFO1",
// "PLVEAINFO2", "PLVEAUSER1", "PLVEAHNDL1", "PLVEAPAHL1", "PLVEAATTR1") and
// sets its check-out lock ("PLVEAATTR1") or the server map's credentials
// ("PLVEACRED1"). Records are those of plvmrxio.h, one per request. Both run
// on the caller's thread; the directory cache, the .dirent list and the
// users list lock themselves, the open's attribute word belongs to the open.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "plvmrxio.h"

// The attribute a buffer names at offset 8.
enum PlvEaName : ULONG {
    PlvEa_None = 0,
    PlvEa_Info1,
    PlvEa_Info2,
    PlvEa_User1,
    PlvEa_Handle1,
    PlvEa_ParentHandle1,
    PlvEa_Attr1,
    PlvEa_Cred1,
};

// The name of a buffer of Length bytes; PlvEa_None when Length is not above
// PLV_EA_NAME_NEED or no name matches (exactly, all ten bytes).
PlvEaName PlvEa_NameOf(const VOID* Buffer, ULONG Length);

// A set request read out of the caller's buffer: the fields are copied and
// the texts terminated inside their fields, so nothing is read past Length.
struct PlvEaSetRequest {
    PlvEaName Name;
    ULONG Attributes;
    BOOLEAN Lock;
    CHAR UserName[PLV_EA_CRED_TEXT_BYTES];
    CHAR Password[PLV_EA_CRED_TEXT_BYTES];
};
// STATUS_INVALID_PARAMETER for another name, a record shorter than its
// name's (28 bytes for PLVEAATTR1, 104 for PLVEACRED1) or a text without
// its NUL inside the field. The caller wipes Request after use.
NTSTATUS PlvEa_ParseSet(const VOID* Buffer, ULONG Length, PlvEaSetRequest* Request);

// Query-EA callback: fills the one entry named in Info.Buffer and lowers
// Info.LengthRemaining by its size. STATUS_INVALID_PARAMETER for an unknown
// name or a buffer too short for one; STATUS_BUFFER_TOO_SMALL when the entry
// does not fit (its size must be less than the length remaining). Nothing
// changes on a failure.
NTSTATUS PlvMRxQueryEaInfo(PRX_CONTEXT RxContext);

// The two record builders of the query: Entry is Info.Buffer, Remaining the
// length left, Used grows by the entry's size on success.
NTSTATUS PlvQueryEaInfo1(PRX_CONTEXT RxContext, PlvEaInfo1* Entry, ULONG Remaining, PULONG Used);
NTSTATUS PlvQueryEaInfo2(PRX_CONTEXT RxContext, PlvEaHeader* Entry, ULONG Remaining, PULONG Used);

// Set-EA callback. PLVEAATTR1 locks or unlocks the file's server object and,
// on a change of the open's locked bit, its attribute word, work-file record
// and cached entry, with a change report and an activity event (256 lock,
// 512 unlock); STATUS_INVALID_PARAMETER for a folder, the lock's own status
// when it fails (the word then stays). PLVEACRED1 stores the user name and
// password in the session's server map; the password's copies and its field
// in the caller's buffer are wiped. STATUS_INVALID_PARAMETER otherwise.
NTSTATUS PlvMRxSetEaInfo(PRX_CONTEXT RxContext);
