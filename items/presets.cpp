/*
 * Reads a server's presets, the personal switch and the default choice from one custom property
 * through late-bound calls, and writes the last two back. AddItemObject comes first: it fixes the
 * server and marks the list for loading. ReloadIfNeeded does that load at the next get_Length,
 * reset or property access, while get_nextItem, get_NextPos and Next walk what is already in the
 * list without loading. Both setters go through StoreNumber and change the members only after the
 * server accepted the new number.
 */
#include "items/presets.h"

#include "items/collectionenum.h"

#include "xml/domaccess.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

namespace {

constexpr LONG ServerBaseType = 1;
constexpr LONG DocumentBaseType = 3;
constexpr LONG MailMessageBaseType = 19;
constexpr int GroupClass = 15;
// The switch and the default preset's number share one stored value: 0x80000003 means personal
// presets on and preset 3 as the default.
constexpr DWORD PersonalPresetBit = 0x80000000;
constexpr DWORD DefaultPresetBits = 0xFF;

// The caller frees the string. An empty text still gives an allocated BSTR, so NULL from
// SysAllocString means only that memory ran out.
HRESULT TextOut(const std::u16string& text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocString(text.c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// The VARIANT borrows the BSTR. Its maker still frees it, so the string must outlive the call and
// this VARIANT must not be cleared.
VARIANT TextArgument(BSTR text)
{
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_BSTR;
    Argument.bstrVal = text;
    return Argument;
}

// One "classificationdata" element as a preset.
CPreset* ReadPreset(CSafeXmlDomElement& element, DWORD number)
{
    auto* Preset = new (std::nothrow) CPreset;
    if (Preset == NULL)
        return NULL;
    // The stored XML carries no number that is read here; the caller passes the element's
    // position.
    Preset->m_number = number;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"NAME")) {
            Preset->m_name = Child.GetText() != NULL ? Child.GetText() : u"";
        } else if (Child.IsNamed(u"LVREF")) {
            WString Handle;
            // Without a readable handle m_ownerHandle stays empty, and get_DisplayName then gives
            // the bare name.
            if (Child.GetHandle(Handle))
                Preset->m_ownerHandle = Handle.GetText() != NULL ? Handle.GetText() : u"";
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Owner) {
                if (Owner.IsNamed(u"DISPLAYNAME"))
                    Preset->m_ownerDisplayName = Owner.GetText() != NULL ? Owner.GetText() : u"";
                return true;
            });
        }
        return true;
    });
    return Preset;
}

}  // namespace

// ---- CPreset ----

HRESULT CPreset::get_DisplayName(BSTR* pVal)
{
    // A preset owned by a group shows its owner in front: owner "Sales" and name "Invoice" give
    // "(Sales)Invoice". The empty check comes first so that no handle is parsed from an empty
    // string.
    if (!m_ownerHandle.empty() && LVXITEM_StringHandle(m_ownerHandle.c_str()).GetType() == GroupClass)
        return TextOut(u"(" + m_ownerDisplayName + u")" + m_name, pVal);
    return TextOut(m_name, pVal);
}

HRESULT CPreset::get_RecordType(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_recordType;
    return S_OK;
}

HRESULT CPreset::get_LVOwnerHandle(BSTR* pVal) { return TextOut(m_ownerHandle, pVal); }
HRESULT CPreset::get_Name(BSTR* pVal) { return TextOut(m_name, pVal); }

// ---- CEnumPresets ----

CEnumPresets::~CEnumPresets()
{
    m_presets.DeleteAll();
    // The default preset carries a reference of its own besides the list's, so emptying the list
    // does not release it.
    if (m_defaultPreset != NULL)
        m_defaultPreset->Release();
    if (m_server != NULL)
        m_server->Release();
}

// Goes from the server to its "UserInfo" collection, loads that, and finds "presets" in it. Both
// results are NULL on every failure, since they are filled only after the last check.
HRESULT CEnumPresets::OpenPresets(IDispatch** collection, IDispatch** property)
{
    *collection = *property = NULL;
    if (m_server == NULL)
        return E_UNEXPECTED;
    LvBstr Name(u"UserInfo");
    LvVariant Collection, Loaded, Property;
    LV_RETURN_IF_FAILED(Dispatch_CallByName(m_server, u"CustomProps", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                            {TextArgument(Name.Get())}, Collection.Put()));
    if (Collection.Value.vt != VT_DISPATCH || Collection.Value.pdispVal == NULL)
        return E_FAIL;
    LV_RETURN_IF_FAILED(Dispatch_CallByName(Collection.Value.pdispVal, u"Load", DISPATCH_METHOD, {}, Loaded.Put()));
    LvBstr Id(u"presets");
    LV_RETURN_IF_FAILED(
        Dispatch_CallByName(Collection.Value.pdispVal, u"Find", DISPATCH_METHOD, {TextArgument(Id.Get())}, Property.Put()));
    if (Property.Value.vt != VT_DISPATCH || Property.Value.pdispVal == NULL)
        return E_FAIL;
    // The local variants drop their references on return, so the caller is handed separate ones.
    LvComPtr<IDispatch>(Collection.Value.pdispVal).CopyTo(collection);
    LvComPtr<IDispatch>(Property.Value.pdispVal).CopyTo(property);
    return S_OK;
}

