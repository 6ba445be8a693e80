// The offline library through the shell's own classes: the library file and
// its shortcut are made, found on the desktop's Libraries folder, grow and
// shrink by the maps' offline folders; with the option off nothing is made
// or added, yet removal and deletion still work.
#include "console/lvlibrary.h"

#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"

#include "ole32/ole32.h"
#include "shell/shell.h"
#include "shell/shelllibrary.h"
#include "shell/shelllink.h"
#include "shell/tests/shellclassestest.h"
#include "win32/win32test.h"

#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The fixture reads results back through the shell, the file system and the registry and not
// through Helper, so a test sees what was stored, not what the helper object remembers.
class LVLibraryTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // An ASSERT that fails inside a called function returns only from that function. Without
        // this test SetUp would go on with a store that was never made; the same holds for the
        // shell classes below.
        if (HasFatalFailure())
            return;
        ShellTest_RegisterShellClasses();
        if (HasFatalFailure())
            return;
        WCHAR User[256];
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        Profile = u"C:\\Users\\" + std::u16string(User);
        // The Win32 path C:\Users\name is the host directory Root()/C/Users/name. It has to exist
        // before a library is made, since the shortcut is saved straight into the profile.
        std::filesystem::create_directories(Root() + "/C/Users/" + Wide_ToUtf8(User));
        // The maps' shares as the mount shows them.
        for (const char* Map : {"PLV@Harbour", "PLV@Dock"})
            std::filesystem::create_directories(Root() + "/mount/" + std::to_string(getuid()) + "/" + Map +
                                                "/Offline Files");
        // The first argument holds the bits to clear and the second the bits to set, so this turns
        // the library option on. The test of the disabled option passes the same bit in first
        // place.
        Frame.ModifyFlags(0, DRVUIFLAG_LIBRARIES);
        // The share comes from the second text, not the first: this map's folder is
        // \\PLV@Harbour\Offline Files although its first text is "Harbour works".
        Harbour = MapOf({u"Harbour works", u"Harbour", u"https://harbour.example/", u"Work"}, 1);
        Dock = MapOf({u"Dock", u"Dock", u"https://dock.example/", u"Work"}, 2);
    }
    void TearDown() override
    {
        // The test object's members are destroyed only after TearDown has returned. The references
        // are released here so that no server outlives the store the base class takes down.
        Harbour.Reset();
        Dock.Reset();
        StoreFixture::TearDown();
    }

    std::u16string LibraryPath()
    {
        // The shell allocates the path and the caller frees it, so the text is copied into a
        // string before CoTaskMemFree.
        LPWSTR Known = NULL;
        EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_UsersLibraries, 0, NULL, &Known), S_OK);
        std::u16string Path = std::u16string(Known) + u"\\Lumavault Offline.library-ms";
        CoTaskMemFree(Known);
        return Path;
    }
    std::u16string ShortcutPath() { return Profile + u"\\Lumavault Offline Library.lnk"; }
    static bool Exists(const std::u16string& Path)
    {
        // Any failure to read the attributes counts as absence, and a directory counts as
        // existing.
        return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // The folders of the library file, read by a new library object.
    std::vector<std::string> Folders()
    {
        std::vector<std::string> Paths;
        LvComPtr<IShellItem> File;
        LvComPtr<IShellLibrary> Library;
        EXPECT_EQ(SHCreateItemFromParsingName(LibraryPath().c_str(), NULL, IID_IShellItem, File.PutVoid()), S_OK);
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLibrary, NULL, CLSCTX_INPROC_SERVER, IID_IShellLibrary,
                                   Library.PutVoid()),
                  S_OK);
        // A library that cannot be loaded gives one marker entry. An empty list would compare
        // equal to the folders of a library that is present but empty, and the tests expect that
        // state in several places.
        if (!File || !Library || FAILED(Library->LoadLibraryFromItem(File.Get(), STGM_READ)))
            return {"(unreadable)"};
        LvComPtr<IShellItemArray> Items;
        // LFF_FORCEFILESYSTEM keeps the list to file system folders, which are the ones that can
        // answer SIGDN_FILESYSPATH in the loop below.
        EXPECT_EQ(Library->GetFolders(LFF_FORCEFILESYSTEM, IID_IShellItemArray, Items.PutVoid()), S_OK);
        DWORD Count = 0;
        Items->GetCount(&Count);
        for (DWORD I = 0; I < Count; I++) {
            LvComPtr<IShellItem> Folder;
            LPWSTR Path = NULL;
            EXPECT_EQ(Items->GetItemAt(I, Folder.Put()), S_OK);
            EXPECT_EQ(Folder->GetDisplayName(SIGDN_FILESYSPATH, &Path), S_OK);
            Paths.push_back(Wide_ToUtf8(Path));
            CoTaskMemFree(Path);
        }
        return Paths;
    }
    static std::u16string Recorded()
    {
        // This is the value that creation writes and that the deletion of the shortcut asks for
        // first. The marker "(none)" cannot be taken for a path.
        WCHAR Path[600] = {};
        RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Install");
        return Key.QueryString(u"LVLibraryLink", 600, Path) == ERROR_SUCCESS ? Path : u"(none)";
    }

    // Helper keeps a pointer to Frame, so Frame must stay declared before it: members are
    // constructed in this order and destroyed in the reverse.
    LogFrame Frame;
    LVLibraryHelper Helper{&Frame};
    std::u16string Profile;
    LvComPtr<IServer> Harbour, Dock;
};

