/*
 * Exercises the COM base classes, the connection point and the IDispatch helpers against small
 * hand-written objects, mostly by exact reference counts. Probe and Sink show their counts, so a
 * test can tell after a call who holds a reference, and ModuleObjectCount back at 0 shows that the
 * heap objects are gone. The order of the releases matters, since an enumerator holds its point
 * and the point holds its sinks. Automation records its Invoke calls, which tells a lookup that
 * failed by name from one that reached the object.
 */
#include "support/comroot.h"
#include "support/connpoint.h"
#include "support/dispatch.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
const IID IidProbe = {0x5E0F3B10, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

struct IProbe : IUnknown {
    virtual int Value() = 0;
};

class Probe : public MyIUnknownImpl2<IProbe, IidProbe> {
public:
    int Value() override { return 7; }
    LONG Count() const { return m_refCount; }
};

// Lives on the test's stack, so Release only counts down and deletes nothing. Refs starts at 1 for
// the test itself; finding 1 at the end means that every reference taken was given back.
struct Sink : IUnknown {
    ULONG Refs = 1;
    // When false the sink still answers IUnknown but not IAdviseSink, which gives Advise an object
    // it has to refuse.
    bool Advises = true;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || (Advises && riid == IID_IAdviseSink)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

class ComFrameworkTest : public PlvRootTest {};

TEST_F(ComFrameworkTest, RootCountsReferencesAndAnswersItsInterfaces)
{
    Probe* Object = new Probe;
    EXPECT_EQ(ModuleObjectCount, 1);
    IProbe* Same = NULL;
    ASSERT_EQ(Object->QueryInterface(IidProbe, (void**)&Same), S_OK);
    EXPECT_EQ(Same->Value(), 7);
    IUnknown* Unknown = NULL;
    ASSERT_EQ(Object->QueryInterface(IID_IUnknown, (void**)&Unknown), S_OK);
    EXPECT_EQ(Object->Count(), 3);
    // Starts non-null, so the check after the refused query proves that the out pointer was
    // cleared and not just left alone.
    void* Other = &Other;
    EXPECT_EQ(Object->QueryInterface(IID_IStream, &Other), E_NOINTERFACE);
    EXPECT_EQ(Other, nullptr);

    // IMarshal comes from the free-threaded marshaler and counts on the object.
    IMarshal* Marshal = NULL;
    ASSERT_EQ(Object->QueryInterface(IID_IMarshal, (void**)&Marshal), S_OK);
    EXPECT_NE((void*)Marshal, (void*)Object);
    EXPECT_EQ(Object->Count(), 4);
    CLSID Class;
    EXPECT_EQ(Marshal->GetUnmarshalClass(IidProbe, Same, MSHCTX_INPROC, NULL, MSHLFLAGS_NORMAL, &Class), S_OK);
    EXPECT_EQ(Class, CLSID_InProcFreeMarshaler);
    Marshal->Release();

    // Many threads counting at once leave the count right.
    std::vector<std::thread> Threads;
    // Each pair nets to zero, so after 4 x 500 pairs the count must again be 3. The references
    // held here also keep it from touching 0 while the threads run.
    for (int t = 0; t < 4; t++)
        Threads.emplace_back([&] {
            for (int i = 0; i < 500; i++) {
                Object->AddRef();
                Object->Release();
            }
        });
    for (auto& T : Threads)
        T.join();
    EXPECT_EQ(Object->Count(), 3);

    Unknown->Release();
    Same->Release();
    EXPECT_EQ(Object->Release(), 0u);
    EXPECT_EQ(ModuleObjectCount, 0);
}

TEST_F(ComFrameworkTest, LockIsReentrantForItsOwner)
{
    Probe* Object = new Probe;
    // Lock and Unlock answer the nesting depth: 1 and 2 on the way in, 1 and 0 on the way out.
    EXPECT_EQ(Object->Lock(), 1);
    EXPECT_EQ(Object->Lock(), 2);
    std::atomic<bool> Done{false};
    std::thread Other([&] {
        Object->AddRef();    // waits for the lock
        Done = true;
        Object->Release();
    });
    // Gives the thread time to reach AddRef. A thread that starts late leaves Done false as well,
    // so the wait can miss an error but not raise a false one.
    Sleep(20);
    EXPECT_FALSE(Done.load());
    EXPECT_EQ(Object->Unlock(), 1);
    // Only this second Unlock lets the other thread go on, so both must come before the join or
    // the test would hang.
    EXPECT_EQ(Object->Unlock(), 0);
    Other.join();
    EXPECT_TRUE(Done.load());
    EXPECT_EQ(Object->Unlock(), 0);    // not locked
    Object->Release();
}

TEST_F(ComFrameworkTest, FifthAdviseIsRefused)
{
    CMyConnectionPoint* Point = new CMyConnectionPoint;
    Sink Sinks[5];
    for (DWORD i = 0; i < 4; i++) {
        DWORD Cookie = 0;
        ASSERT_EQ(Point->Advise(&Sinks[i], &Cookie), S_OK);
        // A cookie is the slot's index plus one, so the four slots give 1 to 4 and 0 names no
        // connection.
        EXPECT_EQ(Cookie, i + 1);
        EXPECT_EQ(Sinks[i].Refs, 2u);    // the point keeps the sink's IUnknown
    }
    // No slot can give 99, so finding it afterwards shows that the refused Advise did not write
    // the cookie.
    DWORD Cookie = 99;
    EXPECT_EQ(Point->Advise(&Sinks[4], &Cookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(Cookie, 99u);
    EXPECT_EQ(Sinks[4].Refs, 1u);
    EXPECT_EQ(Point->ConnectionCount(), 4);

    // A freed slot is taken again with its own cookie.
    EXPECT_EQ(Point->Unadvise(3), S_OK);
    EXPECT_EQ(Sinks[2].Refs, 1u);
    EXPECT_EQ(Point->Unadvise(3), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Point->Unadvise(0), CONNECT_E_NOCONNECTION);
    // Unadvise(3) emptied the slot at index 2, so the fifth sink lands there and gets cookie 3. A
    // cookie is therefore unique only among the current connections.
    ASSERT_EQ(Point->Advise(&Sinks[4], &Cookie), S_OK);
    EXPECT_EQ(Cookie, 3u);

    // The point's end gives back the sinks it still holds, at indexes 0, 1, 3 and 4; index 2 was
    // given back by Unadvise. The sinks must outlive this call.
    Point->Release();
    for (const Sink& S : Sinks)
        EXPECT_EQ(S.Refs, 1u);
    EXPECT_EQ(ModuleObjectCount, 0);
}

TEST_F(ComFrameworkTest, AdviseChecksItsSink)
{
    CMyConnectionPoint* Point = new CMyConnectionPoint;
    Sink NoSink;
    NoSink.Advises = false;
    DWORD Cookie = 0;
    EXPECT_EQ(Point->Advise(&NoSink, &Cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(Point->Advise(NULL, &Cookie), E_POINTER);
    IID Iid;
    ASSERT_EQ(Point->GetConnectionInterface(&Iid), S_OK);
    EXPECT_EQ(Iid, IID_IAdviseSink);
    // Any non-null value serves here: it is only expected to be cleared, although the call fails.
    IConnectionPointContainer* Container = (IConnectionPointContainer*)&Iid;
    EXPECT_EQ(Point->GetConnectionPointContainer(&Container), E_NOTIMPL);
    EXPECT_EQ(Container, nullptr);
    Point->Release();
    EXPECT_EQ(NoSink.Refs, 1u);
}

TEST_F(ComFrameworkTest, EnumeratorWalksTheConnectionsInSlotOrder)
{
    CMyConnectionPoint* Point = new CMyConnectionPoint;
    IEnumConnections* Empty = NULL;
    ASSERT_EQ(Point->EnumConnections(&Empty), S_OK);
    EXPECT_EQ(Empty->Reset(), S_FALSE);
    // A made-up pointer and cookie, so the checks after Next show that both fields are cleared
    // when there is nothing to fetch.
    CONNECTDATA Data = {(IUnknown*)&Data, 5};
    EXPECT_EQ(Empty->Next(1, &Data, NULL), S_FALSE);
    EXPECT_EQ(Data.pUnk, nullptr);
    EXPECT_EQ(Data.dwCookie, 0u);
    Empty->Release();

    Sink First, Second;
    DWORD Cookie;
    Point->Advise(&First, &Cookie);
    Point->Advise(&Second, &Cookie);
    // Leaves a hole in the first slot, which the enumerator has to step over to reach Second.
    ASSERT_EQ(Point->Unadvise(1), S_OK);
    IEnumConnections* Enum = NULL;
    ASSERT_EQ(Point->EnumConnections(&Enum), S_OK);
    EXPECT_EQ(ModuleObjectCount, 2);
    ULONG Fetched = 9;
    // One connection is handed out per call. The request for two is refused without moving on,
    // since the next call still finds Second.
    EXPECT_EQ(Enum->Next(2, &Data, &Fetched), E_INVALIDARG);
    ASSERT_EQ(Enum->Next(1, &Data, &Fetched), S_OK);
    EXPECT_EQ(Fetched, 1u);
    EXPECT_EQ(Data.pUnk, &Second);
    EXPECT_EQ(Data.dwCookie, 2u);
    EXPECT_EQ(Second.Refs, 3u);    // the point's and the caller's
    // Next hands out pUnk with a reference for the caller, who must release it; Second goes from 3
    // back to 2.
    Data.pUnk->Release();
    EXPECT_EQ(Enum->Next(1, &Data, &Fetched), S_FALSE);
    EXPECT_EQ(Fetched, 0u);
    EXPECT_EQ(Enum->Skip(1), S_FALSE);
    EXPECT_EQ(Enum->Reset(), S_OK);
    // Only one connection is left to skip, so two is S_FALSE. The Skip(1) after it still succeeds,
    // so falling short does not use up the connection.
    EXPECT_EQ(Enum->Skip(2), S_FALSE);
    EXPECT_EQ(Enum->Skip(1), S_OK);
    EXPECT_EQ(Enum->Next(1, &Data, NULL), S_FALSE);
    IEnumConnections* Copy = NULL;
    EXPECT_EQ(Enum->Clone(&Copy), E_NOTIMPL);

    // The enumerator keeps its point alive.
    Point->Release();
    EXPECT_EQ(Second.Refs, 2u);
    Enum->Release();
    EXPECT_EQ(Second.Refs, 1u);
    EXPECT_EQ(ModuleObjectCount, 0);
}

// An automation object with a default text value (DISPID 0), a text
// property and a number property.
struct Automation : IDispatch {
    // Filled before the DISPID is looked at, so calls that end in an error count too.
    std::vector<WORD> Calls;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        EXPECT_EQ(riid, IID_NULL);
        EXPECT_EQ(cNames, 1u);
        EXPECT_EQ(lcid, (LCID)LOCALE_SYSTEM_DEFAULT);
        std::u16string Name = rgszNames[0];
        if (Name == u"LumavaultAddress")
            *rgDispId = 5;
        else if (Name == u"Version")
            *rgDispId = 6;
        else
            return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        Calls.push_back(wFlags);
        EXPECT_EQ(pDispParams->cArgs, 0u);
        // The helper must preset this to all ones, so that an untouched value cannot be read as a
        // complaint about argument 0.
        EXPECT_EQ(*puArgErr, 0xFFFFFFFFu);
        switch (dispIdMember) {
        case DISPID_VALUE:
        case 5:
            pVarResult->vt = VT_BSTR;
            pVarResult->bstrVal = SysAllocString(dispIdMember == 5 ? u"https://server/lvcgi/lv.py/" : u"default");
            return S_OK;
        case 6:
            pVarResult->vt = VT_I4;
            pVarResult->lVal = 0x60002;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

TEST_F(ComFrameworkTest, StringPropertiesByName)
{
    Automation Object;
    BSTR Text = NULL;
    ASSERT_EQ(Dispatch_GetStringProperty(&Object, u"LumavaultAddress", &Text), S_OK);
    EXPECT_EQ(std::u16string(Text), u"https://server/lvcgi/lv.py/");
    SysFreeString(Text);
    EXPECT_EQ(Object.Calls, (std::vector<WORD>{DISPATCH_PROPERTYGET}));
    // Invoke succeeds here, but with a VT_I4, which the string helper refuses instead of
    // converting. Text still holds the freed pointer from above until the call clears it.
    EXPECT_EQ(Dispatch_GetStringProperty(&Object, u"Version", &Text), E_UNEXPECTED);
    EXPECT_EQ(Text, nullptr);
    // An unknown name is an error, not the object's default value.
    EXPECT_EQ(Dispatch_GetStringProperty(&Object, u"NoSuchName", &Text), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Object.Calls.size(), 2u);
    // A number stands for the DISPID itself.
    ASSERT_EQ(Dispatch_GetStringProperty(&Object, (const WCHAR*)(ULONG_PTR)DISPID_VALUE, &Text), S_OK);
    EXPECT_EQ(std::u16string(Text), u"default");
    SysFreeString(Text);
    EXPECT_EQ(Dispatch_GetStringProperty(&Object, (const WCHAR*)(ULONG_PTR)9, &Text), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Dispatch_GetDispId(&Object, u"Version"), 6);
    EXPECT_EQ(Dispatch_GetDispId(&Object, u"Other"), DISPID_UNKNOWN);
}

TEST_F(ComFrameworkTest, PropertyPutNamesItsArgument)
{
    // A property put has to name its new value DISPID_PROPERTYPUT, so cNamedArgs is 1 along with
    // cArgs. The argument starts as VT_EMPTY for the caller to fill.
    CDispatchHelper Put(4, DISPATCH_PROPERTYPUT, 1);
    ASSERT_NE(Put.Parameters.rgvarg, nullptr);
    EXPECT_EQ(Put.Parameters.cArgs, 1u);
    EXPECT_EQ(Put.Parameters.rgvarg[0].vt, VT_EMPTY);
    EXPECT_EQ(Put.Parameters.cNamedArgs, 1u);
    EXPECT_EQ(Put.Parameters.rgdispidNamedArgs[0], DISPID_PROPERTYPUT);
    CDispatchHelper Get(4, DISPATCH_PROPERTYGET, 0);
    EXPECT_EQ(Get.Parameters.rgvarg, nullptr);
    EXPECT_EQ(Get.Parameters.cNamedArgs, 0u);
    EXPECT_EQ(Get.ArgumentError, 0xFFFFFFFFu);
}

TEST_F(ComFrameworkTest, BytesInAVariant)
{
    VARIANT V;
    ASSERT_EQ(SafeArray_FromBytes(&V, "abc", 3, 2), S_OK);
    EXPECT_EQ(V.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(V.vt, 0x2011);
    EXPECT_EQ(V.parray->rgsabound[0].cElements, 5u);
    BYTE* Data = NULL;
    SafeArrayAccessData(V.parray, (void**)&Data);
    // The length is given because a string built from the bare pointer would stop at the first
    // zero and hide the two padding bytes (3 + 2 = 5).
    EXPECT_EQ(std::string((const char*)Data, 5), std::string("abc\0\0", 5));
    // Must come before VariantClear, which refuses an array whose data is still being accessed.
    SafeArrayUnaccessData(V.parray);
    EXPECT_EQ(VariantClear(&V), S_OK);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(SafeArray_FromBytes(&V, "abc", 3, 0), E_OUTOFMEMORY);
}
}
