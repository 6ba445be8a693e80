// The front end mounted for real over the tree driver: programs and system
// calls on the mount, checked against the tree's bytes and the requests the
// driver saw. Every test unmounts, also when it fails (the fixture's
// TearDown).
#include "fsfront/fsfront.h"
#include "fsfront/fsfrontpriv.h"
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "treedriver.h"
#include "treemount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using treedriver::Seen;

constexpr LONGLONG Jan2020 = 132223104000000000LL;    // 2020-01-01 00:00:00 UTC as FILETIME
constexpr const char* SecondUser = "plvtest2";
const std::u16string ShareName = u"\\PLV@srv\\share";

std::string Pattern(size_t Size)
{
    std::string Data(Size, '\0');
    for (size_t i = 0; i < Size; i++)
        Data[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return Data;
}

// Sleeps until what the kernel keeps of a name and its attributes has expired.
void OutwaitTheKernel()
{
    double Seconds = FsEntrySeconds > FsAttributeSeconds ? FsEntrySeconds : FsAttributeSeconds;
    std::this_thread::sleep_for(std::chrono::milliseconds((int)(Seconds * 1000) + 200));
}

// The requests the driver saw for one file name.
std::vector<Seen> For(const std::u16string& Name)
{
    std::vector<Seen> Out;
    for (const Seen& S : treedriver::Log())
        if (S.Name == Name)
            Out.push_back(S);
    return Out;
}

// A create of Name that Match accepts (the one a call made, beside the
// lookups around it).
template <typename F> Seen CreateWhere(const std::u16string& Name, F Match)
{
    Seen Found;
    for (const Seen& S : For(Name))
        if (S.Major == IRP_MJ_CREATE && Match(S))
            Found = S;
    return Found;
}

// The kernel releases a closed file after close(2) returns: waits (up to
// 5 s) for the driver to see the close of Name.
bool WaitForClose(const std::u16string& Name)
{
    for (int i = 0; i < 500; i++) {
        for (const Seen& S : For(Name))
            if (S.Major == IRP_MJ_CLOSE)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The last request of Major for Name.
Seen Last(const std::u16string& Name, UCHAR Major)
{
    Seen Found;
    for (const Seen& S : For(Name))
        if (S.Major == Major)
            Found = S;
    return Found;
}

class FsFrontTest : public TreeMountTest {
protected:
    void SetUp() override
    {
        TreeMountTest::SetUp();
        Share = Mount + "/PLV@srv/share";
    }

    static std::string Run(const std::vector<std::string>& Args, int* Status)
    {
        return PlvTest_RunProgram(Args, Status, {}, -1, -1, true);
    }

    std::string Share;
};

TEST_F(FsFrontTest, StatListReadAndCopyReturnTheTreesBytes)
{
    std::string Data = Pattern(10000);
    treedriver::AddFile(ShareName + u"\\doc.txt", Data, FILE_ATTRIBUTE_READONLY, Jan2020);
    treedriver::ClearLog();

    struct stat St;
    ASSERT_EQ(stat((Share + "/doc.txt").c_str(), &St), 0) << strerror(errno);
    EXPECT_TRUE(S_ISREG(St.st_mode));
    EXPECT_EQ(St.st_mode & 0777, 0444u);
    EXPECT_EQ(St.st_size, 10000);
    EXPECT_EQ(St.st_mtime, 1577836800);
    EXPECT_EQ(St.st_uid, getuid());
    // A stat is what GetFileAttributesEx sends (create, two queries,
    // cleanup, close), with the query of the object's index number.
    std::vector<Seen> Stat = For(ShareName + u"\\doc.txt");
    ASSERT_GE(Stat.size(), 6u);
    EXPECT_EQ(Stat[0].Major, IRP_MJ_CREATE);
    EXPECT_EQ(Stat[0].Disposition, (ULONG)FILE_OPEN);
    EXPECT_EQ(Stat[0].Access & (FILE_READ_DATA | FILE_WRITE_DATA), 0u);
    EXPECT_TRUE(Stat[0].Access & FILE_READ_ATTRIBUTES);
    EXPECT_EQ(Stat[1].Major, IRP_MJ_QUERY_INFORMATION);
    EXPECT_EQ(Stat[1].Class, (ULONG)FileBasicInformation);
    EXPECT_EQ(Stat[2].Class, (ULONG)FileStandardInformation);
    EXPECT_EQ(Stat[3].Class, (ULONG)FileInternalInformation);
    EXPECT_EQ(Stat[4].Major, IRP_MJ_CLEANUP);
    EXPECT_EQ(Stat[5].Major, IRP_MJ_CLOSE);
    ASSERT_EQ(stat(Share.c_str(), &St), 0);
    EXPECT_TRUE(S_ISDIR(St.st_mode));

    // This driver gives no index numbers: each path keeps a number of its
    // own, from stat to stat and through an open.
    treedriver::AddFile(ShareName + u"\\other.txt", "other");
    std::map<std::string, ino_t> Inodes;
    for (const std::string& Path : {Mount, Mount + "/PLV@srv", Share, Share + "/doc.txt", Share + "/other.txt"}) {
        SCOPED_TRACE(Path);
        struct stat First, Second;
        ASSERT_EQ(stat(Path.c_str(), &First), 0) << strerror(errno);
        ASSERT_EQ(stat(Path.c_str(), &Second), 0) << strerror(errno);
        EXPECT_EQ(First.st_ino, Second.st_ino);
        Inodes[Path] = First.st_ino;
    }
    std::set<ino_t> Distinct;
    for (const auto& [Path, Inode] : Inodes)
        Distinct.insert(Inode);
    EXPECT_EQ(Distinct.size(), Inodes.size());
    int Fd = open((Share + "/doc.txt").c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0) << strerror(errno);
    ASSERT_EQ(fstat(Fd, &St), 0);
    EXPECT_EQ(St.st_ino, Inodes[Share + "/doc.txt"]);
    close(Fd);

    int Status;
    EXPECT_EQ(Run({"/usr/bin/stat", "-c", "%s %a %F %Y", Share + "/doc.txt"}, &Status),
              "10000 444 regular file 1577836800\n");
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Run({"/usr/bin/cat", Share + "/doc.txt"}, &Status), Data);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Run({"/usr/bin/dd", "if=" + Share + "/doc.txt", "bs=4096", "skip=2", "status=none"}, &Status),
              Data.substr(8192));
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Run({"/usr/bin/dd", "if=" + Share + "/doc.txt", "bs=1", "skip=9990", "count=5", "status=none"}, &Status),
              Data.substr(9990, 5));
    Run({"/usr/bin/cp", Share + "/doc.txt", Root() + "/copy"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/copy"), Data);

    struct statvfs Volume;
    ASSERT_EQ(statvfs(Share.c_str(), &Volume), 0) << strerror(errno);
    EXPECT_EQ(Volume.f_bsize, 4096u);
    EXPECT_EQ(Volume.f_blocks, 1000u);
    EXPECT_EQ(Volume.f_bfree, 400u);
    EXPECT_EQ(Volume.f_bavail, 300u);
    EXPECT_EQ(Last(ShareName, IRP_MJ_QUERY_VOLUME_INFORMATION).Class, (ULONG)FileFsFullSizeInformation);
}

TEST_F(FsFrontTest, ListingAFolderGetsEveryEntryThroughRestartedThenContinuedQueries)
{
    const std::u16string Folder = ShareName + u"\\many";
    treedriver::AddFolder(Folder);
    const int Count = 600;    // more than one query's buffer holds
    for (int i = 0; i < Count; i++) {
        char Leaf[64];
        snprintf(Leaf, sizeof Leaf, "entry-with-a-longer-name-%03d.txt", i);
        treedriver::AddFile(Folder + u"\\" + std::u16string(Leaf, Leaf + strlen(Leaf)), std::string(i, 'x'));
    }
    treedriver::ClearLog();
    int Status;
    std::string Out = Run({"/usr/bin/ls", "-la", Share + "/many"}, &Status);
    EXPECT_EQ(Status, 0) << Out;
    for (int i = 0; i < Count; i++) {
        char Leaf[64];
        snprintf(Leaf, sizeof Leaf, "entry-with-a-longer-name-%03d.txt\n", i);
        ASSERT_NE(Out.find(Leaf), std::string::npos) << Leaf;
    }
    EXPECT_NE(Out.find(" .\n"), std::string::npos);
    EXPECT_NE(Out.find(" ..\n"), std::string::npos);
    std::vector<Seen> Queries;
    for (const Seen& S : For(Folder))
        if (S.Major == IRP_MJ_DIRECTORY_CONTROL)
            Queries.push_back(S);
    ASSERT_GE(Queries.size(), 3u);    // two with entries, one that finds no more
    EXPECT_EQ(Queries[0].Minor, IRP_MN_QUERY_DIRECTORY);
    EXPECT_EQ(Queries[0].Class, (ULONG)FileIdBothDirectoryInformation);
    EXPECT_EQ(Queries[0].Flags & SL_RESTART_SCAN, SL_RESTART_SCAN);
    EXPECT_EQ(Queries[1].Flags & SL_RESTART_SCAN, 0);
    EXPECT_EQ(Queries.back().Status, STATUS_NO_MORE_FILES);
    Seen Open = CreateWhere(Folder, [](const Seen& S) { return (S.Access & FILE_LIST_DIRECTORY) != 0; });
    EXPECT_TRUE(Open.Options & FILE_DIRECTORY_FILE);
    EXPECT_EQ(Open.Disposition, (ULONG)FILE_OPEN);
}

// Names of a folder's entries, as a program lists them.
std::vector<std::string> ListNames(const std::string& Folder)
{
    std::vector<std::string> Names;
    if (DIR* D = opendir(Folder.c_str())) {
        while (dirent* E = readdir(D))
            Names.push_back(E->d_name);
        closedir(D);
    }
    return Names;
}

// The creates the driver saw for Name.
size_t CreatesOf(const std::u16string& Name)
{
    size_t N = 0;
    for (const Seen& S : For(Name))
        N += S.Major == IRP_MJ_CREATE;
    return N;
}

TEST_F(FsFrontTest, ListedEntriesAreStatedWithoutOpensByTheListerAloneUntilAChange)
{
    const std::u16string Folder = ShareName + u"\\kept";
    treedriver::AddFolder(Folder);
    treedriver::AddFile(Folder + u"\\a.txt", "aaa", 0, Jan2020);
    treedriver::AddFile(Folder + u"\\b.txt", "bbbbbb", FILE_ATTRIBUTE_READONLY);
    treedriver::AddFile(Folder + u"\\private.txt", "secret");
    // A folder whose listing holds for the lister's process alone.
    const std::u16string Own = ShareName + u"\\own";
    treedriver::AddFolder(Own);
    treedriver::AddFile(Own + u"\\own.txt", "own");
    treedriver::AnswerForProcess(Own + u"\\own.txt");
    EXPECT_EQ(ListNames(Share + "/own").size(), 3u);
    passwd* Other = getpwnam(SecondUser);
    if (getuid() == 0 && Other != nullptr) {
        treedriver::DenyTo(Folder + u"\\private.txt", Other->pw_uid);
        chmod(Root().c_str(), 0711);
    }
    EXPECT_EQ(ListNames(Share + "/kept").size(), 5u);
    treedriver::ClearLog();

    // The lister's stats and xattr probes of the entries: answered from
    // the listing, as the driver gave it.
    struct stat St;
    ASSERT_EQ(stat((Share + "/kept/a.txt").c_str(), &St), 0) << strerror(errno);
    EXPECT_EQ(St.st_size, 3);
    EXPECT_EQ(St.st_mtime, 1577836800);
    char Value[8];
    EXPECT_EQ(lgetxattr((Share + "/kept/a.txt").c_str(), "security.selinux", Value, sizeof Value), -1);
    ASSERT_EQ(lstat((Share + "/kept/b.txt").c_str(), &St), 0);
    EXPECT_EQ(St.st_size, 6);
    EXPECT_EQ(St.st_mode & 0777, 0444u);
    EXPECT_EQ(CreatesOf(Folder + u"\\a.txt"), 0u);
    EXPECT_EQ(CreatesOf(Folder + u"\\b.txt"), 0u);

    // Another process of the user gets what the kernel keeps of the
    // others a moment, but asks the driver for the one of the lister's
    // process; a user the driver refuses is refused whatever the lister
    // was shown.
    pid_t Child = fork();
    if (Child == 0) {
        struct stat Mine;
        if (stat((Share + "/kept/a.txt").c_str(), &Mine) != 0 || Mine.st_size != 3)
            _exit(10);
        if (stat((Share + "/own/own.txt").c_str(), &Mine) != 0 || Mine.st_size != 3)
            _exit(13);
        if (getuid() == 0 && Other != nullptr) {
            if (setgid(Other->pw_gid) != 0 || setuid(Other->pw_uid) != 0)
                _exit(11);
            if (stat((Share + "/kept/private.txt").c_str(), &Mine) == 0 || errno != EACCES)
                _exit(12);
        }
        _exit(0);
    }
    int Status;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    Seen Theirs = Last(Own + u"\\own.txt", IRP_MJ_CREATE);
    EXPECT_EQ(Theirs.ProcessId, (ULONG)Child);

    // A change through the mount is seen at once.
    ASSERT_EQ(truncate((Share + "/kept/b.txt").c_str(), 2), 0) << strerror(errno);
    treedriver::ClearLog();
    ASSERT_EQ(stat((Share + "/kept/b.txt").c_str(), &St), 0);
    EXPECT_EQ(St.st_size, 2);
    // The listing's answers are gone with the change and a file's own
    // answers are never kept: once the kernel's moment is over, its
    // request for one reaches the driver.
    OutwaitTheKernel();
    ASSERT_EQ(stat((Share + "/kept/a.txt").c_str(), &St), 0);
    EXPECT_GE(CreatesOf(Folder + u"\\a.txt"), 1u);
}

// The entries one getdents64 call of Size bytes gives on Fd, each with the
// offset after it; empty at the end of the folder.
std::vector<std::pair<std::string, off_t>> ReadEntries(int Fd, size_t Size)
{
    std::vector<std::pair<std::string, off_t>> Got;
    std::vector<char> Space(Size);
    long Bytes = syscall(SYS_getdents64, Fd, Space.data(), Space.size());
    for (long At = 0; At < Bytes;) {
        auto* E = (const dirent64*)(Space.data() + At);
        Got.emplace_back(E->d_name, (off_t)E->d_off);
        At += E->d_reclen;
    }
    return Got;
}

// The listing queries that started a scan of Name.
size_t RestartedScansOf(const std::u16string& Name)
{
    size_t N = 0;
    for (const Seen& S : For(Name))
        N += S.Major == IRP_MJ_DIRECTORY_CONTROL && (S.Flags & SL_RESTART_SCAN) != 0;
    return N;
}

TEST_F(FsFrontTest, AListingPausedBetweenReadsGoesOnWhereItStopped)
{
    const std::u16string Folder = ShareName + u"\\paused";
    treedriver::AddFolder(Folder);
    const int Count = 300;    // many buffers of the kernel's
    std::set<std::string> Expected = {".", ".."};
    for (int i = 0; i < Count; i++) {
        char Leaf[32];
        snprintf(Leaf, sizeof Leaf, "entry-%03d.txt", i);
        Expected.insert(Leaf);
        treedriver::AddFile(Folder + u"\\" + std::u16string(Leaf, Leaf + strlen(Leaf)), "x");
    }
    treedriver::ClearLog();
    int Fd = open((Share + "/paused").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(Fd, 0) << strerror(errno);

    // A first small read, then the folder changes on the server before the
    // program reads on: it gets the rest of what its listing began with.
    std::vector<std::pair<std::string, off_t>> First = ReadEntries(Fd, 1024);
    ASSERT_FALSE(First.empty());
    ASSERT_LT(First.size(), Expected.size());
    treedriver::AddFile(Folder + u"\\late.txt", "late");
    treedriver::Remove(Folder + u"\\entry-299.txt");
    std::vector<std::pair<std::string, off_t>> All = First;
    for (std::vector<std::pair<std::string, off_t>> More; !(More = ReadEntries(Fd, 1024)).empty();)
        All.insert(All.end(), More.begin(), More.end());
    std::multiset<std::string> Names;
    for (const auto& [Name, Next] : All)
        Names.insert(Name);
    EXPECT_EQ(Names, std::multiset<std::string>(Expected.begin(), Expected.end()));
    EXPECT_EQ(RestartedScansOf(Folder), 1u);

    // Each offset goes on from its entry, as seekdir does with telldir's.
    const size_t Mark = First.size() + 5;
    ASSERT_LT(Mark + 1, All.size());
    ASSERT_EQ(lseek(Fd, All[Mark].second, SEEK_SET), All[Mark].second);
    std::vector<std::pair<std::string, off_t>> Resumed = ReadEntries(Fd, 1024);
    ASSERT_FALSE(Resumed.empty());
    EXPECT_EQ(Resumed[0].first, All[Mark + 1].first);
    EXPECT_EQ(RestartedScansOf(Folder), 1u);

    // A rewind lists the folder again, as the server has it now.
    ASSERT_EQ(lseek(Fd, 0, SEEK_SET), 0);
    std::set<std::string> Again;
    for (std::vector<std::pair<std::string, off_t>> More; !(More = ReadEntries(Fd, 4096)).empty();)
        for (const auto& [Name, Next] : More)
            Again.insert(Name);
    close(Fd);
    EXPECT_TRUE(WaitForClose(Folder));
    EXPECT_EQ(RestartedScansOf(Folder), 2u);
    EXPECT_EQ(Again.count("late.txt"), 1u);
    EXPECT_EQ(Again.count("entry-299.txt"), 0u);
    EXPECT_EQ(Again.size(), Expected.size());
}

// A lister's stats of the entries he reads are answered from his listing
// however long ago it was read from the driver: each entry is kept from
// when the kernel gets it. An entry handed out before the keep window went
// by is asked of the driver again.
TEST_F(FsFrontTest, ALongListingsStatsNeedNoOpensPastTheKeepWindow)
{
    const std::u16string Folder = ShareName + u"\\long";
    treedriver::AddFolder(Folder);
    for (int i = 0; i < 300; i++) {
        char Leaf[32];
        snprintf(Leaf, sizeof Leaf, "entry-%03d.txt", i);
        treedriver::AddFile(Folder + u"\\" + std::u16string(Leaf, Leaf + strlen(Leaf)), std::string(i, 'x'));
    }
    auto Stat = [&](const std::string& Name) {
        struct stat St;
        return stat((Share + "/long/" + Name).c_str(), &St) == 0 ? St.st_size : (off_t)-1;
    };
    auto Creates = [&](const std::string& Name) {
        return CreatesOf(Folder + u"\\" + std::u16string(Name.begin(), Name.end()));
    };
    int Fd = open((Share + "/long").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(Fd, 0) << strerror(errno);
    std::vector<std::pair<std::string, off_t>> First = ReadEntries(Fd, 1024);
    ASSERT_GT(First.size(), 3u);
    const std::string Early = First[2].first;
    treedriver::ClearLog();
    EXPECT_EQ(Stat(Early), std::stoi(Early.substr(6, 3)));
    EXPECT_EQ(Creates(Early), 0u);

    NtTest_AdvanceClock((LONGLONG)(2 * FsKeptSeconds * 10000000));
    // The kernel reads a page of entries ahead of the program at most: the
    // entries well after those are handed out after the advance.
    std::vector<std::string> Later;
    while (Later.size() < 80) {
        std::vector<std::pair<std::string, off_t>> More = ReadEntries(Fd, 1024);
        ASSERT_FALSE(More.empty());
        for (const auto& [Name, Next] : More)
            Later.push_back(Name);
    }
    close(Fd);
    EXPECT_TRUE(WaitForClose(Folder));
    treedriver::ClearLog();
    for (size_t i = Later.size() - 10; i < Later.size(); i++) {
        EXPECT_EQ(Stat(Later[i]), std::stoi(Later[i].substr(6, 3))) << Later[i];
        EXPECT_EQ(Creates(Later[i]), 0u) << Later[i];
    }
    OutwaitTheKernel();
    EXPECT_EQ(Stat(Early), std::stoi(Early.substr(6, 3)));
    EXPECT_GE(Creates(Early), 1u);
}

// The kernel keeps listed names and their attributes a moment: a name
// removed on the server behind the mount's back is missing for the next
// process that asks once that moment is over; an open asks the driver at once.
TEST_F(FsFrontTest, AKeptNameRemovedOnTheServerIsMissingForTheNextCaller)
{
    const std::u16string Folder = ShareName + u"\\gone";
    treedriver::AddFolder(Folder);
    treedriver::AddFile(Folder + u"\\doomed.txt", "doomed");
    treedriver::AddFile(Folder + u"\\kept.txt", "kept");
    EXPECT_EQ(ListNames(Share + "/gone").size(), 4u);
    treedriver::Remove(Folder + u"\\doomed.txt");
    treedriver::ClearLog();
    pid_t Child = fork();
    if (Child == 0) {
        if (open((Share + "/gone/doomed.txt").c_str(), O_RDONLY) >= 0 || errno != ENOENT)
            _exit(11);
        OutwaitTheKernel();
        struct stat St;
        if (stat((Share + "/gone/doomed.txt").c_str(), &St) == 0 || errno != ENOENT)
            _exit(10);
        if (stat((Share + "/gone/kept.txt").c_str(), &St) != 0 || St.st_size != 4)
            _exit(12);
        _exit(0);
    }
    int Status;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    EXPECT_EQ(Last(Folder + u"\\doomed.txt", IRP_MJ_CREATE).ProcessId, (ULONG)Child);
}

TEST_F(FsFrontTest, OpenFlagsBecomeTheDispositionAndAccessOfCreateFile)
{
    const struct {
        const char* Leaf;
        bool Exists;
        int Flags;
        ULONG Disposition;
        ACCESS_MASK Access;
    } Cases[] = {
        {"r.txt", true, O_RDONLY, FILE_OPEN, FILE_READ_DATA},
        {"w.txt", true, O_WRONLY, FILE_OPEN, FILE_WRITE_DATA},
        {"rw.txt", true, O_RDWR, FILE_OPEN, FILE_READ_DATA | FILE_WRITE_DATA},
        {"new.txt", false, O_WRONLY | O_CREAT | O_EXCL, FILE_CREATE, FILE_WRITE_DATA},
        {"openif.txt", false, O_RDWR | O_CREAT, FILE_OPEN_IF, FILE_READ_DATA | FILE_WRITE_DATA},
        {"trunc.txt", true, O_WRONLY | O_TRUNC, FILE_OVERWRITE, FILE_WRITE_DATA},
        {"always.txt", false, O_WRONLY | O_CREAT | O_TRUNC, FILE_OVERWRITE_IF, FILE_WRITE_DATA},
        // The kernel opens a file it found without the creation flags.
        {"found.txt", true, O_WRONLY | O_CREAT | O_TRUNC, FILE_OVERWRITE, FILE_WRITE_DATA},
    };
    for (const auto& C : Cases) {
        std::u16string Name = ShareName + u"\\" + std::u16string(C.Leaf, C.Leaf + strlen(C.Leaf));
        if (C.Exists)
            treedriver::AddFile(Name, "old bytes");
        treedriver::ClearLog();
        int Fd = open((Share + "/" + C.Leaf).c_str(), C.Flags, 0644);
        ASSERT_GE(Fd, 0) << C.Leaf << ": " << strerror(errno);
        close(Fd);
        Seen Create;
        for (const Seen& S : For(Name))
            if (S.Major == IRP_MJ_CREATE && (S.Options & FILE_SYNCHRONOUS_IO_NONALERT) && S.Access != 0 &&
                (S.Access & (FILE_READ_DATA | FILE_WRITE_DATA)) != 0)
                Create = S;
        EXPECT_EQ(Create.Disposition, C.Disposition) << C.Leaf;
        EXPECT_EQ(Create.Access & (FILE_READ_DATA | FILE_WRITE_DATA), C.Access) << C.Leaf;
        EXPECT_TRUE(Create.Options & FILE_NON_DIRECTORY_FILE) << C.Leaf;
        EXPECT_TRUE(treedriver::Exists(Name)) << C.Leaf;
        bool Truncated = (C.Flags & O_TRUNC) != 0 || !C.Exists;
        EXPECT_EQ(treedriver::DataOf(Name), Truncated ? "" : "old bytes") << C.Leaf;
    }
    // O_EXCL on a file the driver has fails as the driver's collision would.
    EXPECT_EQ(open((Share + "/r.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(FsFrontTest, WritesMoveUpToOneMegabytePerRequestThenFlushCleanupAndClose)
{
    const std::u16string Name = ShareName + u"\\big.bin";
    std::string Data = Pattern(4u << 20);
    treedriver::ClearLog();
    int Fd = open((Share + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0) << strerror(errno);
    ASSERT_EQ(write(Fd, Data.data(), Data.size()), (ssize_t)Data.size());
    ASSERT_EQ(close(Fd), 0);
    ASSERT_TRUE(WaitForClose(Name));
    EXPECT_TRUE(treedriver::DataOf(Name) == Data);

    std::vector<Seen> Seq = For(Name);
    ULONG Largest = 0;
    LONGLONG Next = 0;
    bool Ordered = true;
    std::vector<UCHAR> Tail;
    for (const Seen& S : Seq) {
        if (S.Major == IRP_MJ_WRITE) {
            Largest = std::max(Largest, S.Length);
            Ordered = Ordered && S.Offset == Next;
            Next = S.Offset + S.Length;
        } else if (S.Major == IRP_MJ_FLUSH_BUFFERS || S.Major == IRP_MJ_CLEANUP || S.Major == IRP_MJ_CLOSE) {
            Tail.push_back(S.Major);
        }
    }
    EXPECT_EQ(Largest, 1u << 20);
    EXPECT_TRUE(Ordered);
    EXPECT_EQ(Next, (LONGLONG)Data.size());
    ASSERT_GE(Tail.size(), 3u);
    EXPECT_EQ(std::vector<UCHAR>(Tail.end() - 3, Tail.end()),
              (std::vector<UCHAR>{IRP_MJ_FLUSH_BUFFERS, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));

    // Read back in one go, at an offset: the driver's bytes, in one request
    // when the mount could raise the kernel's read-ahead (as root).
    treedriver::ClearLog();
    Fd = open((Share + "/big.bin").c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    std::string Back(1u << 20, '\0');
    ASSERT_EQ(pread(Fd, Back.data(), Back.size(), 3u << 20), (ssize_t)Back.size());
    close(Fd);
    EXPECT_TRUE(Back == Data.substr(3u << 20));
    std::vector<Seen> Reads;
    for (const Seen& S : For(Name))
        if (S.Major == IRP_MJ_READ)
            Reads.push_back(S);
    ASSERT_FALSE(Reads.empty());
    EXPECT_EQ(Reads[0].Offset, 3 << 20);
    if (getuid() == 0) {
        EXPECT_EQ(Reads.size(), 1u);
        EXPECT_EQ(Reads[0].Length, 1u << 20);
    }
}

// Write-only opens write past the kernel's pages: a reader's pages of the
// file, read before, and its size must follow every writer's write at once.
TEST_F(FsFrontTest, AReadersCachedPagesShowEveryWritersWrite)
{
    struct Case {
        const char* What;
        int Flags;
        off_t Offset;  // -1: at the end
        size_t Length;
    } Cases[] = {
        {"write-only, within", O_WRONLY, 4096, 8192},
        {"write-only, unaligned across the end", O_WRONLY, 60000, 10000},
        {"write-only append", O_WRONLY | O_APPEND, -1, 5000},
        {"read-write, within", O_RDWR, 100, 3000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::u16string Name = ShareName + u"\\shared.bin";
        std::string Expected = Pattern(64 << 10);
        treedriver::AddFile(Name, Expected);
        int Reader = open((Share + "/shared.bin").c_str(), O_RDONLY);
        ASSERT_GE(Reader, 0) << strerror(errno);
        std::string Back(Expected.size(), '\0');
        ASSERT_EQ(pread(Reader, Back.data(), Back.size(), 0), (ssize_t)Back.size());
        ASSERT_TRUE(Back == Expected);

        std::string New(C.Length, '\0');
        for (size_t i = 0; i < New.size(); i++)
            New[i] = (char)('A' + i % 23);
        int Writer = open((Share + "/shared.bin").c_str(), C.Flags);
        ASSERT_GE(Writer, 0) << strerror(errno);
        ssize_t Written = C.Offset < 0 ? write(Writer, New.data(), New.size())
                                       : pwrite(Writer, New.data(), New.size(), C.Offset);
        ASSERT_EQ(Written, (ssize_t)New.size()) << strerror(errno);
        size_t At = C.Offset < 0 ? Expected.size() : (size_t)C.Offset;
        if (Expected.size() < At + New.size())
            Expected.resize(At + New.size());
        Expected.replace(At, New.size(), New);

        struct stat St;
        ASSERT_EQ(fstat(Reader, &St), 0);
        EXPECT_EQ(St.st_size, (off_t)Expected.size());
        Back.assign(Expected.size() + 100, '\0');
        ASSERT_EQ(pread(Reader, Back.data(), Back.size(), 0), (ssize_t)Expected.size());
        Back.resize(Expected.size());
        EXPECT_TRUE(Back == Expected);
        close(Writer);
        close(Reader);
        ASSERT_TRUE(WaitForClose(Name));
        EXPECT_TRUE(treedriver::DataOf(Name) == Expected);
        treedriver::Remove(Name);
        treedriver::ClearLog();
    }
}

TEST_F(FsFrontTest, ChangesReachTheDriverAsSetInformationRequests)
{
    treedriver::AddFile(ShareName + u"\\a.txt", Pattern(5000));
    treedriver::AddFile(ShareName + u"\\keep.txt", "keep");

    ASSERT_EQ(truncate((Share + "/a.txt").c_str(), 100), 0) << strerror(errno);
    Seen Eof = Last(ShareName + u"\\a.txt", IRP_MJ_SET_INFORMATION);
    EXPECT_EQ(Eof.Class, (ULONG)FileEndOfFileInformation);
    EXPECT_EQ(Eof.Offset, 100);
    EXPECT_EQ(treedriver::DataOf(ShareName + u"\\a.txt"), Pattern(5000).substr(0, 100));

    ASSERT_EQ(chmod((Share + "/a.txt").c_str(), 0444), 0) << strerror(errno);
    EXPECT_EQ(Last(ShareName + u"\\a.txt", IRP_MJ_SET_INFORMATION).Class, (ULONG)FileBasicInformation);
    EXPECT_TRUE(treedriver::AttributesOf(ShareName + u"\\a.txt") & FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(chmod((Share + "/a.txt").c_str(), 0644), 0);
    EXPECT_FALSE(treedriver::AttributesOf(ShareName + u"\\a.txt") & FILE_ATTRIBUTE_READONLY);

    timespec Times[2] = {{1600000000, 0}, {1577836800, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Share + "/a.txt").c_str(), Times, 0), 0) << strerror(errno);
    Seen Basic = Last(ShareName + u"\\a.txt", IRP_MJ_SET_INFORMATION);
    EXPECT_EQ(Basic.Basic.LastWriteTime.QuadPart, Jan2020 + 5);
    EXPECT_EQ(Basic.Basic.LastAccessTime.QuadPart, 116444736000000000LL + 16000000000000000LL);
    EXPECT_EQ(Basic.Basic.CreationTime.QuadPart, 0);    // left as it is
    EXPECT_EQ(Basic.Basic.FileAttributes, 0u);

    ASSERT_EQ(rename((Share + "/a.txt").c_str(), (Share + "/b.txt").c_str()), 0) << strerror(errno);
    Seen Move = Last(ShareName + u"\\a.txt", IRP_MJ_SET_INFORMATION);
    EXPECT_EQ(Move.Class, (ULONG)FileRenameInformation);
    EXPECT_EQ(Move.Target, ShareName + u"\\b.txt");
    EXPECT_TRUE(Move.Replace);
    EXPECT_EQ(CreateWhere(ShareName + u"\\a.txt", [](const Seen& S) { return (S.Access & DELETE) != 0; }).Disposition,
              (ULONG)FILE_OPEN);
    EXPECT_FALSE(treedriver::Exists(ShareName + u"\\a.txt"));
    EXPECT_TRUE(treedriver::Exists(ShareName + u"\\b.txt"));
    // RENAME_NOREPLACE is MoveFileEx without MOVEFILE_REPLACE_EXISTING.
    EXPECT_EQ(renameat2(AT_FDCWD, (Share + "/b.txt").c_str(), AT_FDCWD, (Share + "/keep.txt").c_str(),
                        RENAME_NOREPLACE),
              -1);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(unlink((Share + "/b.txt").c_str()), 0) << strerror(errno);
    Seen Gone = Last(ShareName + u"\\b.txt", IRP_MJ_SET_INFORMATION);
    EXPECT_EQ(Gone.Class, (ULONG)FileDispositionInformation);
    EXPECT_TRUE(CreateWhere(ShareName + u"\\b.txt", [](const Seen& S) { return (S.Access & DELETE) != 0; }).Options &
                FILE_NON_DIRECTORY_FILE);
    EXPECT_FALSE(treedriver::Exists(ShareName + u"\\b.txt"));

    ASSERT_EQ(mkdir((Share + "/d").c_str(), 0755), 0) << strerror(errno);
    Seen Made = CreateWhere(ShareName + u"\\d", [](const Seen& S) { return S.Disposition != FILE_OPEN; });
    EXPECT_EQ(Made.Disposition, (ULONG)FILE_CREATE);
    EXPECT_TRUE(Made.Options & FILE_DIRECTORY_FILE);
    EXPECT_EQ(Made.Status, STATUS_SUCCESS);
    EXPECT_TRUE(treedriver::Exists(ShareName + u"\\d"));
    ASSERT_EQ(rmdir((Share + "/d").c_str()), 0) << strerror(errno);
    EXPECT_EQ(Last(ShareName + u"\\d", IRP_MJ_SET_INFORMATION).Class, (ULONG)FileDispositionInformation);
    EXPECT_TRUE(CreateWhere(ShareName + u"\\d", [](const Seen& S) { return (S.Access & DELETE) != 0; }).Options &
                FILE_DIRECTORY_FILE);
    EXPECT_FALSE(treedriver::Exists(ShareName + u"\\d"));
}

TEST_F(FsFrontTest, ExtendedAttributesAreTheFilesEas)
{
    const std::u16string Name = ShareName + u"\\tagged.txt";
    const std::string File = Share + "/tagged.txt";
    treedriver::AddFile(Name, "data");
    treedriver::ClearLog();

    ASSERT_EQ(setxattr(File.c_str(), "user.Colour", "blue", 4, 0), 0) << strerror(errno);
    Seen Set = Last(Name, IRP_MJ_SET_EA);
    EXPECT_EQ(Set.Eas, std::vector<std::string>{"Colour"});
    EXPECT_EQ(CreateWhere(Name, [](const Seen& S) { return (S.Access & FILE_WRITE_EA) != 0; }).Disposition,
              (ULONG)FILE_OPEN);
    EXPECT_EQ(treedriver::EasOf(Name), (std::vector<std::pair<std::string, std::string>>{{"Colour", "blue"}}));

    char Value[16] = {};
    EXPECT_EQ(getxattr(File.c_str(), "user.Colour", NULL, 0), 4);
    ASSERT_EQ(getxattr(File.c_str(), "user.Colour", Value, sizeof Value), 4) << strerror(errno);
    EXPECT_EQ(std::string(Value, 4), "blue");
    EXPECT_EQ(Last(Name, IRP_MJ_QUERY_EA).Eas, std::vector<std::string>{"Colour"});
    errno = 0;
    EXPECT_EQ(getxattr(File.c_str(), "user.Colour", Value, 2), -1);
    EXPECT_EQ(errno, ERANGE);

    // The flags of setxattr, and removal (a set with no value).
    const struct {
        const char* Attribute;
        int Flags;
        int Errno;
    } Flagged[] = {
        {"user.Colour", XATTR_CREATE, EEXIST},
        {"user.Shape", XATTR_REPLACE, ENODATA},
        {"user.Colour", XATTR_REPLACE, 0},
        {"user.Shape", XATTR_CREATE, 0},
    };
    for (const auto& C : Flagged) {
        errno = 0;
        EXPECT_EQ(setxattr(File.c_str(), C.Attribute, "red", 3, C.Flags), C.Errno == 0 ? 0 : -1) << C.Attribute;
        EXPECT_EQ(errno, C.Errno) << C.Attribute;
    }
    EXPECT_EQ(treedriver::EasOf(Name),
              (std::vector<std::pair<std::string, std::string>>{{"Colour", "red"}, {"Shape", "red"}}));
    ASSERT_EQ(removexattr(File.c_str(), "user.Shape"), 0) << strerror(errno);
    EXPECT_EQ(treedriver::EasOf(Name).size(), 1u);
    errno = 0;
    EXPECT_EQ(removexattr(File.c_str(), "user.Shape"), -1);
    EXPECT_EQ(errno, ENODATA);
    errno = 0;
    EXPECT_EQ(getxattr(File.c_str(), "user.Shape", Value, sizeof Value), -1);
    EXPECT_EQ(errno, ENODATA);

    // The entry of a set pads the name with zeros so that the value starts
    // on a 4-byte boundary; a query's buffer carries the name there too.
    const std::string Entry10("\0\0\0\0\0\x0b\x04\0TenLetters\0\0", 20);
    ASSERT_EQ(setxattr(File.c_str(), "user.TenLetters", "wxyz", 4, 0), 0) << strerror(errno);
    EXPECT_EQ(Last(Name, IRP_MJ_SET_EA).EaEntry, Entry10 + "wxyz");
    ASSERT_EQ(getxattr(File.c_str(), "user.TenLetters", Value, sizeof Value), 4) << strerror(errno);
    EXPECT_EQ(std::string(Value, 4), "wxyz");
    std::string Asked = Last(Name, IRP_MJ_QUERY_EA).EaEntry;
    EXPECT_EQ(Asked.substr(5, 1), Entry10.substr(5, 1));
    EXPECT_EQ(Asked.substr(8, 12), Entry10.substr(8));
    ASSERT_EQ(removexattr(File.c_str(), "user.TenLetters"), 0) << strerror(errno);

    // Names outside user. are not supported (so that ls -l stops probing
    // ACLs and labels), and with values an EA cannot hold they never reach
    // the driver.
    // The kernel itself refuses to set a malformed capability or ACL.
    treedriver::ClearLog();
    const struct {
        const char* Name;
        bool Set;
    } Foreign[] = {
        {"security.selinux", true},
        {"trusted.note", true},
        {"security.capability", false},
        {"system.posix_acl_access", false},
    };
    for (const auto& C : Foreign) {
        SCOPED_TRACE(C.Name);
        errno = 0;
        EXPECT_EQ(getxattr(File.c_str(), C.Name, Value, sizeof Value), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        if (C.Set) {
            errno = 0;
            EXPECT_EQ(setxattr(File.c_str(), C.Name, "v", 1, 0), -1);
            EXPECT_EQ(errno, EOPNOTSUPP);
        }
        errno = 0;
        EXPECT_EQ(removexattr(File.c_str(), C.Name), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
    }
    errno = 0;
    EXPECT_EQ(getxattr(Share.c_str(), "system.posix_acl_default", Value, sizeof Value), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    errno = 0;
    EXPECT_EQ(setxattr(File.c_str(), "user.Empty", "", 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    std::string Long(256, 'n');
    errno = 0;
    EXPECT_EQ(setxattr(File.c_str(), ("user." + Long).c_str(), "v", 1, 0), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Last(Name, IRP_MJ_QUERY_EA).Major, 0);
    EXPECT_EQ(Last(Name, IRP_MJ_SET_EA).Major, 0);

    // What the attribute tools print: the probes are unsupported, the
    // file's own attributes read as before.
    for (const char* Probe : {"security.selinux", "system.posix_acl_access"}) {
        int Status;
        std::string Said = Run({"/usr/bin/getfattr", "-n", Probe, File}, &Status);
        EXPECT_NE(Status, 0) << Said;
        EXPECT_NE(Said.find(std::string(Probe) + ": Operation not supported"), std::string::npos) << Said;
    }
    int Status;
    std::string Said = Run({"/usr/bin/getfattr", "-n", "user.Colour", File}, &Status);
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_NE(Said.find("user.Colour=\"red\""), std::string::npos) << Said;

    // A listing more than one query holds: restarted, then continued.
    for (char C : std::string("ABC"))
        treedriver::AddEa(Name, std::string("Big") + C, std::string(30000, C));
    treedriver::ClearLog();
    ssize_t Size = listxattr(File.c_str(), NULL, 0);
    std::string Names(Size > 0 ? (size_t)Size : 0, '\0');
    ASSERT_EQ(listxattr(File.c_str(), Names.data(), Names.size()), Size) << strerror(errno);
    EXPECT_EQ(Names, std::string("user.BigA\0user.BigB\0user.BigC\0user.Colour\0", 42));
    std::vector<Seen> Queries;
    for (const Seen& S : For(Name))
        if (S.Major == IRP_MJ_QUERY_EA)
            Queries.push_back(S);
    ASSERT_GE(Queries.size(), 3u);
    EXPECT_EQ(Queries[0].Flags & SL_RESTART_SCAN, SL_RESTART_SCAN);
    EXPECT_EQ(Queries[1].Flags & SL_RESTART_SCAN, 0);
    EXPECT_EQ(Queries.back().Status, STATUS_NO_MORE_EAS);
}

// The lock requests the driver saw for Name, in order.
std::vector<Seen> LocksOf(const std::u16string& Name)
{
    std::vector<Seen> Out;
    for (const Seen& S : For(Name))
        if (S.Major == IRP_MJ_LOCK_CONTROL)
            Out.push_back(S);
    return Out;
}

struct flock Range(short Type, off_t Start, off_t Length)
{
    struct flock L {};
    L.l_type = Type;
    L.l_whence = SEEK_SET;
    L.l_start = Start;
    L.l_len = Length;
    return L;
}

// Runs Body in a child process with its own open of File; its result
// (an errno, 0 for success, or a lock type) comes back.
template <typename F> std::vector<int> InChild(const std::string& File, F Body)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {};
    pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        int Fd = open(File.c_str(), O_RDWR);
        std::vector<int> Results = Fd >= 0 ? Body(Fd) : std::vector<int>{-1};
        if (Fd >= 0)
            close(Fd);
        _exit(write(Pipe[1], Results.data(), Results.size() * sizeof(int)) > 0 ? 0 : 1);
    }
    close(Pipe[1]);
    std::vector<int> Results(16);
    ssize_t N = read(Pipe[0], Results.data(), Results.size() * sizeof(int));
    close(Pipe[0]);
    waitpid(Child, nullptr, 0);
    Results.resize(N > 0 ? (size_t)N / sizeof(int) : 0);
    return Results;
}

int Try(int Result) { return Result == 0 ? 0 : errno; }

TEST_F(FsFrontTest, LocksReachTheDriverAsLockControlRequests)
{
    const std::u16string Name = ShareName + u"\\locked.txt";
    const std::string File = Share + "/locked.txt";
    treedriver::AddFile(Name, std::string(1000, 'l'));
    int Fd = open(File.c_str(), O_RDWR);
    ASSERT_GE(Fd, 0) << strerror(errno);
    treedriver::ClearLog();

    struct flock Mine = Range(F_WRLCK, 10, 20);
    ASSERT_EQ(fcntl(Fd, F_SETLK, &Mine), 0) << strerror(errno);
    std::vector<Seen> Seq = LocksOf(Name);
    ASSERT_EQ(Seq.size(), 1u);
    EXPECT_EQ(Seq[0].Minor, IRP_MN_LOCK);
    EXPECT_EQ(Seq[0].Flags, SL_EXCLUSIVE_LOCK | SL_FAIL_IMMEDIATELY);
    EXPECT_EQ(Seq[0].Offset, 10);
    EXPECT_EQ(Seq[0].LockLength, 20);
    EXPECT_EQ(Seq[0].Key, 0u);

    // Another process: a conflicting record lock (which the kernel's FUSE
    // library also reports to F_GETLK itself), a lock to the end of the file
    // beyond the held range, and a whole-file flock, which no record lock
    // holds back (the two kinds are apart, as on Linux).
    std::vector<int> Other = InChild(File, [](int Fd) {
        struct flock Read = Range(F_RDLCK, 15, 1), Tail = Range(F_RDLCK, 100, 0);
        int Conflict = Try(fcntl(Fd, F_SETLK, &Read));
        int Beyond = Try(fcntl(Fd, F_SETLK, &Tail));
        int Whole = Try(flock(Fd, LOCK_EX | LOCK_NB));
        return std::vector<int>{Conflict, Beyond, Whole};
    });
    EXPECT_EQ(Other, (std::vector<int>{EAGAIN, 0, 0}));
    Seen Tail;
    for (const Seen& S : LocksOf(Name))
        if (S.Minor == IRP_MN_LOCK && S.Offset == 100)
            Tail = S;
    EXPECT_EQ(Tail.LockLength, INT64_MAX - 100);
    EXPECT_EQ(Tail.Flags, SL_FAIL_IMMEDIATELY);

    // An unlock names the exact range.
    treedriver::ClearLog();
    struct flock Unlock = Range(F_UNLCK, 10, 20);
    ASSERT_EQ(fcntl(Fd, F_SETLK, &Unlock), 0) << strerror(errno);
    Seq = LocksOf(Name);
    ASSERT_EQ(Seq.size(), 1u);
    EXPECT_EQ(Seq[0].Minor, IRP_MN_UNLOCK_SINGLE);
    EXPECT_EQ(Seq[0].Offset, 10);
    EXPECT_EQ(Seq[0].LockLength, 20);

    // F_GETLK asks the driver: the kind of the holder comes from trying an
    // exclusive, then a shared lock.
    const struct {
        short Held;
        short Probe;
        short Answer;
    } Probes[] = {
        {F_RDLCK, F_WRLCK, F_RDLCK},
        {F_RDLCK, F_RDLCK, F_UNLCK},
        {F_WRLCK, F_RDLCK, F_WRLCK},
        {F_WRLCK, F_WRLCK, F_WRLCK},
    };
    for (const auto& P : Probes) {
        struct flock Hold = Range(P.Held, 0, 0);
        ASSERT_EQ(fcntl(Fd, F_SETLK, &Hold), 0) << strerror(errno);
        treedriver::ClearLog();
        std::vector<int> Answer = InChild(File, [&](int Fd) {
            struct flock Probe = Range(P.Probe, 0, 0);
            int Result = Try(fcntl(Fd, F_GETLK, &Probe));
            return std::vector<int>{Result, Probe.l_type};
        });
        EXPECT_EQ(Answer, (std::vector<int>{0, P.Answer})) << P.Held << " " << P.Probe;
        // Every lock a probe got is taken back at once.
        int Held = 0;
        for (const Seen& S : LocksOf(Name)) {
            EXPECT_TRUE(S.Minor != IRP_MN_LOCK || (S.Flags & SL_FAIL_IMMEDIATELY));
            if (S.Minor == IRP_MN_LOCK && S.Status == STATUS_SUCCESS)
                Held++;
            if (S.Minor == IRP_MN_UNLOCK_SINGLE && S.Status == STATUS_SUCCESS)
                Held--;
        }
        EXPECT_EQ(Held, 0) << P.Held << " " << P.Probe;
    }
    struct flock None = Range(F_UNLCK, 0, 0);
    ASSERT_EQ(fcntl(Fd, F_SETLK, &None), 0) << strerror(errno);

    // A flock drops its own key's locks, then locks the file's flock byte
    // (the last of the file space, which no record lock reaches); a waiting
    // flock of another process is refused, asked for again, and granted
    // only after the release.
    treedriver::ClearLog();
    ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0) << strerror(errno);
    std::thread Release([&] {
        for (int i = 0; i < 500 && LocksOf(Name).size() < 5; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flock(Fd, LOCK_UN);
    });
    std::vector<int> Waiter = InChild(File, [](int Fd) { return std::vector<int>{Try(flock(Fd, LOCK_EX))}; });
    Release.join();
    EXPECT_EQ(Waiter, std::vector<int>{0});
    Seq = LocksOf(Name);
    ASSERT_GE(Seq.size(), 5u);
    EXPECT_EQ(Seq[0].Minor, IRP_MN_UNLOCK_ALL_BY_KEY);
    EXPECT_EQ(Seq[0].Key, 1u);
    EXPECT_EQ(Seq[1].Minor, IRP_MN_LOCK);
    EXPECT_EQ(Seq[1].Offset, INT64_MAX);
    EXPECT_EQ(Seq[1].LockLength, 1);
    EXPECT_EQ(Seq[1].Flags, SL_EXCLUSIVE_LOCK | SL_FAIL_IMMEDIATELY);
    EXPECT_EQ(Seq[2].Minor, IRP_MN_UNLOCK_ALL_BY_KEY);
    EXPECT_EQ(Seq[3].Minor, IRP_MN_LOCK);
    EXPECT_EQ(Seq[3].Flags, SL_EXCLUSIVE_LOCK);
    EXPECT_EQ(Seq[3].Status, STATUS_LOCK_NOT_GRANTED);
    size_t Released = 0, Granted = 0;
    for (size_t i = 4; i < Seq.size(); i++) {
        if (Seq[i].Minor == IRP_MN_UNLOCK_ALL_BY_KEY && Seq[i].Key == 1u && Released == 0)
            Released = i;
        if (Seq[i].Minor == IRP_MN_LOCK && Seq[i].Status == STATUS_SUCCESS && Granted == 0)
            Granted = i;
    }
    EXPECT_GT(Released, 3u);
    EXPECT_GT(Granted, Released);
    close(Fd);
}

// A process's own locks are replaced by its new lock of the range, as
// fcntl's are: upgrades and downgrades (sqlite's shared, then exclusive
// lock), a lock over part of a held range, an unlock of part of one. What
// another process may lock afterwards tells what the open holds.
TEST_F(FsFrontTest, AProcesssNewLockReplacesItsOwnLocksOfTheRange)
{
    const std::u16string Name = ShareName + u"\\db.txt";
    const std::string File = Share + "/db.txt";
    treedriver::AddFile(Name, std::string(1000, 'd'));
    struct Step {
        short Type;
        off_t Start, Length;
    };
    struct Probe {
        short Type;
        off_t Start, Length;
        int Errno;    // of another process's F_SETLK
    };
    const struct {
        const char* Name;
        std::vector<Step> Steps;
        std::vector<Probe> Probes;
    } Cases[] = {
        {"shared then exclusive", {{F_RDLCK, 0, 100}, {F_WRLCK, 0, 100}}, {{F_RDLCK, 50, 1, EAGAIN}}},
        {"exclusive then shared", {{F_WRLCK, 0, 100}, {F_RDLCK, 0, 100}},
         {{F_RDLCK, 50, 1, 0}, {F_WRLCK, 50, 1, EAGAIN}}},
        {"exclusive inside shared", {{F_RDLCK, 0, 100}, {F_WRLCK, 40, 20}},
         {{F_RDLCK, 10, 1, 0}, {F_WRLCK, 10, 1, EAGAIN}, {F_RDLCK, 45, 1, EAGAIN}, {F_RDLCK, 80, 1, 0},
          {F_WRLCK, 80, 1, EAGAIN}}},
        {"whole file after a range", {{F_RDLCK, 10, 10}, {F_WRLCK, 0, 0}}, {{F_RDLCK, 5000, 1, EAGAIN}}},
        {"unlock of the middle", {{F_WRLCK, 0, 100}, {F_UNLCK, 40, 20}},
         {{F_WRLCK, 45, 10, 0}, {F_RDLCK, 10, 1, EAGAIN}, {F_RDLCK, 90, 1, EAGAIN}}},
        {"unlock of nothing held", {{F_UNLCK, 200, 10}}, {{F_WRLCK, 0, 0, 0}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Fd = open(File.c_str(), O_RDWR);
        ASSERT_GE(Fd, 0) << strerror(errno);
        for (const Step& S : C.Steps) {
            struct flock L = Range(S.Type, S.Start, S.Length);
            EXPECT_EQ(Try(fcntl(Fd, F_SETLK, &L)), 0) << S.Type << " " << S.Start << " " << S.Length;
        }
        for (const Probe& P : C.Probes) {
            std::vector<int> Got = InChild(File, [&](int Fd) {
                struct flock L = Range(P.Type, P.Start, P.Length);
                return std::vector<int>{Try(fcntl(Fd, F_SETLK, &L))};
            });
            EXPECT_EQ(Got, std::vector<int>{P.Errno}) << P.Type << " " << P.Start << " " << P.Length;
        }
        close(Fd);
    }
    // A refused upgrade leaves the shared lock held.
    int Fd = open(File.c_str(), O_RDWR);
    ASSERT_GE(Fd, 0);
    struct flock Shared = Range(F_RDLCK, 0, 100), Exclusive = Range(F_WRLCK, 0, 100);
    ASSERT_EQ(fcntl(Fd, F_SETLK, &Shared), 0) << strerror(errno);
    int Other = open(File.c_str(), O_RDWR);
    int Held[2];
    ASSERT_EQ(pipe(Held), 0);
    pid_t Holder = fork();
    if (Holder == 0) {
        struct flock Mine = Range(F_RDLCK, 50, 1);
        char Done = fcntl(Other, F_SETLK, &Mine) == 0 ? 'y' : 'n';
        if (write(Held[1], &Done, 1) == 1)
            pause();
        _exit(0);
    }
    close(Other);
    close(Held[1]);
    char Done = 0;
    ASSERT_EQ(read(Held[0], &Done, 1), 1);
    close(Held[0]);
    ASSERT_EQ(Done, 'y');
    EXPECT_EQ(fcntl(Fd, F_SETLK, &Exclusive), -1);
    EXPECT_EQ(errno, EAGAIN);
    std::vector<int> Got = InChild(File, [](int Fd) {
        struct flock L = Range(F_WRLCK, 10, 1);
        return std::vector<int>{Try(fcntl(Fd, F_SETLK, &L))};
    });
    EXPECT_EQ(Got, std::vector<int>{EAGAIN});
    kill(Holder, SIGKILL);
    waitpid(Holder, nullptr, 0);
    close(Fd);
}

// Calls on an open whose file was removed reach the front end without a
// path (the kernel has forgotten the name): each one the kernel sends with
// the open is the driver's to answer (the tree driver forgets a removed
// file: ENOENT), and the mount goes on serving. Those it sends by the file
// alone (fstat, fchmod, futimens) go through one of the file's opens, so
// the driver answers them too.
TEST_F(FsFrontTest, CallsOnAnOpenWhoseFileWasRemovedKeepTheMountServing)
{
    treedriver::AddFolder(ShareName + u"\\gone");
    struct Case {
        const char* Name;
        std::function<int(int)> Call;    // on an open of the removed file; 0 or an errno
        int Errno;
    };
    const Case Cases[] = {
        {"fstat", [](int Fd) { struct stat St; return Try(fstat(Fd, &St)); }, ENOENT},
        {"write", [](int Fd) { return write(Fd, "more", 4) == 4 ? 0 : errno; }, ENOENT},
        {"read", [](int Fd) { char B[4]; return pread(Fd, B, sizeof B, 0) >= 0 ? 0 : errno; }, ENOENT},
        {"append", [](int Fd) { return Try(fcntl(Fd, F_SETFL, O_APPEND)) ?: write(Fd, "+", 1) == 1 ? 0 : errno; }, ENOENT},
        {"ftruncate", [](int Fd) { return Try(ftruncate(Fd, 2)); }, ENOENT},
        {"fchmod", [](int Fd) { return Try(fchmod(Fd, 0644)); }, ENOENT},
        {"futimens", [](int Fd) { return Try(futimens(Fd, nullptr)); }, ENOENT},
        {"lock", [](int Fd) { struct flock L = Range(F_WRLCK, 0, 0); return Try(fcntl(Fd, F_SETLK, &L)); }, ENOENT},
        {"flock", [](int Fd) { return Try(flock(Fd, LOCK_EX | LOCK_NB)); }, ENOENT},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = Share + "/gone/" + C.Name + ".txt";
        treedriver::AddFile(ShareName + u"\\gone\\" + std::u16string(C.Name, C.Name + strlen(C.Name)) + u".txt",
                            "bytes");
        int Fd = open(File.c_str(), O_RDWR);
        ASSERT_GE(Fd, 0) << strerror(errno);
        ASSERT_EQ(unlink(File.c_str()), 0) << strerror(errno);
        int Error = C.Call(Fd);
        EXPECT_EQ(Error, C.Errno) << strerror(Error);
        close(Fd);
        if (C.Errno == ENOENT) {
            EXPECT_TRUE(WaitForClose(ShareName + u"\\gone\\" + std::u16string(C.Name, C.Name + strlen(C.Name)) +
                                     u".txt"));
        }
        struct stat St;
        ASSERT_EQ(stat((Share + "/gone").c_str(), &St), 0) << strerror(errno);
    }
    // A removed folder still open is listed.
    ASSERT_EQ(mkdir((Share + "/gone/sub").c_str(), 0755), 0) << strerror(errno);
    DIR* Listing = opendir((Share + "/gone/sub").c_str());
    ASSERT_NE(Listing, nullptr) << strerror(errno);
    ASSERT_EQ(rmdir((Share + "/gone/sub").c_str()), 0) << strerror(errno);
    rewinddir(Listing);
    errno = 0;
    while (readdir(Listing) != nullptr) {
    }
    EXPECT_EQ(errno, 0);
    closedir(Listing);
    struct stat St;
    EXPECT_EQ(stat((Share + "/gone").c_str(), &St), 0) << strerror(errno);
}

TEST_F(FsFrontTest, DriverFailuresReachProgramsAsErrno)
{
    treedriver::AddFolder(ShareName + u"\\full");
    treedriver::AddFile(ShareName + u"\\full\\x", "x");
    struct stat St;
    errno = 0;
    EXPECT_EQ(stat((Share + "/missing").c_str(), &St), -1);
    EXPECT_EQ(errno, ENOENT);    // STATUS_OBJECT_NAME_NOT_FOUND
    EXPECT_EQ(Last(ShareName + u"\\missing", IRP_MJ_CREATE).Status, STATUS_OBJECT_NAME_NOT_FOUND);
    errno = 0;
    EXPECT_EQ(mkdir((Share + "/full").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(rmdir((Share + "/full").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);    // STATUS_DIRECTORY_NOT_EMPTY
    EXPECT_EQ(Last(ShareName + u"\\full", IRP_MJ_SET_INFORMATION).Status, STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_TRUE(treedriver::Exists(ShareName + u"\\full\\x"));
    errno = 0;
    EXPECT_EQ(rename((Share + "/full/x").c_str(), (Share + "/nowhere/x").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // A name Windows or the server cannot hold never reaches the driver.
    const struct {
        std::string Name;
        int Errno;
    } Names[] = {
        {"back\\slash", EINVAL},
        {"ends in a dot.", EINVAL},
        {"ends in a space ", EINVAL},
        {std::string(256, 'n'), ENAMETOOLONG},
        {std::string(128, 'n') + "/" + std::string(200, 'n'), ENOENT},
    };
    for (const auto& N : Names) {
        SCOPED_TRACE(N.Name);
        treedriver::ClearLog();
        errno = 0;
        EXPECT_EQ(stat((Share + "/" + N.Name).c_str(), &St), -1);
        EXPECT_EQ(errno, N.Errno);
        EXPECT_EQ(treedriver::Log().empty(), N.Errno != ENOENT);
    }
}

TEST_F(FsFrontTest, RequestsRunAsTheCallingUserAndProcess)
{
    passwd* Other = getpwnam(SecondUser);
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
        GTEST_SKIP() << "skipped: a caller as a second user needs root and the user " << SecondUser;
    }
    treedriver::AddFile(ShareName + u"\\doc.txt", "doc");
    treedriver::AddFile(ShareName + u"\\private.txt", "secret");
    treedriver::DenyTo(ShareName + u"\\private.txt", Other->pw_uid);
    chmod(Root().c_str(), 0711);
    treedriver::ClearLog();

    // The second user's stat and open below Folder, as errno values (0 for
    // success), from the process LastChild.
    pid_t LastChild = -1;
    auto AsOther = [&](const std::string& Folder) {
        int Pipe[2];
        std::vector<int> Results = {-1, -1};
        if (pipe(Pipe) != 0)
            return Results;
        pid_t Child = LastChild = fork();
        if (Child == 0) {
            close(Pipe[0]);
            if (setgid(Other->pw_gid) != 0 || setuid(Other->pw_uid) != 0)
                _exit(10);
            struct stat St;
            int Got[2] = {stat((Folder + "/doc.txt").c_str(), &St) == 0 ? 0 : errno, 0};
            int Fd = open((Folder + "/private.txt").c_str(), O_RDONLY);
            Got[1] = Fd >= 0 ? 0 : errno;
            _exit(write(Pipe[1], Got, sizeof Got) == (ssize_t)sizeof Got ? 0 : 11);
        }
        close(Pipe[1]);
        EXPECT_EQ(read(Pipe[0], Results.data(), 2 * sizeof(int)), (ssize_t)(2 * sizeof(int)));
        close(Pipe[0]);
        int Status;
        EXPECT_EQ(waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
        return Results;
    };

    // Another user's mount refuses him before the driver is asked.
    EXPECT_EQ(AsOther(Share), (std::vector<int>{EACCES, EACCES}));
    EXPECT_TRUE(treedriver::Log().empty());

    // Through his own mount his requests run as him; root is refused there.
    std::string His = FsFront_UserMountPoint(Mounts, Other->pw_uid);
    ASSERT_EQ(FsFront_Mount(His, treedriver::DeviceName(), Other->pw_uid), STATUS_SUCCESS);
    std::string HisShare = His + "/PLV@srv/share";
    EXPECT_EQ(AsOther(HisShare), (std::vector<int>{0, EACCES}));
    struct stat Refused;
    errno = 0;
    EXPECT_EQ(stat((HisShare + "/doc.txt").c_str(), &Refused), -1);
    EXPECT_EQ(errno, EACCES);

    std::vector<Seen> Doc = For(ShareName + u"\\doc.txt");
    ASSERT_FALSE(Doc.empty());
    for (const Seen& S : Doc) {
        EXPECT_EQ(S.Uid, Other->pw_uid) << (int)S.Major;
        EXPECT_EQ(S.ProcessId, (ULONG)LastChild) << (int)S.Major;
    }
    EXPECT_EQ(Last(ShareName + u"\\private.txt", IRP_MJ_CREATE).Status, STATUS_ACCESS_DENIED);

    // The test's own calls are root's, from this process.
    treedriver::ClearLog();
    struct stat St;
    ASSERT_EQ(stat((Share + "/private.txt").c_str(), &St), 0);
    Seen Mine = Last(ShareName + u"\\private.txt", IRP_MJ_CREATE);
    EXPECT_EQ(Mine.Uid, 0u);
    EXPECT_EQ(Mine.ProcessId, (ULONG)getpid());

    // Another thread of this process is still this process (a file the
    // kernel has not looked up yet, so that its stat reaches the driver).
    treedriver::AddFile(ShareName + u"\\thread.txt", "thread");
    treedriver::ClearLog();
    int Stated = -1;
    pid_t Thread = 0;
    std::thread([&] {
        Thread = (pid_t)syscall(SYS_gettid);
        struct stat Theirs;
        Stated = stat((Share + "/thread.txt").c_str(), &Theirs);
    }).join();
    ASSERT_EQ(Stated, 0);
    ASSERT_NE(Thread, getpid());
    Seen Ours = Last(ShareName + u"\\thread.txt", IRP_MJ_CREATE);
    EXPECT_EQ(Ours.ProcessId, (ULONG)getpid());
}

// The process notifications a driver registers for, with how many requests
// the driver had seen when each came.
struct ProcessNotice {
    ULONG Parent;
    ULONG Process;
    BOOLEAN Create;
    size_t SeenBefore;
};
std::mutex NoticesLock;
std::condition_variable NoticesChanged;
std::vector<ProcessNotice> Notices;

void RecordProcess(HANDLE Parent, HANDLE Process, BOOLEAN Create)
{
    size_t Seen = treedriver::Log().size();
    std::lock_guard<std::mutex> Guard(NoticesLock);
    Notices.push_back({(ULONG)(ULONG_PTR)Parent, (ULONG)(ULONG_PTR)Process, Create, Seen});
    NoticesChanged.notify_all();
}

std::vector<ProcessNotice> NoticesOf(pid_t Process)
{
    std::lock_guard<std::mutex> Guard(NoticesLock);
    std::vector<ProcessNotice> Out;
    for (const ProcessNotice& N : Notices)
        if (N.Process == (ULONG)Process)
            Out.push_back(N);
    return Out;
}

// A program's first request reports it as created by its parent before the
// driver sees it, whichever of its threads asks; its end is reported once,
// after the kernel's release of the file it left open has closed it.
TEST_F(FsFrontTest, AProcessIsReportedAtItsFirstRequestAndItsEndAfterItsFilesAreClosed)
{
    treedriver::AddFile(ShareName + u"\\open.txt", "open");
    treedriver::AddFile(ShareName + u"\\stated.txt", "stated");
    {
        std::lock_guard<std::mutex> Guard(NoticesLock);
        Notices.clear();
    }
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, FALSE), STATUS_SUCCESS);
    treedriver::ClearLog();
    int Ready[2], Go[2];
    ASSERT_EQ(pipe(Ready), 0);
    ASSERT_EQ(pipe(Go), 0);
    pid_t Child = fork();
    if (Child == 0) {
        close(Ready[0]);
        close(Go[1]);
        int Fd = open((Share + "/open.txt").c_str(), O_RDONLY);
        int Stated = -1;
        std::thread([&] {
            struct stat St;
            Stated = stat((Share + "/stated.txt").c_str(), &St);
        }).join();
        char Byte = Fd >= 0 && Stated == 0 ? 'R' : 'F';
        if (write(Ready[1], &Byte, 1) != 1 || read(Go[0], &Byte, 1) != 1)
            _exit(11);
        _exit(0);
    }
    close(Ready[1]);
    close(Go[0]);
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    EXPECT_EQ(Byte, 'R');

    std::vector<ProcessNotice> Seen = NoticesOf(Child);
    ASSERT_EQ(Seen.size(), 1u) << "one creation for both threads, no end while it runs";
    EXPECT_TRUE(Seen[0].Create);
    EXPECT_EQ(Seen[0].Parent, (ULONG)getpid());
    std::vector<treedriver::Seen> Log = treedriver::Log();
    for (size_t i = 0; i < Seen[0].SeenBefore && i < Log.size(); i++)
        EXPECT_NE(Log[i].ProcessId, (ULONG)Child) << "a request before the creation: " << (int)Log[i].Major;

    ASSERT_EQ(write(Go[1], "x", 1), 1);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    close(Ready[0]);
    close(Go[1]);
    {
        std::unique_lock<std::mutex> Guard(NoticesLock);
        ASSERT_TRUE(NoticesChanged.wait_for(Guard, std::chrono::seconds(30), [&] {
            for (const ProcessNotice& N : Notices)
                if (N.Process == (ULONG)Child && !N.Create)
                    return true;
            return false;
        }));
    }
    // A request of this process afterwards reports nothing of the child again.
    struct stat St;
    EXPECT_EQ(stat((Share + "/stated.txt").c_str(), &St), 0);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, TRUE), STATUS_SUCCESS);
    Seen = NoticesOf(Child);
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_FALSE(Seen[1].Create);
    EXPECT_EQ(Seen[1].Parent, (ULONG)getpid());
    Log = treedriver::Log();
    bool ClosedFirst = false;
    for (size_t i = 0; i < Seen[1].SeenBefore && i < Log.size(); i++)
        if (Log[i].Major == IRP_MJ_CLOSE && Log[i].Name == ShareName + u"\\open.txt" &&
            Log[i].ProcessId == (ULONG)Child)
            ClosedFirst = true;
    EXPECT_TRUE(ClosedFirst) << "the end came before the release of the file it left open";
}

// What one mount's kernel keeps of a file ends when a change goes through
// another: the other user sees the new size at once, though his kernel had
// the old one a moment before, and the new entry.
TEST_F(FsFrontTest, AChangeThroughOneMountShowsInTheOthersAtOnce)
{
    passwd* Other = getpwnam(SecondUser);
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
        GTEST_SKIP() << "skipped: a second user's mount needs root and the user " << SecondUser;
    }
    treedriver::AddFolder(ShareName + u"\\both");
    treedriver::AddFile(ShareName + u"\\both\\doc.txt", "123456");
    chmod(Root().c_str(), 0711);
    std::string His = FsFront_UserMountPoint(Mounts, Other->pw_uid);
    ASSERT_EQ(FsFront_Mount(His, treedriver::DeviceName(), Other->pw_uid), STATUS_SUCCESS);
    const std::string HisFolder = His + "/PLV@srv/share/both";

    // As the other user: the sizes of doc.txt and new.txt, then a signal,
    // then (once told to) the same again; -1 for a failed stat.
    int Ready[2], Go[2], Answer[2];
    ASSERT_EQ(pipe(Ready), 0);
    ASSERT_EQ(pipe(Go), 0);
    ASSERT_EQ(pipe(Answer), 0);
    pid_t Child = fork();
    if (Child == 0) {
        if (setgid(Other->pw_gid) != 0 || setuid(Other->pw_uid) != 0)
            _exit(10);
        auto Look = [&](long long Out[2]) {
            struct stat St;
            Out[0] = stat((HisFolder + "/doc.txt").c_str(), &St) == 0 ? (long long)St.st_size : -1;
            Out[1] = stat((HisFolder + "/new.txt").c_str(), &St) == 0 ? (long long)St.st_size : -1;
        };
        long long Seen[4];
        Look(Seen);
        char C = 0;
        if (write(Ready[1], &C, 1) != 1 || read(Go[0], &C, 1) != 1)
            _exit(11);
        Look(Seen + 2);
        _exit(write(Answer[1], Seen, sizeof Seen) == (ssize_t)sizeof Seen ? 0 : 12);
    }
    char C;
    ASSERT_EQ(read(Ready[0], &C, 1), 1);
    ASSERT_EQ(truncate((Share + "/both/doc.txt").c_str(), 2), 0) << strerror(errno);
    int Fd = open((Share + "/both/new.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(Fd, 0) << strerror(errno);
    ASSERT_EQ(write(Fd, "abc", 3), 3);
    close(Fd);
    ASSERT_TRUE(WaitForClose(ShareName + u"\\both\\new.txt"));
    ASSERT_EQ(write(Go[1], &C, 1), 1);
    long long Seen[4] = {};
    ASSERT_EQ(read(Answer[0], Seen, sizeof Seen), (ssize_t)sizeof Seen);
    int Status;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    EXPECT_EQ(Seen[0], 6);
    EXPECT_EQ(Seen[1], -1);
    EXPECT_EQ(Seen[2], 2);
    EXPECT_EQ(Seen[3], 3);
    for (int* P : {Ready, Go, Answer}) {
        close(P[0]);
        close(P[1]);
    }
}

TEST_F(FsFrontTest, SeveralRequestsRunAtOnce)
{
    // Two files: reads of one file wait on the kernel's page lock for each other.
    std::string Got[2];
    std::vector<std::thread> Readers;
    for (int i = 0; i < 2; i++) {
        std::u16string Name = ShareName + u"\\gate" + (char16_t)(u'0' + i);
        treedriver::AddFile(Name, "gate");
        treedriver::MakeGate(Name);
    }
    for (int i = 0; i < 2; i++)
        Readers.emplace_back([&, i] { Got[i] = PlvTest_ReadFile(Share + "/gate" + std::to_string(i)); });
    for (auto& T : Readers)
        T.join();
    EXPECT_EQ(Got[0], "gate");
    EXPECT_EQ(Got[1], "gate");
    EXPECT_EQ(treedriver::MostReadsAtOnce(), 2);
}

// A session that ends while the driver still serves one of its requests
// closes its unreleased opens once that request is done: its own, and none
// that the user's next mount has made meanwhile.
TEST_F(FsFrontTest, AnEndingSessionClosesNoOpenOfTheUsersNextMount)
{
    if (getuid() != 0)
        GTEST_SKIP() << "skipped: an unmount with a file open needs root";
    const std::u16string Slow = ShareName + u"\\slow.txt", Kept = ShareName + u"\\kept.txt";
    treedriver::AddFile(Slow, "slow");
    treedriver::AddFile(Kept, "kept");
    treedriver::MakeGate(Slow);
    auto Opened = [](const Seen& S) { return (S.Access & FILE_READ_DATA) != 0; };
    auto ClosedFile = [](const std::u16string& Name, const void* File) {
        for (const Seen& S : For(Name))
            if (S.Major == IRP_MJ_CLOSE && S.File == File)
                return true;
        return false;
    };
    int Old = open((Share + "/slow.txt").c_str(), O_RDONLY);
    ASSERT_GE(Old, 0) << strerror(errno);
    const void* OldFile = CreateWhere(Slow, Opened).File;
    ASSERT_NE(OldFile, nullptr);
    // The first session's read waits in the driver until a second read comes.
    std::thread Reader([Old] {
        char Byte;
        (void)!pread(Old, &Byte, 1, 0);
    });
    for (int i = 0; i < 500 && treedriver::MostReadsAtOnce() < 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(treedriver::MostReadsAtOnce(), 1);
    FsFront_Unmount(getuid());
    Reader.join();
    close(Old);

    ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), getuid()), STATUS_SUCCESS);
    int Mine = open((Share + "/kept.txt").c_str(), O_RDONLY);
    ASSERT_GE(Mine, 0) << strerror(errno);
    const void* MineFile = CreateWhere(Kept, Opened).File;
    // The second read lets the first go on, and the first session ends.
    EXPECT_EQ(PlvTest_ReadFile(Share + "/slow.txt"), "slow");
    bool OldClosed = false;
    for (int i = 0; i < 1000 && !OldClosed; i++) {
        OldClosed = ClosedFile(Slow, OldFile);
        if (!OldClosed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(OldClosed);
    // Its closes come one after another: a close of the new mount's open
    // would follow within this moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ClosedFile(Kept, MineFile));
    char Text[8] = {};
    EXPECT_EQ(pread(Mine, Text, sizeof Text - 1, 0), 4) << strerror(errno);
    EXPECT_STREQ(Text, "kept");
    close(Mine);
}

// A writer's open that its session's end closed (the kernel never released
// it) is no writer of the user's next mount: a stat there asks the driver,
// not the freed open.
TEST_F(FsFrontTest, AWriterClosedByItsSessionsEndIsNotAskedByTheNextMount)
{
    if (getuid() != 0)
        GTEST_SKIP() << "skipped: an unmount with a file open needs root";
    treedriver::AddFile(ShareName + u"\\left.txt", "left behind");
    int Held = open((Share + "/left.txt").c_str(), O_RDWR);
    ASSERT_GE(Held, 0) << strerror(errno);
    ASSERT_EQ(write(Held, "L", 1), 1);
    FsFront_UnmountAll();
    close(Held);
    ASSERT_EQ(treedriver::OpenCount(), 0u);
    ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), getuid()), STATUS_SUCCESS);
    treedriver::ClearLog();
    struct stat St;
    ASSERT_EQ(stat((Share + "/left.txt").c_str(), &St), 0) << strerror(errno);
    EXPECT_EQ(St.st_size, (off_t)strlen("Left behind"));
    EXPECT_EQ(PlvTest_ReadFile(Share + "/left.txt"), "Left behind");
    EXPECT_GE(CreatesOf(ShareName + u"\\left.txt"), 1u);
}

TEST_F(FsFrontTest, UnmountLeavesNoMountAndTheNextMountClearsAStaleOne)
{
    treedriver::AddFile(ShareName + u"\\doc.txt", "doc");
    // A file left open does not hold the unmount up (as root), and the
    // driver still sees its cleanup and close.
    int Held = open((Share + "/doc.txt").c_str(), O_RDONLY);
    ASSERT_GE(Held, 0) << strerror(errno);
    if (getuid() == 0) {
        FsFront_UnmountAll();
        EXPECT_FALSE(IsMounted(Mount));
        Seen Close = Last(ShareName + u"\\doc.txt", IRP_MJ_CLOSE);
        EXPECT_EQ(Close.Major, IRP_MJ_CLOSE);
        char Byte;
        EXPECT_EQ(read(Held, &Byte, 1), -1);
    }
    close(Held);
    FsFront_UnmountAll();
    EXPECT_FALSE(IsMounted(Mount));

    // A user's unmount ends on its own; his next mount need not wait, and a
    // second mount of his is refused.
    ULONG Me = getuid();
    ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), Me), STATUS_SUCCESS);
    EXPECT_EQ(FsFront_Mount(Mounts + "/again", treedriver::DeviceName(), Me), STATUS_OBJECT_NAME_COLLISION);
    FsFront_Unmount(Me);
    ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), Me), STATUS_SUCCESS);
    EXPECT_EQ(PlvTest_ReadFile(Share + "/doc.txt"), "doc");

    // fusermount3 -u from outside ends the session too; unmounting then returns.
    int Status;
    std::string Out = Run({"/usr/bin/fusermount3", "-u", Mount}, &Status);
    EXPECT_EQ(Status, 0) << Out;
    FsFront_UnmountAll();
    EXPECT_FALSE(IsMounted(Mount));

    // A host that dies leaves its mounts; the next mount clears the user's,
    // and the host's start clears every one.
    pid_t Child = fork();
    if (Child == 0)
        _exit(FsFront_Mount(Mount, treedriver::DeviceName(), Me) == STATUS_SUCCESS &&
                      FsFront_Mount(Mounts + "/4242", treedriver::DeviceName(), 4242) == STATUS_SUCCESS
                  ? 0
                  : 1);
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    ASSERT_TRUE(IsMounted(Mount));
    ASSERT_TRUE(IsMounted(Mounts + "/4242"));
    struct stat St;
    EXPECT_EQ(stat(Mount.c_str(), &St), -1);
    EXPECT_EQ(errno, ENOTCONN);
    ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), Me), STATUS_SUCCESS);
    EXPECT_EQ(PlvTest_ReadFile(Share + "/doc.txt"), "doc");
    FsFront_ClearStaleMounts(Mounts);
    EXPECT_FALSE(IsMounted(Mounts + "/4242"));
    EXPECT_TRUE(IsMounted(Mount));
}

}  // namespace
