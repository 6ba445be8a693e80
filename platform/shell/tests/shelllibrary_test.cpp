// Libraries made through the registered class: folders and icon survive a
// save and a load, commits write back only where the library may, and the
// file is XML that another parser reads.
#include "shell/librariesfolder.h"
#include "shell/shell.h"
#include "shell/shelllibrary.h"
#include "shell/tests/shellclassestest.h"

#include "ole32/ole32.h"
#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Wraps the COM calls in helpers that return plain strings and lists, so the tests compare values.
// References returned by NewLibrary, Item and Loaded belong to the test, which releases them.
class ShellLibraryTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The ampersand in R&D is deliberate test data: it is a special character in XML and has
        // to survive the way into the file and back.
        for (const char* Folder : {"C/Data/Plans", "C/Data/R&D", "C/Data/Other"})
            std::filesystem::create_directories(Root() + "/" + Folder);
        WCHAR User[256];
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        std::filesystem::create_directories(Root() + "/C/Users/" + Win32_Narrow(User));    // the profile
        ShellTest_RegisterShellClasses();
    }
    // Undoes in the reverse order of SetUp: the class libraries that are no longer used go before
    // the base fixture takes down its root.
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Goes through the registered class, so it works only after SetUp has registered the shell's
    // classes. A failure is recorded and gives null.
    static IShellLibrary* NewLibrary()
    {
        IShellLibrary* Library = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLibrary, NULL, CLSCTX_INPROC_SERVER, IID_IShellLibrary,
                                   (void**)&Library),
                  S_OK);
        return Library;
    }
    static IShellItem* Item(LPCWSTR Path)
    {
        IShellItem* Item = nullptr;
        EXPECT_EQ(SHCreateItemFromParsingName(Path, NULL, IID_IShellItem, (void**)&Item), S_OK)
            << Win32_Narrow(Path);
        return Item;
    }
    // An item without a file system path gives "(none)", which a test can compare like a path.
    static std::string PathOf(IShellItem* Item)
    {
        LPWSTR Path = nullptr;
        if (FAILED(Item->GetDisplayName(SIGDN_FILESYSPATH, &Path)))
            return "(none)";
        std::string Text = Win32_Narrow(Path);
        CoTaskMemFree(Path);
        return Text;
    }
    // Step is a pointer to a member, so one helper serves both AddFolder and RemoveFolder. The
    // folder item is released right after the call, so the library has to keep by itself whatever
    // it needs of it.
    static HRESULT Change(IShellLibrary* Library, HRESULT (IShellLibrary::*Step)(IShellItem*), LPCWSTR Path)
    {
        IShellItem* Folder = Item(Path);
        HRESULT Hr = (Library->*Step)(Folder);
        Folder->Release();
        return Hr;
    }
    // The library in the file, loaded by a new object.
    static IShellLibrary* Loaded(IShellItem* File, DWORD Mode)
    {
        // A new object has no folders of its own, so what the tests read from it came from the
        // file. Mode decides whether a later Commit may write: STGM_READ makes it fail.
        IShellLibrary* Library = NewLibrary();
        EXPECT_EQ(Library->LoadLibraryFromItem(File, Mode), S_OK);
        return Library;
    }
    // Gives the paths in the library's own order, which the tests compare too. It also checks the
    // end of the array at each call.
    static std::vector<std::string> FoldersOf(IShellLibrary* Library)
    {
        std::vector<std::string> Paths;
        IShellItemArray* Folders = nullptr;
        EXPECT_EQ(Library->GetFolders(LFF_FORCEFILESYSTEM, IID_IShellItemArray, (void**)&Folders), S_OK);
        DWORD Count = 0;
        Folders->GetCount(&Count);
        for (DWORD I = 0; I < Count; I++) {
            IShellItem* Folder = nullptr;
            EXPECT_EQ(Folders->GetItemAt(I, &Folder), S_OK);
            Paths.push_back(PathOf(Folder));
            Folder->Release();
        }
        IShellItem* Past = nullptr;
        // Indexes run from 0 to Count - 1, so Count itself is the first one out of range; for an
        // empty library that is index 0.
        EXPECT_EQ(Folders->GetItemAt(Count, &Past), E_INVALIDARG);
        Folders->Release();
        return Paths;
    }
    static std::string IconOf(IShellLibrary* Library)
    {
        LPWSTR Icon = nullptr;
        EXPECT_EQ(Library->GetIcon(&Icon), S_OK);
        std::string Text = Win32_Narrow(Icon);
        CoTaskMemFree(Icon);
        return Text;
    }
    // Gives the host's path of a file on a drive: "C:\Data\x" becomes the root, a slash, "C" and
    // "\Data\x", and then the backslashes turn into slashes. The path must start with a letter and
    // a colon, since the second character is dropped unseen.
    std::string Drive(const std::string& WindowsPath)
    {
        std::string Path = Root() + "/" + WindowsPath.substr(0, 1) + WindowsPath.substr(2);
        for (char& C : Path)
            C = C == '\\' ? '/' : C;
        return Path;
    }
};

