// Libraries made through the registered class: folders and icon survive a
// save and a load, commits write back only where the library may, and the
// file is XML that another parser reads.
#include "shell/shelllibrary.h"

#include "ole32/ole32.h"
#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
class ShellLibraryTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        for (const char* Folder : {"C/Data/Plans", "C/Data/R&D", "C/Data/Other"})
            std::filesystem::create_directories(Root() + "/" + Folder);
        WCHAR User[256];
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        std::filesystem::create_directories(Root() + "/C/Users/" + Win32_Narrow(User));    // the profile
        HMODULE Module = LoadLibraryW(u"shellclasses.dll");
        ASSERT_NE(Module, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Module);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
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
    static std::string PathOf(IShellItem* Item)
    {
        LPWSTR Path = nullptr;
        if (FAILED(Item->GetDisplayName(SIGDN_FILESYSPATH, &Path)))
            return "(none)";
        std::string Text = Win32_Narrow(Path);
        CoTaskMemFree(Path);
        return Text;
    }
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
        IShellLibrary* Library = NewLibrary();
        EXPECT_EQ(Library->LoadLibraryFromItem(File, Mode), S_OK);
        return Library;
    }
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
    ASSERT_EQ(Library->SaveInKnownFolder(FOLDERID_UsersLibraries, u"Team", LSF_OVERRIDEEXISTING, &File), S_OK);
    std::string FilePath = PathOf(File);
    LPWSTR Known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_UsersLibraries, 0, NULL, &Known), S_OK);
    EXPECT_EQ(FilePath, Win32_Narrow(Known) + "\\Team.library-ms");
    CoTaskMemFree(Known);
    EXPECT_EQ(Library->SetIcon(u"\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126"), S_OK);
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"C:\\Data\\Plans"), S_OK);
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"C:\\Data\\R&D"), S_OK);
    EXPECT_EQ(Change(Library, &IShellLibrary::AddFolder, u"c:\\data\\plans"), S_OK);    // there already
    EXPECT_EQ(Library->Commit(), S_OK);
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

    IShellLibrary* Again = Loaded(Found, STGM_READWRITE);
    Found->Release();
    EXPECT_EQ(FoldersOf(Again), (std::vector<std::string>{"C:\\Data\\Plans", "C:\\Data\\R&D"}));
    EXPECT_EQ(IconOf(Again), "\"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe\",-2126");
    IShellItem* Default = nullptr;
    ASSERT_EQ(Again->GetDefaultSaveFolder(DSFT_DETECT, IID_IShellItem, (void**)&Default), S_OK);
    EXPECT_EQ(PathOf(Default), "C:\\Data\\Plans");
    Default->Release();
    EXPECT_EQ(Change(Again, &IShellLibrary::RemoveFolder, u"C:\\Data\\Other"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(Change(Again, &IShellLibrary::RemoveFolder, u"C:\\Data\\Plans"), S_OK);
    EXPECT_EQ(Change(Again, &IShellLibrary::AddFolder, u"C:\\Data\\Other"), S_OK);
    EXPECT_EQ(Again->Commit(), S_OK);
    Again->Release();

    // Another parser reads the folders in the file, in their order.
    std::string Command = std::string(PLV_PYTHON3) +
                          " -c \"import sys,xml.etree.ElementTree as E; n='{http://schemas.microsoft.com/windows/"
                          "2009/library}'; r=E.parse(sys.argv[1]).getroot(); "
                          "print('|'.join(u.text for u in r.iter(n+'url')), r.find(n+'version').text)\" '" +
                          Drive(FilePath) + "'";
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    char Line[512] = {};
    fgets(Line, sizeof Line, Pipe);
    EXPECT_EQ(pclose(Pipe), 0);
    EXPECT_EQ(std::string(Line), "C:\\Data\\R&D|C:\\Data\\Other 3\n");

    IShellLibrary* Reader = Loaded(File, STGM_READ);
    EXPECT_EQ(FoldersOf(Reader), (std::vector<std::string>{"C:\\Data\\R&D", "C:\\Data\\Other"}));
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
        EXPECT_EQ(Saved != nullptr ? PathOf(Saved) : std::string("(none)"), C.Saved ? C.Saved : "(none)");
        if (Saved != nullptr)
            Saved->Release();
    }
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Escaped.library-ms"));
    Folder->Release();
    Library->Release();

    // What is no library description is refused.
    std::ofstream(Root() + "/C/Data/Broken.library-ms") << "<notALibrary/>";
    std::ofstream(Root() + "/C/Data/Cut.library-ms") << "<libraryDescription xmlns=\"x\"><version>";
    for (LPCWSTR Path : {u"C:\\Data\\Broken.library-ms", u"C:\\Data\\Cut.library-ms"}) {
        IShellLibrary* Reader = NewLibrary();
        IShellItem* File = Item(Path);
        EXPECT_EQ(Reader->LoadLibraryFromItem(File, STGM_READ), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        File->Release();
        Reader->Release();
    }
}
}  // namespace
