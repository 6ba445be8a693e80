// The check-in service manager of a Server object: whether a task's items
// need a check-in form (from the class schemas the server gives, the local
// paths of the items, the shared always-form flag and the caller's flags),
// and which registered helper service a task takes.
#include "servermap/checkinservicemanager.h"
#include "servermap/tests/serverfixture.h"

#include "confkit.h"
#include "itemcat.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/dispatch.h"
#include "support/tests/nameddispatch.h"

#include "testing/peers.h"

#include <map>

namespace {

VARIANT Number(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// An object of named number, flag and text properties; any other name is unknown.
class PropertyBag : public NamedDispatch<IID_IDispatch> {
public:
    struct Value {
        std::u16string Name;
        VARIANT Data;
    };
    explicit PropertyBag(std::vector<Value> values) : NamedDispatch(NamesOf(values)), m_values(std::move(values)) {}
    ~PropertyBag() override
    {
        for (Value& V : m_values)
            VariantClear(&V.Data);
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        for (Value& V : m_values)
            if (V.Name == name)
                return result != NULL ? VariantCopy(result, &V.Data) : S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    static std::vector<std::u16string> NamesOf(const std::vector<Value>& values)
    {
        std::vector<std::u16string> Names;
        for (const Value& V : values)
            Names.push_back(V.Name);
        return Names;
    }
    std::vector<Value> m_values;
};

// A list walked by reset and Next, answering the item enumerator's id.
class ListDouble : public NamedDispatch<IID_IEnumObj> {
public:
    explicit ListDouble(std::vector<LvComPtr<IDispatch>> items)
        : NamedDispatch({u"reset", u"Next"}), m_items(std::move(items))
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"reset") {
            m_next = 0;
            if (result != NULL)
                *result = Number(m_items.empty() ? 1 : 0);
            return S_OK;
        }
        // Next(status, item): the arguments come last first.
        if (parameters.cArgs != 2)
            return DISP_E_BADPARAMCOUNT;
        LONG* Status = (LONG*)parameters.rgvarg[1].byref;
        IDispatch** Item = (IDispatch**)parameters.rgvarg[0].byref;
        *Item = NULL;
        if (m_next >= m_items.size()) {
            *Status = 1;
            return S_OK;
        }
        *Item = m_items[m_next++].Get();
        (*Item)->AddRef();
        *Status = m_next < m_items.size() ? 0 : 1;
        return S_OK;
    }

private:
    std::vector<LvComPtr<IDispatch>> m_items;
    size_t m_next = 0;
};

template <typename T, typename... A> LvComPtr<IDispatch> Make(A&&... args)
{
    LvComPtr<IDispatch> Made;
    Made.Attach(new T(std::forward<A>(args)...));
    return Made;
}

VARIANT Text(const WCHAR* text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocString(text);
    return V;
}

VARIANT Flag(bool on)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BOOL;
    V.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

// An item to check in: its type and local path (a mail message also says
// whether it carries documents).
LvComPtr<IDispatch> Item(LONG type, const WCHAR* path, LONG state = 0)
{
    return Make<PropertyBag>(std::vector<PropertyBag::Value>{{u"TypeNum", Number(type)},
                                                             {u"Name", Text(path)},
                                                             {u"GetStateInfo", Number(state)}});
}

// The class names of documents and collections, as the server's objects are named.
std::u16string ClassName(int type)
{
    LVXITEM_NumericHandle Handle(type);
    return Handle.GetClassName();
}

// A property definition of a class schema.
struct Prop {
    bool System, Required, WithDefault;
};

// A server whose classes have the given schemas and, from version 3.0.1
// on, the custom classes listed (type, base type).
class SchemaServer : public CServer {
public:
    std::map<std::u16string, std::vector<Prop>> Schemas;
    std::vector<std::pair<LONG, LONG>> Classes;

