// The found path handed to the shell: a folder object as its own list, any
// other object as its folder's list and its own id.
#include "console/serverstorebyhandle.h"

#include "console/tests/logframe.h"

#include "shell/namespace.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Puts an object type and a drive path straight into a ServerStoreByHandle and checks the shell
// item lists that ParseDisplayName hands back. SetUp lays a folder and a file on the test's drive
// C, so the shell has real objects to parse. PathOf turns a list back into a path for comparison,
// and gives "(none)" for a missing one.
class DrivePathShellTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/Share/Projects/Plans");
        std::ofstream(Root() + "/C/Share/Projects/report.txt") << "a report";
    }
    static std::u16string PathOf(LPCITEMIDLIST List)
    {
        WCHAR Path[MAX_PATH];
        return List != NULL && SHGetPathFromIDListW(List, Path) ? std::u16string(Path) : u"(none)";
    }
    LogFrame Frame;
};

TEST_F(DrivePathShellTest, FoldersOpenThemselvesOthersTheirParent)
{
    struct Case {
        ULONG Type;
        const char16_t* Path;
        HRESULT Result;
        const char16_t* List;
        BOOL Child;
    } Cases[] = {
        {3, u"C:\\Share\\Projects\\report.txt", S_OK, u"C:\\Share\\Projects", TRUE},
        {2, u"C:\\Share\\Projects\\Plans", S_OK, u"C:\\Share\\Projects\\Plans", FALSE},
        {20, u"C:\\Share\\Projects\\Plans", S_OK, u"C:\\Share\\Projects\\Plans", FALSE},
        {4, u"C:\\Share\\Projects\\Plans", S_OK, u"C:\\Share\\Projects", TRUE},
        {3, u"C:\\Share\\Projects\\missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"(none)", FALSE},
    };
    for (const Case& C : Cases) {
        std::u16string Path = C.Path;
        SCOPED_TRACE(std::string(Path.begin(), Path.end()));
        ServerStoreByHandle Lookup(&Frame);
        Lookup.m_typeNum = C.Type;
        Lookup.m_fsPath = Path;
        LPITEMIDLIST List = NULL, Child = NULL;
        // The type decides, not what is on disk: Plans as type 2 or 20 is its own list without a
        // child, while the same Plans as type 4 comes back as Projects plus a child.
        EXPECT_EQ(Lookup.ParseDisplayName(&List, &Child), C.Result);
        EXPECT_EQ(PathOf(List), C.List);
        EXPECT_EQ(Child != NULL, C.Child);
        if (Child != NULL) {
            LPITEMIDLIST Whole = ILCombine(List, Child);
            EXPECT_EQ(PathOf(Whole), Path);
            ILFree(Whole);
        }
        // The caller owns both lists. ILFree accepts NULL, which is what the missing file leaves
        // here.
        ILFree(List);
        ILFree(Child);
    }
    EXPECT_TRUE(Frame.Logged("ParseDisplayName: HR=0"));
}

}