// Loads at most once for each time AddItemObject sets the flag. The number and the text are
// fetched first and parsed afterwards.
HRESULT CEnumPresets::ReloadIfNeeded()
{
    if (!m_reloadNeeded)
        return S_OK;
    m_reloadNeeded = false;
    LvVariant Number, Text;
    HRESULT Hr;
    {
        // The inner scope lets go of both server objects before the parsing starts; Number and
        // Text live outside it because they are still needed.
        LvComPtr<IDispatch> Collection, Property;
        LV_RETURN_IF_FAILED(OpenPresets(Collection.Put(), Property.Put()));
        Hr = Dispatch_GetProperty(Property.Get(), u"Flags", VT_I4, Number.Put());
        if (Hr == S_OK)
            Hr = Dispatch_GetProperty(Property.Get(), u"Value", VT_BSTR, Text.Put());
    }
    // Only S_OK counts as a value. Another success code becomes E_FAIL, so that callers testing
    // with FAILED do not take it for a finished load.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_FAIL;
    DWORD Value = (DWORD)Number.Value.lVal;
    // Set before the text is parsed, so the switch holds even when the text yields no presets.
    m_usePersonalPreset = (Value & PersonalPresetBit) ? VARIANT_TRUE : VARIANT_FALSE;
    // The stored text is a run of sibling elements. loadXML wants a single root, which the wrapper
    // supplies.
    std::u16string Wrapped = u"<classificationdatalist>" +
                             std::u16string(Text.Value.bstrVal != NULL ? Text.Value.bstrVal : u"") +
                             u"</classificationdatalist>";
    IXMLDOMElement* Root = NULL;
    {
        LvComPtr<IXMLDOMDocument> Document;
        if (FAILED(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                    Document.PutVoid())))
            return S_OK;
        LvBstr Source(Wrapped.c_str());
        VARIANT_BOOL Loaded = VARIANT_FALSE;
        // A text that does not parse gives no presets.
        if (Source.Get() != NULL && Document->loadXML(Source.Get(), &Loaded) == S_OK && Loaded != VARIANT_FALSE)
            Document->get_documentElement(&Root);
    }
    CSafeXmlDomElement List(Root);
    DWORD Count = 0;
    // Presets are numbered from 1 in document order, and other elements do not use up a number.
    // With a stored number of 0x80000002 the second CLASSIFICATIONDATA element becomes the
    // default.
    XmlDom_ForEachChild(List, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"CLASSIFICATIONDATA"))
            return true;
        LvComPtr<CPreset> Preset;
        Preset.Attach(ReadPreset(Child, ++Count));
        if (!Preset)
            return false;
        // The stored default has 8 bits, so only presets 1 to 255 can match; 0 matches none.
        if (SUCCEEDED(m_presets.Add(Preset.Get())) && Preset->m_number == (Value & DefaultPresetBits) &&
            m_defaultPreset == NULL)
            Preset.CopyTo(&m_defaultPreset);
        return true;
    });
    return S_OK;
}

HRESULT CEnumPresets::get_Length(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    return LvCollection_Length(m_presets, pVal);
}

HRESULT CEnumPresets::reset(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    return LvCollection_Reset(m_presets, pRes);
}

HRESULT CEnumPresets::get_nextItem(IPreset** ppPreset) { return LvCollection_NextItem(m_presets, ppPreset); }
HRESULT CEnumPresets::get_NextPos(LONG* pVal) { return LvCollection_NextPos(m_presets, pVal); }
HRESULT CEnumPresets::Next(LONG* pRes, IPreset** ppPreset) { return LvCollection_Next(m_presets, pRes, ppPreset); }

