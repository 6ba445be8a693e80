// The shell's file operation: trees copied byte for byte, moves, renames
// and deletes, the person's confirmations and cancel, the checks made
// before anything is touched, and deletes that never follow a link.
#include "shell/fileoperation.h"
#include "shell/progressdialog.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// A list as the call takes it: each path ended by a NUL, then one more.
std::u16string List(std::initializer_list<std::u16string> Paths)
{
    // The NULs count in the string's length: two paths a and b give a, NUL, b, NUL, NUL. It must
    // stay a u16string while it is passed on, since a copy made from c_str() would end after the
    // first path. No paths at all give a lone NUL.
    std::u16string Out;
    for (const std::u16string& P : Paths)
        Out += P + u'\0';
    return Out + u'\0';
}

class FileOperationTest : public PlvRootTest {
protected:
    // Tests prepare and check files by their host path, so the shell call under test does not take
    // part in judging its own work.
    std::string Linux(const std::string& Below) const { return Root() + "/C/" + Below; }
    // Missing parent folders are made, and an existing file is replaced.
    void Write(const std::string& Below, const std::string& Bytes) const
    {
        fs::create_directories(fs::path(Linux(Below)).parent_path());
        std::ofstream(Linux(Below), std::ios::binary) << Bytes;
    }
    // A missing file reads as an empty string, so an expected empty file needs Exists or Tree as
    // well.
    std::string Read(const std::string& Below) const
    {
        std::ifstream In(Linux(Below), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    // The status is that of the link itself, so a link counts as present even when its target is
    // gone.
    bool Exists(const std::string& Below) const { return fs::exists(fs::symlink_status(Linux(Below))); }
    // Every entry below a folder: its relative name and its bytes ("/" for a folder).
    std::map<std::string, std::string> Tree(const std::string& Below) const
    {
        // The map sorts by name, so two trees compare equal whatever order the host lists them in.
        std::map<std::string, std::string> Entries;
        for (const fs::directory_entry& E : fs::recursive_directory_iterator(Linux(Below))) {
            std::string Name = fs::relative(E.path(), Linux(Below)).string();
            Entries[Name] = E.is_directory() ? "/" : Read(Below + "/" + Name);
        }
        return Entries;
    }
    static int Run(UINT Func, const std::u16string& From, const std::u16string& To, FILEOP_FLAGS Flags,
                   BOOL* Aborted = nullptr)
    {
        SHFILEOPSTRUCTW Op = {};
        Op.wFunc = Func;
        Op.pFrom = From.c_str();
        // An empty To is passed as null, which is how the deletes and the missing target case ask
        // for no target.
        Op.pTo = To.empty() ? nullptr : To.c_str();
        Op.fFlags = Flags;
        // The 7 is neither TRUE nor FALSE: a call that leaves the flag alone fails the tests that
        // expect it to be false.
        Op.fAnyOperationsAborted = 7;
        int Result = SHFileOperationW(&Op);
        if (Aborted != nullptr)
            *Aborted = Op.fAnyOperationsAborted;
        return Result;
    }
    void MakeSourceTree() const
    {
        std::string Binary;
        // I * 7919 alone would repeat every 256 bytes; I / 251 shifts the pattern, so a lost or
        // swapped block shows up. The largest product, 199999 * 7919, is about 1.58 billion and
        // still fits an int.
        for (int I = 0; I < 200000; I++)
            Binary += (char)((I * 7919 + I / 251) & 0xFF);
        Write("Src/Big.bin", Binary);
        Write("Src/Empty.txt", "");
        Write("Src/Sub/Inner.txt", "inner \xC3\xBC text\r\n");
        // The length is given because the bytes start with a NUL; without it the string would be
        // empty.
        Write("Src/Sub/Deeper/Last.dat", std::string("\0\1\2\3", 4));
        fs::create_directories(Linux("Src/Hollow"));
    }
};

TEST_F(FileOperationTest, ATreeIsCopiedByteForByteWithItsProgressShown)
{
    MakeSourceTree();
    fs::create_directories(Linux("Dest"));
    BOOL Aborted;
    // C:\Dest exists, so the source folder goes inside it and arrives as C:\Dest\Src.
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src"}), List({u"C:\\Dest"}), FOF_NOCONFIRMATION, &Aborted), 0);
    EXPECT_FALSE(Aborted);
    EXPECT_EQ(Tree("Dest/Src"), Tree("Src"));
    // Four files and the folders Sub, Sub/Deeper and Hollow make 7. The count also keeps the
    // comparison above from passing on two empty trees.
    EXPECT_EQ(Tree("Src").size(), 7u);

    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Title, u"Copying...");
    // Folders do not count towards the progress: the total is the 4 files, with one update for
    // each.
    EXPECT_EQ(Shown[0].Total, 4u);
    EXPECT_EQ(Shown[0].Updates, 4u);
    EXPECT_TRUE(Shown[0].Stopped);
    EXPECT_FALSE(Shown[0].Cancelled);

    // A second copy of one file to a name of its own, without a dialog.
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src\\Sub\\Inner.txt"}), List({u"C:\\Dest\\Renamed.txt"}), FOF_SILENT), 0);
    EXPECT_EQ(Read("Dest/Renamed.txt"), Read("Src/Sub/Inner.txt"));
    // Still 1, the dialog of the first copy, because FOF_SILENT shows none.
    EXPECT_EQ(ShellTest_ProgressDialogs().size(), 1u);
}

TEST_F(FileOperationTest, CancelInTheProgressDialogStopsWithTheAbortedFlag)
{
    for (char Name = 'a'; Name <= 'e'; Name++)
        Write(std::string("Src/") + Name + ".txt", std::string(100, Name));
    fs::create_directories(Linux("Dest"));
    ShellTest_CancelProgress(3, u"Copying");
    BOOL Aborted;
    // A cancel in the progress dialog gives ERROR_CANCELLED; a cancel in a confirmation, tested
    // further down, gives DE_OPCANCELLED.
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src"}), List({u"C:\\Dest"}), FOF_NOCONFIRMATION, &Aborted), ERROR_CANCELLED);
    EXPECT_TRUE(Aborted);
    // Two files were done before the third update, where the person cancelled.
    std::map<std::string, std::string> Copied = Tree("Dest/Src");
    // The update for a file comes before its copy, so the third update stops the third file. The
    // host decides which two of the five came first, so the loop goes by the names it finds.
    EXPECT_EQ(Copied.size(), 2u);
    for (const auto& [Name, Bytes] : Copied)
        EXPECT_EQ(Bytes, Read("Src/" + Name));
    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_TRUE(Shown[0].Cancelled);
    EXPECT_TRUE(Shown[0].Stopped);
}

TEST_F(FileOperationTest, DeletingATreeRemovesItsLinksButNotWhatTheyPointTo)
{
    Write("Outside/Keep.txt", "keep me");
    Write("Outside/Nested/Keep2.txt", "keep me too");
    Write("Lone.txt", "a single file");
    Write("Victim/Own.txt", "mine");
    Write("Victim/Sub/Own2.txt", "mine too");
    // The three links cover a folder link deep in the tree, a file link, and a folder link that is
    // itself named as a source.
    fs::create_directory_symlink(Linux("Outside"), Linux("Victim/Sub/ToOutside"));
    fs::create_symlink(Linux("Lone.txt"), Linux("Victim/ToLone.txt"));
    fs::create_directory_symlink(Linux("Outside"), Linux("NamedLink"));

    BOOL Aborted;
    EXPECT_EQ(Run(FO_DELETE, List({u"C:\\Victim", u"C:\\NamedLink"}), u"", FOF_NOCONFIRMATION | FOF_SILENT, &Aborted),
              0);
    EXPECT_FALSE(Aborted);
    EXPECT_FALSE(Exists("Victim"));
    EXPECT_FALSE(Exists("NamedLink"));
    // Had the delete gone through a link, these files would be gone or read as empty.
    EXPECT_EQ(Read("Outside/Keep.txt"), "keep me");
    EXPECT_EQ(Read("Outside/Nested/Keep2.txt"), "keep me too");
    EXPECT_EQ(Read("Lone.txt"), "a single file");
}

TEST_F(FileOperationTest, ConfirmationsAreThePersonsToGive)
{
    Write("Src/Report.txt", "new");
    Write("Src/Other.txt", "other new");
    Write("Dest/Report.txt", "old");

    // No keeps the existing file and goes on with the rest.
    Win32Test_AnswerMessageBox(IDNO, u"Report.txt");
    BOOL Aborted;
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src\\Report.txt", u"C:\\Src\\Other.txt"}), List({u"C:\\Dest"}), FOF_SILENT,
                  &Aborted),
              0);
    // Declining one file still returns 0 and only sets the flag, so a caller has to look at both
    // to know whether everything was copied.
    EXPECT_TRUE(Aborted);
    EXPECT_EQ(Read("Dest/Report.txt"), "old");
    EXPECT_EQ(Read("Dest/Other.txt"), "other new");

    // Cancel ends the operation; Yes replaces.
    Win32Test_AnswerMessageBox(IDCANCEL, u"Report.txt");
    EXPECT_EQ(Run(FO_MOVE, List({u"C:\\Src\\Report.txt"}), List({u"C:\\Dest"}), FOF_SILENT, &Aborted), DE_OPCANCELLED);
    EXPECT_TRUE(Aborted);
    // A cancelled move leaves its source in place.
    EXPECT_EQ(Read("Src/Report.txt"), "new");
    Win32Test_AnswerMessageBox(IDYES, u"Report.txt");
    EXPECT_EQ(Run(FO_MOVE, List({u"C:\\Src\\Report.txt"}), List({u"C:\\Dest"}), FOF_SILENT, &Aborted), 0);
    EXPECT_FALSE(Aborted);
    EXPECT_EQ(Read("Dest/Report.txt"), "new");
    EXPECT_FALSE(Exists("Src/Report.txt"));

    // A refused delete touches nothing.
    Win32Test_AnswerMessageBox(IDNO, u"these 2 items");
    // One question covers the whole list and gives the number of items, while a single item is
    // asked about by name.
    EXPECT_EQ(Run(FO_DELETE, List({u"C:\\Dest\\Report.txt", u"C:\\Dest\\Other.txt"}), u"", FOF_SILENT, &Aborted),
              DE_OPCANCELLED);
    EXPECT_TRUE(Aborted);
    EXPECT_TRUE(Exists("Dest/Report.txt") && Exists("Dest/Other.txt"));
    Win32Test_AnswerMessageBox(IDYES, u"'Other.txt'");
    EXPECT_EQ(Run(FO_DELETE, List({u"C:\\Dest\\Other.txt"}), u"", FOF_SILENT), 0);
    EXPECT_FALSE(Exists("Dest/Other.txt"));

    // Several sources into a folder that is not there: asked, then made.
    Write("Src/One.txt", "1");
    Write("Src/Two.txt", "2");
    Win32Test_AnswerMessageBox(IDNO, u"C:\\New");
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src\\One.txt", u"C:\\Src\\Two.txt"}), List({u"C:\\New"}), FOF_SILENT, &Aborted),
              DE_OPCANCELLED);
    EXPECT_FALSE(Exists("New"));
    // FOF_NOCONFIRMMKDIR takes the place of the answer, so no message box is queued here.
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src\\One.txt", u"C:\\Src\\Two.txt"}), List({u"C:\\New"}),
                  FOF_SILENT | FOF_NOCONFIRMMKDIR),
              0);
    EXPECT_EQ(Read("New/One.txt") + Read("New/Two.txt"), "12");
}

