// The mail-message download: the mail's own properties as for any non-file
// object, then for each attachment its properties and its content.
#include "gateway/objects/lvobjnonfile.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/mailitemprops.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/itemhandle.h"
#include "support/safepath.h"

#include <new>

namespace {

// Downloads a mail message and then its attachments one after another, as a chain of requests
// driven by OnComplete. The base class handles the phases up to the mail's values; TakeMail then
// stores the mail item and opens its attachment list. From there the phase alternates between
// fetching an attachment's properties and its content, with currentAttachment, attachments and
// attachmentsEnd carrying the position between requests. Each step answers LVOSTR_INPROG when a
// request is on its way, NonFile_NoMoreItems when the list is done, or an error that ends the
// download.
const char AttachmentBody[] = "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n"
                              "<document/><getcontenttype/><title/><getcontentlength/><summary/><description/>"
                              "<keywords/><max_versions/><client_data/></prop>\r\n</propfind>\r\n";
// The attachments' list: rebuilt from the record, containers, documents and others.
constexpr LONG AttachmentListFlags = 0x100000E;
// What the attachment takes over of its properties' item.
constexpr LONG AttachmentCopyFlags = 0x60E;
constexpr UINT DownloadProgressText = 2458;
constexpr UINT ClosingFileText = 2409;

// The caller owns the string and must clear the variant. A NULL bstrVal means there was no memory,
// which callers test before use.
VARIANT TextVariant(const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    return Value;
}

// Borrows the object without adding a reference, so the result must not be passed to VariantClear,
// which would release a reference nobody took.
VARIANT DispatchVariant(IDispatch* object)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_DISPATCH;
    Value.pdispVal = object;
    return Value;
}

// CustomProp of the mail item: get into value, or put value.
HRESULT CustomProp(IDispatch* item, const WCHAR* name, LONG type, WORD flags, VARIANT* value)
{
    VARIANT Name = TextVariant(name);
    if (Name.bstrVal == NULL)
        return E_OUTOFMEMORY;
    // For a put the value travels as the third argument; for a get the same pointer receives the
    // result. Either way the value stays the caller's to clear, and only the name is freed here.
    HRESULT Hr = flags == DISPATCH_PROPERTYPUT
                     ? ItemLibrary_Call(item, u"CustomProp", flags, {Name, ItemLibrary_Long(type), *value}, NULL)
                     : ItemLibrary_Call(item, u"CustomProp", flags, {Name, ItemLibrary_Long(type)}, value);
    VariantClear(&Name);
    return Hr;
}

HRESULT PutText(IDispatch* item, const WCHAR* name, const WCHAR* text)
{
    VARIANT Value = TextVariant(text);
    if (Value.bstrVal == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = ItemLibrary_Put(item, name, Value);
    VariantClear(&Value);
    return Hr;
}

// The received content's length of the client's reply.
ULONGLONG ReceivedBytes(CHttpClient* client)
{
    // A missing client or body counts as 0 bytes, so the total can be added to without a check.
    CHttpContentData* Body = client != NULL ? client->GetResponse()->EnsureBody() : NULL;
    return Body != NULL ? Body->GetSize() : 0;
}

}  // namespace

CLvObjMailMessageDownloader::CLvObjMailMessageDownloader(CLVAccessData* accessData, CAdviseSink* owner,
                                                         CGatewaySettings* settings, int noFiles)
    : CLvObjNonFileDownloader(accessData, owner, settings, noFiles)
{
}

CLvObjMailMessageDownloader::~CLvObjMailMessageDownloader()
{
    if (currentAttachment != NULL)
        currentAttachment->Release();
    if (attachments != NULL)
        attachments->Release();
}

int CLvObjMailMessageDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    int Result = CLvObjNonFileDownloader::Execute(baseUrl, type, number, flags);
    // The base class answers LVOSTR_E_BADPARAM for a phase it does not handle, which is the cue to
    // try the two attachment phases. Other results are final, and in any other phase the bad
    // parameter goes back to the caller.
    if (Result != LVOSTR_E_BADPARAM)
        return Result;
    if (phase == NonFilePhase_AttachmentProps)
        return StartAttachmentProps();
    if (phase == NonFilePhase_AttachmentContent)
        return StartAttachmentContent();
    return LVOSTR_E_BADPARAM;
}

