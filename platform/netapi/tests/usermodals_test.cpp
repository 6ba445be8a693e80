/*
 * Checks the machine's account information from three sides: the name and SID of its accounts
 * domain, its role, and the SID of the current user. The first two tests call NetUserModalsGet,
 * read the returned block through the structure of the requested level and then free it. The last
 * one looks up the running user and expects the same domain prefix with the Unix user id after it.
 */
#include "netapi/lmaccess.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>

#include <unistd.h>

namespace {
class UserModalsTest : public PlvRootTest {};

// The accounts domain is the machine: its name and the domain of the users' SIDs.
TEST_F(UserModalsTest, TheMachineIsTheAccountsDomain)
{
    WCHAR Computer[64] = {};
    DWORD Chars = 64;
    ASSERT_TRUE(GetComputerNameW(Computer, &Chars));
    std::u16string Prefixed = u"\\\\" + std::u16string(Computer);
    // Four ways to name this machine: NULL, empty, the bare name, and the name after two
    // backslashes.
    for (LPCWSTR Server : {(LPCWSTR)NULL, (LPCWSTR)u"", (LPCWSTR)Computer, Prefixed.c_str()}) {
        LPBYTE Buffer = NULL;
        ASSERT_EQ(NetUserModalsGet(Server, 2, &Buffer), (DWORD)NO_ERROR);
        auto* Info = (USER_MODALS_INFO_2*)Buffer;
        EXPECT_EQ(std::u16string(Info->usrmod2_domain_name), std::u16string(Computer));
        const auto* Sid = (const SID*)Info->usrmod2_domain_id;
        EXPECT_EQ(Sid->Revision, 1);
        // Stops the test on a wrong count, since the four values read below would otherwise not be
        // there.
        ASSERT_EQ(Sid->SubAuthorityCount, 4);
        EXPECT_EQ(Sid->IdentifierAuthority.Value[5], 5);
        // The sub-authorities start after 8 bytes: revision, count and the six-byte authority.
        const ULONG* Sub = (const ULONG*)((const BYTE*)Sid + 8);
        EXPECT_EQ(Sub[0], 21u);
        EXPECT_EQ(Sub[1] | Sub[2] | Sub[3], 0u);
        NetApiBufferFree(Buffer);
    }
    LPBYTE Buffer = NULL;
    EXPECT_EQ(NetUserModalsGet(u"\\\\OTHER", 2, &Buffer), (DWORD)ERROR_BAD_NETPATH);
    EXPECT_EQ(NetUserModalsGet(NULL, 3, &Buffer), (DWORD)ERROR_INVALID_LEVEL);
    // Still NULL after both failed calls, so an error leaves the caller's pointer untouched.
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(NetUserModalsGet(NULL, 2, NULL), (DWORD)ERROR_INVALID_PARAMETER);
}

// Level 1: a standalone machine names no primary domain controller.
TEST_F(UserModalsTest, TheMachineIsStandalone)
{
    LPBYTE Buffer = NULL;
    ASSERT_EQ(NetUserModalsGet(NULL, 1, &Buffer), (DWORD)NO_ERROR);
    auto* Info = (USER_MODALS_INFO_1*)Buffer;
    EXPECT_EQ(Info->usrmod1_role, (DWORD)UAS_ROLE_STANDALONE);
    ASSERT_NE(Info->usrmod1_primary, nullptr);
    EXPECT_EQ(std::u16string(Info->usrmod1_primary), u"");
    NetApiBufferFree(Buffer);
    // The literal holds a single backslash, which is not taken as a prefix, so the whole text is
    // compared and refused.
    EXPECT_EQ(NetUserModalsGet(u"\\OTHER", 1, &Buffer), (DWORD)ERROR_BAD_NETPATH);
}

// A user's SID as text, as the LSA's statuses as Windows errors.
TEST_F(UserModalsTest, SidTextAndLsaErrors)
{
    BYTE Sid[64] = {};
    DWORD SidBytes = sizeof Sid;
    WCHAR Domain[64] = {};
    DWORD DomainChars = 64;
    SID_NAME_USE Use;
    char Name[64];
    DWORD NameChars = 64;
    ASSERT_TRUE(GetUserNameA(Name, &NameChars));
    std::u16string Wide(Name, Name + strlen(Name));
    ASSERT_TRUE(LookupAccountNameW(NULL, Wide.c_str(), Sid, &SidBytes, Domain, &DomainChars, &Use));
    LPWSTR Text = NULL;
    ASSERT_TRUE(ConvertSidToStringSidW(Sid, &Text));
    // For user id 1000 the text is S-1-5-21-0-0-0-1000.
    std::string Expected = "S-1-5-21-0-0-0-" + std::to_string(getuid());
    EXPECT_EQ(std::u16string(Text), std::u16string(Expected.begin(), Expected.end()));
    LocalFree(Text);
    EXPECT_FALSE(ConvertSidToStringSidW(NULL, &Text));
    EXPECT_EQ(LsaNtStatusToWinError(STATUS_ACCESS_DENIED), (ULONG)ERROR_ACCESS_DENIED);
    EXPECT_EQ(LsaNtStatusToWinError(STATUS_SUCCESS), (ULONG)ERROR_SUCCESS);
}
}
