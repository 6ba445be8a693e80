// The CGI forms of copy, delete and move: a POST of a form naming the
// object (and for copy and move its new parent), the handle in the path
// but for a collection's delete.
#include "gateway/objects/objectrequests.h"

#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include "support/records/itemhandle.h"

#include <new>
#include <string>

namespace {

constexpr int CopyFailed = 20009;    // the move's code: the copy reuses its text
constexpr int DeleteFailed = 20008;
constexpr int MoveFailed = 20009;

BOOL IsDocumentOrCollection(int type) { return type == ItemClassFile || type == ItemClassCollection; }

// The type's text, a hyphen and the number in decimal, so number 42 ends in "-42".
std::string FormHandle(int type, int number) { return LVHandleHttpStringA(type) + "-" + std::to_string(number); }

// Shared by copy and move: the form body of ApplyLocation to the new parent.
int SendLocationForm(CLvObject* request, const WCHAR* baseUrl, int type, int number, DWORD flags,
                            int destType, int destNumber)
{
    // Refused before a client exists, so a bad call leaves the request as it was. A destination
    // number still at 0 counts as not set.
    if (number == 0 || destNumber == 0 || !IsDocumentOrCollection(type))
        return LVOSTR_E_BADPARAM;
    // May be NULL when memory runs out, so Client is used only after AttachOwnClient has returned
    // 0. Nothing here deletes it, on success or on an early return.
    CHttpClientPost* Client = new (std::nothrow) CHttpClientPost(request);
    int Result = request->AttachOwnClient(Client);
    if (Result != 0)
        return Result;
    // The target goes in before the URL is built, because BuildCommandUrl is not given the handle
    // as an argument. OnComplete later checks the reply against the same targetType and
    // targetNumber.
    request->SetTargetHandle(type, number, flags);
    request->FormatTransferTargetName(destType, destNumber);
    WString Url;
    HRESULT Built = request->BuildCommandUrl(Url, u"ApplyLocation", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    // With parent number 7 and object number 42 the body is "parents=", the parent type's text,
    // "-7", then "&handle=", the object type's text and "-42".
    std::string Body = "parents=" + FormHandle(destType, destNumber) + "&handle=" + FormHandle(type, number);
    Result = Client->SetBodyText(Body.c_str());
    if (Result != 0)
        return Result;
    return request->SendRequest(Url.GetText());
}

}  // namespace

CLvObjectCopier::CLvObjectCopier(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_COPY;
    progressTextId = 2474;
}

// The destination comes from the base's destinationType and destinationNumber, which must be set
// before this call; with the number 0 it returns LVOSTR_E_BADPARAM.
int CLvObjectCopier::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    return SendLocationForm(this, baseUrl, type, number, flags, destinationType, destinationNumber);
}

void CLvObjectCopier::OnComplete(int kind, int code)
{
    // Only a successful transfer has a reply to verify; other outcomes pass through unchanged.
    // kind and code go by address so that a reply that fails the check reaches the base as a
    // failure. A copy is confirmed by the same check as a move, against the new parent and the
    // object.
    if (kind == HttpKind_Success && httpClient != NULL)
        TakeVerifiedReply(httpClient->GetResponse()->VerifyMove(destinationType, destinationNumber, targetType,
                                                                 targetNumber),
                          CopyFailed, &kind, &code);
    CLvObject::OnComplete(kind, code);
}

CLvObjectTrasher::CLvObjectTrasher(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_DELETE;
    progressTextId = 2465;
}

int CLvObjectTrasher::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // No destination is tested, since the form delete sends none.
    if (number == 0 || !IsDocumentOrCollection(type))
        return LVOSTR_E_BADPARAM;
    CHttpClientPost* Client = new (std::nothrow) CHttpClientPost(this);
    int Result = AttachOwnClient(Client);
    if (Result != 0)
        return Result;
    SetTargetHandle(type, number, flags);
    FormatTargetName(NULL);
    // A collection goes with its contents; its handle travels in the form alone.
    WString Url;
    // A document is named in both the path and the form. The type test above leaves only File and
    // Collection, so the second branch is reached by collections alone.
    HRESULT Built = type == ItemClassFile ? BuildCommandUrl(Url, u"ApplyDelete", baseUrl, TRUE)
                                          : BuildCommandUrl(Url, u"ApplyDeleteAll", baseUrl, FALSE);
    if (FAILED(Built))
        return Built;
    std::string Body = "handle=" + FormHandle(type, number);
    Result = Client->SetBodyText(Body.c_str());
    if (Result != 0)
        return Result;
    return SendRequest(Url.GetText());
}

void CLvObjectTrasher::OnComplete(int kind, int code)
{
    // The reply has to confirm the very handle that Execute set as the target. This must come
    // before the base's OnComplete, which is given the final kind and code.
    if (kind == HttpKind_Success && httpClient != NULL)
        TakeVerifiedReply(httpClient->GetResponse()->VerifyDelete(targetType, targetNumber), DeleteFailed, &kind,
                          &code);
    CLvObject::OnComplete(kind, code);
}

CLvObjectMover::CLvObjectMover(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_MOVE;
    progressTextId = 2464;
}

// Call this before Execute: destNumber starts at 0, which SendLocationForm refuses. The form
// request sends only the new parent, so the old parent does not affect it. The parameters hide the
// fields of the same names, hence the explicit this.
void CLvObjectMover::SetMoveTarget(int destType, int destNumber, int oldParentType, int oldParentNumber)
{
    this->destType = destType;
    this->destNumber = destNumber;
    this->oldParentType = oldParentType;
    this->oldParentNumber = oldParentNumber;
}

int CLvObjectMover::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    return SendLocationForm(this, baseUrl, type, number, flags, destType, destNumber);
}

void CLvObjectMover::OnComplete(int kind, int code)
{
    // Checks against the mover's own destType and destNumber, not the base's destination that the
    // copier uses. Changing them while the request runs would make the check compare with the
    // wrong parent.
    if (kind == HttpKind_Success && httpClient != NULL)
        TakeVerifiedReply(httpClient->GetResponse()->VerifyMove(destType, destNumber, targetType, targetNumber),
                          MoveFailed, &kind, &code);
    CLvObject::OnComplete(kind, code);
}
