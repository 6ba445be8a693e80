/*
 * Tests the file-name core by driving it with Windows paths and comparing the result with what
 * plain Linux calls see on disk. Except for the wildcard table at the end, the tests share a
 * fixture whose helpers open, fill, read and list files under Root(). Many tests walk a table of
 * cases; some tables use a fresh file per row, others build on the state the previous row left. An
 * open lasts as long as its File object, so scopes and resets decide when share access is given
 * back, pending deletes happen and times are stored.
 */
#include "fs/fsmap.h"

#include "nt/ntstatus.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

namespace {

using plvfs::CreateParams;
using plvfs::File;

// Generic bits stand for a set of file rights that the open maps them to; the low bits name a
// single right, which lets a test ask for appending without writing or for attributes alone.
constexpr uint32_t ReadData = 0x1, AppendData = 0x4, ReadAttributes = 0x80, WriteAttributes = 0x100,
                   Delete = 0x10000, Synchronize = 0x100000, GenericRead = 0x80000000, GenericWrite = 0x40000000;
constexpr uint32_t ShareNone = 0, ShareRead = 1, ShareWrite = 2, ShareDelete = 4, ShareAll = 7;
constexpr uint32_t Supersede = 0, OpenExisting = 1, Create = 2, OpenIf = 3, Overwrite = 4, OverwriteIf = 5;
constexpr uint32_t DirectoryFile = 0x1, NonDirectoryFile = 0x40, DeleteOnClose = 0x1000;
constexpr uint32_t AttrReadOnly = 0x1, AttrHidden = 0x2, AttrDirectory = 0x10, AttrArchive = 0x20, AttrNormal = 0x80;

// A MustOpen whose result is dropped creates the file or folder and closes it in the same
// statement, as the temporary dies there; a test that needs the open to last must keep the
// pointer.
class FsMapTest : public PlvRootTest {
protected:
    // Opens by full path, with no folder to start from, and returns the status so that refusals
    // can be tested. Info gets the information value on failure too, since some tests compare
    // FILE_EXISTS and FILE_DOES_NOT_EXIST.
    plvfs::Status Open(std::u16string_view Name, uint32_t Access, uint32_t Share, uint32_t Disposition,
                       uint32_t Options, std::unique_ptr<File>& F, uint32_t* Info = nullptr, uint32_t Attributes = 0)
    {
        CreateParams P;
        P.desiredAccess = Access;
        P.shareAccess = Share;
        P.disposition = Disposition;
        P.options = Options;
        P.fileAttributes = Attributes;
        uint32_t Information;
        plvfs::Status S = plvfs::Open(nullptr, Name, P, F, Information);
        if (Info != nullptr)
            *Info = Information;
        return S;
    }

    // Disposition comes before Share here, the other way round from Open. A failed open is
    // recorded by EXPECT_EQ and gives a null pointer, because the ASSERT macros need a function
    // returning void; a caller that must not go on then checks for null itself.
    std::unique_ptr<File> MustOpen(std::u16string_view Name, uint32_t Access, uint32_t Disposition,
                                   uint32_t Options = 0, uint32_t Share = ShareAll)
    {
        std::unique_ptr<File> F;
        EXPECT_EQ(Open(Name, Access, Share, Disposition, Options, F), STATUS_SUCCESS);
        return F;
    }

    // Create fails on a name that exists, so a test cannot reuse an old file by accident. The
    // ASSERT macros leave this helper and not the calling test. The file is closed on return,
    // which frees its share access.
    void MakeFile(std::u16string_view Name, const std::string& Content = "")
    {
        auto F = MustOpen(Name, GenericWrite, Create);
        ASSERT_NE(F, nullptr);
        uint32_t N;
        ASSERT_EQ(F->Write(0, Content.data(), (uint32_t)Content.size(), N), STATUS_SUCCESS);
    }

    std::string ReadAll(std::u16string_view Name)
    {
        std::unique_ptr<File> F;
        if (Open(Name, GenericRead, ShareAll, OpenExisting, 0, F) != STATUS_SUCCESS)
            return "<none>";
        char Buffer[256];
        uint32_t N;
        plvfs::Status S = F->Read(0, Buffer, sizeof(Buffer), N);
        return S == STATUS_END_OF_FILE ? "" : std::string(Buffer, N);
    }

    // Reads the folder past the API, so the exact case of names and the sidecar files of streams
    // show. A folder that cannot be opened gives an empty set, the same as an empty folder.
    std::set<std::string> LinuxNames(const std::string& Dir)
    {
        std::set<std::string> Names;
        DIR* D = opendir(Dir.c_str());
        if (D == nullptr)
            return Names;
        while (dirent* E = readdir(D))
            if (std::string(E->d_name) != "." && std::string(E->d_name) != "..")
                Names.insert(E->d_name);
        closedir(D);
        return Names;
    }

