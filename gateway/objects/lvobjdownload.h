// Downloads of a document's content: the current content, a version or a
// representation, the check-out, and a byte range. With the file medium
// the transport writes the content into the settings' file, otherwise it
// stays in the response.
#pragma once

#include "gateway/objects/lvobject.h"

#include "support/narrowstring.h"

// The request flags' parts.
constexpr DWORD Download_VersionMask = 0xFFFF;
constexpr DWORD Download_Representation = 0x10000;
constexpr DWORD Download_CheckHandle = 0x20000;
constexpr DWORD Download_Rendition = 0x40000;

class CLvObjFileDownloader : public CLvObject {
public:
    CLvObjFileDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;
    void FormatErrorText(int kind, int code, WString& text) override;
    // The URL of the target; FALSE when the flags name none.
    virtual BOOL BuildUrl(const WCHAR* baseUrl, WString& out);
    // The text shown and the expected size in bytes (-1 unknown).
    HRESULT SetTarget(const WCHAR* text, LONG size);

protected:
    // The settings' file made room for: a read-only file made normal and
    // deleted; LVOSTR_E_CREATEFILE (after the message) when it stays.
    int ClearTargetFile();
    // A target file on drive A: needs room there for the expected size;
    // LVOSTR_E_CREATEFILE (with text 2695 shown) when there is none.
    int CheckDriveRoom();
    // The downloader's completion without the handle check's choice.
    void FinishDownload(int kind, int code, BOOL checkHandle);
};

class CLvObjCheckOut : public CLvObjFileDownloader {
public:
    CLvObjCheckOut(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    BOOL BuildUrl(const WCHAR* baseUrl, WString& out) override;
};

class CLvObjFileRangeDownloader : public CLvObjFileDownloader {
public:
    // accept empty: "*/*".
    CLvObjFileRangeDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings,
                              const WCHAR* accept);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;

    // -1 open; with an open start, end is the suffix length.
    LONG rangeStart = 0;
    LONG rangeEnd = 0;
    WString acceptText;
};

// The Range line of a range: "Range: bytes=S-", "bytes=-N" or "bytes=S-E".
std::string RangeHeaderLine(LONG start, LONG end);
// The boundary of a multipart Content-Type value (empty without one).
std::string MultipartBoundary(const std::string& contentType);
// The first part of a multipart/x-byteranges body: its header block and
// body; the body is empty when the closing delimiter is missing.
void MultipartFirstPart(const std::string& content, const std::string& boundary, std::string& headers,
                        std::string& body);
// A header's value in a header block: the name as given, then with the
// letters after the first in lower case, then all lower case; blanks
// trimmed. FALSE when absent.
BOOL HeaderBlockValue(const std::string& block, const std::string& name, std::string& out);
