// The creation requests of LVCreate by the item's type: a collection or
// another container made by the handler's creation request, a document by
// the upload of its local file, any other object by the handler's
// creation request with its step helper.
#include "items/creationrequests.h"
#include "items/itemcustom.h"
#include "items/itemdownload.h"
#include "items/itemframe.h"
#include "items/itemoperations.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemnotices.h"
#include "items/itemresults.h"
#include "items/itemtexts.h"
#include "items/itemupload.h"
#include "items/itemversion.h"
#include "items/nameconflict.h"
#include "items/propfindbody.h"
#include "items/tempfiles.h"
#include "items/uploadhelper.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/variantholder.h"
#include "support/wstring.h"
#include "support/xmltext.h"

#include <string>
#include <vector>

namespace {
// Bit of m_options with two uses: CreateCollection fetches the access mask after a successful
// creation and then clears the bit, while CreateGenericObject reads it beforehand, to decide
// whether an item without a helper of its own gets a plain one.
constexpr DWORD OptSaveAcl = 0x800000;
// ExcludedProps: a group's or user's body holds its own fields alone.
constexpr DWORD ExcludeOtherProps = 0x01;
// Longest title that CreateGenericObject keeps for type 19, counted in UTF-16 units: a title of
// 253 passes, one of 254 counts as missing and is replaced by the subject.
constexpr LONG MailTitleChars = 253;

// Takes the item's core property mask and drops the bits listed in m_excludedCoreProps: a mask of
// 0x0F with 0x05 excluded gives 0x0A. The getter's result is not looked at, so Core starts at 0,
// which stands if nothing is written to it.
LONG CoreMaskOf(CItemObj* item)
{
    VARIANT Held;
    VariantInit(&Held);
    Held.vt = VT_I4;
    Held.lVal = 0;
    LONG Core = 0;
    item->get_CorePropIds(Held, &Core);
    return (LONG)((DWORD)Core & ~item->m_excludedCoreProps);
}

// The counterpart of CoreMaskOf for the other property mask. It passes an empty VARIANT and
// applies no exclusions itself; CreateCollection does that afterwards through LvApplyExclusions.
LONG PropMaskOf(CItemObj* item)
{
    VARIANT None;
    VariantInit(&None);
    LONG Class = 0;
    item->get_PropIds(None, &Class);
    return Class;
}

// Both body builders start with this head, append their elements and finish with BodyTail. The
// tail closes exactly the elements that the head opens, so the two must be changed together.
const WCHAR BodyHead[] = u"<?xml version=\"1.0\" ?>\r\n<propertyupdate>\r\n<set><prop>\r\n";
const WCHAR BodyTail[] = u"</prop></set>\r\n</propertyupdate>\r\n";
constexpr LONG ServerMissedUser = 20015;
constexpr LONG LVOSTR_E_NOHANDLE = -223;

// A CDATA section of the text; a "]]>" inside it ends one section and
// starts the next, so that the text cannot close the section early.
std::u16string CdataSection(const std::u16string& text)
{
    std::u16string Out = u"<![CDATA[";
    for (size_t At = 0;;) {
        size_t End = text.find(u"]]>", At);
        if (End == std::u16string::npos) {
            Out += text.substr(At);
            break;
        }
        // The cut falls after the two brackets, which leaves the ">" to the next section. For the
        // text a]]>b, End is 1: the first section takes a]], At becomes 3, and the second section
        // begins with >b.
        Out += text.substr(At, End + 2 - At) + u"]]><![CDATA[";
        At = End + 2;
    }
    return Out + u"]]>";
}

// An attribute value with its markup characters escaped.
std::u16string AttributeText(const std::u16string& text)
{
    std::u16string Out;
    // One pass over the source text, with the replacements going to a separate string, so an
    // ampersand that belongs to a replacement is not escaped a second time.
    for (WCHAR Character : text) {
        switch (Character) {
        case u'&': Out += u"&amp;"; break;
        case u'<': Out += u"&lt;"; break;
        case u'>': Out += u"&gt;"; break;
        case u'"': Out += u"&quot;"; break;
        case u'\'': Out += u"&apos;"; break;
        default: Out += Character;
        }
    }
    return Out;
}

// A text field as the element holds it, pre-encoded when not ASCII.
HRESULT Element(std::u16string& body, const WCHAR* name, const std::u16string& value, bool* encoded,
                const WCHAR* attributes = u"")
{
    // The element is appended only after the encoding succeeded, so a failure leaves the body as
    // it was. The name and the attributes go in unescaped: callers must pass valid markup, with
    // attributes starting with a blank. The encoded flag is shared by the whole body, not kept per
    // element.
    LvCdataEncoding Encoding;
    HRESULT Hr = LvCdataText(value.c_str(), Encoding, encoded);
    if (FAILED(Hr))
        return Hr;
    body += std::u16string(u"<") + name + attributes + u">" + CdataSection(LvCdataTextValue(Encoding)) + u"</" +
            name + u">\r\n";
    return S_OK;
}

// A failed read and an empty value both come back as an empty string, so callers test with empty()
// and cannot tell the two apart.
std::u16string StringOf(CItemObj* item, DWORD id)
{
    WString Text;
    if (GetStringProp(item, id, Text) != 0 || Text.IsEmpty())
        return std::u16string();
    return Text.GetText();
}

// Posts a creation body by the bare command word, the reply into a ".DAT"
// file of its own that goes afterwards; the new handle.
HRESULT PostCreation(IGatewayHandler* handler, CItemObj* item, const WCHAR* command, const std::u16string& body,
                     bool encoded, LONG* handle, LONG* status)
{
    LvBstr File;
    File.Attach(LvNewItemListFileName(u".DAT"));
    LvVariant Body;
    VARIANT Flags;
    VariantInit(&Flags);
    Body.Get()->vt = VT_BSTR;
    Body.Get()->bstrVal = SysAllocStringLen(body.data(), (UINT)body.size());
    Flags.vt = VT_I4;
    // The flag that the Element calls gathered while building the body becomes the post option
    // here. It has to belong to this very body, otherwise the handler is told the wrong encoding.
    Flags.lVal = encoded ? (LONG)LvPostUtf8Body : 0;
    LvBstr Command;
    Command.Attach(SysAllocString(command));
    // The three allocations are tested together before BeginGatewayRequest, so this early return
    // has no request to end.
    if (File.Get() == NULL || Body.Get()->bstrVal == NULL || Command.Get() == NULL) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    *handle = 0;
    BeginGatewayRequest(handler, item);
    // Failure can show in the HRESULT or in *status, so a step runs only when the step before left
    // both good. The lambda's returns still lead to the EndGatewayRequest and the file deletion
    // below.
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        HRESULT Made =
            handler->InitiatePost(1, *Body.Get(), Flags, Command.Get(), NULL, NULL, File.Get(), status);
        if (SUCCEEDED(Made) && *status == 0)
            Made = handler->AwaitCompletion(status);
        if (SUCCEEDED(Made) && *status == 0) {
            LONG Bytes = 0, Percent = 0;
            // The new handle comes from the handler's transfer information, not from the reply
            // file. Bytes and Percent are there only because the call wants them.
            Made = handler->GetTransferInfo(&Bytes, &Percent, handle);
        }
        return Made;
    });
    EndGatewayRequest(item, handler);
    // Reached after success and failure alike, since nothing here needs the reply file once the
    // request is over.
    DeleteFileW(File.Get());
    return Hr;
}

