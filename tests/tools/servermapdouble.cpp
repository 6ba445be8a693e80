// The server map library's Store and Server classes as far as the XML and
// item libraries call them, test doubles driven through IDispatch by name.
// The store's maps are the values of HKCU\Software\PlvTest\ServerMaps\Known
// (name: the server address, data: the server's LumavaultAddress); a
// DWORD "LoadFails" there makes Load fail. Each Find leaves its criterion
// and flags there as "LastFind" and "LastFlags" (an instance id as its
// decimal text), and the base key a caller set as "LastBaseKey", so tests
// see what was asked. A server's custom properties are the subkeys
// Custom\<InstanceId>\<collection>\<property> there, each with a DWORD
// "Flags" and a text "Value" (Add makes one); a DWORD "SaveFails" makes a
// collection's Save fail. A server's Name is the text "ServerName" there,
// every ConnectionParam the text "DriveLetter" (none without it), and its
// Options keep what is put.
#include "xml/servermaps.h"

#include "support/classfactory.h"
#include "support/tests/nameddispatch.h"

#include <string>
#include <vector>


namespace {
// Each call opens the registry afresh below this key and nothing is cached, so a test can change a
// value between two calls and the next one sees it.
const WCHAR DoubleKey[] = u"Software\\PlvTest\\ServerMaps";

// One custom property of a collection, kept until the collection saves it.
class CCustomPropDouble : public NamedDispatch<IID_IDispatch> {
public:
    // The id is settled here for good: a put of "ID" matches neither branch in Call and ends in
    // DISP_E_TYPEMISMATCH.
    explicit CCustomPropDouble(std::u16string id) : NamedDispatch({u"ID", u"Flags", u"Value"}), Id(std::move(id)) {}

    std::u16string Id;
    // Public because the collection's Find reads the registry straight into this field and its
    // Save writes straight from it.
    DWORD Flags = 0;
    std::u16string Value;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        // Puts take exactly VT_I4 for Flags and VT_BSTR for Value; nothing is converted, so a
        // caller passing another integer type is refused. A null BSTR counts as the empty text.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (parameters.cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            const VARIANT& Argument = parameters.rgvarg[0];
            if (name == u"Flags" && Argument.vt == VT_I4)
                Flags = (DWORD)Argument.lVal;
            else if (name == u"Value" && Argument.vt == VT_BSTR)
                Value = Argument.bstrVal != NULL ? Argument.bstrVal : u"";
            else
                return DISP_E_TYPEMISMATCH;
            return S_OK;
        }
        if (result == NULL)
            return E_POINTER;
        if (name == u"Flags") {
            result->vt = VT_I4;
            // The casts here and in the put keep all 32 bits: flags of 0x80000000 leave as a
            // negative number and come back unchanged.
            result->lVal = (LONG)Flags;
        } else {
            result->vt = VT_BSTR;
            // The caller gets its own copy to free, so the text stays valid after the property
            // changes or goes away.
            result->bstrVal = SysAllocString(name == u"ID" ? Id.c_str() : Value.c_str());
        }
        return S_OK;
    }
};