TEST_F(FileOperationTest, MovesAndRenamesKeepTheBytes)
{
    MakeSourceTree();
    // The move empties Src, so its content is recorded first for the comparisons that follow.
    std::map<std::string, std::string> Before = Tree("Src");
    Write("Dest/Src/Already.txt", "was there");

    // A folder moved onto a folder of its name merges into it.
    EXPECT_EQ(Run(FO_MOVE, List({u"C:\\Src"}), List({u"C:\\Dest"}), FOF_NOCONFIRMATION | FOF_SILENT), 0);
    EXPECT_FALSE(Exists("Src"));
    std::map<std::string, std::string> After = Tree("Dest/Src");
    EXPECT_EQ(After["Already.txt"], "was there");
    // The file that was already there is taken out, and what remains must equal the moved tree
    // exactly.
    After.erase("Already.txt");
    EXPECT_EQ(After, Before);

    EXPECT_EQ(Run(FO_RENAME, List({u"C:\\Dest\\Src\\Sub"}), List({u"C:\\Dest\\Src\\Renamed"}), FOF_SILENT), 0);
    EXPECT_EQ(Read("Dest/Src/Renamed/Inner.txt"), Before["Sub/Inner.txt"]);
    EXPECT_FALSE(Exists("Dest/Src/Sub"));

    // One target per source.
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Dest\\Src\\Big.bin", u"C:\\Dest\\Src\\Already.txt"}),
                  List({u"C:\\A.bin", u"C:\\B.txt"}), FOF_MULTIDESTFILES | FOF_SILENT),
              0);
    EXPECT_EQ(Read("A.bin"), Before["Big.bin"]);
    EXPECT_EQ(Read("B.txt"), "was there");
}

