// The framework's class factory in the test program itself, and a module
// built on it (its six exports, registration and creation by class id).
#include "support/classfactory.h"
#include "support/regkey.h"
#include "support/tests/factoryserver.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
const IID IidProbe = {0x6A1D4E20, 0x7C3B, 0x4D5E, {0x9F, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

struct IProbe : IUnknown {
    virtual int Value() = 0;
};

// Instances on the stack count in ModuleObjectCount just like those a factory makes.
class Probe : public MyIUnknownImpl2<IProbe, IidProbe> {
public:
    int Value() override { return 11; }
};

class ClassFactoryTest : public PlvRootTest {};

TEST_F(ClassFactoryTest, CreateInstanceRefusesAggregationAndUnknownInterfaces)
{
    struct Case {
        const char* What;
        bool Outer;
        const IID* Iid;
        bool NullOut;
        HRESULT Hr;
    };
    // The outer object comes with IID_IUnknown, the one interface COM allows when aggregating, so
    // that row can fail for no reason but the outer object.
    const Case Cases[] = {
        {"no out pointer", false, &IidProbe, true, E_POINTER},
        {"an outer object", true, &IID_IUnknown, false, CLASS_E_NOAGGREGATION},
        {"an interface the class lacks", false, &IID_IStream, false, E_NOINTERFACE},
        {"IUnknown", false, &IID_IUnknown, false, S_OK},
        {"the class's interface", false, &IidProbe, false, S_OK},
    };
    Probe Outer;    // any IUnknown will do as the would-be outer object
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        auto* Factory = new MyIClassFactoryNoAggrImpl<Probe>;
        // Taken after the factory is made, so Outer and the factory are already in it and a
        // difference can come from CreateInstance alone.
        LONG Before = ModuleObjectCount;
        // Points at itself to be non-null, so a null afterwards shows that the failing call
        // cleared it.
        void* Out = &Out;
        HRESULT Hr = Factory->CreateInstance(C.Outer ? static_cast<IProbe*>(&Outer) : NULL, *C.Iid,
                                             C.NullOut ? NULL : &Out);
        EXPECT_EQ(Hr, C.Hr);
        if (C.NullOut) {
            EXPECT_EQ(ModuleObjectCount, Before);
        } else if (SUCCEEDED(Hr)) {
            ASSERT_NE(Out, nullptr);
            EXPECT_EQ(ModuleObjectCount, Before + 1);
            auto* Object = static_cast<IUnknown*>(Out);
            IProbe* Typed = NULL;
            ASSERT_EQ(Object->QueryInterface(IidProbe, (void**)&Typed), S_OK);
            EXPECT_EQ(Typed->Value(), 11);
            Typed->Release();
            // The caller holds the only reference.
            EXPECT_EQ(Object->Release(), 0u);
        } else {
            EXPECT_EQ(Out, nullptr);
            // A refused query leaves no object behind.
            EXPECT_EQ(ModuleObjectCount, Before);
        }
        EXPECT_EQ(Factory->Release(), 0u);
    }
    EXPECT_EQ(ModuleObjectCount, 1);    // Outer
}

TEST_F(ClassFactoryTest, LockServerAndLiveObjectsKeepTheModule)
{
    // The object and lock counts are global to the program, so this holds only if whatever ran
    // before has released its objects and locks.
    EXPECT_EQ(Module_CanUnloadNow(), S_OK);
    MyIClassFactoryImpl* Factory = new MyIClassFactoryImpl;
    EXPECT_EQ(Module_CanUnloadNow(), S_FALSE);
    EXPECT_EQ(Factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Factory->Release(), 0u);
    EXPECT_EQ(ModuleObjectCount, 0);
    EXPECT_EQ(ModuleLockCount, 2);
    EXPECT_EQ(Module_CanUnloadNow(), S_FALSE);
    // The module-wide count is not the factory's: another factory unlocks.
    Factory = new MyIClassFactoryImpl;
    Factory->LockServer(FALSE);
    Factory->Release();
    // No factory is alive here and the lock count has gone from 2 to 1, so the remaining lock is
    // what holds the module.
    EXPECT_EQ(Module_CanUnloadNow(), S_FALSE);
    Factory = new MyIClassFactoryImpl;
    Factory->LockServer(FALSE);
    Factory->Release();
    EXPECT_EQ(Module_CanUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, PlainFactoryAnswersItsInterfacesAndMakesNothing)
{
    MyIClassFactoryImpl* Factory = new MyIClassFactoryImpl;
    void* Out = &Out;
    EXPECT_EQ(Factory->CreateInstance(NULL, IID_IUnknown, &Out), E_NOTIMPL);
    IClassFactory* Same = NULL;
    ASSERT_EQ(Factory->QueryInterface(IID_IClassFactory, (void**)&Same), S_OK);
    EXPECT_EQ(Same, static_cast<IClassFactory*>(Factory));
    Same->Release();
    IMarshal* Marshal = NULL;
    ASSERT_EQ(Factory->QueryInterface(IID_IMarshal, (void**)&Marshal), S_OK);
    CLSID Class;
    // For a marshal within the process, this class id is the answer of COM's free-threaded
    // marshaler, which hands the raw pointer across apartments.
    EXPECT_EQ(Marshal->GetUnmarshalClass(IID_IClassFactory, Factory, MSHCTX_INPROC, NULL, MSHLFLAGS_NORMAL, &Class),
              S_OK);
    EXPECT_EQ(Class, CLSID_InProcFreeMarshaler);
    Marshal->Release();
    Out = &Out;
    EXPECT_EQ(Factory->QueryInterface(IidProbe, &Out), E_NOINTERFACE);
    EXPECT_EQ(Out, nullptr);
    // Reaches zero only if both successful queries, for IClassFactory and IMarshal, were balanced
    // by their Release calls and the refused one added nothing.
    EXPECT_EQ(Factory->Release(), 0u);
}

// The test module, installed in the client's Programs folder.
const WCHAR ModulePath[] = u"C:\\Program Files\\Pelam\\Lumavault\\FactTest.dll";

// Puts the module into the test's own C: drive, a folder below Root(), and loads it by its Windows
// path. Base setup comes first and base teardown last, so the module is unloaded while the test
// root is still in place.
class FactoryModuleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // CreateDirectoryW makes one level at a time, so parents must come before their children.
        for (const WCHAR* Folder : {u"C:\\Program Files", u"C:\\Program Files\\Pelam", u"C:\\Program Files\\Pelam\\Lumavault"})
            CreateDirectoryW(Folder, NULL);
        std::filesystem::copy_file(PLV_FACTORY_SERVER, Root() + "/C/Program Files/Pelam/Lumavault/FactTest.dll");
        RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\Lumavault Client\\Location")
            .SetString(u"C:\\Program Files\\Pelam\\Lumavault", u"Programs");
        m_module = LoadLibraryW(ModulePath);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when the assertion in SetUp fails, and the handle is then still NULL.
        if (m_module != NULL)
            FreeLibrary(m_module);
        PlvRootTest::TearDown();
    }

    // R is the whole function pointer type, such as HRESULT (*)(). The cast checks nothing, so R
    // must match the export's real signature.
    template <typename R> R Export(const char* name)
    {
        auto Routine = (R)GetProcAddress(m_module, name);
        EXPECT_NE(Routine, nullptr) << name;
        return Routine;
    }
    HRESULT Call(const char* name) { return Export<HRESULT (*)()>(name)(); }

    // A GUID in braces takes 38 characters and a terminator, which fits the 40 given.
    static std::u16string ClassKey()
    {
        WCHAR Id[40];
        StringFromGUID2(ClsidFactoryProbe, Id, 40);
        return std::u16string(u"CLSID\\") + Id;
    }
    // A null name reads the key's default value. The marker keeps a value that can't be read apart
    // from one that is empty.
    static std::u16string Text(const std::u16string& key, const WCHAR* name)
    {
        WCHAR Buffer[MAX_PATH] = {};
        LSTATUS Result = RegistryKey(HKEY_CLASSES_ROOT, key.c_str()).QueryString(name, MAX_PATH, Buffer);
        return Result == ERROR_SUCCESS ? std::u16string(Buffer) : u"<missing>";
    }
    // RegOpenKeyExW doesn't create a key that is absent, so asking leaves the registry as it was.
    static bool KeyExists(const std::u16string& key)
    {
        HKEY Handle;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
            return false;
        RegCloseKey(Handle);
        return true;
    }

    HMODULE m_module = NULL;
};