// The handler's creation request and its completion; the new handle.
HRESULT CreateOnServer(IGatewayHandler* handler, CItemObj* item, LONG core, LONG type, LONG* handle, LONG* status)
{
    // Writes *handle only when both the start and the completion succeeded, so callers set it to 0
    // first. It neither begins nor ends the gateway request: both callers run it inside
    // LvGuardedRequest between BeginGatewayRequest and EndGatewayRequest.
    HRESULT Made = handler->InitiateCreateObject(core, type, static_cast<IItemObj*>(item), status);
    if (SUCCEEDED(Made) && *status == 0)
        Made = handler->AwaitCompletion(status);
    if (SUCCEEDED(Made) && *status == 0) {
        LONG Bytes = 0, Percent = 0;
        Made = handler->GetTransferInfo(&Bytes, &Percent, handle);
    }
    return Made;
}
}  // namespace

HRESULT CreateCollection(CItemObj* item, LONG* status)
{
    *status = 0;
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    DWORD Parent = GetHeader(item, LvxAtFirstParent, 4);
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateCollection, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    WString Title;
    // The title is tested before the request begins and before the header is touched, so this
    // return has nothing to undo.
    if (GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty()) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionCreateCollection, ItemTextNoTitle);
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    BeginGatewayRequest(Handler.Get(), item);
    // For a type that is not custom the header's class field holds 2 while the request runs. A
    // parent of 0 likewise becomes 1. Both are temporary, and no return may be added between here
    // and the restore below.
    if (!LvIsCustomType(Type))
        PutHeader(item, LvxAtClass, 2, 2);
    if (Parent == 0)
        PutHeader(item, LvxAtFirstParent, 4, 1);
    LONG Core = CoreMaskOf(item), Class = PropMaskOf(item);
    LvApplyExclusions(item, &Core, &Class);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        LONG Handle = 0;
        HRESULT Made = CreateOnServer(Handler.Get(), item, Core, Class, &Handle, status);
        if (FAILED(Made) || *status != 0)
            return Made;
        // The true type goes back before the handle, times and names are taken, so that those
        // steps and the change notices see the item's own type instead of the temporary 2.
        PutHeader(item, LvxAtClass, 2, (DWORD)Type);
        item->put_HandleNum(Handle);
        TakeServerTimes(Handler.Get(), item, true);
        ResolveUserNames(item, Handler.Get(), true);
        // The access mask has a status of its own: if fetching it fails, the collection still
        // exists and the creation still counts as done. The bit is cleared in either case, so the
        // mask is not asked for again on its account.
        if (item->m_options & OptSaveAcl) {
            LONG AclStatus = 0;
            GetAclMask(Handler.Get(), item, &AclStatus);
            item->m_options &= ~OptSaveAcl;
        }
        // The notices go out last, when the item already carries its handle, server times and
        // names. A failed creation returns earlier and sends none.
        LvNotifyChangeMonitor(item, 1);
        LvNotifyRedirectorOfItemChange(item, 1, false);
        return Made;
    });
    // A bad link is left out here and reported further down, after the request has ended and the
    // header is restored, so that it is not reported twice.
    if (Hr == S_OK && *status != 0 && *status != LVOSTR_E_BADLINK)
        ReportError(item, *status, ItemCaptionCreateCollection, ItemTextGatewayFault);
    EndGatewayRequest(item, Handler.Get());
    // Runs after failure as well, where the lambda returned before restoring the type. Without
    // these two lines a failed creation would leave the item with class 2 or parent 1.
    PutHeader(item, LvxAtClass, 2, (DWORD)Type);
    PutHeader(item, LvxAtFirstParent, 4, Parent);
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateCollection, ItemTextGatewayFault);
    Handler.Reset();
    return LvRequestResult(Hr, *status);
}

