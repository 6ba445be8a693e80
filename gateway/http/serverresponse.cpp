/*
 * Holds one server reply for COM callers: the content object with header and body, the item list,
 * and the outcome of the request. The parts come from CreateParts through AttachParts, or are made
 * on demand by EnsureContentData and EnsureBody; the getters go through ReceivedHeader, which
 * creates nothing, and fail while there is no header. A reply given as a file or text runs through
 * AssignReply, which cuts and parses it. HeaderSearchPosition links successive get_Header calls
 * and has to go back to -1 whenever the header is replaced.
 */
#include "gateway/http/serverresponse.h"
#include "gateway/module/gatewayclasses.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/persiststream.h"

#include "support/narrowstring.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <cstring>

// {B64E98B1-2AAD-11D4-9A2C-00A0CC33613B}
const IID IID_IResponseItemList = {0xB64E98B1, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

namespace {

// Answered in place of the item list's own status when there is no list to ask.
constexpr int NoParts = 3;

// The text belongs to the caller of GetTextA and is freed here with delete[], which also accepts
// the NULL left by a failure. A failure gives an empty string.
std::string HeaderTextOf(CHttpMessageHeaderBuffer* header)
{
    char* Text = NULL;
    std::string Out;
    if (SUCCEEDED(header->GetTextA(&Text)))
        Out = Text;
    delete[] Text;
    return Out;
}

// SystemTimeToVariantTime takes a pointer that is not const, hence the copy.
HRESULT TimeOf(const SYSTEMTIME& time, DATE* value)
{
    SYSTEMTIME Copy = time;
    return SystemTimeToVariantTime(&Copy, value) ? S_OK : E_FAIL;
}

// Searched by name in the module's own class table; IID_NULL when the table has no such entry.
const CLSID& ItemDescriptorArrayClass()
{
    for (const GatewayClass& Class : GatewayClasses)
        if (wcscmp(Class.Name, u"ItemDescriptorArray") == 0)
            return Class.Clsid;
    return IID_NULL;
}

}  // namespace

// Attaching nothing releases both parts.
CServerResponse::~CServerResponse() { AttachParts(NULL, NULL, NULL); }

BOOL CServerResponse::FindInterface(REFIID riid, void** out) { return ServerResponseBase::FindInterface(riid, out); }

HRESULT CServerResponse::FindExtraInterface(REFIID riid, void** out)
{
    return CPersistStream<CServerResponse>::Make(this, static_cast<IServerResponse*>(this), riid, out);
}

// NULL both without content and with content that has no header yet. The pointer is borrowed, and
// nothing is created, so reading a property does not change the response.
CHttpMessageHeaderBuffer* CServerResponse::ReceivedHeader()
{
    return m_content != NULL ? m_content->GetHeaderBuffer() : NULL;
}

// Serves all the getters that return one text field of the header. Only the code for a missing
// header differs between them, so each passes its own. The result is set to NULL first, so no
// failure leaves a stray pointer behind.
HRESULT CServerResponse::HeaderText(const std::string CHttpMessageHeader::*field, HRESULT missing, BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return missing;
    return Ansi_ToBstr(Received->*field, value);
}

HRESULT CServerResponse::get_ReceivedTime(DATE* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    return Received != NULL ? TimeOf(Received->ReceiveTime, value) : E_UNEXPECTED;
}

HRESULT CServerResponse::get_RemoteTime(DATE* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    return Received != NULL ? TimeOf(Received->ServerDate, value) : E_UNEXPECTED;
}

HRESULT CServerResponse::get_MessageHeader(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_UNEXPECTED;
    // A header without text gives an empty string and S_OK, unlike a missing header.
    return Received->GetLength() != 0 ? Received->GetTextBstr(value) : Bstr_CopyChecked(u"", value);
}

HRESULT CServerResponse::get_ContentType(BSTR* value)
{
    return HeaderText(&CHttpMessageHeader::ContentType, E_UNEXPECTED, value);
}

HRESULT CServerResponse::get_ErrorDescription(BSTR* value) { return Bstr_CopyChecked(WString_Text(ErrorDescription), value); }

HRESULT CServerResponse::put_ErrorDescription(BSTR value)
{
    return ErrorDescription.Assign(value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CServerResponse::get_HTTPResultCode(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_UNEXPECTED;
    *value = (LONG)Received->Status;
    return S_OK;
}

HRESULT CServerResponse::put_HTTPResultCode(LONG value) { return E_NOTIMPL; }

// The response's own status, set by SetCompletion, put_StatusCode or LoadStream; the HTTP code of
// the header is read by get_HTTPResultCode.
HRESULT CServerResponse::get_StatusCode(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = StatusCode;
    return S_OK;
}

HRESULT CServerResponse::put_StatusCode(LONG value)
{
    StatusCode = value;
    return S_OK;
}

HRESULT CServerResponse::get_errorCode(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = ErrorCode;
    return S_OK;
}

HRESULT CServerResponse::put_errorCode(LONG value)
{
    ErrorCode = value;
    return S_OK;
}

// Frees the buffers but keeps both parts attached. StatusCode, ErrorCode, ErrorDescription and the
// range values stay as they are.
HRESULT CServerResponse::Clear()
{
    HeaderSearchPosition = -1;
    if (m_content != NULL)
        m_content->FreeBuffers();
    if (m_items != NULL)
        m_items->Clear();
    return S_OK;
}

HRESULT CServerResponse::get_LVVersion(BSTR* value) { return HeaderText(&CHttpMessageHeader::LvVersion, E_FAIL, value); }

HRESULT CServerResponse::get_LVHandle(BSTR* value) { return HeaderText(&CHttpMessageHeader::LvHandle, E_FAIL, value); }

HRESULT CServerResponse::get_LVError(BSTR* value) { return HeaderText(&CHttpMessageHeader::LvError, E_FAIL, value); }

HRESULT CServerResponse::get_ContentData(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (m_content == NULL)
        return E_UNEXPECTED;
    return m_content->QueryInterface(IID_IDispatch, (void**)value);
}

void CServerResponse::MarkForResultParsing(BOOL enumeration)
{
    if (m_content != NULL)
        m_content->SetEnumerationMode(enumeration);
}

HRESULT CServerResponse::get_Cookie(BSTR* value) { return HeaderText(&CHttpMessageHeader::SetCookie, E_FAIL, value); }

HRESULT CServerResponse::get_ContentLength(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_FAIL;
    *value = (LONG)(DWORD)Received->ContentLength;
    return Received->ContentLength > 0xFFFFFFFFull ? S_FALSE : S_OK;
}

HRESULT CServerResponse::get_ContentEncoding(BSTR* value)
{
    return HeaderText(&CHttpMessageHeader::ContentEncoding, E_UNEXPECTED, value);
}

HRESULT CServerResponse::get_LVUser(BSTR* value) { return HeaderText(&CHttpMessageHeader::LvUser, E_FAIL, value); }

HRESULT CServerResponse::get_LVSchemaVersion(BSTR* value)
{
    return HeaderText(&CHttpMessageHeader::LvSchemaVersion, E_FAIL, value);
}

HRESULT CServerResponse::GetLVCapabilities(BSTR* value)
{
    return HeaderText(&CHttpMessageHeader::LvCapabilities, E_FAIL, value);
}

// With a name it finds that header, with an empty one the next header of the same name as the last
// match. For two Set-Cookie lines the name gives the first value, an empty name then the second,
// and another empty name E_INVALIDARG. The result is an empty variant on failure.
HRESULT CServerResponse::get_Header(BSTR Name, VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL || Received->GetLength() == 0)
        return E_UNEXPECTED;
    std::string Whole = HeaderTextOf(Received);
    // Positions found in the lowered text are used in the original one, so lowering must not
    // change the length.
    std::string Lowered = Ansi_Lower(Whole);
    std::string Wanted;
    size_t From = HeaderSearchPosition > 0 ? (size_t)HeaderSearchPosition : 0;
    if (Name != NULL && Name[0] != 0) {
        AString Narrow;
        if (!Narrow.AssignWide(Name))
            return E_OUTOFMEMORY;
        Wanted = Ansi_Lower(Narrow.GetText()) + ":";
    } else {
        // The name of the last match, searched for again after it.
        size_t Colon = HeaderSearchPosition >= 0 ? Lowered.find(':', (size_t)HeaderSearchPosition) : std::string::npos;
        if (Colon == std::string::npos)
            return E_INVALIDARG;
        // Takes the name with its colon out of the text at the last match. The search starts
        // behind that colon, or it would find the same line again.
        Wanted = Lowered.substr((size_t)HeaderSearchPosition, Colon - (size_t)HeaderSearchPosition + 1);
        From = Colon + 1;
    }
    size_t At = Lowered.find(Wanted, From);
    if (At == std::string::npos) {
        // After a miss the next named search starts at the top, and an empty name has nothing to
        // repeat.
        HeaderSearchPosition = -1;
        return E_INVALIDARG;
    }
    HeaderSearchPosition = (LONG)At;
    // The value runs from the first character that is no blank to the line's end. For a header
    // without a value Start is already at the CR, which gives an empty string.
    size_t Start = Whole.find_first_not_of(" \t", At + Wanted.size());
    size_t End = Start != std::string::npos ? Whole.find_first_of("\r\n", Start) : std::string::npos;
    std::string Found = End == std::string::npos ? "" : Whole.substr(Start, End - Start);
    WString Wide(Found.c_str());
    return ComError_Guard([&] {
        Variant_SetBstr(value, WString_Text(Wide));
        return S_OK;
    });
}

HRESULT CServerResponse::get_HasTextualContent(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_FAIL;
    *value = Received->GetBodyKind() ? 1 : 0;
    return S_OK;
}

HRESULT CServerResponse::get_StatusLine(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_UNEXPECTED;
    std::string Whole = HeaderTextOf(Received);
    // Without a line end find_first_of gives npos, and substr then takes the whole text.
    return Ansi_ToBstr(Whole.substr(0, Whole.find_first_of("\r\n")), value);
}

// Takes its own reference to each part, so callers keep and release theirs. NULL for a part
// detaches it, and NULL settings leave the media as they are.
void CServerResponse::AttachParts(IMessageContent* content, IResponseItemList* items, CGatewaySettings* settings)
{
    // The new parts are referenced before the old ones are released; if the same object is passed
    // again, its count cannot drop to zero in between.
    if (content != NULL)
        content->AddRef();
    if (items != NULL)
        items->AddRef();
    if (m_content != NULL)
        m_content->Release();
    if (m_items != NULL)
        m_items->Release();
    m_content = content;
    m_items = items;
    if (content != NULL)
        content->AttachItemDescriptorArray(items);
    // Comes last, when the content already knows its item list.
    if (settings != NULL) {
        if (items != NULL)
            items->ApplySettings(settings);
        if (content != NULL)
            content->ApplyResultMedium(settings);
    }
}

// Attaches only when both parts exist, so a failure leaves the response with the parts it had. The
// local references go away at the end, and AttachParts holds its own.
HRESULT CServerResponse::CreateParts(CGatewaySettings* settings)
{
    LvComPtr<IMessageContent> Content;
    HRESULT Hr = MessageContent_Create(Content.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IClassFactory> Factory;
    LvComPtr<IResponseItemList> Items;
    Hr = GatewayClasses_GetClassObject(ItemDescriptorArrayClass(), IID_IClassFactory, Factory.PutVoid());
    if (SUCCEEDED(Hr)) {
        Hr = Factory->CreateInstance(NULL, IID_IResponseItemList, Items.PutVoid());
        Factory.Reset();
    }
    if (SUCCEEDED(Hr))
        AttachParts(Content.Get(), Items.Get(), settings);
    Content.Reset();
    return Hr;
}

int CServerResponse::CreatePartsWithList(CGatewaySettings* settings, const WCHAR* listPath)
{
    if (FAILED(CreateParts(settings)))
        return NoParts;
    // CreateParts has succeeded, so m_items is set. CopyToFile here loads the listing at listPath
    // into the array.
    return m_items->CopyToFile(listPath);
}

int CServerResponse::SaveList(const WCHAR* path) { return m_items != NULL ? m_items->SaveStreamToFile(path) : NoParts; }

// Makes the response ready for another reply: header, body and items are emptied in place, while
// Clear frees the buffers and clears the list file too. Status, error and range values are not
// touched.
void CServerResponse::Reset()
{
    // A position in the last reply's header means nothing in the next.
    HeaderSearchPosition = -1;
    if (m_content != NULL) {
        if (m_content->GetHeaderBuffer() != NULL)
            m_content->GetHeaderBuffer()->Reset();
        if (m_content->GetBody() != NULL)
            m_content->GetBody()->Reset();
    }
    if (m_items != NULL)
        m_items->Reset();
}

// Returns the header buffer, not the content. Content made here has no item list and no settings
// applied, which only CreateParts provides.
CHttpMessageHeaderBuffer* CServerResponse::EnsureContentData()
{
    if (m_content == NULL && FAILED(MessageContent_Create(&m_content)))
        m_content = NULL;
    return m_content != NULL ? m_content->EnsureHeaderBuffer(FALSE) : NULL;
}

CHttpContentData* CServerResponse::EnsureBody()
{
    // Goes through EnsureContentData, so m_content is set when EnsureBody is called on it, and a
    // body never exists here without a header buffer.
    return EnsureContentData() != NULL ? m_content->EnsureBody(FALSE) : NULL;
}

// The array takes its flags as a variant, so the number is wrapped in a VT_I4, which needs no
// clearing. The result pointer must not be NULL.
HRESULT CServerResponse::GetListEnumerator(LONG flags, IDispatch** out)
{
    *out = NULL;
    if (m_items == NULL)
        return E_UNEXPECTED;
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = flags;
    return m_items->get_Enumerator(Flags, out);
}

// "bytes 100-199/5000" gives RangeStart 100, RangeEnd 199 and InstanceLength 5000; a star as the
// total gives -1. RangeLength comes from the argument and is not worked out from the range.
// Without a range in bytes the other three keep their values.
HRESULT CServerResponse::SetContentRange(LONG length, const char* range, const char* contentType)
{
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_UNEXPECTED;
    RangeLength = length;
    if (range != NULL && strncmp(range, "bytes ", 6) == 0) {
        const char* At = range + 6;
        // strtol moves At to the first character after the number, where the dash is then
        // expected.
        RangeStart = (LONG)strtol(At, (char**)&At, 10);
        if (*At == '-')
            RangeEnd = (LONG)strtol(At + 1, (char**)&At, 10);
        const char* Slash = strchr(At, '/');
        if (Slash != NULL)
            InstanceLength = Slash[1] == '*' ? -1 : (LONG)strtol(Slash + 1, NULL, 10);
    }
    if (contentType != NULL)
        Received->ContentType = contentType;
    return S_OK;
}

HRESULT CServerResponse::Initialize(IUnknown* settings)
{
    LvComPtr<CGatewaySettings> Settings;
    // Attach takes over the reference that FromUnknown returns, and NULL means the object was no
    // settings object.
    Settings.Attach(CGatewaySettings::FromUnknown(settings));
    if (!Settings)
        return E_INVALIDARG;
    HRESULT Hr = CreateParts(Settings.Get());
    Settings.Reset();
    if (FAILED(Hr))
        return Hr;
    // Made right away, so that the getters find a header, if an empty one, before any reply has
    // come.
    if (EnsureContentData() == NULL || EnsureBody() == NULL)
        return E_OUTOFMEMORY;
    if (GatewayApp.GetThreadData() == NULL)
        GatewayApp.AttachThread(NULL);
    return S_OK;
}

// Lines are cut at LF with one CR dropped, and the first blank line ends the header. What follows
// is stored as the body unchanged; chunks are not decoded here. For "HTTP/1.1 200 OK\r\nA:
// b\r\n\r\nhi" At ends at 25 and the body is "hi".
HRESULT CServerResponse::AssignReply(const std::string& reply)
{
    CHttpMessageHeaderBuffer* Received = EnsureContentData();
    if (Received == NULL || FAILED(Received->Reset()))
        return E_FAIL;
    HeaderSearchPosition = -1;
    size_t At = 0;
    while (At < reply.size()) {
        size_t End = reply.find('\n', At);
        std::string Line = reply.substr(At, End == std::string::npos ? std::string::npos : End - At);
        At = End == std::string::npos ? reply.size() : End + 1;
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.empty())
            break;
        if (FAILED(Received->AppendLine(Line.data(), (DWORD)Line.size(), FALSE)))
            return E_FAIL;
    }
    if (FAILED(Received->Parse()))
        return E_FAIL;
    CHttpContentData* Body = EnsureBody();
    if (Body == NULL)
        return E_FAIL;
    // Done even when nothing follows the header, so that no earlier body stays behind.
    Body->Reset();
    if (At < reply.size() && FAILED(Body->Write(reply.data() + At, (DWORD)(reply.size() - At))))
        return E_FAIL;
    return S_OK;
}

HRESULT CServerResponse::LoadData(const WCHAR* path)
{
    AString Reply;
    // Whatever keeps the file from being read is reported as file not found.
    if (FAILED(Reply.ReadFile(path)))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Passed on with its length, so a zero byte in the file does not end the reply early.
    return AssignReply(std::string(Reply.GetText(), (size_t)Reply.GetLength()));
}

HRESULT CServerResponse::AssignData(const WCHAR* text)
{
    AString Reply;
    if (!Reply.AssignWide(text))
        return E_OUTOFMEMORY;
    return AssignReply(std::string(Reply.GetText(), (size_t)Reply.GetLength()));
}

// Adds lines to the header already there instead of replacing it, and parses the whole again. It
// needs an existing header and creates none; a blank line is passed on like any other and ends
// nothing.
HRESULT CServerResponse::SetMessageHeader(const WCHAR* text)
{
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    if (Received == NULL)
        return E_POINTER;
    AString Narrow;
    if (!Narrow.AssignWide(text))
        return E_OUTOFMEMORY;
    std::string Lines = Narrow.GetText();
    size_t At = 0;
    while (At < Lines.size()) {
        size_t End = Lines.find('\n', At);
        std::string Line = Lines.substr(At, End == std::string::npos ? std::string::npos : End - At);
        At = End == std::string::npos ? Lines.size() : End + 1;
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        HRESULT Hr = Received->AppendLine(Line.data(), (DWORD)Line.size(), FALSE);
        if (FAILED(Hr))
            return Hr;
    }
    return Received->Parse();
}

void CServerResponse::SetCompletion(LONG status, LONG code, const WCHAR* text)
{
    StatusCode = status;
    ErrorCode = code;
    const WCHAR* ParseError = m_content != NULL ? m_content->GetParseErrorText() : NULL;
    // A parse error is added to the description only for a failed request; with status 0 the text
    // stands alone. The resource text takes the two strings in this order.
    if (status != 0 && ParseError != NULL && ParseError[0] != 0)
        ErrorDescription.FormatResource(2922, text, ParseError);
    else
        ErrorDescription.Assign(text);
}

std::string CServerResponse::ReceivedHeaderText()
{
    CHttpMessageHeaderBuffer* Received = ReceivedHeader();
    return Received != NULL ? HeaderTextOf(Received) : std::string();
}
