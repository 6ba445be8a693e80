// Shell items over the namespace: names in every form, the parent chain up
// to the desktop, attributes, comparison, the folder handler, and the list
// of a file that is not there yet.
#include "shell/shellitem.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {
// The tests share one small tree, and its mixed-case names matter: paths are asked for in other
// cases and must come back as they are spelled here.
class ShellItemTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/Data/Sub");
        std::ofstream(Root() + "/C/Data/Sub/Report.txt") << "text";
    }
    // A failure is recorded but does not stop the test, and null is returned, so a test checks the
    // pointer before it uses it. The caller owns the reference.
    static IShellItem* Item(LPCWSTR Path)
    {
        IShellItem* Item = nullptr;
        EXPECT_EQ(SHCreateItemFromParsingName(Path, nullptr, IID_IShellItem, (void**)&Item), S_OK) << Win32_Narrow(Path);
        return Item;
    }
    // Turns a refused form into the text "(failed)", so that a test can compare it like any other
    // name. The text from the item is freed here, after the copy.
    static std::u16string Name(IShellItem* Item, SIGDN Form)
    {
        LPWSTR Text = nullptr;
        HRESULT Hr = Item->GetDisplayName(Form, &Text);
        if (FAILED(Hr))
            return u"(failed)";
        std::u16string Out = Text;
        CoTaskMemFree(Text);
        return Out;
    }
};

TEST_F(ShellItemTest, NamesComeInEachFormTheFolderGives)
{
    // None of the path's parts is spelled as on the disk. The names below have the disk's case, so
    // they cannot be an echo of this argument.
    IShellItem* File = Item(u"c:\\data\\SUB\\report.TXT");
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(Name(File, SIGDN_FILESYSPATH), u"C:\\Data\\Sub\\Report.txt");
    EXPECT_EQ(Name(File, SIGDN_DESKTOPABSOLUTEPARSING), u"C:\\Data\\Sub\\Report.txt");
    EXPECT_EQ(Name(File, SIGDN_PARENTRELATIVEPARSING), u"Report.txt");
    File->Release();

    IShellItem* Computer = Item(u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    ASSERT_NE(Computer, nullptr);
    LPWSTR Text = nullptr;
    // My Computer is no place in the file system, so this form is an error rather than an empty
    // string, and the pointer stays null with nothing to free.
    EXPECT_EQ(Computer->GetDisplayName(SIGDN_FILESYSPATH, &Text), E_INVALIDARG);
    EXPECT_EQ(Text, nullptr);
    Computer->Release();
}

TEST_F(ShellItemTest, ParentsLeadToTheDesktopWhichHasNone)
{
    IShellItem* At = Item(u"C:\\Data\\Sub\\Report.txt");
    ASSERT_NE(At, nullptr);
    std::vector<std::u16string> Paths;
    // At holds the only reference of the walk. The child is released as soon as its parent was
    // asked for, also on the last pass, so nothing is left to release after the break.
    for (;;) {
        IShellItem* Parent = nullptr;
        HRESULT Hr = At->GetParent(&Parent);
        At->Release();
        if (Hr != S_OK) {
            EXPECT_EQ(Hr, MK_E_NOOBJECT);
            EXPECT_EQ(Parent, nullptr);
            break;
        }
        At = Parent;
        Paths.push_back(Name(At, SIGDN_FILESYSPATH));
    }
    // Data, Sub and the drive have paths, My Computer none; the desktop's is its folder.
    ASSERT_EQ(Paths.size(), 5u);
    // The starting file itself is not in the list: the first entry is already its parent.
    EXPECT_EQ(Paths[0], u"C:\\Data\\Sub");
    EXPECT_EQ(Paths[1], u"C:\\Data");
    EXPECT_EQ(Paths[2], u"C:\\");
    EXPECT_EQ(Paths[3], u"(failed)");
}

TEST_F(ShellItemTest, AttributesCompareAndTheFolderHandler)
{
    IShellItem* Folder = Item(u"C:\\Data\\Sub");
    IShellItem* File = Item(u"C:\\Data\\Sub\\Report.txt");
    IShellItem* Again = Item(u"C:\\DATA\\sub");
    ASSERT_TRUE(Folder != nullptr && File != nullptr && Again != nullptr);

    SFGAOF Got = 0;
    EXPECT_EQ(Folder->GetAttributes(SFGAO_FOLDER | SFGAO_FILESYSTEM, &Got), S_OK);
    EXPECT_EQ(Got, (SFGAOF)(SFGAO_FOLDER | SFGAO_FILESYSTEM));
    // S_FALSE tells that not all the asked bits are set. Got then holds those that are: here the
    // file has SFGAO_FILESYSTEM but not SFGAO_FOLDER.
    EXPECT_EQ(File->GetAttributes(SFGAO_FOLDER | SFGAO_FILESYSTEM, &Got), S_FALSE);
    EXPECT_EQ(Got, (SFGAOF)SFGAO_FILESYSTEM);

    // Starts at a value no check below accepts, so the 0 must come from Compare.
    int Order = 7;
    EXPECT_EQ(Folder->Compare(Again, SICHINT_CANONICAL, &Order), S_OK);
    EXPECT_EQ(Order, 0);
    EXPECT_EQ(Folder->Compare(File, SICHINT_CANONICAL, &Order), S_FALSE);
    // The sign gives the order: the folder sorts before the file inside it.
    EXPECT_LT(Order, 0);

    IShellFolder* Bound = nullptr;
    ASSERT_EQ(Folder->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, (void**)&Bound), S_OK);
    IEnumIDList* Children = nullptr;
    // Sub holds one file and no folders, so the first child that comes must be Report.txt.
    ASSERT_EQ(Bound->EnumObjects(NULL, SHCONTF_NONFOLDERS, &Children), S_OK);
    LPITEMIDLIST Child = nullptr;
    ASSERT_EQ(Children->Next(1, &Child, nullptr), S_OK);
    STRRET Text;
    LPWSTR ChildName = nullptr;
    // Child is relative to Bound, so only that folder can name it. StrRetToStrW then makes a
    // string of its own from whichever form the STRRET has, and that string is freed with
    // CoTaskMemFree.
    ASSERT_EQ(Bound->GetDisplayNameOf(Child, SHGDN_INFOLDER | SHGDN_FORPARSING, &Text), S_OK);
    ASSERT_EQ(StrRetToStrW(&Text, Child, &ChildName), S_OK);
    EXPECT_EQ(std::u16string(ChildName), u"Report.txt");
    CoTaskMemFree(ChildName);
    ILFree(Child);
    Children->Release();
    Bound->Release();
    // Starts non-null, so the check for null shows that the failing call cleared it.
    void* None = &Order;
    EXPECT_EQ(File->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, &None), E_NOINTERFACE);
    EXPECT_EQ(None, nullptr);

    Folder->Release();
    File->Release();
    Again->Release();
}

