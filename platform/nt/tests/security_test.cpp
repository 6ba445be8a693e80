/*
 * Checks which identity a captured security context reports, and the handling of SIDs. The
 * caller's identity is state of the current thread: a test sets it, then helpers capture a
 * context, query its token and release it. Tests change the identity repeatedly on one thread and
 * compare with a second thread, so a value left over from an earlier caller would show up. The SID
 * test needs no identity and works on hand-built byte arrays.
 */
#include "nt/nt.h"
#include "nt/ntsec.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class SecurityTest : public PlvRootTest {};

// Returns the owner SID of the calling thread as text, or empty text if the query fails. The query
// allocates the owner block and the conversion allocates the string, so both are freed here. The
// context is released last because the token was obtained from it.
std::u16string OwnerSidText()
{
    SECURITY_SUBJECT_CONTEXT Context;
    SeCaptureSubjectContext(&Context);
    TOKEN_OWNER* Owner = NULL;
    EXPECT_EQ(SeQueryInformationToken(SeQuerySubjectContextToken(&Context), TokenOwner, (PVOID*)&Owner), STATUS_SUCCESS);
    std::u16string Text;
    if (Owner != NULL) {
        EXPECT_TRUE(RtlValidSid(Owner->Owner));
        UNICODE_STRING U;
        EXPECT_EQ(RtlConvertSidToUnicodeString(&U, Owner->Owner, TRUE), STATUS_SUCCESS);
        Text.assign(U.Buffer, U.Length / 2);
        RtlFreeUnicodeString(&U);
        ExFreePool(Owner);
    }
    SeReleaseSubjectContext(&Context);
    return Text;
}

TEST_F(SecurityTest, HostThreadsAreSystemAndUsersGetTheirUidSid)
{
    // S-1-5-18 is the well-known SID of the local system account.
    EXPECT_EQ(OwnerSidText(), u"S-1-5-18");
    NtTest_SetCallerIdentity(1000, "alice", 0x1234567890ULL);
    EXPECT_EQ(OwnerSidText(), u"S-1-5-21-0-0-0-1000");
    NtTest_SetCallerIdentity(0, "root", 7);
    // Uid 0 is still an ordinary user SID ending in the uid; root is not turned into the system
    // account.
    EXPECT_EQ(OwnerSidText(), u"S-1-5-21-0-0-0-0");

    SECURITY_SUBJECT_CONTEXT Context;
    SeCaptureSubjectContext(&Context);
    PACCESS_TOKEN Token = SeQuerySubjectContextToken(&Context);
    EXPECT_FALSE(SeTokenIsSystem(Token));
    LUID Logon;
    EXPECT_EQ(SeQueryAuthenticationIdToken(Token, &Logon), STATUS_SUCCESS);
    EXPECT_EQ(Logon.LowPart, 7u);
    UNICODE_STRING Name;
    ASSERT_EQ(SeQueryUserNameToken(Token, &Name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Name.Buffer, Name.Length / 2), u"root");
    RtlFreeUnicodeString(&Name);
    SeReleaseSubjectContext(&Context);

    // Identity is per thread: another thread is still the host's own.
    std::u16string Other;
    // The join must come before Other is read, as the thread writes to it.
    std::thread([&] { Other = OwnerSidText(); }).join();
    EXPECT_EQ(Other, u"S-1-5-18");

    // Capturing cannot fail, so the pool's failure hook leaves it alone.
    NtTest_SetCallerSystem();
    NtTest_FailAllocations(1);
    SeCaptureSubjectContext(&Context);
    // The armed failure is still pending, which proves that the capture used no allocation that
    // could fail.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 1u);
    // Disarms the hook before the queries below, so the failure cannot hit them instead.
    NtTest_FailAllocations(0);
    Token = SeQuerySubjectContextToken(&Context);
    EXPECT_TRUE(SeTokenIsSystem(Token));
    EXPECT_EQ(SeQueryAuthenticationIdToken(Token, &Logon), STATUS_SUCCESS);
    EXPECT_EQ(Logon.LowPart, SYSTEM_LUID.LowPart);
    SeReleaseSubjectContext(&Context);
}

