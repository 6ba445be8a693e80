/*
 * Exercises the small helpers that the rest of the provider builds on: percent coding, a growing
 * list of pointers, a token splitter, error names and text comparison. The tests are independent
 * of each other and need no registry values. Several helpers return memory that the caller has to
 * give back through the matching free routine, and the tests follow that pattern.
 */
#include "nptest.h"

#include <cstdlib>
#include <vector>

namespace {
using ToolkitTest = NpTest;

TEST_F(ToolkitTest, PercentCoding)
{
    struct Case {
        const char* Text;
        // Switch 0x1 leaves reserved characters such as the slash alone, and 0x2 spares the
        // backslash. Bytes from 0x80 up are coded one by one, so a two-byte UTF-8 character
        // becomes two groups.
        ULONG Switches;
        const char* Escaped;
    } Escapes[] = {
        {"a b/c", 0, "a%20b%2Fc"},
        {"a b/c", 0x1, "a%20b/c"},
        {"x\\y~z-_.", 0, "x%5Cy~z-_."},
        {"x\\y", 0x2, "x\\y"},
        {"!#$&'()*+,/:;=?@[]", 0x1, "!#$&'()*+,/:;=?@[]"},
        {"\xC3\xA4%", 0, "%C3%A4%25"},
    };
    for (const Case& C : Escapes) {
        char* Out = PlvNp_UrlEscape(C.Text, C.Switches);
        EXPECT_STREQ(Out, C.Escaped) << C.Text;
        PlvNp_Free(Out);
    }
    struct Unescape {
        const char* Text;
        // Here 0x1 has another meaning than in escaping: it turns a plus sign into a blank.
        ULONG Switches;
        const char* Plain;
    } Unescapes[] = {
        {"%41", 0, "A"},          {"ab%4", 0, "ab%4"},    {"%zz", 0, "zz"},      {"%%41", 0, "%41"},
        {"a+b", 0, "a+b"},        {"a+b", 0x1, "a b"},    {"%00x", 0, "0x"},     {"%4g", 0, "\x04"},
        {"100%", 0, "100%"},      {"%C3%A4", 0, "\xC3\xA4"},
    };
    // A percent sign with fewer than two characters behind it stays, as in "100%". Decoded text is
    // not decoded again: "%%41" ends as "%41", not as "A".
    for (const Unescape& C : Unescapes) {
        char* Out = PlvNp_UrlUnescape(C.Text, C.Switches);
        EXPECT_STREQ(Out, C.Plain) << C.Text;
        PlvNp_Free(Out);
    }
}

TEST_F(ToolkitTest, ListsOfPointersAndTokens)
{
    PlvNpList* List = PlvNp_NewList();
    std::vector<void*> Items;
    for (int i = 0; i < 10; i++) {
        // The elements come from malloc, and the test frees just the one it empties; the others
        // are left to PlvNp_ListFree.
        Items.push_back(malloc(4));
        ASSERT_EQ(PlvNp_ListAdd(List, Items.back()), S_OK);
    }
    EXPECT_EQ(List->Count, 10u);
    EXPECT_EQ(List->Capacity, 16u);
    // An emptied slot is taken by the next element.
    free(List->Items[1]);
    // The slot must be null after the free, both to mark it as empty and to keep the list from
    // holding a dead pointer.
    List->Items[1] = nullptr;
    void* Item = nullptr;
    // An empty slot within Count gives 1, which is not an error; an index equal to Count gives
    // E_INVALIDARG.
    EXPECT_EQ(PlvNp_ListGet(List, 1, &Item), 1);
    void* Next = malloc(4);
    ASSERT_EQ(PlvNp_ListAdd(List, Next), S_OK);
    EXPECT_EQ(PlvNp_ListGet(List, 1, &Item), S_OK);
    EXPECT_EQ(Item, Next);
    // Filling the gap leaves Count at 10, so the other elements keep their indexes.
    EXPECT_EQ(List->Count, 10u);
    EXPECT_EQ(PlvNp_ListGet(List, 10, &Item), E_INVALIDARG);
    EXPECT_EQ(PlvNp_ListGet(nullptr, 0, &Item), E_POINTER);
    PlvNp_ListFree(List);

    struct Case {
        const WCHAR* Text;
        std::vector<std::u16string> Tokens;
    } Cases[] = {
        {u"a; b;c", {u"a", u"b", u"c"}},
        {u" a;  b", {u" a", u"b"}},
        {u"", {}},
        {u"one", {u"one"}},
        {u"a;;b", {u"a", u"", u"b"}},
    };
    for (const Case& C : Cases) {
        PlvNpTokenList* Tokens = PlvNp_NewTokenList(C.Text, u';');
        std::vector<std::u16string> Seen;
        // Starts nonzero to enter the loop; PlvNp_NextToken sets it to 0 after the last token. The
        // other condition covers the empty text, which has no tokens. Blanks before the first
        // token are kept, those before later ones skipped.
        ULONG Cursor = 1;
        while (PlvNp_TokenListHasItems(Tokens) && Cursor != 0)
            Seen.push_back(PlvNp_NextToken(Tokens, &Cursor));
        EXPECT_EQ(Seen, C.Tokens) << Narrow(C.Text);
        PlvNp_FreeTokenList(Tokens);
    }
}

TEST_F(ToolkitTest, TextsAndNames)
{
    EXPECT_EQ(std::u16string(PlvNp_NetErrorName(1232)), u"ERROR_HOST_UNREACHABLE");
    EXPECT_EQ(std::u16string(PlvNp_NetErrorName(11004)), u"WSANO_DATA");
    EXPECT_EQ(std::u16string(PlvNp_NetErrorName(4242)), u"Code 4242");
    // Compares at most 6 characters without regard to case; a text that ends earlier gives a
    // nonzero result.
    EXPECT_EQ(PlvNp_PrefixCompare(u"\\\\plv@x", u"\\\\PLV@", 6), 0);
    EXPECT_EQ(PlvNp_PrefixCompare(u"\\\\PL", u"\\\\PLV@", 6), -1);
    WCHAR Domain[8], User[8];
    EXPECT_TRUE(PlvNp_SplitDomainUser(u"DOM\\bob", Domain, 8, User, 8));
    EXPECT_EQ(std::u16string(Domain) + u"|" + User, u"DOM|bob");
    // LONGDOMAIN has 10 characters and does not fit 8, so the split fails instead of cutting the
    // name.
    EXPECT_FALSE(PlvNp_SplitDomainUser(u"LONGDOMAIN\\bob", Domain, 8, User, 8));
    // The console's record holds the two texts within 512 bytes.
    std::u16string Half(127, u'x');
    // With a null after each text, 127 + 128 characters make 257 * 2 = 514 bytes, just over the
    // limit. The next call needs (0 + 127 + 2) * 2 = 258 and passes.
    EXPECT_FALSE(PlvNp_SendConsoleMessage(NULL, Half.c_str(), (Half + u"y").c_str()));
    EXPECT_TRUE(PlvNp_SendConsoleMessage(NULL, u"", Half.c_str()));
}
}
