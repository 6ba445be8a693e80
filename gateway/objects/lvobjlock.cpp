// Lock, unlock and upload permission requests.
#include "gateway/objects/lvobjlock.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/serverresponse.h"
#include "gateway/objects/textlines.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <new>

namespace {

// Sends lock, unlock and upload permission requests and decides from the server's reply whether
// they really worked. Each Execute creates a client, builds a command URL and sends it; the
// outcome arrives later in OnComplete, which may change kind and code before passing them to
// CLvObject::OnComplete. The plain lock form turns a successful transfer into a failure when the
// lock can't be verified, while the XML form can turn a failed unlock into a success. The upload
// request stores its token in the shared access data.
constexpr int LockVerifyFailed = 20012;
// Both codes have rows in ServerCodes: 20012 leads to text 2512 and 20006 to text 2507.
constexpr int PermissionUnusable = 20006;
constexpr int HttpConflict = 409;
constexpr int HttpServerError = 500;
constexpr int PermissionLineChars = 256;

// Looks for the resource text 2434 in the reply body, byte for byte, so it works only when the
// server uses that same wording. No client or no body counts as not found.
BOOL BodyHoldsNotLocked(CHttpClient* client)
{
    std::string Body;
    if (client == NULL || !client->GetResponse()->BodyBytes(Body))
        return FALSE;
    WString Text;
    Text.LoadModuleResourceText(2434);
    // The server writes its texts in UTF-8.
    Utf8Text Wanted(WString_Text(Text));
    return Body.find(Wanted.GetUtf8()) != std::string::npos;
}

}  // namespace

CLvObjFileLock::CLvObjFileLock(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_LOCK;
    progressTextId = 2468;
}

CHttpClient* CLvObjFileLock::CreateLockClient() { return new (std::nothrow) CHttpClientGet(this); }

int CLvObjFileLock::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // A client still attached means a request was already started, so one object can't run two at
    // once.
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    httpClient = CreateLockClient();
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    SetTargetHandle(type, number, flags);
    if (flags == 0)
        commandId = CMDID_UNLOCK;
    WString Url;
    if (PrepareHttpClient(httpClient) != 0) {
        // The failed client is removed before returning; left in place, it would make the next
        // Execute stop at the check above.
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    HRESULT Hr = BuildCommandUrl(Url, flags != 0 ? u"Lock" : u"Unlock", baseUrl, TRUE);
    if (FAILED(Hr)) {
        DeleteHttpClient();
        return Hr;
    }
    return SendRequest(Url.GetText());
}

void CLvObjFileLock::ShowStatusText(UINT id)
{
    if (statusDialog == NULL)
        return;
    WString Text;
    Text.LoadModuleResourceText(id);
    statusDialog->ShowText(Text.GetText());
}

void CLvObjFileLock::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        ShowStatusText(2410);
        // A completed transfer alone does not prove the lock, so the reply is checked against the
        // wanted state and target. On a mismatch the result handle stays unset and the request
        // ends as a server transaction failure.
        if (httpClient->GetResponse()->VerifyLock(Locking(), targetType, targetNumber, NULL) != LVOSTR_SUCCESS) {
            kind = RequestKind_ServerTransaction;
            code = LockVerifyFailed;
        } else {
            resultType = targetType;
            resultNumber = targetNumber;
        }
    }
    CLvObject::OnComplete(kind, code);
}

CHttpClient* CLvXmlFileLock::CreateLockClient() { return new (std::nothrow) CHttpClientXmlGet(this); }

void CLvXmlFileLock::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success) {
        ShowStatusText(2410);
        resultType = targetType;
        // Here the transfer's success is taken as the answer; 0 marks it, in contrast to the -1 of
        // an unlock that found nothing locked.
        resultNumber = 0;
    } else if (code == HttpConflict && httpClient != NULL) {
        ownerName[0] = 0;
        // A name is kept only if the reply could be read as a lock answer. Otherwise it is
        // emptied, and FormatErrorText uses the conflict text without a holder.
        if (httpClient->GetResponse()->VerifyLock(Locking(), targetType, targetNumber, ownerName) != LVOSTR_SUCCESS)
            ownerName[0] = 0;
        if (!Locking() && BodyHoldsNotLocked(httpClient)) {
            // Nothing was locked: the unlock has what it wanted.
            kind = HttpKind_Success;
            resultNumber = -1;
        }
    } else if (code == HttpServerError && !Locking() && BodyHoldsNotLocked(httpClient)) {
        kind = HttpKind_Success;
        // A 500 with the "not locked" text ends exactly like the 409 case: success, code 409 and
        // result number -1.
        code = HttpConflict;
        resultNumber = -1;
    }
    CLvObject::OnComplete(kind, code);
}

