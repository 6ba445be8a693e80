#include "netapi/lmaccess.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class UserModalsTest : public PlvRootTest {};

// The accounts domain is the machine: its name and the domain of the users' SIDs.
TEST_F(UserModalsTest, TheMachineIsTheAccountsDomain)
{
    WCHAR Computer[64] = {};
    DWORD Chars = 64;
    ASSERT_TRUE(GetComputerNameW(Computer, &Chars));
    std::u16string Prefixed = u"\\\\" + std::u16string(Computer);
    for (LPCWSTR Server : {(LPCWSTR)NULL, (LPCWSTR)u"", (LPCWSTR)Computer, Prefixed.c_str()}) {
        LPBYTE Buffer = NULL;
        ASSERT_EQ(NetUserModalsGet(Server, 2, &Buffer), (DWORD)NO_ERROR);
        auto* Info = (USER_MODALS_INFO_2*)Buffer;
        EXPECT_EQ(std::u16string(Info->usrmod2_domain_name), std::u16string(Computer));
        const auto* Sid = (const SID*)Info->usrmod2_domain_id;
        EXPECT_EQ(Sid->Revision, 1);
        ASSERT_EQ(Sid->SubAuthorityCount, 4);
        EXPECT_EQ(Sid->IdentifierAuthority.Value[5], 5);
        const ULONG* Sub = (const ULONG*)((const BYTE*)Sid + 8);
        EXPECT_EQ(Sub[0], 21u);
        EXPECT_EQ(Sub[1] | Sub[2] | Sub[3], 0u);
        NetApiBufferFree(Buffer);
    }
    LPBYTE Buffer = NULL;
    EXPECT_EQ(NetUserModalsGet(u"\\\\OTHER", 2, &Buffer), (DWORD)ERROR_BAD_NETPATH);
    EXPECT_EQ(NetUserModalsGet(NULL, 1, &Buffer), (DWORD)ERROR_INVALID_LEVEL);
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(NetUserModalsGet(NULL, 2, NULL), (DWORD)ERROR_INVALID_PARAMETER);
}
}