// A named collection of a server's custom properties.
class CPropCollectionDouble : public NamedDispatch<IID_IDispatch> {
public:
    // The key is a path below HKEY_CURRENT_USER without a closing backslash; Find and Save add the
    // backslash and the property's id.
    explicit CPropCollectionDouble(std::u16string key) : NamedDispatch({u"Load", u"Find", u"Add", u"Save"}), m_key(std::move(key)) {}
    // Gives back only the references that Find and Add took for m_found; a property the caller
    // still holds lives on, but no Save will write it any more.
    ~CPropCollectionDouble() override
    {
        for (CCustomPropDouble* Prop : m_found)
            Prop->Release();
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        // Nothing is read ahead here, since Find goes to the registry itself; the call just
        // answers status 0 if the caller wants a result.
        if (name == u"Load") {
            if (result != NULL) {
                result->vt = VT_I4;
                result->lVal = 0;
            }
            return S_OK;
        }
        if (name == u"Find")
            return Find(parameters, result);
        if (name == u"Add")
            return Add(parameters, result);
        return Save(result);
    }

private:
    // Makes a new object at each call, even for an id found before. Both then stand in m_found,
    // and as Save writes in that order, the one found later decides what is stored.
    HRESULT Find(DISPPARAMS& parameters, VARIANT* result)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR || result == NULL)
            return DISP_E_TYPEMISMATCH;
        std::u16string Id = parameters.rgvarg[0].bstrVal != NULL ? parameters.rgvarg[0].bstrVal : u"";
        HKEY Key = NULL;
        // The subkey alone decides whether a property exists: without it the call fails, while a
        // missing "Flags" or "Value" in it just leaves 0 or the empty text.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (m_key + u"\\" + Id).c_str(), 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
            return E_FAIL;
        auto* Prop = new CCustomPropDouble(Id);
        DWORD Size = sizeof Prop->Flags;
        RegQueryValueExW(Key, u"Flags", NULL, NULL, (LPBYTE)&Prop->Flags, &Size);
        WCHAR Text[4096] = {};
        // One character is held back so that the zeroed end of the buffer closes a text stored
        // without its terminator. A text that needs more than these 4095 characters fails the
        // query, and Value stays empty.
        Size = sizeof Text - sizeof(WCHAR);
        if (RegQueryValueExW(Key, u"Value", NULL, NULL, (LPBYTE)Text, &Size) == ERROR_SUCCESS)
            Prop->Value = Text;
        RegCloseKey(Key);
        // Two references are needed: the one from creation goes to the caller through the result,
        // this one belongs to m_found and is released by the destructor.
        Prop->AddRef();
        m_found.push_back(Prop);
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IDispatch*>(Prop);
        return S_OK;
    }

    // A new property, written with the others at the next Save.
    HRESULT Add(DISPPARAMS& parameters, VARIANT* result)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR || result == NULL)
            return DISP_E_TYPEMISMATCH;
        // The registry isn't consulted, so adding an id that is already stored starts from Flags 0
        // and an empty Value, and the next Save overwrites the stored ones.
        auto* Prop = new CCustomPropDouble(parameters.rgvarg[0].bstrVal != NULL ? parameters.rgvarg[0].bstrVal : u"");
        Prop->AddRef();
        m_found.push_back(Prop);
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IDispatch*>(Prop);
        return S_OK;
    }

    // Writes every property found or added so far, changed or not, and keeps the list, so a second
    // Save writes them all again. If a key can't be made midway, the properties before it are
    // already stored.
    HRESULT Save(VARIANT* result)
    {
        HKEY Double = NULL;
        DWORD Fails = 0, Size = sizeof Fails;
        // A missing key or a missing "SaveFails" leaves Fails at 0, so saving works unless a test
        // forbids it.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, DoubleKey, 0, KEY_QUERY_VALUE, &Double) == ERROR_SUCCESS) {
            RegQueryValueExW(Double, u"SaveFails", NULL, NULL, (LPBYTE)&Fails, &Size);
            RegCloseKey(Double);
        }
        // Decided before the first write, so a forced failure leaves the stored properties as they
        // were.
        if (Fails != 0)
            return E_FAIL;
        for (CCustomPropDouble* Prop : m_found) {
            HKEY Key = NULL;
            // Opens the subkey or creates it along with missing parents, so a property can be
            // saved for a server that had no "Custom" keys before.
            if (RegCreateKeyExW(HKEY_CURRENT_USER, (m_key + u"\\" + Prop->Id).c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                NULL, &Key, NULL) != ERROR_SUCCESS)
                return E_FAIL;
            RegSetValueExW(Key, u"Flags", 0, REG_DWORD, (const BYTE*)&Prop->Flags, sizeof Prop->Flags);
            // REG_SZ sizes count bytes and include the terminator: "ab" is written as (2 + 1) * 2
            // = 6 bytes.
            RegSetValueExW(Key, u"Value", 0, REG_SZ, (const BYTE*)Prop->Value.c_str(),
                           (DWORD)((Prop->Value.size() + 1) * sizeof(WCHAR)));
            RegCloseKey(Key);
        }
        if (result != NULL) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }

    std::u16string m_key;
    std::vector<CCustomPropDouble*> m_found;    // referenced
};

// A server map, made either by the store's Find with its address filled in or empty through the
// class factory. The address and the numbers live in the object only; the name, connection
// parameters and custom properties come from the registry at each call.
class CServerDouble : public NamedDispatch<IID_IServer> {
public:
    CServerDouble()
        : NamedDispatch({u"LumavaultAddress", u"InstanceId", u"HostServer", u"Version", u"CustomProps", u"Name",
                         u"ConnectionParam", u"Options"})
    {
    }
    ~CServerDouble() override { SysFreeString(Address); }

