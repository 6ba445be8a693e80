/*
 * Builds one PROPFIND request for an item's tree, sends it through the handler and turns the reply
 * into an enumerator. InitFromItem decides what to ask for and how the reply will be parsed,
 * Submit sends it, and ReadReply picks up the response the handler then holds, so that order is
 * fixed. Status is shared by these steps: each goes on only while it is 0, and several set it to
 * an error beforehand and clear it on success. Results must therefore be judged by Status as well
 * as by the HRESULT.
 */
#include "items/objecttree.h"

#include "items/gatewayreply.h"
#include "items/itemstatus.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

// Besides choosing the parser in ReadReply, these two numbers are passed on to get_Enumerator as
// the kind of list wanted.
constexpr LONG MailTreeKind = 14;
constexpr LONG DocumentTreeKind = 16;
// Only the display name among the core properties, no type properties.
constexpr LONG CoreDisplayNameOnly = 2;
constexpr LONG AllTypes = -1;
// The gateway keeps the parsed descriptors in a file.
constexpr LONG DescriptorsInFile = 1;

// The result owns no memory, so the temporaries passed as arguments need no VariantClear.
VARIANT LongVariant(LONG value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_I4;
    Out.lVal = value;
    return Out;
}

// A number of the item, 0 when it cannot be read.
LONG ItemNumber(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    // A failed getter and a real 0 look the same to the caller.
    LONG Value = 0;
    if (item == NULL || FAILED((item->*get)(&Value)))
        return 0;
    return Value;
}

}  // namespace

