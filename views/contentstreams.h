// The streams an item view hands out for item contents: a document read
// straight from the server by 4 KiB-aligned byte ranges, every fetched
// block kept for re-reads; and an item downloaded whole into a local file
// the first time its data is needed.
#pragma once

#include "itemcat.h"
#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comroot.h"
#include "support/objlist.h"
#include "support/simplefilestream.h"

// One fetched range of the document.
struct LvxCachedFileContentDataBlock {
    explicit LvxCachedFileContentDataBlock(DWORD size);
    ~LvxCachedFileContentDataBlock();
    LvxCachedFileContentDataBlock(const LvxCachedFileContentDataBlock&) = delete;
    LvxCachedFileContentDataBlock& operator=(const LvxCachedFileContentDataBlock&) = delete;

    DWORD Offset = 0;
    DWORD Size;
    BYTE* Data;    // zero-filled, owned
};

// The blocks of one stream, never evicted; they may overlap, and a lookup
// takes the first block in insertion order that holds the offset.
class LvxCachedFileContentData {
public:
    // The new block appended, its buffer zero-filled; NULL without memory.
    LvxCachedFileContentDataBlock* AddBlock(DWORD offset, DWORD size);
    // 0 when the whole request came from one block, 1 when a block held
    // only its beginning, E_FAIL when none holds the offset. The bytes
    // copied are added to *countCopied (when given) and kept in LastCopied.
    HRESULT Lookup(DWORD offset, DWORD count, BYTE* destination, ULONG* countCopied);
    DWORD LastCopied() const { return m_lastCopied; }

private:
    CppObjList<LvxCachedFileContentDataBlock> m_blocks;
    DWORD m_lastCopied = 0;
};

// A read-only, seekable stream over one server document (a document or a
// custom class, by handle text) through the gateway handler's ranged
// downloads.
class LvxStreamOnFileSimple : public MyIUnknownImpl2<IStream, IID_IStream> {
public:
    explicit LvxStreamOnFileSimple(IGatewayHandler* gateway);

    // Binds the stream to the document and loads its title, type, size
    // and dates; E_UNEXPECTED without a gateway or for another kind of handle.
    HRESULT Open(const WCHAR* handleText, DWORD mode);
    void ReleaseGateway() { m_gateway.Reset(); }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    HRESULT LoadProperties();
    // A read below 64 KiB: from the cache, the rest by ranges of the server.
    HRESULT ReadPiece(BYTE* buffer, ULONG count, ULONG* countRead);
    // One range request of at most 64 KiB holding `wanted` bytes from the
    // position; the bytes copied into *copied.
    HRESULT FetchRange(BYTE* buffer, ULONG wanted, ULONG* copied);

    ULONGLONG m_position = 0;
    STATSTG m_statistics = {};
    DWORD m_openMode = 0;
    int m_itemType = 0;
    DWORD m_itemNumber = 0;
    LONG m_gatewayStatus = 0;
    LONG m_httpResultCode = 0;
    LONG m_contentLength = 0;
    LONG m_rangeLength = 0, m_rangeTotal = 0, m_rangeFirst = 0, m_rangeLast = 0;
    BString m_handleText, m_title, m_contentType;
    LvComPtr<IGatewayHandler> m_gateway;
    LvxCachedFileContentData m_cache;
};

// An item's content, downloaded through the item into folder\file name
// when first read; the local copy stays after the stream goes.
class LvxStreamOnItemObj : public StreamOnFileSimple {
public:
    // Binds the stream to the item; E_UNEXPECTED for an item whose handle
    // names no object.
    HRESULT Init(IItemObj* item, const WCHAR* folder, DWORD flags);
    // 1 when the local file is open already, S_OK after downloading and
    // opening it, E_UNEXPECTED without an item, E_FAIL when either fails.
    HRESULT EnsureContent();
    // Closes the local file and lets the item go.
    HRESULT Close();

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

private:
    DWORD m_flags = 0;
    BOOL m_opened = FALSE;
    LONG m_downloadStatus = 0;
    LONG m_versionNumber = 0;
    int m_itemType = 0;
    int m_itemNumber = 0;
    BString m_handleText, m_fileName, m_localPath;
    ULONGLONG m_length = 0;
    FILETIME m_modified = {}, m_created = {};
    LvComPtr<IItemObj> m_item;
};
