#include "presets.h"

#include "collectionenum.h"

#include "domaccess.h"
#include "support/dispatch.h"
#include "support/itemhandle.h"

namespace {

constexpr LONG ServerBaseType = 1;
constexpr LONG DocumentBaseType = 3;
constexpr LONG MailMessageBaseType = 19;
constexpr int GroupClass = 15;
constexpr DWORD PersonalPresetBit = 0x80000000;
constexpr DWORD DefaultPresetBits = 0xFF;

HRESULT TextOut(const std::u16string& text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocString(text.c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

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
    Preset->m_number = number;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"NAME")) {
            Preset->m_name = Child.GetText() != NULL ? Child.GetText() : u"";
        } else if (Child.IsNamed(u"LVREF")) {
            WString Handle;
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
    if (m_defaultPreset != NULL)
        m_defaultPreset->Release();
    if (m_server != NULL)
        m_server->Release();
}

HRESULT CEnumPresets::OpenPresets(IDispatch** collection, IDispatch** property)
{
    *collection = *property = NULL;
    if (m_server == NULL)
        return E_UNEXPECTED;
    BSTR Name = SysAllocString(u"UserInfo");
    MyComVariant Collection, Loaded, Property;
    HRESULT Hr = Dispatch_CallByName(m_server, u"CustomProps", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                     {TextArgument(Name)}, &Collection.Value);
    SysFreeString(Name);
    if (FAILED(Hr))
        return Hr;
    if (Collection.Value.vt != VT_DISPATCH || Collection.Value.pdispVal == NULL)
        return E_FAIL;
    Hr = Dispatch_CallByName(Collection.Value.pdispVal, u"Load", DISPATCH_METHOD, {}, &Loaded.Value);
    if (FAILED(Hr))
        return Hr;
    BSTR Id = SysAllocString(u"presets");
    Hr = Dispatch_CallByName(Collection.Value.pdispVal, u"Find", DISPATCH_METHOD, {TextArgument(Id)}, &Property.Value);
    SysFreeString(Id);
    if (FAILED(Hr))
        return Hr;
    if (Property.Value.vt != VT_DISPATCH || Property.Value.pdispVal == NULL)
        return E_FAIL;
    *collection = Collection.Value.pdispVal;
    (*collection)->AddRef();
    *property = Property.Value.pdispVal;
    (*property)->AddRef();
    return S_OK;
}

HRESULT CEnumPresets::ReloadIfNeeded()
{
    if (!m_reloadNeeded)
        return S_OK;
    m_reloadNeeded = false;
    IDispatch *Collection = NULL, *Property = NULL;
    HRESULT Hr = OpenPresets(&Collection, &Property);
    if (FAILED(Hr))
        return Hr;
    MyComVariant Number, Text;
    Hr = Dispatch_GetProperty(Property, u"Flags", VT_I4, &Number.Value);
    if (Hr == S_OK)
        Hr = Dispatch_GetProperty(Property, u"Value", VT_BSTR, &Text.Value);
    Property->Release();
    Collection->Release();
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_FAIL;
    DWORD Value = (DWORD)Number.Value.lVal;
    m_usePersonalPreset = (Value & PersonalPresetBit) ? VARIANT_TRUE : VARIANT_FALSE;
    std::u16string Wrapped = u"<classificationdatalist>" +
                             std::u16string(Text.Value.bstrVal != NULL ? Text.Value.bstrVal : u"") +
                             u"</classificationdatalist>";
    IXMLDOMDocument* Document = NULL;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                (void**)&Document)))
        return S_OK;
    BSTR Source = SysAllocString(Wrapped.c_str());
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    IXMLDOMElement* Root = NULL;
    // A text that does not parse gives no presets.
    if (Source != NULL && Document->loadXML(Source, &Loaded) == S_OK && Loaded != VARIANT_FALSE)
        Document->get_documentElement(&Root);
    SysFreeString(Source);
    Document->Release();
    CSafeXmlDomElement List(Root);
    DWORD Count = 0;
    XmlDom_ForEachChild(List, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"CLASSIFICATIONDATA"))
            return true;
        CPreset* Preset = ReadPreset(Child, ++Count);
        if (Preset == NULL)
            return false;
        if (SUCCEEDED(m_presets.Add(Preset)) && Preset->m_number == (Value & DefaultPresetBits) && m_defaultPreset == NULL) {
            Preset->AddRef();
            m_defaultPreset = Preset;
        }
        Preset->Release();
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