HRESULT CreateDocument(CItemObj* item, LONG* status)
{
    *status = 0;
    // A document without a usable file gets one of the library's (from a
    // template or an empty temporary file), which alone goes again after
    // the upload: the caller's own file is never deleted.
    HRESULT Made = 1;
    bool MadeHere = false;
    // A result other than 0 means the local file cannot be used as it stands. With a usable file
    // the whole block is skipped, MadeHere stays false and the file is kept.
    if (GetLocalFileSize(item, true, NULL) != 0) {
        // The path and its existence are noted before EnsureLocalFileName can change them. The
        // file counts as made here unless it existed before and the item still names the same
        // path; a new path, or an old path where no file was, sets MadeHere.
        std::u16string Before = LvLocalFileOf(item);
        bool Existed = !Before.empty() && GetFileAttributesW(Before.c_str()) != INVALID_FILE_ATTRIBUTES;
        Made = EnsureLocalFileName(item);
        if (SUCCEEDED(Made) && GetLocalFileSize(item, true, NULL) != 0)
            Made = E_FAIL;
        if (FAILED(Made)) {
            ReportError(item, LVOSTR_E_CREATEFILE, ItemCaptionCreate, ItemTextTempFile);
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
        MadeHere = !(Existed && LvLocalFileOf(item) == Before);
    }
    std::u16string Path = LvLocalFileOf(item);
    HRESULT Hr = UploadContent(item, status);
    // Cleans up only after a complete upload; after a failure the file and the item's path to it
    // remain. With Made equal to S_OK the item keeps the bare file name: for C:\Temp\a.doc, Slash
    // is 7 and a.doc is stored. With another success code, or no backslash, the name is removed.
    if (Hr == S_OK && *status == 0 && MadeHere) {
        DeleteFileW(Path.c_str());
        size_t Slash = Path.rfind(u'\\');
        if (Made != S_OK || Slash == std::u16string::npos)
            RemoveProp(item, ItemPropName);
        else
            PutStringProp(item, Path.c_str() + Slash + 1, ItemPropName);
    }
    return Hr;
}

HRESULT CreateGenericObject(CItemObj* item, LONG type, LONG* status)
{
    *status = 0;
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateOther, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    // A plain pointer owned by this method: it is deleted on the early return after PreProcess and
    // at the end. A new return in between would have to delete it too.
    UploadHelper* Helper = NULL;
    HRESULT Hr = item->CreateMailUploadHelper(Handler.Get(), &Helper);
    // E_NOTIMPL only says that the item has no mail helper and is no error. Other results than
    // S_OK stop the creation before a request is begun.
    if (Hr == E_NOTIMPL)
        Hr = S_OK;
    if (Hr == S_OK && Helper == NULL && (item->m_options & OptSaveAcl))
        Helper = new UploadHelper(Handler.Get(), item, 0);
    if (Hr == S_OK && Helper != NULL)
        Hr = Helper->PreProcess(status);
    if (Hr != S_OK) {
        delete Helper;
        return Hr;
    }
    // A title that is unreadable, empty or longer than 253 characters is replaced by the "subject"
    // property, if that is a string; otherwise the title stays as it is. The length is measured
    // last, so an empty title never gets that far.
    if (type == 19) {
        WString Title;
        bool Missing = GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty() ||
                       wcslen(Title.GetText()) > (size_t)MailTitleChars;
        LvVariant Subject;
        if (Missing && GetCustomProp(item, 0, LvxTypeString, u"subject", Subject.Put()) == S_OK &&
            Subject.Get()->vt == VT_BSTR)
            item->put_Title(Subject.Get()->bstrVal);
    }
    // The same two masks go to the creation and later to the helper's PostProcess, so both work on
    // one set of properties.
    LONG Core = CoreMaskOf(item), Class = PropMaskOf(item);
    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(status, [&]() {
        LONG Handle = 0;
        HRESULT Made = CreateOnServer(Handler.Get(), item, Core, Class, &Handle, status);
        if (FAILED(Made) || *status != 0)
            return Made;
        item->put_HandleNum(Handle);
        ResolveUserNames(item, Handler.Get(), true);
        TakeServerTimes(Handler.Get(), item, true);
        // The helper's result becomes the result of the method, but the notices below go out even
        // if it failed, because the object already exists on the server by then.
        if (Helper != NULL)
            Made = Helper->PostProcess(Core, Class, status);
        LvNotifyChangeMonitor(item, 1);
        LvNotifyRedirectorOfItemChange(item, 1, false);
        return Made;
    });
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateOther, ItemTextGatewayFault);
    EndGatewayRequest(item, Handler.Get());
    // The helper was built with the handler's raw pointer, so it goes before the handler is
    // released.
    delete Helper;
    Handler.Reset();
    return LvRequestResult(Hr, *status);
}