    // Owned by the object: whoever replaces it must free the old text first, as the put in Call
    // does. Null reads as the empty text.
    BSTR Address = NULL;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"CustomProps")
            return CustomProps(parameters, result);
        if (name == u"Name" || name == u"ConnectionParam")
            return DoubleText(name == u"Name" ? u"ServerName" : u"DriveLetter", result);
        // Picks the number field a name stands for. Null means "LumavaultAddress", the one name
        // left by then, so a name added to the constructor's list needs its own case here or it is
        // taken for the address.
        LONG* Number = name == u"InstanceId" ? &m_instanceId : name == u"HostServer" ? &m_hostServer
                       : name == u"Version"  ? &m_version
                       : name == u"Options"  ? &m_options
                                             : NULL;
        if (flags & DISPATCH_PROPERTYPUT) {
            // The field found above also settles the type a put must have: VT_I4 for a number,
            // VT_BSTR for the address.
            if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != (Number != NULL ? VT_I4 : VT_BSTR))
                return DISP_E_TYPEMISMATCH;
            if (Number != NULL) {
                *Number = parameters.rgvarg[0].lVal;
                return S_OK;
            }
            SysFreeString(Address);
            Address = SysAllocString(parameters.rgvarg[0].bstrVal);
            return S_OK;
        }
        if (result == NULL)
            return E_POINTER;
        if (Number != NULL) {
            result->vt = VT_I4;
            result->lVal = *Number;
            return S_OK;
        }
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(Address != NULL ? Address : u"");
        return S_OK;
    }

private:
    // A missing value still gives S_OK but leaves the result untouched, so callers must initialise
    // the variant and look at its type to see that there was no text.
    static HRESULT DoubleText(const WCHAR* value, VARIANT* result)
    {
        if (result == NULL)
            return E_POINTER;
        WCHAR Text[64] = {};
        // Leaves the last of the 64 characters zero, so at most 63 are read and the text is always
        // terminated.
        DWORD Size = sizeof Text - sizeof(WCHAR);
        HKEY Key = NULL;
        // The query runs only if the key opened; Key stays null otherwise, which is what the close
        // below goes by.
        bool Found = RegOpenKeyExW(HKEY_CURRENT_USER, DoubleKey, 0, KEY_QUERY_VALUE, &Key) == ERROR_SUCCESS &&
                     RegQueryValueExW(Key, value, NULL, NULL, (LPBYTE)Text, &Size) == ERROR_SUCCESS;
        if (Key != NULL)
            RegCloseKey(Key);
        if (Found) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(Text);
        }
        return S_OK;
    }
    // The path is built from the instance id held now: with id 7 and the name "Props" it is
    // Software\PlvTest\ServerMaps\Custom\7\Props. A later put of "InstanceId" doesn't move a
    // collection already handed out.
    HRESULT CustomProps(DISPPARAMS& parameters, VARIANT* result)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR || result == NULL)
            return DISP_E_TYPEMISMATCH;
        // Large enough for any LONG: the longest text, "-2147483648", takes 11 characters and a
        // terminator.
        WCHAR Id[16];
        _snwprintf(Id, 16, u"%ld", (long)m_instanceId);
        std::u16string Key = std::u16string(DoubleKey) + u"\\Custom\\" + Id + u"\\" +
                             (parameters.rgvarg[0].bstrVal != NULL ? parameters.rgvarg[0].bstrVal : u"");
        result->vt = VT_DISPATCH;
        // The collection is made without checking that its key exists; only its Find fails then,
        // while Add and Save can fill it.
        result->pdispVal = static_cast<IDispatch*>(new CPropCollectionDouble(Key));
        return S_OK;
    }

    // The store's Find doesn't set this, not even when it searched by instance id, so a server
    // just found reads 0 and looks for its properties below Custom\0 until the caller puts an id.
    LONG m_instanceId = 0;
    LONG m_hostServer = 0;
    LONG m_version = 0;
    LONG m_options = 0;
};

// Keeps no state of its own: settings and notes are all in the registry, so every instance answers
// alike and a test can read the notes after the store is released.
class CStoreDouble : public NamedDispatch<IID_IDispatch> {
public:
    CStoreDouble() : NamedDispatch({u"Load", u"Find", u"BaseRegistryKey"}) {}

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        HKEY Key = NULL;
        // Created when missing, because Find and SetBaseKey leave their notes in it even if a test
        // has set nothing up.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, DoubleKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) !=
            ERROR_SUCCESS)
            return E_FAIL;
        // The last case takes "BaseRegistryKey" whatever the flags say; reading it brings no
        // argument and so ends in DISP_E_TYPEMISMATCH. The key is closed right after, so none of
        // the three may keep it.
        HRESULT Hr = name == u"Load"   ? Load(Key, parameters, result)
                     : name == u"Find" ? Find(Key, parameters, result)
                                       : SetBaseKey(Key, parameters);
        RegCloseKey(Key);
        return Hr;
    }

