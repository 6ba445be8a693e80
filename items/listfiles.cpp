// Item-list files a listing leaves: loaded into the item's new child list,
// and the container record at their start taken into the item.
#include "items/itemfields.h"
#include "items/itemprop.h"
#include "items/listings.h"

#include "items/enumobj.h"
#include "items/itemstatus.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

namespace {
// Compare: the keys that tell one object from another.
constexpr LONG CompareIdentity = 256;
// EnumObjects: the item's parents.
constexpr LONG ParentsList = 1;
constexpr DWORD DisplayNameId = 0x2;
constexpr DWORD TextIds[] = {0x4, 0x8, 0x10, 0x10000};
constexpr DWORD UserIds[] = {0x40, 0x200};
constexpr LONG UserType = 14;
// The times and numbers of every container record.
constexpr DWORD ValueIds[] = {0x80, 0x100, 0x40000, 0x80000, 0x100000};
// The class properties a record of a base type carries.
const struct {
    // A 0 in Ids marks an unused place and is skipped when copying: base type 2 has one class
    // property, base type 6 has two. Other base types than these three copy none.
    LONG Base;
    DWORD Ids[2];
} ClassIds[] = {{2, {0x40000010, 0}}, {5, {0x20000010, 0}}, {6, {0xC0000010, 0xC0000002}}};

void CopyValue(CItemObj* from, CItemObj* to, DWORD id)
{
    VARIANT Value;
    VariantInit(&Value);
    // An empty value is not copied, so what the item already holds under this id survives.
    if (GetPropById(from, id, &Value, 0) == S_OK && Value.vt != VT_EMPTY)
        SetPropById(to, id, &Value);
    VariantClear(&Value);
}

void CopyFromRecord(CItemObj* record, CItemObj* item, bool equal)
{
    WString Text;
    // The display name is taken only from a record that compares equal to the item. The other
    // properties are copied either way.
    if (equal && GetStringProp(record, DisplayNameId, Text) == 0)
        PutStringProp(item, Text.GetText(), DisplayNameId);
    for (DWORD Id : TextIds)
        if (GetStringProp(record, Id, Text) == 0)
            PutStringProp(item, Text.GetText(), Id);
    for (DWORD Id : UserIds) {
        // A user property has a number and a name; both are read together and written back as one
        // reference of the user type.
        LONG Number = 0;
        if (GetUserProp(record, Id, &Number, Text) == 0)
            PutReferenceProp(item, Text.GetText(), Number, Id, UserType);
    }
    for (DWORD Id : ValueIds)
        CopyValue(record, item, Id);
    LONG Base = 0;
    // The item's base type, not the record's, decides which class properties are copied.
    item->get_BaseTypeNum(&Base);
    for (const auto& C : ClassIds)
        if (C.Base == Base)
            for (DWORD Id : C.Ids)
                if (Id != 0)
                    CopyValue(record, item, Id);
}
}  // namespace

HRESULT LvLoadListFile(CItemObj* item, const WCHAR* file, LONG flags, IEnumObj** list)
{
    *list = NULL;
    LvComPtr<CEnumObj> Loaded;
    Loaded.Attach(CEnumObj::CEnumObjForItem(item, false));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Loaded.Get());
    LvBstr Path;
    Path.Attach(SysAllocString(file));
    LONG Result = 0;
    HRESULT Hr = Path.Get() != NULL ? Loaded->load(flags, Path.Get(), &Result) : E_OUTOFMEMORY;
    Path.Reset();
    // The load can succeed as a call and still report a problem in Result. Either one fails the
    // function, and the caller then gets NULL instead of a partly filled list.
    if (SUCCEEDED(Hr) && Result != 0)
        Hr = E_FAIL;
    LV_RETURN_IF_FAILED(Hr);
    *list = Loaded.Detach();
    return S_OK;
}

HRESULT LvLoadContainerRecord(const WCHAR* file, CItemObj* item, IItemObj** container, LONG* status)
{
    if (container != NULL)
        *container = NULL;
    LvComPtr<CItemObj> Record;
    {
        // The list ends with this block, so Record has to hold the item itself for everything that
        // follows.
        LvComPtr<IEnumObj> Records;
        HRESULT Hr = LvLoadListFile(item, file, LvLoadContainerOnly, Records.Put());
        if (FAILED(Hr)) {
            *status = LVOSTR_E_OPENFILE;
            return Hr;
        }
        Record.Assign(static_cast<CEnumObj*>(Records.Get())->FirstLive());
        // A file without a record is not an error: the item stays unchanged and *status is not
        // written.
        if (!Record)
            return S_FALSE;
    }
    // An item that already has parents in its header is updated property by property and gets the
    // record's parents. One with none takes over the record's info block as a whole.
    if (GetHeader(item, LvxAtParentCount, 4) != 0) {
        LONG Order = 0;
        // If the comparison itself fails, nothing is copied, yet the function still succeeds and
        // hands out the record.
        if (SUCCEEDED(item->Compare(static_cast<IItemObj*>(Record.Get()), CompareIdentity, &Order))) {
            CopyFromRecord(Record.Get(), item, Order == 0);
            LvComPtr<IDispatch> Parents;
            LONG Result = 0;
            if (SUCCEEDED(Record->EnumObjects(ParentsList, Parents.Put())) && Parents)
                item->AttachParents(Parents.Get(), &Result);
        }
    } else {
        SetInfoBlock(item, status, Record->m_infoBlock);
    }
    // Detach passes the reference on, so a caller that asked for the record has to release it.
    // Otherwise it is released on return.
    if (container != NULL)
        *container = static_cast<IItemObj*>(Record.Detach());
    return S_OK;
}