    HRESULT CreateObject(BSTR handle, IDispatch** out) override
    {
        *out = NULL;
        std::u16string Name = handle != NULL ? handle : u"";
        if (Name == u"ClassEnumerator") {
            std::vector<LvComPtr<IDispatch>> Items;
            for (auto& [Type, Base] : Classes)
                Items.push_back(Make<PropertyBag>(
                    std::vector<PropertyBag::Value>{{u"TypeNum", Number(Type)}, {u"BaseTypeNum", Number(Base)}}));
            *out = Make<ListDouble>(std::move(Items)).Detach();
            return S_OK;
        }
        auto Found = Schemas.find(Name);
        if (Found == Schemas.end())
            return E_FAIL;
        std::vector<LvComPtr<IDispatch>> Props;
        for (const Prop& P : Found->second) {
            std::vector<PropertyBag::Value> Values{{u"IsSystem", Flag(P.System)}, {u"IsRequired", Flag(P.Required)}};
            if (P.WithDefault)
                Values.push_back({u"DefaultValue", Text(u"draft")});
            Props.push_back(Make<PropertyBag>(std::move(Values)));
        }
        VARIANT List;
        VariantInit(&List);
        List.vt = VT_DISPATCH;
        List.pdispVal = Make<ListDouble>(std::move(Props)).Detach();
        *out = Make<PropertyBag>(std::vector<PropertyBag::Value>{{u"SchemaEnumerator", List}}).Detach();
        return S_OK;
    }
};

class CheckinServiceManagerTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ConfKit.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\empty", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\deep", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\work\\deep\\inner", NULL));
        for (const WCHAR* Path : {u"C:\\work\\Plan.txt", u"C:\\work\\deep\\inner\\Notes.txt"}) {
            HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
            ASSERT_NE(File, INVALID_HANDLE_VALUE);
            CloseHandle(File);
        }
    }
    void TearDown() override
    {
        m_managers.clear();
        m_server.Reset();
        ServerFixture::TearDown();
    }
    static void SetAlwaysForm(bool on)
    {
        LvComPtr<ILvKvtConfigObject> Config;
        ASSERT_EQ(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                   Config.PutVoid()),
                  S_OK);
        DWORD Flags = 0;
        ASSERT_EQ(Config->GetKvtGlobalFlags(&Flags), S_OK);
        ASSERT_EQ(Config->SetKvtGlobalFlags(on ? Flags | 1 : Flags & ~1u), S_OK);
    }
    SchemaServer* Server()
    {
        if (!m_server)
            m_server.Attach(new SchemaServer);
        return m_server.Get();
    }
    // The manager the server hands out, as its interface.
    LvComPtr<ICheckinServiceManager> Manager()
    {
        LvComPtr<IDispatch> Made;
        EXPECT_EQ(Server()->get_CheckinServiceManager(Made.Put()), S_OK);
        LvComPtr<ICheckinServiceManager> Manager;
        EXPECT_EQ(Made->QueryInterface(IID_ICheckinServiceManager, Manager.PutVoid()), S_OK);
        m_managers.push_back(Manager);
        return Manager;
    }

    LvComPtr<SchemaServer> m_server;
    std::vector<LvComPtr<ICheckinServiceManager>> m_managers;
};

