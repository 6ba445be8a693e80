// HTTP dumps for troubleshooting: one request and one response file per
// exchange in the log folder's "HttpDump" folder, named after the server,
// the command and the tick count. Secrets are masked as in the log.
#pragma once

#include "gateway/http/contentdata.h"

#include <string>

// What a dump needs of a request: its host, its path (the absolute URL
// through a proxy), the proxy text, the outgoing header and body.
struct HttpDumpRequest {
    std::string Host;
    std::string Path;
    std::string Proxy;
    CHttpMessageHeader* Header = NULL;
    CHttpContentData* Body = NULL;
    std::u16string DumpPath;    // the request dump, once written
};

// "<folder>\HttpDump\<host>[<command>]<kind>_<tick count>.log"; 1, or 0
// without a log folder or when HttpDump cannot be made.
int HttpDump_MakeFileName(const HttpDumpRequest& request, const char* kind, std::u16string& out);
void HttpDump_WriteRequest(HttpDumpRequest& request, BOOL hideBody);
// A block of uploaded content (protocolText FALSE) is written only with
// option 0x2000, else as one line naming its size.
void HttpDump_AppendData(const void* data, HttpDumpRequest& request, DWORD length, BOOL protocolText);
void HttpDump_AppendRequestBody(HttpDumpRequest& request);
// Non-text bodies only with option 0x4000.
void HttpDump_WriteResponse(const HttpDumpRequest& request, CHttpMessageHeader* header, CHttpContentData* body);
