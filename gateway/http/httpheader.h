// Message headers. The response header collects its lines as the socket
// reads them and parses them at the blank line; the request header keeps
// its text as written, CR LF included. The base answers nothing.
#pragma once

#include "gateway/base/growbuffer.h"

#include <string>

class GatewayOptions;

// A content length not announced (low half all ones, high half 0).
constexpr ULONGLONG HttpContentLength_Unset = 0xFFFFFFFFull;

enum HttpBodyKind { HttpBody_Other = 0, HttpBody_Text = 1, HttpBody_Html = 2, HttpBody_Xml = 3,
                    HttpBody_Form = 4, HttpBody_ByteRanges = 5 };
enum HttpCompression { HttpCompression_Plain = 0, HttpCompression_Compressed = 1, HttpCompression_Expanded = 2 };

// The texts beside the server's own values.
enum HttpHeaderText { HttpText_WwwAuthenticate = 0, HttpText_ProxyAuthenticate = 1, HttpText_Location = 2,
                      HttpText_LoginMessage = 3 };

// Content-Length's value: decimal digits in 64 bits without sign; FALSE for
// anything else (no digits, a sign, other characters, an overflow).
BOOL HttpContentLength_Parse(const char* text, size_t length, ULONGLONG* out);

class CHttpMessageHeader {
public:
    CHttpMessageHeader();
    virtual ~CHttpMessageHeader() = default;
    CHttpMessageHeader(const CHttpMessageHeader&) = delete;
    CHttpMessageHeader& operator=(const CHttpMessageHeader&) = delete;

    virtual HRESULT ResetAgain() { return Reset(); }
    virtual HRESULT Reset();
    virtual HRESULT AppendLine(const char* data, DWORD length, BOOL unfinished) { return E_NOTIMPL; }
    virtual HRESULT AppendRaw(const char* data, DWORD length) { return E_NOTIMPL; }
    virtual HRESULT Truncate(DWORD length) { return E_NOTIMPL; }
    virtual DWORD GetLength() const { return 0; }
    virtual HRESULT Parse() { return E_NOTIMPL; }
    virtual HRESULT GetTextW(WCHAR** out) { return E_NOTIMPL; }
    virtual HRESULT GetTextA(char** out) { return E_NOTIMPL; }
    virtual HRESULT GetStream(IStream** out) { return E_NOTIMPL; }
    virtual HRESULT GetTextBstr(BSTR* out) { return E_NOTIMPL; }
    virtual BYTE* LockText() { return NULL; }
    virtual void UnlockText() {}
    virtual BOOL IsKeepAlive() const { return Version >= 0x10001 && !CloseFlag; }
    virtual HRESULT GetValue(const char* name, std::string& out) { return E_NOTIMPL; }

    // 0 none, 3 NTLM, 5 Negotiate, 4 Kerberos, 2 Basic, 6 Digest, 1 other.
    int GetAuthScheme(int index) const;
    // The text after the first blank of the value (the Location whole when
    // it has none); 0 when the value is empty, else 1.
    int GetAuthChallenge(int index, std::string& out) const;
    // Whether the body is text-like; classifies the content type once.
    BOOL GetBodyKind();
    void SetCompressed(BOOL on);
    void SetExpandedLength(ULONGLONG length);
    BOOL IsContentLengthKnown() const { return ContentLength != HttpContentLength_Unset; }
    // The handle number; its class from the handle text (-1 without one).
    DWORD GetLvHandle(int* type) const;
    int GetLoginFailureKind() const;
    DWORD GetServerVersion() const;

    SYSTEMTIME ServerDate;
    SYSTEMTIME ReceiveTime;
    DWORD Version;
    DWORD Status;
    DWORD HandleNumber;
    DWORD RenditionHandleNumber;
    DWORD LineCount;
    DWORD UnfinishedLength;
    ULONGLONG PackedContentLength;
    ULONGLONG ContentLength;
    int BodyKind;
    int Compression;
    BYTE PersistentByDefault;
    BYTE CloseFlag;
    BYTE Chunked;
    std::string TransferEncoding, RequestUrl, SetCookie, ContentType, ContentEncoding;
    std::string LvHandle, LvVersion, LvError, LvUser, LvSchemaVersion, LvCapabilities, LvDomain;
    std::string Texts[4];
    DWORD ErrorCode;
};

class CHttpMessageHeaderBuffer : public CHttpMessageHeader {
public:
    // Options decide whether Location is read (option 0x20); NULL: always.
    explicit CHttpMessageHeaderBuffer(GatewayOptions* options = NULL);
    ~CHttpMessageHeaderBuffer() override;

    HRESULT Reset() override;
    HRESULT AppendLine(const char* data, DWORD length, BOOL unfinished) override;
    HRESULT AppendRaw(const char* data, DWORD length) override;
    HRESULT Truncate(DWORD length) override;
    DWORD GetLength() const override { return m_store.Length; }
    HRESULT Parse() override;
    HRESULT GetTextW(WCHAR** out) override;
    HRESULT GetTextA(char** out) override;
    HRESULT GetStream(IStream** out) override;
    HRESULT GetTextBstr(BSTR* out) override;
    BYTE* LockText() override;
    void UnlockText() override { m_locked = 0; }
    HRESULT GetValue(const char* name, std::string& out) override;

    // The header restored from a block of lines (the block is freed).
    HRESULT LoadFromGlobal(HGLOBAL block, DWORD length);
    HRESULT SaveToStream(IStream** out, DWORD* size);

protected:
    // The text as CR LF lines.
    virtual std::string Text() const;

    GrowBuffer m_store;
    BYTE m_locked;
    GatewayOptions* m_options;
};

class CHttpMessageHeaderBufferContiguous : public CHttpMessageHeaderBuffer {
public:
    HRESULT AppendLine(const char* data, DWORD length, BOOL unfinished) override;
    HRESULT Parse() override { return E_NOTIMPL; }

protected:
    std::string Text() const override;
};
