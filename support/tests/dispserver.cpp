// The in-process server of the dispatch tests, built as every COM module of
// the system: its interfaces written in the IDL subset, its class on the
// library's framework (dual interface with object safety), its events
// through a connection point and the generated fire helpers, its state
// saved through IPersistStreamInit, and self-registration of the class,
// its ProgIDs and its type library. The class may be aggregated.
#include "disptest.h"

#include "support/bstring.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/connpoint.h"
#include "support/dispatchroot.h"
#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include <new>
#include <string>

namespace {
// The class can be found under either name: DllRegisterServer writes a CLSID key below both, and
// the CurVer key of this one leads to the versioned one.
const WCHAR ProgId[] = u"PlvDispTest.DispTest";
const WCHAR VersionedProgId[] = u"PlvDispTest.DispTest.1";

typedef MyIDispatchWithObjectSafetyImpl<IDispTest, IID_IDispTest, LIBID_PlvDispTestLib> DispTestBase;

// A value as text; "?" when it has none.
std::u16string TextOf(const VARIANT& Value)
{
    LvVariant Text;
    if (FAILED(VariantChangeType(Text.Get(), &Value, 0, VT_BSTR)))
        return u"?";
    // The length is the BSTR's own count, so a text with a zero character inside is kept whole.
    return std::u16string(Text.Value.bstrVal, SysStringLen(Text.Value.bstrVal));
}

class CDispTest : public DispTestBase, public IConnectionPointContainer, public IPersistStreamInit {
public:
    // With an outer object every IUnknown call of the interfaces goes to
    // it; the outer object holds the inner unknown.
    explicit CDispTest(IUnknown* outer) : m_outer(outer), m_inner(this), m_value(0), m_name(NULL), m_mode(ModePlain)
    {
        // A failed allocation is not reported from here; m_point stays NULL and
        // FindConnectionPoint answers E_OUTOFMEMORY later.
        m_point = new (std::nothrow) CMyConnectionPoint(DIID_DDispTestEvents);
    }
    ~CDispTest() override
    {
        SysFreeString(m_name);
        if (m_point != NULL)
            m_point->Release();
    }

    IUnknown* Inner() { return &m_inner; }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        // The base's method has to be named: an unqualified call would be virtual and come back
        // here without end. AddRef and Release follow the same pattern.
        return m_outer != NULL ? m_outer->QueryInterface(riid, ppvObject) : DispTestBase::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return m_outer != NULL ? m_outer->AddRef() : DispTestBase::AddRef(); }
    ULONG Release() override { return m_outer != NULL ? m_outer->Release() : DispTestBase::Release(); }