void CLvXmlFileLock::FormatErrorText(int kind, int code, WString& text)
{
    BOOL Lock = Locking();
    // The code is tested before the kind, so 409 and 401 get lock texts whatever the kind.
    // OnComplete fills ownerName before calling the base class, so the holder's name is ready by
    // then.
    if (code == HttpConflict && ownerName[0] != 0)
        text.FormatResource(Lock ? 2490 : 2497, ownerName);
    else if (code == HttpConflict)
        text.LoadModuleResourceText(Lock ? 2920 : 2921);
    else if (code == 401)
        text.LoadModuleResourceText(Lock ? 2491 : 2492);
    else
        CLvObjFileLock::FormatErrorText(kind, code, text);
}

CLvObjUploadAuthenticator::CLvObjUploadAuthenticator(CLVAccessData* accessData, CAdviseSink* owner,
                                                     CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings)
{
    commandId = CMDID_AUTHUPLOAD;
    progressTextId = 2469;
}

int CLvObjUploadAuthenticator::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // Upload permission exists for documents and collections only, so other types are refused
    // before a client is created.
    if (type != ItemClassFile && type != ItemClassCollection)
        return LVOSTR_E_BADPARAM;
    if (httpClient != NULL)
        return LVOSTR_E_FAIL;
    httpClient = new (std::nothrow) CHttpClientGet(this);
    if (httpClient == NULL)
        return LVOSTR_E_SYSRES;
    if (PrepareHttpClient(httpClient) != 0) {
        DeleteHttpClient();
        return LVOSTR_E_SYSRES;
    }
    SetTargetHandle(type, number, flags);
    WString Url;
    HRESULT Hr = BuildCommandUrl(Url, u"Upload", baseUrl, TRUE);
    if (FAILED(Hr)) {
        DeleteHttpClient();
        return Hr;
    }
    return SendRequest(Url.GetText());
}

void CLvObjUploadAuthenticator::OnComplete(int kind, int code)
{
    if (kind == HttpKind_Success && httpClient != NULL) {
        if (statusDialog != NULL) {
            WString Text;
            Text.LoadModuleResourceText(2412);
            statusDialog->ShowText(Text.GetText());
        }
        std::string Answer;
        // The tests run in this order so that parsing starts only with a non-empty answer. Failing
        // one of them turns the finished transfer into server transaction error 20006.
        if (!httpClient->GetResponse()->BodyBytes(Answer) || Answer.empty() || !UploadPermission_Parse(Answer, this)) {
            kind = RequestKind_ServerTransaction;
            code = PermissionUnusable;
        }
    }
    CLvObject::OnComplete(kind, code);
}

BOOL UploadPermission_Parse(const std::string& answer, CLvObject* request)
{
    CLVAccessData* Access = request->accessData;
    Access->ClearSessionCookie(FALSE);
    std::u16string Text = Narrow_ToWide(answer, CP_ACP);
    TextLinesCursor Cursor;
    WCHAR Line[PermissionLineChars];
    // Only the first call passes the text; the next two continue from the cursor. All three write
    // to the same buffer, so Line ends up holding the third line.
    TextLines_Next(Cursor, &Text[0], Line, PermissionLineChars);
    TextLines_Next(Cursor, NULL, Line, PermissionLineChars);
    TextLines_Next(Cursor, NULL, Line, PermissionLineChars);
    if (Line[0] != 0) {
        WString Token(Line);
        Token.TrimLeadingSpaces();
        Token.TrimTrailingBlanks();
        Access->cachedToken = Wide_ToNarrow(WString_Text(Token), CP_ACP);
        WCHAR Inner[PermissionLineChars];
        TextLinesCursor Search;
        // The token is the whole trimmed line, while the handle is cut out of it. In
        // "[abc-57:xyz]" the inner text is "abc-57" and the handle becomes 57.
        if (TextLines_Between(Search, u'[', u':', Line, Inner, PermissionLineChars) > 0) {
            const WCHAR* Hyphen = wcschr(Inner, u'-');
            if (Hyphen != NULL) {
                DWORD Number = 0;
                // Reading stops at the first character that is not a digit: "57" goes 0, 5, 57,
                // and no digit after the hyphen gives 0.
                for (const WCHAR* At = Hyphen + 1; *At >= u'0' && *At <= u'9'; At++)
                    Number = Number * 10 + (DWORD)(*At - u'0');
                request->resultNumber = (int)Number;
                Access->userHandle = Number;
            }
        }
    }
    return !Access->cachedToken.empty();
}
