/*
 * Checks the shell's naming of things: display names become item id lists, lists become paths and
 * names again, folders are bound and enumerated, and a selection is handed out as a data object.
 * Each test starts from the small tree that SetUp writes below the test root, where the folders C
 * and D are seen as the drives C: and D:. Two static helpers, PathOf and NameOf, turn results into
 * plain strings so that a test can compare them with literals. The lists, strings and interfaces
 * that the shell returns belong to the test, which gives them back with ILFree, CoTaskMemFree or
 * Release.
 */
#include "ole/dataobject.h"
#include "shell/namespace.h"
#include "shell/shell.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
class NamespaceTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class goes first because Make and the lines below build their paths from
        // Root().
        PlvRootTest::SetUp();
        WCHAR User[256];
        // GetUserNameW takes the size in characters, not bytes. The name must be the real one, as
        // the shell looks for the desktop in that user's profile.
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        m_user = User;
        Make("C/Users/" + Win32_Narrow(User) + "/Desktop/Note.txt", "on the desktop");
        Make("C/Data/Sub/File.txt", "a file");
        Make("C/Data/Other.bin", "bytes");
        // D stays empty; it is there so that My Computer has a second drive to list.
        std::filesystem::create_directories(Root() + "/D");
    }
    void Make(const std::string& Below, const std::string& Text)
    {
        std::filesystem::path Path = Root() + "/" + Below;
        // An ofstream creates a file but not its folders, so these must exist first.
        std::filesystem::create_directories(Path.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a test looks for it.
        std::ofstream(Path) << Text;
    }
    // The text "(none)" can't be mistaken for a path, so a list without a path shows up clearly in
    // a comparison. The buffer has MAX_PATH characters because SHGetPathFromIDListW takes no size
    // and counts on that many.
    static std::u16string PathOf(LPCITEMIDLIST List)
    {
        WCHAR Path[MAX_PATH];
        return SHGetPathFromIDListW(List, Path) ? std::u16string(Path) : u"(none)";
    }
    static std::u16string NameOf(IShellFolder* Folder, LPCITEMIDLIST Item, DWORD Flags)
    {
        STRRET Ret;
        LPWSTR Text = NULL;
        // A STRRET can hold its text in several forms, one of them an offset into the item itself,
        // so StrRetToStrW needs the same Item. It allocates the string, which is copied before it
        // is freed.
        if (FAILED(Folder->GetDisplayNameOf(Item, Flags, &Ret)) || FAILED(StrRetToStrW(&Ret, Item, &Text)))
            return u"(failed)";
        std::u16string Name = Text;
        CoTaskMemFree(Text);
        return Name;
    }
    // The in-folder names of a folder's children.
    static std::vector<std::u16string> Children(IShellFolder* Folder, DWORD Flags)
    {
        std::vector<std::u16string> Names;
        IEnumIDList* Enum = NULL;
        // EXPECT is used here because ASSERT can't stand in a function that returns a value. The
        // null check below therefore has to end the function itself.
        EXPECT_EQ(Folder->EnumObjects(NULL, Flags, &Enum), S_OK);
        if (Enum == NULL)
            return Names;
        LPITEMIDLIST Item;
        // Next answers S_FALSE, which is also a success code, once the items run out. Testing with
        // SUCCEEDED would never end the loop.
        while (Enum->Next(1, &Item, NULL) == S_OK) {
            Names.push_back(NameOf(Folder, Item, SHGDN_NORMAL));
            ILFree(Item);
        }
        Enum->Release();
        return Names;
    }
    std::u16string m_user;
};

