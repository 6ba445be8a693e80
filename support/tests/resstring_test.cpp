#include "support/resstring.h"

#include "support/lvsupcore.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class ResStringTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The test carries the string table.
        LvsupModuleCore.ResourceModule = GetModuleHandleW(nullptr);
    }
};

TEST_F(ResStringTest, LoadsAndFormatsTheTableText)
{
    TResString Title(403);
    EXPECT_EQ(std::u16string(Title.GetText()), u"Lumavault - Neue Version der Datei auswählen");
    TResString Missing(999);
    EXPECT_TRUE(Missing.IsEmpty());

    TResString Line(410);
    EXPECT_NE(Line.Format(410, 3, u"Plan.txt"), 0);
    EXPECT_EQ(std::u16string(Line.GetText()), u"3 von Plan.txt");
    // A missing string leaves the text as it was.
    EXPECT_EQ(Line.Format(999, 1), 0);
    EXPECT_EQ(std::u16string(Line.GetText()), u"3 von Plan.txt");
    // The plain formatting of the base stays reachable.
    EXPECT_NE(Line.Format(u"%s!", u"x"), 0);
    EXPECT_EQ(std::u16string(Line.GetText()), u"x!");
}

}