TEST_F(FactoryModuleTest, ClassObjectOnlyForItsOwnClass)
{
    EXPECT_EQ(Export<DWORD (*)()>("DllGetVersion")(), 0x00060006u);
    auto GetClassObject = Export<DLLGETCLASSOBJECT_ROUTINE>("DllGetClassObject");

    void* Out = &Out;
    // An interface id serves as a class id the module doesn't know. The next query has the right
    // class but a wrong interface, and so fails with a different code.
    EXPECT_EQ(GetClassObject(IidFactoryProbe, IID_IClassFactory, &Out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(Out, nullptr);
    Out = &Out;
    EXPECT_EQ(GetClassObject(ClsidFactoryProbe, IID_IStream, &Out), E_NOINTERFACE);
    EXPECT_EQ(Out, nullptr);
    // The refused queries must not leave a factory alive, or this would be S_FALSE.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    IClassFactory* Factory = NULL;
    ASSERT_EQ(GetClassObject(ClsidFactoryProbe, IID_IClassFactory, (void**)&Factory), S_OK);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    IFactoryProbe* Probe = NULL;
    ASSERT_EQ(Factory->CreateInstance(NULL, IidFactoryProbe, (void**)&Probe), S_OK);
    // The module's count includes the factory: 2 with factory and probe alive, 1 once the factory
    // is released.
    EXPECT_EQ(Probe->Objects(), 2);
    ASSERT_EQ(Factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Factory->Release(), 0u);
    EXPECT_EQ(Probe->Objects(), 1);
    EXPECT_EQ(Probe->Locks(), 1);
    EXPECT_EQ(Probe->Release(), 0u);
    // The lock alone keeps the module until it is given back.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    // The factory that took the lock is gone, so a new one gives it back; the lock count belongs
    // to the module.
    ASSERT_EQ(GetClassObject(ClsidFactoryProbe, IID_IClassFactory, (void**)&Factory), S_OK);
    Factory->LockServer(FALSE);
    Factory->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
}

TEST_F(FactoryModuleTest, RegisteredClassIsCreatedByIdAndUnregisteredWithItsSubtree)
{
    const std::u16string Key = ClassKey();
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // Registering again over existing keys must succeed as well.
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    WCHAR Path[MAX_PATH];
    // The expected path is asked of the loaded module itself, so the registry values are compared
    // with its real location.
    ASSERT_GT(GetModuleFileNameW(m_module, Path, MAX_PATH), 0u);
    EXPECT_EQ(Text(Key, NULL), u"Lumavault Factory Test Object");
    EXPECT_EQ(Text(Key + u"\\InProcServer32", NULL), Path);
    EXPECT_EQ(Text(Key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(Text(Key + u"\\DefaultIcon", NULL), std::u16string(Path) + u",0");

    IFactoryProbe* Probe = NULL;
    // COM finds the file through the InProcServer32 value just registered. It is the module the
    // fixture already holds, so the exports called through m_module see this object in their
    // count.
    ASSERT_EQ(CoCreateInstance(ClsidFactoryProbe, NULL, CLSCTX_INPROC_SERVER, IidFactoryProbe, (void**)&Probe), S_OK);
    EXPECT_EQ(Probe->Objects(), 1);    // the factory is gone, the object alone is left
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    EXPECT_EQ(Probe->Release(), 0u);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    // Whatever else was written below the class's key goes with it.
    RegistryKey(HKEY_CLASSES_ROOT, (Key + u"\\Extra\\Deeper").c_str()).SetString(u"left", u"Value");
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(Key));
    // Deletion must stop at the class's own key; the shared parent stays.
    EXPECT_TRUE(KeyExists(u"CLSID"));
    // With the key gone, the registry's error 2 comes back as the HRESULT 0x80070002.
    EXPECT_EQ(Call("DllUnregisterServer"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The module is still loaded, yet creation fails, as COM looks the class up in the registry.
    EXPECT_EQ(CoCreateInstance(ClsidFactoryProbe, NULL, CLSCTX_INPROC_SERVER, IidFactoryProbe, (void**)&Probe),
              REGDB_E_CLASSNOTREG);
}

TEST_F(FactoryModuleTest, NullClassIdIsNeverUnregistered)
{
    // The key is planted so that a deletion would show. Module_UnregisterServer is called directly
    // here, and reports S_OK for the null id while leaving the key alone.
    RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000000}").SetString(u"kept", NULL);
    EXPECT_EQ(Module_UnregisterServer(IID_NULL), S_OK);
    EXPECT_TRUE(KeyExists(u"CLSID\\{00000000-0000-0000-0000-000000000000}"));
}
}
