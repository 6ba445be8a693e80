// The users' shared folders: root makes the parents with their modes past
// his umask and each user's folder for him; a folder another user made
// first, a link or a folder others may write is refused with its reason,
// and a file in a shared folder is never appended to through a link.
#include "fs/sharedfolder.h"

#include "nt/ntstatus.h"
#include "testing/plvtest.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SharedFolderTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        passwd* Entry = getpwnam("plvtest2");
        Second = Entry != nullptr ? Entry->pw_uid : 0;
        Entry = getpwnam("plvtest3");
        Third = Entry != nullptr ? Entry->pw_uid : 0;
        if (geteuid() != 0 || Second == 0 || Third == 0) {
            if (PlvTest_InCi())
                FAIL() << "CI runs as root with the users plvtest2 and plvtest3";
            GTEST_SKIP() << "needs root and the users plvtest2 and plvtest3";
        }
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        Umask = umask(022);
    }
    void TearDown() override
    {
        umask(Umask);
        PlvRootTest::TearDown();
    }
    struct stat Stat(const std::string& Name)
    {
        struct stat St = {};
        EXPECT_EQ(lstat((Root() + "/" + Name).c_str(), &St), 0) << Name;
        return St;
    }
    // The status of UserFolder for Uid, called by a child running as As
    // (the folder made when Make).
    int AsUser(uid_t As, plvfs::UserArea Area, uid_t Uid, bool Make)
    {
        pid_t Child = fork();
        if (Child == 0) {
            if (setuid(As) != 0)
                _exit(90);
            std::string Path;
            _exit(plvfs::UserFolder(Area, Uid, Path, Make) == STATUS_SUCCESS ? 0 : 1);
        }
        int Status = -1;
        waitpid(Child, &Status, 0);
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    uid_t Second = 0, Third = 0;
    mode_t Umask = 0;
};

TEST_F(SharedFolderTest, RootMakesTheParentsAndEachUsersFolderWithTheirModes)
{
    ASSERT_EQ(plvfs::PrepareUserFolders(Second), STATUS_SUCCESS);
    struct {
        const char* Name;
        mode_t Mode;
    } Parents[] = {{"win", 0755},   {"cred", 0755},  {"objects", 0755},         {"objects/Global", 01777},
                   {"crypt", 0755}, {"shell", 01777}, {"shell/listeners", 01777}, {"shell/notices", 01777},
                   {"log", 0755},   {"inet", 0755}};
    for (const auto& P : Parents) {
        struct stat St = Stat(P.Name);
        EXPECT_EQ(St.st_uid, 0u) << P.Name;
        EXPECT_EQ(St.st_mode & 07777, P.Mode) << P.Name;
    }
    for (const char* Area : {"win", "cred", "objects", "crypt", "inet"}) {
        struct stat St = Stat(std::string(Area) + "/" + std::to_string(Second));
        EXPECT_TRUE(S_ISDIR(St.st_mode)) << Area;
        EXPECT_EQ(St.st_uid, Second) << Area;
        EXPECT_EQ(St.st_mode & 07777, 0700u) << Area;
    }
    // The user uses his folder and cannot make another's; nor can he make
    // his own where root did not.
    EXPECT_EQ(AsUser(Second, plvfs::UserArea::Windows, Second, true), 0);
    EXPECT_EQ(AsUser(Third, plvfs::UserArea::Crypt, Second, true), 1);
    EXPECT_EQ(AsUser(Third, plvfs::UserArea::Crypt, Third, true), 1);
    EXPECT_NE(access((Root() + "/crypt/" + std::to_string(Third)).c_str(), F_OK), 0);
}

