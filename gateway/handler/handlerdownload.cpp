// The handler's download of an item object: a collection as a folder tree
// through the bulk download; a document, version or rendition through
// InitiateDownload; a mail attachment, a rendition's
// content or a content element through a GET the handler composes; a mail
// message as its native message or its attachments, then its properties.
// Failures before a request runs go to the error report under DOWNLOAD.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/mailitemprops.h"
#include "gateway/http/serverresponse.h"

#include "support/narrowstring.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// Download's flags: the attachment, rendition and content forms, the mail
// message without its properties, and the rendition mark InitiateDownload
// is given.
constexpr LONG Download_Content = 0x4000;
// The one non-zero value DownloadMailMessage accepts. It is compared as a whole word there, so
// 0x10 passes while 0x14 is refused.
constexpr LONG Download_NoMailProperties = 0x10;
// Download sets this bit itself for a rendition that goes through InitiateDownload; the caller's
// other flag bits are passed along with it.
constexpr LONG Download_Rendition = 0x4;
// The mail message's parts, and the properties it is filled with.
constexpr LONG MailParts = 4096;
constexpr DWORD MailPropertyWord = 0x507E1;
const WCHAR* const MailPropertyNames[] = {u"subject", u"from",        u"received",  u"postedDate", u"to",
                                          u"cc",      u"contentType", u"messageID", u"size"};

// The item's numbers, read once so that the checks, the switch and the helpers work from the same
// values. Item is a plain pointer without a reference of its own, so the caller's object has to
// outlive the struct.
struct DownloadItem {
    IDispatch* Item;
    LONG BaseType, Type, Handle;
};

// Turns down a request before anything is sent: the text and the item's title go to the error
// report, and the same status is kept in handler.status and answered through Status. Paths that
// call Answer directly, such as a busy handler, bypass this report.
HRESULT Refuse(CGatewayHandler& handler, const DownloadItem& item, int status, const WCHAR* text, LONG* Status)
{
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    handler.ReportHandlerError(CMDID_DOWNLOAD, status, text, WString_Text(Title));
    handler.status = status;
    return CGatewayHandler::Answer(status, Status);
}

// An empty path gives the same answer as a path that does not exist, so callers that need a target
// test for emptiness separately.
DWORD AttributesOf(const WCHAR* path)
{
    return path != NULL && *path != 0 ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included; without the first test a
// missing path would pass as a folder.
BOOL IsFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}


// The owner whose record the item keeps as its hierarchy property (a
// custom property of type 0, the packed record as bytes), as a new item
// object; NULL without one.
LvComPtr<IDispatch> StoredOwner(IDispatch* item)
{
    LvVariant Name, Record;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"LvxHier 1");
    LvComPtr<IDispatch> Owner;
    LONG Refused = 0;
    // Each step runs only if the one before it succeeded, so a missing property or one that is not
    // a byte array leaves Owner empty. The last condition is reversed: Reset runs when the object
    // was created but the record could not be set or was refused, so a half-filled owner is never
    // returned.
    if (Name.Value.bstrVal != NULL &&
        SUCCEEDED(ItemLibrary_Call(item, u"CustomProp", DISPATCH_PROPERTYGET, {Name.Value, ItemLibrary_Long(0)},
                                   Record.Get())) &&
        Record.Value.vt == (VT_ARRAY | VT_UI1) && SUCCEEDED(ItemLibrary_Create(CLSID_ItemObj, Owner.Put())) &&
        (FAILED(ItemLibrary_SetRecord(Owner.Get(), Record.Value, &Refused)) || Refused != 0))
        Owner.Reset();
    return Owner;
}

// A document or one of its versions, which a content path names.
BOOL IsContentOwner(IDispatch* owner)
{
    LONG Type = ItemLibrary_GetLong(owner, u"TypeNum");
    // A zero handle rules the owner out whatever its type, because the path is built from the
    // owner's handle text.
    return ItemLibrary_GetLong(owner, u"HandleNum") != 0 &&
           (Type == ItemClassVersion || ItemLibrary_GetLong(owner, u"BaseTypeNum") == ItemClassFile);
}