TEST_F(LVLibraryTest, TheLibraryAndItsShortcutHoldTheMapsOfflineFoldersUntilTheyAreRemoved)
{
    // The checks of this test build on one library from creation to deletion, so moving a block
    // changes what the later ones find.
    ASSERT_EQ(Helper.CreateLVLibrary(), S_OK);
    EXPECT_TRUE(Frame.Logged("CreateLVLibrary"));
    EXPECT_TRUE(Frame.Logged("ShellLibrary.SaveInKnownFolder returned HR=0"));
    EXPECT_TRUE(Frame.Logged(
        "ShellLibrary.SetIcon: HR=0; IconSpec='\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126'"))
        << Frame.Log();
    EXPECT_TRUE(Exists(LibraryPath()));
    // Creation alone adds no folder, even though two maps exist already.
    EXPECT_EQ(Folders(), std::vector<std::string>{});
    // The icon is in the file, not only in the object that set it.
    LvComPtr<IShellItem> File;
    LvComPtr<IShellLibrary> Saved;
    ASSERT_EQ(SHCreateItemFromParsingName(LibraryPath().c_str(), NULL, IID_IShellItem, File.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLibrary, NULL, CLSCTX_INPROC_SERVER, IID_IShellLibrary, Saved.PutVoid()),
              S_OK);
    ASSERT_EQ(Saved->LoadLibraryFromItem(File.Get(), STGM_READ), S_OK);
    LPWSTR Icon = NULL;
    ASSERT_EQ(Saved->GetIcon(&Icon), S_OK);
    EXPECT_EQ(std::u16string(Icon), u"\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126");
    CoTaskMemFree(Icon);
    EXPECT_EQ(Recorded(), ShortcutPath());

    // The shortcut leads to the library the desktop's Libraries folder lists.
    MyItemIDList Found;
    ASSERT_EQ(Helper.FindLVLibrary(Found), S_OK);
    LvComPtr<IShellLinkW> Link;
    LvComPtr<IPersistFile> Shortcut;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, Link.PutVoid()), S_OK);
    ASSERT_EQ(Link->QueryInterface(IID_IPersistFile, Shortcut.PutVoid()), S_OK);
    ASSERT_EQ(Shortcut->Load(ShortcutPath().c_str(), STGM_READ), S_OK);
    MyItemIDList Target;
    ASSERT_EQ(Link->GetIDList(Target.Put()), S_OK);
    // The link stores an item id list and not a path, so the two lists are compared as the shell
    // compares them.
    EXPECT_TRUE(ILIsEqual(Target.Get(), Found.Get()));
    WCHAR IconFile[MAX_PATH] = {};
    int Index = 0;
    EXPECT_EQ(Link->GetIconLocation(IconFile, MAX_PATH, &Index), S_OK);
    EXPECT_EQ(std::u16string(IconFile), u"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe");
    // A negative icon index names a resource by its id instead of its position. It is the same
    // number that follows the comma in the library's own icon text.
    EXPECT_EQ(Index, -2126);

    EXPECT_EQ(Helper.AddServerToLibrary(Harbour.Get()), S_OK);
    EXPECT_EQ(Helper.AddServerToLibrary(Dock.Get()), S_OK);
    EXPECT_TRUE(Frame.Logged("Adding '\\\\PLV@Harbour\\Offline Files' to LV library."));
    EXPECT_TRUE(Frame.Logged(" Add result: 0x0"));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"\\\\PLV@Harbour\\Offline Files", "\\\\PLV@Dock\\Offline Files"}));
    // A folder that is there already, whatever its case, is not added again.
    LvComPtr<IServer> Again = MapOf({u"Again", u"HARBOUR", u"https://harbour.example/", u"Work"}, 3);
    // The share \\PLV@HARBOUR\Offline Files differs from the first entry in case only. The call
    // still reports success, so the result cannot show that nothing was added; the count that
    // stays at 2 does.
    EXPECT_EQ(Helper.AddServerToLibrary(Again.Get()), 0);
    EXPECT_EQ(Folders().size(), 2u);

    EXPECT_EQ(Helper.ShowLVLibrary(), S_OK);
    ASSERT_FALSE(ShellTest_Executions().empty());
    // The record's fields are parted by tabs. The compared 22 characters are "open" (4), a tab,
    // "(item id list)" (14), two tabs around an empty field, and the 1; what follows is left open.
    EXPECT_EQ(ShellTest_Executions().back().substr(0, 22), "open\t(item id list)\t\t1");

    EXPECT_EQ(Helper.RemoveServerFromLibrary(Harbour.Get()), S_OK);
    EXPECT_TRUE(Frame.Logged("Removing '\\\\PLV@Harbour\\Offline Files' from LV library."));
    EXPECT_TRUE(Frame.Logged(" Remove result: 0x0"));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"\\\\PLV@Dock\\Offline Files"}));
    // The library is there but the folder is not, which gives ERROR_NOT_FOUND. With the library
    // itself gone, the same call gives ERROR_FILE_NOT_FOUND further down.
    EXPECT_EQ(Helper.RemoveServerFromLibrary(Harbour.Get()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    // A second creation empties the library and beeps over the shortcut.
    ULONG Beeps = Win32Test_Beeps();
    EXPECT_EQ(Helper.CreateLVLibrary(), S_OK);
    // The counter is compared with its value just before the call, so beeps from earlier steps do
    // not matter.
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
    EXPECT_EQ(Folders(), std::vector<std::string>{});

    EXPECT_EQ(Helper.DeleteLVLibrary(), S_OK);
    EXPECT_FALSE(Exists(LibraryPath()));
    EXPECT_FALSE(Exists(ShortcutPath()));
    EXPECT_TRUE(Frame.Logged("DeleteFile: HR=0; Path=" + Wide_ToUtf8(LibraryPath())));
    // Without the library nothing is opened, added or removed.
    size_t Opened = ShellTest_Executions().size();
    // The exact failure code is left open here. What counts is that the call does not report S_OK
    // and that no further execution is recorded.
    EXPECT_NE(Helper.ShowLVLibrary(), S_OK);
    EXPECT_EQ(ShellTest_Executions().size(), Opened);
    EXPECT_EQ(Helper.AddServerToLibrary(Dock.Get()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Helper.RemoveServerFromLibrary(Dock.Get()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // An add on a missing library must fail and not make the file as a side effect.
    EXPECT_FALSE(Exists(LibraryPath()));
}

// With LibrariesIntegration off the library is neither made nor grown, but a
// disconnect still takes the map's folder out and an uninstall still deletes.
TEST_F(LVLibraryTest, WithTheOptionOffOnlyRemovalAndDeletionWork)
{
    // The library and one folder are made while the option is still on; otherwise removal and
    // deletion would have nothing to work on.
    ASSERT_EQ(Helper.CreateLVLibrary(), S_OK);
    ASSERT_EQ(Helper.AddServerToLibrary(Harbour.Get()), S_OK);
    Frame.ModifyFlags(DRVUIFLAG_LIBRARIES, 0);

    // The steps share one library and run in order: the add answers 1 and leaves Harbour alone in
    // the list, then the removal takes Harbour out and the list is empty.
    struct Step {
        const char* Name;
        HRESULT (LVLibraryHelper::*Run)(IServer*);
        // The expected 1 is S_FALSE, a success code, so a test with SUCCEEDED alone would not
        // notice that nothing was added.
        HRESULT Result;
        std::vector<std::string> After;
    } Steps[] = {
        {"add", &LVLibraryHelper::AddServerToLibrary, 1, {"\\\\PLV@Harbour\\Offline Files"}},
        {"remove", &LVLibraryHelper::RemoveServerFromLibrary, S_OK, {}},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.Name);
        // The first letter of the step's name picks the map: "add" gets Dock, which is not in the
        // library yet, and any other name gets Harbour. Renaming a step can therefore change its
        // argument.
        EXPECT_EQ((Helper.*S.Run)(S.Name[0] == 'a' ? Dock.Get() : Harbour.Get()), S.Result);
        EXPECT_EQ(Folders(), S.After);
    }
    EXPECT_EQ(Helper.CreateLVLibrary(), 1);
    EXPECT_TRUE(Frame.Logged("Library option is disabled"));
    EXPECT_EQ(Helper.DeleteLVLibrary(), S_OK);
    EXPECT_FALSE(Exists(LibraryPath()));
    EXPECT_FALSE(Exists(ShortcutPath()));
    // Creation is refused a second time with no file left, which shows that it makes nothing; at
    // the first refusal a library from before was still there.
    EXPECT_EQ(Helper.CreateLVLibrary(), 1);
    EXPECT_FALSE(Exists(LibraryPath()));
}

// The shortcut that is deleted is the profile's own, never a file that a
// changed LVLibraryLink names; without the value nothing is deleted.
TEST_F(LVLibraryTest, TheShortcutDeletionTakesOnlyTheProfilesShortcut)
{
    std::filesystem::create_directories(Root() + "/C/data");
    const std::u16string Other = u"C:\\data\\keep.txt";
    HANDLE File = CreateFileW(Other.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // The handle was opened with share mode 0, which by itself keeps others from deleting the
    // file. Left open, it would let the check at the end pass for the wrong reason.
    CloseHandle(File);
    ASSERT_EQ(Helper.CreateLVLibrary(), S_OK);
    ASSERT_TRUE(Exists(ShortcutPath()));

    ASSERT_EQ(ProductKey(u"Install").DeleteValue(u"LVLibraryLink"), ERROR_SUCCESS);
    // The value's presence is the condition for deleting. Without it the shortcut stays on disk
    // and the result is S_FALSE, which a caller testing only for failure takes as success.
    EXPECT_EQ(Helper.DeleteShortcutToLVLibrary(), S_FALSE);
    EXPECT_TRUE(Exists(ShortcutPath()));

    ASSERT_EQ(ProductKey(u"Install").WriteString(u"LVLibraryLink", Other.c_str()), ERROR_SUCCESS);
    // The value is present again but names another file. The shortcut's path is worked out from
    // the profile, so the shortcut goes and keep.txt stays.
    EXPECT_EQ(Helper.DeleteShortcutToLVLibrary(), S_OK);
    EXPECT_FALSE(Exists(ShortcutPath()));
    EXPECT_TRUE(Exists(Other));
    EXPECT_EQ(Recorded(), Other);    // the value is not removed
}

}  // namespace
