/*
 * Checks two guards for file names and paths. The first turns a title into a single path
 * component: separators, colons, wildcards, control characters and trailing dots or blanks become
 * underscores, and device names get an underscore in front. The second decides whether a path lies
 * strictly below a root, with links on the way taken into account. The name table needs no file
 * system, while the path table runs on the folder tree its fixture builds.
 */
#include "support/safepath.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
// Cuts each UTF-16 unit down to a char, which is enough for failure messages but changes text
// outside ASCII.
std::string Narrow(const WCHAR* Text) { return std::string(Text, Text + wcslen(Text)); }

TEST(SafePathTest, ServerTitlesBecomeOneHarmlessComponent)
{
    struct Case {
        const WCHAR* Title;
        const WCHAR* Component;
    } Cases[] = {
        {u"Report 2026.doc", u"Report 2026.doc"},
        {u"..\\..\\x", u".._.._x"},
        {u"a/b", u"a_b"},
        {u"..", u"__"},
        {u".", u"_"},
        {u"", u"_"},
        {u"name. . ", u"name____"},
        {u"C:\\Windows", u"C__Windows"},
        {u"\\\\server\\share", u"__server_share"},
        {u"tab\there", u"tab_here"},
        {u"what?*<>|\"", u"what______"},
        {u"CON", u"_CON"},
        {u"con.txt", u"_con.txt"},
        {u"Nul ", u"Nul_"},
        {u"nul .txt", u"_nul .txt"},
        {u"LPT1.log", u"_LPT1.log"},
        {u"COM\x00B9", u"_COM\x00B9"},
        {u"CONOUT$", u"_CONOUT$"},
        {u"COM10", u"COM10"},
        {u"CONSOLE", u"CONSOLE"},
        {u"Aux-data", u"Aux-data"},
    };
    for (const auto& C : Cases) {
        WCHAR Out[64];
        ASSERT_TRUE(LocalName_SafeComponent(C.Title, Out, 64)) << Narrow(C.Title);
        EXPECT_EQ(std::u16string(Out), std::u16string(C.Component)) << Narrow(C.Title);
    }
    WCHAR InPlace[16] = u"a\\b.";
    ASSERT_TRUE(LocalName_SafeComponent(InPlace, InPlace, 16));
    EXPECT_EQ(std::u16string(InPlace), u"a_b_");
    // Capacity counts the terminator: "abcd" needs five units and is refused with the buffer
    // emptied, while "abc" fits exactly. "CON" alone would fit too, but its result "_CON" needs
    // five.
    WCHAR Small[4] = u"xyz";
    EXPECT_FALSE(LocalName_SafeComponent(u"abcd", Small, 4));
    EXPECT_EQ(Small[0], 0);
    EXPECT_FALSE(LocalName_SafeComponent(u"CON", Small, 4));
    EXPECT_TRUE(LocalName_SafeComponent(u"abc", Small, 4));
}

class StaysUnderTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/down/sub");
        std::filesystem::create_directories(Root() + "/C/outside");
        // The links lie below C:\down but lead to C:\outside, so comparing path text alone would
        // let them pass.
        std::filesystem::create_directory_symlink(Root() + "/C/outside", Root() + "/C/down/planted");
        std::filesystem::create_symlink(Root() + "/C/outside/f", Root() + "/C/down/sub/file.lnk");
        HANDLE H = CreateFileW(u"C:\\down\\sub\\plain.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(H, INVALID_HANDLE_VALUE);
        CloseHandle(H);
    }
};

TEST_F(StaysUnderTest, OnlyPathsThatCannotLeaveTheRootPass)
{
    struct Case {
        const WCHAR* Path;
        BOOL Under;
    } Cases[] = {
        {u"C:\\down\\new.txt", TRUE},
        {u"C:\\DOWN\\sub\\plain.txt", TRUE},
        {u"C:\\down\\sub\\new\\deeper\\x.txt", TRUE},
        {u"c:/down/sub/./x.txt", TRUE},
        {u"C:\\down\\sub\\plain.txt\\x", TRUE},
        {u"C:\\down", FALSE},
        {u"C:\\down\\", FALSE},
        {u"C:\\down\\..\\outside\\x", FALSE},
        {u"C:\\down\\sub\\..\\..\\x", FALSE},
        {u"C:\\downloads\\x", FALSE},
        {u"C:\\down\\planted\\x", FALSE},
        {u"C:\\down\\planted", FALSE},
        {u"C:\\down\\PLANTED\\new\\x", FALSE},
        {u"C:\\down\\sub\\file.lnk", FALSE},
        {u"D:\\down\\x", FALSE},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Path_StaysUnder(C.Path, u"C:\\down"), C.Under) << Narrow(C.Path);
        // The same root in other case and with a trailing backslash must give the same answers.
        EXPECT_EQ(Path_StaysUnder(C.Path, u"c:\\Down\\"), C.Under) << Narrow(C.Path);
    }
}
}