// The request path of a rendition's or a content element's bytes:
// "lvweb/Get[Version]/<owner>[/<MIME type>]/<file name>"; FALSE when the
// owning document or version cannot be found.
BOOL BuildContentPath(IDispatch* item, LONG baseType, WString& path)
{
    LvComPtr<IDispatch> Owner = ItemLibrary_GetObject(item, u"ParentItemObject");
    if (!Owner)
        return FALSE;
    WString Part;
    // A content element may sit inside a rendition. The rendition has no place as owner in the
    // path; its MIME type becomes an extra segment, kept in Part, and the search moves up to the
    // rendition's own parent.
    if (baseType == ItemClassContElem && ItemLibrary_GetLong(Owner.Get(), u"BaseTypeNum") == ItemClassRendition) {
        Part.Assign(WString_Text(ItemLibrary_GetText(Owner.Get(), u"MimeType")));
        Owner = ItemLibrary_GetObject(Owner.Get(), u"ParentItemObject");
        if (!Owner)
            return FALSE;
    }
    // A version root is replaced by its parent when it has one; otherwise it stays as the owner
    // and has to pass the checks below itself.
    if (ItemLibrary_GetLong(Owner.Get(), u"TypeNum") == ItemClassFileVersionRoot) {
        LvComPtr<IDispatch> Above = ItemLibrary_GetObject(Owner.Get(), u"ParentItemObject");
        if (Above)
            Owner = std::move(Above);
    }
    // The parent object may carry no handle. The owner is then rebuilt from the record stored on
    // the item itself, not on the parent, and still has to pass IsContentOwner.
    if (ItemLibrary_GetLong(Owner.Get(), u"HandleNum") == 0) {
        Owner = StoredOwner(item);
        if (!Owner)
            return FALSE;
    }
    if (!IsContentOwner(Owner.Get()))
        return FALSE;
    // A version object whose VersionNum is 0 is fetched with plain Get, like a document.
    BOOL Version = ItemLibrary_GetLong(Owner.Get(), u"TypeNum") == ItemClassVersion &&
                   ItemLibrary_GetLong(Owner.Get(), u"VersionNum") != 0;
    std::u16string Handle = WString_Text(ItemLibrary_GetText(Owner.Get(), u"Handle"));
    Owner.Reset();
    // The path takes the Document- prefix: File-12 becomes Document-12. Handles with any other
    // prefix go in unchanged.
    if (Handle.rfind(u"File-", 0) == 0)
        Handle = u"Document-" + Handle.substr(5);
    WString Mime;
    Mime.Assign(WString_Text(ItemLibrary_GetText(item, u"MimeType")));
    WString Name;
    Name.Assign(WString_Text(ItemLibrary_GetText(item, u"Filename")));
    // The first non-empty name wins: Filename, then the canonicalized name, then the validated
    // one. If all are empty the tick count in hex serves, for example 1A2B.tmp, so the last path
    // segment is not left blank.
    if (Name.IsEmpty())
        Name.Assign(WString_Text(ItemLibrary_GetText(item, u"!URLCanonicalizedFilename")));
    if (Name.IsEmpty())
        Name.Assign(WString_Text(ItemLibrary_GetText(item, u"ValidatedFileName")));
    if (Name.IsEmpty())
        Name.Format(u"%X.tmp", (unsigned)GetTickCount());
    const WCHAR* Command = Version ? u"GetVersion" : u"Get";
    const WCHAR* Type = Mime.IsEmpty() ? u"application/octet-stream" : Mime.GetText();
    // With owner Document-12, type text/plain and name a.txt this gives
    // lvweb/Get/Document-12/text/plain/a.txt. Inside an application/pdf rendition,
    // application/pdf/ comes before text/plain.
    if (Part.IsEmpty())
        return path.Format(u"lvweb/%s/%s/%s/%s", Command, Handle.c_str(), Type, Name.GetText()) != 0;
    return path.Format(u"lvweb/%s/%s/%s/%s/%s", Command, Handle.c_str(), Part.GetText(), Type, Name.GetText()) != 0;
}