private:
    // As through the real class's type information: the status word is the
    // retval, handed through the result and never taken as an argument.
    static HRESULT Load(HKEY key, DISPPARAMS& parameters, VARIANT* result)
    {
        if (parameters.cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        DWORD Fails = 0, Size = sizeof Fails;
        // Without the value Fails stays 0 and Load succeeds.
        RegQueryValueExW(key, u"LoadFails", NULL, NULL, (LPBYTE)&Fails, &Size);
        if (Fails != 0)
            return E_FAIL;
        if (result != NULL) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }

    // Unlike the notes Find leaves, a failed write is reported to the caller here.
    static HRESULT SetBaseKey(HKEY key, DISPPARAMS& parameters)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR || parameters.rgvarg[0].bstrVal == NULL)
            return DISP_E_TYPEMISMATCH;
        const WCHAR* Text = parameters.rgvarg[0].bstrVal;
        return RegSetValueExW(key, u"LastBaseKey", 0, REG_SZ, (const BYTE*)Text,
                              (DWORD)((std::char_traits<WCHAR>::length(Text) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS
                   ? S_OK
                   : E_FAIL;
    }

    // Arguments last first: the flags, the criterion (a server address, or
    // an instance id); the server found is the retval, in the result.
    static HRESULT Find(HKEY key, DISPPARAMS& parameters, VARIANT* result)
    {
        if (parameters.cArgs != 2)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& Given = parameters.rgvarg[1];
        if (parameters.rgvarg[0].vt != VT_I4 || (Given.vt != VT_BSTR && Given.vt != VT_I4))
            return DISP_E_TYPEMISMATCH;
        WCHAR Id[16];
        // An instance id is turned into text so that both kinds of criterion take the same path:
        // id 12 is looked up as the value named "12" under Known.
        if (Given.vt == VT_I4)
            _snwprintf(Id, 16, u"%ld", (long)Given.lVal);
        const WCHAR* Criterion = Given.vt == VT_I4 ? Id : Given.bstrVal != NULL ? Given.bstrVal : u"";
        DWORD Flags = (DWORD)parameters.rgvarg[0].lVal;
        // Noted before the lookup, so a search that finds nothing can be checked too; each Find
        // overwrites the notes of the one before.
        RegSetValueExW(key, u"LastFind", 0, REG_SZ, (const BYTE*)Criterion,
                       (DWORD)((std::char_traits<WCHAR>::length(Criterion) + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, u"LastFlags", 0, REG_DWORD, (const BYTE*)&Flags, sizeof Flags);
        WCHAR Address[512] = {};
        DWORD Size = sizeof Address - sizeof(WCHAR);
        HKEY Known = NULL;
        bool Found = RegOpenKeyExW(key, u"Known", 0, KEY_QUERY_VALUE, &Known) == ERROR_SUCCESS &&
                     RegQueryValueExW(Known, Criterion, NULL, NULL, (LPBYTE)Address, &Size) == ERROR_SUCCESS;
        if (Known != NULL)
            RegCloseKey(Known);
        // S_FALSE passes SUCCEEDED, and the result isn't touched, so a caller has to compare with
        // S_OK or check the result's type before using a server.
        if (!Found)
            return S_FALSE;
        auto* Server = new CServerDouble;
        Server->Address = SysAllocString(Address);
        // With nowhere to put the server, its only reference is dropped here and the call still
        // reports that it was found.
        if (result == NULL) {
            Server->Release();
            return S_OK;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IDispatch*>(Server);
        return S_OK;
    }
};
}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "SERVERMAPS"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    // Only CLASS_E_CLASSNOTAVAILABLE moves on to the second class; any other failure, such as an
    // interface the store's factory lacks, is the final answer.
    HRESULT Hr = Module_GetClassObject<CStoreDouble>(CLSID_Store, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CServerDouble>(CLSID_Server, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    // The server class is registered only once the store is; if it fails, the store's registration
    // stays in place.
    HRESULT Hr = Module_RegisterServer(CLSID_Store, u"Server map store (test double)");
    return SUCCEEDED(Hr) ? Module_RegisterServer(CLSID_Server, u"Server map (test double)") : Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // Both classes are removed whatever happens to the first, and the result tells of the server
    // class only.
    Module_UnregisterServer(CLSID_Store);
    return Module_UnregisterServer(CLSID_Server);
}
