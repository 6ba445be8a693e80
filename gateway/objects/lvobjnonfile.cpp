// The non-file download: the property names of one object, the values of
// its MAPI-typed properties, the values of the others, and the item object
// built from the last reply.
#include "gateway/objects/lvobjnonfile.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/content/itemproperties.h"
#include "gateway/content/propsettable.h"
#include "gateway/content/propertytable.h"
#include "gateway/http/serverresponse.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxpropids.h"
#include "support/safepath.h"
#include "support/texthelpers.h"

#include <new>

namespace {

const WCHAR* const ExcludedNames[] = {
    u"rm_instance_handle", u"webdav_title",  u"entityowner",     u"modified_by",
    u"locale",             u"isroot",        u"resourcetype",    u"getattachmentcount",
    u"getclassificationdatalist", u"classificationdata", u"addemailattachmentstoset", u"isClassified",
    u"getrecordname",      u"getclassificationdata", u"isRecord", u"readyForDeclare",
    u"getrmpropertymap",
};

const char NamesBody[] = "<propfind>\r\n\t<propname/>\r\n</propfind>\r\n";
constexpr UINT PropfindTemplate = 2551;

// The element child of node whose tag is name (without case), the first
// that matches; NULL when there is none.
LvComPtr<IXMLDOMNode> ChildNamed(IXMLDOMNode* node, const WCHAR* name)
{
    // Only direct children are looked at, so a caller walks down one level per call. The node type
    // test skips text and comments between the elements, and the name compared is the qualified
    // one, so a prefix in the reply counts as part of the tag.
    LvComPtr<IXMLDOMNode> Child;
    node->get_firstChild(Child.Put());
    while (Child) {
        DOMNodeType Type = NODE_INVALID;
        LvBstr Tag;
        if (SUCCEEDED(Child->get_nodeType(&Type)) && Type == NODE_ELEMENT && SUCCEEDED(Child->get_nodeName(Tag.Put())) &&
            Tag.Get() != NULL && _wcsicmp(Tag.Get(), name) == 0)
            return Child;
        // The sibling goes into a second pointer because Child is still needed for the call; the
        // move then lets the old node go. A failed call leaves Next empty, which ends the loop.
        LvComPtr<IXMLDOMNode> Next;
        Child->get_nextSibling(Next.Put());
        Child = std::move(Next);
    }
    return nullptr;
}

// A NULL client, a failed call and a missing content object all give an empty pointer, so callers
// need a single test. A pointer that is returned holds its own reference on the content object.
LvComPtr<IContentData> ContentOf(CHttpClient* client)
{
    LvComPtr<IDispatch> Data;
    LvComPtr<IContentData> Content;
    if (client != NULL && SUCCEEDED(client->GetResponse()->get_ContentData(Data.Put())) && Data)
        Data.As(IID_IContentData, &Content);
    return Content;
}

}  // namespace

BOOL NonFile_IsExcludedName(const WCHAR* name)
{
    for (const WCHAR* Excluded : ExcludedNames)
        if (_wcsicmp(name, Excluded) == 0)
            return TRUE;
    return FALSE;
}

BOOL NonFile_IsTypedName(const WCHAR* name)
{
    return _wcsnicmp(name, u"xps_", 4) == 0 || _wcsnicmp(name, u"xpc_", 4) == 0;
}