// Builds the body in a fixed order: access and children, the remaining custom properties, four
// text fields, client data. The tail is appended even after a failure, so the caller must judge
// the body by the HRESULT and not by its look.
HRESULT LvGroupCreationBody(CItemObj* item, std::u16string& body, bool* encoded)
{
    *encoded = false;
    std::u16string Access, Members;
    LvVariant Value;
    // Access stays empty when the property is absent or not a boolean. The element is then sent
    // empty, which differs from the "0" of a false value.
    if (GetCustomProp(item, 0, LvxTypeBoolean, u"change_access", Value.Put()) == S_OK &&
        Value.Get()->vt == VT_BOOL)
        Access = Value.Get()->boolVal ? u"1" : u"0";
    if (GetCustomProp(item, 0, LvxTypeHandleList, u"children", Value.Put()) == S_OK &&
        Value.Get()->vt == VT_DISPATCH && Value.Get()->pdispVal != NULL) {
        LvComPtr<IEnumObj> List;
        if (SUCCEEDED(Value.Get()->pdispVal->QueryInterface(IID_IEnumObj, List.PutVoid())))
            LvForEachListed(List.Get(), [&](IDispatch* listed) {
                // Listed objects that are not the library's own items are passed over; returning
                // true keeps the enumeration going.
                CItemObj* Member = LvOwnItemOf(listed);
                if (Member != NULL)
                    Members += u"<lvref handle=\"" + AttributeText(LvItemText(Member, &CItemObj::get_Handle)) + u"\"/>";
                return true;
            });
    }
    Value.Reset();
    body = BodyHead;
    body += u"<change_access>" + CdataSection(Access) + u"</change_access>\r\n<children>" + Members +
            u"</children>\r\n";
    HRESULT Hr = S_OK;
    if (!(item->m_excludedProps & ExcludeOtherProps)) {
        const WCHAR* const Own[] = {u"change_access", u"children"};
        // The return value is a count, or -1 when memory ran out. A count of 0 is a success: there
        // was nothing else to add.
        Hr = LvAppendOtherProps(item, 2, Own, body, encoded) >= 0 ? S_OK : E_OUTOFMEMORY;
    }
    // These four are sent even when empty, as empty elements, whereas client_data below is left
    // out when it has no text. After the first failure the remaining fields are skipped.
    for (DWORD Id : {ItemPropTitle, ItemPropSummary, ItemPropDescription, ItemPropKeywords}) {
        const WCHAR* Name = Id == ItemPropTitle         ? u"displayname"
                            : Id == ItemPropSummary     ? u"summary"
                            : Id == ItemPropDescription ? u"description"
                                                        : u"keywords";
        if (SUCCEEDED(Hr))
            Hr = Element(body, Name, StringOf(item, Id), encoded);
    }
    std::u16string ClientData = StringOf(item, 0x10000);
    if (SUCCEEDED(Hr) && !ClientData.empty())
        Hr = Element(body, u"client_data", ClientData, encoded);
    body += BodyTail;
    return Hr;
}

