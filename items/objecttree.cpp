#include "items/itembinding.h"
#include "items/itemframe.h"
#include "items/objecttree.h"

#include "items/gatewayrequest.h"
#include "items/itemfind.h"
#include "items/itemstatus.h"
#include "items/itemtexts.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <new>
#include <vector>

namespace {

constexpr LONG MailTreeKind = 14;
constexpr LONG DocumentTreeKind = 16;
// Only the display name among the core properties, no type properties.
constexpr LONG CoreDisplayNameOnly = 2;
constexpr LONG AllTypes = -1;
// CopyTo: the tree's root copied into the new item.
constexpr LONG CopyTreeRoot = 9743;
// Sort: by handle, descending.
constexpr LONG SortByHandle = 2;
constexpr LONG SortDescending = 1;
// EnumObjects: the versions and renditions of the root's document tree.
constexpr LONG RootTree = 0x200000E;
constexpr LONG ListEnd = 259;
// The server's reference of a version object.
const WCHAR VersionReference[] = u"v_Document-";

VARIANT LongVariant(LONG value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_I4;
    Out.lVal = value;
    return Out;
}

HRESULT SetParentItem(IDispatch* child, IItemObj* parent)
{
    LvComPtr<IItemObj> Child;
    HRESULT Hr = child->QueryInterface(IID_IItemObj, Child.PutVoid());
    return SUCCEEDED(Hr) ? Child->put_ParentItemObject(parent) : Hr;
}

// The entries of the root's tree under the new item; each entry's first
// child (its own record) leaves its child list, the others get the entry
// as their parent.
void ParentTreeEntries(IEnumObj* entries, IItemObj* top)
{
    LvForEachListed(entries, [top](IDispatch* entry) {
        SetParentItem(entry, top);
        CItemObj* Entry = LvOwnItemOf(entry);
        LvComPtr<IEnumObj> Children;
        if (Entry == NULL || Entry->m_childList == NULL ||
            FAILED(Entry->m_childList->QueryInterface(IID_IEnumObj, Children.PutVoid())))
            return true;
        std::vector<LvComPtr<IDispatch>> Listed;
        LvForEachListed(Children.Get(), [&](IDispatch* child) {
            Listed.push_back(LvComPtr<IDispatch>(child));
            return true;
        });
        for (size_t n = 0; n < Listed.size(); n++) {
            if (n == 0) {
                LONG Removed = 0;
                Children->RemoveItem(Listed[n].Get(), &Removed);
            } else {
                SetParentItem(Listed[n].Get(), static_cast<IItemObj*>(Entry));
            }
            Listed[n].Reset();
        }
        return true;
    });
}

}  // namespace

HRESULT LvTakeVersionReference(CItemObj* item, const WCHAR* reference)
{
    if (reference == NULL || wcsncmp(reference, VersionReference, wcslen(VersionReference)) != 0 ||
        LvItemNumber(item, &CItemObj::get_TypeNum) != ItemClassUnknown)
        return S_OK;
    // Not a numeric handle: the version object has no number of its own,
    // and its entries reach the document through their hierarchy records.
    HRESULT Hr = item->put_TypeNum(ItemClassVersion);
    return SUCCEEDED(Hr) ? item->put_HandleNum(0) : Hr;
}

LvObjectTree::LvObjectTree(IGatewayHandler* handler, CItemObj* item)
    : Handler(handler), ItemType(LvItemNumber(item, &CItemObj::get_TypeNum)),
      HandleNumber(LvItemNumber(item, &CItemObj::get_HandleNum))
{
    Handler->AddRef();
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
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
    HandleText = Text.GetText() != NULL ? Text.GetText() : u"";
}

LvObjectTree::~LvObjectTree()
{
    if (Enumerator != NULL)
        Enumerator->Release();
    Handler->Release();
}

HRESULT LvObjectTree::Prepare(IClientRequest* request, IGatewaySettings* settings)
{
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
    for (size_t From = 0; SUCCEEDED(Hr) && From <= TreeProperties.size();) {
        size_t Comma = TreeProperties.find(u',', From);
        size_t End = Comma == std::u16string::npos ? TreeProperties.size() : Comma;
        LvBstr Name(TreeProperties.substr(From, End - From).c_str());
        LvComPtr<IDispatch> IdDispatch;
        LvComPtr<IPropertyID> Id;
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
        VARIANT Data;
        VariantInit(&Data);
        Data.vt = VT_DISPATCH;
        Data.pdispVal = QueriedDispatch.Get();
        Hr = Content->Add(Data);
    }
    return Hr;
}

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
    if (SUCCEEDED(Hr))
        Hr = Handler->Submit(Request.Get(), &Status);
    return Hr;
}

HRESULT LvObjectTree::TakeReply(IContentData* content)
{
    Status = LVOSTR_E_PARSEDATA;
    HRESULT Hr = LvContentEnumerator(content, ReplyKind, &Enumerator);
    if (SUCCEEDED(Hr))
        Status = 0;
    return Hr;
}

