// The shell's file operation on the real mount, as the console and the
// shell extension use it: a local tree copied into the share lands on the
// server, a folder of the share is deleted there, and a document moved out
// of the share leaves it.
#include "mountwritetest.h"
#include "shell/fileoperation.h"

#include <fstream>
#include <string>

namespace {
// A list of one path as the call takes it: the path, its NUL and one more.
std::u16string List(const std::u16string& Path) { return Path + u'\0' + u'\0'; }

class ShellFileOpTest : public MountWriteTest {
protected:
    static int Run(UINT Func, const std::u16string& From, const std::u16string& To, FILEOP_FLAGS Flags)
    {
        SHFILEOPSTRUCTW Op = {};
        Op.wFunc = Func;
        Op.pFrom = From.c_str();
        Op.pTo = To.empty() ? nullptr : To.c_str();
        Op.fFlags = Flags;
        int Result = SHFileOperationW(&Op);
        EXPECT_FALSE(Op.fAnyOperationsAborted);
        return Result;
    }
};

TEST_F(ShellFileOpTest, TreesGoIntoTheShareAndOutOfIt)
{
    fs::create_directories(Root() + "/C/Upload/Sub");
    std::ofstream(Root() + "/C/Upload/Plan.txt") << "the plan\n";
    std::ofstream(Root() + "/C/Upload/Sub/Chapter.txt") << "one chapter\n";

    // The copy to the drive that the console makes, with its progress.
    ASSERT_EQ(Run(FO_COPY, List(u"C:\\Upload"), List(u"\\\\PLV@srv\\Home\\Docs"),
                  FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR),
              0);
    EXPECT_EQ(ServerItem("Docs/Upload/Plan.txt", "1\nthe plan\n"), "1\nthe plan\n");
    EXPECT_EQ(ServerItem("Docs/Upload/Sub/Chapter.txt", "1\none chapter\n"), "1\none chapter\n");

    ASSERT_EQ(Run(FO_DELETE, List(u"\\\\PLV@srv\\Home\\Docs\\Upload"), u"", FOF_NOCONFIRMATION), 0);
    EXPECT_EQ(ServerItem("Docs/Upload", ""), "");
    EXPECT_FALSE(fs::exists(Home + "/Docs/Upload"));

    // The mount renames only within itself: a move out is a copy and a delete.
    fs::create_directories(Root() + "/C/Kept");
    ASSERT_EQ(Run(FO_MOVE, List(u"\\\\PLV@srv\\Home\\Docs\\Old.txt"), List(u"C:\\Kept"),
                  FOF_NOCONFIRMATION | FOF_SILENT),
              0);
    std::ifstream Moved(Root() + "/C/Kept/Old.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Moved), {}), "to be removed\n");
    EXPECT_EQ(ServerItem("Docs/Old.txt", ""), "");
}
}  // namespace
