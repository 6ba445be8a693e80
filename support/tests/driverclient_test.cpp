/*
 * Checks that the user-mode side and the driver agree on the key of a user name. The same name
 * goes through DriverClient_KeyOf and UserKey_FromName under several code pages, and the results
 * are compared byte for byte. The caller's key and the answers without a device are checked as
 * well.
 */
#include "support/driverclient.h"

#include "netdrv/mrx/sys/users/sysuser.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {
// Takes the whole array, zeros included, so a difference in the padding shows.
std::string KeyText(const SysuserId& Key) { return std::string(Key.Name, sizeof Key.Name); }

// Every user-mode caller's key is the one the driver computes from the same
// name, in the code pages the machine is set to.
TEST(DriverClientTest, TheKeyOfANameIsTheDriversWhateverItsScript)
{
    // Fits depends on the bytes in the OEM code page, not on the characters: 31 fit, 32 do not,
    // and eleven characters of three bytes make 33.
    struct Case {
        UINT Ansi, Oem;
        const char16_t* Name;
        bool Fits;
    } Cases[] = {
        {1252, 850, u"alice", true},
        {1252, 850, u"Mixed.Case-Name_7", true},
        {1252, 850, u"j\u00fcrgen", true},       // Ü has a byte of its own in 850
        {1252, 850, u"\u00e9lo\u00efse", true},  // É and Ï too
        {1252, 850, u"\u0438\u0432\u0430\u043d", true},  // Cyrillic: default characters in 850
        {1252, 850, u"\u5c71\u7530", true},
        {1252, 65001, u"\u0438\u0432\u0430\u043d", true},  // the same in UTF-8: two bytes each
        {1252, 65001, u"\u03c3\u03bf\u03c6\u03af\u03b1", true},
        {1252, 65001, u"\u5c71\u7530\u592a\u90ce", true},
        {1252, 65001, u"\u5c71\u7530\u592a\u90ce\u5c71\u7530\u592a\u90ce\u5c71\u7530\u592a", false},  // 33 bytes
        {1252, 850, u"thirty-one-characters-long-name", true},
        {1252, 850, u"a-name-of-thirty-two-characters!", false},
        {1252, 850, u"", false},
    };
    for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++) {
        const Case& C = Cases[I];
        NtTest_SetCodePages(C.Ansi, C.Oem);
        SysuserId Ours, Drivers;
        // Filled with a value no key has as padding, so bytes left unwritten show, also for a
        // refused name.
        memset(&Ours, 'x', sizeof Ours);
        EXPECT_EQ(DriverClient_KeyOf(C.Name, &Ours) != FALSE, C.Fits) << "case " << I;
        UserKey_FromName(&Drivers, NULL, C.Name);
        EXPECT_EQ(KeyText(Ours), KeyText(Drivers)) << "case " << I;
        if (C.Fits) {
            EXPECT_NE(Ours.Name[0], 0) << "case " << I;
        }
    }
    NtTest_SetCodePages(1252, 850);
    SysuserId Key;
    ASSERT_TRUE(DriverClient_KeyOf(u"j\u00fcrgen", &Key));
    // 0x9A is the capital Ü of code page 850; 6 bytes of name and 26 zeros make 32.
    EXPECT_EQ(KeyText(Key), std::string("J\x9aRGEN") + std::string(26, '\0'));
}

TEST(DriverClientTest, TheCallersKeyIsTheKeyOfHisName)
{
    WCHAR Name[257];
    DWORD Chars = 257;
    ASSERT_TRUE(GetUserNameW(Name, &Chars));
    SysuserId Caller, Named;
    ASSERT_EQ(DriverClient_CallerKey(&Caller), DriverClient_KeyOf(Name, &Named));
    EXPECT_EQ(KeyText(Caller), KeyText(Named));
}

TEST(DriverClientTest, WithoutTheDeviceACallSaysWhy)
{
    // Starts at 7 so that the 0 expected below proves a write.
    DWORD Returned = 7;
    BYTE Answer[8];
    EXPECT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_GETLIST, NULL, 0, Answer, sizeof Answer, &Returned),
              (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Returned, 0u);
    EXPECT_EQ(DriverClient_Open(0, 0), INVALID_HANDLE_VALUE);
}
} // namespace