// For "xpc_0x0e080003" the name becomes "xpc_0x0E080003", the tag is 0x0E080003, and its low half,
// 3, gives the integer type. The name must already have passed NonFile_IsTypedName, since the
// tests below index past a four character prefix without checking the length.
DWORD NonFile_TypedNameType(WCHAR* name)
{
    // The order of the tests matters for a bare prefix: name[4] is then the terminator, and
    // name[5] behind it is not read.
    if (name[4] != u'0' || (name[5] != u'x' && name[5] != u'X'))
        return LvxTypeText;
    DWORD Tag = 0;
    for (WCHAR* At = name + 6; *At != 0; At++) {
        WCHAR C = *At;
        if (C >= u'a' && C <= u'f')
            *At = C = (WCHAR)(C - u'a' + u'A');
        // A character that is no hex digit is passed over without shifting the tag. With more than
        // eight digits the upper ones fall out of the 32 bits, which does no harm, as only the
        // last four decide the type.
        if (C >= u'0' && C <= u'9')
            Tag = (Tag << 4) | (DWORD)(C - u'0');
        else if (C >= u'A' && C <= u'F')
            Tag = (Tag << 4) | (DWORD)(C - u'A' + 10);
    }
    // The cases are decimal: a tag ending in 0040 gives 64, a date, and one ending in 001F gives
    // 31, which falls through to text.
    switch (Tag & 0xFFFF) {
    case 2: case 3: case 10: return LvxTypeInteger;
    case 4: case 5: return LvxTypeFloat;
    case 11: return LvxTypeBoolean;
    case 64: return LvxTypeDate;
    default: return LvxTypeText;
    }
}

int NonFile_ReplaceFileName(WString& path, const WCHAR* name)
{
    std::u16string Path = path.IsEmpty() ? u"" : path.GetText();
    // MAX_PATH counts the terminator, so 259 characters are the most a path may have. The cut
    // comes before the search for the backslash, which keeps Folder within that limit too.
    if (Path.size() > MAX_PATH - 1)
        Path.resize(MAX_PATH - 1);
    // The backslash stays with the folder, so the name can simply be appended. A path without one
    // has an empty folder and becomes the bare name.
    size_t Slash = Path.rfind(u'\\');
    std::u16string Folder = Slash == std::u16string::npos ? u"" : Path.substr(0, Slash + 1);
    std::u16string Name = name;
    if (Folder.size() + Name.size() > MAX_PATH - 1) {
        // The sizes are unsigned, so the comparison keeps the subtraction from wrapping when the
        // folder fills the whole path. A folder of 250 characters leaves room for 9, and a name of
        // 10 loses the one character ahead of its extension.
        size_t Room = MAX_PATH - 1 > Folder.size() ? MAX_PATH - 1 - Folder.size() : 0;
        const WCHAR* Dot = Path_FindExtension(name);
        std::u16string Extension = Dot != NULL ? Dot : u"";
        // An extension that fills the room would leave nothing of the name itself, and a longer
        // one would make the subtraction in the next step wrap.
        if (Room < 8 || Room <= Extension.size())
            return LVOSTR_E_BADSEL;
        Name = Name.substr(0, Room - Extension.size()) + Extension;
    }
    return path.Assign((Folder + Name).c_str()) ? 0 : LVOSTR_E_SYSRES;
}

CLvObjNonFileDownloader::CLvObjNonFileDownloader(CLVAccessData* accessData, CAdviseSink* owner,
                                                 CGatewaySettings* settings, int noFiles)
    : CLvObjFileDownloader(accessData, owner, settings), noFiles(noFiles)
{
    commandId = CMDID_GETPROPS;
    progressTextId = 2467;
}

CLvObjNonFileDownloader::~CLvObjNonFileDownloader()
{
    // This is the reference OnComplete took over from ReadItem; nobody else releases it on this
    // object's behalf.
    if (resultItem != NULL)
        resultItem->Release();
    delete typedNames;
}

void CLvObjNonFileDownloader::DeleteHttpClient()
{
    // OnComplete calls this between two phases, so the file of one exchange is closed before the
    // next one starts. The cast below relies on CContentData being the class behind the interface.
    LvComPtr<IContentData> Content = ContentOf(httpClient);
    if (Content) {
        // The body store holds the output file open until it goes.
        static_cast<CContentData*>(Content.Get())->DropBody();
        Content.Reset();
    }
    CLvObjFileDownloader::DeleteHttpClient();
}

int CLvObjNonFileDownloader::RenameOutput(const WCHAR* name)
{
    // The settings already hold the new path when the folder check refuses it, so a caller has to
    // stop on any nonzero result, as Execute does.
    int Result = NonFile_ReplaceFileName(settings->ResultFile, name);
    if (Result == 0 && !Path_StaysUnder(settings->ResultFile.GetText(), outputFolder.GetText()))
        Result = LVOSTR_E_BADDIR;
    return Result;
}