// A name as UTF-8 with every byte but letters, digits and - . _ ~ escaped.
std::u16string EscapedName(const WCHAR* name)
{
    // The bytes are widened one by one at the end, which is right only because encoding has left
    // plain ASCII. A failed conversion or encoding gives an empty string.
    AString Utf8;
    if (!Utf8.AssignWideUtf8(name) || !Utf8.FormEncode())
        return u"";
    std::string Text = Utf8.GetText();
    return std::u16string(Text.begin(), Text.end());
}

// A GET of a path below the server, into the target file, as Submit sends it.
HRESULT SubmitGet(CGatewayHandler& handler, const std::u16string& path, const WCHAR* target, LONG* Status)
{
    LvComPtr<CClientRequest> Request;
    Request.Attach(new (std::nothrow) CClientRequest);
    if (Request.Get() == NULL)
        return CGatewayHandler::Answer(LVOSTR_E_SYSRES, Status);
    BSTR Method = SysAllocString(u"GET"), Uri = SysAllocString(path.c_str()), Agent = SysAllocString(u"[none]"),
         File = SysAllocString(target);
    Request->put_Method(Method);
    Request->put_RequestURI(Uri);
    Request->put_LvHttpProtocolVersion(-1);
    Request->put_UserAgent(Agent);
    // The target travels in the handler's shared settings and not in the request, so both values
    // must be set before Submit. This is why Download turns away a call while another request
    // runs.
    handler.settings->put_File(File);
    handler.settings->put_StorageMedium(STGMEDIUM_FILE);
    SysFreeString(Method);
    SysFreeString(Uri);
    SysFreeString(Agent);
    SysFreeString(File);
    HRESULT Hr = handler.Submit(Request.Get(), Status);
    return Hr;
}

// An existing target file out of the way: FALSE when it stays.
BOOL ClearTarget(const WCHAR* target)
{
    DWORD Attributes = GetFileAttributesW(target);
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return TRUE;
    // DeleteFileW refuses a read-only file, so the attribute is dropped first; a failure here
    // shows up in the delete below.
    if (Attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(target))
        return TRUE;
    // Reached only when the delete failed. Access denied still counts as success if the attributes
    // can be reset, in which case the file remains at the target and the caller carries on.
    // GetLastError has to be read before any other call.
    return GetLastError() == ERROR_ACCESS_DENIED && SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
}

