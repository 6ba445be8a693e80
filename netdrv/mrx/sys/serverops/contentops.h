// The commands that bring document content from the server: the ranged read
// of a file's block (synchronous, and asynchronous with its completion), the
// whole-file download into a prefetch record and the one into a work file.
// All send "Get" with GET; each stores its final status in Op->Result and
// releases its exchange, except when the request could not be set up.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"
#include "serverop.h"

struct PlvDeviceState;
struct PlvPrefetch;

// The range of a ranged read, kept in the operation's fields: the first
// byte's offset in the room of RequestBits and QueryFlags, the wanted length
// in that of NamePattern, the caller's buffer in that of ExtraPath.
void PlvServerOp_SetRange(PlvServerOp* Op, LONGLONG Offset, ULONG Length, PVOID Buffer);
LONGLONG PlvServerOp_RangeOffset(const PlvServerOp* Op);
ULONG PlvServerOp_RangeLength(const PlvServerOp* Op);
PVOID PlvServerOp_RangeBuffer(const PlvServerOp* Op);
// The prefetch record a prefetch download fills, in the room of the offset.
void PlvServerOp_SetPrefetch(PlvServerOp* Op, PlvPrefetch* Prefetch);
PlvPrefetch* PlvServerOp_Prefetch(const PlvServerOp* Op);

// PlvPrefetch.StateFlags bits of a prefetch download (above the bits the
// HTTP client owns while the body streams).
constexpr ULONG PREFETCH_STATE_FILLING = 0x20000;
constexpr ULONG PREFETCH_STATE_RECEIVED = 0x40000;
constexpr ULONG PREFETCH_STATE_FINISHED = 0x80000;

// Synchronous ranged read into the caller's buffer. Op->Results receives an
// HttpRangeInfo (paged pool, the caller frees it) after a 206 or a 200; a
// 200 copies the file's first bytes and gives STATUS_RECEIVE_PARTIAL.
NTSTATUS PlvHttp_ReadFile(PRX_CONTEXT RxContext, PlvServerOp* Op);
// Starts the read of the state's embedded operation: STATUS_PENDING while it
// runs, and only then is HttpAsync_CompletionRoutine queued for the state;
// any other result has freed the connection, the operation's texts and the
// exchange, and the caller completes the request itself.
NTSTATUS PlvHttp_ReadFileAsync(HttpAsyncState* State);
// The evaluation of a finished asynchronous read, called once by its
// completion; frees the exchange. A 401 is final here.
NTSTATUS PlvHttp_ExtractAsyncRangeData(HttpAsyncState* State);
// The worker routine of the read path: the result of the request becomes the
// RX context's I/O status, the state block is freed and the I/O completed.
void HttpAsync_CompletionRoutine(PVOID Context);

// Whole-file download into the prefetch record of the operation. Results
// receives the declared content length as a number; the reply's handle must
// be the target.
NTSTATUS PlvHttp_NRExDownloadFile(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
// Whole-file download into Op->ReplyFile (STATUS_INVALID_PARAMETER without).
NTSTATUS PlvHttp_DownloadFile(PRX_CONTEXT RxContext, PlvServerOp* Op);
