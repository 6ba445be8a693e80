/*
 * Stands in for a shell folder, its context menu, its enumerator, its items and its server object,
 * all answering from fields that a test fills in beforehand. Item id lists are handled as byte
 * vectors: the KvtTest helpers build them and copy them into shell memory, and the folder finds a
 * child by comparing the first id of a list with its Children. Deeper lists are resolved by
 * passing the remainder on to the child folder. Menu commands, flag changes and object queries are
 * appended to vectors on the folder, where a test can read them back in order.
 */
#include "tests/tools/kvtfolderdouble.h"

#include "support/comroot.h"
#include "support/moduleids.h"
#include "support/shell/itemidlist.h"

#include <cstring>

// Joins the ids as they are and adds two zero bytes as end mark. No ids at all give just 00 00,
// the empty list.
KvtBytes KvtTest_List(const std::vector<KvtBytes>& ids)
{
    KvtBytes Out;
    for (const KvtBytes& Id : ids)
        Out.insert(Out.end(), Id.begin(), Id.end());
    Out.insert(Out.end(), {0, 0});
    return Out;
}

KvtBytes KvtTest_ListBytes(LPCITEMIDLIST list)
{
    // GetSize leaves the end mark out, hence the two bytes added here.
    return KvtBytes((const BYTE*)list, (const BYTE*)list + ItemIdList(list).GetSize(NULL) + 2);
}

// The caller owns the copy and gives it back with CoTaskMemFree.
LPITEMIDLIST KvtTest_Alloc(const KvtBytes& list)
{
    void* Copy = CoTaskMemAlloc(list.size());
    memcpy(Copy, list.data(), list.size());
    return (LPITEMIDLIST)Copy;
}

KvtBytes KvtTest_PlainId(const char* name)
{
    // Four bytes precede the name: the id's size in the first, then three zeros. "abc" becomes 07
    // 00 00 00 61 62 63. Since only the low size byte is set, the name may have at most 251
    // characters. Its terminator is not stored.
    KvtBytes Id(4 + strlen(name), 0);
    Id[0] = (BYTE)Id.size();
    memcpy(Id.data() + 4, name, strlen(name));
    return Id;
}

KvtBytes KvtTest_ComputerId()
{
    LPITEMIDLIST Computer = NULL;
    // A failure is reported as an empty vector, which a caller has to tell from a real id.
    if (FAILED(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &Computer)) || Computer == NULL)
        return {};
    KvtBytes Id = KvtTest_ListBytes(Computer);
    CoTaskMemFree(Computer);
    // Cuts off the end mark so that the id can be joined with others by KvtTest_List.
    Id.resize(Id.size() - 2);
    return Id;
}

namespace {

class IdEnum final : public MyIUnknownImpl2<IEnumIDList, IID_IEnumIDList> {
public:
    explicit IdEnum(std::vector<KvtBytes> ids) : m_ids(std::move(ids)) {}
    // Hands out one id per call, however many were asked for, as a list of its own with an end
    // mark. The caller frees it. fetched is written unconditionally, so it must not be NULL.
    HRESULT Next(ULONG, LPITEMIDLIST* out, ULONG* fetched) override
    {
        *fetched = 0;
        if (m_next >= m_ids.size())
            return S_FALSE;
        *out = KvtTest_Alloc(KvtTest_List({m_ids[m_next++]}));
        *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

private:
    std::vector<KvtBytes> m_ids;
    size_t m_next = 0;
};

// An item object that hands out its record through GetPropStruct (in out
// record, as the item library has it), with bytes after it that the record's
// own size leaves out.
class RecordItem final : public MyIUnknownImpl<IDispatch> {
public:
    explicit RecordItem(KvtBytes record) : m_record(std::move(record)) {}
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        // The comparison is case-sensitive, and this is the one name the item knows.
        if (std::u16string(names[0]) != u"GetPropStruct")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 7;
        return S_OK;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Takes exactly one argument, a VARIANT passed by reference, through which the record is
        // returned instead of through the result parameter.
        if (params == NULL || params->cArgs != 1 || params->rgvarg[0].vt != (VT_VARIANT | VT_BYREF))
            return DISP_E_BADPARAMCOUNT;
        VARIANT* Result = (VARIANT*)params->rgvarg[0].byref;
        // Frees whatever the caller's VARIANT held, so it must have been initialised before the
        // call.
        VariantClear(Result);
        SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, (ULONG)m_record.size() + 8);
        void* Data = NULL;
        SafeArrayAccessData(Array, &Data);
        // Fills the whole array first, then lays the record over its start. A 20-byte record gives
        // a 28-byte array whose last eight bytes are 0xEE, so code that goes by the array's length
        // instead of the record's own size shows up.
        memset(Data, 0xEE, m_record.size() + 8);
        memcpy(Data, m_record.data(), m_record.size());
        SafeArrayUnaccessData(Array);
        Result->vt = VT_ARRAY | VT_UI1;
        Result->parray = Array;
        return S_OK;
    }

private:
    KvtBytes m_record;
};

