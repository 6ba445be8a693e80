// The fields of a sequential upload's job that the writer, the sender and
// the stop read and write at once: never read or written plainly. A read of
// JobStatus sees every write of the block hand-over made before it was set.
#pragma once

#include "plvhttpclient.h"

inline LONG UploadJob_Status(const UPLOADTHREADPARAMS* Job) { return __atomic_load_n(&Job->JobStatus, __ATOMIC_ACQUIRE); }
inline void UploadJob_SetStatus(UPLOADTHREADPARAMS* Job, LONG Status)
{
    __atomic_store_n(&Job->JobStatus, Status, __ATOMIC_RELEASE);
}
// JobStatus becomes AtLeast unless it is already there or beyond: a status
// the stop raised meanwhile is never lowered again.
inline void UploadJob_RaiseStatus(UPLOADTHREADPARAMS* Job, LONG AtLeast)
{
    for (LONG Now = UploadJob_Status(Job); Now < AtLeast;)
        if (__atomic_compare_exchange_n(&Job->JobStatus, &Now, AtLeast, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
}

// The flags the stop and the set-information path raise while the worker
// reads them.
inline ULONG UploadJob_Flags(const UPLOADTHREADPARAMS* Job) { return __atomic_load_n(&Job->Flags, __ATOMIC_ACQUIRE); }
inline void UploadJob_AddFlags(UPLOADTHREADPARAMS* Job, ULONG Flags)
{
    __atomic_fetch_or(&Job->Flags, Flags, __ATOMIC_ACQ_REL);
}
// The job's work-file handle, which the caller now owns; NULL when it has none.
inline HANDLE UploadJob_TakeWorkFile(UPLOADTHREADPARAMS* Job)
{
    return __atomic_exchange_n(&Job->WorkFile, (HANDLE)NULL, __ATOMIC_ACQ_REL);
}

// The connection's socket while the body streams, INVALID_SOCKET otherwise.
inline SOCKET UploadJob_Socket(const UPLOADTHREADPARAMS* Job) { return __atomic_load_n(&Job->Socket, __ATOMIC_ACQUIRE); }
inline void UploadJob_SetSocket(UPLOADTHREADPARAMS* Job, SOCKET Socket)
{
    __atomic_store_n(&Job->Socket, Socket, __ATOMIC_RELEASE);
}

// A chunked body completes only with its last chunk. The sender claims the
// end before it sends the closing part, and a close that gives up on the
// stream cuts it; only one of the two wins, so a cut body never completes
// and a claimed one may have.
constexpr LONG UPLOAD_BODY_OPEN = 0;
constexpr LONG UPLOAD_BODY_ENDING = 1;
constexpr LONG UPLOAD_BODY_CUT = 2;
inline BOOLEAN UploadJob_DecideBodyEnd(UPLOADTHREADPARAMS* Job, LONG Decision)
{
    LONG Open = UPLOAD_BODY_OPEN;
    return __atomic_compare_exchange_n(&Job->BodyEnd, &Open, Decision, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
// A submission made again (a re-login) reopens an end its first claimed;
// a cut stays.
inline void UploadJob_ReopenBodyEnd(UPLOADTHREADPARAMS* Job)
{
    LONG Ending = UPLOAD_BODY_ENDING;
    __atomic_compare_exchange_n(&Job->BodyEnd, &Ending, UPLOAD_BODY_OPEN, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
