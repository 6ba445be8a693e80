// The item descriptor array: the item list a reply parser produced, in a
// list file or a memory stream, with the facts of the parse, handed out as
// an enumerator of the item library. The list is packed item records back
// to back, the container first, then its ancestors, then the members.
#pragma once

#include "lvgateway.h"
#include "gateway/base/lvostatus.h"
#include "gateway/http/responseitemlist.h"

#include "support/dispatchroot.h"

#include <string>

class CGatewaySettings;

typedef MyIDispatchImpl<IItemDescriptorArray, IID_IItemDescriptorArray, LIBID_LVGATEWAYLib> ItemDescriptorArrayBase;

// The path part that marks a query-result list of the handler.
constexpr const WCHAR* QueryListFileName = u"LvxQry.lst";

class CItemDescriptorArray : public ItemDescriptorArrayBase, public IResponseItemList {
public:
    CItemDescriptorArray() = default;
    ~CItemDescriptorArray() override;

    // One IUnknown for both faces.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return ItemDescriptorArrayBase::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return ItemDescriptorArrayBase::AddRef(); }
    ULONG Release() override { return ItemDescriptorArrayBase::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    HRESULT get_StorageMedium(LVX_STGMEDIUM* value) override;
    HRESULT put_StorageMedium(LVX_STGMEDIUM value) override;
    HRESULT get_File(BSTR* value) override;
    HRESULT put_File(BSTR value) override;
    HRESULT get_Enumerator(VARIANT Flags, IDispatch** value) override;
    HRESULT get_ErrorDescription(BSTR* value) override;
    HRESULT get_ReturnableHitCount(LONG* value) override;
    HRESULT get_ParamEnumerator(IUnknown** value) override;

    // Empties the stream and lets the object save itself into it; the
    // list size is then the stream's and the stream is rewound.
    HRESULT WriteToStream(IUnknown* object);
    // The medium of the settings' lists and, for the file medium, their file.
    void ApplySettings(CGatewaySettings* settings) override;
    // Releases the stream, zeroes the counts and forgets the list file.
    void Clear() override;
    // Clear keeping the list file and the medium.
    void Reset() override;
    // A stored list loaded into the array, into its stream or over its
    // list file: a gateway status code.
    LONG CopyToFile(const WCHAR* source) override;
    // The list written to a file: a gateway status code.
    LONG SaveStreamToFile(const WCHAR* target) override;
    LONG GetListLength() override { return (LONG)ListSize; }
    // The stream becomes the list (a reference is taken), medium stream.
    void TakeStream(IStream* stream, DWORD size);
    void SetResultEnumerator(IDispatch* enumerator);
    void SetServer(IDispatch* server);

    IStream* Stream = NULL;    // counted
    LVX_STGMEDIUM StorageMedium = STGMEDIUM_UNKNOWN;
    DWORD ListSize = 0;
    LONG ParsedResultType = 0;
    LONG ParsedResultHandle = 0;
    LONG ReturnableHitCount = 0;
    IDispatch* ResultEnumerator = NULL;    // counted
    IDispatch* Server = NULL;              // counted
    std::u16string ListFile;
    BSTR ErrorDescription = NULL;
    BOOL SchemaResult = FALSE;

private:
    // What the enumerator's items take after a successful load.
    HRESULT PrepareItems(IDispatch* enumerator);
};

// The parse state the reply parsers reset before each parse: list size and
// type 0, handle and returnable hits -1 (unknown), no error text, the
// schema flag as the parse asks.
struct ResponseParseState {
    static void Reset(CItemDescriptorArray* array, BOOL schema);
};
