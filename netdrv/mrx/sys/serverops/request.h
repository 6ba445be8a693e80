// The common road of every server command: a PlvServerOp and its map
// session become an HttpExchange (server, proxy, identity, authentication,
// cookies and the request line's path under "lvcgi/lv.py/").
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"

struct PlvDeviceState;

// Setup flags.
constexpr ULONG PLV_SETUP_NO_TARGET = 0x1;         // the path is the command word alone
constexpr ULONG PLV_SETUP_FILE_AS_DOCUMENT = 0x2;  // File-N is sent as Document-N, no User-Agent
constexpr ULONG PLV_SETUP_SITE_INFO = 0x4;         // the site-information request (propfind.h)
constexpr ULONG PLV_SETUP_CALLER_AUTH = 0x10;      // no TLS version and authentication prepared
constexpr ULONG PLV_SETUP_OWN_AUTH = 0x20;         // the operation's AuthParams are referenced
constexpr ULONG PLV_SETUP_NO_PREFIX = 0x40;        // no "lvcgi/lv.py/" before the path
constexpr ULONG PLV_SETUP_LOGIN = 0x100;           // LoginDomain and Password into the configuration
constexpr ULONG PLV_SETUP_EXTRA_PATH = 0x200;      // "/" and ExtraPath after the target

// Read and write time-outs of every command, in seconds.
constexpr ULONG PLV_READ_TIMEOUT_SECONDS = 120;
constexpr ULONG PLV_WRITE_TIMEOUT_SECONDS = 240;
// The protocol word sent as "Lumavault-Version".
constexpr ULONG PLV_PROTOCOL_VERSION = 0x60002;

// A new exchange (the record is cleared first); 0, or
// STATUS_INSUFFICIENT_RESOURCES with what was built left for
// PlvHttp_FreeRequest.
NTSTATUS PlvHttp_SetupRequest(PlvDeviceState* State, PlvMapSession* Session, PCSTR Method, PCSTR Command, ULONG Flags,
                              PlvServerOp* Op, HttpExchange* Exchange);
// STATUS_INTERNAL_ERROR without a request context or map session.
NTSTATUS PlvHttp_SetupRequestForContext(PRX_CONTEXT RxContext, PCSTR Method, PCSTR Command, ULONG Flags,
                                        PlvServerOp* Op, HttpExchange* Exchange);
// The request's header set and body, its method and its path: the command
// word, then "/" and the Target (Document-N for File-N with
// PLV_SETUP_FILE_AS_DOCUMENT and N not 0), then "/" and ExtraPath with
// PLV_SETUP_EXTRA_PATH. FALSE when memory is short.
BOOLEAN PlvHttp_BuildObjectPath(PCSTR Method, PCSTR Command, ULONG Flags, PlvServerOp* Op, HttpExchange* Exchange);
// Releases the request body, the request header set, the response, the
// request, the connection parameters and the configuration.
void PlvHttp_FreeRequest(HttpExchange* Exchange);

// The map's TLS version (0x300 to 0x303) into the connection parameters.
void PlvRequest_SetTlsVersion(HttpConnectParams* Params, PlvMapSession* Session);
// After an exchange: a TLS version the connection settled on that differs
// from the map's is stored in the map and in the stored map.
void PlvRequest_AttachServerMap(HttpConnectParams* Params, PlvDeviceState* State, PlvMapSession* Session);
void PlvRequest_AttachServerMapForContext(HttpConnectParams* Params, PRX_CONTEXT RxContext);
// Authentication parameters from the map's method and web credentials; the
// password is the web password with UseWebPassword, else the one stored for
// the server (the web password when none is stored).
void PlvRequest_SetupAuth(HttpConnectParams* Params, PlvDeviceState* State, PlvMapSession* Session,
                          BOOLEAN UseWebPassword);
void PlvRequest_SetupAuthForContext(HttpConnectParams* Params, PRX_CONTEXT RxContext);
// A second chance after a 401 or 407 (Counter is the caller's and starts
// at 0): switches the map to the offered method and sends the web
// credentials. TRUE when the request was prepared for one more try.
BOOLEAN PlvHttp_AddAuthorizationHeader(PlvDeviceState* State, PlvMapSession* Session, HttpExchange* Exchange,
                                       PULONG Counter);
