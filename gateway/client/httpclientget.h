// The request builders: the small clients that differ from CHttpClient
// only in the header they write and, for POST, the body, before the
// common SendReq sends them.
#pragma once

#include "gateway/client/httpclient.h"

#include "support/narrowstring.h"
#include "support/wstring.h"

class CHttpClientGet : public CHttpClient {
public:
    using CHttpClient::CHttpClient;
    void SendReq() override;

protected:
    // The common send after a builder; a builder that could not write
    // fails the request as out of memory.
    void SendBuilt(BOOL written);
};

// A request the caller composed whole: its own lines, the standard ones it
// lacks added.
class CHttpClientEx : public CHttpClientGet {
public:
    using CHttpClientGet::CHttpClientGet;
    void SendReq() override;
};

class CHttpClientGetRange : public CHttpClientGet {
public:
    using CHttpClientGet::CHttpClientGet;
    void SendReq() override;

    AString Accept;       // empty: */*
    WString HeaderText;   // the byte-range request's own lines
};

class CHttpClientXmlGet : public CHttpClientGet {
public:
    using CHttpClientGet::CHttpClientGet;
    void SendReq() override;
};

class CHttpClientPost : public CHttpClientGet {
public:
    using CHttpClientGet::CHttpClientGet;
    void SendReq() override;
    // The body with a trailing CR LF; 0, or 5 when it cannot be stored.
    virtual int SetBody(const WCHAR* text);
    int SetBodyText(const char* text);
    virtual BOOL BuildHeaders();
};

// The values of LVX_CLASSSCOPERESTRICTION the XML POST takes.
enum ClassScopeMode { ClassScope_None = 0, ClassScope_Default = 1, ClassScope_ExcludeSubclasses = 2 };

class CHttpClientXmlPost : public CHttpClientPost {
public:
    using CHttpClientPost::CHttpClientPost;
    int SetBody(const WCHAR* text) override;
    BOOL BuildHeaders() override;

    DWORD ClassScope = ClassScope_None;
    DWORD DepthIndex = 0;    // 0 to 9
};

// The Depth line's text of a depth index; NULL for no line.
const char* DepthText(DWORD index);

// A wide text prepared for an 8-bit body: Latin-1 bytes while no character
// is above U+00FF, else UTF-8.
class FormValueText {
public:
    explicit FormValueText(const WCHAR* source);
    ~FormValueText() { delete[] m_narrow; }
    FormValueText(const FormValueText&) = delete;
    FormValueText& operator=(const FormValueText&) = delete;

    // The cached copy, made on first use; NULL for a null source.
    const char* GetNarrow();

    DWORD HasEightBit = 0;
    DWORD NeedsUtf8 = 0;

private:
    const WCHAR* m_source;
    char* m_narrow = NULL;
};

// The text as a new UTF-8 array (delete[]); the byte count with the NUL,
// 0 for a null text.
int WideToUtf8(const WCHAR* text, char** out);
