// The client request: one outgoing HTTP request to the server, its target
// and the parts of it, the texts and switches of its header lines, and the
// content data that holds the header buffer and the body. The transport
// writes the request line and the header lines through its writers before
// it sends.
#pragma once

#include "lvgateway.h"
#include "gateway/http/messagecontent.h"

#include "support/narrowstring.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <string>

class CGatewaySettings;

// What the header writers ask of the transport client that sends the request.
class RequestTransportClient {
public:
    virtual ~RequestTransportClient() = default;
    // The body waits for "100 Continue".
    virtual BOOL UsesContinueHandshake() = 0;
    // The client's first authentication session may add to the cookie
    // text; nothing without a session.
    virtual void UpdateSessionCookies(std::string& cookieText) = 0;
    // Keep the connection after this exchange, or close it.
    virtual void SetKeepConnection(BOOL keep) = 0;
};

// What the request takes of its connection's access data.
struct RequestAccessData {
    std::string AuthToken;           // the server login's cookie text
    std::u16string ProxyAddress;
    DWORD CapabilityFlags = 0;
    BOOL Utf8 = FALSE;               // a body or credential carried UTF-8
    std::u16string DefaultLocale;    // the server object's, empty without one
};

typedef MyIDispatchImpl<IClientRequest, IID_IClientRequest, LIBID_LVGATEWAYLib> ClientRequestBase;

class CClientRequest : public ClientRequestBase {
public:
    CClientRequest();
    ~CClientRequest() override;

    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    HRESULT get_DispatchedTime(DATE* value) override;
    HRESULT get_url(BSTR* value) override;
    HRESULT get_MessageHeader(BSTR* value) override;
    HRESULT put_MessageHeader(BSTR value) override;
    HRESULT get_Action(BSTR* value) override;
    HRESULT get_Parameters(BSTR* value) override;
    HRESULT get_ActionId(LVX_CMDID* value) override;
    HRESULT get_Method(BSTR* value) override;
    HRESULT put_Method(BSTR value) override;
    HRESULT get_RequestURI(BSTR* value) override;
    HRESULT put_RequestURI(BSTR value) override;
    HRESULT get_ContentType(BSTR* value) override;
    HRESULT put_ContentType(BSTR value) override;
    HRESULT get_ContentData(IDispatch** value) override;
    HRESULT get_Cookie(BSTR* value) override;
    HRESULT put_Cookie(BSTR value) override;
    HRESULT get_HTTPVersionMajor(LONG* value) override;
    HRESULT put_HTTPVersionMajor(LONG value) override;
    HRESULT get_HTTPVersionMinor(LONG* value) override;
    HRESULT put_HTTPVersionMinor(LONG value) override;
    HRESULT get_Header(BSTR Name, VARIANT* value) override;
    HRESULT put_Header(BSTR Name, VARIANT value) override;
    HRESULT Clear() override;
    HRESULT get_Broker(VARIANT* value) override;
    HRESULT put_Broker(VARIANT value) override;
    HRESULT get_LvHttpProtocolVersion(LONG* value) override;
    HRESULT put_LvHttpProtocolVersion(LONG value) override;
    HRESULT get_UserAgent(BSTR* value) override;
    HRESULT put_UserAgent(BSTR value) override;

    // The stream record: 120 bytes of counts, numbers and flags, then the
    // header bytes, the body bytes (with flag 0x04000000) and the texts.
    // Counts and lengths are bounded by what the stream holds.
    CLSID GetClassId() const { return CLSID_ClientRequest; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    void ApplyAccessData(const RequestAccessData& access, CGatewaySettings* settings);
    HRESULT SetUrl(const WCHAR* url);
    void SetAction(LONG id, const WCHAR* text);
    void SetTraceName(const WCHAR* name, DWORD id, int reconnects);
    void SetExtraHeaders(const WCHAR* text);
    void AddExtraHeader(const WCHAR* line);
    void SetCookieText(const char* text);
    HRESULT StampDispatchedTime();
    ULONGLONG GetContentLength();
    BOOL WriteBody(const char* text, BOOL lineEnd, BOOL noCompression);

    BOOL WriteRequestLine();
    BOOL WriteHostHeader();
    BOOL WriteVersionHeader();
    BOOL WriteUserAgentHeader();
    BOOL WriteAcceptLanguageHeader();
    BOOL WriteAcceptHeader(const char* value);
    BOOL WriteAcceptEncodingHeader();
    BOOL WriteContentEncodingHeader();
    BOOL WriteContentLengthHeader();
    BOOL WriteContentTypeHeader();
    BOOL WriteConnectionHeader();
    BOOL WriteExpectHeader();
    BOOL WriteCookieHeader();
    BOOL WriteExtraHeaders();
    BOOL WriteHeaderLines(const WCHAR* text);
    BOOL AppendHeaderText(const char* text);
    BOOL AppendCrLf();
    BOOL WriteStandardHeaders(RequestTransportClient* client, const char* method, const char* accept);
    HRESULT WriteHeadersForRawRequest(RequestTransportClient* client);
    BOOL WriteContentHeaders(const char* contentType);
    BOOL TerminateHeader();
    HRESULT ReplaceCookieHeader(const RequestAccessData& access);

    // The outgoing header buffer (contiguous), made when missing.
    CHttpMessageHeaderBuffer* Header();
    CHttpContentData* Body() { return m_content != NULL ? m_content->GetBody() : NULL; }

    DATE DispatchedTime = 0;
    LONG ActionId = 0;
    LONG Port = 0;
    BOOL Secure = FALSE;
    BOOL Charset = FALSE;
    BOOL KeepAlive = FALSE;
    BOOL LoginMode = FALSE;
    LONG ReservedNumber1 = 0;
    DWORD LoginKind = 0;
    LONG ReservedNumber2 = 0;
    DWORD ProtocolVersion = 0;
    WString Url, Path, Scheme, Host, Address, Proxy, ReservedText1, ExtraHeaders, MessageHeader, Action, Parameters,
        Language, DumpFile, UserAgent;
    AString Method, OverrideMethod, OverrideTarget, Accept;
    BYTE CompressBody = 0;
    BYTE AcceptCompressed = 0;

private:
    // A narrow text of the outgoing header as a string, or replaced.
    HRESULT GetHeaderText(std::string CHttpMessageHeader::*field, BSTR* value);
    HRESULT PutHeaderText(std::string CHttpMessageHeader::*field, BSTR value);
    // One half of the HTTP version; a put that gives no 1.0 or 1.1 fails.
    HRESULT GetVersionHalf(BOOL major, LONG* value);
    HRESULT PutVersionHalf(BOOL major, LONG value);
    // A resource pattern formatted and appended as one line.
    BOOL WriteFormatted(UINT id, ...);
    // Empties the header buffer, keeping HTTP version, cookie text and
    // content type, and tells it the compression flags.
    BOOL ResetHeader();
    // The cookie value of the stored cookie text for this request's path.
    std::string CookieValue();
    // The URL's own host and port (for the Host line through a proxy).
    BOOL UrlHostAndPort(std::u16string& host, LONG* port);

    IMessageContent* m_content = NULL;
};