    // Restart is set for the first call alone, so the pattern given then holds for the whole scan.
    // CurrentEntry does not move on by itself: without NextEntry the loop would get the same entry
    // for ever. A status other than success ends it.
    std::vector<std::u16string> List(File& Dir, std::u16string_view Pattern)
    {
        std::vector<std::u16string> Names;
        plvfs::DirEntry E;
        bool Restart = true;
        while (Dir.CurrentEntry(Pattern, Restart, E) == STATUS_SUCCESS) {
            Names.push_back(E.name);
            Dir.NextEntry();
            Restart = false;
        }
        return Names;
    }
};

TEST_F(FsMapTest, MapsWindowsPathsUnderTheRoot)
{
    // The form of the path is judged apart from its components: "C:x" has no backslash after the
    // drive and is a syntax error, while "..", an empty component or '*' make a name invalid.
    // "::$DATA" names the main stream and so maps to the file itself. A lone surrogate such as
    // 0xD800 has no UTF-8 form.
    struct {
        std::u16string_view In;
        plvfs::Status Status;
        std::string Out;    // relative to the root
    } Cases[] = {
        {u"\\DosDevices\\C:\\Logs\\a.log", STATUS_SUCCESS, "/C/Logs/a.log"},
        {u"\\dosdevices\\d:\\x", STATUS_SUCCESS, "/D/x"},
        {u"\\??\\c:\\Logs\\", STATUS_SUCCESS, "/C/Logs"},
        {u"C:\\x\\y.txt:Zone", STATUS_SUCCESS, "/C/x/y.txt:Zone"},
        {u"C:\\x\\y.txt::$DATA", STATUS_SUCCESS, "/C/x/y.txt"},
        {u"C:", STATUS_SUCCESS, "/C"},
        {u"C:\\\u00e9t\u00e9", STATUS_SUCCESS, "/C/\xc3\xa9t\xc3\xa9"},
        {u"\\Device\\Foo", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
        {u"relative\\x", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
        {u"1:\\x", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
        {u"C:x", STATUS_OBJECT_PATH_SYNTAX_BAD, ""},
        {u"C:\\a\\..\\b", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\a\\.\\b", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\a\\\\b", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\a*b", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\a:b\\c", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\a:s:$INDEX", STATUS_OBJECT_NAME_INVALID, ""},
        {u"C:\\bad\xD800", STATUS_OBJECT_NAME_INVALID, ""},
    };
    for (const auto& C : Cases) {
        std::string Out;
        EXPECT_EQ(plvfs::MapPath(C.In, Out), C.Status) << C.Out;
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(Out, Root() + C.Out);
        }
    }
    // The root is read at each call, so a change within the process counts at once, and the new
    // folder need not exist because the mapping is textual. Setting it back below makes the
    // environment agree with Root() again.
    setenv("PLV_ROOT", "/elsewhere", 1);
    std::string Out;
    EXPECT_EQ(plvfs::MapPath(u"C:\\x", Out), STATUS_SUCCESS);
    EXPECT_EQ(Out, "/elsewhere/C/x");
    setenv("PLV_ROOT", Root().c_str(), 1);
}

TEST_F(FsMapTest, LooksUpNamesIgnoringCaseAndCreatesThemAsGiven)
{
    MustOpen(u"\\??\\C:\\Work Dir", ReadAttributes, Create, DirectoryFile);
    MakeFile(u"\\??\\C:\\Work Dir\\Report.DOC", "hello");
    EXPECT_EQ(LinuxNames(Root() + "/C/Work Dir"), std::set<std::string>{"Report.DOC"});

    auto F = MustOpen(u"\\DosDevices\\c:\\WORK DIR\\report.doc", GenericRead, OpenExisting);
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->LinuxPath(), Root() + "/C/Work Dir/Report.DOC");
    EXPECT_EQ(ReadAll(u"C:\\work dir\\REPORT.doc"), "hello");

    // Non-ASCII names fold through the upcase table too.
    MakeFile(u"C:\\Work Dir\\\u00e9t\u00e9.txt", "x");
    EXPECT_EQ(ReadAll(u"C:\\WORK DIR\\\u00c9T\u00c9.TXT"), "x");

    // Opening an existing name in another case with OPEN_IF neither creates nor renames.
    uint32_t Info;
    std::unique_ptr<File> G;
    EXPECT_EQ(Open(u"C:\\WORK DIR\\REPORT.DOC", GenericRead, ShareAll, OpenIf, 0, G, &Info), STATUS_SUCCESS);
    EXPECT_EQ(Info, 1u);
    EXPECT_EQ(LinuxNames(Root() + "/C/Work Dir"), (std::set<std::string>{"Report.DOC", "\xc3\xa9t\xc3\xa9.txt"}));

    std::unique_ptr<File> H;
    // OPEN_IF creates the last component but no folder above it. A missing folder, or a file in a
    // folder's place as in the next open, is a path error; a missing last component is a name
    // error with information 5.
    EXPECT_EQ(Open(u"C:\\Missing\\x.txt", GenericRead, ShareAll, OpenIf, 0, H), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"C:\\Work Dir\\Report.DOC\\x", GenericRead, ShareAll, OpenIf, 0, H), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"C:\\Work Dir\\nothing", GenericRead, ShareAll, OpenExisting, 0, H, &Info),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Info, 5u);

    // A name relative to an open folder.
    CreateParams P;
    P.desiredAccess = GenericRead;
    P.shareAccess = ShareAll;
    P.disposition = OpenExisting;
    auto Dir = MustOpen(u"C:\\work dir", ReadData, OpenExisting, DirectoryFile);
    std::unique_ptr<File> Rel;
    EXPECT_EQ(plvfs::Open(Dir.get(), u"REPORT.doc", P, Rel, Info), STATUS_SUCCESS);
    ASSERT_NE(Rel, nullptr);
    EXPECT_EQ(Rel->LinuxPath(), Root() + "/C/Work Dir/Report.DOC");
    EXPECT_EQ(plvfs::Open(Dir.get(), u"\\REPORT.doc", P, Rel, Info), STATUS_OBJECT_NAME_INVALID);
}

// Entries another program made a moment ago, read as a listing shows them.
TEST_F(FsMapTest, OtherSpellingsAreFoundAmongEntriesMadeOutside)
{
    const std::string Dir = Root() + "/C/Outside";
    mkdir((Root() + "/C").c_str(), 0777);
    ASSERT_EQ(mkdir(Dir.c_str(), 0777), 0);
    // The names sit close to those searched for. "Report.doc.bak" is longer and "Report.do"
    // shorter than REPORT.DOC, so a match on a mere prefix would show. The bytes F0 90 90 80 are
    // U+10400, two UTF-16 units. FF and a cut-off C3 are no valid UTF-8 and are found as U+FFFD.
    // "AB" and "ab" both fit "Ab", and "AB" is expected.
    for (const char* Name : {"Made.Outside", "Report.doc.bak", "Report.do", "\xF0\x90\x90\x80x.txt", "bad\xFFname",
                             "caf\xC3", "AB", "ab"})
        std::ofstream(Dir + "/" + Name) << Name;
    struct {
        std::u16string name;
        const char* onDisk;    // nullptr: not found
    } Cases[] = {
        {u"C:\\OUTSIDE\\made.outside", "Made.Outside"},
        {u"C:\\Outside\\REPORT.DOC", nullptr},
        {u"C:\\Outside\\\U00010400X.TXT", "\xF0\x90\x90\x80x.txt"},
        {u"C:\\Outside\\BAD\uFFFDNAME", "bad\xFFname"},
        {u"C:\\Outside\\CAF\uFFFD", "caf\xC3"},
        {u"C:\\Outside\\CAF", nullptr},
        {u"C:\\Outside\\Ab", "AB"},
    };
    for (const auto& C : Cases) {
        std::unique_ptr<File> F;
        plvfs::Status S = Open(C.name, GenericRead, ShareAll, OpenExisting, 0, F);
        if (C.onDisk == nullptr) {
            EXPECT_EQ(S, STATUS_OBJECT_NAME_NOT_FOUND);
            continue;
        }
        ASSERT_EQ(S, STATUS_SUCCESS) << C.onDisk;
        EXPECT_EQ(F->LinuxPath(), Dir + "/" + C.onDisk);
    }
}

// A folder searched once is searched again after other programs changed it.
TEST_F(FsMapTest, SearchesSeeWhatOtherProgramsChangedAMomentAgo)
{
    MustOpen(u"C:\\Shared", ReadAttributes, Create, DirectoryFile);
    const std::string Drive = Root() + "/C";
    // The steps run in order on one tree, and each search starts from what the earlier ones left,
    // so they cannot be reordered. The first looks for a name before it exists: a miss must not
    // stick once the file is made. With Renamed.txt and RENAMED.txt side by side, RENAMED.txt is
    // expected, and Renamed.txt again after the other is removed.
    struct {
        const char* command;    // run in the drive's folder before the search, nullptr: none
        std::u16string name;
        const char* found;
    } Steps[] = {
        {nullptr, u"C:\\Shared\\NEW.TXT", "<none>"},
        {"touch Shared/new.txt", u"C:\\Shared\\NEW.TXT", "Shared/new.txt"},
        {"mv Shared/new.txt Shared/Renamed.txt", u"C:\\Shared\\NEW.TXT", "<none>"},
        {nullptr, u"C:\\Shared\\RENAMED.TXT", "Shared/Renamed.txt"},
        {"touch Shared/RENAMED.txt", u"C:\\Shared\\renamed.TXT", "Shared/RENAMED.txt"},
        {"rm Shared/RENAMED.txt", u"C:\\Shared\\renamed.TXT", "Shared/Renamed.txt"},
        {"rm Shared/Renamed.txt", u"C:\\Shared\\renamed.TXT", "<none>"},
        // Another folder now has the name: its entries are the ones looked at.
        {"touch Shared/Kept.txt && mv Shared Old && mkdir Shared && touch Shared/Other.txt", u"C:\\SHARED\\OTHER.TXT",
         "Shared/Other.txt"},
        {nullptr, u"C:\\Shared\\KEPT.TXT", "<none>"},
        {nullptr, u"C:\\OLD\\kept.TXT", "Old/Kept.txt"},
        // A walk through folders each spelt in another case, and one whose
        // folder became a link to another: the link's target is searched.
        {"mkdir Shared/Sub && touch Shared/Sub/Deep.txt", u"C:\\SHARED\\SUB\\DEEP.TXT", "Shared/Sub/Deep.txt"},
        {"mv Shared/Sub Gone && mkdir There && touch There/Linked.txt && ln -s ../There Shared/Sub",
         u"C:\\shared\\sub\\LINKED.TXT", "Shared/Sub/Linked.txt"},
        {nullptr, u"C:\\shared\\sub\\DEEP.TXT", "<none>"},
        {"rm Shared/Sub && mv Gone Shared/Sub", u"C:\\shared\\SUB\\deep.txt", "Shared/Sub/Deep.txt"},
    };
    for (const auto& Step : Steps) {
        if (Step.command != nullptr) {
            // The shell is another process, so the change reaches the folder from outside. F is
            // closed at the end of each round, before the next command moves or removes files.
            std::string Line = "cd '" + Drive + "' && " + Step.command;
            ASSERT_EQ(std::system(Line.c_str()), 0) << Line;
        }
        std::unique_ptr<File> F;
        // Cutting the drive's folder and one slash leaves a path such as "Shared/new.txt". A file
        // reached through a link keeps the link's own path, Shared/Sub/Linked.txt, and not
        // There/Linked.txt.
        std::string Found = Open(Step.name, ReadAttributes, ShareAll, OpenExisting, 0, F) == STATUS_SUCCESS
                                ? F->LinuxPath().substr(Drive.size() + 1)
                                : "<none>";
        EXPECT_EQ(Found, Step.found) << (Step.command != nullptr ? Step.command : "");
    }
}

// A forked child searches with its own watch of the folders: what it reads
// of its changes is not taken from the parent, which still sees them.
TEST_F(FsMapTest, AForkedChildSearchesWithoutTakingTheParentsChanges)
{
    MustOpen(u"C:\\Forked", ReadAttributes, Create, DirectoryFile);
    const std::string Folder = Root() + "/C/Forked";
    auto Finds = [this](std::u16string_view Name) {
        std::unique_ptr<File> F;
        return Open(Name, ReadAttributes, ShareAll, OpenExisting, 0, F) == STATUS_SUCCESS;
    };
    // This miss comes before the fork so that parent and child both start with a folder that was
    // searched already.
    ASSERT_FALSE(Finds(u"C:\\FORKED\\MADE.TXT"));
    pid_t Child = fork();
    ASSERT_NE(Child, -1);
    if (Child == 0) {
        // The child must miss, make the file and then find it. It leaves with _exit, which skips
        // the exit handlers copied from the test program, and its result travels in the exit code,
        // as a failed expectation in the child would not reach the parent.
        bool Before = Finds(u"C:\\FORKED\\MADE.TXT");
        bool Made = std::ofstream(Folder + "/made.txt").good();
        _exit(!Before && Made && Finds(u"C:\\FORKED\\MADE.TXT") ? 0 : 1);
    }
    int Status = -1;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    EXPECT_TRUE(Finds(u"C:\\FORKED\\MADE.TXT"));
    EXPECT_TRUE(Finds(u"C:\\forked\\made.TXT"));
}

// A descriptor's name is read from the process's own descriptor table: a
// forked child whose descriptor of that number is another file names that
// file, not the parent's.
TEST_F(FsMapTest, AForkedChildNamesItsOwnDescriptors)
{
    std::unique_ptr<File> One = MustOpen(u"C:\\One.txt", ReadAttributes, Create, 0);
    MustOpen(u"C:\\Two.txt", ReadAttributes, Create, 0);
    std::u16string Name;
    ASSERT_EQ(One->CurrentName(Name), STATUS_SUCCESS);
    EXPECT_EQ(Name, u"C:\\One.txt");
    const std::string Two = Root() + "/C/Two.txt";
    pid_t Child = fork();
    ASSERT_NE(Child, -1);
    if (Child == 0) {
        // The child's descriptor behind One's number becomes Two.
        std::u16string Seen;
        int TwoFd = open(Two.c_str(), O_RDONLY);
        bool Swapped = false;
        // File does not show its descriptor, so the number is found by reading the links in
        // /proc/self/fd until one gives One's path. readlink adds no closing zero, hence the
        // length N. dup2 comes last in the chain, when the number is known to be One's, and puts
        // Two.txt there.
        for (int Number = 0; Number < 1024 && !Swapped && TwoFd >= 0; Number++) {
            std::string Link = "/proc/self/fd/" + std::to_string(Number);
            char Target[PATH_MAX];
            ssize_t N = readlink(Link.c_str(), Target, sizeof Target);
            Swapped = N > 0 && Number != TwoFd &&
                      std::string(Target, (size_t)N) == One->LinuxPath() && dup2(TwoFd, Number) == Number;
        }
        _exit(Swapped && One->CurrentName(Seen) == STATUS_SUCCESS && Seen == u"C:\\Two.txt" ? 0 : 1);
    }
    int Status = -1;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    ASSERT_EQ(One->CurrentName(Name), STATUS_SUCCESS);
    EXPECT_EQ(Name, u"C:\\One.txt");
}

// A program that closes every descriptor it does not know (as a daemon
// does) may close the one the names are read through, and open another
// file at its number: names are still told right.
TEST_F(FsMapTest, NamesSurviveTheirFolderClosedByAnother)
{
    std::unique_ptr<File> One = MustOpen(u"C:\\One.txt", ReadAttributes, Create, 0);
    std::u16string Name;
    ASSERT_EQ(One->CurrentName(Name), STATUS_SUCCESS);
    // The name was asked for once before, so the folder it is read through is open by now. Its
    // link shows the process number even when looked up through /proc/self, so the path is built
    // with getpid.
    const std::string Held = "/proc/" + std::to_string(getpid()) + "/fd";
    int Number = -1;
    for (int Each = 0; Each < 1024 && Number < 0; Each++) {
        char Target[PATH_MAX];
        ssize_t N = readlink(("/proc/self/fd/" + std::to_string(Each)).c_str(), Target, sizeof Target);
        if (N > 0 && std::string(Target, (size_t)N) == Held)
            Number = Each;
    }
    ASSERT_GE(Number, 0) << "the folder is held";
    int Other = open((Root() + "/C/Other.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Other, 0);
    // dup2 closes the held folder and puts Other.txt at its number in one step, so no other open
    // can take the number in between. Closing Other afterwards leaves the copy at Number open.
    ASSERT_EQ(dup2(Other, Number), Number);
    close(Other);
    for (int Again = 0; Again < 2; Again++) {
        ASSERT_EQ(One->CurrentName(Name), STATUS_SUCCESS) << Again;
        EXPECT_EQ(Name, u"C:\\One.txt") << Again;
    }
    close(Number);
}

TEST_F(FsMapTest, DispositionsFollowTheWindowsTable)
{
    // Information is 0 superseded, 1 opened, 2 created, 3 overwritten, 4 exists, 5 does not exist.
    // For example Create on an existing file gives a collision with 4 and leaves "old", while
    // OverwriteIf gives 3 and an empty file; OverwriteIf on a missing file gives 2.
    struct {
        uint32_t Disposition;
        bool Exists;
        plvfs::Status Status;
        uint32_t Information;
        std::string ContentAfter;
    } Cases[] = {
        {Supersede, true, STATUS_SUCCESS, 0, ""},
        {Supersede, false, STATUS_SUCCESS, 2, ""},
        {OpenExisting, true, STATUS_SUCCESS, 1, "old"},
        {OpenExisting, false, STATUS_OBJECT_NAME_NOT_FOUND, 5, "<none>"},
        {Create, true, STATUS_OBJECT_NAME_COLLISION, 4, "old"},
        {Create, false, STATUS_SUCCESS, 2, ""},
        {OpenIf, true, STATUS_SUCCESS, 1, "old"},
        {OpenIf, false, STATUS_SUCCESS, 2, ""},
        {Overwrite, true, STATUS_SUCCESS, 3, ""},
        {Overwrite, false, STATUS_OBJECT_NAME_NOT_FOUND, 5, "<none>"},
        {OverwriteIf, true, STATUS_SUCCESS, 3, ""},
        {OverwriteIf, false, STATUS_SUCCESS, 2, ""},
    };
    int i = 0;
    for (const auto& C : Cases) {
        std::u16string Name = u"C:\\d" + std::u16string(1, (char16_t)(u'a' + i++));
        if (C.Exists)
            MakeFile(Name, "old");
        std::unique_ptr<File> F;
        uint32_t Info = 99;
        EXPECT_EQ(Open(Name, GenericRead | GenericWrite, ShareAll, C.Disposition, 0, F, &Info), C.Status)
            << C.Disposition << " " << C.Exists;
        EXPECT_EQ(Info, C.Information) << C.Disposition << " " << C.Exists;
        F.reset();
        EXPECT_EQ(ReadAll(Name), C.ContentAfter) << C.Disposition << " " << C.Exists;
    }
}

TEST_F(FsMapTest, DirectoryAndFileOptionsAreChecked)
{
    MustOpen(u"C:\\dir", ReadAttributes, Create, DirectoryFile);
    MakeFile(u"C:\\file");
    // C:\new does not exist, yet its rows expect STATUS_INVALID_PARAMETER: a bad combination wins
    // over the missing name. A folder cannot be overwritten, a folder and a non-folder cannot be
    // asked for together, 6 is past the last disposition, and delete on close needs DELETE access.
    // An open with neither option takes a folder as well.
    struct {
        std::u16string_view Name;
        uint32_t Disposition;
        uint32_t Options;
        plvfs::Status Status;
    } Cases[] = {
        {u"C:\\dir", OpenExisting, NonDirectoryFile, STATUS_FILE_IS_A_DIRECTORY},
        {u"C:\\file", OpenExisting, DirectoryFile, STATUS_NOT_A_DIRECTORY},
        {u"C:\\dir", OverwriteIf, 0, STATUS_FILE_IS_A_DIRECTORY},
        {u"C:\\new", Overwrite, DirectoryFile, STATUS_INVALID_PARAMETER},
        {u"C:\\new", OpenExisting, DirectoryFile | NonDirectoryFile, STATUS_INVALID_PARAMETER},
        {u"C:\\new", 6, 0, STATUS_INVALID_PARAMETER},
        {u"C:\\file", OpenExisting, DeleteOnClose, STATUS_INVALID_PARAMETER},    // without DELETE access
        {u"C:\\dir", OpenExisting, 0, STATUS_SUCCESS},
        {u"C:\\dir", OpenIf, DirectoryFile, STATUS_SUCCESS},
        {u"C:\\", OpenExisting, DirectoryFile, STATUS_SUCCESS},
    };
    for (const auto& C : Cases) {
        std::unique_ptr<File> F;
        EXPECT_EQ(Open(C.Name, ReadData | ReadAttributes, ShareAll, C.Disposition, C.Options, F), C.Status)
            << std::string(C.Name.begin(), C.Name.end());
    }
    auto D = MustOpen(u"C:\\dir", ReadData, OpenExisting);
    ASSERT_NE(D, nullptr);
    EXPECT_TRUE(D->IsDirectory());
    char B[4];
    uint32_t N;
    EXPECT_EQ(D->Read(0, B, 4, N), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(FsMapTest, FoldersAreToldApartThroughLinksAndOtherSpellings)
{
    MustOpen(u"C:\\dir", ReadAttributes, Create, DirectoryFile);
    MakeFile(u"C:\\dir\\inner.txt", "in");
    MakeFile(u"C:\\file");
    // The links are made past the API. A link counts as what it points to: dirlink opens as a
    // folder and leads to inner.txt, filelink does not, and a name below it is a path error like a
    // name below the file itself.
    ASSERT_EQ(symlink((Root() + "/C/dir").c_str(), (Root() + "/C/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((Root() + "/C/file").c_str(), (Root() + "/C/filelink").c_str()), 0);
    struct {
        std::u16string_view Name;
        uint32_t Options;
        plvfs::Status Status;
    } Cases[] = {
        {u"C:\\dirlink", DirectoryFile, STATUS_SUCCESS},
        {u"C:\\dirlink", NonDirectoryFile, STATUS_FILE_IS_A_DIRECTORY},
        {u"C:\\DIRLINK\\inner.txt", NonDirectoryFile, STATUS_SUCCESS},
        {u"C:\\dirlink\\inner.txt", NonDirectoryFile, STATUS_SUCCESS},
        {u"C:\\filelink", DirectoryFile, STATUS_NOT_A_DIRECTORY},
        {u"C:\\filelink", NonDirectoryFile, STATUS_SUCCESS},
        {u"C:\\filelink\\x", 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {u"C:\\file\\x", 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {u"C:\\DIR", NonDirectoryFile, STATUS_FILE_IS_A_DIRECTORY},
        {u"C:\\FILE", DirectoryFile, STATUS_NOT_A_DIRECTORY},
    };
    for (const auto& C : Cases) {
        std::unique_ptr<File> F;
        EXPECT_EQ(Open(C.Name, ReadData | ReadAttributes, ShareAll, OpenExisting, C.Options, F), C.Status)
            << std::string(C.Name.begin(), C.Name.end());
    }
}

TEST_F(FsMapTest, ARemovedDriveFolderIsMadeAgain)
{
    MakeFile(u"D:\\a.txt");
    ASSERT_EQ(unlink((Root() + "/D/a.txt").c_str()), 0);
    ASSERT_EQ(rmdir((Root() + "/D").c_str()), 0);
    MakeFile(u"D:\\b.txt");
    struct stat St;
    EXPECT_EQ(stat((Root() + "/D/b.txt").c_str(), &St), 0);
}

TEST_F(FsMapTest, SharingFollowsWindowsRules)
{
    MakeFile(u"C:\\shared.txt", "x");
    // Sharing is checked both ways: what the second open asks for must be in the first one's share
    // mode, and what the first was granted must be in the second's. In the third row the first
    // shares reading and writing, so the write is allowed, but the second shares writing alone
    // while the first reads, so it fails. Appending counts as writing.
    struct {
        uint32_t FirstAccess, FirstShare, SecondAccess, SecondShare;
        plvfs::Status Status;
    } Cases[] = {
        {GenericRead, ShareRead, GenericRead, ShareRead, STATUS_SUCCESS},
        {GenericRead, ShareRead, GenericWrite, ShareRead, STATUS_SHARING_VIOLATION},
        {GenericRead, ShareRead | ShareWrite, GenericWrite, ShareWrite, STATUS_SHARING_VIOLATION},    // first reads, second will not share reading
        {GenericRead, ShareRead | ShareWrite, GenericWrite, ShareRead | ShareWrite, STATUS_SUCCESS},
        {GenericWrite, ShareNone, ReadAttributes, ShareNone, STATUS_SUCCESS},    // attribute-only opens never conflict
        {GenericWrite, ShareNone, GenericRead, ShareAll, STATUS_SHARING_VIOLATION},
        {AppendData | Synchronize, ShareNone, AppendData | Synchronize, ShareNone, STATUS_SHARING_VIOLATION},
        {GenericRead, ShareRead, Delete, ShareAll, STATUS_SHARING_VIOLATION},
        {GenericRead, ShareRead | ShareDelete, Delete, ShareAll, STATUS_SUCCESS},
        {Delete, ShareRead, GenericRead, ShareRead, STATUS_SHARING_VIOLATION},    // second must share delete
        {ReadAttributes, ShareNone, GenericRead, ShareNone, STATUS_SUCCESS},
    };
    for (const auto& C : Cases) {
        std::unique_ptr<File> A, B;
        ASSERT_EQ(Open(u"C:\\shared.txt", C.FirstAccess, C.FirstShare, OpenExisting, 0, A), STATUS_SUCCESS);
        // The other spelling shows that the conflict is found by file and not by the name given. A
        // and B close at the end of the round, so rows do not affect one another.
        EXPECT_EQ(Open(u"C:\\SHARED.TXT", C.SecondAccess, C.SecondShare, OpenExisting, 0, B), C.Status)
            << std::hex << C.FirstAccess << " " << C.FirstShare << " " << C.SecondAccess << " " << C.SecondShare;
    }
    // Overwriting is a write even when the open asks only to read.
    std::unique_ptr<File> A, B;
    ASSERT_EQ(Open(u"C:\\shared.txt", GenericRead, ShareRead, OpenExisting, 0, A), STATUS_SUCCESS);
    EXPECT_EQ(Open(u"C:\\shared.txt", GenericRead, ShareAll, OverwriteIf, 0, B), STATUS_SHARING_VIOLATION);
    A.reset();
    // Closing gives the access back.
    ASSERT_EQ(Open(u"C:\\shared.txt", GenericWrite, ShareNone, OpenExisting, 0, A), STATUS_SUCCESS);
    EXPECT_EQ(Open(u"C:\\shared.txt", GenericRead, ShareAll, OpenExisting, 0, B), STATUS_SHARING_VIOLATION);
    A.reset();
    EXPECT_EQ(Open(u"C:\\shared.txt", GenericRead, ShareAll, OpenExisting, 0, B), STATUS_SUCCESS);
}

TEST_F(FsMapTest, DeleteIsPendingUntilTheLastClose)
{
    MakeFile(u"C:\\gone.txt", "data");
    auto Reader = MustOpen(u"C:\\gone.txt", GenericRead, OpenExisting, 0, ShareAll);
    // Delete on close takes effect when this open closes. Reader still holds the file then, so the
    // name stays, new opens get STATUS_DELETE_PENDING, and Reader's close is the one that removes
    // it.
    auto Deleter = MustOpen(u"C:\\gone.txt", Delete, OpenExisting, DeleteOnClose, ShareAll);
    ASSERT_NE(Deleter, nullptr);
    Deleter.reset();
    std::unique_ptr<File> F;
    EXPECT_EQ(Open(u"C:\\gone.txt", GenericRead, ShareAll, OpenExisting, 0, F), STATUS_DELETE_PENDING);
    plvfs::FileInfo Info;
    ASSERT_EQ(Reader->Query(Info), STATUS_SUCCESS);
    EXPECT_TRUE(Info.deletePending);
    Reader.reset();
    EXPECT_EQ(Open(u"C:\\gone.txt", GenericRead, ShareAll, OpenExisting, 0, F), STATUS_OBJECT_NAME_NOT_FOUND);

    // A disposition can be taken back; a folder must be empty.
    MakeFile(u"C:\\kept.txt");
    auto K = MustOpen(u"C:\\kept.txt", Delete, OpenExisting);
    EXPECT_EQ(K->SetDeletePending(true), STATUS_SUCCESS);
    EXPECT_EQ(K->SetDeletePending(false), STATUS_SUCCESS);
    K.reset();
    EXPECT_EQ(ReadAll(u"C:\\kept.txt"), "");
    MustOpen(u"C:\\full", ReadAttributes, Create, DirectoryFile);
    MakeFile(u"C:\\full\\x");
    auto D = MustOpen(u"C:\\full", Delete, OpenExisting, DirectoryFile);
    EXPECT_EQ(D->SetDeletePending(true), STATUS_DIRECTORY_NOT_EMPTY);
    // The drive holds files at this point, yet the answer is STATUS_CANNOT_DELETE and not
    // STATUS_DIRECTORY_NOT_EMPTY: a drive's root is refused for what it is.
    auto Root = MustOpen(u"C:\\", Delete, OpenExisting, DirectoryFile);
    EXPECT_EQ(Root->SetDeletePending(true), STATUS_CANNOT_DELETE);
    auto R = MustOpen(u"C:\\kept.txt", GenericRead, OpenExisting);
    EXPECT_EQ(R->SetDeletePending(true), STATUS_ACCESS_DENIED);
}

TEST_F(FsMapTest, AttributesAndTimesSurviveReopen)
{
    // Times are in units of 100 ns, so the tolerance 1e8 below is ten seconds. A double steps by
    // 16 at this size, which is lost in that.
    NtTest_SetSystemTime(132000000000000000LL);
    MakeFile(u"C:\\t.txt", "abc");
    plvfs::FileInfo Info;
    {
        auto F = MustOpen(u"C:\\t.txt", ReadAttributes, OpenExisting);
        ASSERT_EQ(F->Query(Info), STATUS_SUCCESS);
    }
    // Created on the adjustable clock, with the archive bit.
    EXPECT_NEAR((double)Info.times.creation, 132000000000000000.0, 1e8);
    EXPECT_EQ(Info.attributes, AttrArchive);
    EXPECT_EQ(Info.endOfFile, 3);
    EXPECT_FALSE(Info.directory);

    plvfs::Times T;
    T.creation = 120000000000000000LL;
    T.lastAccess = 120000000010000000LL;
    T.lastWrite = 120000000020000000LL;
    T.change = 120000000030000000LL;
    {
        auto F = MustOpen(u"C:\\t.txt", WriteAttributes, OpenExisting);
        // The four times differ from one another, so a mix-up of two would show. The new
        // attributes replace the archive bit, and the directory bit is dropped on a file: the
        // query below gives hidden and read-only alone. The file is closed and opened again before
        // that, so the values must have been stored.
        EXPECT_EQ(F->SetBasic(T, AttrHidden | AttrReadOnly | AttrDirectory), STATUS_SUCCESS);
    }
    {
        auto F = MustOpen(u"C:\\T.TXT", ReadAttributes, OpenExisting);
        ASSERT_EQ(F->Query(Info), STATUS_SUCCESS);
    }
    EXPECT_EQ(Info.times.creation, T.creation);
    EXPECT_EQ(Info.times.lastAccess, T.lastAccess);
    EXPECT_EQ(Info.times.lastWrite, T.lastWrite);
    EXPECT_EQ(Info.times.change, T.change);
    EXPECT_EQ(Info.attributes, AttrHidden | AttrReadOnly);

    // Read-only: no writing, no deleting.
    std::unique_ptr<File> F;
    EXPECT_EQ(Open(u"C:\\t.txt", GenericWrite, ShareAll, OpenExisting, 0, F), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Open(u"C:\\t.txt", Delete, ShareAll, OpenExisting, DeleteOnClose, F), STATUS_CANNOT_DELETE);

    // Zero times stay, FILE_ATTRIBUTE_NORMAL clears the attributes.
    {
        // An open for attributes alone is allowed on a read-only file; without that the attribute
        // could not be cleared again. R has no right to write attributes and is refused.
        auto G = MustOpen(u"C:\\t.txt", WriteAttributes, OpenExisting);
        EXPECT_EQ(G->SetBasic(plvfs::Times{}, AttrNormal), STATUS_SUCCESS);
        ASSERT_EQ(G->Query(Info), STATUS_SUCCESS);
        auto R = MustOpen(u"C:\\t.txt", ReadData, OpenExisting);
        EXPECT_EQ(R->SetBasic(plvfs::Times{}, AttrNormal), STATUS_ACCESS_DENIED);
    }
    EXPECT_EQ(Info.attributes, AttrNormal);
    EXPECT_EQ(Info.times.lastWrite, T.lastWrite);

    // A write moves the last-write time to now, unless the open froze it with -1.
    NtTest_SetSystemTime(133000000000000000LL);
    {
        auto W = MustOpen(u"C:\\t.txt", GenericWrite | ReadAttributes, OpenExisting);
        plvfs::Times Freeze;
        // The other three times are 0 and so left alone, as are the attributes. The freeze belongs
        // to this open: the next one starts without it, and its write moves the time.
        Freeze.lastWrite = -1;
        ASSERT_EQ(W->SetBasic(Freeze, 0), STATUS_SUCCESS);
        uint32_t N;
        ASSERT_EQ(W->Write(plvfs::File::EndOfFile, "d", 1, N), STATUS_SUCCESS);
        ASSERT_EQ(W->Query(Info), STATUS_SUCCESS);
        EXPECT_EQ(Info.times.lastWrite, T.lastWrite);
    }
    {
        auto W = MustOpen(u"C:\\t.txt", GenericWrite | ReadAttributes, OpenExisting);
        uint32_t N;
        ASSERT_EQ(W->Write(plvfs::File::EndOfFile, "e", 1, N), STATUS_SUCCESS);
        ASSERT_EQ(W->Query(Info), STATUS_SUCCESS);
    }
    EXPECT_NEAR((double)Info.times.lastWrite, 133000000000000000.0, 1e8);
    EXPECT_EQ(Info.endOfFile, 5);
    EXPECT_EQ(ReadAll(u"C:\\t.txt"), "abcde");

    // A folder reports the directory attribute.
    auto D = MustOpen(u"C:\\d", ReadAttributes, Create, DirectoryFile);
    ASSERT_EQ(D->Query(Info), STATUS_SUCCESS);
    EXPECT_EQ(Info.attributes, AttrDirectory);
    EXPECT_TRUE(Info.directory);
}

// A write's last-write and change times reach the file's extended
// attributes, where other processes read them, only when the outside world
// could tell: at a close, a flush, a set-information, a query or a listing
// through another open. Until then the writer's own queries see them.
TEST_F(FsMapTest, WriteTimesAreStoredWhenOthersCouldTell)
{
    constexpr int64_t Created = 130000000000000000LL, Written = 131000000000000000LL, Later = 132000000000000000LL;
    // The clock runs on from each setting: allow ten seconds.
    auto Near = [](int64_t Value, int64_t Time) { return Value >= Time && Value < Time + 100000000; };
    // Reads the attribute straight from the file, as another process would, in its stored form of
    // one 8-byte integer. When it is missing the value stays 0, which lies outside the ranges
    // tested.
    auto Stored = [this](const std::string& Name, const char* Attribute) {
        int64_t Value = 0;
        getxattr((Root() + "/C/" + Name).c_str(), Attribute, &Value, sizeof Value);
        return Value;
    };
    struct Case {
        const char* Name;
        std::function<void(std::unique_ptr<File>& Writer, std::u16string_view Path)> Tell;
    } Cases[] = {
        {"close", [](std::unique_ptr<File>& W, std::u16string_view) { W.reset(); }},
        {"flush", [](std::unique_ptr<File>& W, std::u16string_view) { EXPECT_EQ(W->Flush(), STATUS_SUCCESS); }},
        {"set-information",
         [](std::unique_ptr<File>& W, std::u16string_view) {
             EXPECT_EQ(W->SetBasic(plvfs::Times{}, AttrHidden), STATUS_SUCCESS);
         }},
        {"query through another open",
         [&](std::unique_ptr<File>&, std::u16string_view Path) {
             auto R = MustOpen(Path, ReadAttributes, OpenExisting);
             plvfs::FileInfo Info;
             ASSERT_EQ(R->Query(Info), STATUS_SUCCESS);
             EXPECT_TRUE(Near(Info.times.lastWrite, Written));
         }},
        {"listing", [&](std::unique_ptr<File>&, std::u16string_view) {
             auto D = MustOpen(u"C:\\", ReadData, OpenExisting, DirectoryFile);
             EXPECT_FALSE(List(*D, u"*").empty());
         }},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::string Name = std::string(c.Name) + ".txt";
        std::u16string Path = u"C:\\" + std::u16string(Name.begin(), Name.end());
        // The create stores the first clock value, then the clock moves and one byte is written.
        // The writer's query must show the new time while the attributes on disk still hold the
        // old one; after Tell the disk must hold the new one. Each case uses a file of its own
        // name, so an earlier case cannot store the times for it.
        NtTest_SetSystemTime(Created);
        auto W = MustOpen(Path, GenericWrite | ReadAttributes | WriteAttributes, Create);
        ASSERT_NE(W, nullptr);
        NtTest_SetSystemTime(Written);
        uint32_t N;
        ASSERT_EQ(W->Write(0, "x", 1, N), STATUS_SUCCESS);
        plvfs::FileInfo Own;
        ASSERT_EQ(W->Query(Own), STATUS_SUCCESS);
        EXPECT_TRUE(Near(Own.times.lastWrite, Written));
        EXPECT_TRUE(Near(Own.times.change, Written));
        EXPECT_TRUE(Near(Stored(Name, "user.plv.lastwrite"), Created));
        EXPECT_TRUE(Near(Stored(Name, "user.plv.change"), Created));
        c.Tell(W, Path);
        EXPECT_TRUE(Near(Stored(Name, "user.plv.lastwrite"), Written));
        EXPECT_TRUE(Near(Stored(Name, "user.plv.change"), Written));
    }

    // An overwrite through another open comes after the writes before it.
    NtTest_SetSystemTime(Created);
    auto W = MustOpen(u"C:\\over.txt", GenericWrite, Create);
    NtTest_SetSystemTime(Written);
    uint32_t N;
    ASSERT_EQ(W->Write(0, "x", 1, N), STATUS_SUCCESS);
    NtTest_SetSystemTime(Later);
    // The pending time of W is Written, the overwrite happens at Later. Closing W afterwards must
    // not put the older time back.
    MustOpen(u"C:\\over.txt", GenericWrite, Overwrite);
    W.reset();
    EXPECT_TRUE(Near(Stored("over.txt", "user.plv.lastwrite"), Later));

    // They go to the open file itself, which another program renamed while
    // it was open; nothing is made at the old name.
    NtTest_SetSystemTime(Created);
    auto M = MustOpen(u"C:\\moving.txt", GenericWrite, Create);
    NtTest_SetSystemTime(Written);
    ASSERT_EQ(M->Write(0, "x", 1, N), STATUS_SUCCESS);
    std::string Line = "cd '" + Root() + "/C' && mv moving.txt moved.txt";
    ASSERT_EQ(std::system(Line.c_str()), 0) << Line;
    M.reset();
    EXPECT_TRUE(Near(Stored("moved.txt", "user.plv.lastwrite"), Written));
    EXPECT_TRUE(Near(Stored("moved.txt", "user.plv.change"), Written));
    EXPECT_NE(access((Root() + "/C/moving.txt").c_str(), F_OK), 0);
}

TEST_F(FsMapTest, ReadsAndWritesAtOffsetsAndTheEnd)
{
    auto F = MustOpen(u"C:\\rw.bin", GenericRead | GenericWrite, Create);
    uint32_t N;
    ASSERT_EQ(F->Write(0, "0123456789", 10, N), STATUS_SUCCESS);
    EXPECT_EQ(F->Position(), 10);
    // Bytes 4 and 5 become "ab" and the position 6, so "cd" goes to 6 and 7 and leaves it at 8.
    // "Z" goes to the end at 10 and the position becomes 11.
    ASSERT_EQ(F->Write(4, "ab", 2, N), STATUS_SUCCESS);
    EXPECT_EQ(F->Position(), 6);
    ASSERT_EQ(F->Write(File::CurrentPosition, "cd", 2, N), STATUS_SUCCESS);
    ASSERT_EQ(F->Write(File::EndOfFile, "Z", 1, N), STATUS_SUCCESS);
    EXPECT_EQ(F->Position(), 11);
    char B[16];
    ASSERT_EQ(F->Read(0, B, sizeof(B), N), STATUS_SUCCESS);
    EXPECT_EQ(std::string(B, N), "0123abcd89Z");
    // 11 is the size, so nothing is left to read. The next call asks for 0 bytes beyond the end
    // and succeeds: a read of nothing is no end-of-file error.
    EXPECT_EQ(F->Read(11, B, 4, N), STATUS_END_OF_FILE);
    EXPECT_EQ(N, 0u);
    EXPECT_EQ(F->Read(100, B, 0, N), STATUS_SUCCESS);
    ASSERT_EQ(F->SetEndOfFile(3), STATUS_SUCCESS);
    F->SetPosition(1);
    ASSERT_EQ(F->Read(File::CurrentPosition, B, sizeof(B), N), STATUS_SUCCESS);
    EXPECT_EQ(std::string(B, N), "12");

    // An append-only open writes at the end whatever the offset.
    auto A = MustOpen(u"C:\\rw.bin", AppendData | Synchronize, OpenExisting);
    // Offset 0 is ignored: "xy" goes behind the three bytes left, which makes the position 5. Such
    // an open may neither read nor cut the file.
    ASSERT_EQ(A->Write(0, "xy", 2, N), STATUS_SUCCESS);
    EXPECT_EQ(A->Position(), 5);
    EXPECT_EQ(A->Read(0, B, 1, N), STATUS_ACCESS_DENIED);
    EXPECT_EQ(A->SetEndOfFile(0), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ReadAll(u"C:\\rw.bin"), "012xy");
    // Beside another appender each write lands whole at the end as it is
    // then, and an open's position is just past its own last byte.
    auto A2 = MustOpen(u"C:\\rw.bin", AppendData | Synchronize, OpenExisting);
    ASSERT_EQ(A2->Write(File::CurrentPosition, "123", 3, N), STATUS_SUCCESS);
    EXPECT_EQ(A2->Position(), 8);
    // A2 is at 8 after "123" and at 9 after "4"; A then adds its byte at 9 and stands at 10.
    ASSERT_EQ(A2->Write(File::CurrentPosition, "4", 1, N), STATUS_SUCCESS);
    ASSERT_EQ(A->Write(File::EndOfFile, "z", 1, N), STATUS_SUCCESS);
    EXPECT_EQ(A->Position(), 10);
    // Asked for only after another program appended too.
    ASSERT_EQ(A2->Write(File::CurrentPosition, "5", 1, N), STATUS_SUCCESS);
    const std::string Line = "printf 6 >> " + Root() + "/C/rw.bin";
    ASSERT_EQ(std::system(Line.c_str()), 0) << Line;
    // A2 wrote the byte at 10 and stands at 11, although the file has 12 bytes by now: the answer
    // must come from A2's own write and not from the size.
    EXPECT_EQ(A2->Position(), 11);
    EXPECT_EQ(ReadAll(u"C:\\rw.bin"), "012xy1234z56");
    // A position set after an append is kept, and the next append moves it again.
    ASSERT_EQ(A->Write(File::CurrentPosition, "w", 1, N), STATUS_SUCCESS);
    // "w" made the file 13 bytes long. The 2 set here is told back, but the append that follows
    // still goes to the end and gives 14.
    A->SetPosition(2);
    EXPECT_EQ(A->Position(), 2);
    ASSERT_EQ(A->Write(File::CurrentPosition, "v", 1, N), STATUS_SUCCESS);
    EXPECT_EQ(A->Position(), 14);
    EXPECT_EQ(ReadAll(u"C:\\rw.bin"), "012xy1234z56wv");
    plvfs::StandardInfo Standard;
    ASSERT_EQ(A2->QueryStandard(Standard), STATUS_SUCCESS);
    EXPECT_EQ(Standard.endOfFile, 14);
    EXPECT_EQ(Standard.links, 1u);
    auto R = MustOpen(u"C:\\rw.bin", GenericRead, OpenExisting);
    EXPECT_EQ(R->Write(0, "q", 1, N), STATUS_ACCESS_DENIED);
    EXPECT_EQ(R->Flush(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(A->Flush(), STATUS_SUCCESS);
}

TEST_F(FsMapTest, NamedStreamsFollowRenameAndDelete)
{
    MustOpen(u"C:\\s", ReadAttributes, Create, DirectoryFile);
    {
        // A stream of a missing file creates the file, with an empty main stream.
        auto S = MustOpen(u"C:\\s\\doc.txt:Meta", GenericWrite, Create);
        ASSERT_NE(S, nullptr);
        uint32_t N;
        ASSERT_EQ(S->Write(0, "side", 4, N), STATUS_SUCCESS);
    }
    // The stream is found whatever its case, and with the type $DATA written out. An empty stream
    // name is the main stream, which is empty, not missing.
    EXPECT_EQ(ReadAll(u"C:\\s\\doc.txt"), "");
    EXPECT_EQ(ReadAll(u"C:\\s\\DOC.TXT:meta"), "side");
    EXPECT_EQ(ReadAll(u"C:\\s\\doc.txt:meta:$DATA"), "side");
    EXPECT_EQ(ReadAll(u"C:\\s\\doc.txt::$DATA"), "");
    std::unique_ptr<File> F;
    EXPECT_EQ(Open(u"C:\\s\\doc.txt:other", GenericRead, ShareAll, OpenExisting, 0, F), STATUS_OBJECT_NAME_NOT_FOUND);

    auto Dir = MustOpen(u"C:\\s", ReadData, OpenExisting, DirectoryFile);
    EXPECT_EQ(List(*Dir, u"*"), (std::vector<std::u16string>{u".", u"..", u"doc.txt"}));

    MustOpen(u"C:\\t", ReadAttributes, Create, DirectoryFile);
    {
        auto M = MustOpen(u"C:\\s\\doc.txt", Delete, OpenExisting);
        // DELETE access is enough to rename. The target is in another folder and the sidecar has
        // to go along: folder s ends empty and t holds both files.
        ASSERT_EQ(M->Rename(nullptr, u"\\??\\C:\\t\\Moved.txt", false), STATUS_SUCCESS);
        EXPECT_EQ(M->LinuxPath(), Root() + "/C/t/Moved.txt");
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/s"), std::set<std::string>{});
    EXPECT_EQ(LinuxNames(Root() + "/C/t"), (std::set<std::string>{"Moved.txt", "Moved.txt:Meta"}));
    EXPECT_EQ(ReadAll(u"C:\\t\\moved.txt:META"), "side");

    // Overwriting the main stream drops the named ones, deleting the file drops them too.
    MakeFile(u"C:\\t\\other.txt:s1", "1");
    {
        auto O = MustOpen(u"C:\\t\\other.txt", GenericWrite, OverwriteIf);
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/t"), (std::set<std::string>{"Moved.txt", "Moved.txt:Meta", "other.txt"}));
    {
        auto D = MustOpen(u"C:\\t\\moved.txt", Delete, OpenExisting, DeleteOnClose);
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/t"), std::set<std::string>{"other.txt"});

    // Deleting only a stream leaves the file.
    MakeFile(u"C:\\t\\other.txt:s2", "2");
    {
        auto D = MustOpen(u"C:\\t\\other.txt:s2", Delete, OpenExisting, DeleteOnClose);
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/t"), std::set<std::string>{"other.txt"});
}

TEST_F(FsMapTest, RenameRules)
{
    MustOpen(u"C:\\r", ReadAttributes, Create, DirectoryFile);
    MakeFile(u"C:\\r\\a.txt", "a");
    MakeFile(u"C:\\r\\b.txt", "b");
    {
        auto A = MustOpen(u"C:\\r\\a.txt", Delete, OpenExisting);
        EXPECT_EQ(A->Rename(nullptr, u"B.TXT", false), STATUS_OBJECT_NAME_COLLISION);
        // An open target cannot be replaced.
        auto Holder = MustOpen(u"C:\\r\\b.txt", ReadAttributes, OpenExisting);
        // Holder has attribute access alone, which conflicts with no share mode, but it is still
        // an open of the target and blocks the replacement.
        EXPECT_EQ(A->Rename(nullptr, u"B.TXT", true), STATUS_ACCESS_DENIED);
        Holder.reset();
        EXPECT_EQ(A->Rename(nullptr, u"B.TXT", true), STATUS_SUCCESS);
        // This failure comes after the successful rename, and the checks below show that the file
        // stayed at B.TXT. The name has the case given, not that of the file it replaced.
        EXPECT_EQ(A->Rename(nullptr, u"C:\\nowhere\\x", true), STATUS_OBJECT_PATH_NOT_FOUND);
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/r"), std::set<std::string>{"B.TXT"});
    EXPECT_EQ(ReadAll(u"C:\\r\\b.txt"), "a");
    {
        // A change of case only.
        auto B = MustOpen(u"C:\\r\\b.txt", Delete, OpenExisting);
        // The name found under b.Txt is the file itself, so it must not count as a collision
        // although replacing is off.
        EXPECT_EQ(B->Rename(nullptr, u"b.Txt", false), STATUS_SUCCESS);
        auto NoDelete = MustOpen(u"C:\\r\\b.txt", ReadAttributes, OpenExisting);
        EXPECT_EQ(NoDelete->Rename(nullptr, u"c.txt", false), STATUS_ACCESS_DENIED);
    }
    EXPECT_EQ(LinuxNames(Root() + "/C/r"), std::set<std::string>{"b.Txt"});
    {
        // A folder with an open file below it does not move; an idle one does.
        auto Child = MustOpen(u"C:\\r\\b.txt", ReadAttributes, OpenExisting);
        auto R = MustOpen(u"C:\\r", Delete, OpenExisting, DirectoryFile);
        // Refused while Child is open below the folder. Once it is closed, a target inside the
        // folder itself is still invalid, and one beside it works.
        EXPECT_EQ(R->Rename(nullptr, u"C:\\r2", false), STATUS_ACCESS_DENIED);
        Child.reset();
        EXPECT_EQ(R->Rename(nullptr, u"C:\\r\\sub", false), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(R->Rename(nullptr, u"C:\\r2", false), STATUS_SUCCESS);
    }
    EXPECT_EQ(ReadAll(u"C:\\R2\\B.TXT"), "a");
}

TEST_F(FsMapTest, ListsFoldersWithPatterns)
{
    MustOpen(u"C:\\list", ReadAttributes, Create, DirectoryFile);
    // Made in an order unlike the sorted one. Upper-cased, A.TXT comes before ABC.DOC because '.'
    // sorts before 'B', and README before SUB; by plain bytes "Sub" would come before the
    // lower-case names.
    for (auto Name : {u"b.txt", u"A.txt", u"abc.doc", u"abd.txt", u"readme"})
        MakeFile(std::u16string(u"C:\\list\\") + Name);
    MustOpen(u"C:\\list\\Sub", ReadAttributes, Create, DirectoryFile);
    auto D = MustOpen(u"C:\\list", ReadData, OpenExisting, DirectoryFile);
    using V = std::vector<std::u16string>;
    EXPECT_EQ(List(*D, u""), (V{u".", u"..", u"A.txt", u"abc.doc", u"abd.txt", u"b.txt", u"readme", u"Sub"}));
    EXPECT_EQ(List(*D, u"*.TXT"), (V{u"A.txt", u"abd.txt", u"b.txt"}));
    EXPECT_EQ(List(*D, u"ab?.*"), (V{u"abc.doc", u"abd.txt"}));
    EXPECT_EQ(List(*D, u"README"), (V{u"readme"}));
    EXPECT_EQ(List(*D, u"<.doc"), (V{u"abc.doc"}));

    plvfs::DirEntry E;
    // A new scan without a match gives STATUS_NO_SUCH_FILE. Running off the end after "Sub" gives
    // STATUS_NO_MORE_FILES instead, and the "*" passed there has no effect, or other names would
    // turn up.
    EXPECT_EQ(D->CurrentEntry(u"nothing*", true, E), STATUS_NO_SUCH_FILE);
    // Without a restart the scan goes on with its own pattern.
    ASSERT_EQ(D->CurrentEntry(u"s*", true, E), STATUS_SUCCESS);
    EXPECT_EQ(E.name, u"Sub");
    EXPECT_TRUE(E.info.directory);
    D->NextEntry();
    EXPECT_EQ(D->CurrentEntry(u"*", false, E), STATUS_NO_MORE_FILES);
    // A restart without a pattern keeps the last one.
    EXPECT_EQ(D->CurrentEntry(u"", true, E), STATUS_SUCCESS);
    EXPECT_EQ(E.name, u"Sub");

    // The drive's root has no "." and "..".
    auto Root = MustOpen(u"C:\\", ReadData, OpenExisting, DirectoryFile);
    EXPECT_EQ(List(*Root, u"*"), (V{u"list"}));
    auto F = MustOpen(u"C:\\list\\b.txt", ReadData, OpenExisting);
    EXPECT_EQ(F->CurrentEntry(u"*", true, E), STATUS_INVALID_PARAMETER);
}

// Only root writes the profiles folder; a user's profile is made for him and
// is his alone, and one another user planted there is never taken.
TEST_F(FsMapTest, ProfilesAreMadeForTheirUserAndPlantedOnesRefused)
{
    passwd* Entry = getpwnam("plvtest2");
    // getpwnam may reuse one static record, so the number is copied before the second call. 0
    // stands for a user that does not exist and leads to the skip below.
    uid_t OwnerUid = Entry != nullptr ? Entry->pw_uid : 0;
    Entry = getpwnam("plvtest3");
    uid_t PlanterUid = Entry != nullptr ? Entry->pw_uid : 0;
    if (geteuid() != 0 || OwnerUid == 0 || PlanterUid == 0) {
        if (getenv("CI") != nullptr)
            FAIL() << "CI runs as root with the users plvtest2 and plvtest3";
        GTEST_SKIP() << "needs root and the users plvtest2 and plvtest3";
    }
    std::string Profiles = plvfs::RootFolder() + "/C/Users";
    ASSERT_EQ(mkdir((plvfs::RootFolder() + "/C").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Profiles.c_str(), 01777), 0);    // as an older host left it
    ASSERT_EQ(chmod(Profiles.c_str(), 01777), 0);

    ASSERT_EQ(plvfs::PrepareUserProfile(OwnerUid), STATUS_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat(Profiles.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 0u);
    EXPECT_EQ(St.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((Profiles + "/plvtest2").c_str(), &St), 0);
    EXPECT_TRUE(S_ISDIR(St.st_mode));
    EXPECT_EQ(St.st_uid, OwnerUid);
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_EQ(plvfs::PrepareUserProfile(OwnerUid), STATUS_SUCCESS);

    // plvtest3 made a folder under the other user's name, and a link.
    std::string Planted = Profiles + "/plvtest3";
    ASSERT_EQ(mkdir(Planted.c_str(), 0777), 0);
    // The folder has plvtest3's name but belongs to plvtest2, so preparing plvtest3's profile is
    // refused and the owner stays.
    ASSERT_EQ(chown(Planted.c_str(), OwnerUid, (gid_t)-1), 0);
    EXPECT_EQ(plvfs::PrepareUserProfile(PlanterUid), STATUS_ACCESS_DENIED);
    ASSERT_EQ(lstat(Planted.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, OwnerUid);    // left as it was
    ASSERT_EQ(rmdir(Planted.c_str()), 0);
    // The link leads to the root folder, which belongs to root. Following it would find a folder
    // that root may give away, so the last check makes sure that the root folder still belongs to
    // root.
    ASSERT_EQ(symlink(plvfs::RootFolder().c_str(), Planted.c_str()), 0);
    EXPECT_EQ(plvfs::PrepareUserProfile(PlanterUid), STATUS_ACCESS_DENIED);
    ASSERT_EQ(lstat(plvfs::RootFolder().c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 0u);
}

TEST(FsNameMatch, WindowsWildcards)
{
    // '>' takes one character or, before a period or at the end, none: "a>.txt" fits a.txt and
    // ab.txt, but abc.txt has one too many. '<' runs up to the last period, so "<.doc" takes "a.b"
    // from a.b.doc, and "<" alone cannot cover a.b. ']' is an ordinary character, and "*" fits the
    // empty name.
    struct {
        std::u16string_view Pattern, Name;
        bool Match;
    } Cases[] = {
        {u"*", u"anything.txt", true},
        {u"*", u"", true},
        {u"*.txt", u"a.TXT", true},
        {u"*.txt", u"a.txt.bak", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*]report", u"[x]Report", true},
        {u"*]report", u"report", false},
        {u"<.doc", u"a.b.doc", true},    // DOS_STAR stops at the last period
        {u"<", u"a.b", false},
        {u"<.*", u"a.b", true},
        {u"abc>>>", u"abc", true},      // DOS_QM matches nothing at the end
        {u"a>.txt", u"a.txt", true},
        {u"a>.txt", u"ab.txt", true},
        {u"a>.txt", u"abc.txt", false},
        {u"abc\"*", u"abc", true},      // DOS_DOT matches the end
        {u"abc\"txt", u"abc.txt", true},
        {u"\u00e9*", u"\u00c9t\u00e9", true},
        {u"exact", u"exacT", true},
        {u"exact", u"exactly", false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(plvfs::NameMatches(C.Pattern, C.Name), C.Match)
            << std::string(C.Pattern.begin(), C.Pattern.end()) << " / " << std::string(C.Name.begin(), C.Name.end());
}

}