TEST_F(NamespaceTest, DisplayNamesParseToTheirPathsAsTheDiskSpellsThem)
{
    // Result decides how a row is checked: failing rows have no Path and no Attributes. The good
    // rows show the disk's spelling restored, a trailing backslash dropped except on a drive's
    // root, and "." and ".." resolved. Among the failing ones, a missing last part gives "file not
    // found", but a missing drive or a file used as a folder gives "path not found".
    struct Case {
        const char16_t* Name;
        HRESULT Result;
        const char16_t* Path;
        ULONG Attributes;
    } Cases[] = {
        {u"C:\\Data\\Sub\\File.txt", S_OK, u"C:\\Data\\Sub\\File.txt", SFGAO_FILESYSTEM | SFGAO_STREAM},
        {u"c:\\DATA\\sub\\file.TXT", S_OK, u"C:\\Data\\Sub\\File.txt", SFGAO_FILESYSTEM | SFGAO_STREAM},
        {u"C:\\Data\\Sub\\", S_OK, u"C:\\Data\\Sub", SFGAO_FOLDER | SFGAO_FILESYSTEM},
        {u"C:\\Data\\.\\Sub\\..\\Other.bin", S_OK, u"C:\\Data\\Other.bin", SFGAO_FILESYSTEM | SFGAO_STREAM},
        {u"C:\\", S_OK, u"C:\\", SFGAO_FOLDER | SFGAO_FILESYSTEM},
        {u"C:\\Data\\Missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr, 0},
        {u"C:\\Data\\Other.bin\\Below", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), nullptr, 0},
        {u"Q:\\Data", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), nullptr, 0},
        {u"Data\\Sub", E_INVALIDARG, nullptr, 0},
        {u"::{11111111-2222-3333-4444-555555555555}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr, 0},
        {u"::{not a class}", E_INVALIDARG, nullptr, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Win32_Narrow(C.Name));
        LPITEMIDLIST List = NULL;
        ULONG Attributes = 0;
        // The fourth argument is the set of attributes asked about. Only these three bits are of
        // interest, so the answer can be compared as a whole: a file has FILESYSTEM and STREAM, a
        // folder has FOLDER and FILESYSTEM.
        ASSERT_EQ(SHParseDisplayName(C.Name, NULL, &List, SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_STREAM, &Attributes),
                  C.Result);
        if (FAILED(C.Result)) {
            // A failed parse must leave the list null, so there is nothing to free before the next
            // row.
            EXPECT_EQ(List, nullptr);
            continue;
        }
        EXPECT_EQ(PathOf(List), C.Path);
        EXPECT_EQ(Attributes, C.Attributes);
        ILFree(List);
    }
}