// Documents and collections need a form when their class has a required
// property that is no system property; which items count as documents or
// collections follows their types and local paths.
TEST_F(CheckinServiceManagerTest, FormIsRequiredByTheClassesTheItemsBelongTo)
{
    struct Case {
        const char* What;
        const WCHAR* Task;
        std::vector<std::pair<LONG, const WCHAR*>> Items;    // none: no item list
        LONG Flags;
        std::vector<Prop> Document, Collection;
        HRESULT Hr;
        bool Required;
    };
    const Prop Needed{false, true, false}, SystemNeeded{true, true, false}, Defaulted{false, true, true},
        Optional{false, false, false};
    const std::vector<Case> Cases = {
        {"no task asks for documents alone", NULL, {{2, u""}, {3, u""}}, 0, {Optional, Needed}, {}, S_OK, true},
        {"nothing to check in needs no form", NULL, {}, 0, {Needed}, {Needed}, S_OK, false},
        {"a system property is filled by the server", u"DocCheckin", {{3, u""}}, 0, {SystemNeeded}, {}, S_OK, false},
        {"a default fills the property when the caller says so", u"DocCheckin", {{3, u""}}, 2, {Defaulted}, {}, S_OK, false},
        {"a default counts only when the caller says so", u"DocCheckin", {{3, u""}}, 0, {Defaulted}, {}, S_OK, true},
        {"an existing file is a document", u"BulkCheckin", {{16, u"C:\\work\\Plan.txt"}}, 0, {Needed}, {}, S_OK, true},
        {"a folder with a file below is a document", u"BulkCheckin", {{16, u"C:\\work\\deep"}}, 0, {Needed}, {}, S_OK,
         true},
        {"an empty folder is no document", u"BulkCheckin", {{16, u"C:\\work\\empty"}}, 0, {Needed}, {}, S_OK, false},
        {"an empty folder is a collection", u"BulkCheckin", {{16, u"C:\\work\\empty"}}, 0, {}, {Needed}, S_OK, true},
        {"a missing path is neither", u"BulkCheckin", {{16, u"C:\\work\\gone"}}, 0, {Needed}, {Needed}, S_OK, false},
        {"a bare server path is a folder", u"BulkCheckin", {{16, u"\\\\fileserver"}}, 0, {}, {Needed}, S_OK, true},
        {"a mail message is a document", u"DocCheckin", {{19, u""}}, 0, {Needed}, {}, S_OK, true},
        {"the item's own type", u"SetDefaultProps", {{2, u""}}, 0, {}, {Needed}, S_OK, true},
        {"new objects examine the items' types", u"NewObject", {{2, u""}}, 0, {Needed}, {Needed}, S_OK, true},
        {"new objects of documents only", u"BulkAdd", {{3, u"C:\\work\\gone"}}, 0, {}, {Needed}, S_OK, false},
        {"a class named after the task", u"NewObjectCollection", {{2, u""}}, 0, {}, {Needed}, S_OK, true},
        {"a class named after the task is the only one", u"SetDefaultPropsCollection", {{3, u"C:\\work\\Plan.txt"}},
         0, {Needed}, {}, S_OK, false},
        {"new objects need items", u"NewObject", {}, 0, {Needed}, {}, E_INVALIDARG, false},
        {"a task's class may not be unknown", u"NewObjectUnknown", {}, 0, {Needed}, {}, E_INVALIDARG, false},
        {"nor the server", u"BulkAddServer", {}, 0, {Needed}, {}, E_INVALIDARG, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Server()->Schemas = {{ClassName(3), C.Document}, {ClassName(2), C.Collection}};
        std::vector<LvComPtr<IDispatch>> Items;
        for (auto& [Type, Path] : C.Items)
            Items.push_back(Item(Type, Path));
        LvVariant List, Flags;
        if (!C.Items.empty()) {
            List.Get()->vt = VT_DISPATCH;
            List.Get()->pdispVal = Make<ListDouble>(std::move(Items)).Detach();
        }
        *Flags.Get() = Number(C.Flags);
        LvBstr Task(C.Task);
        VARIANT_BOOL Result = VARIANT_TRUE;
        EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), List.Get(), Flags.Get(), &Result), C.Hr);
        EXPECT_EQ(Result != VARIANT_FALSE, C.Required);
    }
}

// The shared always-form flag answers the check-in tasks at once (S_FALSE)
// unless the caller ignores it; the other tasks do not ask it.
TEST_F(CheckinServiceManagerTest, SharedFlagAsksForTheFormUnlessTheCallerIgnoresIt)
{
    Server()->Schemas = {{ClassName(3), {}}, {ClassName(2), {}}};
    SetAlwaysForm(true);
    struct Case {
        const WCHAR* Task;
        LONG Flags;
        HRESULT Hr;
        bool Required;
    };
    for (const Case& C : std::vector<Case>{{u"BulkCheckin", 0, S_FALSE, true},
                                           {u"DocCheckin", 0, S_FALSE, true},
                                           {u"BulkCheckin", 0x10, S_OK, false},
                                           {u"SetDefaultProps", 0, S_OK, false},
                                           {u"Other", 0, S_OK, false}}) {
        LvBstr Task(C.Task);
        LvVariant Flags;
        *Flags.Get() = Number(C.Flags);
        VARIANT_BOOL Result = VARIANT_FALSE;
        EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), NULL, Flags.Get(), &Result), C.Hr)
            << std::string(C.Task, C.Task + wcslen(C.Task));
        EXPECT_EQ(Result != VARIANT_FALSE, C.Required);
    }
    SetAlwaysForm(false);
    LvBstr Task(u"DocCheckin");
    VARIANT_BOOL Result = VARIANT_TRUE;
    EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), NULL, NULL, &Result), S_OK);
    EXPECT_EQ(Result, VARIANT_FALSE);
}

