// Tokens of root, of an administrator with a filtered token (plvtest2, in
// the group plvadmins) and of a standard user (plvtest3), each queried in a
// process of that user; the integrity levels of other processes, a program
// started low among them; the well-known SIDs.
#include "security/security.h"

#include "nt/ntrtl.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/tests/inchild.h"
#include "win32/win32account.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {
// The helpers only report whether a test's needs are met. The skip itself stays in the test body,
// because GTEST_SKIP returns from the function it stands in and would leave the test running if
// used in a helper.
class TokenTest : public PlvRootTest {
protected:
    // A test user, or none: the test is skipped, or failed under CI.
    bool User(const char* Name, uid_t& Uid, gid_t& Gid)
    {
        // Without root the test could not start processes as another user, so the account counts
        // as absent even if it exists.
        const passwd* P = getuid() == 0 ? getpwnam(Name) : nullptr;
        if (P == nullptr) {
            if (PlvTest_InCi())
                ADD_FAILURE() << "CI runs as root with the user " << Name << " (tools/setup)";
            return false;
        }
        // getpwnam returns static storage that the next lookup may overwrite, so the ids are
        // copied out at once.
        Uid = P->pw_uid;
        Gid = P->pw_gid;
        return true;
    }
    // The administrators' group, or none: the test is skipped, or failed under CI.
    bool HaveAdministrators()
    {
        if (getgrnam("plvadmins") != nullptr)
            return true;
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI has the group plvadmins (tools/setup)";
        return false;
    }
};

std::u16string SidText(PSID Sid)
{
    UNICODE_STRING Text;
    // TRUE asks for a buffer allocated by the call, which is why it is freed below. Length counts
    // bytes, so half of it is the number of UTF-16 units.
    if (RtlConvertSidToUnicodeString(&Text, Sid, TRUE) != STATUS_SUCCESS)
        return u"(bad)";
    std::u16string Out(Text.Buffer, Text.Length / 2);
    RtlFreeUnicodeString(&Text);
    return Out;
}

// Widens char by char, which is right for ASCII text only.
std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// Gives 0 when the query fails, a level that none of the tests expects, so a failure shows up as a
// mismatch.
DWORD IntegrityOf(HANDLE Token)
{
    BYTE Buffer[64];
    DWORD Length = 0;
    if (!GetTokenInformation(Token, TokenIntegrityLevel, Buffer, sizeof Buffer, &Length))
        return 0;
    PSID Label = ((TOKEN_MANDATORY_LABEL*)Buffer)->Label.Sid;
    // The level is the label SID's last sub-authority: S-1-16-8192 has one, at index 0, and gives
    // 8192. The SID is read while Buffer, which holds the query's result, still exists.
    return *GetSidSubAuthority(Label, *GetSidSubAuthorityCount(Label) - 1);
}

bool InAdministrators(HANDLE Token)
{
    BYTE Admins[SECURITY_MAX_SID_SIZE];
    DWORD Size = sizeof Admins;
    // Starts as neither TRUE nor FALSE, so a call that succeeds without writing its answer does
    // not pass for membership.
    BOOL Member = -1;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, Admins, &Size) &&
           CheckTokenMembership(Token, Admins, &Member) && Member == TRUE;
}

// What a user's own process learns of its token.
struct TokenView {
    DWORD Type;
    DWORD Elevated;
    // Admin comes from CheckTokenMembership and IsAdmin from IsUserAnAdmin. They are kept apart so
    // that a disagreement between the two shows.
    bool Admin;
    bool IsAdmin;
    DWORD Integrity;
    DWORD LinkedError;    // 0: a linked token, itself checked below
};

// Collects everything in the calling process, so it must run as the user in question. If the token
// cannot be opened the view stays all zero, which matches no expected case because the elevation
// types start at 1.
TokenView OwnView()
{
    TokenView V = {};
    HANDLE Token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
        return V;
    DWORD Length = 0;
    TOKEN_ELEVATION Elevation = {};
    GetTokenInformation(Token, TokenElevationType, &V.Type, sizeof V.Type, &Length);
    GetTokenInformation(Token, TokenElevation, &Elevation, sizeof Elevation, &Length);
    V.Elevated = Elevation.TokenIsElevated;
    // A null token stands for the process's own, so this covers that path while the other queries
    // use the opened handle.
    V.Admin = InAdministrators(nullptr);
    V.IsAdmin = IsUserAnAdmin() != FALSE;
    V.Integrity = IntegrityOf(Token);
    TOKEN_LINKED_TOKEN Linked = {};
    // The linked token is a new handle of its own and is closed apart from Token. Any flaw in it
    // sets LinkedError to 0xBAD, which equals neither 0 nor the expected 1312, so the comparison
    // fails.
    if (GetTokenInformation(Token, TokenLinkedToken, &Linked, sizeof Linked, &Length)) {
        DWORD Type = 0;
        GetTokenInformation(Linked.LinkedToken, TokenElevationType, &Type, sizeof Type, &Length);
        // The linked token is the full one, in the administrators, high.
        if (!InAdministrators(Linked.LinkedToken) || Type != TokenElevationTypeFull ||
            IntegrityOf(Linked.LinkedToken) != SECURITY_MANDATORY_HIGH_RID)
            V.LinkedError = 0xBAD;
        CloseHandle(Linked.LinkedToken);
    } else {
        // The error is read before CloseHandle below, which could change it.
        V.LinkedError = GetLastError();
    }
    CloseHandle(Token);
    return V;
}

