// Binding a loaded child list to the item it belongs to: the server map,
// the parent, the item's binding.
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemchildren.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <string>

namespace {
constexpr int BindServerMap = 1;
constexpr int BindServerMapAndParent = 2;
constexpr int BindLoaded = 3;
constexpr LONG CollectionBase = 2;
constexpr LONG UnknownClass = 16;
}  // namespace

HRESULT BindChildren(int mode, CItemObj* item)
{
    // The child list is required even for mode 0, which otherwise does nothing.
    if (item->m_childList == NULL)
        return E_UNEXPECTED;
    if (mode == 0)
        return S_OK;
    LvComPtr<IEnumObj> Dispatch;
    LV_RETURN_HR_IF(E_UNEXPECTED, FAILED(item->m_childList->QueryInterface(IID_IEnumObj, Dispatch.PutVoid())));
    // The cast needs m_childList to be this library's own CEnumObj. Dispatch keeps the list
    // referenced throughout the loop.
    CEnumObj* List = static_cast<CEnumObj*>(Dispatch.Get());
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    LONG Handle = (LONG)GetHeader(item, LvxAtId, 4);
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    // An item without an id, or of class 0 or 1, is not given to its children as their parent.
    bool Parented = Handle != 0 && Type > 1;
    std::u16string UnknownParent;
    if (mode == BindLoaded && Type == UnknownClass) {
        LvBstr Text;
        item->get_Handle(Text.Put());
        UnknownParent = Text.Get() != NULL ? Text.Get() : u"";
        // A handle text containing "Type16" is not passed on; the empty string then turns the
        // property off for all the children.
        if (UnknownParent.find(u"Type16") != std::u16string::npos)
            UnknownParent.clear();
    }
    for (CItemObj* Child = List->FirstLive(); Child != NULL; Child = List->NextLive(Child)) {
        if (mode == BindServerMap || mode == BindServerMapAndParent) {
            if (item->m_serverMapId != 0)
                Child->put_LVServerMapId(item->m_serverMapId);
            if (mode == BindServerMapAndParent && Parented)
                Child->put_Parent(Handle);
            // Modes 1 and 2 end here for each child, so neither the attached Server object nor the
            // handler is handed over.
            continue;
        }
        if (Parented) {
            // Children of a collection get only the handle number, those of other items a link to
            // the item object itself.
            if (Base == CollectionBase)
                Child->put_Parent(Handle);
            else
                Child->put_ParentItemObject(static_cast<IItemObj*>(item));
        }
        if (!UnknownParent.empty()) {
            LvVariant Value;
            Value.Value.vt = VT_BSTR;
            Value.Value.bstrVal = SysAllocString(UnknownParent.c_str());
            PutCustomProp(Child, 0, 1, u"Unknown Parent Handle", Value.Get());
        }
        // Done for children without a parent too. The result is ignored, so one failed hand-over
        // does not stop the binding of the remaining children.
        CopyServerBinding(item, Child);
    }
    return S_OK;
}