    // Adds the class's own interfaces and leaves the rest to the base. The pointer goes out
    // without an AddRef, so the counting is up to the caller.
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IConnectionPointContainer) {
            *out = static_cast<IConnectionPointContainer*>(this);
            return TRUE;
        }
        if (riid == IID_IPersistStreamInit || riid == IID_IPersist) {
            *out = static_cast<IPersistStreamInit*>(this);
            return TRUE;
        }
        return DispTestBase::FindInterface(riid, out);
    }

    // IDispTest
    HRESULT get_Value(LONG* value) override
    {
        if (value == NULL)
            return E_POINTER;
        *value = m_value;
        return S_OK;
    }
    HRESULT put_Value(LONG value) override
    {
        m_value = value;
        return S_OK;
    }
    HRESULT get_Name(BSTR* name) override
    {
        if (name == NULL)
            return E_POINTER;
        *name = SysAllocString(m_name != NULL ? m_name : u"");
        return *name != NULL ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Name(BSTR name) override { return SysReAllocString(&m_name, name) ? S_OK : E_OUTOFMEMORY; }
    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        if (sum == NULL)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    // "<text> x<factor>" and the suffix's text, or "(none)" when it was left out.
    HRESULT Describe(BSTR text, DOUBLE factor, VARIANT suffix, BSTR* result) override
    {
        if (result == NULL)
            return E_POINTER;
        // Filled by hand and not cleared, as a VT_R8 owns no memory. The text "box", the factor 2
        // and a suffix of 7 give "box x2 7".
        VARIANT Factor;
        VariantInit(&Factor);
        Factor.vt = VT_R8;
        Factor.dblVal = factor;
        std::u16string Out = std::u16string(text != NULL ? text : u"") + u" x" + TextOf(Factor);
        // Automation passes an omitted optional argument as VT_ERROR with this code. Any other
        // suffix goes through TextOf, which gives "?" where the conversion fails.
        if (suffix.vt == VT_ERROR && suffix.scode == DISP_E_PARAMNOTFOUND)
            Out += u" (none)";
        else
            Out += u" " + TextOf(suffix);
        *result = SysAllocString(Out.c_str());
        return S_OK;
    }
    // Doubles the number and appends "!" to the text, in place.
    HRESULT Swap(LONG* a, BSTR* b) override
    {
        if (a == NULL || b == NULL)
            return E_POINTER;
        *a *= 2;
        // A NULL BSTR counts as empty and becomes "!"; 5 and "ab" become 10 and "ab!".
        std::u16string Text = std::u16string(*b != NULL ? *b : u"") + u"!";
        return SysReAllocString(b, Text.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Stamp(VARIANT_BOOL on, DATE when, BSTR* text) override
    {
        if (text == NULL)
            return E_POINTER;
        // A DATE is a double that counts days, with the time as its fraction. The VT_DATE tag
        // makes TextOf write a date instead of a number.
        VARIANT Date;
        VariantInit(&Date);
        Date.vt = VT_DATE;
        Date.date = when;
        std::u16string Out = std::u16string(on ? u"on " : u"off ") + TextOf(Date);
        *text = SysAllocString(Out.c_str());
        return S_OK;
    }
    HRESULT get_Mode(DispTestMode* mode) override
    {
        if (mode == NULL)
            return E_POINTER;
        *mode = m_mode;
        return S_OK;
    }
    HRESULT put_Mode(DispTestMode mode) override
    {
        // An enum parameter can carry any integer, so a value outside the three modes is refused
        // and m_mode keeps its old one.
        if (mode != ModePlain && mode != ModeUpper && mode != ModeLower)
            return E_INVALIDARG;
        m_mode = mode;
        return S_OK;
    }
    // The texts joined with "+".
    HRESULT Join(SAFEARRAY* parts, BSTR* joined) override
    {
        if (joined == NULL)
            return E_POINTER;
        // An empty array has an upper bound one below its lower bound, so the loop does not run
        // and the result is an empty text.
        LONG Low = 0, High = -1;
        if (FAILED(SafeArrayGetLBound(parts, 1, &Low)) || FAILED(SafeArrayGetUBound(parts, 1, &High)))
            return E_INVALIDARG;
        std::u16string Out;
        for (LONG i = Low; i <= High; i++) {
            LvBstr Part;
            // The element is copied out as a BSTR, so the array has to hold BSTRs.
            SafeArrayGetElement(parts, &i, Part.Put());
            // The first element is told by the lower bound and not by 0, as an array may start
            // elsewhere. With the bounds 1 to 3, "a", "b" and "c" give "a+b+c".
            Out += (i == Low ? u"" : u"+") + std::u16string(Part.Get() != NULL ? Part.Get() : u"");
        }
        *joined = SysAllocString(Out.c_str());
        return S_OK;
    }
    // The characters of the text, each a one-character text in a VARIANT.
    HRESULT Split(BSTR text, SAFEARRAY** parts) override
    {
        if (parts == NULL)
            return E_POINTER;
        // SysStringLen gives 0 for NULL, so a NULL text yields an empty array.
        UINT Length = SysStringLen(text);
        *parts = SafeArrayCreateVector(VT_VARIANT, 0, Length);
        if (*parts == NULL)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < (LONG)Length; i++) {
            LvVariant Part;
            Part.Value.vt = VT_BSTR;
            Part.Value.bstrVal = SysAllocStringLen(text + i, 1);
            // The array stores a copy of the variant, so the string made above stays Part's own.
            SafeArrayPutElement(*parts, &i, Part.Get());
        }
        return S_OK;
    }
    HRESULT Fail(LONG code) override { return (HRESULT)code; }
    HRESULT Fire(LONG value, BSTR text) override { return DDispTestEvents_Fire_Changed(m_point, value, text); }
    HRESULT AskClose(VARIANT_BOOL* cancelled) override
    {
        if (cancelled == NULL)
            return E_POINTER;
        *cancelled = VARIANT_FALSE;
        // VARIANT_FALSE is set before the event goes out, so the answer is "not cancelled" unless
        // the event changes it.
        return DDispTestEvents_Fire_Closing(m_point, cancelled);
    }
    // A new object of the class, sharing this one's type information.
    HRESULT Child(IDispatch** child) override
    {
        if (child == NULL)
            return E_POINTER;
        *child = NULL;
        // The child has no outer object, even when this one is aggregated. It starts with one
        // reference, which goes to the caller; that is why no AddRef follows.
        CDispTest* Object = new (std::nothrow) CDispTest(NULL);
        if (Object == NULL)
            return E_OUTOFMEMORY;
        ITypeInfo* Info = NULL;
        // A failure here does not stop the call: the child goes out without the shared type
        // information.
        if (SUCCEEDED(GetClassTypeInfo(&Info))) {
            Object->m_typeInfo = Info;
        }
        Object->m_value = m_value + 1;
        *child = static_cast<IDispTest*>(Object);
        return S_OK;
    }

    // The value as the status, and a child as the item.
    HRESULT Next(LONG* status, IDispatch** item) override
    {
        // With the value 4 the status is 4 and the item is a child with the value 5.
        if (status == NULL || item == NULL)
            return E_POINTER;
        *status = m_value;
        return Child(item);
    }

    // IConnectionPointContainer: the one point of the class's events.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum != NULL)
            *ppEnum = NULL;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (ppCP == NULL)
            return E_POINTER;
        *ppCP = NULL;
        if (riid != DIID_DDispTestEvents)
            return CONNECT_E_NOCONNECTION;
        if (m_point == NULL)
            return E_OUTOFMEMORY;
        m_point->AddRef();
        *ppCP = m_point;
        return S_OK;
    }

    // IPersistStreamInit: the value and the name (length-counted).
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_DispTest;
        return S_OK;
    }
    // S_FALSE means no unsaved change. No dirty flag is kept, so Save has no use for fClearDirty.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override
    {
        if (pStm == NULL)
            return E_POINTER;
        // The stream holds a 4-byte value, a 4-byte byte count and the UTF-16 text without its
        // terminator: 7 and "ab" take 4 + 4 + 4 = 12 bytes.
        LONG Value = 0;
        ULONG Bytes = 0, Read = 0;
        // A read can succeed with fewer bytes than asked for, so the counts are compared too. An
        // odd byte count cannot be UTF-16, and the cap of 0x10000 bytes, 32768 characters, keeps a
        // damaged stream from asking for a huge string.
        if (FAILED(pStm->Read(&Value, sizeof Value, &Read)) || Read != sizeof Value ||
            FAILED(pStm->Read(&Bytes, sizeof Bytes, &Read)) || Read != sizeof Bytes || Bytes % 2 != 0 ||
            Bytes > 0x10000)
            return E_UNEXPECTED;
        LvBstr Name;
        Name.Attach(SysAllocStringByteLen(NULL, Bytes));
        if (Name.Get() == NULL)
            return E_OUTOFMEMORY;
        if (FAILED(pStm->Read(Name.Get(), Bytes, &Read)) || Read != Bytes)
            return E_UNEXPECTED;
        // The object changes from here on, so a Load that failed above leaves the old value and
        // name in place. Detach hands the string over to m_name.
        m_value = Value;
        SysFreeString(m_name);
        m_name = Name.Detach();
        return S_OK;
    }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        if (pStm == NULL)
            return E_POINTER;
        // This is 0 for a NULL name, and the text is then not written. Loading such a stream
        // leaves an empty string in m_name, which get_Name returns just as it does NULL.
        ULONG Bytes = SysStringByteLen(m_name);
        HRESULT Hr = pStm->Write(&m_value, sizeof m_value, NULL);
        if (SUCCEEDED(Hr))
            Hr = pStm->Write(&Bytes, sizeof Bytes, NULL);
        if (SUCCEEDED(Hr) && Bytes != 0)
            Hr = pStm->Write(m_name, Bytes, NULL);
        return Hr;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override
    {
        if (pcbSize == NULL)
            return E_POINTER;
        pcbSize->QuadPart = sizeof(LONG) + sizeof(ULONG) + SysStringByteLen(m_name);
        return S_OK;
    }
    HRESULT InitNew() override
    {
        m_value = 0;
        SysFreeString(m_name);
        m_name = NULL;
        return S_OK;
    }

