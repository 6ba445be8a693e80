// Version history and schema replies read by the content data into the
// item descriptor array.
#include "gateway/http/serverresponse.h"

#include "gateway/base/lvostatus.h"
#include "support/comptr.h"

#include <functional>

namespace {

// A failed HRESULT overrides whatever status the parse left. The error text is copied only for a
// nonzero status, so after a success errorText keeps its earlier content.
LONG ParseWith(IMessageContent* content, WString& errorText, const std::function<HRESULT(IContentData*, LONG*)>& parse)
{
    LvComPtr<IContentData> Data;
    if (content == NULL || FAILED(content->QueryInterface(IID_IContentData, Data.PutVoid())))
        return LVOSTR_E_PARSEDATA;
    LONG Status = LVOSTR_E_FAIL;
    if (FAILED(parse(Data.Get(), &Status)))
        Status = LVOSTR_E_FAIL;
    const WCHAR* Error = content->GetParseErrorText();
    if (Status != 0 && Error != NULL)
        errorText.Assign(Error);
    return Status;
}

}  // namespace

LONG CServerResponse::ParseVersionHistory(const VARIANT& file, const VARIANT& containers)
{
    // The lambda holds references to the arguments, which is enough because ParseWith calls it
    // before returning.
    return ParseWith(m_content, ErrorDescription, [&](IContentData* Data, LONG* Status) {
        return Data->ParseVersionHistory(file, containers, Status);
    });
}

LONG CServerResponse::ParseSchema(const VARIANT& params)
{
    return ParseWith(m_content, ErrorDescription,
                     [&](IContentData* Data, LONG* Status) { return Data->ParseSchema(params, Status); });
}