// Compares field by field, since a memcmp would also look at the padding after the two bools.
bool SameView(const TokenView& A, const TokenView& B)
{
    return A.Type == B.Type && A.Elevated == B.Elevated && A.Admin == B.Admin && A.IsAdmin == B.IsAdmin &&
           A.Integrity == B.Integrity && A.LinkedError == B.LinkedError;
}

TEST_F(TokenTest, RootIsElevatedAMemberOfPlvadminsIsFilteredOthersAreStandard)
{
    struct Case {
        const char* User;    // nullptr: root
        // In TokenView's order. For plvtest2 it reads: limited type, not elevated, not in the
        // administrators by either call, medium level, and LinkedError 0, meaning that a linked
        // token was found and passed OwnView's checks.
        TokenView Expected;
    } Cases[] = {
        {nullptr, {TokenElevationTypeDefault, 1, true, true, SECURITY_MANDATORY_HIGH_RID, ERROR_NO_SUCH_LOGON_SESSION}},
        {"plvtest2", {TokenElevationTypeLimited, 0, false, false, SECURITY_MANDATORY_MEDIUM_RID, 0}},
        {"plvtest3",
         {TokenElevationTypeDefault, 0, false, false, SECURITY_MANDATORY_MEDIUM_RID, ERROR_NO_SUCH_LOGON_SESSION}},
    };
    if (getuid() != 0) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root";
        GTEST_SKIP() << "needs root and the users plvtest2 and plvtest3";
    }
    if (!HaveAdministrators())
        GTEST_SKIP() << "needs the group plvadmins";
    for (const Case& C : Cases) {
        uid_t Uid = 0;
        gid_t Gid = 0;
        // Only this user's case is passed over, the others still run. Under CI, User has already
        // recorded a failure.
        if (C.User != nullptr && !User(C.User, Uid, Gid))
            continue;
        // The view is taken in a child process, so the change of user does not touch the test
        // itself. Ids of -1 stand for root's case, which keeps the current user. Exit code 0 means
        // that the lambda returned true.
        int Exit = Win32Test_InChild([&] { return SameView(OwnView(), C.Expected); }, C.User != nullptr ? (int)Uid : -1,
                                     C.User != nullptr ? (int)Gid : -1);
        EXPECT_EQ(Exit, 0) << (C.User != nullptr ? C.User : "root");
    }
}

// Starts `sleep` as Uid with Env; its pid once it runs.
DWORD StartSleeper(PlvClientProgram& Program, const std::string& PidFile, const std::vector<std::string>& Env,
                   int Uid = -1, int Gid = -1)
{
    // The shell writes its own pid and then becomes sleep through exec, which keeps the pid.
    // Without exec the file would name the shell, and killing that would leave sleep running.
    EXPECT_TRUE(Program.Start({"/bin/sh", "-c", "echo $$ > " + PidFile + "; exec sleep 60"}, Env, Uid, Gid));
    std::string Line;
    EXPECT_TRUE(PlvTest_WaitForFileLine(PidFile, 20, &Line));
    // stoul throws on an empty string, so a missing line becomes pid 0 after the failure recorded
    // above.
    return (DWORD)std::stoul(Line.empty() ? "0" : Line);
}