TEST_F(NamespaceTest, TheDesktopHoldsMyComputerAndTheUsersDesktopAndMyComputerTheDrives)
{
    IShellFolder* Desktop = NULL;
    ASSERT_EQ(SHGetDesktopFolder(&Desktop), S_OK);
    // The order is part of the check: Computer comes before the files. It counts as a folder, so
    // it disappears when only SHCONTF_NONFOLDERS is asked for below.
    EXPECT_EQ(Children(Desktop, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS),
              (std::vector<std::u16string>{u"Computer", u"Note.txt"}));
    EXPECT_EQ(Children(Desktop, SHCONTF_NONFOLDERS), (std::vector<std::u16string>{u"Note.txt"}));
    EXPECT_EQ(NameOf(Desktop, (LPCITEMIDLIST)u"", SHGDN_FORPARSING), u"C:\\Users\\" + m_user + u"\\Desktop");

    LPITEMIDLIST Computer = NULL;
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &Computer), S_OK);
    // My Computer is no place on disk, so its parsing name is its class id. The last part of the
    // known folders test parses the same text back.
    EXPECT_EQ(NameOf(Desktop, Computer, SHGDN_FORPARSING), u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    EXPECT_EQ(PathOf(Computer), u"(none)");
    IShellFolder* Drives = NULL;
    ASSERT_EQ(Desktop->BindToObject(Computer, NULL, IID_IShellFolder, (void**)&Drives), S_OK);
    EXPECT_EQ(Children(Drives, SHCONTF_FOLDERS), (std::vector<std::u16string>{u"C:", u"D:"}));

    // Down from My Computer by relative names, then back up by the folder's
    // absolute list.
    LPITEMIDLIST Data = NULL;
    // A folder parses names relative to itself, so Data begins at the drive and not at the
    // desktop. It becomes absolute only when Computer is put in front of it, as done below.
    ASSERT_EQ(Drives->ParseDisplayName(NULL, NULL, (LPWSTR)u"C:\\Data", NULL, &Data, NULL), S_OK);
    IShellFolder* DataFolder = NULL;
    ASSERT_EQ(Drives->BindToObject(Data, NULL, IID_IShellFolder, (void**)&DataFolder), S_OK);
    EXPECT_EQ(Children(DataFolder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS),
              (std::vector<std::u16string>{u"Other.bin", u"Sub"}));
    LPITEMIDLIST File = NULL;
    // This list holds two items, Sub and File.txt, and the lower-case input comes back in the
    // disk's spelling.
    ASSERT_EQ(DataFolder->ParseDisplayName(NULL, NULL, (LPWSTR)u"sub\\file.txt", NULL, &File, NULL), S_OK);
    EXPECT_EQ(NameOf(DataFolder, File, SHGDN_FORPARSING), u"C:\\Data\\Sub\\File.txt");
    // ILFindLastID returns a pointer into File, not a new list, so it must not be freed. The two
    // flags together give the bare name instead of the full path.
    EXPECT_EQ(NameOf(DataFolder, ILFindLastID(File), SHGDN_INFOLDER | SHGDN_FORPARSING), u"File.txt");
    IShellFolder* Unwanted = NULL;
    // A file can't be opened as a folder. Nothing is handed out, so Unwanted has no Release.
    EXPECT_EQ(DataFolder->BindToObject(File, NULL, IID_IShellFolder, (void**)&Unwanted), E_INVALIDARG);

    LPITEMIDLIST Whole = ILCombine(Computer, Data);
    LPITEMIDLIST Deeper = ILCombine(Whole, File);
    EXPECT_EQ(PathOf(Deeper), u"C:\\Data\\Sub\\File.txt");
    // ILGetSize counts the two-byte terminator of a list. Three lists have three of them and the
    // joined one keeps one, hence minus 4: lists of 22, 40 and 50 bytes would give 20 + 38 + 48 +
    // 2 = 108, which is 112 - 4.
    EXPECT_EQ(ILGetSize(Deeper), ILGetSize(Computer) + ILGetSize(Data) + ILGetSize(File) - 4);
    LPITEMIDLIST Copy = ILClone(Deeper);
    EXPECT_TRUE(ILIsEqual(Copy, Deeper));
    EXPECT_EQ(Desktop->CompareIDs(0, Copy, Deeper), S_OK);
    // CompareIDs puts the order in the low 16 bits of a success code. Whole is the beginning of
    // Deeper and sorts before it, so the order is -1, seen here as 0x0000FFFF; a plain -1 would be
    // a failure code and not match.
    EXPECT_EQ(Desktop->CompareIDs(0, Whole, Deeper), (HRESULT)(USHORT)-1);
    for (LPITEMIDLIST List : {Computer, Data, File, Whole, Deeper, Copy})
        ILFree(List);
    DataFolder->Release();
    Drives->Release();
    Desktop->Release();
}

