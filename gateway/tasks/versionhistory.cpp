// The version history requests, the reading of their replies and the
// version listing task.
#include "gateway/tasks/versionhistory.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/listreply.h"
#include "gateway/objects/lvuser.h"
#include "gateway/http/serverresponse.h"

#include "support/records/itemhandle.h"

#include <new>

namespace {

constexpr int HistoryFailed = 20003;
constexpr UINT HistoryBody = 2549;
// The depth index of a Depth line "1".
constexpr DWORD DepthOne = 2;

// A handle as the content data takes it: a number when the type is the
// one the parse assumes, else the handle text.
void SetHandleValue(VARIANT& value, int type, int number, int numberType)
{
    // Callers pass uninitialised VARIANTs and clear them afterwards, so the value must be valid on
    // both paths.
    VariantInit(&value);
    if (type == numberType) {
        value.vt = VT_I4;
        value.lVal = number;
        return;
    }
    LVHandleStringT Text(type, (DWORD)number);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(Text.IsEmpty() ? u"" : Text.GetText());
}

}  // namespace

CLvObjVerHistoryDownloader::CLvObjVerHistoryDownloader(CLVAccessData* accessData, CAdviseSink* owner,
                                                       CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_HISTORY;
    progressTextId = 2461;
    ListRequest_DeleteStaleFile(settings);
}

int CLvObjVerHistoryDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD requestFlags)
{
    if (type != ItemClassFile)
        return LVOSTR_E_BADPARAM;
    if (AttachOwnClient(new (std::nothrow) CHttpClientGet(this)) != 0)
        return LVOSTR_E_SYSRES;
    // OnComplete has no handle argument and reads the target and the flags back from the object to
    // parse the reply, so they must be set before the request is sent.
    SetTargetHandle(ItemClassFile, number, requestFlags);
    FormatTargetName(NULL);
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"History", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendRequest(Url.GetText());
}

// Only the request differs from the form command. The reply goes through the inherited OnComplete
// and so through the same ParseVersionHistory.
int CLvXmlVerHistoryDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD requestFlags)
{
    auto* Client = new (std::nothrow) CHttpClientXmlPost(this);
    // Depth 1 makes a PROPFIND cover the resource and its direct members. It is set here, while
    // the pointer still has the XML client's type.
    if (Client != NULL)
        Client->DepthIndex = DepthOne;
    if (AttachOwnClient(Client) != 0)
        return LVOSTR_E_SYSRES;
    SetTargetHandle(type, number, requestFlags);
    FormatTargetName(NULL);
    WString Body;
    Body.LoadModuleResourceText(HistoryBody);
    // The cast relies on httpClient being the client attached above. An empty text means that the
    // body resource could not be loaded, and nothing is sent.
    if (Body.IsEmpty() || static_cast<CHttpClientPost*>(httpClient)->SetBody(Body.GetText()) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    HRESULT Built = BuildCommandUrl(Url, u"PROPFIND", baseUrl, TRUE);
    if (FAILED(Built))
        return Built;
    return SendRequest(Url.GetText());
}

void CLvObjVerHistoryDownloader::OnComplete(int kind, int code)
{
    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    if (kind == HttpKind_Success) {
        ListRequest_ShowText(this, 2405);
        VARIANT File, Containers;
        SetHandleValue(File, targetType, targetNumber, ItemClassFile);
        // Flags of 0x05000064 split into type 5 and number 100. A containing item that is a
        // collection goes in as its number, another type as handle text.
        SetHandleValue(Containers, (int)(flags >> 24), (int)(flags & 0xFFFFFF), ItemClassCollection);
        LONG Parsed = Response != NULL ? Response->ParseVersionHistory(File, Containers) : LVOSTR_E_FAIL;
        VariantClear(&File);
        VariantClear(&Containers);
        // The transfer succeeded but its content is unusable, so kind and code are rewritten
        // before the base class sees them; otherwise the request would end as a success without a
        // list.
        if (Parsed != 0) {
            ListRequest_ReportParseFailure(settings, Parsed, FALSE);
            kind = RequestKind_ServerTransaction;
            code = HistoryFailed;
        } else {
            // Response is not NULL here, because a missing one has made Parsed LVOSTR_E_FAIL. The
            // result handle and length are set before the base class call below reports
            // completion.
            resultNumber = (int)Response->GetParsedResultHandle(&resultType);
            receivedLength = (ULONGLONG)(LONGLONG)Response->ListLength();
        }
    }
    CLvObject::OnComplete(kind, code);
}

int CLvListVersions::CreateRequest()
{
    // Both classes take the same arguments and parse alike, so the server's flag decides only
    // which request goes out.
    CLVAccessData* Access = user->accessData;
    if ((Access->flags & CLVAccessData::FlagLv2OrNoLv15) != 0)
        request = new (std::nothrow) CLvXmlVerHistoryDownloader(Access, this, user->settings);
    else
        request = new (std::nothrow) CLvObjVerHistoryDownloader(Access, this, user->settings);
    if (request == NULL)
        return LVOSTR_E_SYSRES;
    MarkRequest();
    return 0;
}
