// The shell's file operation on the real mount, as the console and the
// shell extension use it: a local tree copied into the share lands on the
// server, a folder of the share is deleted there, and a document moved out
// of the share leaves it; a copy onto the drive that ends early leaves the
// document it was to replace.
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

// The bytes of each version of a document below the share, oldest first,
// one per line as Python writes them; nothing when the server has no such
// document.
const char* VersionsScript = R"(
import json, sys
repository, path = sys.argv[1], sys.argv[2]
data = json.load(open(repository + '/repository.json'))
items = data['items'] if isinstance(data['items'], list) else list(data['items'].values())
parent, item = data['root'], None
for name in path.split('/'):
    item = next((i for i in items if i.get('parent') == parent and i.get('name') == name), None)
    if item is None:
        sys.exit(0)
    parent = item['handle']
for v in item['versions']:
    print(repr(open(repository + '/content/' + v['handle'], 'rb').read()))
)";

// The progress routine's answer: a cancel at the call for the reason Data
// points at.
DWORD CancelAt(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD Reason, HANDLE, HANDLE,
               LPVOID Data)
{
    return Reason == *(const DWORD*)Data ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// A copy that ends early removes only a target it made itself: a document
// that stood before stays on the server with its earlier version.
TEST_F(ShellFileOpTest, ACopyEndedEarlyKeepsTheDocumentItWasToReplace)
{
    fs::create_directories(Root() + "/C");
    std::ofstream(Root() + "/C/Notes.txt") << "second line\n";
    const struct {
        const char* Name;
        const char16_t* Target;
        DWORD Reason;
        bool ByFlag;
        const char* Versions;
    } Cases[] = {
        {"Notes.txt", u"\\\\PLV@srv\\Home\\Docs\\Notes.txt", CALLBACK_STREAM_SWITCH, false, "b'first line\\n'\n"},
        {"Draft.txt", u"\\\\PLV@srv\\Home\\Docs\\Draft.txt", CALLBACK_CHUNK_FINISHED, false, "b'a draft\\n'\n"},
        {"Letter.txt", u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", 0, true, "b'Dear ,\\n\\nKind regards\\n'\n"},
        // A new name: nothing is left.
        {"New.txt", u"\\\\PLV@srv\\Home\\Docs\\New.txt", CALLBACK_CHUNK_FINISHED, false, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        BOOL Cancel = C.ByFlag;
        DWORD Reason = C.Reason;
        EXPECT_FALSE(CopyFileExW(u"C:\\Notes.txt", C.Target, CancelAt, &Reason, &Cancel, 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_REQUEST_ABORTED);
        bool Existed = *C.Versions != 0;
        EXPECT_EQ(fs::exists(Home + "/Docs/" + C.Name), Existed);
        int Status;
        std::string Versions =
            PlvTest_RunProgram({"/usr/bin/python3", "-c", VersionsScript, Repository, std::string("Docs/") + C.Name},
                               &Status);
        // The server keeps the earlier version; the cut copy may follow it.
        EXPECT_EQ(Versions.substr(0, std::string(C.Versions).size()), C.Versions) << Versions;
        EXPECT_EQ(Versions.empty(), !Existed) << Versions;
    }
}
}  // namespace