TEST_F(ShellLibraryTest, FoldersAndIconSurviveSaveCommitAndLoad)
{
    IShellLibrary* Library = NewLibrary();
    ASSERT_NE(Library, nullptr);
    EXPECT_EQ(Library->Commit(), E_UNEXPECTED);    // no file yet
    IShellItem* File = nullptr;
    // The library is saved while still empty, and this gives the object the file that Commit
    // writes to. The icon and folders set below reach that file only through the Commit.
    ASSERT_EQ(Library->SaveInKnownFolder(FOLDERID_UsersLibraries, u"Team", LSF_OVERRIDEEXISTING, &File), S_OK);
    std::string FilePath = PathOf(File);
    LPWSTR Known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_UsersLibraries, 0, NULL, &Known), S_OK);
    EXPECT_EQ(FilePath, Win32_Narrow(Known) + "\\Team.library-ms");
    CoTaskMemFree(Known);
    // The quotes, the comma and the negative number are part of one string, which has to come back
    // unchanged after the load.
    EXPECT_EQ(Library->SetIcon(u"\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126"), S_OK);
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"C:\\Data\\Plans"), S_OK);
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"C:\\Data\\R&D"), S_OK);
    // The same folder in another case is accepted with S_OK but not added twice: the loaded
    // library below lists two folders, not three.
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"c:\\data\\plans"), S_OK);    // there already
    EXPECT_EQ(Library->Commit(), S_OK);
    // This object is let go before the load, so the folders read below can only come from the
    // file.
    Library->Release();

    // Found again in the known folder by its file name, as the console finds it.
    IShellItem* Found = nullptr;
    ASSERT_EQ(SHCreateItemInKnownFolder(FOLDERID_UsersLibraries, KF_FLAG_NO_ALIAS | KF_FLAG_DEFAULT_PATH,
                                        u"Team.library-ms", IID_IShellItem, (void**)&Found),
              S_OK);
    EXPECT_EQ(PathOf(Found), FilePath);
    IShellItem* Missing = nullptr;
    EXPECT_EQ(SHCreateItemInKnownFolder(FOLDERID_UsersLibraries, 0, u"Other.library-ms", IID_IShellItem,
                                        (void**)&Missing),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Missing, nullptr);

    // Loaded for writing, because this object commits changes further down.
    IShellLibrary* Again = Loaded(Found, STGM_READWRITE);
    Found->Release();
    EXPECT_EQ(FoldersOf(Again), (std::vector<std::string>{"C:\\Data\\Plans", "C:\\Data\\R&D"}));
    EXPECT_EQ(IconOf(Again), "\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126");
    IShellItem* Default = nullptr;
    // No default folder was set, and the answer is the first folder of the list.
    ASSERT_EQ(Again->GetDefaultSaveFolder(DSFT_DETECT, IID_IShellItem, (void**)&Default), S_OK);
    EXPECT_EQ(PathOf(Default), "C:\\Data\\Plans");
    Default->Release();
    // Other exists on the disk but is not in this library, and it is the library's list that
    // decides.
    EXPECT_EQ(Change(Again, &IShellLibrary::RemoveFolder, u"C:\\Data\\Other"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(Change(Again, &IShellLibrary::RemoveFolder, u"C:\\Data\\Plans"), S_OK);
    // Added folders go to the end: removing Plans leaves R&D alone, and Other then follows it.
    // Both readers below expect this order.
    EXPECT_EQ(Change(Again, &IShellLibrary::AddFolder, u"C:\\Data\\Other"), S_OK);
    EXPECT_EQ(Again->Commit(), S_OK);
    Again->Release();

    // Another parser reads the folders in the file, in their order.
    std::string Command = std::string(PLV_PYTHON3) +
                          " -c \"import sys,xml.etree.ElementTree as E; n='{http://schemas.microsoft.com/windows/"
                          "2009/library}'; r=E.parse(sys.argv[1]).getroot(); "
                          "print('|'.join(u.text for u in r.iter(n+'url')), r.find(n+'version').text)\" '" +
                          Drive(FilePath) + "'";
    // The parser is a program of the host, so it gets the path that Drive made and not the Windows
    // one.
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    char Line[512] = {};
    // Line starts zeroed, so a parser that prints nothing leaves an empty string for the
    // comparison and not garbage.
    fgets(Line, sizeof Line, Pipe);
    // Python exits with an error when the file does not parse or lacks an element, so 0 is already
    // a check of the XML.
    EXPECT_EQ(pclose(Pipe), 0);
    // The text is the folders joined by "|", a space that print puts between its arguments, and
    // the version element's text. The plain ampersand shows that the file held it escaped, for XML
    // with a bare one would not parse.
    EXPECT_EQ(std::string(Line), "C:\\Data\\R&D|C:\\Data\\Other 3\n");

    IShellLibrary* Reader = Loaded(File, STGM_READ);
    EXPECT_EQ(FoldersOf(Reader), (std::vector<std::string>{"C:\\Data\\R&D", "C:\\Data\\Other"}));
    // The library loaded well, but it was opened with STGM_READ, so it can be read and not written
    // back.
    EXPECT_EQ(Reader->Commit(), STG_E_ACCESSDENIED);
    Reader->Release();
    File->Release();
}

// Save keeps to the folder it is given: a name that is no file name is
// refused, an existing file fails, is replaced or gets a new name as asked.
TEST_F(ShellLibraryTest, SaveTakesAFileNameInTheFolder)
{
    IShellLibrary* Library = NewLibrary();
    ASSERT_NE(Library, nullptr);
    IShellItem* Folder = Item(u"C:\\Data");
    // The cases build on each other and must keep their order. The first makes Mine, so the second
    // finds it there and fails; the third replaces it; the two unique names then become (2) and
    // (3), as each sees the files left before it.
    struct Case {
        const char16_t* Name;
        LIBRARYSAVEFLAGS Flags;
        HRESULT Result;
        const char* Saved;
    } Cases[] = {
        {u"Mine", LSF_FAILIFTHERE, S_OK, "C:\\Data\\Mine.library-ms"},
        {u"Mine", LSF_FAILIFTHERE, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), nullptr},
        {u"Mine", LSF_OVERRIDEEXISTING, S_OK, "C:\\Data\\Mine.library-ms"},
        {u"Mine", LSF_MAKEUNIQUENAME, S_OK, "C:\\Data\\Mine (2).library-ms"},
        {u"Mine", LSF_MAKEUNIQUENAME, S_OK, "C:\\Data\\Mine (3).library-ms"},
        {u"..\\Escaped", LSF_OVERRIDEEXISTING, E_INVALIDARG, nullptr},
        {u"C:Escaped", LSF_OVERRIDEEXISTING, E_INVALIDARG, nullptr},
        {u"", LSF_OVERRIDEEXISTING, E_INVALIDARG, nullptr},
    };
    for (const Case& C : Cases) {
        IShellItem* Saved = nullptr;
        EXPECT_EQ(Library->Save(Folder, C.Name, C.Flags, &Saved), C.Result) << Win32_Narrow(C.Name);
        // Saved starts null for each case, so this also checks that a refused save hands out no
        // item.
        EXPECT_EQ(Saved != nullptr ? PathOf(Saved) : std::string("(none)"), C.Saved ? C.Saved : "(none)");
        if (Saved != nullptr)
            Saved->Release();
    }
    // "..\Escaped" taken from C:\Data would have ended up here, directly on the drive.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Escaped.library-ms"));
    Folder->Release();
    Library->Release();

    // What is no library description is refused.
    std::ofstream(Root() + "/C/Data/Broken.library-ms") << "<notALibrary/>";
    // The two files fail in different ways: Broken is well-formed XML with the wrong root element,
    // while Cut has a library's root element but ends before its elements are closed.
    std::ofstream(Root() + "/C/Data/Cut.library-ms") << "<libraryDescription xmlns=\"x\"><version>";
    for (LPCWSTR Path : {u"C:\\Data\\Broken.library-ms", u"C:\\Data\\Cut.library-ms"}) {
        IShellLibrary* Reader = NewLibrary();
        // The item itself can be made, since the file exists; the refusal has to come from the
        // load.
        IShellItem* File = Item(Path);
        EXPECT_EQ(Reader->LoadLibraryFromItem(File, STGM_READ), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        File->Release();
        Reader->Release();
    }
}
}  // namespace