HRESULT LvUserCreationBody(CItemObj* item, std::u16string& body, bool* encoded)
{
    *encoded = false;
    body = BodyHead;
    HRESULT Hr = Element(body, u"username", StringOf(item, ItemPropUserName), encoded);
    const WCHAR* const Fields[] = {u"password", u"first_name", u"last_name", u"email",
                                   u"mailstop", u"phone",      u"homepage",  u"use_upload_helper"};
    // The password alone carries the encoding attribute. Its leading blank separates it from the
    // element name, as Element adds none.
    for (const WCHAR* Field : Fields)
        if (SUCCEEDED(Hr))
            Hr = Element(body, Field, LvCustomText(item, Field), encoded,
                         wcscmp(Field, u"password") == 0 ? u" encoding=\"text\"" : u"");
    // Must name username and all entries of Fields, because LvAppendOtherProps would otherwise
    // write a field a second time. A field added above needs its entry here.
    const WCHAR* const Own[] = {u"username", Fields[0], Fields[1], Fields[2], Fields[3],
                                Fields[4],   Fields[5], Fields[6], Fields[7]};
    if (SUCCEEDED(Hr) && !(item->m_excludedProps & ExcludeOtherProps))
        Hr = LvAppendOtherProps(item, sizeof Own / sizeof Own[0], Own, body, encoded) >= 0 ? S_OK : E_OUTOFMEMORY;
    body += BodyTail;
    return Hr;
}