TEST_F(TokenTest, AnotherProcessShowsTheLevelItWasStartedWith)
{
    PlvClientProgram Low, Plain;
    DWORD LowPid = StartSleeper(Low, Root() + "/low.pid", {"PLV_INTEGRITY=low"});
    // Asks for high on purpose: a user other than root is still expected at medium, so the
    // variable can lower a level but not raise it.
    DWORD PlainPid = StartSleeper(Plain, Root() + "/plain.pid", {"PLV_INTEGRITY=high"});
    struct Case {
        DWORD Pid;
        DWORD Level;
    } Cases[] = {
        {LowPid, SECURITY_MANDATORY_LOW_RID},
        {PlainPid, getuid() == 0 ? (DWORD)SECURITY_MANDATORY_HIGH_RID : (DWORD)SECURITY_MANDATORY_MEDIUM_RID},
        {(DWORD)getpid(), getuid() == 0 ? (DWORD)SECURITY_MANDATORY_HIGH_RID : (DWORD)SECURITY_MANDATORY_MEDIUM_RID},
    };
    for (const Case& C : Cases) {
        HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, C.Pid);
        ASSERT_NE(Process, nullptr) << GetLastError();
        HANDLE Token = nullptr;
        ASSERT_TRUE(OpenProcessToken(Process, TOKEN_QUERY, &Token));
        EXPECT_EQ(IntegrityOf(Token), C.Level) << C.Pid;
        BYTE Buffer[64];
        DWORD Length = 0;
        ASSERT_TRUE(GetTokenInformation(Token, TokenUser, Buffer, sizeof Buffer, &Length));
        // The user's SID ends in the Unix uid: uid 1000 gives S-1-5-21-0-0-0-1000. The low sleeper
        // has the same user SID, as only its level differs.
        EXPECT_EQ(SidText(((TOKEN_USER*)Buffer)->User.Sid), Ascii("S-1-5-21-0-0-0-" + std::to_string(getuid())));
        // A low token holds no administrators, whoever its user is.
        if (C.Level == SECURITY_MANDATORY_LOW_RID) {
            // Matters when the test runs as root, where the same user's high token would hold the
            // group.
            EXPECT_FALSE(InAdministrators(Token));
        }
        CloseHandle(Token);
        CloseHandle(Process);
    }
    // Both sleepers are ended and finished here because the last check needs LowPid to name no
    // process any more.
    kill((pid_t)LowPid, SIGKILL);
    kill((pid_t)PlainPid, SIGKILL);
    int Status;
    Low.Finish(&Status);
    Plain.Finish(&Status);

    // Cleared so that the error checked below can only come from this OpenProcess.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, LowPid), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(TokenTest, AnotherUsersProcessIsMediumToRootAndClosedToAThirdUser)
{
    uid_t Second = 0, Third = 0;
    gid_t SecondGroup = 0, ThirdGroup = 0;
    if (!User("plvtest2", Second, SecondGroup) || !User("plvtest3", Third, ThirdGroup) || !HaveAdministrators())
        GTEST_SKIP() << "needs root, the users plvtest2 and plvtest3 and the group plvadmins";
    // The sleeper runs as plvtest2 and writes its pid file into the test's root folder, which must
    // therefore be open to other users.
    ASSERT_EQ(chmod(Root().c_str(), 0777), 0);
    PlvClientProgram Theirs;
    DWORD Pid = StartSleeper(Theirs, Root() + "/theirs.pid", {}, (int)Second, (int)SecondGroup);
    HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    ASSERT_NE(Process, nullptr) << GetLastError();
    HANDLE Token = nullptr;
    ASSERT_TRUE(OpenProcessToken(Process, TOKEN_QUERY, &Token));
    // The level follows the process's user and not the one who asks: root looks here and still
    // sees medium and a limited token.
    EXPECT_EQ(IntegrityOf(Token), (DWORD)SECURITY_MANDATORY_MEDIUM_RID);
    DWORD Type = 0, Length = 0;
    ASSERT_TRUE(GetTokenInformation(Token, TokenElevationType, &Type, sizeof Type, &Length));
    EXPECT_EQ(Type, (DWORD)TokenElevationTypeLimited);
    CloseHandle(Token);
    CloseHandle(Process);
    // Runs as plvtest3, a third user who neither owns the process nor is root. The error is read
    // right after the failed call, in the same expression, and the sleeper must still be alive so
    // that the answer is access denied and not an unknown pid.
    EXPECT_EQ(Win32Test_InChild(
                  [&] {
                      return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid) == nullptr &&
                             GetLastError() == ERROR_ACCESS_DENIED;
                  },
                  (int)Third, (int)ThirdGroup),
              0);
    kill((pid_t)Pid, SIGKILL);
    int Status;
    Theirs.Finish(&Status);
}

