// The server response: the server's reply to one gateway request, its
// received header and body in the content data, the item list a parser
// made of it, the byte range of a partial reply, and the gateway status,
// error code and error text the handler reports. Besides its interface
// its IDispatch knows a few names of its own.
#pragma once

#include "lvgateway.h"
#include "gateway/http/messagecontent.h"
#include "gateway/http/responseitemlist.h"

#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <string>

class CGatewaySettings;
struct PropertyTable;

typedef MyIDispatchImpl<IServerResponse, IID_IServerResponse, LIBID_LVGATEWAYLib> ServerResponseBase;

class CServerResponse : public ServerResponseBase {
public:
    CServerResponse() = default;
    ~CServerResponse() override;

    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT FindExtraInterface(REFIID riid, void** out) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    HRESULT get_ReceivedTime(DATE* value) override;
    HRESULT get_RemoteTime(DATE* value) override;
    HRESULT get_MessageHeader(BSTR* value) override;
    HRESULT get_ContentType(BSTR* value) override;
    HRESULT get_ErrorDescription(BSTR* value) override;
    HRESULT put_ErrorDescription(BSTR value) override;
    HRESULT get_HTTPResultCode(LONG* value) override;
    HRESULT put_HTTPResultCode(LONG value) override;
    HRESULT get_StatusCode(LONG* value) override;
    HRESULT put_StatusCode(LONG value) override;
    HRESULT get_errorCode(LONG* value) override;
    HRESULT put_errorCode(LONG value) override;
    HRESULT Clear() override;
    HRESULT get_LVVersion(BSTR* value) override;
    HRESULT get_LVHandle(BSTR* value) override;
    HRESULT get_LVError(BSTR* value) override;
    HRESULT get_ContentData(IDispatch** value) override;
    HRESULT get_Cookie(BSTR* value) override;
    HRESULT get_ContentLength(LONG* value) override;
    HRESULT get_ContentEncoding(BSTR* value) override;
    HRESULT get_LVUser(BSTR* value) override;
    HRESULT get_Header(BSTR Name, VARIANT* value) override;
    HRESULT get_HasTextualContent(LONG* value) override;
    HRESULT get_StatusLine(BSTR* value) override;
    HRESULT get_LVSchemaVersion(BSTR* value) override;
    // The "lumavault-capabilities" value.
    HRESULT GetLVCapabilities(BSTR* value);

