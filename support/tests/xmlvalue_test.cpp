/*
 * Checks XML value escaping in two ways: against exact expected output for each flag word, and by
 * parsing the written form with xmllint to see that the value comes back. The fixture registers
 * msxml3.dll before each test and lends ReadBack, which works in the test's root folder. Two tests
 * hand the flags straight to XmlValue_EscapeWith. The settings test goes through the registry
 * instead, where the flags are held for the process and need XmlValue_ResetFlags before a new
 * setting counts.
 */
#include "support/texthelpers.h"
#include "support/xmlvalue.h"

#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>

namespace {

const WCHAR SettingsPath[] = u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings";

class XmlValueTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the registration runs inside what it
        // prepares.
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Lets COM unload DLLs no longer in use before the base tears down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // What xmllint reads as the text of an element holding the markup;
    // its status in *Status.
    std::string ReadBack(const std::u16string& Markup, int* Status)
    {
        std::string Path = Root() + "/value.xml";
        std::ofstream(Path, std::ios::binary) << "<v>" << Wide_ToUtf8(Markup) << "</v>";
        // The XPath string() joins all text below the element, so split CDATA sections and entity
        // references come back as one decoded text.
        std::string Text =
            PlvTest_RunProgram({"/usr/bin/xmllint", "--xpath", "string(/v)", Path}, Status, {}, -1, -1, false);
        // xmllint ends what it prints with a line feed.
        if (!Text.empty() && Text.back() == '\n')
            Text.pop_back();
        return Text;
    }
};

// One row of the table. Result 1 means the escaped form is in Out; with 0 the Out column is not
// compared.
struct Case {
    DWORD Flags;
    const char16_t* Value;
    int Result;
    const char16_t* Out;
};

TEST_F(XmlValueTest, EscapesEachValueByItsCharactersAndTheFlags)
{
    // A CDATA section cannot hold "]]>", so flag 1 cuts "x]]>y" after the brackets: one section
    // holds "x]]", the next ">y", and a parser joins them again. Flag 0x100 closes the section
    // instead and writes the terminator between sections as "]]&gt;".
    const Case Cases[] = {
        {1, u"a<b", 1, u"<![CDATA[a<b]]>"},
        {1, u"a\u0007&<>\"'", 1, u"a_&amp;&lt;&gt;&quot;&apos;"},
        {0, u"\u0007", 1, u"&#x07;"},
        {1, u"plain \"quoted\" text", 0, u""},
        {1, u"", 0, u""},
        {1, u"<![CDATA[x]]>", 0, u""},
        {0, u"<![CDATA[x]]>", 0, u""},
        // Markup after a whole section is the value's own text, not the
        // caller's section.
        {1, u"<![CDATA[x]]><evil/>", 1, u"&lt;![CDATA[x]]&gt;&lt;evil/&gt;"},
        {1, u"a&b<![CDATA[c", 1, u"a&amp;b&lt;![CDATA[c"},
        {1, u"a\u00c2\u00a0b", 1, u"<![CDATA[a&nbsp;b]]>"},
        {1, u"x]]>y", 1, u"<![CDATA[x]]]]><![CDATA[>y]]>"},
        {1, u"]]>", 1, u"<![CDATA[]]]]><![CDATA[>]]>"},
        {0x8000, u"a<b\u0007", 0, u""},
        {0x100, u"x]]>y", 1, u"<![CDATA[x]]>]]&gt;<![CDATA[y]]>"},
        {0x100, u"a<b", 1, u"<![CDATA[a<b]]>"},
        {0x100, u"plain", 0, u""},
        {0x100, u"<![CDATA[a<b]]>", 0, u""},
        {0x100, u"p<![CDATA[q<r]]>s", 1, u"<![CDATA[p]]>&lt;![CDATA[<![CDATA[q<r]]>]]&gt;<![CDATA[s]]>"},
        {0x100, u"p]]>q<![CDATA[r", 1, u"<![CDATA[p]]>]]&gt;<![CDATA[q]]>&lt;![CDATA[<![CDATA[r]]>"},
        {0x10, u"plain", 1, u"<![CDATA[plain]]>"},
        {0x10, u"x]]>y", 1, u"<![CDATA[x]]]]><![CDATA[>y]]>"},
    };
    for (const Case& C : Cases) {
        WString Out;
        int Result = XmlValue_EscapeWith(C.Value, C.Flags, Out);
        // All rows share the same checks, so the traces tell which value and flags failed.
        SCOPED_TRACE(Wide_ToUtf8(C.Value));
        SCOPED_TRACE(C.Flags);
        EXPECT_EQ(Result, C.Result);
        if (C.Result == 1) {
            EXPECT_EQ(std::u16string(Out.GetText()), C.Out);
        }
    }
}

