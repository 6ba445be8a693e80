// Shortcuts made through the registered class: every field survives a save
// and a load, and a damaged file is refused without reading past its end.
#include "shell/shelllink.h"
#include "shellclassestest.h"

#include "ole32/ole32.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
// Two ids and the terminator.
const BYTE TestIdList[] = {5, 0, 'a', 'b', 'c', 4, 0, 0x1F, 0x50, 0, 0};

// Drives the shortcut object through COM: NewLink creates it by class id, IShellLinkW's setters
// and getters fill and read it, and Save and Load reach its file side through IPersistFile. The
// first two tests write with one object and read back with a fresh one, so a value can only arrive
// by way of the file. Paths on C: land in the C folder under Root(), which lets a test read a
// shortcut's raw bytes.
class ShellLinkTest : public ShellClassesTest {
protected:

    // A failed creation is recorded but does not stop the test, so callers assert that the pointer
    // is not null. The reference is theirs to release.
    IShellLinkW* NewLink()
    {
        IShellLinkW* Link = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&Link),
                  S_OK);
        return Link;
    }
    // The queried interface is a second reference on the same object and is dropped before
    // returning. The result is the query's failure or what Save itself gave.
    static HRESULT Save(IShellLinkW* Link, LPCWSTR Path, BOOL Remember)
    {
        IPersistFile* File = nullptr;
        HRESULT Hr = Link->QueryInterface(IID_IPersistFile, (void**)&File);
        if (SUCCEEDED(Hr)) {
            Hr = File->Save(Path, Remember);
            File->Release();
        }
        return Hr;
    }
    static HRESULT Load(IShellLinkW* Link, LPCWSTR Path)
    {
        IPersistFile* File = nullptr;
        HRESULT Hr = Link->QueryInterface(IID_IPersistFile, (void**)&File);
        if (SUCCEEDED(Hr)) {
            Hr = File->Load(Path, STGM_READ);
            File->Release();
        }
        return Hr;
    }
    // The pointer to member lets one helper serve the getters that take just a buffer and its
    // size; GetPath and GetIconLocation take more arguments and are called directly.
    static std::u16string Text(IShellLinkW* Link, HRESULT (IShellLinkW::*Get)(LPWSTR, int))
    {
        WCHAR Buffer[MAX_PATH];
        EXPECT_EQ((Link->*Get)(Buffer, MAX_PATH), S_OK);
        return Buffer;
    }
};