private:
    // The non-delegating unknown an outer object holds: it counts the inner
    // object, and the interfaces it hands out count the outer one.
    class InnerUnknown : public IUnknown {
    public:
        // A plain pointer will do: this object is a member of its owner, and a counted one would
        // keep the owner alive by itself.
        explicit InnerUnknown(CDispTest* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            if (ppv == NULL)
                return E_POINTER;
            // IUnknown has to be answered with this object. An interface of the class would send
            // its calls to the outer object, which could then no longer reach or free the inner
            // one.
            if (riid == IID_IUnknown) {
                *ppv = this;
                m_owner->DispTestBase::AddRef();
                return S_OK;
            }
            HRESULT Hr = m_owner->DispTestBase::QueryInterface(riid, ppv);
            // The interface handed out will be released through the outer object, so the reference
            // is moved there: the outer count goes up and the inner one down. Without the move,
            // later Release calls would not balance.
            if (SUCCEEDED(Hr) && m_owner->m_outer != NULL) {
                m_owner->m_outer->AddRef();
                m_owner->DispTestBase::Release();
            }
            return Hr;
        }
        ULONG AddRef() override { return m_owner->DispTestBase::AddRef(); }
        ULONG Release() override { return m_owner->DispTestBase::Release(); }

    private:
        CDispTest* m_owner;
    };

    IUnknown* m_outer;    // not counted: it owns this object
    InnerUnknown m_inner;
    CMyConnectionPoint* m_point;
    LONG m_value;
    // Owned by this object; NULL until a name is set or loaded.
    BSTR m_name;
    DispTestMode m_mode;
};