// The native message alone, else each attachment; then, unless the flags
// say otherwise, the message's properties.
HRESULT DownloadMailMessage(CGatewayHandler& handler, LONG Flags, IDispatch* message, BSTR target, LONG* Status)
{
    DownloadItem Item{message, ItemClassMailMessage, ItemLibrary_GetLong(message, u"TypeNum"),
                      ItemLibrary_GetLong(message, u"HandleNum")};
    if (Flags != 0 && Flags != Download_NoMailProperties)
        return Refuse(handler, Item, LVOSTR_E_BADPARAM, u"INVALID FLAGS", Status);
    VARIANT Parts;
    VariantInit(&Parts);
    if (FAILED(ItemLibrary_Call(message, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(MailParts)}, &Parts)) ||
        Parts.vt != VT_DISPATCH || Parts.pdispVal == NULL) {
        VariantClear(&Parts);
        return CGatewayHandler::Answer(LVOSTR_E_OBJNOTFOUND, Status);
    }
    LvComPtr<IDispatch> Native;
    // The first native message found is kept; later ones are passed over, though the enumeration
    // runs to its end.
    ItemLibrary_ForEachItem(Parts.pdispVal, [&](IDispatch* part) {
        if (!Native && MailItemProps::GetAttachType(part) == Attachment_NativeMessage)
            Native.Assign(part);
        return S_OK;
    });
    HRESULT Result = S_OK;
    if (Native) {
        // Re-enters Download with the part as the item and the caller's target. This path returns
        // straight away, so neither the attachments nor the properties are handled.
        Result = handler.Download(0, Native.Get(), target, Status);
        Native.Reset();
        VariantClear(&Parts);
        return Result;
    }
    LONG Last = 0;
    ItemLibrary_ForEachItem(Parts.pdispVal, [&](IDispatch* part) {
        if (MailItemProps::GetAttachType(part) != Attachment_File)
            return S_OK;
        // Attachments get no target, so each is stored under its own Name and the caller's file
        // name is not used. The first non-zero status ends the loop through E_ABORT. With no
        // attachments Last stays 0 and the properties are still fetched.
        Result = handler.Download(0, part, NULL, &Last);
        return Last == 0 ? S_OK : E_ABORT;
    });
    VariantClear(&Parts);
    if (Status != NULL)
        *Status = Last;
    if (Last != 0 || (Flags & Download_NoMailProperties))
        return Result;
    // Each name is first put on the message as an empty custom property of type 1, before GetProps
    // is called on the same object. The results of these puts are not checked.
    for (const WCHAR* Name : MailPropertyNames) {
        VARIANT Text;
        VariantInit(&Text);
        Text.vt = VT_BSTR;
        Text.bstrVal = SysAllocString(u"");
        VARIANT NameText;
        VariantInit(&NameText);
        NameText.vt = VT_BSTR;
        NameText.bstrVal = SysAllocString(Name);
        ItemLibrary_Call(message, u"CustomProp", DISPATCH_PROPERTYPUT, {NameText, ItemLibrary_Long(1), Text}, NULL);
        VariantClear(&NameText);
        VariantClear(&Text);
    }
    return handler.GetProps((LONG)MailPropertyWord, 0, message, Status);
}

// A collection as a folder tree: into the target folder, or as the
// target's last part below the folder before it.
HRESULT DownloadCollection(CGatewayHandler& handler, const DownloadItem& item, const WString& target,
                           DWORD attributes, LONG* Status)
{
    // A target that does not exist is allowed here; it is split below into a parent folder and a
    // new name. An existing file is refused.
    if (target.IsEmpty() || (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)))
        return Refuse(handler, item, LVOSTR_E_BADPARAM, u"DOWNLOAD DIRECTORY INVALID", Status);
    std::u16string Root = target.GetText();
    WString Name;
    BOOL Renamed = FALSE;
    if (!IsFolder(attributes)) {
        size_t Slash = Root.rfind(u'\\');
        if (Slash == std::u16string::npos)
            return Refuse(handler, item, LVOSTR_E_BADDIR, u"DOWNLOAD DIRECTORY UNQUALIFIED", Status);
        // For C:\Out\Plans, where only C:\Out exists, Root becomes C:\Out and the collection is
        // named Plans. The parent must already be a folder.
        if (!IsFolder(GetFileAttributesW(Root.substr(0, Slash).c_str())))
            return Refuse(handler, item, LVOSTR_E_BADDIR, u"DOWNLOAD PATH NOT DIRECTORY", Status);
        // The folder to create is named as the target's last part meanwhile.
        Name.Assign(WString_Text(ItemLibrary_GetText(item.Item, u"Name")));
        // The rename must precede LvxInfo_FromItemObject, which takes the record from the item.
        // From here on there is no early return, so the old name is put back at the end on success
        // and on failure alike; keep it so.
        ItemLibrary_PutText(item.Item, u"Name", Root.c_str() + Slash + 1);
        Root.resize(Slash);
        Renamed = TRUE;
    }
    BYTE* Record = NULL;
    HRESULT Hr;
    if (FAILED(LvxInfo_FromItemObject(item.Item, &Record))) {
        Hr = CGatewayHandler::Answer(LVOSTR_E_SYSRES, Status);
    } else {
        // The block's size is read from the block itself, so the copy is made before GlobalFree.
        std::vector<BYTE> List(Record, Record + LvxInfoBlock_Size(Record));
        GlobalFree(Record);
        BSTR RootText = SysAllocString(Root.c_str());
        LONG Started = 0;
        Hr = handler.StartBulkDownload(List, 1, RootText, NULL, NULL, NULL, item.Type, item.Handle, &Started);
        SysFreeString(RootText);
        // A start status of 0 means only that the work has begun. In synchronous mode the wait
        // replaces it with the final status; in asynchronous mode the caller gets the start
        // status.
        if (Started == 0 && handler.IsHandlerBusy() && !handler.settings->Asynchronous)
            Hr = handler.AwaitCompletion(&Started);
        if (Status != NULL)
            *Status = Started;
    }
    if (Renamed)
        ItemLibrary_PutText(item.Item, u"Name", WString_Text(Name));
    return Hr;
}

}  // namespace