TEST_F(NamespaceTest, ASelectionsDataObjectDropsItsPathsAndCarriesItsIdLists)
{
    LPITEMIDLIST Folder = NULL;
    ASSERT_EQ(SHParseDisplayName(u"C:\\Data", NULL, &Folder, 0, NULL), S_OK);
    IShellFolder* Desktop = NULL;
    IShellFolder* Data = NULL;
    ASSERT_EQ(SHGetDesktopFolder(&Desktop), S_OK);
    ASSERT_EQ(Desktop->BindToObject(Folder, NULL, IID_IShellFolder, (void**)&Data), S_OK);
    // Both lists are relative to Data, because GetUIObjectOf expects children of the folder it is
    // called on.
    LPITEMIDLIST Items[2] = {};
    ASSERT_EQ(Data->ParseDisplayName(NULL, NULL, (LPWSTR)u"Other.bin", NULL, &Items[0], NULL), S_OK);
    ASSERT_EQ(Data->ParseDisplayName(NULL, NULL, (LPWSTR)u"Sub", NULL, &Items[1], NULL), S_OK);
    IDataObject* Object = NULL;
    ASSERT_EQ(Data->GetUIObjectOf(NULL, 2, (LPCITEMIDLIST*)Items, IID_IDataObject, NULL, (void**)&Object), S_OK);

    FORMATETC Drop = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    ASSERT_EQ(Object->GetData(&Drop, &Medium), S_OK);
    std::vector<std::u16string> Dropped;
    // With the index 0xFFFFFFFF the call returns the number of files instead of copying a name.
    for (UINT I = 0; I < DragQueryFileW((HDROP)Medium.hGlobal, 0xFFFFFFFF, NULL, 0); I++) {
        WCHAR Name[MAX_PATH];
        DragQueryFileW((HDROP)Medium.hGlobal, I, Name, MAX_PATH);
        Dropped.push_back(Name);
    }
    // The names were copied into Dropped, so the memory can go before Medium is used for the
    // second format.
    ReleaseStgMedium(&Medium);
    EXPECT_EQ(Dropped, (std::vector<std::u16string>{u"C:\\Data\\Other.bin", u"C:\\Data\\Sub"}));

    // This format has no fixed number. Registering the same name yields the same number, which is
    // how the request matches what the object offers.
    FORMATETC Ids = {(CLIPFORMAT)RegisterClipboardFormatW(CFSTR_SHELLIDLIST), NULL, DVASPECT_CONTENT, -1,
                     TYMED_HGLOBAL};
    ASSERT_EQ(Object->GetData(&Ids, &Medium), S_OK);
    const BYTE* Array = (const BYTE*)GlobalLock(Medium.hGlobal);
    // The block begins with the number of items, followed by one offset for the folder and one for
    // each item: here 2, then Offsets[1] for the folder and Offsets[2] and Offsets[3] for the
    // items. They count bytes from the start of the block, so they are added to Array and not to
    // Offsets.
    const UINT* Offsets = (const UINT*)Array;
    ASSERT_EQ(Offsets[0], 2u);
    EXPECT_TRUE(ILIsEqual((LPCITEMIDLIST)(Array + Offsets[1]), Folder));
    for (int I = 0; I < 2; I++) {
        // The items are stored relative to the folder, so each needs the folder's list in front to
        // give a path. They come in the same order as the dropped paths.
        LPITEMIDLIST Whole = ILCombine((LPCITEMIDLIST)(Array + Offsets[1]), (LPCITEMIDLIST)(Array + Offsets[2 + I]));
        EXPECT_EQ(PathOf(Whole), Dropped[I]);
        ILFree(Whole);
    }
    GlobalUnlock(Medium.hGlobal);
    ReleaseStgMedium(&Medium);
    Object->Release();
    for (LPITEMIDLIST List : {Folder, Items[0], Items[1]})
        ILFree(List);
    Data->Release();
    Desktop->Release();
}

