// The item library as far as the gateway calls it, for the tests: an
// in-process server of its item class and its enumerator class, both driven
// through IDispatch by member name. An item keeps what it is given (its
// properties, custom properties, packed record and a file's Path) and hands
// its record out again; an enumerator loads its items from an item list,
// one per record, from a file or a stream. An item of a list answers its
// class, number, title and MIME type from its record until they are put.
#include "gateway/content/itemlibrary.h"

#include "support/classfactory.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"

#include <map>
#include <string>
#include <vector>

namespace {

// Member names and their ids; the names are found without regard to case.
const WCHAR* const Names[] = {u"TypeNum", u"HandleNum", u"ParentTypeNum", u"ParentHandleNum", u"Data", u"Title",
                              u"Options", u"Server", u"LVGatewayMode", u"CustomProp", u"EnumObjects",
                              u"SetPropStruct", u"RecordSize", u"flags", u"load", u"reset", u"Next",
                              u"RemoveItem", u"Length", u"Source", u"Path", u"MimeType", u"BaseTypeNum",
                              u"Handle", u"GetPropStruct"};

// Must stay in the order of Names, because GetIDsOfNames hands out a name's index as its id and
// Invoke compares that with these values. Both run from TypeNum at 0 to GetPropStruct at 24.
enum Member { TypeNum, HandleNum, ParentTypeNum, ParentHandleNum, Data, Title, Options, Server, GatewayMode,
              CustomProp, EnumObjects, SetPropStruct, RecordSize, Flags, Load, Reset, Next, RemoveItem, Length,
              Source, Path, MimeType, BaseTypeNum, Handle, GetPropStruct };

// A dispatch object of our own names; the arguments come last first.
template <typename I, const IID& Iid> class NamedDispatch : public MyIUnknownImpl2<I, Iid> {
public:
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        // The caller gets a reference of its own, as COM requires of a query that succeeds.
        this->AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks up one name per call; with a count other than 1 the loop does not run and the name is
    // reported as unknown.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        for (DISPID i = 0; count == 1 && i < (DISPID)(sizeof Names / sizeof Names[0]); i++) {
            if (_wcsicmp(names[0], Names[i]) == 0) {
                ids[0] = i;
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
};

// Adds no methods to IDispatch. It only gives the implementation template an interface with an id
// of its own.
struct IDoubleObject : IDispatch {};
const IID IID_IDoubleObject = {0x5E1A7C20, 0x2F3B, 0x4C8D, {0x9E, 0x11, 0x6A, 0x0B, 0x3C, 0x4D, 0x5E, 0x6F}};

class DoubleEnum;

// Holds two sources of answers, the values that were put and the packed record. Invoke prefers a
// value and turns to the record only for the few members it can read from there.
class DoubleItem final : public NamedDispatch<IDoubleObject, IID_IDoubleObject> {
public:
    // The item library's item interface is this same dispatch interface.
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        return NamedDispatch::FindExtraInterface(riid == IID_IItemObj ? IID_IDispatch : riid, out);
    }
    ~DoubleItem() override
    {
        // The map frees its nodes but knows nothing of what a VARIANT owns, so strings and
        // references are released here.
        for (auto& Entry : Values)
            VariantClear(&Entry.second);
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

    // Keyed by the spelling in Names, or by "custom:" and the name for custom properties. A key
    // used for the first time gets a zeroed VARIANT, which is VT_EMPTY, so clearing it before a
    // copy does no harm.
    std::map<std::u16string, VARIANT> Values;
    std::vector<BYTE> Record;
};

// Both bases bring their own IUnknown methods. The overrides below send them to one
// implementation, so a reference taken through either interface counts for the same object.
class DoubleEnum final : public NamedDispatch<IDoubleObject, IID_IDoubleObject>, public IPersistStream {
public:
    ~DoubleEnum() override
    {
        for (DoubleItem* Item : Items)
            Item->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        // Answered here because the stream interface is the second base: its pointer differs from
        // the dispatch one and needs its own cast.
        if (riid == IID_IPersistStream || riid == IID_IPersist) {
            *out = static_cast<IPersistStream*>(this);
            AddRef();
            return S_OK;
        }
        return NamedDispatch::QueryInterface(riid, out);
    }
    ULONG AddRef() override { return NamedDispatch::AddRef(); }
    ULONG Release() override { return NamedDispatch::Release(); }
    HRESULT GetClassID(CLSID* id) override
    {
        *id = CLSID_ItemCat;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        std::string Bytes;
        char Chunk[4096];
        ULONG Read = 0;
        // Reads until nothing more comes. A read that fails ends the loop in the same way, and
        // what was collected so far is parsed.
        while (SUCCEEDED(stream->Read(Chunk, sizeof Chunk, &Read)) && Read > 0)
            Bytes.append(Chunk, Read);
        return TakeRecords(Bytes) ? S_OK : E_UNEXPECTED;
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

    // One item per record; FALSE for a list whose sizes run past its end.
    bool TakeRecords(const std::string& bytes)
    {
        size_t At = 0;
        // A size word needs 4 bytes; one to three bytes left at the end are passed over without an
        // error.
        while (At + 4 <= bytes.size()) {
            // The first word of a record is its size, itself included. With records of 40 and 60
            // bytes and then a zero word, items start at 0 and 40 and the loop stops at 100.
            DWORD Size = Lvx_Get32((const BYTE*)bytes.data() + At);
            if (Size == 0)
                break;
            // Compared with what is left rather than by adding to At, so a huge size cannot wrap
            // round. Items taken before the bad record stay in the list.
            if (Size < 4 || Size > bytes.size() - At)
                return false;
            auto* Item = new DoubleItem;
            Item->Record.assign(bytes.begin() + (long)At, bytes.begin() + (long)(At + Size));
            // Added without an AddRef: the list keeps the item's first reference, which the
            // destructor or RemoveItem releases.
            Items.push_back(Item);
            At += Size;
        }
        return true;
    }

    std::vector<DoubleItem*> Items;
    // Index of the item Next hands out next. When it equals the number of items, the list is used
    // up.
    size_t Cursor = 0;
    LONG FlagWord = 0;
    std::u16string From;
};

// Counts as rgvarg does, so 0 is the last argument of the call.
LONG* LongOut(DISPPARAMS* params, UINT fromLast)
{
    return (LONG*)params->rgvarg[fromLast].byref;
}

// The members with arguments of their own are handled first. What is left is treated as a plain
// property: a put stores it by name, a get looks it up. The order matters, because a call whose
// shape fits none of the first branches goes on to the later ones.
HRESULT DoubleItem::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*)
{
    UINT N = params != NULL ? params->cArgs : 0;
    // A property put with two index arguments, which is why three arguments arrive.
    if (id == CustomProp && (flags & DISPATCH_PROPERTYPUT) && N == 3) {
        // (name, type) = value; the value comes first.
        std::u16string Key = std::u16string(u"custom:") + params->rgvarg[2].bstrVal;
        VariantClear(&Values[Key]);
        return VariantCopy(&Values[Key], &params->rgvarg[0]);
    }
    if (id == EnumObjects && N == 1) {
        auto* Children = new DoubleEnum;
        Children->FlagWord = params->rgvarg[0].lVal;
        // The index operator adds an empty entry when the property was not put; its type is then
        // not VT_BSTR and the source becomes an empty string.
        VARIANT& Tree = Values[u"custom:LVXAttrib DocumentTree"];
        Children->From = Tree.vt == VT_BSTR ? Tree.bstrVal : u"";
        result->vt = VT_DISPATCH;
        // The new enumerator's first reference passes to the caller. It holds no items until it is
        // loaded.
        result->pdispVal = Children;
        return S_OK;
    }
    // (record) with the result word as the call's result, as the item
    // library has it.
    if (id == SetPropStruct && N == 1) {
        const VARIANT& Block = params->rgvarg[0];
        if (Block.vt != (VT_ARRAY | VT_UI1) || Block.parray == NULL)
            return E_INVALIDARG;
        void* Bytes = NULL;
        SafeArrayAccessData(Block.parray, &Bytes);
        // The length comes from the block itself, so the bytes of the array beyond it are not
        // kept.
        DWORD Size = LvxInfoBlock_Size((const BYTE*)Bytes);
        Record.assign((const BYTE*)Bytes, (const BYTE*)Bytes + Size);
        SafeArrayUnaccessData(Block.parray);
        if (result != NULL) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }
    if (id == RecordSize && (flags & DISPATCH_PROPERTYGET)) {
        result->vt = VT_I4;
        result->lVal = (LONG)Record.size();
        return S_OK;
    }
    if (id == GetPropStruct && N == 1 && params->rgvarg[0].vt == (VT_VARIANT | VT_BYREF)) {
        // (in out record); an item without a record of its own hands out an
        // empty one, as a blank item object does.
        VARIANT* Out = (VARIANT*)params->rgvarg[0].byref;
        VariantClear(Out);
        BYTE* Empty = NULL;
        // The empty record is built only when the item has none, and is freed below once the
        // variant has been made from it.
        if (Record.empty() && FAILED(LvxInfo_NewEmpty(&Empty)))
            return E_OUTOFMEMORY;
        HRESULT Hr = LvxInfoBlock_ToVariant(Record.empty() ? Empty : Record.data(), Out);
        if (Empty != NULL)
            GlobalFree(Empty);
        return Hr;
    }
    // Ids up to RemoveItem pass, and after it only the five listed. Source is turned away here,
    // and so is a GetPropStruct whose argument was not a VARIANT by reference.
    if (id > RemoveItem && id != Length && id != Path && id != MimeType && id != BaseTypeNum && id != Handle)
        return DISP_E_MEMBERNOTFOUND;
    std::u16string Key = Names[id];
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        VariantClear(&Values[Key]);
        return VariantCopy(&Values[Key], &params->rgvarg[0]);
    }
    auto Found = Values.find(Key);
    // A value that was put wins over the record. The size test makes sure that the type at offset
    // 6 and the number at offset 32 lie within the record before they are read.
    if (Found == Values.end() && Record.size() >= 40 &&
        (id == TypeNum || id == HandleNum || id == MimeType || id == Title)) {
        if (id == MimeType || id == Title) {
            WString Text;
            LvxInfo_GetPropertyText(Record.data(), id == Title ? 0x2 : 0x80000004, Text);
            result->vt = VT_BSTR;
            // A text the record lacks is answered with an empty string, so the caller gets a BSTR
            // in either case.
            result->bstrVal = SysAllocString(Text.GetText() != NULL ? Text.GetText() : u"");
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = id == TypeNum ? (LONG)Lvx_Get16(Record.data() + 6) : (LONG)Lvx_Get32(Record.data() + 32);
        return S_OK;
    }
    // A property that was not put reads as the number 0 with S_OK, for text members too.
    if (Found == Values.end()) {
        result->vt = VT_I4;
        result->lVal = 0;
        return S_OK;
    }
    // A copy, so the caller can clear its result without touching the stored value.
    return VariantCopy(result, &Found->second);
}

HRESULT DoubleEnum::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*)
{
    UINT N = params != NULL ? params->cArgs : 0;
    switch (id) {
    case Member::Flags:
        if (flags & DISPATCH_PROPERTYPUT) {
            FlagWord = params->rgvarg[0].lVal;
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = FlagWord;
        return S_OK;
    case Member::Source:
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(From.c_str());
        return S_OK;
    case Member::Length:
        result->vt = VT_I4;
        result->lVal = (LONG)Items.size();
        return S_OK;
    case Member::Load: {
        // (flags, path, out result), typed as the library's enumerator
        // takes them: 2 and S_FALSE for a missing file.
        if (N != 3)
            return DISP_E_BADPARAMCOUNT;
        // The arguments come last first: rgvarg[2] holds the flags, rgvarg[1] the path and
        // rgvarg[0] the place for the result.
        if (params->rgvarg[2].vt != VT_I4 || params->rgvarg[1].vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        // Taken over before the file is opened, so the flags change even when the file is missing.
        FlagWord = params->rgvarg[2].lVal;
        HANDLE File = CreateFileW(params->rgvarg[1].bstrVal, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                                  NULL);
        if (File == INVALID_HANDLE_VALUE) {
            *LongOut(params, 0) = 2;
            return S_FALSE;
        }
        std::string Bytes;
        char Chunk[4096];
        DWORD Read = 0;
        while (ReadFile(File, Chunk, sizeof Chunk, &Read, NULL) && Read > 0)
            Bytes.append(Chunk, Read);
        CloseHandle(File);
        *LongOut(params, 0) = TakeRecords(Bytes) ? 0 : -230;
        // A broken list gives S_FALSE with -230 in the result, so a caller must look at more than
        // SUCCEEDED.
        return *LongOut(params, 0) == 0 ? S_OK : S_FALSE;
    }
    case Member::Reset:
        // Moves only the position; the items stay loaded.
        Cursor = 0;
        return S_OK;
    case Member::Next: {
        // (out end, out item): as the library's enumerator, the last item
        // comes with 259 and there is no position after it.
        IDispatch** Item = (IDispatch**)params->rgvarg[0].byref;
        *Item = NULL;
        // With two items, the first call gives item 0 and 0, the second item 1 and 259, and a
        // third ends here with a null item and an error.
        if (Cursor >= Items.size())
            return E_UNEXPECTED;
        *Item = Items[Cursor++];
        (*Item)->AddRef();
        *LongOut(params, 1) = Cursor < Items.size() ? 0 : ERROR_NO_MORE_ITEMS;
        return S_OK;
    }
    // The result is 1 until the item is found in the list, then 0. Items are compared by address.
    case Member::RemoveItem: {
        IDispatch* Item = params->rgvarg[1].pdispVal;
        *LongOut(params, 0) = 1;
        for (size_t i = 0; i < Items.size(); i++) {
            if (Items[i] == Item) {
                Items[i]->Release();
                Items.erase(Items.begin() + (long)i);
                // Keeps the position on the same item. With A, B and C and the cursor at 2,
                // removing A moves C to index 1, and the cursor follows; removing C itself leaves
                // the cursor alone.
                if (Cursor > i)
                    Cursor--;
                *LongOut(params, 0) = 0;
            }
        }
        return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "GATEWAYITEMS"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    // Any other class id goes to the enumerator's factory call, which gets both its own id and the
    // one asked for.
    if (c == CLSID_ItemObj)
        return Module_GetClassObject<DoubleItem>(CLSID_ItemObj, c, i, o);
    return Module_GetClassObject<DoubleEnum>(CLSID_ItemCat, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    HRESULT Hr = Module_RegisterServer(CLSID_ItemObj, u"Item objects (test double)");
    // The second class is registered only after the first succeeded; otherwise the first error is
    // returned.
    return SUCCEEDED(Hr) ? Module_RegisterServer(CLSID_ItemCat, u"Item enumerators (test double)") : Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT Hr = Module_UnregisterServer(CLSID_ItemObj);
    // Stops in the same way: when removing the item class fails, the enumerator class stays
    // registered.
    return SUCCEEDED(Hr) ? Module_UnregisterServer(CLSID_ItemCat) : Hr;
}