// The folder's context menu of one list: it takes the namespace's commands
// by number and notes them on the folder.
class ItemMenu final : public MyIUnknownImpl2<IContextMenu, IID_IContextMenu> {
public:
    // The folder is held as a bare pointer without a reference, so it must outlive the menu.
    ItemMenu(KvtFolderDouble* folder, KvtBytes list) : m_folder(folder), m_list(std::move(list)) {}
    HRESULT QueryContextMenu(HMENU, UINT, UINT, UINT, UINT) override { return E_NOTIMPL; }
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        // Only verbs given as numbers are taken; IS_INTRESOURCE turns away a pointer to a verb's
        // name.
        if (info == NULL || !IS_INTRESOURCE(info->lpVerb))
            return E_INVALIDARG;
        UINT Command = (UINT)(UINT_PTR)info->lpVerb;
        switch (Command) {
        case KvtCommandPrint:
        case KvtCommandCopy:
        case KvtCommandCopyUrl:
        case KvtCommandProperties:
        case KvtCommandBrowse: break;
        default: return E_INVALIDARG;
        }
        // Reached for the five listed commands only, so a refused one leaves no entry.
        m_folder->Commands.push_back({Command, m_list, info->cbSize, info->hwnd});
        return S_OK;
    }
    HRESULT GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) override { return E_NOTIMPL; }

private:
    KvtFolderDouble* m_folder;
    KvtBytes m_list;
};

}  // namespace

HRESULT KvtServerDouble::QueryInterface(REFIID riid, void** out)
{
    // All three interfaces are answered with the same pointer, so an IServer client gets the plain
    // IDispatch methods.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IServer)
        return *out = NULL, E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
}

HRESULT KvtServerDouble::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids)
{
    if (std::u16string(names[0]) != u"LumavaultAddress")
        return DISP_E_UNKNOWNNAME;
    ids[0] = 3;
    return S_OK;
}

HRESULT KvtServerDouble::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*)
{
    // The id is not looked at: any Invoke gives the address. The caller frees the string, and
    // result must not be NULL.
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(Address.c_str());
    return S_OK;
}

