// The element reader of the console's own XML files: CDATA with blanks
// around it, empty and white elements, a missing closing tag, and the read
// position moving past each element read.
#include "console/stringxml.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(AStringXML, ReadElementCases)
{
    struct Case {
        const char* Text;
        int Result;
        const char* Value;
    } Cases[] = {
        {"<v>\n\t <![CDATA[ in<side> ]]> \n</v>", 1, "in<side>"},
        {"<v></v>", 1, ""},
        {"<v> \t\n </v>", 1, ""},
        {"<v>a &amp; b</v>", 1, "a &amp; b"},
        {"<v>open", 0, "kept"},
        {"</v><v>x", 0, "kept"},
    };
    for (const Case& C : Cases) {
        AStringXML Xml(C.Text);
        AString Value("kept");
        EXPECT_EQ(Xml.ReadElement("v", Value), C.Result) << C.Text;
        EXPECT_STREQ(Value.GetText(), C.Value) << C.Text;
        if (C.Result == 0) {
            EXPECT_EQ(Xml.ReadPosition, 0) << C.Text;
        }
    }
}

TEST(AStringXML, ThePositionMovesPastWhatWasRead)
{
    AStringXML Xml("<map><h>1</h><h>2</h></map>");
    AString Value;
    EXPECT_EQ(Xml.FindTag("map"), 1);
    EXPECT_EQ(Xml.ReadPosition, 5);
    EXPECT_EQ(Xml.ReadElement("h", Value), 1);
    EXPECT_STREQ(Value.GetText(), "1");
    EXPECT_EQ(Xml.ReadElement("h", Value), 1);
    EXPECT_STREQ(Value.GetText(), "2");
    EXPECT_EQ(Xml.ReadElement("h", Value), 0);
    EXPECT_STREQ(Value.GetText(), "2");
    EXPECT_EQ(Xml.FindTag("map"), 0);
    EXPECT_EQ(Xml.ReadPosition, 21);
}
}
