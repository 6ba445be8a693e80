// Object creation: the creator base and the collection creator's form.
#include "gateway/objects/lvobjcreate.h"

#include "gateway/content/contentobject.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"

#include "support/narrowstring.h"
#include "support/records/itemhandle.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int NoCollectionHandle = 20005;
constexpr int NoObjectHandle = 20015;

// Replaces target by a copy of text; FALSE without memory.
BOOL ReplaceText(WCHAR*& target, const WCHAR* text)
{
    size_t Bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    WCHAR* Copy = (WCHAR*)malloc(Bytes);
    // The old text is freed only once the copy exists, so a failed allocation leaves target as it
    // was, and text may even be target itself.
    if (Copy == NULL)
        return FALSE;
    memcpy(Copy, text, Bytes);
    free(target);
    target = Copy;
    return TRUE;
}

// A form value: UTF-8 when it holds a character above 127 (the access
// data's mark raised), else 8-bit; percent-encoded.
AString FormValue(const WCHAR* text, CLVAccessData* access)
{
    AString Value;
    const WCHAR* Source = text != NULL ? text : u"";
    Utf8Text Converted(Source);
    if (Converted.NonAscii) {
        access->utf8 = TRUE;
        Value.Assign(Converted.GetUtf8());
    } else {
        Value.AssignWide(Source);
    }
    Value.FormEncode();
    return Value;
}

}  // namespace

CLvObjectCreator::CLvObjectCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_MKDIR;
    progressTextId = 2414;
}

CLvObjectCreator::~CLvObjectCreator()
{
    free(summary);
    free(description);
    free(keywords);
}

// The base sends nothing; a creating class supplies its own Execute.
int CLvObjectCreator::Execute(const WCHAR*, int, int, DWORD) { return LVOSTR_E_NOTIMPL; }

BOOL CLvObjectCreator::SetProperties(const WCHAR* title, const WCHAR* summaryText, const WCHAR* descriptionText,
                                     const WCHAR* keywordsText)
{
    // The chain stops at the first failure, and texts replaced before it keep their new values.
    return (title == NULL || SUCCEEDED(SetTargetText(title))) &&
           (summaryText == NULL || ReplaceText(summary, summaryText)) &&
           (descriptionText == NULL || ReplaceText(description, descriptionText)) &&
           (keywordsText == NULL || ReplaceText(keywords, keywordsText));
}

void CLvObjectCreator::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    // The dialog line is set only while no bytes are done; the owner below hears of every call.
    if (statusDialog != NULL && done == 0) {
        WString Text;
        Text.FormatResource(CreatesCollection() ? 2404 : 2413, targetText != NULL ? targetText : u"");
        statusDialog->ShowText(Text.GetText());
    }
    if (owner != NULL)
        owner->OnTransfer(total, done, cancel);
}

void CLvObjectCreator::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        int Type = 0, Number = 0;
        // A success reply must name the new object. Without a handle it becomes a server failure,
        // and the cached listing is left alone.
        if (httpClient->GetResponse()->TakeReplyHandle(&Type, &Number) != LVOSTR_SUCCESS) {
            kind = RequestKind_ServerTransaction;
            code = CreatesCollection() ? NoCollectionHandle : NoObjectHandle;
        } else {
            resultType = Type;
            resultNumber = Number;
            // The target is still the parent here. With flags 0x20002 the high half gives base
            // type 2, while the low half, also 2, is what CreatesCollection tests. The result is
            // ignored, as the cache is only an optimisation.
            DirCache_Update(accessData, targetType, targetNumber, httpClient->GetResponse(), (int)(flags >> 16), Type,
                            Number, targetText, NULL, NULL, -1);
        }
    }
    CLvObject::OnComplete(kind, code);
}

int CLvObjCollectionCreator::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    if (type != ItemClassCollection)
        return LVOSTR_E_BADPARAM;
    // A client that is still present means this object has already been started. The failure paths
    // below delete it, so that a later Execute gets past this test.
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    auto* Client = new (std::nothrow) CHttpClientPost(this);
    if (Client == NULL)
        return LVOSTR_E_SYSRES;
    httpClient = Client;
    if (PrepareHttpClient(Client) != 0) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    // Flags 0 must be replaced here: OnComplete reads the stored flags for the base type and the
    // choice of texts.
    SetTargetHandle(ItemClassCollection, number, flags != 0 ? flags : Create_DefaultFlags);
    WString Url;
    HRESULT Hr = BuildCommandUrl(Url, u"ApplyUpload", baseUrl, TRUE);
    if (FAILED(Hr)) {
        DeleteHttpClient();
        return Hr;
    }
    // The texts are encoded before they enter the form, so that a "&" in a title cannot start
    // another field. A NULL text becomes an empty value.
    AString Title = FormValue(targetText, accessData), Summary = FormValue(summary, accessData),
            Description = FormValue(description, accessData), Keywords = FormValue(keywords, accessData);
    // This body goes out without a charset mark.
    accessData->utf8 = FALSE;
    AString Body;
    // The number is the parent's and comes first in the template, followed by title, summary,
    // description and keywords.
    Body.FormatResource(2456, number, Title.GetText(), Summary.GetText(), Description.GetText(), Keywords.GetText());
    int Status = Client->SetBodyText(Body.GetText());
    if (Status != 0) {
        DeleteHttpClient();
        return Status;
    }
    return SendRequest(Url.GetText());
}