TEST_F(FileOperationTest, AListThatCannotBeDoneIsRefusedBeforeAnythingIsTouched)
{
    Write("Src/Keep.txt", "k");
    Write("Src/Sub/File.txt", "f");
    struct Case {
        // The first two rows put a good file ahead of a missing one, so a call that checked as it
        // went would already have touched Keep.txt. The same-file row differs only in case. A
        // missing file and a missing folder on the way to it give different codes.
        UINT Func;
        std::u16string From, To;
        FILEOP_FLAGS Flags;
        int Result;
    } Cases[] = {
        {FO_COPY, List({u"C:\\Src\\Keep.txt", u"C:\\Src\\Missing.txt"}), List({u"C:\\Src\\Sub"}), 0,
         ERROR_FILE_NOT_FOUND},
        {FO_DELETE, List({u"C:\\Src\\Keep.txt", u"C:\\Nowhere\\File.txt"}), u"", FOF_NOCONFIRMATION,
         ERROR_PATH_NOT_FOUND},
        {FO_COPY, List({u"C:\\Src\\Keep.txt"}), List({u"c:\\SRC\\keep.txt"}), 0, DE_SAMEFILE},
        {FO_MOVE, List({u"C:\\Src"}), List({u"C:\\Src\\Sub"}), 0, DE_DESTSUBTREE},
        {FO_RENAME, List({u"C:\\Src\\Keep.txt", u"C:\\Src\\Sub"}), List({u"C:\\Other"}), 0, DE_MANYSRC1DEST},
        {FO_COPY, List({u"C:\\Src\\Keep.txt", u"C:\\Src\\Sub"}), List({u"C:\\A"}), FOF_MULTIDESTFILES, DE_MANYDEST},
        {FO_DELETE, List({}), u"", FOF_NOCONFIRMATION, DE_INVALIDFILES},
        {FO_COPY, List({u"C:\\Src\\Keep.txt"}), u"", 0, ERROR_INVALID_PARAMETER},
    };
    std::map<std::string, std::string> Before = Tree("Src");
    for (const Case& C : Cases) {
        BOOL Aborted;
        // FOF_NOERRORUI keeps the refusals from opening message boxes, which the check after the
        // loop confirms.
        EXPECT_EQ(Run(C.Func, C.From, C.To, C.Flags | FOF_NOERRORUI | FOF_SILENT, &Aborted), C.Result)
            << Win32_Narrow(C.From);
        // A refusal is an error and not an abort, so the flag stays false.
        EXPECT_FALSE(Aborted);
        // Compared after each row, because the next row needs the tree unharmed.
        EXPECT_EQ(Tree("Src"), Before) << Win32_Narrow(C.From);
    }
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());

    // Without FOF_NOERRORUI the person is told.
    Win32Test_AnswerMessageBox(IDOK, u"Missing.txt");
    EXPECT_EQ(Run(FO_COPY, List({u"C:\\Src\\Missing.txt"}), List({u"C:\\Src\\Sub"}), FOF_SILENT), ERROR_FILE_NOT_FOUND);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    // The rows above left no box behind, so the one counted here belongs to this call.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Error Copying File or Folder");
}
}  // namespace