TEST_F(ShellLinkTest, EveryFieldSurvivesSaveAndLoad)
{
    IShellLinkW* Link = NewLink();
    ASSERT_NE(Link, nullptr);
    ASSERT_EQ(Link->SetPath(u"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe"), S_OK);
    ASSERT_EQ(Link->SetIDList((LPCITEMIDLIST)TestIdList), S_OK);
    ASSERT_EQ(Link->SetArguments(u"/library \"Offline Files\""), S_OK);
    ASSERT_EQ(Link->SetWorkingDirectory(u"C:\\Users"), S_OK);
    ASSERT_EQ(Link->SetDescription(u"Bibliothek \u00FCber Server"), S_OK);
    ASSERT_EQ(Link->SetIconLocation(u"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe", -2126), S_OK);
    ASSERT_EQ(Link->SetShowCmd(7), S_OK);
    ASSERT_EQ(Link->SetHotkey(0x0646), S_OK);
    ASSERT_EQ(Save(Link, u"C:\\offline.lnk", TRUE), S_OK);
    IPersistFile* File = nullptr;
    ASSERT_EQ(Link->QueryInterface(IID_IPersistFile, (void**)&File), S_OK);
    // Saving with Remember set makes the file the link's current one and clears the dirty state,
    // hence S_FALSE here and the path from GetCurFile.
    EXPECT_EQ(File->IsDirty(), S_FALSE);
    LPOLESTR Current = nullptr;
    ASSERT_EQ(File->GetCurFile(&Current), S_OK);
    EXPECT_EQ(std::u16string(Current), u"C:\\offline.lnk");
    CoTaskMemFree(Current);
    File->Release();
    Link->Release();

    IShellLinkW* Loaded = NewLink();
    ASSERT_NE(Loaded, nullptr);
    // The name was saved in lower case, so this load also needs a lookup that ignores case.
    ASSERT_EQ(Load(Loaded, u"C:\\OFFLINE.LNK"), S_OK);
    WCHAR Path[MAX_PATH];
    WIN32_FIND_DATAW Found;
    ASSERT_EQ(Loaded->GetPath(Path, MAX_PATH, &Found, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(std::u16string(Path), u"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe");
    EXPECT_EQ(std::u16string(Found.cFileName), u"plvdrive.exe");
    EXPECT_EQ(Text(Loaded, &IShellLinkW::GetArguments), u"/library \"Offline Files\"");
    EXPECT_EQ(Text(Loaded, &IShellLinkW::GetWorkingDirectory), u"C:\\Users");
    EXPECT_EQ(Text(Loaded, &IShellLinkW::GetDescription), u"Bibliothek \u00FCber Server");
    int Icon = 0;
    ASSERT_EQ(Loaded->GetIconLocation(Path, MAX_PATH, &Icon), S_OK);
    EXPECT_EQ(std::u16string(Path), u"C:\\Program Files\\Pelam\\LVDrive\\plvdrive.exe");
    EXPECT_EQ(Icon, -2126);
    int Show = 0;
    WORD HotKey = 0;
    ASSERT_EQ(Loaded->GetShowCmd(&Show), S_OK);
    ASSERT_EQ(Loaded->GetHotkey(&HotKey), S_OK);
    EXPECT_EQ(Show, 7);
    EXPECT_EQ(HotKey, 0x0646);
    LPITEMIDLIST List = nullptr;
    ASSERT_EQ(Loaded->GetIDList(&List), S_OK);
    // The comparison covers 11 bytes: an id of 5, an id of 4 and the two zero bytes that end the
    // list.
    EXPECT_EQ(memcmp(List, TestIdList, sizeof(TestIdList)), 0);
    CoTaskMemFree(List);
    Loaded->Release();
}

TEST_F(ShellLinkTest, LinkToAnIdListAloneHasNoPath)
{
    IShellLinkW* Link = NewLink();
    ASSERT_NE(Link, nullptr);
    ASSERT_EQ(Link->SetIDList((LPCITEMIDLIST)TestIdList), S_OK);
    ASSERT_EQ(Save(Link, u"C:\\library.lnk", FALSE), S_OK);
    Link->Release();
    IShellLinkW* Loaded = NewLink();
    ASSERT_NE(Loaded, nullptr);
    ASSERT_EQ(Load(Loaded, u"C:\\library.lnk"), S_OK);
    // Seeded with a character so that the check of Path[0] proves GetPath wrote an empty string
    // along with S_FALSE.
    WCHAR Path[MAX_PATH] = u"x";
    EXPECT_EQ(Loaded->GetPath(Path, MAX_PATH, NULL, 0), S_FALSE);
    EXPECT_EQ(Path[0], 0);
    EXPECT_EQ(Text(Loaded, &IShellLinkW::GetArguments), u"");
    LPITEMIDLIST List = nullptr;
    ASSERT_EQ(Loaded->GetIDList(&List), S_OK);
    EXPECT_EQ(memcmp(List, TestIdList, sizeof(TestIdList)), 0);
    CoTaskMemFree(List);
    Loaded->Release();
}

TEST_F(ShellLinkTest, DamagedFilesAreRefusedAndLeaveTheLinkAsItWas)
{
    IShellLinkW* Link = NewLink();
    ASSERT_NE(Link, nullptr);
    ASSERT_EQ(Link->SetPath(u"C:\\target.txt"), S_OK);
    ASSERT_EQ(Link->SetIDList((LPCITEMIDLIST)TestIdList), S_OK);
    ASSERT_EQ(Link->SetArguments(u"-a"), S_OK);
    ASSERT_EQ(Link->SetIconLocation(u"C:\\icons.dll", 3), S_OK);
    ASSERT_EQ(Save(Link, u"C:\\whole.lnk", FALSE), S_OK);
    Link->Release();
    std::string Whole = PlvTest_ReadFile(Root() + "/C/whole.lnk");
    // Only the closing extra-data terminator may be missing.
    ASSERT_GT(Whole.size(), 80u);
    std::vector<std::string> Damaged;
    // Takes the prefixes that lack more than the last four bytes: a file of 100 bytes gives cuts
    // of 0 to 95.
    for (size_t Cut = 0; Cut + 4 < Whole.size(); Cut++)
        Damaged.push_back(Whole.substr(0, Cut));
    std::string WrongClass = Whole;
    // Byte 4 is the first of the class id that follows the header's four-byte size.
    WrongClass[4] ^= 0x01;
    Damaged.push_back(WrongClass);
    std::string LongIdList = Whole;
    // The header is 76 bytes long, so this is the low byte of the id list's size. It turns 11 into
    // 240, far beyond the list's own bytes.
    LongIdList[76] = (char)0xF0;
    Damaged.push_back(LongIdList);

    IShellLinkW* Target = NewLink();
    ASSERT_NE(Target, nullptr);
    // One object takes the whole series, so its arguments must outlast each refused load.
    ASSERT_EQ(Target->SetArguments(u"kept"), S_OK);
    for (const std::string& Bytes : Damaged) {
        // CREATE_ALWAYS empties the file first; otherwise a shorter case would keep the tail of
        // the one before.
        HANDLE File = CreateFileW(u"C:\\damaged.lnk", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Wrote = 0;
        ASSERT_TRUE(Bytes.empty() || WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Wrote, NULL));
        CloseHandle(File);
        EXPECT_EQ(Load(Target, u"C:\\damaged.lnk"), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << Bytes.size();
        EXPECT_EQ(Text(Target, &IShellLinkW::GetArguments), u"kept");
    }
    EXPECT_EQ(Load(Target, u"C:\\missing.lnk"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Target->Release();
}
}