TEST_F(XmlValueTest, WhatIsWrittenReadsBackAsTheValue)
{
    // Values XML can hold: each written form parses to the value itself.
    const char16_t* Values[] = {u"a<b", u"x]]>y", u"]]>]]>", u"<![CDATA[x]]><evil/>", u"R&D <draft> \"q\" 'a'",
                                u"<![CDATA[", u"ends with ]]"};
    // Seven values under three flag words make 21 runs of xmllint.
    for (DWORD Flags : {0x1u, 0x0u, 0x10u}) {
        for (const char16_t* Value : Values) {
            SCOPED_TRACE(Wide_ToUtf8(Value));
            SCOPED_TRACE(Flags);
            WString Out;
            // On 0 the value itself is what gets written, so that is what must parse.
            std::u16string Written = XmlValue_EscapeWith(Value, Flags, Out) ? Out.GetText() : Value;
            int Status = -1;
            std::string Text = ReadBack(Written, &Status);
            EXPECT_EQ(Status, 0) << Wide_ToUtf8(Written);
            EXPECT_EQ(Text, Wide_ToUtf8(Value)) << Wide_ToUtf8(Written);
        }
    }
    // Control characters become "_" by default and the rest stays.
    WString Out;
    // XML 1.0 admits U+0007 not even as a reference, so this value cannot be among those that read
    // back unchanged.
    ASSERT_EQ(XmlValue_EscapeWith(u"bell\u0007 & <tag>", 1, Out), 1);
    int Status = -1;
    EXPECT_EQ(ReadBack(Out.GetText(), &Status), "bell_ & <tag>");
    EXPECT_EQ(Status, 0);
}

TEST_F(XmlValueTest, FlagsComeFromTheSettingOnce)
{
    WString Out;
    // This call already fixes the flags for the process, which is why a reset comes before the
    // first setting is tried.
    EXPECT_EQ(XmlValue_Flags(), XmlEscapeDefault);
    XmlValue_ResetFlags();
    RegistryKey(HKEY_CURRENT_USER, SettingsPath).SetDword(u"XmlEscapeFlags", XmlEscapeNone);
    EXPECT_EQ(XmlValue_Escape(u"a<b", Out), 0);
    // Read once per process: a later change waits for the next process.
    RegistryKey(HKEY_CURRENT_USER, SettingsPath).SetDword(u"XmlEscapeFlags", XmlEscapeDomCdata);
    // Still 0, although the setting just written would wrap even plain text, as the call after the
    // reset shows.
    EXPECT_EQ(XmlValue_Escape(u"plain", Out), 0);
    XmlValue_ResetFlags();
    ASSERT_EQ(XmlValue_Escape(u"plain", Out), 1);
    EXPECT_EQ(std::u16string(Out.GetText()), u"<![CDATA[plain]]>");
}

TEST_F(XmlValueTest, NbspPairsAreReplacedInPlace)
{
    WString Text;
    Text.Assign(u"\u00c2\u00a0a\u00c2b\u00a0\u00c2\u00a0");
    // The eight characters hold two whole pairs, and each grows from two characters to six: 8 + 4
    // + 4 = 16. A lone U+00C2 or U+00A0 stays.
    EXPECT_EQ(XmlValue_ReplaceNbsp(Text), 16);
    EXPECT_EQ(std::u16string(Text.GetText()), u"&nbsp;a\u00c2b\u00a0&nbsp;");
}

}  // namespace