// Like OwnerSidText, but for the user name. Name is read and freed only after a successful query,
// since nothing sets it before that.
std::u16string CallerNameText()
{
    SECURITY_SUBJECT_CONTEXT Context;
    SeCaptureSubjectContext(&Context);
    UNICODE_STRING Name;
    std::u16string Text;
    if (SeQueryUserNameToken(SeQuerySubjectContextToken(&Context), &Name) == STATUS_SUCCESS) {
        Text.assign(Name.Buffer, Name.Length / 2);
        RtlFreeUnicodeString(&Name);
    }
    SeReleaseSubjectContext(&Context);
    return Text;
}

// A thread that serves one caller after another (as the file system front's
// threads do) names each by the user database, whatever it named before.
TEST_F(SecurityTest, CallersInTurnOnOneThreadEachGetTheirOwnName)
{
    const ULONG Self = (ULONG)getuid();
    const ULONG Unknown = 3999999999u;
    // The number must be missing from this machine's user database, or the fallback to a numeric
    // name would not be tested.
    ASSERT_EQ(getpwuid(Unknown), nullptr);
    // Widens byte by byte, which is right only for ASCII names.
    auto Text16 = [](const std::string& Text) { return std::u16string(Text.begin(), Text.end()); };
    // A user the database lacks is named by the number.
    auto NameOf = [&](ULONG Uid) {
        // getpwuid may reuse its storage on the next call, so the name is copied into a string at
        // once.
        passwd* Entry = getpwuid(Uid);
        return Text16(Entry != nullptr ? Entry->pw_name : std::to_string(Uid));
    };
    // Callers come back after others, and the unknown one directly follows a known one, so a name
    // kept from the previous caller would fail the check.
    for (ULONG Uid : {Self, 0u, Self, Unknown, Self, Unknown, 0u}) {
        SCOPED_TRACE(Uid);
        // The other two arguments stay the same, so only the uid tells one caller from the next.
        PsHost_SetRequestor(Uid, 100, 101);
        EXPECT_EQ(CallerNameText(), NameOf(Uid));
        EXPECT_EQ(OwnerSidText(), u"S-1-5-21-0-0-0-" + Text16(std::to_string(Uid)));
    }
    // A name given by the caller is not the looked-up one.
    NtTest_SetCallerIdentity(Self, "alias", 7);
    EXPECT_EQ(CallerNameText(), u"alias");
    // Same uid as the alias before it, so a name remembered by uid alone would wrongly still be
    // "alias".
    PsHost_SetRequestor(Self, 100, 101);
    EXPECT_EQ(CallerNameText(), NameOf(Self));
    // Puts the thread back to the system identity, which would otherwise remain the last user's.
    PsHost_SetSystem();
}

TEST_F(SecurityTest, SidChecksAndComparison)
{
    // Revision 1, two subauthorities, a six-byte authority of 5 with its high byte first, then 21
    // and 1 with their low bytes first. The length is 8 + 2 * 4 = 16. Aligned to 4 because the
    // subauthorities are 32-bit values.
    alignas(4) UCHAR A[16] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0};
    alignas(4) UCHAR B[16] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_TRUE(RtlValidSid(A));
    EXPECT_EQ(RtlLengthSid(A), 16u);
    EXPECT_TRUE(RtlEqualSid(A, A));
    EXPECT_FALSE(RtlEqualSid(A, B));
    alignas(4) UCHAR BadRevision[12] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // Sixteen subauthorities is one more than a SID may have.
    alignas(4) UCHAR TooMany[12] = {1, 16, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_FALSE(RtlValidSid(BadRevision));
    EXPECT_FALSE(RtlValidSid(TooMany));
    EXPECT_FALSE(RtlValidSid(NULL));
    UNICODE_STRING U;
    EXPECT_EQ(RtlConvertSidToUnicodeString(&U, BadRevision, TRUE), STATUS_INVALID_SID);

    WCHAR Small[4];
    U.Buffer = Small;
    U.Length = 0;
    U.MaximumLength = sizeof Small;
    // The text has ten characters and only four units are offered. FALSE means that the caller's
    // buffer is used, so nothing has to be freed.
    EXPECT_EQ(RtlConvertSidToUnicodeString(&U, A, FALSE), STATUS_BUFFER_OVERFLOW);
    WCHAR Room[32];
    U.Buffer = Room;
    U.MaximumLength = sizeof Room;
    EXPECT_EQ(RtlConvertSidToUnicodeString(&U, A, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Room), u"S-1-5-21-1");
}

}  // namespace