HRESULT LvObjectTree::ReadReply()
{
    Status = LVOSTR_E_UNKNOWN;
    LvComPtr<IContentData> Content;
    HRESULT Hr = LvResponseContent(Handler, Content.Put());
    if (SUCCEEDED(Hr)) {
        if (ReplyKind == DocumentTreeKind) {
            LvVariant Handle;
            Handle.Get()->vt = VT_BSTR;
            Handle.Get()->bstrVal = SysAllocString(HandleText.c_str());
            Hr = Content->ParseVersionHistory(*Handle.Get(), LongVariant(0), &Status);
            Handle.Reset();
        } else {
            Hr = Content->ParseDirectory(LongVariant(0), &Status);
        }
    }
    if (SUCCEEDED(Hr) && Status == 0)
        Hr = TakeReply(Content.Get());
    Handler->GetLastError(&LastError);
    return Hr;
}

HRESULT LvGatewayLoadObjectTree(IGatewayHandler* handler, CItemObj* item)
{
    LvObjectTree Tree(handler, item);
    HRESULT Hr = Tree.Submit();
    if (Hr == S_OK && Tree.Status == 0)
        Hr = Tree.ReadReply();
    item->m_errorCode = Tree.LastError;
    if (FAILED(Hr) || Tree.Status != 0) {
        item->m_operationStatus = Tree.Status;
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    LONG Result = 0;
    if (FAILED(Tree.Enumerator->Sort(SortByHandle, SortDescending, &Result)) ||
        FAILED(Tree.Enumerator->reset(&Result)) || Result == ListEnd)
        return E_UNEXPECTED;
    LvComPtr<IDispatch> RootDispatch;
    if (FAILED(Tree.Enumerator->Next(&Result, RootDispatch.Put())) || RootDispatch.Get() == NULL)
        return E_UNEXPECTED;
    CItemObj* Root = LvOwnItemOf(RootDispatch.Get());
    if (Root == NULL)
        return E_UNEXPECTED;
    Root->put_ParentItemObject(static_cast<IItemObj*>(item));
    LvComPtr<IItemObj> Top;
    auto* Made = new (std::nothrow) CItemObj;
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made);
    Top.Attach(static_cast<IItemObj*>(Made));
    LONG Copied = 0;
    Hr = Root->CopyTo(Top.Get(), CopyTreeRoot, &Copied);
    if (FAILED(Hr))
        return Hr;
    LvBstr Name(u"lvref");
    bool Named;
    {
        LvVariant Scope, Reference;
        VARIANT Kind;
        Scope.Get()->vt = VT_BSTR;
        Scope.Get()->bstrVal = SysAllocString(u"LVXAttrib");
        Kind = LongVariant(LvxTypeString);
        const VARIANT* Got = Reference.Get();
        Named = Root->get_LocalProp(Name.Bstr, *Scope.Get(), Kind, Reference.Put()) == S_OK && Got->vt == VT_BSTR &&
                Got->bstrVal != NULL && Got->bstrVal[0] != 0;
        if (Named)
            Hr = Made->put_Handle(Got->bstrVal);
        if (Named && SUCCEEDED(Hr))
            Hr = LvTakeVersionReference(Made, Got->bstrVal);
    }
    if (!Named)
        return E_UNEXPECTED;
    Made->put_VersionNum(LvItemNumber(item, &CItemObj::get_VersionNum));
    Made->put_ParentItemObject(static_cast<IItemObj*>(Root));
    LvComPtr<IDispatch> EntriesDispatch;
    LvComPtr<IEnumObj> Entries;
    Hr = Root->EnumObjects(RootTree, EntriesDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = EntriesDispatch.Get() != NULL ? EntriesDispatch->QueryInterface(IID_IEnumObj, Entries.PutVoid())
                                       : E_UNEXPECTED;
    if (FAILED(Hr))
        return Hr;
    if (item->m_contentsList != NULL)
        item->m_contentsList->Release();
    Entries->AddRef();
    item->m_contentsList = Entries.Get();
    ParentTreeEntries(Entries.Get(), Top.Get());
    return S_OK;
}

HRESULT LoadObjectTree(CItemObj* item)
{
    LvComPtr<IDispatch> Gateway;
    LONG Folder = 0;
    LONG Code = GetGateway(&Folder, item, Gateway.Put());
    LvComPtr<IGatewayHandler> Handler;
    if (Code == 0 && (!Gateway || FAILED(Gateway->QueryInterface(IID_IGatewayHandler, Handler.PutVoid()))))
        Code = LVOSTR_E_FAIL;
    Gateway.Reset();
    if (Code != 0) {
        item->m_operationStatus = Code;
        return S_FALSE;
    }
    BeginGatewayRequest(Handler.Get(), item);
    LONG Status = 0;
    HRESULT Hr = LvGuardedRequest(&Status, [&]() { return LvGatewayLoadObjectTree(Handler.Get(), item); });
    if (Status != 0)
        item->m_operationStatus = Status;
    HRESULT Ended = EndGatewayRequest(item, Handler.Get());
    return FAILED(Hr) ? Hr : Hr != S_OK ? Hr : Ended;
}
