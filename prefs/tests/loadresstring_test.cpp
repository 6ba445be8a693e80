// Captions and titles from the string table: texts around each step of the
// growing buffer, the one kept text, and ids the table lacks.
#include "prefs/loadresstring.h"

#include "support/lvsupcore.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class LoadResStringTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LvsupModuleCore.ResourceModule = GetModuleHandleW(nullptr);
    }
    // n letters "abc...zab..." as the test's table holds them.
    static std::u16string Letters(size_t n)
    {
        std::u16string Text;
        for (size_t i = 0; i < n; i++)
            Text += (char16_t)(u'a' + i % 26);
        return Text;
    }
};

TEST_F(LoadResStringTest, TextsLongerThanTheFirstBufferLoadWhole)
{
    const struct {
        UINT Id;
        size_t Length;
    } Cases[] = {{9101, 1022}, {9102, 1023}, {9103, 1024}, {9104, 3000}, {9105, 8190}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Id);
        const WCHAR* Text = LoadResString(C.Id);
        ASSERT_NE(Text, nullptr);
        EXPECT_EQ(std::u16string(Text), Letters(C.Length));
    }
}

TEST_F(LoadResStringTest, TheSameIdAnswersTheKeptText)
{
    const WCHAR* First = LoadResString(9104);
    // Nothing is loaded again: with a module that has no table the kept id
    // still answers its text, any other id none.
    static const int NoTable = 0;
    LvsupModuleCore.ResourceModule = (HMODULE)&NoTable;
    EXPECT_EQ(LoadResString(9104), First);
    EXPECT_EQ(std::u16string(First), Letters(3000));
    EXPECT_EQ(std::u16string(LoadResString(9107)), u"");
    LvsupModuleCore.ResourceModule = GetModuleHandleW(nullptr);
    EXPECT_EQ(std::u16string(LoadResString(9104)), Letters(3000));
    EXPECT_EQ(std::u16string(LoadResString(9101)), Letters(1022));
    // The frame's own texts come through it too.
    EXPECT_EQ(std::u16string(LoadResString(140)), u"Eigenschaften");
}

TEST_F(LoadResStringTest, AMissingOrTooLongTextIsEmpty)
{
    for (UINT Id : {9199u, 9106u}) {
        SCOPED_TRACE(Id);
        const WCHAR* Text = LoadResString(Id);
        ASSERT_NE(Text, nullptr);
        EXPECT_EQ(Text[0], 0);
    }
    // A text loaded afterwards is whole again.
    EXPECT_EQ(std::u16string(LoadResString(9101)), Letters(1022));
}

}