TEST_F(ShellItemTest, AFileNotYetThereHasItsPathAndAMissingFolderNone)
{
    LPITEMIDLIST List = SHSimpleIDListFromPath(u"C:\\Data\\Sub\\New file.txt");
    ASSERT_NE(List, nullptr);
    IShellItem* Item = nullptr;
    ASSERT_EQ(SHCreateItemFromIDList(List, IID_IShellItem, (void**)&Item), S_OK);
    // The list is freed before the item is asked anything, so the answers below cannot lean on the
    // caller's memory.
    ILFree(List);
    EXPECT_EQ(Name(Item, SIGDN_FILESYSPATH), u"C:\\Data\\Sub\\New file.txt");
    LPITEMIDLIST Back = nullptr;
    ASSERT_EQ(SHGetIDListFromObject(Item, &Back), S_OK);
    WCHAR Path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(Back, Path));
    EXPECT_EQ(std::u16string(Path), u"C:\\Data\\Sub\\New file.txt");
    ILFree(Back);
    Item->Release();

    EXPECT_EQ(SHSimpleIDListFromPath(u"C:\\Nowhere\\New file.txt"), nullptr);
    IShellItem* Missing = nullptr;
    // Unlike the simple list above, parsing needs the file to exist, even though its folder does.
    EXPECT_EQ(SHCreateItemFromParsingName(u"C:\\Data\\Missing.txt", nullptr, IID_IShellItem, (void**)&Missing),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Missing, nullptr);
}
}  // namespace
