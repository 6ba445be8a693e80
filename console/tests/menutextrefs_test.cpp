// The item and icon specifications of tray menu texts, by the class of
// the handle they name.
#include "console/menutextrefs.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class IconSpecTest : public PlvRootTest {};

TEST_F(IconSpecTest, IconSpecsByTheHandlesClass)
{
    // The number starts at 99, so an expected 99 means that the parser wrote none: "[Server-1]"
    // has no second part, and the Document entry has a file there. "[Collection-12|7]" gives 7,
    // and the LVClient entry with "@" gives a file and -2.
    struct Case {
        const char16_t* Text;
        int Result;
        const char16_t* Handle;
        const char16_t* File;
        int Value;
    } Cases[] = {
        {u"Open [Collection-12|7] now", 1, u"Collection-12", u"", 7},
        {u"[Document-3|C:\\icons\\doc.ico]", 1, u"Document-3", u"C:\\icons\\doc.ico", 99},
        {u"[LVClient|@C:\\Program Files\\x.exe]", 1, u"LVClient", u"C:\\Program Files\\x.exe", -2},
        {u"[LVClient|4]", 1, u"LVClient", u"", 4},
        {u"[Server-1]", 1, u"Server-1", u"", 99},
        {u"no brackets", 0, u"before", u"before", 99},
        {u"[open", 0, u"before", u"before", 99},
    };
    for (const Case& C : Cases) {
        WString Handle(u"before"), File(u"before");
        // A failed parse must leave both strings as they were, so those cases keep "before".
        // Successful cases start empty, so an expected empty File shows only that nothing was
        // stored in it.
        if (C.Result == 1) {
            Handle.Clear();
            File.Clear();
        }
        int Value = 99;
        EXPECT_EQ(ParseIconSpec(C.Text, (int)wcslen(C.Text), Handle, File, &Value), C.Result);
        EXPECT_EQ(std::u16string(Handle.GetText() != NULL ? Handle.GetText() : u""), C.Handle);
        EXPECT_EQ(std::u16string(File.GetText() != NULL ? File.GetText() : u""), C.File);
        EXPECT_EQ(Value, C.Value);
    }
    // Only the first length characters count.
    WString Handle, File;
    int Value = 0;
    // Five characters end the text at "ab[Se", so the closing bracket is not seen and the result
    // is that of "[open".
    EXPECT_EQ(ParseIconSpec(u"ab[Server-1]", 5, Handle, File, &Value), 0);
}

TEST_F(IconSpecTest, HandleSpecsAndHexBrackets)
{
    const WCHAR* Rest = nullptr;
    // The result tells the handle's class, 2 for a Collection and 3 for a Document. Rest points
    // behind the comma.
    EXPECT_EQ(ParseItemHandleSpec(u"Collection-4,Shown text", &Rest), 2);
    EXPECT_EQ(std::u16string(Rest), u"Shown text");
    EXPECT_EQ(ParseItemHandleSpec(u"Document-9", &Rest), 3);
    // Rest still pointed into the first text, so this shows that a specification without a comma
    // resets it.
    EXPECT_EQ(Rest, nullptr);
    DWORD Value = 0;
    // The length of 6 includes both brackets.
    EXPECT_EQ(ParseHexBracket(u"[1F40]", 6, &Value), 1);
    EXPECT_EQ(Value, 0x1F40u);
    Value = 5;
    EXPECT_EQ(ParseHexBracket(u"1F40", 4, &Value), 0);
    // Without brackets the digits are refused and the caller's value is kept.
    EXPECT_EQ(Value, 5u);
}
}