int CLvObjMailMessageDownloader::StartAttachmentProps()
{
    if (currentAttachment != NULL) {
        currentAttachment->Release();
        // Next writes into this member through a reference, and the test after the call relies on
        // NULL meaning that no item came.
        currentAttachment = NULL;
    }
    // attachmentsEnd is set by an earlier Next, so the list is not asked again after it has
    // reported its end.
    if (attachments == NULL || attachmentsEnd != 0)
        return NonFile_NoMoreItems;
    VARIANT EndOut, ItemOut;
    VariantInit(&EndOut);
    VariantInit(&ItemOut);
    EndOut.vt = VT_BYREF | VT_I4;
    EndOut.byref = &attachmentsEnd;
    ItemOut.vt = VT_BYREF | VT_DISPATCH;
    ItemOut.byref = &currentAttachment;
    HRESULT Hr = ItemLibrary_Call(attachments, u"Next", DISPATCH_METHOD, {EndOut, ItemOut}, NULL);
    // No item together with success or E_UNEXPECTED is the normal end of the list; another failure
    // is reported as a resource error.
    if (currentAttachment == NULL)
        return Hr == E_UNEXPECTED || SUCCEEDED(Hr) ? NonFile_NoMoreItems : LVOSTR_E_SYSRES;
    if (FAILED(PutText(currentAttachment, u"Title", ItemLibrary_GetText(currentAttachment, u"Name").GetText())))
        return LVOSTR_E_SYSRES;
    // A mail inside a mail is not followed: the whole download ends with LVOSTR_E_BADSEL, not just
    // this attachment.
    if (MailItemProps::GetAttachType(currentAttachment) == Attachment_MailMessage) {
        GatewayApp.Log().Printf("Aborted attachment processing: unsupported attachment type 'mailmessage'");
        return LVOSTR_E_BADSEL;
    }
    commandId = CMDID_GETPROPS;
    progressTextId = 2467;
    // The property reply is parsed from memory by TakeAttachmentProps, so it must not go to the
    // user's file. StartAttachmentContent sets the medium again for the content.
    settings->ResultMedium = STGMEDIUM_STREAM;
    return SendPropfind(AttachmentBody, currentAttachment);
}

int CLvObjMailMessageDownloader::StartAttachmentContent()
{
    commandId = CMDID_DOWNLOAD;
    progressTextId = DownloadProgressText;
    // originalMedium holds what was first asked for; settings->ResultMedium can't be used here, as
    // the property request has just set it to a stream.
    BOOL ToFile = originalMedium == STGMEDIUM_FILE && noFiles == 0;
    if (ToFile) {
        WString Name = ItemLibrary_GetText(currentAttachment, u"Name");
        // The name is extended inside the condition, and only for a native message without an
        // extension: "Report" becomes "Report.msg", while "Report.txt" stays. The error return is
        // taken only if appending fails.
        if (MailItemProps::GetAttachType(currentAttachment) == Attachment_NativeMessage &&
            Path_FindExtension(Name.GetText()) == NULL && !Name.Append(u".msg"))
            return LVOSTR_E_SYSRES;
        // The server's name becomes one component of the mail's folder.
        WCHAR Component[MAX_PATH];
        if (!LocalName_SafeComponent(Name.GetText(), Component, MAX_PATH))
            return LVOSTR_E_BADDIR;
        int Renamed = RenameOutput(Component);
        if (Renamed != 0)
            return Renamed;
        // RenameOutput settles the final file, so the attachment's Name is replaced by the result
        // file from the settings.
        if (FAILED(PutText(currentAttachment, u"Name", settings->ResultFile.GetText())))
            return LVOSTR_E_SYSRES;
    }
    settings->ResultMedium = ToFile ? STGMEDIUM_FILE : STGMEDIUM_STREAM;
    if (AttachOwnClient(new (std::nothrow) CHttpClientGet(this)) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    // The URL is built from the saved base URL because OnComplete starts later phases through
    // Execute with a NULL one.
    if (FAILED(BuildItemCommandUrl(Url, currentAttachment, u"Get", baseUrlCopy.GetText())))
        return LVOSTR_E_BADPARAM;
    FormatTargetName(currentAttachment);
    return SendRequest(Url.GetText());
}

int CLvObjMailMessageDownloader::TakeMail()
{
    IDispatch* Item = NULL;
    LONG Known = 0;
    int Result = ReadItem(&Item, &bodyLength, &Known);
    if (Result != 0)
        return Result;
    if (resultItem != NULL)
        resultItem->Release();
    // The member takes over the reference from ReadItem, so the error returns below need not
    // release Item.
    resultItem = Item;
    receivedLength += (ULONGLONG)bodyLength;
    resultType = targetType;
    resultNumber = targetNumber;
    VARIANT To;
    VariantInit(&To);
    CustomProp(Item, u"to", LvxTypeString, DISPATCH_PROPERTYGET, &To);
    // A mail without a recipient, be it a missing, non-text or empty value, gets "[Unspecified]"
    // so that the property is filled in.
    if (To.vt != VT_BSTR || To.bstrVal == NULL || To.bstrVal[0] == 0) {
        VARIANT Unspecified = TextVariant(u"[Unspecified]");
        HRESULT Hr = Unspecified.bstrVal == NULL ? E_OUTOFMEMORY
                                                 : CustomProp(Item, u"to", LvxTypeString, DISPATCH_PROPERTYPUT, &Unspecified);
        VariantClear(&Unspecified);
        if (FAILED(Hr)) {
            VariantClear(&To);
            return LVOSTR_E_SYSRES;
        }
    }
    VariantClear(&To);
    // When ReadItem reports nothing known, the mail's size property is written from the length of
    // the body just read.
    if (Known < 1) {
        VARIANT Length = ItemLibrary_Long(bodyLength);
        if (FAILED(CustomProp(Item, u"size", LvxTypeInteger, DISPATCH_PROPERTYPUT, &Length)))
            return LVOSTR_E_SYSRES;
    }
    VARIANT List;
    VariantInit(&List);
    if (FAILED(ItemLibrary_Call(Item, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(AttachmentListFlags)}, &List)) ||
        List.vt != VT_DISPATCH || List.pdispVal == NULL) {
        VariantClear(&List);
        return LVOSTR_E_SYSRES;
    }
    if (attachments != NULL)
        attachments->Release();
    // Ownership of the list moves from the variant to the member, so List must not be cleared
    // after this point.
    attachments = List.pdispVal;
    attachmentsEnd = 0;
    // A mail without attachments is complete already; OnComplete turns this answer into a
    // successful finish.
    if (ItemLibrary_GetLong(attachments, u"Length") <= 0)
        return NonFile_NoMoreItems;
    // Rewinds the list so that the first Next starts at the first attachment.
    return FAILED(ItemLibrary_Call(attachments, u"reset", DISPATCH_METHOD, {}, NULL)) ? LVOSTR_E_SYSRES : 0;
}

