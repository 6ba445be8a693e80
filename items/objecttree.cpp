/*
 * Asks the gateway for an object tree and hangs the result under an item. LoadObjectTree finds the
 * handler and brackets the request, and LvGatewayLoadObjectTree submits it, reads the reply and
 * links the objects. The finished chain runs from the item to the root, from the root to a new
 * copy of it, and from there to the entries of the root's tree, which also become the item's
 * contents list. Failures travel as a failed HRESULT, or as S_FALSE with the reason in the item's
 * m_operationStatus.
 */
#include "items/itembinding.h"
#include "items/itemframe.h"
#include "items/objecttree.h"
#include "items/itemobj.h"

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
        // An entry that is no item of this library or has no child list is passed over; returning
        // true keeps the walk going.
        if (Entry == NULL || Entry->m_childList == NULL ||
            FAILED(Entry->m_childList->QueryInterface(IID_IEnumObj, Children.PutVoid())))
            return true;
        // The children are gathered first because RemoveItem changes the list being walked. The
        // references held here also keep a removed child alive until its turn is over.
        std::vector<LvComPtr<IDispatch>> Listed;
        LvForEachListed(Children.Get(), [&](IDispatch* child) {
            Listed.push_back(LvComPtr<IDispatch>(child));
            return true;
        });
        // Of three children, the first is removed from the list and the second and third get the
        // entry as their parent.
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
    // "v_Document-12" on an item of unknown type makes it a version with handle number 0. A NULL
    // or other reference, or an item whose type is already known, is left alone with S_OK.
    if (reference == NULL || wcsncmp(reference, VersionReference, wcslen(VersionReference)) != 0 ||
        LvItemNumber(item, &CItemObj::get_TypeNum) != ItemClassUnknown)
        return S_OK;
    // Not a numeric handle: the version object has no number of its own,
    // and its entries reach the document through their hierarchy records.
    HRESULT Hr = item->put_TypeNum(ItemClassVersion);
    return SUCCEEDED(Hr) ? item->put_HandleNum(0) : Hr;
}

HRESULT LvGatewayLoadObjectTree(IGatewayHandler* handler, CItemObj* item)
{
    LvObjectTree Tree(handler, item);
    HRESULT Hr = Tree.Submit();
    if (Hr == S_OK && Tree.Status == 0)
        Hr = Tree.ReadReply();
    // The error code is passed on before the outcome is checked, so the item has it after a
    // failure as well.
    item->m_errorCode = Tree.LastError;
    if (FAILED(Hr) || Tree.Status != 0) {
        item->m_operationStatus = Tree.Status;
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    LONG Result = 0;
    // An empty list shows up as ListEnd from the reset; without a first entry there is no root.
    // The descending sort makes the entry with the highest handle the root.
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
    // Top takes over the new object's reference and releases it on every return below; Made is
    // only a plain pointer to the same object.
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
        VariantInit(&Kind);
        Kind.vt = VT_I4;
        Kind.lVal = LvxTypeString;
        Scope.Get()->vt = VT_BSTR;
        Scope.Get()->bstrVal = SysAllocString(u"LVXAttrib");
        const VARIANT* Got = Reference.Get();
        // Only a non-empty string counts as a reference; without one the copy can't be identified,
        // and the load ends with E_UNEXPECTED.
        Named = Root->get_LocalProp(Name.Bstr, *Scope.Get(), Kind, Reference.Put()) == S_OK && Got->vt == VT_BSTR &&
                Got->bstrVal != NULL && Got->bstrVal[0] != 0;
        if (Named)
            Hr = Made->put_Handle(Got->bstrVal);
        // This comes after put_Handle, because for a version reference it sets the handle number
        // to 0, and that must be the last word.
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
    // The item keeps a plain pointer, so it needs a reference of its own; the one in Entries goes
    // when this function returns.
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
    // A gateway without the handler interface is reported like any other gateway error, through
    // the status and S_FALSE.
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
    // A status of 0 is not stored, since it would wipe out the one LvGatewayLoadObjectTree may
    // have left in the item.
    if (Status != 0)
        item->m_operationStatus = Status;
    // The request is ended whatever its outcome, but the result of ending it counts only when the
    // load itself gave S_OK.
    HRESULT Ended = EndGatewayRequest(item, Handler.Get());
    return FAILED(Hr) ? Hr : Hr != S_OK ? Hr : Ended;
}