int CLvObjNonFileDownloader::SendPropfind(const std::string& body, IDispatch* item)
{
    // The NULL test guards only the write to DepthIndex. AttachOwnClient gets the pointer either
    // way, and its result decides whether the request goes on.
    auto* Client = new (std::nothrow) CHttpClientXmlPost(this);
    if (Client != NULL)
        Client->DepthIndex = 1;
    if (AttachOwnClient(Client) != 0)
        return LVOSTR_E_SYSRES;
    FormatTargetName(item);
    if (Client->SetBodyText(body.c_str()) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    // Without an item the URL is built for the target that the first Execute call stored with
    // SetTargetHandle; Execute sends each of its phases this way.
    HRESULT Built = item != NULL ? BuildItemCommandUrl(Url, item, u"PROPFIND", baseUrlCopy.GetText())
                                 : BuildCommandUrl(Url, u"PROPFIND", baseUrlCopy.GetText(), TRUE);
    if (FAILED(Built))
        return LVOSTR_E_BADPARAM;
    return SendRequest(Url.GetText());
}

int CLvObjNonFileDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD flags)
{
    // A URL marks the first call. The medium is saved here and not later because the phases
    // overwrite settings->ResultMedium, and a second save would pick up a phase's choice in place
    // of the caller's.
    if (baseUrl != NULL) {
        originalMedium = settings->ResultMedium;
        if (!baseUrlCopy.Assign(baseUrl))
            return LVOSTR_E_SYSRES;
        SetTargetHandle(type, number, flags);
        if (originalMedium == STGMEDIUM_FILE && noFiles == 0) {
            // Every file of the download lies in the folder of the first output.
            const WCHAR* Path = WString_Text(settings->ResultFile);
            // For "C:\out\mail.xml" the name starts at index 7, so 6 characters are kept:
            // "C:\out", without the closing backslash. A path that is only a name has no folder to
            // hold the later files to, and is refused.
            const WCHAR* Name = Path_FileName(Path);
            if (Name == Path || !outputFolder.AssignCount(Path, (int)(Name - Path - 1)))
                return LVOSTR_E_BADDIR;
        }
    }
    // Worked out from the saved medium, so that each phase decides alike whatever the one before
    // it set.
    BOOL ToFile = originalMedium == STGMEDIUM_FILE && noFiles == 0;
    std::string Body;
    switch (phase) {
    case NonFilePhase_Names:
        // The list of names is only read through the DOM, so this reply goes to a stream even when
        // the caller asked for a file.
        settings->ResultMedium = STGMEDIUM_STREAM;
        Body = NamesBody;
        break;
    case NonFilePhase_TypedValues:
    case NonFilePhase_Values: {
        settings->ResultMedium = ToFile ? STGMEDIUM_FILE : STGMEDIUM_STREAM;
        if (ToFile) {
            // Each of the two value phases has a file name of its own in the folder of the first
            // output, as both replies are kept.
            int Renamed = RenameOutput(phase == NonFilePhase_TypedValues ? u"props2.xml" : u"props.xml");
            if (Renamed != 0)
                return Renamed;
        }
        std::string Names;
        if (phase == NonFilePhase_TypedValues) {
            // The names come from the set with their hex digits already upper-cased by
            // NonFile_TypedNameType, so the request spells them as the set does.
            for (int i = 0; typedNames != NULL && i < typedNames->Count; i++)
                Names += "<" + Wide_ToNarrow(typedNames->Names[i], CP_ACP) + "/>\r\n";
        } else {
            Names = nameList;
        }
        WString Template;
        Template.LoadModuleResourceText(PropfindTemplate);
        WString Filled;
        WString NamesText(Names.c_str());
        if (!Filled.Format(WString_Text(Template), WString_Text(NamesText)))
            return LVOSTR_E_SYSRES;
        Body = Filled.GetNarrow();
        break;
    }
    default:
        return LVOSTR_E_BADPARAM;
    }
    return SendPropfind(Body, NULL);
}