int CLvObjMailMessageDownloader::TakeAttachmentProps()
{
    LvComPtr<IDispatch> Parsed;
    int Result = ReadItem(Parsed.Put(), NULL, NULL);
    if (Result != 0)
        return Result;
    // Read before CopyTo overwrites it. StartAttachmentContent needs the kind afterwards to decide
    // on the ".msg" extension.
    DWORD Kind = MailItemProps::GetAttachType(currentAttachment);
    VARIANT Copied;
    VariantInit(&Copied);
    HRESULT Hr = ItemLibrary_Call(Parsed.Get(), u"CopyTo", DISPATCH_METHOD,
                                  {DispatchVariant(currentAttachment), ItemLibrary_Long(AttachmentCopyFlags)}, &Copied);
    VariantClear(&Copied);
    Parsed.Reset();
    // The copy brings the server's attribute; the kind the mail named stays.
    if (FAILED(Hr) || FAILED(MailItemProps::SetAttachType(currentAttachment, Kind)))
        return LVOSTR_E_SYSRES;
    return 0;
}

void CLvObjMailMessageDownloader::OnComplete(int kind, int code)
{
    if (kind != HttpKind_Success) {
        Finish(kind, code);
        return;
    }
    if (phase == NonFilePhase_Names || phase == NonFilePhase_TypedValues) {
        CLvObjNonFileDownloader::OnComplete(kind, code);
        return;
    }
    // Stays in force for a phase the switch does not know, which then ends as a command processing
    // error.
    int Result = LVOSTR_E_BADPARAM;
    switch (phase) {
    case NonFilePhase_Values:
        Result = TakeMail();
        break;
    case NonFilePhase_AttachmentProps:
        Result = TakeAttachmentProps();
        break;
    case NonFilePhase_AttachmentContent:
        if (statusDialog != NULL) {
            WString Text;
            Text.LoadModuleResourceText(ClosingFileText);
            statusDialog->ShowText(Text.GetText());
        }
        // The size has to be taken now, because the client and its reply are deleted before the
        // next phase starts.
        receivedLength += ReceivedBytes(httpClient);
        Result = 0;
        break;
    default:
        break;
    }
    if (Result == 0) {
        DeleteHttpClient();
        // After the mail's values or an attachment's content come the next attachment's
        // properties; after properties comes that attachment's content. Two attachments run
        // values, properties, content, properties, content, and the next start then finds the list
        // at its end.
        phase = phase == NonFilePhase_AttachmentProps ? NonFilePhase_AttachmentContent : NonFilePhase_AttachmentProps;
        Result = Execute(NULL, 0, 0, 0);
        // A request is under way, and its own OnComplete call carries on from here.
        if (Result == LVOSTR_INPROG)
            return;
    }
    // Reached from TakeMail when there are no attachments, or from Execute after the last one;
    // both count as success.
    if (Result == NonFile_NoMoreItems) {
        phase = NonFilePhase_Done;
        Finish(HttpKind_Success, 0);
        return;
    }
    Finish(RequestKind_CommandProcessing, Result);
}
