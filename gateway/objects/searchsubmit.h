// A search request turned into its inner client request: a form post to
// the server's query facility (ZTQ) or a searchrequest document; and the
// paging and sort texts of the form query.
#pragma once

#include "lvgateway.h"

#include <string>

class CGatewaySettings;
class CLVAccessData;
class CSearchRequest;

// Fills the inner request's method, target, content type and body: S_OK,
// or the first failure.
HRESULT SearchRequest_Build(CSearchRequest* request, CGatewaySettings* settings, CLVAccessData* access);
// "offset:size" when the request pages; else false and an empty text.
bool SearchRequest_PagingText(CSearchRequest* request, std::u16string& out);
// The sort keys, each with ":" and its order when it has one, joined by
// ","; false without keys.
bool SearchRequest_SortText(CSearchRequest* request, std::u16string& out);
// Method, target and content type set and a body of some length.
bool SearchRequest_IsComplete(IClientRequest* request, IContentData* content);
// The CGI base address followed by the scope; E_INVALIDARG without an
// address.
HRESULT SearchRequest_ScopeTarget(CLVAccessData* access, CSearchRequest* request, std::u16string& out);
// An element per queried property, the request's or else the settings'.
HRESULT SearchRequest_PropertyList(CGatewaySettings* settings, CSearchRequest* request, std::u16string& out);
