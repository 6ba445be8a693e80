// One gateway client request sent for a server map on a worker thread with
// its own copy of the map, its answer handed back in the form asked for;
// the calling thread handles the worker's progress reports meanwhile.
#pragma once

#include "win32/win32.h"

#include <string>

// Answer kinds of SubmitHTTPRequest's GatewaySettings, tested in this order.
constexpr DWORD SubmitAnswerXml = 0x4;
constexpr DWORD SubmitAnswerListing = 0x1;
constexpr DWORD SubmitAnswerItem = 0x2;
// Redirects followed; the next one is refused.
constexpr int SubmitMaxRedirects = 3;

// The request path of a redirect to location from a map of that address:
// the location must name the address's scheme, host and port (the default
// port of its scheme when none is written) and lie below its path; the
// path is the rest after the address. false when it does not.
bool SubmitRequest_RedirectPath(const WCHAR* address, const WCHAR* location, std::u16string& path);
// Whether two URLs name one origin: scheme, host (case ignored) and port,
// by the same rules; false when either cannot be read.
bool SubmitRequest_SameOrigin(const WCHAR* first, const WCHAR* second);

struct IClientRequest;
// A new gateway client request with its method and request URI; as the
// client's own request (a redirect's, the user-properties request) also
// the protocol version -1 and the user agent "LumavaultClient/6.0".
HRESULT SubmitRequest_Create(const WCHAR* method, const WCHAR* uri, bool asClient, IClientRequest** out);
// The same settings on a request that exists.
HRESULT SubmitRequest_Set(IClientRequest* request, const WCHAR* method, const WCHAR* uri, bool asClient);