class CDispTestFactory : public MyIClassFactoryImpl {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (ppvObject == NULL)
            return E_POINTER;
        *ppvObject = NULL;
        // An outer object has to hold the inner unknown, since the other interfaces send their
        // IUnknown calls back to it. IID_IUnknown is therefore the one request allowed with an
        // outer object.
        if (pUnkOuter != NULL && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        CDispTest* Object = new (std::nothrow) CDispTest(pUnkOuter);
        if (Object == NULL)
            return E_OUTOFMEMORY;
        HRESULT Hr = Object->Inner()->QueryInterface(riid, ppvObject);
        // Drops the reference the object was created with. The caller's own from QueryInterface
        // remains, or the object is freed here if the interface was refused.
        Object->Inner()->Release();
        return Hr;
    }
};

// Set at process attach; DllRegisterServer takes the module's path from it.
HMODULE ModuleInstance;

HRESULT SetValue(const std::u16string& Key, LPCWSTR Name, const std::u16string& Text)
{
    HKEY Handle;
    // Creates missing parent keys as well and opens a key that exists. A NULL Name writes the
    // key's default value.
    LSTATUS Result = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     NULL, &Handle, NULL);
    if (Result == ERROR_SUCCESS) {
        // The size is in bytes and includes the terminator: "Both" takes (4 + 1) * 2 = 10.
        Result = RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(),
                                (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(Handle);
    }
    return HRESULT_FROM_WIN32((DWORD)Result);
}
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = Instance;
        LvsupModuleCore.InitLib(Instance, "PATRON", "DISPTEST", "Oct 29 2018");
    }
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (rclsid != CLSID_DispTest)
        return CLASS_E_CLASSNOTAVAILABLE;
    LvComPtr<CDispTestFactory> Factory = LvComPtr_Make<CDispTestFactory>();
    if (!Factory)
        return E_OUTOFMEMORY;
    return Factory->QueryInterface(riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    std::u16string Clsid = Guid_Text(CLSID_DispTest);
    std::u16string Key = u"CLSID\\" + Clsid;
    // Each step runs only if those before it succeeded, so Hr keeps the first error. Keys written
    // by then stay.
    HRESULT Hr = SetValue(Key, NULL, u"Lumavault dispatch test object");
    if (SUCCEEDED(Hr))
        Hr = SetValue(Key + u"\\InprocServer32", NULL, Path);
    if (SUCCEEDED(Hr))
        Hr = SetValue(Key + u"\\InprocServer32", u"ThreadingModel", u"Both");
    if (SUCCEEDED(Hr))
        Hr = SetValue(Key + u"\\ProgID", NULL, VersionedProgId);
    if (SUCCEEDED(Hr))
        Hr = SetValue(Key + u"\\VersionIndependentProgID", NULL, ProgId);
    if (SUCCEEDED(Hr))
        Hr = SetValue(Key + u"\\TypeLib", NULL, Guid_Text(LIBID_PlvDispTestLib));
    if (SUCCEEDED(Hr))
        Hr = SetValue(std::u16string(ProgId) + u"\\CLSID", NULL, Clsid);
    if (SUCCEEDED(Hr))
        Hr = SetValue(std::u16string(ProgId) + u"\\CurVer", NULL, VersionedProgId);
    if (SUCCEEDED(Hr))
        Hr = SetValue(std::u16string(VersionedProgId) + u"\\CLSID", NULL, Clsid);
    LvComPtr<ITypeLib> Library;
    // The module's own path is loaded as the type library, so the library has to be a resource of
    // this module.
    if (SUCCEEDED(Hr))
        Hr = LoadTypeLib(Path, Library.Put());
    if (SUCCEEDED(Hr))
        Hr = RegisterTypeLib(Library.Get(), Path, NULL);
    return Hr;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT First = UnRegisterTypeLib(LIBID_PlvDispTestLib, 1, 0, LANG_NEUTRAL, SYS_WIN64);
    for (const std::u16string& Key :
         {u"CLSID\\" + Guid_Text(CLSID_DispTest), std::u16string(VersionedProgId), std::u16string(ProgId)}) {
        // The three trees are tried even after an error, and First keeps the earliest failure.
        // Deleting a key takes its subkeys along, so InprocServer32 and the others need no calls
        // of their own.
        LSTATUS Result = RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
        if (Result != ERROR_SUCCESS && SUCCEEDED(First))
            First = HRESULT_FROM_WIN32((DWORD)Result);
    }
    return First;
}
