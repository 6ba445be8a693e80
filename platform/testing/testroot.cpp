/*
 * Gives each test a new temporary folder as its root, named by PLV_ROOT, and removes both
 * afterwards, with a platform reset at either end. The free functions tell a CI run by its
 * environment and open a root to two further users.
 */
#include "plvtest.h"

#include "fs/sharedfolder.h"
#include "nt/ntstatus.h"
#include "nt/nttest.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Tests of user-mode code fail on a message box that their script did not
// answer; tests that do not link the Win32 stand-in have none.
std::string Win32Test_TakeMessageBoxFailures() __attribute__((weak));

void PlvRootTest::SetUp()
{
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/plvtest.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // mkdtemp replaced the X's inside templ, so this is the name of the folder really made.
    m_root = templ;
    setenv("PLV_ROOT", m_root.c_str(), 1);
    NtTest_ResetPlatform();
}

void PlvRootTest::TearDown()
{
    if (Win32Test_TakeMessageBoxFailures != nullptr) {
        std::string Failures = Win32Test_TakeMessageBoxFailures();
        if (!Failures.empty())
            ADD_FAILURE() << Failures;
    }
    NtTest_ResetPlatform();
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(m_root, ec);
    unsetenv("PLV_ROOT");
}

bool PlvTest_InCi()
{
    const char* ci = getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// An empty result means both users are ready; otherwise it is the reason they are not.
std::string PlvTest_TwoUsers(const std::string& Root, passwd& Second, passwd& Third)
{
    for (auto [Name, Entry] : {std::pair{"plvtest2", &Second}, std::pair{"plvtest3", &Third}}) {
        passwd* Found = getpwnam(Name);
        if (geteuid() != 0 || Found == nullptr)
            return "needs root and the users plvtest2 and plvtest3 (tools/setup)";
        *Entry = *Found;
    }
    // A folder from mkdtemp has mode 0700, which keeps other users out.
    if (chmod(Root.c_str(), 0755) != 0)
        return "cannot open the root to the users";
    for (const passwd* User : {&Second, &Third})
        if (plvfs::PrepareUserFolders(User->pw_uid) != STATUS_SUCCESS)
            return std::string("cannot make the shared folders of ") + User->pw_name;
    return std::string();
}
