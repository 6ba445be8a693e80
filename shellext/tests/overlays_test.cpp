// The overlay identifiers as the shell meets them: made through the
// module's class factories, asked for their icon and priority, and asked
// about the drive's items.
#include "shellext/overlays.h"
#include "shellext/shextclasses.h"

#include "support/classfactory.h"
#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// The overlay is tested by two routes: through the exports and class factory of PLVSHEXT.DLL, and
// as an object made directly and asked about a table of paths. In the first, DllCanUnloadNow is
// asked between the releases, so the order in which factory, overlay and lock are given up is part
// of the test. The class id is taken by its place in PlvShextClasses, so a change in that table's
// order changes which class is asked for.
const CLSID VolumeClass = PlvShextClass_Id(PlvShextClasses[7]);

typedef HRESULT (*GetClassObjectRoutine)(REFCLSID, REFIID, void**);
typedef HRESULT (*CanUnloadRoutine)();

class OverlayModuleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Module = LoadLibraryW(u"PLVSHEXT.DLL");
        ASSERT_NE(Module, (HMODULE)NULL);
        GetClass = (GetClassObjectRoutine)GetProcAddress(Module, "DllGetClassObject");
        CanUnload = (CanUnloadRoutine)GetProcAddress(Module, "DllCanUnloadNow");
        ASSERT_NE(GetClass, nullptr);
        ASSERT_NE(CanUnload, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp failed, so the module may never have been
        // loaded. The test's own interface pointers are gone by now, as they are locals of its
        // body.
        if (Module != NULL)
            FreeLibrary(Module);
        PlvRootTest::TearDown();
    }
    HMODULE Module = NULL;
    GetClassObjectRoutine GetClass = nullptr;
    CanUnloadRoutine CanUnload = nullptr;
};

TEST_F(OverlayModuleTest, TheFactoryMakesTheVolumeOverlay)
{
    LvComPtr<IClassFactory> Factory;
    ASSERT_EQ(GetClass(VolumeClass, IID_IClassFactory, Factory.PutVoid()), S_OK);
    // The factory alone is enough to keep the module from being unloaded.
    EXPECT_EQ(CanUnload(), S_FALSE);

    LvComPtr<IShellIconOverlayIdentifier> Overlay;
    ASSERT_EQ(Factory->CreateInstance(NULL, IID_IShellIconOverlayIdentifier, Overlay.PutVoid()), S_OK);
    WCHAR File[MAX_PATH];
    int Index = 0;
    DWORD Flags = 0;
    ASSERT_EQ(Overlay->GetOverlayInfo(File, MAX_PATH, &Index, &Flags), S_OK);
    std::u16string Path = File;
    // The folder depends on where the module was loaded from, so only the part after the last
    // backslash is compared.
    EXPECT_EQ(Path.substr(Path.rfind(u'\\') + 1), u"PLVSHEXT.DLL");
    // A negative index names a resource id instead of a position: -102 is the icon 102 loaded
    // below.
    EXPECT_EQ(Index, -102);
    EXPECT_EQ(Flags, (DWORD)(ISIOI_ICONFILE | ISIOI_ICONINDEX));
    // The icon is the module's own.
    EXPECT_NE(LoadImageW(Module, MAKEINTRESOURCEW(102), IMAGE_ICON, 16, 16, 0), (HANDLE)NULL);
    // Three characters cannot hold the module's path, and the call fails instead of returning a
    // cut one.
    EXPECT_EQ(Overlay->GetOverlayInfo(File, 3, &Index, &Flags), E_UNEXPECTED);
    int Priority = -1;
    EXPECT_EQ(Overlay->GetPriority(&Priority), S_OK);
    // 0 is the highest priority the shell knows. The variable starts at -1, so a call that wrote
    // nothing would show.
    EXPECT_EQ(Priority, 0);

    // Aggregation and interfaces the overlay lacks are refused.
    void* Out = (void*)1;
    LvComPtr<IUnknown> Outer;
    // The overlay serves here only as some outer object that is not null. Out starts as a non-null
    // value each time to show that a refused call clears it.
    ASSERT_EQ(Overlay->QueryInterface(IID_IUnknown, Outer.PutVoid()), S_OK);
    EXPECT_EQ(Factory->CreateInstance(Outer.Get(), IID_IUnknown, &Out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Out, nullptr);
    Out = (void*)1;
    EXPECT_EQ(Factory->CreateInstance(NULL, IID_IClassFactory, &Out), E_NOINTERFACE);
    EXPECT_EQ(Out, nullptr);
    // Both references to the overlay must go before the lock is tested, or the object itself would
    // keep the module in use.
    Outer.Reset();
    Overlay.Reset();

    // A lock keeps the module loaded with no object alive.
    EXPECT_EQ(Factory->LockServer(TRUE), S_OK);
    Factory.Reset();
    EXPECT_EQ(CanUnload(), S_FALSE);
    // The lock belongs to the module and not to the factory that set it, so a new factory can
    // release it.
    LvComPtr<IClassFactory> Again;
    ASSERT_EQ(GetClass(VolumeClass, IID_IClassFactory, Again.PutVoid()), S_OK);
    EXPECT_EQ(Again->LockServer(FALSE), S_OK);
    Again.Reset();
    EXPECT_EQ(CanUnload(), S_OK);

    // A factory asked for another interface goes again.
    Out = (void*)1;
    EXPECT_EQ(GetClass(VolumeClass, IID_IShellIconOverlayIdentifier, &Out), E_NOINTERFACE);
    EXPECT_EQ(Out, nullptr);
    // The refused request must leave no reference behind, or the module could never be unloaded.
    EXPECT_EQ(CanUnload(), S_OK);
}

TEST(VolumeOverlay, ServersAndSharesButNotTheOfflineFolder)
{
    // A server or one share below it belongs, whatever the case of the prefix, with attributes of
    // 0 or a directory. A trailing backslash is accepted after the server but not after a share.
    struct Case {
        const WCHAR* Path;
        DWORD Attributes;
        HRESULT Result;
    } Cases[] = {
        {u"\\\\PLV@srv", 0, S_OK},
        {u"\\\\PLV@srv\\", FILE_ATTRIBUTE_DIRECTORY, S_OK},
        {u"\\\\PLV@srv\\Home", FILE_ATTRIBUTE_DIRECTORY, S_OK},
        {u"\\\\plv@srv\\Projects", 0, S_OK},
        {u"\\\\PLV@srv\\Offline Files", FILE_ATTRIBUTE_DIRECTORY, S_FALSE},
        {u"\\\\PLV@srv\\offline files", 0, S_FALSE},
        {u"\\\\PLV@srv\\Home\\Folder", FILE_ATTRIBUTE_DIRECTORY, S_FALSE},
        {u"\\\\PLV@srv\\Home\\", FILE_ATTRIBUTE_DIRECTORY, S_FALSE},
        {u"\\\\PLV@srv\\Home", FILE_ATTRIBUTE_ARCHIVE, S_FALSE},
        {u"\\\\OTHER\\Home", FILE_ATTRIBUTE_DIRECTORY, S_FALSE},
        // A letter without a product connection.
        {u"Q:\\", FILE_ATTRIBUTE_DIRECTORY, S_FALSE},
    };
    LvComPtr<PLvIconVolumeOverlayIdentifier> Overlay;
    Overlay.Attach(new PLvIconVolumeOverlayIdentifier);
    for (const Case& C : Cases)
        EXPECT_EQ(Overlay->IsMemberOf(C.Path, C.Attributes), C.Result)
            << std::string(C.Path, C.Path + wcslen(C.Path));
}

}