// The first accepted item decides the server. Later items add nothing to the list and are only
// checked to come from that same server.
HRESULT CEnumPresets::AddItemObject(IDispatch* pItemObj)
{
    if (pItemObj == NULL)
        return E_POINTER;
    LvComPtr<IDispatch> Server;
    {
        LvComPtr<IItemObj> Item;
        LV_RETURN_IF_FAILED(pItemObj->QueryInterface(IID_IItemObj, Item.PutVoid()));
        // Starting at 0, which is none of the accepted types, makes an item that does not give its
        // type end in E_INVALIDARG.
        LONG BaseType = 0;
        Item->get_BaseTypeNum(&BaseType);
        if (BaseType != ServerBaseType && BaseType != DocumentBaseType && BaseType != MailMessageBaseType)
            return E_INVALIDARG;
        LV_RETURN_IF_FAILED(Item->get_Server(Server.Put()));
    }
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Server.Get());
    LvVariant Id;
    HRESULT Hr = Dispatch_GetProperty(Server.Get(), u"InstanceId", VT_I4, Id.Put());
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_FAIL;
    if (m_server == NULL) {
        // Detach moves the reference into m_server, which the destructor releases.
        m_server = Server.Detach();
        m_instanceId = Id.Value.lVal;
        m_reloadNeeded = true;
        return S_OK;
    }
    // Servers are compared by instance number, because two items may hand out different objects
    // for one server.
    return Id.Value.lVal == m_instanceId ? S_OK : E_INVALIDARG;
}

HRESULT CEnumPresets::get_UsePersonalPreset(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // The value is written even when the load fails; the caller then gets the member as it stands
    // together with the error.
    HRESULT Hr = ReloadIfNeeded();
    *pVal = m_usePersonalPreset;
    return FAILED(Hr) ? Hr : S_OK;
}

// Reads the number afresh from the server, passes it through change and saves the collection.
// Working on the fresh value instead of a remembered one keeps the bits that change leaves alone.
template <class Change> HRESULT CEnumPresets::StoreNumber(Change change)
{
    LvComPtr<IDispatch> Collection, Property;
    LV_RETURN_IF_FAILED(OpenPresets(Collection.Put(), Property.Put()));
    LvVariant Number, Saved;
    HRESULT Hr = Dispatch_GetProperty(Property.Get(), u"Flags", VT_I4, Number.Put());
    if (Hr == S_OK) {
        VARIANT Changed;
        VariantInit(&Changed);
        Changed.vt = VT_I4;
        Changed.lVal = (LONG)change((DWORD)Number.Value.lVal);
        Hr = Dispatch_PutProperty(Property.Get(), u"Flags", Changed);
    } else if (SUCCEEDED(Hr)) {
        Hr = E_FAIL;
    }
    if (SUCCEEDED(Hr))
        Hr = Dispatch_CallByName(Collection.Get(), u"Save", DISPATCH_METHOD, {}, Saved.Put());
    return Hr;
}

HRESULT CEnumPresets::put_UsePersonalPreset(VARIANT_BOOL newVal)
{
    if (m_server == NULL)
        return E_UNEXPECTED;
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    bool Use = newVal != VARIANT_FALSE;
    // Compared as truth values, so 1 and VARIANT_TRUE are the same setting and an unchanged one
    // causes no server traffic beyond a pending load.
    if (Use == (m_usePersonalPreset != VARIANT_FALSE))
        return S_OK;
    Hr = StoreNumber([&](DWORD value) { return Use ? value | PersonalPresetBit : value & ~PersonalPresetBit; });
    if (SUCCEEDED(Hr))
        m_usePersonalPreset = Use ? VARIANT_TRUE : VARIANT_FALSE;
    return Hr;
}

HRESULT CEnumPresets::get_DefaultPreset(IPreset** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    *pVal = m_defaultPreset;
    // No default is a success without an object: S_FALSE with *pVal NULL. Callers must test the
    // pointer or the exact code.
    if (m_defaultPreset == NULL)
        return S_FALSE;
    m_defaultPreset->AddRef();
    return S_OK;
}

// NULL clears the default. A new default is stored on the server first, so a failed save leaves
// the old one in place here.
HRESULT CEnumPresets::put_DefaultPreset(IDispatch* newVal)
{
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IPreset> Preset;
    if (newVal != NULL)
        LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IPreset, Preset.PutVoid()));
    auto* Wanted = static_cast<CPreset*>(Preset.Get());
    LONG New = Wanted != NULL ? (LONG)Wanted->m_number : 0;
    // -1 for no default differs from the 0 of a NULL argument, so clearing writes to the server
    // even when no default was found on load.
    LONG Current = m_defaultPreset != NULL ? (LONG)m_defaultPreset->m_number : -1;
    if (New == Current)
        return S_OK;
    // Only the low 8 bits are replaced: choosing preset 5 turns 0x80000003 into 0x80000005.
    LV_RETURN_IF_FAILED(
        StoreNumber([&](DWORD value) { return (value & ~DefaultPresetBits) | ((DWORD)New & DefaultPresetBits); }));
    if (m_defaultPreset != NULL)
        m_defaultPreset->Release();
    // Detach hands over the reference that QueryInterface gave, so no further AddRef is needed.
    m_defaultPreset = static_cast<CPreset*>(Preset.Detach());
    return S_OK;
}
