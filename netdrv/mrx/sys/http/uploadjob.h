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

// The connection's socket while the body streams, INVALID_SOCKET otherwise.
inline SOCKET UploadJob_Socket(const UPLOADTHREADPARAMS* Job) { return __atomic_load_n(&Job->Socket, __ATOMIC_ACQUIRE); }
inline void UploadJob_SetSocket(UPLOADTHREADPARAMS* Job, SOCKET Socket)
{
    __atomic_store_n(&Job->Socket, Socket, __ATOMIC_RELEASE);
}
