// The crypt object's driver targets against the real driver in plvmrxd:
// a server map's account and a web credential written through CipherKit
// come back from the driver, the logon's account is read without its
// password digest, and another user reaches none of it.
#include "cipherhost.h"

#include <chrono>
#include <sstream>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::string Narrow(const WCHAR* Text, size_t Length = std::u16string::npos)
{
    std::string Out;
    for (size_t I = 0; Text != NULL && I < Length && (Length != std::u16string::npos || Text[I] != 0); I++)
        Out += Text[I] == 0 ? '|' : (char)Text[I];
    return Out;
}

std::string Hex(const void* Data, size_t Length)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (size_t I = 0; I < Length; I++) {
        Out += Digits[((const BYTE*)Data)[I] >> 4];
        Out += Digits[((const BYTE*)Data)[I] & 15];
    }
    return Out;
}

class CredTargetsHostTest : public CipherKitHostTest {
protected:
    // ReadCredential as "HRESULT|domain|user|secret" (secret as UTF-16,
    // its zeros as "|").
    std::string Read(LPCWSTR Target)
    {
        LPWSTR Domain = NULL, User = NULL;
        BYTE* Secret = NULL;
        DWORD Length = 0;
        HRESULT Hr = m_crypt->ReadCredential(Target, &Domain, &User, &Secret, &Length);
        char Head[16];
        snprintf(Head, sizeof Head, "0x%08X", (unsigned)Hr);
        std::string Out = std::string(Head) + "|" + Narrow(Domain) + "|" + Narrow(User) + "|" +
                          Narrow((const WCHAR*)Secret, Length / 2);
        for (void* Block : {(void*)Domain, (void*)User, (void*)Secret})
            if (Block != NULL)
                m_crypt->FreeMemory(Block);
        return Out;
    }

    // The password field of the user's map "srv" as LOADMAP answers it.
    std::string KeptPassword()
    {
        struct {
            PlvMapSelector Head;
            WCHAR More[8];
        } Selector = {};
        std::u16string Name = Me();
        for (size_t I = 0; I < Name.size() && I < 31; I++)
            Selector.Head.SysuserId.Name[I] = (CHAR)toupper((int)Name[I]);
        Selector.Head.LookupFlags = MAPSELECT_SERVER_NAME;
        memcpy(Selector.Head.Name, u"srv", 8);
        PlvServerMap Map = {};
        HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        DWORD Bytes = 0;
        bool Done = Device != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(Device, IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, &Map, sizeof Map, &Bytes,
                                    NULL);
        if (Device != INVALID_HANDLE_VALUE)
            CloseHandle(Device);
        return Done ? Hex(Map.Password, sizeof Map.Password) : "failed";
    }

};

TEST_F(CredTargetsHostTest, AServerMapsAccountRoundTripsThroughTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(Logon(Me(), u"logonpw"));
    EXPECT_EQ(Read(u"PLV@srv"), "0x80004005|||") << "no map yet";
    const std::u16string Password = u"mappw";
    EXPECT_EQ(m_crypt->WriteCredential(u"PLV@srv\\CORP", NULL, u"alice", (const BYTE*)Password.data(),
                                       (DWORD)Password.size() * 2),
              S_OK);
    // The driver keeps the password scrambled and answers it only so: the
    // secret read back is an empty text.
    EXPECT_EQ(Read(u"plv@SRV"), "0x00000000|CORP|alice||");
    std::string Kept = KeptPassword();
    ASSERT_NE(Kept, std::string(160, '0'));
    EXPECT_EQ(Kept.find(Hex(Password.data(), Password.size() * 2)), std::string::npos) << "never in plain";
    // A secret of 80 bytes or more leaves the stored password as it was;
    // domain and user are replaced.
    const std::u16string Long(40, u'x');
    EXPECT_EQ(m_crypt->WriteCredential(u"PLV@srv", u"OTHER", u"bob", (const BYTE*)Long.data(), 80), S_OK);
    EXPECT_EQ(Read(u"PLV@srv"), "0x00000000|OTHER|bob||");
    EXPECT_EQ(KeptPassword(), Kept);
    // A domain of 40 characters in the target is sent as none; without a
    // user argument the user is none too, and a short secret replaces the
    // password.
    EXPECT_EQ(m_crypt->WriteCredential(u"PLV@srv\\DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", NULL, NULL,
                                       (const BYTE*)u"new", 6),
              S_OK);
    EXPECT_EQ(Read(u"PLV@srv"), "0x00000000||||");
    EXPECT_NE(KeptPassword(), Kept);

    // Another user has no map of this server: the driver gives him nothing.
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    chmod(Root().c_str(), 0755);
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_CIPHERPEER, "read", "PLV@srv"}, &Status, {"PLV_ROOT=" + Root()},
                                         (int)Other->pw_uid, (int)Other->pw_gid, true);
    EXPECT_EQ(Out, "read 0x80004005   \n");
}

TEST_F(CredTargetsHostTest, AWebCredentialRoundTripsThroughTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(Logon(Me(), u"logonpw"));
    const std::u16string Password = u"webpw";
    EXPECT_EQ(m_crypt->WriteCredential(u"PLVWWWAUTH:Basic@http://127.0.0.1:8080/docs/\nRealm One", u"WD", u"wu",
                                       (const BYTE*)Password.data(), (DWORD)Password.size() * 2),
              S_OK);
    // The realm comes back behind a line feed of the domain, the scheme's
    // name behind the password.
    EXPECT_EQ(Read(u"PLVWWWAUTH:Basic@http://127.0.0.1:8080/docs/"), "0x00000000|WD\nRealm One|wu|webpw|Basic|");
    // Without a stored entry and without domain or user, the driver answers
    // the logon's own account for the scheme asked.
    EXPECT_EQ(Read(u"PLVWWWAUTH:NTLM@http://other.example/"),
              "0x00000000|HOME|" + Narrow(Me().c_str()) + "|logonpw|NTLM|");
}

// "PLVMRX" gives the logon's account; the digest of its password, which the
// driver answers too, is not handed out; writing it is not offered.
TEST_F(CredTargetsHostTest, TheLogonsAccountComesWithoutItsPasswordDigest)
{
    ASSERT_NO_FATAL_FAILURE(Logon(Me(), u"logonpw"));
    EXPECT_EQ(Read(u"PLVMRX"), "0x00000000|HOME|" + Narrow(Me().c_str()) + "|");
    EXPECT_EQ(m_crypt->WriteCredential(u"PLVMRX", u"HOME", Me().c_str(), (const BYTE*)"x", 1), E_NOTIMPL);
}
}