// Picks the transfer by the item's base type. Mail messages and collections return from their own
// helpers; the other kinds leave the switch with a result and share the closing step that updates
// the item. A mail message comes back into this method for each part it downloads.
HRESULT CGatewayHandler::Download(LONG Flags, IDispatch* pItemDisp, BSTR pFileName, LONG* Status)
{
    // The target goes into the settings: not while another request runs.
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    handleList.Clear();
    // This exit leaves Status unwritten, unlike the refusals below.
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    DownloadItem Item{pItemDisp, ItemLibrary_GetLong(pItemDisp, u"BaseTypeNum"),
                      ItemLibrary_GetLong(pItemDisp, u"TypeNum"), ItemLibrary_GetLong(pItemDisp, u"HandleNum")};
    // Renditions and content requests may lack a handle, since their paths are found through the
    // parent. Anything else needs one.
    if (Item.Handle == 0 && Item.Type != ItemClassRendition && (Flags & Download_Content) == 0)
        return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"HANDLE OR ELEMENT NAME MISSING", Status);
    WString Target;
    if (pFileName != NULL && pFileName[0] != 0)
        Target.Assign(pFileName);
    else
        Target.Assign(WString_Text(ItemLibrary_GetText(pItemDisp, u"Name")));
    DWORD TargetAttributes = AttributesOf(Target.GetText());
    HRESULT Result;
    switch (Item.BaseType) {
    case ItemClassMailMessage:
        return DownloadMailMessage(*this, Flags, pItemDisp, pFileName, Status);
    case ItemClassFile:
        // With the content flag a file is taken as a mail attachment and must have a mail message
        // with a handle as its parent. Without the flag it falls through to the ordinary document
        // download.
        if (Flags & Download_Content) {
            LONG ParentType = ItemLibrary_GetLong(pItemDisp, u"ParentTypeNum");
            LONG Parent = ItemLibrary_GetLong(pItemDisp, u"ParentHandleNum");
            if (ParentType != ItemClassMailMessage || Parent == 0)
                return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"PARENT MAILMESSAGE HANDLE INVALID", Status);
            WString Name;
            Name.Assign(WString_Text(ItemLibrary_GetText(pItemDisp, u"Filename")));
            if (Name.IsEmpty())
                Name.Assign(WString_Text(ItemLibrary_GetText(pItemDisp, u"Title")));
            std::u16string Path = u"lvweb/GetAttachment/" +
                                  std::u16string(WString_Text(LVHandleHttpText(ParentType, Parent))) + u"/" +
                                  EscapedName(WString_Text(Name));
            Result = SubmitGet(*this, Path, WString_Text(Target), Status);
            break;
        }
        [[fallthrough]];
    case ItemClassFileVersionRoot:
    case ItemClassRendition: {
        if (Target.IsEmpty() || IsFolder(TargetAttributes))
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"DOWNLOAD PATH MISSING OR INVALID", Status);
        if (Item.BaseType == ItemClassRendition && (Flags & Download_Content)) {
            WString Path;
            if (!BuildContentPath(pItemDisp, Item.BaseType, Path))
                return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"INVALID RENDITION LINEAGE", Status);
            Result = SubmitGet(*this, Path.GetText(), Target.GetText(), Status);
            break;
        }
        if (Item.BaseType == ItemClassRendition)
            Flags |= Download_Rendition;
        WString Title = ItemLibrary_GetText(pItemDisp, u"Title");
        if (Title.IsEmpty())
            Title.Assign(WString_Text(ItemLibrary_GetText(pItemDisp, u"Name")));
        LONG Type = Item.Type, BaseType = Item.BaseType, Data = 0;
        // A version root is requested as its file: the version number goes in Data and the type
        // becomes ItemClassFile. If the parent is a plain file, Type equals BaseType and the
        // numeric handle is used.
        if (Item.Type == ItemClassFileVersionRoot) {
            Data = ItemLibrary_GetLong(pItemDisp, u"VersionNum");
            BaseType = ItemLibrary_GetLong(pItemDisp, u"ParentTypeNum");
            Type = ItemClassFile;
        }
        LONG Handle = Item.Handle;
        WString Address;
        // When the type differs from the base type, the object is named by its handle text in the
        // address, and -3 takes the place of the numeric handle.
        if (Type != BaseType) {
            Address.Assign(u"?LVOBJECT=");
            Address.Append(WString_Text(ItemLibrary_GetText(pItemDisp, u"Handle")));
            Handle = -3;
        }
        BSTR TargetText = SysAllocString(Target.GetText()), TitleText = SysAllocString(WString_Text(Title)),
             AddressText = Address.IsEmpty() ? NULL : SysAllocString(Address.GetText());
        LONG Started = 0;
        Result = InitiateDownload(Flags, Handle, Data, TargetText, TitleText, AddressText, NULL, NULL, &Started);
        SysFreeString(TargetText);
        SysFreeString(TitleText);
        SysFreeString(AddressText);
        if (Started == 0 && IsHandlerBusy() && !settings->Asynchronous)
            Result = AwaitCompletion(&Started);
        if (Status != NULL)
            *Status = Started;
        break;
    }
    case ItemClassContElem: {
        if (Target.IsEmpty() || IsFolder(TargetAttributes))
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"DOWNLOAD PATH MISSING OR INVALID", Status);
        if (!ClearTarget(Target.GetText()))
            return Answer(LVOSTR_E_CREATEFILE, Status);
        WString Path;
        if (!BuildContentPath(pItemDisp, Item.BaseType, Path))
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"INVALID CONTENT ELEMENT LINEAGE", Status);
        Result = SubmitGet(*this, Path.GetText(), Target.GetText(), Status);
        break;
    }
    case ItemClassCollection:
        return DownloadCollection(*this, Item, Target, TargetAttributes, Status);
    default:
        return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"UNSUPPORTED OBJECT TYPE", Status);
    }
    // Only a finished, successful synchronous transfer has response headers to copy. A caller that
    // passes no Status gets no update of the item. Type and length are handled separately, so
    // failing to read one does not hold back the other.
    if (Status != NULL && *Status == 0 && !settings->Asynchronous && serverResponse != NULL) {
        LvBstr Type;
        LONG Length = 0;
        if (SUCCEEDED(serverResponse->get_ContentType(Type.Put())) && Type.Get() != NULL)
            ItemLibrary_PutText(pItemDisp, u"MimeType", Type.Get());
        if (SUCCEEDED(serverResponse->get_ContentLength(&Length)))
            ItemLibrary_PutLong(pItemDisp, u"Length", Length);
    }
    return Result;
}