TEST_F(SharedFolderTest, AFolderOfTheWrongOwnerOrALinkIsRefusedAndLeftAlone)
{
    ASSERT_EQ(plvfs::PrepareSharedFolders(), STATUS_SUCCESS);
    std::string Squat = Root() + "/objects/" + std::to_string(Second);
    ASSERT_EQ(mkdir(Squat.c_str(), 0700), 0);
    ASSERT_EQ(chown(Squat.c_str(), Third, (gid_t)-1), 0);
    std::string Linked = Root() + "/crypt/" + std::to_string(Second);
    ASSERT_EQ(symlink((Root() + "/objects").c_str(), Linked.c_str()), 0);
    testing::internal::CaptureStderr();
    std::string Path;
    EXPECT_EQ(plvfs::UserFolder(plvfs::UserArea::Objects, Second, Path), STATUS_ACCESS_DENIED);
    EXPECT_EQ(plvfs::UserFolder(plvfs::UserArea::Crypt, Second, Path), STATUS_ACCESS_DENIED);
    EXPECT_EQ(AsUser(Second, plvfs::UserArea::Objects, Second, true), 1);
    std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_NE(Said.find(Squat + " belongs to user " + std::to_string(Third) + ", not to user " +
                        std::to_string(Second)),
              std::string::npos)
        << Said;
    EXPECT_NE(Said.find(Linked + " is no folder"), std::string::npos) << Said;
    EXPECT_EQ(Stat("objects/" + std::to_string(Second)).st_uid, Third);
    EXPECT_EQ(Stat("objects").st_uid, 0u);

    // A parent another user made first is refused too, also by root.
    std::string Shell = Root() + "/shell";
    ASSERT_EQ(rmdir((Shell + "/listeners").c_str()), 0);
    ASSERT_EQ(rmdir((Shell + "/notices").c_str()), 0);
    ASSERT_EQ(rmdir(Shell.c_str()), 0);
    ASSERT_EQ(mkdir(Shell.c_str(), 0777), 0);
    ASSERT_EQ(chown(Shell.c_str(), Third, (gid_t)-1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plvfs::SharedFolder("shell/notices", Path), STATUS_ACCESS_DENIED);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(access((Shell + "/notices").c_str(), F_OK), 0);
}

TEST_F(SharedFolderTest, RootClosesAParentOfAnOlderOpenLayout)
{
    std::string Windows = Root() + "/win";
    ASSERT_EQ(mkdir(Windows.c_str(), 01777), 0);
    ASSERT_EQ(chmod(Windows.c_str(), 01777), 0);
    std::string Path;
    ASSERT_EQ(plvfs::UserFolder(plvfs::UserArea::Windows, Second, Path), STATUS_SUCCESS);
    EXPECT_EQ(Stat("win").st_mode & 07777, 0755u);
    EXPECT_EQ(Stat("win/" + std::to_string(Second)).st_uid, Second);
}

// A root whose folders are not there yet is made with every level above it,
// as is the root's folder the check asks for.
TEST_F(SharedFolderTest, AMissingRootIsMadeWithTheFoldersAboveIt)
{
    const std::string Deep = Root() + "/above/further/root";
    const std::string Saved = getenv("PLV_ROOT");
    ASSERT_EQ(setenv("PLV_ROOT", Deep.c_str(), 1), 0);
    std::string Folder;
    plvfs::Status First = plvfs::SharedFolder("objects/Global", Folder);
    plvfs::Status Again = plvfs::SharedFolder("objects/Global", Folder);
    ASSERT_EQ(setenv("PLV_ROOT", Saved.c_str(), 1), 0);
    EXPECT_EQ(First, STATUS_SUCCESS);
    EXPECT_EQ(Again, STATUS_SUCCESS);
    EXPECT_EQ(Folder, Deep + "/objects/Global");
    EXPECT_TRUE(S_ISDIR(Stat("above/further/root").st_mode));
    EXPECT_EQ(Stat("above/further/root/objects/Global").st_mode & 07777, 01777u);

    // Parents another program removed are made again at the next check,
    // and so is a root removed with them.
    for (const std::string& Removed : {Deep + "/objects/Global", Deep + "/objects", Deep}) {
        ASSERT_EQ(std::system(("rm -rf '" + Removed + "'").c_str()), 0);
        ASSERT_EQ(setenv("PLV_ROOT", Deep.c_str(), 1), 0);
        plvfs::Status Made = plvfs::SharedFolder("objects/Global", Folder);
        ASSERT_EQ(setenv("PLV_ROOT", Saved.c_str(), 1), 0);
        EXPECT_EQ(Made, STATUS_SUCCESS) << Removed;
        EXPECT_EQ(Stat("above/further/root/objects").st_mode & 07777, 0755u) << Removed;
        EXPECT_EQ(Stat("above/further/root/objects/Global").st_mode & 07777, 01777u) << Removed;
    }
}

TEST_F(SharedFolderTest, ASharedFileIsAppendedToButNeverThroughALink)
{
    std::string Folder;
    ASSERT_EQ(plvfs::SharedFolder("shell", Folder), STATUS_SUCCESS);
    std::string Target = Root() + "/root-only";
    std::ofstream(Target) << "kept\n";
    ASSERT_EQ(chmod(Target.c_str(), 0600), 0);
    std::string Linked = Folder + "/changes", Hard = Folder + "/folders", Made = Folder + "/executions";
    ASSERT_EQ(symlink(Target.c_str(), Linked.c_str()), 0);
    ASSERT_EQ(link(Target.c_str(), Hard.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_LT(plvfs::AppendToSharedFile(Linked, 0666), 0);
    EXPECT_LT(plvfs::AppendToSharedFile(Hard, 0666), 0);
    std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_NE(Said.find(Linked + " is a link"), std::string::npos) << Said;
    std::ifstream In(Target);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Text, "kept\n");
    // A new one gets its mode past root's umask, so every user may append.
    int Fd = plvfs::AppendToSharedFile(Made, 0666);
    ASSERT_GE(Fd, 0);
    close(Fd);
    EXPECT_EQ(Stat("shell/executions").st_mode & 07777, 0666u);
}

}  // namespace