    // The stream record: 24 bytes of counts, status and error code, then
    // the header bytes, the body bytes (with flag 0x08000000) and the error
    // description. Counts are bounded by what the stream holds.
    CLSID GetClassId() const { return CLSID_ServerResponse; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    // Reply checks of the requests after a successful exchange. The handle
    // the reply's "lumavault-handle" names: 0, or -201 without one.
    int TakeReplyHandle(int* type, int* number);
    // The number against the reply's "lumavault-rendition-handle" (type 11)
    // or "lumavault-handle": 0, or -201 when they differ or it is missing.
    int CheckReplyHandle(int type, int number);
    // The content data's Verify of a lock (lock nonzero) or an unlock
    // reply: its status; on success the lock owner's name into owner (at
    // most 39 characters and the terminator), when given.
    int VerifyLock(BOOL lock, int type, int number, WCHAR* owner);
    // The received body's bytes in out; FALSE when there is none or it
    // cannot be read whole.
    BOOL BodyBytes(std::string& out);

    // New content data and item descriptor array from the settings.
    HRESULT CreateParts(CGatewaySettings* settings);
    // The parts that CreateParts made, or the caller's (counted).
    void AttachParts(IMessageContent* content, IResponseItemList* items, CGatewaySettings* settings);
    // The parts, and the given list file copied into the array; 3 when the
    // parts cannot be made, else the array's status.
    int CreatePartsWithList(CGatewaySettings* settings, const WCHAR* listPath);
    // The array's list saved to a file; 3 without an array.
    int SaveList(const WCHAR* path);
    void Reset();
    CHttpMessageHeaderBuffer* EnsureContentData();
    CHttpContentData* EnsureBody();
    HRESULT GetListEnumerator(LONG flags, IDispatch** out);
    HRESULT SetContentRange(LONG length, const char* range, const char* contentType);
    // A request's outcome; a failure whose reply held a data-parsing error
    // names that error too (text 2922).
    void SetCompletion(LONG status, LONG code, const WCHAR* text);
    // The received header's whole text; empty without one.
    std::string ReceivedHeaderText();

    // Reply checks of the object commands (replychecks.cpp): the content
    // data's Verify of the command with the target's handle text; 0 when
    // the reply confirms the command.
    LONG VerifyDelete(int type, int number);
    LONG VerifyMove(int destType, int destNumber, int type, int number);
    // handleText, when not empty, names the target in place of (type, number).
    LONG VerifySetProps(const WCHAR* handleText, int type, int number);
    // An upload's reply as the items the server stored into the item
    // descriptor array, the parent (a collection's number, else the handle
    // text) handed to the parse. 0, or the parse's status.
    LONG ParseUploadResult(int parentNumber, int parentType);
    // The content data's parsed result: its number, the type in *type (0
    // without content data).
    LONG GetParsedResultHandle(int* type);
    // The reply's properties into the table (replyprops.cpp): its names
    // are those asked for, the values then those the reply gives. Flags
    // bit 0 copies the values' texts (else the table takes them over), bit
    // 1 reads a link answer. 0, or the parse's status.
    LONG ParseProperties(DWORD flags, PropertyTable* table);
    // The same into a packed record: *record (a GlobalAlloc block or 0) is
    // handed to the parse, which may replace it, and the record it leaves
    // is the caller's again.
    LONG ParsePropertiesCounted(DWORD flags, PropertyTable* table, ULONG_PTR* record);
    // The reply as a collection's listing into the item descriptor array
    // (replylisting.cpp): recurse 0 reads the top level alone; differing
    // asks for descendants that differ. 0, or the parse's status.
    LONG ParseDirectory(LONG recurse, BOOL differing);
    // The array's listing length in bytes; 0 without an array.
    LONG ListLength();
    // A version history into the array (replyhistory.cpp): the document
    // as a number or handle text, its containers likewise; a class or link
    // schema, params naming the kind. 0, or the parse's status; a call
    // that fails counts as LVOSTR_E_FAIL.
    LONG ParseVersionHistory(const VARIANT& file, const VARIANT& containers);
    LONG ParseSchema(const VARIANT& params);
    // A search's reply is read as hits, in enumeration mode for the query
    // facility's resultset.
    void MarkForResultParsing(BOOL enumeration);

    // The extra dispatch names' work.
    HRESULT Initialize(IUnknown* settings);
    HRESULT LoadData(const WCHAR* path);
    HRESULT AssignData(const WCHAR* text);
    HRESULT SetMessageHeader(const WCHAR* text);

    LONG RangeStart = -1;
    LONG RangeEnd = -1;
    LONG RangeLength = -1;
    LONG InstanceLength = -1;
    LONG StatusCode = 0;
    LONG ErrorCode = 0;
    WString ErrorDescription;
    LONG HeaderSearchPosition = -1;

private:
    LONG ReadProperties(DWORD flags, PropertyTable* table, ULONG_PTR* record);
    // The received header, or NULL without content data or header buffer.
    CHttpMessageHeaderBuffer* ReceivedHeader();
    // A narrow value of the received header as a string; missing gives
    // the given error.
    HRESULT HeaderText(const std::string CHttpMessageHeader::*field, HRESULT missing, BSTR* value);
    // Header lines up to the first empty line, then the body.
    HRESULT AssignReply(const std::string& reply);
    HRESULT InvokeOwn(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

    IMessageContent* m_content = NULL;
    IResponseItemList* m_items = NULL;
};