// The desktop lists the Libraries folder once the shell's classes are
// registered; the folder names each library without its extension and tells
// its list, which opens in the shell, and an item of the file answers its
// parsing path.
TEST_F(ShellLibraryTest, TheLibrariesFolderOnTheDesktopListsTheSavedLibraries)
{
    // One name is the beginning of the other, so a comparison by prefix would take the wrong
    // library below.
    for (const char16_t* Name : {u"Team", u"Team Offline"}) {
        IShellLibrary* Library = NewLibrary();
        ASSERT_NE(Library, nullptr);
        EXPECT_EQ(Library->SaveInKnownFolder(FOLDERID_UsersLibraries, Name, LSF_OVERRIDEEXISTING, NULL), S_OK);
        Library->Release();
    }
    IShellFolder* Desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&Desktop), S_OK);
    IEnumIDList* Children = nullptr;
    ASSERT_EQ(Desktop->EnumObjects(NULL, SHCONTF_FOLDERS, &Children), S_OK);
    IShellFolder* Libraries = nullptr;
    LPITEMIDLIST Child = nullptr;
    int Persisting = 0;
    // The Libraries folder is found by behaviour and not by name: of the desktop's folders, it is
    // the one that answers IPersist. The count must end at 1, because a second match would
    // overwrite the Libraries pointer.
    while (Children->Next(1, &Child, NULL) == S_OK) {
        IPersist* Persist = nullptr;
        if (SUCCEEDED(Desktop->BindToObject(Child, NULL, IID_IPersist, (void**)&Persist))) {
            Persisting++;
            CLSID Class = {};
            EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
            EXPECT_EQ(Class, CLSID_LibrariesFolder);
            Persist->Release();
            EXPECT_EQ(Desktop->BindToObject(Child, NULL, IID_IShellFolder, (void**)&Libraries), S_OK);
        }
        ILFree(Child);
    }
    Children->Release();
    Desktop->Release();
    EXPECT_EQ(Persisting, 1);
    ASSERT_NE(Libraries, nullptr);

    // The enumerator variable is used again; the desktop's was released above.
    ASSERT_EQ(Libraries->EnumObjects(NULL, SHCONTF_FOLDERS, &Children), S_OK);
    std::vector<std::string> Names;
    LPITEMIDLIST Team = nullptr;
    while (Children->Next(1, &Child, NULL) == S_OK) {
        STRRET Text;
        LPWSTR Name = nullptr;
        ASSERT_EQ(Libraries->GetDisplayNameOf(Child, SHGDN_INFOLDER, &Text), S_OK);
        ASSERT_EQ(StrRetToStrW(&Text, Child, &Name), S_OK);
        Names.push_back(Win32_Narrow(Name));
        if (Names.back() == "Team")
            std::swap(Team, Child);
        CoTaskMemFree(Name);
        ILFree(Child);
    }
    Children->Release();
    // The test does not depend on the order in which the folder lists its libraries.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"Team", "Team Offline"}));
    ASSERT_NE(Team, nullptr);

    IPersistFolder2* Place = nullptr;
    // Team is relative to the Libraries folder. The object bound to it tells its absolute list,
    // counted from the desktop, which is the kind that the comparison and the execution below
    // need.
    ASSERT_EQ(Libraries->BindToObject(Team, NULL, IID_IPersistFolder2, (void**)&Place), S_OK);
    LPITEMIDLIST Absolute = nullptr;
    ASSERT_EQ(Place->GetCurFolder(&Absolute), S_OK);
    Place->Release();
    LPITEMIDLIST Parsed = nullptr;
    // The parsing name is the folder's class id followed by the library's name without its
    // extension. It has to lead to the same list as the enumeration did.
    std::u16string Name = u"::{031E4825-7B94-4DC3-B131-E946B44C8DD5}\\Team";
    ASSERT_EQ(SHParseDisplayName(Name.c_str(), NULL, &Parsed, 0, NULL), S_OK);
    EXPECT_TRUE(ILIsEqual(Parsed, Absolute));
    ILFree(Parsed);
    SHELLEXECUTEINFOW Open = {};
    Open.cbSize = sizeof Open;
    // With this flag the call takes its target from lpIDList, and lpFile can stay null. Open only
    // points to the list, so Absolute is freed after the call.
    Open.fMask = SEE_MASK_IDLIST;
    Open.lpVerb = u"open";
    Open.lpIDList = Absolute;
    Open.nShow = SW_SHOWNORMAL;
    EXPECT_TRUE(ShellExecuteExW(&Open));
    ILFree(Absolute);
    ILFree(Team);
    Libraries->Release();

    IShellItem2* File = nullptr;
    ASSERT_EQ(SHCreateItemInKnownFolder(FOLDERID_UsersLibraries, KF_FLAG_NO_ALIAS | KF_FLAG_DEFAULT_PATH,
                                        u"Team.library-ms", IID_IShellItem2, (void**)&File),
              S_OK);
    LPWSTR Path = nullptr;
    ASSERT_EQ(File->GetString(PKEY_ParsingPath, &Path), S_OK);
    LPWSTR Known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_UsersLibraries, 0, NULL, &Known), S_OK);
    EXPECT_EQ(Win32_Narrow(Path), Win32_Narrow(Known) + "\\Team.library-ms");
    CoTaskMemFree(Known);
    CoTaskMemFree(Path);
    PROPERTYKEY Other = PKEY_ParsingPath;
    // Only the number within the key changes, not its format id, so a match by format id alone
    // would wrongly answer here.
    Other.pid++;
    EXPECT_EQ(File->GetString(Other, &Path), E_INVALIDARG);
    File->Release();
}