int LvAppendOtherProps(CItemObj* item, int count, const WCHAR* const* prefixes, std::u16string& body, bool* encoded)
{
    // Works in two passes: the names are copied while the editor is open on the info block, and
    // the values are read through the item only after the editor is closed. Without an info block
    // there are no names and the result is 0.
    std::vector<std::u16string> Names;
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    int Position = Editor != NULL ? LvxInfoEditor_FirstProperty(Editor) : 0;
    const WCHAR* Name = NULL;
    while (Editor != NULL && Position != 0 && LvxInfoEditor_NextProperty(Editor, &Name, &Position) != NULL) {
        // Names with a blank cannot be element names. The client_data property is left to the
        // group builder, which writes it itself.
        if (Name == NULL || wcschr(Name, u' ') != NULL || wcscmp(Name, u"client_data") == 0)
            continue;
        bool Own = false;
        // The comparison covers the prefix's length only, so the prefix "phone" excludes "phone"
        // and "phone_home" alike, but not "pho".
        for (int At = 0; At < count && !Own; At++)
            Own = wcsncmp(Name, prefixes[At], wcslen(prefixes[At])) == 0;
        // A name from the server's data that is no element name would
        // change the body's markup.
        if (!Own && XmlText_IsName(Name))
            Names.emplace_back(Name);
    }
    if (Editor != NULL)
        LvxInfoEditor_Close(Editor);
    int Appended = 0;
    for (const std::u16string& Property : Names) {
        LvVariant Value;
        LvBstr Key;
        Key.Attach(SysAllocString(Property.c_str()));
        HRESULT Hr = Key.Get() != NULL ? item->get_CustomProp(Key.Get(), LvxTypeString, Value.Put()) : E_OUTOFMEMORY;
        Key.Reset();
        if (Hr == S_OK && Value.Get()->vt == VT_BSTR) {
            std::u16string Text(Value.Get()->bstrVal != NULL ? Value.Get()->bstrVal : u"");
            Hr = Element(body, Property.c_str(), Text, encoded);
            Appended++;
        }
        Value.Reset();
        // Running out of memory alone ends the loop, with -1 for the caller. After other failures
        // the next property is tried.
        if (Hr == E_OUTOFMEMORY)
            return -1;
    }
    return Appended;
}

HRESULT CreateGroup(CItemObj* item, LONG* status)
{
    if (LvItemNumber(item, &CItemObj::get_TypeNum) != 15) {
        *status = LVOSTR_E_BADPARAM;
        return E_NOTIMPL;
    }
    if (StringOf(item, ItemPropTitle).empty()) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionCreateGroup, ItemTextNoTitle);
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    std::u16string Body;
    bool Encoded = false;
    // The body is built before a handler is asked for, so a failure here has no handler to give
    // back.
    HRESULT Hr = LvGroupCreationBody(item, Body, &Encoded);
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateGroup, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    LONG Handle = 0;
    Hr = PostCreation(Handler.Get(), item, u"MKGRP", Body, Encoded, &Handle, status);
    if (SUCCEEDED(Hr) && *status == 0) {
        item->put_HandleNum(Handle);
        ResolveUserNames(item, Handler.Get(), true);
    }
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateGroup, ItemTextGatewayFault);
    Handler.Reset();
    return LvRequestResult(Hr, *status);
}

HRESULT CreateUser(CItemObj* item, LONG* status)
{
    if (LvItemNumber(item, &CItemObj::get_TypeNum) != ItemUserType) {
        *status = LVOSTR_E_BADPARAM;
        return E_NOTIMPL;
    }
    // A user name is required, and at least one of the two personal names: a last name alone is
    // enough.
    if (StringOf(item, ItemPropUserName).empty() ||
        (LvCustomText(item, u"first_name").empty() && LvCustomText(item, u"last_name").empty())) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionCreateUser, ItemTextMissingParameters);
        item->m_errorCode = LVOSTR_E_BADPARAM;
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    std::u16string Body;
    bool Encoded = false;
    HRESULT Hr = LvUserCreationBody(item, Body, &Encoded);
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(item, ItemCaptionCreateUser, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    LONG Handle = 0;
    Hr = PostCreation(Handler.Get(), item, u"MKUSR", Body, Encoded, &Handle, status);
    // The body held the password: the text goes as soon as it was sent.
    for (WCHAR& Character : Body)
        Character = 0;
    if (SUCCEEDED(Hr) && *status == 0) {
        // A success without a handle is judged by the server's version: from 0x30000 on it becomes
        // an error with its own error code, while below that it passes and the item simply gets no
        // new handle.
        if (Handle != 0) {
            item->put_HandleNum(Handle);
            ResolveUserNames(item, Handler.Get(), true);
        } else if (GetServerVersion(item) > 0x2FFFF) {
            item->m_errorCode = ServerMissedUser;
            *status = LVOSTR_E_NOHANDLE;
        }
    }
    VARIANT Empty;
    VariantInit(&Empty);
    // The password property is overwritten with an empty value whether or not the request
    // succeeded, so a second attempt needs it set again. The returns before the request leave it
    // in place.
    PutCustomProp(item, 0, LvxTypeString, u"password", &Empty);
    if (*status == LVOSTR_E_BADLINK)
        ReportError(item, LVOSTR_E_BADLINK, ItemCaptionCreateUser, ItemTextGatewayFault);
    Handler.Reset();
    return LvRequestResult(Hr, *status);
}