// A list of class names holds a type when it names its class; a server of
// version 3.0.1 or later also asks a form for a class that has a custom
// subclass, when the caller wants that (a VT_BOOL true is that bit).
TEST_F(CheckinServiceManagerTest, ClassListsAndCustomSubclasses)
{
    Server()->Schemas = {{ClassName(3), {{false, true, false}}}, {ClassName(2), {}}};
    struct Case {
        std::u16string Names;
        bool Required;
    };
    const std::u16string Document = ClassName(3);
    for (const Case& C : std::vector<Case>{
             {u"Collection," + Document, true}, {u"Collection", false}, {Document + u"s", false}}) {
        LvVariant Names;
        *Names.Get() = Text(C.Names.c_str());
        LvBstr Task(u"BulkCheckin");
        VARIANT_BOOL Result = VARIANT_FALSE;
        EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), Names.Get(), NULL, &Result), S_OK);
        EXPECT_EQ(Result != VARIANT_FALSE, C.Required) << std::string(C.Names.begin(), C.Names.end());
    }

    Server()->Schemas = {{ClassName(3), {}}, {ClassName(2), {}}};
    Server()->Classes = {{3, 3}, {40, 3}};
    struct Version {
        LONG Number;
        bool Required;
    };
    for (const Version& V : std::vector<Version>{{0x30001, true}, {0x30000, false}}) {
        Server()->put_Version(V.Number);
        LvVariant Bits;
        *Bits.Get() = Flag(true);
        LvBstr Task(u"DocCheckin");
        VARIANT_BOOL Result = VARIANT_FALSE;
        EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), NULL, Bits.Get(), &Result), S_OK);
        EXPECT_EQ(Result != VARIANT_FALSE, V.Required) << std::hex << V.Number;
    }
    // Only a subclass counts: the class listed as its own base does not.
    Server()->Classes = {{3, 3}};
    LvVariant Bits;
    *Bits.Get() = Number(1);
    LvBstr Task(u"DocCheckin");
    VARIANT_BOOL Result = VARIANT_TRUE;
    EXPECT_EQ(Manager()->IsCheckinFormRequired(Task.Get(), NULL, Bits.Get(), &Result), S_OK);
    EXPECT_EQ(Result, VARIANT_FALSE);
}

