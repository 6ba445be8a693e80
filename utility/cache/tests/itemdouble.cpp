// The item library as far as the hierarchy cache calls it, for the tests:
// an in-process server of the item library's class whose objects are item
// objects (IItemObj) or enumerators of them (IEnumObj), as asked. An item
// is the library's item object with the members the cache calls modelled
// here (so that every other member sits in its real slot); it keeps its
// record; its parents are the handle values of the record's
// parents property (0x400), rewritten from the parents list on every
// GetPropStruct. Its length is the number of attached children once a
// children list is attached, else the record's count field.
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoeditor.h"
#include "support/variantholder.h"
#include "utility/cache/itemcalls.h"

#include "items/itemobj.h"

#include <cstring>
#include <vector>

namespace {
// EnumObjects tests this by equality, not as a bit, so the value combined with another flag is
// refused with E_INVALIDARG.
constexpr LONG AttachedChildren = 0x20000000;

// A framework object that also answers IDispatch (with no type information).
template <class I, const IID& Iid> class Counted : public MyIUnknownImpl2<I, Iid> {
public:
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        this->AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

class DoubleEnum;

LONG TypeOf(IItemObj* Item)
{
    // The -1 survives if the getter fails without writing. It can't be mistaken for a type read
    // from a DoubleItem, which lies in 0 to 65535.
    LONG Type = -1;
    Item->get_TypeNum(&Type);
    return Type;
}

LONG HandleOf(IItemObj* Item)
{
    LONG Handle = -1;
    Item->get_HandleNum(&Handle);
    return Handle;
}

// An ordered list of items with one read position. The list owns one reference for each entry of
// Items, so code that pushes into Items directly must hand over a reference with the pointer.
class DoubleEnum final : public Counted<IEnumObj, IID_IEnumObj> {
public:
    ~DoubleEnum() override
    {
        for (IItemObj* Item : Items)
            Item->Release();
    }
    HRESULT get_Length(LONG* length) override
    {
        *length = (LONG)Items.size();
        return S_OK;
    }
    // As the library's enumerator: the last item comes with 259, and
    // after it there is no position.
    HRESULT reset(LONG* result) override
    {
        m_next = 0;
        *result = Items.empty() ? ERROR_NO_MORE_ITEMS : 0;
        return S_OK;
    }
    HRESULT Next(LONG* result, IDispatch** item) override
    {
        *item = NULL;
        // Reading past the end fails and leaves result unwritten. For two items: reset gives 0,
        // the first Next 0, the second 259, and a third call E_UNEXPECTED.
        if (m_next >= Items.size())
            return E_UNEXPECTED;
        // The caller gets a reference of its own while the list keeps its one. The position moves
        // first, so the result tells whether another item follows the one just returned.
        Items[m_next++]->QueryInterface(IID_IDispatch, (void**)item);
        *result = m_next < Items.size() ? 0 : ERROR_NO_MORE_ITEMS;
        return S_OK;
    }
    HRESULT newItem(IDispatch** item) override;
    // Finds the item by object pointer, not by type and handle, so another object with the same
    // record doesn't match. The outcome is in result, 0 for removed and 1 for not found; the call
    // itself returns S_OK either way.
    HRESULT RemoveItem(IDispatch* item, LONG* result) override
    {
        *result = 1;
        for (size_t I = 0; I < Items.size(); ++I) {
            if ((IDispatch*)Items[I] != item)
                continue;
            Items[I]->Release();
            Items.erase(Items.begin() + (ptrdiff_t)I);
            // Keeps the position on the same item once the later ones have moved down. With A, B,
            // C and A already read, m_next is 1; removing A puts B at index 0, and without the
            // decrement Next would skip to C.
            if (I < m_next)
                m_next--;
            *result = 0;
            break;
        }
        return S_OK;
    }
    // Counts the entries that name the given container as a parent, by asking each one through
    // IsChildOf. The middle argument is ignored.
    HRESULT GetLengthOf(IDispatch* item, LONG, LONG* count) override
    {
        *count = 0;
        for (IItemObj* Item : Items) {
            SHORT Is = 0;
            Item->IsChildOf(item, &Is);
            *count += Is != 0;
        }
        return S_OK;
    }
    HRESULT Attach(IDispatch* item, LONG* result) override
    {
        // The reference from QueryInterface becomes the list's own, so it isn't released here.
        // Duplicates aren't checked: an item attached twice has two entries, and RemoveItem takes
        // out the first.
        IItemObj* Item = NULL;
        *result = item->QueryInterface(IID_IItemObj, (void**)&Item) == S_OK ? 0 : 1;
        if (Item != NULL)
            Items.push_back(Item);
        return S_OK;
    }

    // Not called by the cache.
    HRESULT get_nextItem(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_NextPos(LONG*) override { return E_NOTIMPL; }
    HRESULT load(LONG, BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetNode(LONG, IDispatch**) override { return E_NOTIMPL; }
    HRESULT CopyTo(IDispatch*, LONG*) override { return E_NOTIMPL; }
    HRESULT get_flags(LONG*) override { return E_NOTIMPL; }
    HRESULT put_flags(LONG) override { return E_NOTIMPL; }
    HRESULT get_XMLDOM(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_XMLDOM(IDispatch*) override { return E_NOTIMPL; }
    HRESULT Sort(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT Clear(LONG*) override { return E_NOTIMPL; }
    HRESULT Attach2(IDispatch*, VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT GetNode2(BSTR, VARIANT, IDispatch**) override { return E_NOTIMPL; }

    std::vector<IItemObj*> Items;

private:
    // Index of the item Next returns; equal to Items.size() when the list is used up.
    size_t m_next = 0;
};

// Every item of an enumerator, with a reference each.
std::vector<IItemObj*> ItemsOf(IDispatch* list)
{
    std::vector<IItemObj*> Out;
    LvComPtr<IEnumObj> Enum;
    // NULL, or an object that isn't an enumerator, counts as an empty list.
    if (list == NULL || list->QueryInterface(IID_IEnumObj, Enum.PutVoid()) != S_OK)
        return Out;
    LONG Result = 0;
    // This moves the enumerator's own position, so a caller halfway through the same list loses
    // its place.
    Enum->reset(&Result);
    // The result is tested before each Next, so the last item, which arrives together with 259, is
    // still collected before the loop ends. An empty list gives 259 from reset and never enters
    // it.
    while (Result == 0) {
        LvComPtr<IDispatch> Got;
        if (FAILED(Enum->Next(&Result, Got.Put())) || Got.Get() == NULL)
            break;
        IItemObj* Item = NULL;
        Got->QueryInterface(IID_IItemObj, (void**)&Item);
        Got.Reset();
        if (Item != NULL)
            Out.push_back(Item);
    }
    return Out;
}

// The record bytes live in m_block, but m_parents decides who the parents are: the parents
// property inside m_block may be out of date, and Written replaces it in each copy that goes out.
class DoubleItem final : public CItemObj {
public:
    // The first four bytes of a record hold its size. Just the lowest one is set here, so the
    // header size has to fit in a byte.
    DoubleItem() : m_block(LvxEmptyBlockBytes, 0) { m_block[0] = LvxHeaderSize; }
    ~DoubleItem() override
    {
        SetParents({});
        if (m_children != NULL)
            m_children->Release();
    }

    HRESULT get_TypeNum(LONG* type) override
    {
        // The type is a 16-bit field widened without sign: 0xFFFF reads as 65535, not -1.
        WORD Type;
        memcpy(&Type, &m_block[LvxAtClass], 2);
        *type = Type;
        return S_OK;
    }
    HRESULT put_TypeNum(LONG type) override
    {
        // Higher bits are dropped, so 0x10001 is stored as type 1.
        WORD Type = (WORD)type;
        memcpy(&m_block[LvxAtClass], &Type, 2);
        return S_OK;
    }
    HRESULT get_HandleNum(LONG* handle) override { return Word(LvxAtId, handle); }
    HRESULT put_HandleNum(LONG handle) override
    {
        memcpy(&m_block[LvxAtId], &handle, 4);
        return S_OK;
    }
    HRESULT get_BaseTypeNum(LONG* type) override { return get_TypeNum(type); }
    HRESULT get_Parent(LONG* handle) override
    {
        *handle = m_parents.empty() ? 0 : HandleOf(m_parents[0]);
        return S_OK;
    }
    HRESULT get_ParentCount(LONG* count) override
    {
        *count = (LONG)m_parents.size();
        return S_OK;
    }
    HRESULT get_Length(LONG* length) override
    {
        if (m_children == NULL)
            return Word(LvxAtCount, length);
        // Walks the attached list anew on each call, so later additions count. The walk resets
        // that list's position and takes a reference on each child, dropped below.
        std::vector<IItemObj*> Children = ItemsOf(m_children);
        *length = (LONG)Children.size();
        for (IItemObj* Child : Children)
            Child->Release();
        return S_OK;
    }
    HRESULT put_LVServerMapId(LONG instance) override
    {
        m_mapId = instance;
        return S_OK;
    }
    HRESULT GetPropStruct(VARIANT* block) override
    {
        std::vector<BYTE> Record;
        HRESULT Hr = Written(Record);
        return SUCCEEDED(Hr) ? SafeArray_FromBytes(block, Record.data(), (ULONG)Record.size(), 4) : Hr;
    }
    HRESULT SetPropStruct(VARIANT block, LONG* result) override
    {
        *result = 1;
        // A refused block gives S_OK with result 1 and leaves the item as it was, so callers must
        // look at result as well as the HRESULT.
        if (block.vt != (VT_ARRAY | VT_UI1) || block.parray == NULL)
            return S_OK;
        const BYTE* Data = (const BYTE*)block.parray->pvData;
        DWORD Size;
        memcpy(&Size, Data, 4);
        // The size field must cover at least the header and stay within the array, whose elements
        // are single bytes.
        if (Size < LvxHeaderSize || Size > block.parray->rgsabound[0].cElements)
            return S_OK;
        m_block.assign(Data, Data + Size);
        m_block.resize(Size + 4);
        std::vector<IItemObj*> Parents;
        LvxInfoEditor* Editor = LvxInfoEditor_Open(m_block.data());
        LvxProperty* Property = Editor != NULL ? LvxInfoEditor_FindPropertyById(Editor, 0x400) : NULL;
        // A NULL from any of these steps carries through to Values and skips the loop, so a record
        // without the property ends up with no parents and still reports result 0.
        LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
        for (int I = 0; Values != NULL && I < LvxInfoEditor_ValueCount(Values); ++I) {
            int Class;
            DWORD Id;
            const WCHAR* Text;
            if (!LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, I), &Class, &Id, &Text))
                continue;
            // A parent is a fresh item that knows just its type and handle, not the real container
            // object. That is why IsChildOf compares numbers instead of pointers.
            auto* Parent = new DoubleItem;
            Parent->put_TypeNum(Class);
            Parent->put_HandleNum((LONG)Id);
            Parents.push_back(Parent);
        }
        LvxInfoEditor_Close(Editor);
        // SetParents takes references of its own, so the ones from creating the parents are
        // released right after.
        SetParents(Parents);
        for (IItemObj* Parent : Parents)
            Parent->Release();
        *result = 0;
        return S_OK;
    }
    HRESULT EnumObjects(LONG flags, IDispatch** items) override
    {
        *items = NULL;
        if (flags == AttachedChildren) {
            // With no list attached the call succeeds and items stays NULL. Otherwise the caller
            // gets the attached list itself, not a copy, and shares its position.
            if (m_children != NULL)
                m_children->QueryInterface(IID_IDispatch, (void**)items);
            return S_OK;
        }
        if (flags != ItemObjParents)
            return E_INVALIDARG;
        // The parents come in a new enumerator, so adding to it or removing from it leaves
        // m_parents alone; AttachParents brings a changed list back.
        auto* Parents = new DoubleEnum;
        for (IItemObj* Parent : m_parents) {
            // The enumerator releases its entries when destroyed, so each needs a reference beyond
            // the one m_parents holds.
            Parent->AddRef();
            Parents->Items.push_back(Parent);
        }
        *items = Parents;
        return S_OK;
    }
    HRESULT IsChildOf(IDispatch* container, SHORT* result) override
    {
        *result = 0;
        LvComPtr<IItemObj> Container;
        if (container->QueryInterface(IID_IItemObj, Container.PutVoid()) != S_OK)
            return E_NOINTERFACE;
        LONG Type = TypeOf(Container.Get()), Handle = HandleOf(Container.Get());
        Container.Reset();
        for (IItemObj* Parent : m_parents) {
            LONG ParentHandle = HandleOf(Parent);
            // A container of type 1 also matches a parent with handle 0, whatever that parent's
            // type: parent 5:0 makes the item a child of 1:50 but not of 2:50. An item without
            // parents is a child of nothing.
            if ((TypeOf(Parent) == Type && ParentHandle == Handle) || (Type == 1 && ParentHandle == 0))
                *result = 1;
        }
        return S_OK;
    }
    HRESULT CopyTo(IDispatch* item, LONG, LONG* result) override
    {
        *result = 1;
        LvComPtr<IItemObj> Target;
        if (item->QueryInterface(IID_IItemObj, Target.PutVoid()) != S_OK)
            return E_NOINTERFACE;
        LvVariant Block;
        // Copying by way of the record block brings the current parents along, since GetPropStruct
        // writes them in. An attached children list is not copied.
        HRESULT Hr = GetPropStruct(&Block.Value);
        if (SUCCEEDED(Hr))
            Hr = Target->SetPropStruct(Block.Value, result);
        return Hr;
    }
    HRESULT Attach(IDispatch* children, LONG* result) override
    {
        if (m_children != NULL)
            m_children->Release();
        // The list is shared, not copied, and held until another is attached or the item is
        // destroyed.
        m_children = children;
        m_children->AddRef();
        *result = 0;
        return S_OK;
    }
    HRESULT AttachParents(IDispatch* parents, LONG* result) override
    {
        // Takes the items out of the enumerator, so later changes to it have no effect here. NULL
        // clears the parents.
        std::vector<IItemObj*> Parents = ItemsOf(parents);
        SetParents(Parents);
        for (IItemObj* Parent : Parents)
            Parent->Release();
        *result = 0;
        return S_OK;
    }

private:
    HRESULT Word(DWORD at, LONG* out)
    {
        memcpy(out, &m_block[at], 4);
        return S_OK;
    }

    void SetParents(const std::vector<IItemObj*>& parents)
    {
        // New references come before the old are released: a parent in both lists might otherwise
        // be destroyed in between, if this item held its last reference.
        for (IItemObj* Parent : parents)
            Parent->AddRef();
        for (IItemObj* Parent : m_parents)
            Parent->Release();
        m_parents = parents;
    }

    // The record with the parents property written from the parents list.
    HRESULT Written(std::vector<BYTE>& record)
    {
        // The edit is made on a copy, so m_block stays unchanged. Serialise gets the address of
        // Block and may put another block there, so everything after it reads and frees Block as
        // it then stands.
        BYTE* Block = (BYTE*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, m_block.size());
        memcpy(Block, m_block.data(), m_block.size());
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        LvxProperty* Property = Editor != NULL ? LvxInfoEditor_Insert(Editor, 0x400) : NULL;
        LvxValueList* Values = Property != NULL ? LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues) : NULL;
        // Clears the values that came with the stored record; without this the old parents would
        // remain beside the current ones.
        if (Values != NULL)
            LvxInfoEditor_EmptyValueList(Editor, Values);
        for (IItemObj* Parent : m_parents)
            if (Values != NULL)
                LvxInfoEditor_AddText(Editor, Values, (WORD)TypeOf(Parent), (DWORD)HandleOf(Parent), u"");
        HRESULT Hr = Values != NULL ? LvxInfoEditor_Serialise(Editor, &Block) : E_OUTOFMEMORY;
        LvxInfoEditor_Close(Editor);
        if (SUCCEEDED(Hr)) {
            // The header repeats the parent count and the first parent's handle, so both are set
            // to agree with the property. Parents 5:12 and 5:30 give 2 and 12; no parents give 0
            // and 0.
            DWORD Size, Count = (DWORD)m_parents.size(), First = m_parents.empty() ? 0 : (DWORD)HandleOf(m_parents[0]);
            memcpy(&Size, Block, 4);
            memcpy(Block + LvxAtParentCount, &Count, 4);
            memcpy(Block + LvxAtFirstParent, &First, 4);
            record.assign(Block, Block + Size);
        }
        GlobalFree(Block);
        return Hr;
    }

    std::vector<BYTE> m_block;
    std::vector<IItemObj*> m_parents;
    IDispatch* m_children = NULL;
    LONG m_mapId = 0;
};

HRESULT DoubleEnum::newItem(IDispatch** item)
{
    auto* Item = new DoubleItem;
    // The list takes over the reference from creation; the caller's comes from the QueryInterface
    // below.
    Items.push_back(Item);
    return Item->QueryInterface(IID_IDispatch, (void**)item);
}

// Makes an item or an enumerator, as the caller asks.
class DoubleFactory final : public MyIClassFactoryNoAggrImpl<DoubleItem> {
public:
    HRESULT NewObject(REFIID riid, void** out) override
    {
        // One class id serves both kinds of object: a request for IEnumObj makes an enumerator,
        // and any other interface is asked of a new item.
        if (riid != IID_IEnumObj)
            return MyIClassFactoryNoAggrImpl<DoubleItem>::NewObject(riid, out);
        LvComPtr<DoubleEnum> Made;
        // Made owns the creation reference and drops it on return, leaving the caller's from
        // QueryInterface as the one that keeps the enumerator alive.
        Made.Attach(new DoubleEnum);
        HRESULT Hr = Made->QueryInterface(riid, out);
        return Hr;
    }
};
}

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return Module_DllMain(instance, reason, "ITEMDBL");
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    *ppv = NULL;
    if (rclsid != CLSID_ItemCat)
        return CLASS_E_CLASSNOTAVAILABLE;
    LvComPtr<DoubleFactory> Factory;
    Factory.Attach(new DoubleFactory);
    HRESULT Hr = Factory->QueryInterface(riid, ppv);
    return Hr;
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_ItemCat, u"Item library test double"); }
