// Body stores of the gateway's messages: in a memory stream or in a file.
// A store knows whether its body is complete (by the announced length, or
// for bodies without one by the end of the HTML, of the XML root or of the
// byte ranges), and expands a gzip body when it is closed.
#pragma once

#include "gateway/http/httpheader.h"

#include <string>

// The bytes of a stream from its start, at most limit of them; E_FAIL
// when they cannot be read.
HRESULT Stream_ReadAll(IStream* stream, std::string& out, ULONGLONG limit);

// Bytes a received body may hold in memory (one stored in a file is not
// bounded), and a gzip body expanded (in memory, whatever its store): 64
// MiB; tests lower it.
extern ULONGLONG HttpReplyMemoryBytesMax;

// The gzip codec of the bodies: a gzip member expanded, or bytes packed
// as one. FALSE for data that is no complete gzip member, or one that
// expands beyond HttpReplyMemoryBytesMax.
BOOL GzipCodec_Expand(const std::string& packed, std::string& out);
BOOL GzipCodec_Compress(const std::string& plain, std::string& out);

// The end of an XML element "</name" (or of "<name .../>") in text; NULL
// when not found.
const char* FindXmlEndTag(const char* text, DWORD length, const char* name);
// The root element's name after the XML declaration; the position after
// its '<', or NULL.
const char* FindXmlRootName(DWORD length, const char* text, std::string& out);
// "--boundary--" within length, or NULL.
const char* FindMultipartEnd(const char* text, DWORD length, const char* boundary);

class CHttpContentData {
public:
    // The owner is the message's header, which tells the expected length,
    // the body kind, the compression and the content type.
    CHttpContentData(CHttpMessageHeader* owner, BOOL attached);
    virtual ~CHttpContentData();
    CHttpContentData(const CHttpContentData&) = delete;
    CHttpContentData& operator=(const CHttpContentData&) = delete;

    virtual HRESULT Open();
    virtual HRESULT Close();
    virtual HRESULT Rewind() { return Reset(); }
    virtual HRESULT Reset();
    virtual HRESULT Write(const void* data, DWORD length);
    virtual ULONGLONG GetSize() const { return 0; }
    // Through the codec: 1 when already compressed (or not compressed, to
    // expand); an expanded body tells the owner its new length.
    virtual HRESULT Compress();
    virtual HRESULT Expand();
    virtual HRESULT GetText(BSTR* out, ULONGLONG start) { return E_NOTIMPL; }
    virtual HRESULT CloneStream(IStream** out) { return E_NOTIMPL; }
    virtual HRESULT GetGlobalMemory(HGLOBAL* out) { return E_NOTIMPL; }
    virtual HRESULT GetStream(IStream** out) { return E_NOTIMPL; }
    virtual HRESULT AttachStream(IStream* stream) { return E_NOTIMPL; }
    virtual HRESULT LoadFromStream(IStream* source) { return E_NOTIMPL; }
    virtual DWORD GetMedium() const { return 0; }
    // Each new block of the body, in order, decides together with what came
    // before it (the body's start and the last bytes before the block), so
    // a marker split across blocks is found; once complete, it stays.
    virtual BOOL IsComplete(const char* data, DWORD length);
    virtual IStream* GetStreamPointer() { return NULL; }
    virtual HRESULT ReplaceContent(IStream* target, const void* data, DWORD length) { return E_NOTIMPL; }

    CHttpMessageHeader* Owner;    // not owned
    DWORD Converted = 0;
    DWORD Complete = 0;
    DWORD Opened = 0;
    DWORD Closed = 0;
    DWORD Attached;
    HRESULT LastError = S_OK;
    std::string EndMarker;

protected:
    std::string m_head;    // the body's first bytes, for the XML root
    std::string m_tail;    // the last bytes before the next block
    // Complete by the announced length.
    BOOL CompleteByLength(ULONGLONG written) const;
    // The stored bytes replaced by the codec's output; E_NOTIMPL without a store.
    virtual HRESULT Convert(BOOL expand) { return E_NOTIMPL; }
};

class CHttpContentDataStream : public CHttpContentData {
public:
    CHttpContentDataStream(CHttpMessageHeader* owner, BOOL attached);
    ~CHttpContentDataStream() override;

    HRESULT Open() override;
    HRESULT Close() override;
    HRESULT Reset() override;
    HRESULT Write(const void* data, DWORD length) override;
    ULONGLONG GetSize() const override { return m_written; }
    HRESULT GetText(BSTR* out, ULONGLONG start) override;
    HRESULT CloneStream(IStream** out) override;
    HRESULT GetGlobalMemory(HGLOBAL* out) override;
    HRESULT GetStream(IStream** out) override;
    HRESULT AttachStream(IStream* stream) override;
    HRESULT LoadFromStream(IStream* source) override;
    DWORD GetMedium() const override { return 2; }
    BOOL IsComplete(const char* data, DWORD length) override;
    IStream* GetStreamPointer() override { return m_stream; }
    HRESULT ReplaceContent(IStream* target, const void* data, DWORD length) override;

protected:
    HRESULT Convert(BOOL expand) override;

private:

    IStream* m_stream = NULL;
    ULONGLONG m_written = 0;
};

class CHttpContentDataFile : public CHttpContentData {
public:
    // Paths longer than 259 characters are cut.
    CHttpContentDataFile(CHttpMessageHeader* owner, BOOL attached, const WCHAR* path);
    ~CHttpContentDataFile() override;

    HRESULT Open() override;
    HRESULT Close() override;
    HRESULT Reset() override;
    HRESULT Write(const void* data, DWORD length) override;
    ULONGLONG GetSize() const override { return m_written; }
    HRESULT CloneStream(IStream** out) override;
    HRESULT GetGlobalMemory(HGLOBAL* out) override;
    HRESULT GetStream(IStream** out) override;
    DWORD GetMedium() const override { return 1; }
    BOOL IsComplete(const char* data, DWORD length) override;
    HRESULT ReplaceContent(IStream* target, const void* data, DWORD length) override;

    const WCHAR* GetPath() const { return m_path; }
    // The length of a file the store wraps, before anything is written.
    void SetLength(ULONGLONG length) { m_written = length; }

protected:
    HRESULT Convert(BOOL expand) override;

private:
    HRESULT CreateFile();
    // The whole stored file.
    HRESULT ReadFileBytes(std::string& out);

    ULONGLONG m_written = 0;
    HANDLE m_file = NULL;
    WCHAR m_path[260];
};

// The path without its trailing separator, unless it is empty, ends in
// another character, is a drive root ("C:\") or a server root
// ("\\server\"); 1 when one was removed.
struct PathRecord {
    WCHAR* Text;
    int Size;
    WCHAR Separator;
};
int Path_StripTrailingSeparator(PathRecord& path);

// The content type of the print workflow's files by extension; "" for
// others. Never NULL.
const WCHAR* MimeTypeForExtension(const WCHAR* fileName);