HRESULT KvtFolderDouble::QueryInterface(REFIID riid, void** out)
{
    // Each cast picks the base whose method table the caller expects. IUnknown goes by way of
    // IShellFolder every time, as COM wants one identity per object.
    if (riid == IID_IUnknown || riid == IID_IShellFolder)
        *out = static_cast<IShellFolder*>(this);
    else if (Kvt && riid == IID_ILvKvtFolder)
        *out = static_cast<ILvKvtFolder*>(this);
    else
        return *out = NULL, E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT KvtFolderDouble::EnumObjects(HWND, DWORD flags, IEnumIDList** out)
{
    // Noted before the failure check, so a refused enumeration leaves its flags too.
    EnumFlags = flags;
    *out = NULL;
    if (FAILED(EnumResult))
        return EnumResult;
    // The enumerator gets its own copy of the ids; changing Children afterwards does not affect
    // it.
    std::vector<KvtBytes> Ids;
    for (auto& Child : Children)
        Ids.push_back(Child.first);
    *out = new IdEnum(Ids);
    return S_OK;
}

KvtFolderDouble* KvtFolderDouble::ChildOf(LPCITEMIDLIST list, bool* found)
{
    *found = false;
    KvtBytes First = KvtTest_ListBytes(list);
    // Keeps the first id only, its size being the first two bytes, low byte first: 07 01 is 263.
    // An empty list is just its two-byte end mark and is left alone.
    if (First.size() > 2)
        First.resize(First[0] | First[1] << 8);
    for (auto& Child : Children)
        if (Child.first == First) {
            *found = true;
            return Child.second;
        }
    return NULL;
}

HRESULT KvtFolderDouble::BindToObject(LPCITEMIDLIST list, void* context, REFIID riid, void** out)
{
    *out = NULL;
    bool Found = false;
    KvtFolderDouble* Child = ChildOf(list, &Found);
    // An unknown id and a child that is no folder both end here.
    if (Child == NULL)
        return E_FAIL;
    // Steps over the first id within the caller's own list, without a copy. For A then B, this
    // folder finds A, A finds B, and B, with nothing left but the end mark, answers the
    // QueryInterface.
    LPCITEMIDLIST Rest = (LPCITEMIDLIST)((const BYTE*)list + (((const BYTE*)list)[0] | ((const BYTE*)list)[1] << 8));
    if (ItemIdList(Rest).GetSize(NULL) != 0)
        return Child->BindToObject(Rest, context, riid, out);
    return Child->QueryInterface(riid, out);
}

HRESULT KvtFolderDouble::GetUIObjectOf(HWND, UINT count, LPCITEMIDLIST* lists, REFIID riid, UINT*, void** out)
{
    *out = NULL;
    // Menus are made for a single list. Their commands are recorded on this folder, not on the
    // child the list names.
    if (riid != IID_IContextMenu || count != 1 || lists == NULL)
        return E_NOINTERFACE;
    *out = static_cast<IContextMenu*>(new ItemMenu(this, KvtTest_ListBytes(lists[0])));
    return S_OK;
}

HRESULT KvtFolderDouble::GetDisplayNameOf(LPCITEMIDLIST list, DWORD, STRRET* name)
{
    bool Found = false;
    KvtFolderDouble* Child = ChildOf(list, &Found);
    if (Child == NULL)
        return E_FAIL;
    // Counts the terminator as well: "Lumavault" takes 10 characters, 20 bytes. The caller frees
    // the copy with CoTaskMemFree.
    size_t Bytes = (Child->Name.size() + 1) * sizeof(WCHAR);
    name->uType = STRRET_WSTR;
    name->pOleStr = (LPWSTR)CoTaskMemAlloc(Bytes);
    memcpy(name->pOleStr, Child->Name.c_str(), Bytes);
    return S_OK;
}

HRESULT KvtFolderDouble::GetFolderFlags(DWORD* flags)
{
    *flags = FolderFlags;
    return S_OK;
}

HRESULT KvtFolderDouble::SetFolderFlags(DWORD flags)
{
    FolderFlags = flags;
    // FolderFlags holds just the latest value; this keeps the whole sequence.
    FlagsSet.push_back(flags);
    return S_OK;
}

HRESULT KvtFolderDouble::BindToKvtFolder(LPCITEMIDLIST, ILvKvtFolder** folder)
{
    *folder = NULL;
    if (BindFails)
        return E_FAIL;
    // The list is ignored: the folder hands out itself, with a reference for the caller.
    AddRef();
    *folder = this;
    return S_OK;
}

HRESULT KvtFolderDouble::BindToItem(LPCITEMIDLIST, IDispatch** item)
{
    *item = ItemRecord.empty() ? NULL : new RecordItem(ItemRecord);
    return ItemRecord.empty() ? E_FAIL : S_OK;
}

HRESULT KvtFolderDouble::GetProperty(LONG id, VARIANT* value)
{
    VariantInit(value);
    // Numbers are searched first, so an id present in both maps comes back as VT_I4. An id in
    // neither leaves value empty.
    auto Number = Numbers.find(id);
    if (Number != Numbers.end()) {
        value->vt = VT_I4;
        value->lVal = Number->second;
        return S_OK;
    }
    auto Text = Texts.find(id);
    if (Text == Texts.end())
        return E_INVALIDARG;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(Text->second.c_str());
    return S_OK;
}

HRESULT KvtFolderDouble::GetIdList(LPITEMIDLIST* list)
{
    *list = IdList.empty() ? NULL : KvtTest_Alloc(IdList);
    return IdList.empty() ? E_FAIL : S_OK;
}

HRESULT KvtFolderDouble::GetServerObject(REFIID iid, void** server)
{
    *server = NULL;
    // The reference comes from the server's own QueryInterface.
    return Server != NULL ? Server->QueryInterface(iid, server) : E_NOTIMPL;
}

HRESULT KvtFolderDouble::GetObjectIdList(HWND owner, LONG type, DWORD handle, IDispatch* server,
                                         LPITEMIDLIST* list, LPITEMIDLIST* absolute, LONG* status)
{
    // Recorded before anything can fail. The server pointer is kept without a reference, so it
    // serves for comparison only.
    ObjectQueries.push_back({owner, type, handle, server});
    *list = NULL;
    if (absolute != NULL)
        *absolute = NULL;
    *status = ObjectStatus;
    if (ObjectList.empty())
        return E_FAIL;
    *list = KvtTest_Alloc(KvtTest_List({ObjectList}));
    if (absolute != NULL) {
        // Without an absolute list the folder counts as the root, and the absolute answer equals
        // the relative one.
        KvtBytes Whole = IdList.empty() ? KvtBytes{0, 0} : IdList;
        // Goes in ahead of the end mark, so A 00 00 becomes A, object, 00 00.
        Whole.insert(Whole.end() - 2, ObjectList.begin(), ObjectList.end());
        *absolute = KvtTest_Alloc(Whole);
    }
    return S_OK;
}
