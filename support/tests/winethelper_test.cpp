// The Internet-settings library bound at run time, for either need.
#include "support/winethelper.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class WInetHelperTest : public PlvRootTest {};

TEST_F(WInetHelperTest, BindsTheLibrarysSeventeenFunctionsForEitherNeed)
{
    for (WInetNeed Need : {WInetNeed::Settings, WInetNeed::Requests}) {
        SCOPED_TRACE((int)Need);
        // Each need gets its own helper, so the second pass cannot pass on pointers bound by the
        // first.
        WInetHelper Helper(Need);
        ASSERT_EQ(Helper.Load(), 1);
        HMODULE Loaded = Helper.Module;
        EXPECT_NE(Loaded, nullptr);
        // Loading again succeeds and keeps the module already held, so a repeated call does no
        // harm.
        EXPECT_EQ(Helper.Load(), 1);
        EXPECT_EQ(Helper.Module, Loaded);
        // The cast brings functions of different types into one list. A function added to the
        // helper is checked only once it is entered here.
        const void* Functions[] = {
            (void*)Helper.InternetGetCookieW,        (void*)Helper.InternetSetCookieW,
            (void*)Helper.InternetSetOptionW,        (void*)Helper.InternetQueryOptionW,
            (void*)Helper.InternetOpenW,             (void*)Helper.InternetConnectW,
            (void*)Helper.InternetReadFile,          (void*)Helper.InternetCloseHandle,
            (void*)Helper.InternetErrorDlg,          (void*)Helper.HttpOpenRequestW,
            (void*)Helper.HttpSendRequestW,          (void*)Helper.HttpQueryInfoW,
            (void*)Helper.InternetGetConnectedState, (void*)Helper.InternetDialW,
            (void*)Helper.InternetHangUp,            (void*)Helper.InternetAutodial,
            (void*)Helper.InternetAutodialHangup,
        };
        for (const void* Function : Functions)
            EXPECT_NE(Function, nullptr) << &Function - Functions;
        // The bound cookie functions are the user's cookie jar.
        ASSERT_TRUE(Helper.InternetSetCookieW(u"http://lv.example/lv/", u"VelinUser", u"42"));
        WCHAR Cookie[64];
        // Counted in characters, not bytes, and equal to the length of Cookie.
        DWORD Size = 64;
        ASSERT_TRUE(Helper.InternetGetCookieW(u"http://lv.example/lv/doc", NULL, Cookie, &Size));
        EXPECT_EQ(std::u16string(Cookie), u"VelinUser=42");
    }
}

}  // namespace
