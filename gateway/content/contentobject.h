// The content data object: the message of one side of an exchange — its
// header buffer and body store, the body's medium, an optional XML
// declaration, the children that receive parsed results (item descriptor
// array, item properties), the last parse error and the last verified item.
#pragma once

#include "support/utf8text.h"

#include "gateway/http/contentdata.h"
#include "lvgateway.h"
#include "gateway/http/messagecontent.h"

#include "support/dispatchroot.h"

#include <string>

class CGatewaySettings;
class CItemDescriptorArray;
class CItemProperties;
struct GatewayThreadRecord;
struct IHtmlFilter;

typedef MyIDispatchImpl<IContentData, IID_IContentData, LIBID_LVGATEWAYLib> ContentDataBase;

// What Verify found.
struct VerifiedItemRecord {
    LONG Handle = 0;
    LONG ItemType = 0;
    LONG ParentType = 0;
    LONG ParentHandle = 0;
    LONG FirstItemHandle = 0;
    LONG ItemCount = 0;
    std::u16string Title;
};

class CContentData : public ContentDataBase, public IMessageContent {
public:
    CContentData() = default;
    ~CContentData() override;

    // One IUnknown for both faces.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return ContentDataBase::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return ContentDataBase::AddRef(); }
    ULONG Release() override { return ContentDataBase::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    HRESULT get_ItemDescriptorArray(IDispatch** value) override;
    HRESULT get_Delta(VARIANT* value) override;
    HRESULT get_ParsedResultHandle(LONG* value) override;
    HRESULT get_ParsedResultType(LONG* value) override;
    HRESULT ParseDirectory(VARIANT Flags, LONG* Status) override;
    HRESULT get_StorageMedium(LVX_STGMEDIUM* value) override;
    HRESULT ParseVersionHistory(VARIANT FileHandle, VARIANT ContainerHandles, LONG* Status) override;
    HRESULT get_ItemProperties(IDispatch** value) override;
    HRESULT ParseProperties(LONG* Status) override;
    HRESULT ParseQueryResults(LONG* Status) override;
    HRESULT Verify(LVX_CMDID idCmd, VARIANT Param1, VARIANT Param2, VARIANT* VerifiedItem, LONG* Status) override;
    HRESULT get_Text(BSTR* value) override;
    HRESULT put_Text(BSTR value) override;
    HRESULT get_File(BSTR* value) override;
    HRESULT put_File(BSTR value) override;
    HRESULT get_Stream(VARIANT* value) override;
    HRESULT put_Stream(VARIANT value) override;
    // The DOM document as the IXMLDOMDocument it is.
    HRESULT get_XMLDOM(IUnknown** value) override;
    HRESULT put_XMLDOM(IUnknown* value) override;
    HRESULT get_CleanText(BSTR* value) override;
    HRESULT get_DataCompression(LVX_DATACOMPR* value) override;
    HRESULT ParsePropertiesAsLvxInfo(LONG* Status) override;
    HRESULT ParseSchema(VARIANT Params, LONG* Status) override;
    HRESULT DeclareXML(VARIANT version, VARIANT Encoding) override;
    HRESULT Add(VARIANT Data) override;
    HRESULT ParseUploadResult(VARIANT ContainerHandles, LONG* Status) override;
    HRESULT get_Length(LONG* value) override;

    CHttpMessageHeaderBuffer* EnsureHeaderBuffer(BOOL contiguous) override;
    CHttpMessageHeaderBuffer* GetHeaderBuffer() override { return Header; }
    // The body store, made on first use (own, or external to wrap the
    // caller's stream or file); NULL without memory.
    CHttpContentData* EnsureBody(BOOL external) override;
    CHttpContentData* GetBody() override { return Body; }
    DWORD GetStorageMedium() override { return Medium; }
    void DropBody();
    void FreeBuffers() override;
    BOOL GetEnumerationMode() override { return EnumerationMode; }
    void SetEnumerationMode(BOOL on) override { EnumerationMode = on; }
    void SetListMode(BOOL on) override { ListMode = on; }
    // The medium (and for the file medium the path) of the settings' results.
    void ApplyResultMedium(CGatewaySettings* settings) override;
    // The array that receives the results (a reference is taken); an
    // object that is no item descriptor array leaves none.
    void AttachItemDescriptorArray(IUnknown* array) override;
    const WCHAR* GetParseErrorText() override { return ParseErrorText; }
    const WCHAR* GetLockOwner() override { return Verified.Title.c_str(); }
    void SetServer(IDispatch* server);

    CItemDescriptorArray* ItemDescriptors = NULL;    // counted
    CItemProperties* Properties = NULL;              // counted
    CHttpMessageHeaderBuffer* Header = NULL;         // owned
    CHttpContentData* Body = NULL;                   // owned
    LVX_STGMEDIUM Medium = STGMEDIUM_UNKNOWN;
    ULONGLONG DeltaPosition = 0;
    std::u16string FilePath;
    BSTR ParseErrorText = NULL;
    std::string XmlDeclaration;    // empty: none
    BOOL ListMode = FALSE;
    BOOL EnumerationMode = FALSE;
    IDispatch* Server = NULL;    // counted
    VerifiedItemRecord Verified;

private:
    HRESULT EnsureProperties();
    // Replaces the body by the declaration (when there is one), the bytes
    // and, unless they end in a line feed, CR LF CR LF.
    HRESULT ReplaceBody(const std::string& bytes);
    HRESULT AppendBytes(const std::string& bytes);
    HRESULT AppendStream(IStream* stream);
    // The property-find document over the collected empty elements.
    HRESULT WritePropertyFind(const std::u16string& elements);

    // The reply parsers' shared steps.
    GatewayThreadRecord* ThreadRecord() const;
    // Once per reply: TRUE (status success) when a parse ran already; else
    // the status -222 and, when asked, the array's parse state reset.
    BOOL ParsedBefore(LONG* status, BOOL reset, BOOL schema);
    // Whether the reply's body is XML; an HTML body, which has no filter
    // here, sets the status given for it.
    BOOL IsXmlBody(LONG* status, LONG htmlStatus);
    // The body handed to the XML filter as a stream with the reply's
    // version and source name: the filter's result.
    LONG SetFilterInput(GatewayThreadRecord* record);
    // The filter's output to the array (file or stream) and, on success,
    // the array's result type and handle from the filter: the status.
    LONG HandResults(GatewayThreadRecord* record, LONG filterResult);
    // The shared parse; htmlKind, when not negative, has an HTML body read
    // by the HTML filter as that kind (others fail).
    HRESULT ParseToArray(LONG kind, DWORD flags, LONG* status, BOOL schema, const VARIANT* containers,
                         DWORD parentType, DWORD parentHandle, BOOL setParent, LONG htmlKind = -1);
    LONG ParseHtmlToArray(GatewayThreadRecord* record, LONG kind);
    // The reply's body given to the HTML filter: its result (1 without a body).
    LONG LoadHtmlInput(IHtmlFilter* filter);
    // The HTML filter's values of the item properties' names: the status.
    LONG ParseHtmlProperties(GatewayThreadRecord* record);
    HRESULT FillVerifiedItem(VARIANT* item);
    // A successful Verify's handle as the parsed result.
    void KeepVerifiedResult(LONG status);
};

// The XML filter's result as a gateway status.
LONG XmlFilterStatus(LONG result);
