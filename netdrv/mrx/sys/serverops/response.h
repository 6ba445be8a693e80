// Reply evaluation, the last step of every server command: the product's
// reply headers, its error texts, the single-sign-on pages, cookies, the
// server's date and version become the operation's Result and the final
// status.
#pragma once

#include "nt/nt.h"
#include "plvhttpclient.h"

// Mode bits of PlvHttp_ProcessServerResponse.
constexpr ULONG PLV_REPLY_LOGIN = 0x1;        // a login reply
constexpr ULONG PLV_REPLY_NEEDS_HANDLE = 0x2; // the reply must carry "Lumavault-Handle"

// Largest reply body that PlvHttp_GetResponseBody copies.
constexpr ULONG PLV_RESPONSE_TEXT_MAX = 16384;

// The reply body as received when it is held in memory (Data NULL and
// Length 0 for an empty one); FALSE without a body record or for a body
// that went to a file or a cache.
BOOLEAN PlvHttpResponse_GetMemoryBody(PlvHttpResponse* Response, PCSTR* Data, PULONG Length);

// Returns the final status, which is also stored in Op->Result with the
// reply's status code. Name labels the trace and events.
NTSTATUS PlvHttp_ProcessServerResponse(PCSTR Name, ULONG Mode, NTSTATUS Status, HttpExchange* Exchange,
                                       PlvServerOp* Op);
// The reply's header lines followed by its body into Text (owned): 0,
// E_UNEXPECTED for a body of PLV_RESPONSE_TEXT_MAX bytes or more or one not
// in memory, PLV_E_NO_MEMORY.
HRESULT PlvHttp_GetResponseBody(HttpExchange* Exchange, AString* Text);
// "Lumavault-Version" as major << 16 | (minor & 0xFF) << 8 | (patch & 0xFF);
// 0 without the header or without a dot.
ULONG PlvHttp_ReadVersionHeader(PlvHttpResponse* Response);