// The registry's helpers of a task: the default service stands in only
// when the task lists none; a service id picks among them, ignoring case.
// A taken handler whose ProgID is registered without its class fails with
// the class error, one whose ProgID is unknown with the ProgID error.
TEST_F(CheckinServiceManagerTest, TaskHelpersChooseTheService)
{
    RegistryKey Known(HKEY_CLASSES_ROOT, u"Test.KnownService\\CLSID");
    ASSERT_EQ(Known.Create(), ERROR_SUCCESS);
    Known.SetString(u"{2B7F3C10-5D8E-4A61-9F0B-7C4E2D9A1B36}", NULL);
    auto Open = [&](const WCHAR* task, const WCHAR* serviceId) {
        LvBstr Task(task);
        LvVariant Id;
        if (serviceId != NULL)
            *Id.Get() = Text(serviceId);
        LvComPtr<IDispatch> Service;
        HRESULT Hr = Manager()->OpenUIService(Task.Get(), serviceId != NULL ? Id.Get() : NULL, Service.Put());
        EXPECT_EQ(SUCCEEDED(Hr), (bool)Service);
        return Hr;
    };
    auto Handler = [](const WCHAR* task, int n, const WCHAR* progId, const WCHAR* serviceId) {
        std::u16string Path = std::u16string(u"LVKVT\\Helpers\\") + task + u"\\Handler" + (char16_t)(u'0' + n);
        LVClientRegistryKey Key(Path.c_str());
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetString(progId, u"ProgID");
        Key.SetString(serviceId, u"ServiceID");
    };
    auto Count = [](const WCHAR* task, DWORD count) {
        std::u16string Path = std::u16string(u"LVKVT\\Helpers\\") + task;
        LVClientRegistryKey Key(Path.c_str());
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"Count", count);
    };

    // No helpers: the web check-in service, which this module does not carry.
    CLSID Clsid;
    HRESULT DefaultMissing = CLSIDFromProgID(DefaultCheckinUIService, &Clsid);
    ASSERT_TRUE(FAILED(DefaultMissing));
    EXPECT_EQ(Open(u"DocCheckin", NULL), DefaultMissing);

    Count(u"SeqCheckin", 2);
    Handler(u"SeqCheckin", 0, u"Test.UnknownService", u"a");
    Handler(u"SeqCheckin", 1, u"Test.KnownService", u"b");
    EXPECT_EQ(Open(u"SeqCheckin", u"B"), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Open(u"SeqCheckin", u"a"), DefaultMissing);
    EXPECT_EQ(Open(u"SeqCheckin", u"c"), E_UNEXPECTED);
    // Without a service id the first handler is taken, and no later one.
    EXPECT_EQ(Open(u"SeqCheckin", NULL), DefaultMissing);

    // A listed handler without a ProgID is passed over, never defaulted.
    Count(u"BulkAdd", 1);
    Handler(u"BulkAdd", 0, u"", u"a");
    EXPECT_EQ(Open(u"BulkAdd", NULL), E_UNEXPECTED);

    LvBstr Empty(u"");
    LvComPtr<IDispatch> Service;
    EXPECT_EQ(Manager()->OpenUIService(Empty.Get(), NULL, Service.Put()), E_INVALIDARG);
    EXPECT_EQ(Manager()->OpenUIService(NULL, NULL, Service.Put()), E_INVALIDARG);
    EXPECT_EQ(Manager()->OpenUIService(Empty.Get(), NULL, NULL), E_POINTER);
}

// With the web check-in library registered, a task without helpers gets
// its service, prepared for the task: the client names this library and
// the map's owner window, the request names the task and the server.
TEST_F(CheckinServiceManagerTest, TheDefaultServiceIsPreparedForTheTask)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LvWebCheckinUI.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    Server()->put_OwnerHwnd(0x1234);
    LvBstr Task(u"DocCheckin");
    LvComPtr<IDispatch> Service;
    ASSERT_EQ(Manager()->OpenUIService(Task.Get(), NULL, Service.Put()), S_OK);
    ASSERT_TRUE(Service);
    LvVariant Client, Request, Library, Window, Named, Bound;
    ASSERT_EQ(Dispatch_GetProperty(Service.Get(), u"Client", VT_DISPATCH, Client.Put()), S_OK);
    ASSERT_EQ(Dispatch_GetProperty(Service.Get(), u"RequestData", VT_DISPATCH, Request.Put()), S_OK);
    ASSERT_EQ(Dispatch_GetProperty(Client.Get()->pdispVal, u"Library", VT_BSTR, Library.Put()), S_OK);
    EXPECT_EQ(std::u16string(Library.Get()->bstrVal), u"LVSvrMap.CheckinServiceManager");
    ASSERT_EQ(Dispatch_GetProperty(Client.Get()->pdispVal, u"WindowHandle", VT_I4, Window.Put()), S_OK);
    EXPECT_EQ(Window.Get()->lVal, 0x1234);
    ASSERT_EQ(Dispatch_GetProperty(Request.Get()->pdispVal, u"Task", VT_BSTR, Named.Put()), S_OK);
    EXPECT_EQ(std::u16string(Named.Get()->bstrVal), u"DocCheckin");
    ASSERT_EQ(Dispatch_GetProperty(Request.Get()->pdispVal, u"Server", VT_DISPATCH, Bound.Put()), S_OK);
    LvComPtr<IServer> Given;
    ASSERT_EQ(Bound.Get()->pdispVal->QueryInterface(IID_IServer, Given.PutVoid()), S_OK);
    EXPECT_EQ(Given.Get(), static_cast<IServer*>(Server()));
}

}  // namespace