int CLvObjNonFileDownloader::ReadPropertyNames()
{
    LvComPtr<IContentData> Content = ContentOf(httpClient);
    LvComPtr<IUnknown> Dom;
    LvComPtr<IXMLDOMDocument> Document;
    LvComPtr<IXMLDOMElement> Top;
    // Content and Dom are let go as soon as the document is in hand; from here on the document
    // alone keeps the tree alive.
    if (Content && SUCCEEDED(Content->get_XMLDOM(Dom.Put())) && Dom)
        Dom.As(IID_IXMLDOMDocument, &Document);
    Content.Reset();
    Dom.Reset();
    if (Document)
        Document->get_documentElement(Top.Put());
    if (!Top)
        return LVOSTR_E_PARSERESPONSE;
    LvComPtr<IXMLDOMNode> Node(Top.Get());
    Top.Reset();
    // The walk goes from the root, whose own tag is not checked, through the first response and
    // its first propstat to prop. Further propstat elements are not read.
    for (const WCHAR* Step : {u"response", u"propstat", u"prop"}) {
        Node = ChildNamed(Node.Get(), Step);
        if (!Node)
            return LVOSTR_E_PARSERESPONSE;
    }
    int Result = 0;
    BOOL HasClientData = FALSE;
    LvComPtr<IXMLDOMNode> Child;
    Node->get_firstChild(Child.Put());
    Node.Reset();
    while (Child && Result == 0) {
        DOMNodeType Type = NODE_INVALID;
        LvBstr Name;
        if (SUCCEEDED(Child->get_nodeType(&Type)) && Type == NODE_ELEMENT && SUCCEEDED(Child->get_nodeName(Name.Put())) &&
            Name.Get() != NULL && !NonFile_IsExcludedName(Name.Get())) {
            if (NonFile_IsTypedName(Name.Get())) {
                // The set is made at the first typed name, so NULL afterwards means the object has
                // none; OnComplete uses that to leave out the typed phase.
                if (typedNames == NULL)
                    typedNames = new (std::nothrow) LvxPropertySet;
                // This has to run before Entry is filled, because it rewrites the digits in the
                // buffer that Entry takes its name from.
                DWORD TypeId = NonFile_TypedNameType(Name.Get());
                LvxPropertyValue Entry = {TypeId, Name.Get(), u"", FALSE};
                if (typedNames == NULL || typedNames->AddValue(Entry) == 0)
                    Result = LVOSTR_E_SYSRES;
            } else {
                std::string Narrow = Wide_ToNarrow(Name.Get(), CP_ACP);
                nameList += "<" + Narrow + "/>\r\n";
                if (Narrow == "client_data")
                    HasClientData = TRUE;
            }
        }
        Name.Reset();
        LvComPtr<IXMLDOMNode> Next;
        Child->get_nextSibling(Next.Put());
        Child = std::move(Next);
    }
    Child.Reset();
    // "client_data" is requested even when the server did not list it. It also means nameList is
    // not empty after a success, so the last phase has at least one property to ask for.
    if (Result == 0 && !HasClientData)
        nameList += "<client_data/>\r\n";
    return Result;
}

int CLvObjNonFileDownloader::ReadTypedValues()
{
    PropertyTable Values;
    // The parser fills a copy, and only a complete parse is merged back. After a parse error
    // typedNames still holds what it held before.
    if (!LvxPropertySet_CopyTo(typedNames, &Values))
        return LVOSTR_E_SYSRES;
    LONG Parsed = httpClient->GetResponse()->ParseProperties(1, &Values);
    if (Parsed != 0)
        return (int)Parsed;
    return LvxPropertySet_Merge(typedNames, &Values) ? 0 : LVOSTR_E_SYSRES;
}