HRESULT CEnumPresets::AddItemObject(IDispatch* pItemObj)
{
    if (pItemObj == NULL)
        return E_POINTER;
    IItemObj* Item = NULL;
    HRESULT Hr = pItemObj->QueryInterface(IID_IItemObj, (void**)&Item);
    if (FAILED(Hr))
        return Hr;
    LONG BaseType = 0;
    Item->get_BaseTypeNum(&BaseType);
    IDispatch* Server = NULL;
    if (BaseType != ServerBaseType && BaseType != DocumentBaseType && BaseType != MailMessageBaseType)
        Hr = E_INVALIDARG;
    else
        Hr = Item->get_Server(&Server);
    Item->Release();
    if (FAILED(Hr))
        return Hr;
    if (Server == NULL)
        return E_UNEXPECTED;
    MyComVariant Id;
    Hr = Dispatch_GetProperty(Server, u"InstanceId", VT_I4, &Id.Value);
    if (Hr != S_OK) {
        Server->Release();
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    if (m_server == NULL) {
        m_server = Server;
        m_instanceId = Id.Value.lVal;
        m_reloadNeeded = true;
        return S_OK;
    }
    Server->Release();
    return Id.Value.lVal == m_instanceId ? S_OK : E_INVALIDARG;
}

HRESULT CEnumPresets::get_UsePersonalPreset(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    HRESULT Hr = ReloadIfNeeded();
    *pVal = m_usePersonalPreset;
    return FAILED(Hr) ? Hr : S_OK;
}

template <class Change> HRESULT CEnumPresets::StoreNumber(Change change)
{
    IDispatch *Collection = NULL, *Property = NULL;
    HRESULT Hr = OpenPresets(&Collection, &Property);
    if (FAILED(Hr))
        return Hr;
    MyComVariant Number, Saved;
    Hr = Dispatch_GetProperty(Property, u"Flags", VT_I4, &Number.Value);
    if (Hr == S_OK) {
        VARIANT Changed;
        VariantInit(&Changed);
        Changed.vt = VT_I4;
        Changed.lVal = (LONG)change((DWORD)Number.Value.lVal);
        Hr = Dispatch_PutProperty(Property, u"Flags", Changed);
    } else if (SUCCEEDED(Hr)) {
        Hr = E_FAIL;
    }
    if (SUCCEEDED(Hr))
        Hr = Dispatch_CallByName(Collection, u"Save", DISPATCH_METHOD, {}, &Saved.Value);
    Property->Release();
    Collection->Release();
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
    if (m_defaultPreset == NULL)
        return S_FALSE;
    m_defaultPreset->AddRef();
    return S_OK;
}

HRESULT CEnumPresets::put_DefaultPreset(IDispatch* newVal)
{
    HRESULT Hr = ReloadIfNeeded();
    if (FAILED(Hr))
        return Hr;
    IPreset* Preset = NULL;
    if (newVal != NULL && FAILED(Hr = newVal->QueryInterface(IID_IPreset, (void**)&Preset)))
        return Hr;
    auto* Wanted = static_cast<CPreset*>(Preset);
    LONG New = Wanted != NULL ? (LONG)Wanted->m_number : 0;
    LONG Current = m_defaultPreset != NULL ? (LONG)m_defaultPreset->m_number : -1;
    if (New == Current) {
        if (Preset != NULL)
            Preset->Release();
        return S_OK;
    }
    Hr = StoreNumber([&](DWORD value) { return (value & ~DefaultPresetBits) | ((DWORD)New & DefaultPresetBits); });
    if (FAILED(Hr)) {
        if (Preset != NULL)
            Preset->Release();
        return Hr;
    }
    if (m_defaultPreset != NULL)
        m_defaultPreset->Release();
    m_defaultPreset = Wanted;
    return S_OK;
}
