// The XML interface's copy, delete and move: the command and the object in
// the path, the parents in header lines, no body.
#include "gateway/objects/objectrequests.h"

#include "gateway/client/httpclientget.h"

#include "support/records/itemhandle.h"

#include <new>

namespace {

// A header line of the string table ("DESTINATION: %s-%d") for a handle.
WString HandleLine(UINT id, int type, int number)
{
    WString Line;
    WString Name = LVHandleHttpStringT(type);
    Line.FormatResource(id, Name.IsEmpty() ? u"" : Name.GetText(), number);
    return Line;
}

constexpr UINT SourceLine = 2432;
constexpr UINT DestinationLine = 2435;
constexpr UINT FromLine = 2803;

// The client bound, the target set and the command's URL built: 0, or the
// status to return.
int PrepareXmlCommand(CLvObject* request, CHttpClient* client, const WCHAR* command, const WCHAR* baseUrl, int type,
                      int number, DWORD flags, WString& url)
{
    int Result = request->AttachOwnClient(client);
    if (Result != 0)
        return Result;
    request->SetTargetHandle(type, number, flags);
    HRESULT Built = request->BuildCommandUrl(url, command, baseUrl, TRUE);
    return FAILED(Built) ? Built : 0;
}

}  // namespace

int CLvXmlTrasher::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (type == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    WString Url;
    int Result =
        PrepareXmlCommand(this, new (std::nothrow) CHttpClientXmlGet(this), u"Delete", baseUrl, type, number, flags, Url);
    if (Result != 0)
        return Result;
    FormatTargetName(NULL);
    // With a parent named, the object leaves that parent alone.
    if (destinationNumber != 0) {
        WString From = HandleLine(FromLine, destinationType, destinationNumber);
        if (From.IsEmpty())
            return LVOSTR_E_SYSRES;
        httpClient->SetRequestHeaders(From.GetText());
    }
    return SendRequest(Url.GetText());
}

int CLvXmlCopier::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (destinationNumber == 0 || type == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    WString Url;
    int Result =
        PrepareXmlCommand(this, new (std::nothrow) CHttpClientXmlPost(this), u"COPY", baseUrl, type, number, flags, Url);
    if (Result != 0)
        return Result;
    FormatTransferTargetName(destinationType, destinationNumber);
    WString Destination = HandleLine(DestinationLine, destinationType, destinationNumber);
    if (Destination.IsEmpty())
        return LVOSTR_E_SYSRES;
    httpClient->SetRequestHeaders(Destination.GetText());
    return SendRequest(Url.GetText());
}

int CLvXmlMover::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (destNumber == 0 || type == ItemClassUnknown)
        return LVOSTR_E_BADPARAM;
    WString Url;
    int Result =
        PrepareXmlCommand(this, new (std::nothrow) CHttpClientXmlPost(this), u"MOVE", baseUrl, type, number, flags, Url);
    if (Result != 0)
        return Result;
    FormatTransferTargetName(destType, destNumber);
    WString Source = HandleLine(SourceLine, oldParentType, oldParentNumber);
    WString Destination = HandleLine(DestinationLine, destType, destNumber);
    if (Source.IsEmpty() || Destination.IsEmpty())
        return LVOSTR_E_SYSRES;
    httpClient->SetRequestHeaders(Source.GetText());
    httpClient->AddRequestHeader(Destination.GetText());
    return SendRequest(Url.GetText());
}