TEST_F(NamespaceTest, KnownFoldersLieInTheProfileAndComputerHasNoPath)
{
    std::u16string Profile = u"C:\\Users\\" + m_user;
    // A Csidl of -1 marks a known folder that is not tried through SHGetFolderPathW.
    struct Case {
        const KNOWNFOLDERID* Id;
        int Csidl;
        std::u16string Path;
    } Cases[] = {
        {&FOLDERID_Profile, CSIDL_PROFILE, Profile},
        {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, Profile + u"\\Desktop"},
        {&FOLDERID_Templates, CSIDL_TEMPLATES, Profile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
        {&FOLDERID_UsersLibraries, -1, Profile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Libraries"},
        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, Profile + u"\\AppData\\Local"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Win32_Narrow(C.Path.c_str()));
        LPWSTR Path = NULL;
        // SetUp makes only Desktop inside the profile, so KF_FLAG_CREATE is needed for the others.
        // The calls after this one ask without it and rely on the folder being there.
        ASSERT_EQ(SHGetKnownFolderPath(*C.Id, KF_FLAG_CREATE, NULL, &Path), S_OK);
        EXPECT_EQ(std::u16string(Path), C.Path);
        CoTaskMemFree(Path);
        EXPECT_NE(GetFileAttributesW(C.Path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        LPITEMIDLIST List = NULL;
        ASSERT_EQ(SHGetKnownFolderIDList(*C.Id, 0, NULL, &List), S_OK);
        // The desktop is left out here because its list is special; it is looked at on its own
        // after the loop.
        if (*C.Id != FOLDERID_Desktop) {
            EXPECT_EQ(PathOf(List), C.Path);
        }
        ILFree(List);
        if (C.Csidl >= 0) {
            WCHAR Folder[MAX_PATH];
            ASSERT_EQ(SHGetFolderPathW(NULL, C.Csidl, NULL, 0, Folder), S_OK);
            EXPECT_EQ(std::u16string(Folder), C.Path);
        }
    }
    // The desktop's own list is empty, and its path is the Desktop folder.
    LPITEMIDLIST Desktop = NULL;
    ASSERT_EQ(SHGetKnownFolderIDList(FOLDERID_Desktop, 0, NULL, &Desktop), S_OK);
    // Two bytes are just the terminator, with no item before it.
    EXPECT_EQ(ILGetSize(Desktop), 2u);
    EXPECT_EQ(PathOf(Desktop), Profile + u"\\Desktop");
    ILFree(Desktop);

    LPWSTR None = NULL;
    // My Computer is a known folder but has no path, so this fails while the request for its id
    // list below succeeds.
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ComputerFolder, 0, NULL, &None), E_FAIL);
    EXPECT_EQ(SHGetKnownFolderPath(GUID{}, 0, NULL, &None), E_INVALIDARG);
    LPITEMIDLIST Known = NULL, Special = NULL, Parsed = NULL;
    // Three ways lead to My Computer: known folder id, CSIDL and parsed class id. They must give
    // equal lists, or code that mixes them would not recognise the same place.
    ASSERT_EQ(SHGetKnownFolderIDList(FOLDERID_ComputerFolder, 0, NULL, &Known), S_OK);
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &Special), S_OK);
    ASSERT_EQ(SHParseDisplayName(u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", NULL, &Parsed, 0, NULL), S_OK);
    EXPECT_TRUE(ILIsEqual(Known, Special));
    EXPECT_TRUE(ILIsEqual(Parsed, Special));
    for (LPITEMIDLIST List : {Known, Special, Parsed})
        ILFree(List);
}

TEST_F(NamespaceTest, TheShellLibraryReportsVersionSix)
{
    HMODULE Shell = LoadLibraryW(u"shell32.dll");
    ASSERT_NE(Shell, nullptr);
    auto Version = (DLLGETVERSIONPROC)GetProcAddress(Shell, "DllGetVersion");
    ASSERT_NE(Version, nullptr);
    DLLVERSIONINFO Info = {};
    // The caller has to put the structure's size in cbSize first. It is still zero here, and the
    // call must refuse it rather than fill the structure.
    EXPECT_EQ(Version(&Info), E_INVALIDARG);
    Info.cbSize = sizeof Info;
    ASSERT_EQ(Version(&Info), S_OK);
    EXPECT_EQ(Info.dwMajorVersion, 6u);
    EXPECT_EQ(Info.dwMinorVersion, 0u);
    // Version points into the library, so it can't be called after this.
    FreeLibrary(Shell);
}
}  // namespace