int CLvObjNonFileDownloader::ReadItem(IDispatch** item, int* bodyChars, LONG* size)
{
    *item = NULL;
    if (bodyChars != NULL)
        *bodyChars = 0;
    if (size != NULL)
        *size = 0;
    LvComPtr<IContentData> Content = ContentOf(httpClient);
    if (!Content)
        return LVOSTR_E_PARSERESPONSE;
    LvComPtr<IDispatch> Collection;
    LONG Status = LVOSTR_E_PARSERESPONSE;
    if (SUCCEEDED(Content->get_ItemProperties(Collection.Put())) && Collection.Get() != NULL) {
        // A failed call can leave Status at 0, which would read as success further down, so it is
        // turned into a parse error.
        HRESULT Hr = Content->ParsePropertiesAsLvxInfo(&Status);
        if (FAILED(Hr) && Status == 0)
            Status = LVOSTR_E_PARSERESPONSE;
        auto* Properties = static_cast<CItemProperties*>(static_cast<IItemProperties*>(Collection.Get()));
        // The item is fetched only after a good parse. The reference in *item passes to the
        // caller, who must release it.
        if (Status == 0 && (FAILED(Properties->get_ItemObject(item)) || *item == NULL))
            Status = LVOSTR_E_PARSERESPONSE;
        const WCHAR* Body = NULL;
        // The count is in characters, not bytes. A missing "body" is no error and leaves the 0 set
        // at the start.
        if (Status == 0 && bodyChars != NULL && Properties->InfoBlock != NULL &&
            LvxInfo_GetString(Properties->InfoBlock, u"body", &Body) == S_OK && Body != NULL)
            *bodyChars = (int)wcslen(Body);
        // The record keeps a "size" the server sent as its length field.
        if (Status == 0 && size != NULL && Properties->InfoBlock != NULL &&
            LvxInfo_GetInt(Properties->InfoBlock, LvxInfo_NameToBits(u"size"), size) != S_OK)
            *size = 0;
    }
    return (int)Status;
}

void CLvObjNonFileDownloader::Finish(int kind, int code)
{
    CHttpContentData* Body = httpClient != NULL ? httpClient->GetResponse()->EnsureBody() : NULL;
    if (kind != HttpKind_Success && Body != NULL && Body->GetMedium() == STGMEDIUM_FILE) {
        // The reply's writer lets the file go before it is deleted.
        Body->Close();
        DeleteFileW(static_cast<CHttpContentDataFile*>(Body)->GetPath());
    }
    // The phases changed the medium for their own exchanges; the caller gets back the one saved by
    // the first Execute call.
    settings->ResultMedium = (LVX_STGMEDIUM)originalMedium;
    // The base version is called by name, since this class's own OnComplete would run the phase
    // logic again.
    CLvObject::OnComplete(kind, code);
}

void CLvObjNonFileDownloader::OnComplete(int kind, int code)
{
    if (kind != HttpKind_Success) {
        Finish(kind, code);
        return;
    }
    int Result = 0;
    if (phase == NonFilePhase_Names || phase == NonFilePhase_TypedValues) {
        Result = phase == NonFilePhase_Names ? ReadPropertyNames() : ReadTypedValues();
        if (Result == 0) {
            // The old client goes first: Execute attaches a new one for the next phase, and
            // everything needed from the reply has been read by now.
            DeleteHttpClient();
            // Names with a typed set leads to TypedValues, names without one straight to Values,
            // and TypedValues also to Values.
            phase = phase == NonFilePhase_Names && typedNames != NULL ? NonFilePhase_TypedValues : NonFilePhase_Values;
            Result = Execute(NULL, 0, 0, 0);
            // Only LVOSTR_INPROG means that another completion will follow. With any other result
            // nothing is running, and the owner has to be told below.
            if (Result == LVOSTR_INPROG)
                return;
        }
    } else if (phase == NonFilePhase_Values) {
        IDispatch* Item = NULL;
        Result = ReadItem(&Item, NULL, NULL);
        if (Result == 0) {
            if (resultItem != NULL)
                resultItem->Release();
            // The reference from ReadItem is taken over without another AddRef; an item from an
            // earlier run was released just before.
            resultItem = Item;
            resultType = targetType;
            resultNumber = targetNumber;
            phase = NonFilePhase_Done;
            CLvObject::OnComplete(HttpKind_Success, 0);
            return;
        }
    } else {
        Result = LVOSTR_E_BADPARAM;
    }
    // Reached only when the download cannot go on, so a Result of 0 is replaced: a failure must
    // not carry a success code.
    Finish(RequestKind_CommandProcessing, Result != 0 ? Result : LVOSTR_E_PARSERESPONSE);
}