TEST_F(TokenTest, ShortBuffersTellTheSizeNeeded)
{
    HANDLE Token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token));
    struct Case {
        TOKEN_INFORMATION_CLASS Class;
        // The exact size needed. The SID classes take a 16-byte structure followed by the SID: the
        // user's has five sub-authorities, 8 + 4 * 5 = 28 bytes, and an integrity label has one,
        // 12 bytes.
        DWORD Size;
    } Cases[] = {
        {TokenUser, 16 + 28},
        {TokenElevationType, 4},
        {TokenElevation, 4},
        {TokenIntegrityLevel, 16 + 12},
    };
    for (const Case& C : Cases) {
        BYTE Buffer[64];
        DWORD Length = 0;
        // Tests both sides of the limit: one byte less fails but reports the full size, and
        // exactly that size succeeds. For TokenUser these are 43 and 44 bytes.
        EXPECT_FALSE(GetTokenInformation(Token, C.Class, Buffer, C.Size - 1, &Length));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(Length, C.Size) << C.Class;
        EXPECT_TRUE(GetTokenInformation(Token, C.Class, Buffer, C.Size, &Length)) << C.Class;
    }
    DWORD Length = 0;
    BYTE Buffer[64];
    // Class 2 is not among the classes that security.h lists. The buffer is ample, so the error
    // must be about the class and not the size.
    EXPECT_FALSE(GetTokenInformation(Token, (TOKEN_INFORMATION_CLASS)2, Buffer, sizeof Buffer, &Length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(Token);
    // The token has just been closed, so even a valid class and an ample buffer must give the
    // handle error.
    EXPECT_FALSE(GetTokenInformation(Token, TokenUser, Buffer, sizeof Buffer, &Length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(TokenTest, WellKnownSids)
{
    struct Case {
        WELL_KNOWN_SID_TYPE Type;
        const char16_t* Text;
    } Cases[] = {
        {WinWorldSid, u"S-1-1-0"},
        {WinLocalSystemSid, u"S-1-5-18"},
        {WinBuiltinAdministratorsSid, u"S-1-5-32-544"},
        {WinBuiltinUsersSid, u"S-1-5-32-545"},
        {WinLowLabelSid, u"S-1-16-4096"},
        {WinMediumLabelSid, u"S-1-16-8192"},
        {WinHighLabelSid, u"S-1-16-12288"},
    };
    for (const Case& C : Cases) {
        BYTE Sid[SECURITY_MAX_SID_SIZE];
        // Room for the 8-byte head alone, too short for any SID in the table. The failing call
        // replaces it with the size needed, and the second call depends on that value.
        DWORD Size = 8;
        EXPECT_FALSE(CreateWellKnownSid(C.Type, nullptr, Sid, &Size));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        ASSERT_TRUE(CreateWellKnownSid(C.Type, nullptr, Sid, &Size));
        EXPECT_EQ(Size, GetLengthSid(Sid));
        EXPECT_EQ(SidText(Sid), C.Text);
        BOOL Member = -1;
        ASSERT_TRUE(CheckTokenMembership(nullptr, Sid, &Member));
        // Everyone and BUILTIN\Users hold for any user, the administrators only for root. Local
        // System and the integrity labels are not groups of the token, so they are expected to be
        // no members even for root.
        bool Expected = C.Type == WinWorldSid || C.Type == WinBuiltinUsersSid ||
                        (C.Type == WinBuiltinAdministratorsSid && getuid() == 0);
        EXPECT_EQ(Member != FALSE, Expected) << C.Type;
    }
    BYTE Sid[SECURITY_MAX_SID_SIZE];
    DWORD Size = sizeof Sid;
    // The value 2 has no row in the table, and the buffer is large enough to rule out a size
    // error.
    EXPECT_FALSE(CreateWellKnownSid((WELL_KNOWN_SID_TYPE)2, nullptr, Sid, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The user's own SID is a member too.
    HANDLE Token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token));
    BYTE User[64];
    DWORD Length = 0;
    ASSERT_TRUE(GetTokenInformation(Token, TokenUser, User, sizeof User, &Length));
    // Starts as FALSE because TRUE is expected, so an answer that was not written would fail.
    BOOL Member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(Token, ((TOKEN_USER*)User)->User.Sid, &Member));
    EXPECT_TRUE(Member);
    CloseHandle(Token);
}

// A program started low is low, and so is whatever it starts, even with an
// environment of its own choosing; a level above the starter's is not given.
TEST_F(TokenTest, WhatALowProgramStartsIsLow)
{
    // The level as the child program's exit code: 1 for low, 2 for medium, 3 for high. Without a
    // lowered level the child has the level of the user who runs the test.
    const DWORD Own = getuid() == 0 ? 3 : 2;
    struct Case {
        const char16_t* Line;
        const char* Level;    // the variable in the block, nullptr for none
        DWORD Exit;
    } Cases[] = {
        {u"plvtestchild.exe level", "low", 1},
        {u"plvtestchild.exe spawn level", "low", 1},
        {u"plvtestchild.exe level", nullptr, Own},
        {u"plvtestchild.exe spawn level", nullptr, Own},
        {u"plvtestchild.exe level", "high", Own},
    };
    for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++) {
        const Case& C = Cases[I];
        // The spawn lines check that the level reaches a grandchild. The last case asks for high
        // and expects Own, which for a user other than root is 2, so the request gains nothing.
        // The index is printed because the same command line occurs in several cases.
        EXPECT_EQ(Win32Test_RunChildProgram(C.Line, Root(), C.Level), C.Exit) << "case " << I;
    }
}
}