// Goes from the handler to its response and on to the response's content. A call that succeeds but
// yields no object becomes E_UNEXPECTED, so a success code comes with a usable pointer. The caller
// owns the returned reference.
HRESULT LvResponseContent(IGatewayHandler* handler, IContentData** content)
{
    *content = NULL;
    LvComPtr<IServerResponse> Response;
    HRESULT Hr = handler->get_ServerResponse(Response.Put());
    if (FAILED(Hr) || Response.Get() == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvComPtr<IDispatch> ContentDispatch;
    Hr = Response->get_ContentData(ContentDispatch.Put());
    if (FAILED(Hr) || ContentDispatch.Get() == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    return ContentDispatch->QueryInterface(IID_IContentData, (void**)content);
}

// The descriptor array belongs to parsed content, so ParseVersionHistory or ParseDirectory has to
// run first, as ReadReply does. TakeReply passes the reply kind, 14 or 16, as the flags.
HRESULT LvContentEnumerator(IContentData* content, LONG flags, IEnumObj** list)
{
    *list = NULL;
    LvComPtr<IDispatch> ArrayDispatch;
    HRESULT Hr = content->get_ItemDescriptorArray(ArrayDispatch.Put());
    if (FAILED(Hr) || ArrayDispatch.Get() == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvComPtr<IItemDescriptorArray> Array;
    Hr = ArrayDispatch->QueryInterface(IID_IItemDescriptorArray, Array.PutVoid());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IDispatch> ListDispatch;
    Hr = Array->get_Enumerator(LongVariant(flags), ListDispatch.Put());
    if (FAILED(Hr) || ListDispatch.Get() == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    return ListDispatch->QueryInterface(IID_IEnumObj, (void**)list);
}

LvObjectTree::LvObjectTree(IGatewayHandler* handler) : Handler(handler) {}

// The result of InitFromItem is dropped because Status keeps the same outcome, and Submit looks at
// it before sending.
LvObjectTree::LvObjectTree(IGatewayHandler* handler, IItemObj* item) : LvObjectTree(handler) { InitFromItem(item); }

// Mail leaves Depth at its initial 0, while a document sets it to 1. The handle text is built even
// for an item without a tree; the non-zero Status is what stops the request then.
int LvObjectTree::InitFromItem(IItemObj* item)
{
    ItemType = ItemNumber(item, &IItemObj::get_TypeNum);
    HandleNumber = ItemNumber(item, &IItemObj::get_HandleNum);
    LONG Base = ItemNumber(item, &IItemObj::get_BaseTypeNum);
    Status = 0;
    if (Base == ItemClassMailMessage) {
        ReplyKind = MailTreeKind;
        TreeProperties = u"mail_message_tree";
    } else if (Base == ItemClassFile) {
        ReplyKind = DocumentTreeKind;
        Depth = 1;
        TreeProperties = u"versions,document_tree";
    } else {
        Status = LVOSTR_E_BADPARAM;
    }
    WString Text;
    LVXITEM_NumericHandle::Append(Text, (int)ItemType, (DWORD)HandleNumber, 0);
    // GetText may be NULL, which a std::u16string cannot be assigned from.
    HandleText = Text.GetText() != NULL ? Text.GetText() : u"";
    return Status == 0 ? 0 : 1;
}

LvObjectTree::~LvObjectTree() = default;

// Narrows the standard properties in the settings, adds the tree properties by name to the
// settings' collection and puts that collection into the request body. The first failure skips the
// remaining steps and is returned.
HRESULT LvObjectTree::Prepare(IClientRequest* request, IGatewaySettings* settings)
{
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation marks an optional argument as left out.
    VARIANT None;
    VariantInit(&None);
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    HRESULT Hr = settings->put_QueriedPropertyIDs(None, CoreDisplayNameOnly);
    if (SUCCEEDED(Hr))
        Hr = settings->put_QueriedPropertyIDs(LongVariant(AllTypes), 0);
    LvComPtr<IDispatch> QueriedDispatch;
    LvComPtr<IPropertyIDs> Queried;
    if (SUCCEEDED(Hr))
        Hr = settings->get_QueriedProperties(QueriedDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = QueriedDispatch.Get() != NULL ? QueriedDispatch->QueryInterface(IID_IPropertyIDs, Queried.PutVoid())
                                       : E_UNEXPECTED;
    // For "versions,document_tree" (22 characters) the first turn takes 0 to 8 and moves From to
    // 9, the second takes 9 to 22 and moves From to 23, which ends the loop. An empty list would
    // still run once and add an empty name, so InitFromItem must have filled it.
    for (size_t From = 0; SUCCEEDED(Hr) && From <= TreeProperties.size();) {
        size_t Comma = TreeProperties.find(u',', From);
        size_t End = Comma == std::u16string::npos ? TreeProperties.size() : Comma;
        LvBstr Name(TreeProperties.substr(From, End - From).c_str());
        LvComPtr<IDispatch> IdDispatch;
        LvComPtr<IPropertyID> Id;
        // The entry is created with both numbers 0 and then identified by its text alone.
        Hr = Queried->Add(LongVariant(0), LongVariant(0), IdDispatch.Put());
        if (SUCCEEDED(Hr))
            Hr = IdDispatch->QueryInterface(IID_IPropertyID, Id.PutVoid());
        if (SUCCEEDED(Hr))
            Hr = Name.Bstr != NULL ? Id->put_Text(Name.Bstr) : E_OUTOFMEMORY;
        From = End + 1;
    }
    LvComPtr<IDispatch> ContentDispatch;
    LvComPtr<IContentData> Content;
    if (SUCCEEDED(Hr))
        Hr = request->get_ContentData(ContentDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = ContentDispatch.Get() != NULL ? ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid())
                                       : E_UNEXPECTED;
    if (SUCCEEDED(Hr)) {
        // Data only borrows the pointer: QueriedDispatch keeps the reference, so clearing this
        // VARIANT would release it once too often.
        VARIANT Data;
        VariantInit(&Data);
        Data.vt = VT_DISPATCH;
        Data.pdispVal = QueriedDispatch.Get();
        Hr = Content->Add(Data);
    }
    return Hr;
}

// S_FALSE means that nothing was sent and Status says why. It passes SUCCEEDED, so a caller has to
// compare with S_OK or read Status.
HRESULT LvObjectTree::Submit()
{
    if (Status != 0)
        return S_FALSE;
    LvComPtr<IClientRequest> Request;
    if (FAILED(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                Request.PutVoid()))) {
        Status = LVOSTR_E_PLUGIN;
        return S_FALSE;
    }
    // The HTTP method is POST; the PROPFIND verb travels as the first part of the URI, before the
    // handle text.
    std::u16string Uri = u"PROPFIND/" + HandleText;
    LvBstr Method(u"POST"), Target(Uri.c_str()), DepthName(u"Depth");
    if (Method.Bstr == NULL || Target.Bstr == NULL || DepthName.Bstr == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Request->put_Method(Method.Bstr);
    if (SUCCEEDED(Hr))
        Hr = Request->put_Header(DepthName.Bstr, LongVariant(Depth));
    if (SUCCEEDED(Hr))
        Hr = Request->put_RequestURI(Target.Bstr);
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(Hr))
        Hr = Handler->get_GatewaySettings(Settings.Put());
    if (SUCCEEDED(Hr))
        Hr = Settings.Get() != NULL ? Prepare(Request.Get(), Settings.Get()) : E_UNEXPECTED;
    // The variant's hook runs after Prepare, so its settings are the last ones made before the
    // submit.
    if (SUCCEEDED(Hr))
        Hr = PrepareRequest(Request.Get(), Settings.Get());
    if (SUCCEEDED(Hr))
        Hr = Handler->Submit(Request.Get(), &Status);
    return Hr;
}

HRESULT LvObjectTree::TakeReply(IContentData* content)
{
    // The error stands unless the enumerator is obtained, so a failure inside the call needs no
    // further handling.
    Status = LVOSTR_E_PARSEDATA;
    HRESULT Hr = LvContentEnumerator(content, ReplyKind, Enumerator.Put());
    if (SUCCEEDED(Hr))
        Status = 0;
    return Hr;
}

HRESULT LvObjectTree::ReadReply()
{
    // This value remains when the handler has no usable response; otherwise the parser overwrites
    // it.
    Status = LVOSTR_E_UNKNOWN;
    LvComPtr<IContentData> Content;
    HRESULT Hr = LvResponseContent(Handler.Get(), Content.Put());
    if (SUCCEEDED(Hr)) {
        if (ReplyKind == DocumentTreeKind) {
            // The holder owns the BSTR, and Reset frees it once the parser has returned.
            LvVariant Handle;
            Handle.Get()->vt = VT_BSTR;
            Handle.Get()->bstrVal = SysAllocString(HandleText.c_str());
            Hr = Content->ParseVersionHistory(*Handle.Get(), LongVariant(0), &Status);
            Handle.Reset();
        } else {
            Hr = Content->ParseDirectory(LongVariant(0), &Status);
        }
    }
    // The parser can return a success code and still report a failure in Status, so both are
    // tested before the list is taken.
    if (SUCCEEDED(Hr) && Status == 0)
        Hr = TakeReply(Content.Get());
    // Read on success and failure alike, so LastError belongs to this reply.
    Handler->GetLastError(&LastError);
    return Hr;
}

// A failure without an exception keeps its own HRESULT and Status; only an exception is replaced
// by the fixed pair below.
HRESULT LvObjectTree::Request()
{
    bool Finished = false;
    HRESULT Hr = ComError_Guard([&]() {
        HRESULT Sent = Submit();
        if (Sent == S_OK && Status == 0)
            Sent = ReadReply();
        else
            Handler->GetLastError(&LastError);
        // Set as the last step, so it stays false when an exception leaves the lambda early.
        Finished = true;
        return Sent;
    });
    if (!Finished) {
        Status = LVOSTR_E_BADLINK;
        return E_FAIL;
    }
    return Hr;
}

HRESULT LvObjectTree2::PrepareRequest(IClientRequest* request, IGatewaySettings* settings)
{
    LvBstr File(ListFile);
    HRESULT Hr = settings->put_AddLVCGI(1);
    if (SUCCEEDED(Hr))
        Hr = settings->put_ItemDescriptorArrayStorage((LVX_STGMEDIUM)DescriptorsInFile);
    if (SUCCEEDED(Hr))
        Hr = File.Bstr != NULL ? settings->put_ItemDescriptorArrayFile(File.Bstr) : E_OUTOFMEMORY;
    return Hr;
}
