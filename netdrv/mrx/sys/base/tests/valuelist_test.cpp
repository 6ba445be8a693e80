/*
 * Checks a list that is built from one text split at a separator, read by position, searched,
 * stepped through, extended and joined back into a text. The fixture holds the list in L and frees
 * it in TearDown, so a test that stops at a failed ASSERT does not leak it. Items and Joined turn
 * a list into standard types, so that whole results can be compared at once. Positions count from
 * 1 in ValueList_Get but from 0 in ValueList_Find.
 */
#include "buffers.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class ValueListTest : public PlvRootTest {
protected:
    // The list is freed before the base class tears down. L may be NULL here, which
    // ValueList_Delete accepts.
    void TearDown() override
    {
        ValueList_Delete(L);
        PlvRootTest::TearDown();
    }
    // A test that deletes the list itself must reset this or assign a new list, or TearDown would
    // free it a second time.
    ValueList* L = NULL;
};

std::vector<std::string> Items(ValueList* List)
{
    std::vector<std::string> Out;
    for (LONG N = 1; N <= List->Count; N++) {
        PCSTR Item = ValueList_Get(List, N);
        // A missing item shows up as "<null>" in the comparison; building a std::string from NULL
        // would be undefined.
        Out.push_back(Item != NULL ? Item : "<null>");
    }
    return Out;
}

std::string Joined(ValueList* List)
{
    PCHAR Text = NULL;
    EXPECT_EQ(ValueList_Join(List, &Text), S_OK);
    std::string Out = Text != NULL ? Text : "<null>";
    // The joined text is a pool block that belongs to the caller.
    Pool_Free(Text);
    return Out;
}

// Joined can differ from Text, because joining puts one blank after each separator however the
// input was spaced.
struct ParseCase {
    CHAR Separator;
    const char* Text;
    std::vector<std::string> Items;
    const char* Joined;
};

// Empty items are kept, so three separators give four of them, but an empty text gives none at
// all. Blanks at the end of an item stay.
TEST_F(ValueListTest, SplitsAtTheSeparatorAndJoinsWithSeparatorAndBlank)
{
    const ParseCase Cases[] = {
        {',', "a, b,,c", {"a", "b", "", "c"}, "a, b, , c"},
        {',', "", {}, ""},
        {',', "single", {"single"}, "single"},
        {';', "x; y;z", {"x", "y", "z"}, "x; y; z"},
        {';', "a,b", {"a,b"}, "a,b"},
        {',', ",a", {"", "a"}, ", a"},
        {',', "a,", {"a", ""}, "a, "},
        {',', ",,,", {"", "", "", ""}, ", , , "},
        // Only items after a separator lose their leading blanks.
        {',', "  lead,   tail ", {"  lead", "tail "}, "  lead, tail "},
        {',', "winword.exe, excel.exe, POWERPNT.EXE", {"winword.exe", "excel.exe", "POWERPNT.EXE"},
         "winword.exe, excel.exe, POWERPNT.EXE"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        L = ValueList_New(C.Separator, C.Text);
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(L->Separator, C.Separator);
        EXPECT_EQ(L->Blank, ' ');
        EXPECT_EQ(L->Count, (LONG)C.Items.size());
        EXPECT_EQ(ValueList_HasItems(L), !C.Items.empty());
        EXPECT_EQ(Items(L), C.Items);
        EXPECT_EQ(Joined(L), C.Joined);
        ValueList_Delete(L);
        L = NULL;
    }
}

TEST_F(ValueListTest, ListWithoutTextHasNoItems)
{
    L = ValueList_New(',', NULL);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Data, nullptr);
    EXPECT_EQ(L->Count, 0);
    EXPECT_FALSE(ValueList_HasItems(L));
    EXPECT_FALSE(ValueList_HasItems(NULL));
    EXPECT_EQ(ValueList_Get(L, 1), nullptr);
    EXPECT_EQ(ValueList_Find(L, "a", 0), -1);
    EXPECT_EQ(Joined(L), "");
}

TEST_F(ValueListTest, GetCountsFromOneAndFindFromZero)
{
    L = ValueList_New(',', "Alpha, beta,GAMMA");
    ASSERT_NE(L, nullptr);
    // With three items the valid positions are 1 to 3, so 0 and 4 are the nearest ones outside.
    for (LONG N : {-1, 0, 4})
        EXPECT_EQ(ValueList_Get(L, N), nullptr) << N;
    EXPECT_EQ(ValueList_Get(NULL, 1), nullptr);
    EXPECT_STREQ(ValueList_Get(L, 1), "Alpha");

    // Any ExactCase other than 0 asks for the exact case, as the 7 shows. " beta" is not found
    // because the blank was dropped when the text was split.
    struct {
        const char* Text;
        ULONG ExactCase;
        LONG Index;
    } Cases[] = {
        {"Alpha", 1, 0}, {"alpha", 0, 0}, {"alpha", 1, -1}, {"beta", 1, 1},  {"gamma", 0, 2},
        {"gamma", 7, -1}, {" beta", 0, -1}, {"delta", 0, -1}, {"", 0, -1},   {NULL, 0, -1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text != NULL ? C.Text : "NULL");
        EXPECT_EQ(ValueList_Find(L, C.Text, C.ExactCase), C.Index);
    }
    EXPECT_EQ(ValueList_Find(NULL, "Alpha", 0), -1);
}

// The cursor is the position to read next. Reading item 3 of 3 sets it to 0, and a call at 0
// returns NULL and moves it to 1. A full round therefore takes four calls, with the NULL marking
// its end.
TEST_F(ValueListTest, NextWrapsAfterTheLastItem)
{
    L = ValueList_New(';', "one;two;three");
    ASSERT_NE(L, nullptr);
    LONG Cursor = 1;
    std::vector<std::string> Seen;
    for (int i = 0; i < 3; i++) {
        PCSTR Item = ValueList_Next(L, &Cursor);
        ASSERT_NE(Item, nullptr);
        Seen.push_back(Item);
    }
    EXPECT_EQ(Seen, (std::vector<std::string>{"one", "two", "three"}));
    // The cursor stood at Count: it wrapped to 0, which names no item.
    EXPECT_EQ(Cursor, 0);
    EXPECT_EQ(ValueList_Next(L, &Cursor), nullptr);
    EXPECT_EQ(Cursor, 1);
    EXPECT_STREQ(ValueList_Next(L, &Cursor), "one");
    EXPECT_EQ(Cursor, 2);
    EXPECT_EQ(ValueList_Next(NULL, &Cursor), nullptr);
}

TEST_F(ValueListTest, JoinToBufferNeedsRoomForTheTerminator)
{
    L = ValueList_New(',', "ab,cd");
    ASSERT_NE(L, nullptr);
    const std::string Expected = "ab, cd";
    char Buffer[32];
    // "ab, cd" has 6 characters and needs 7 bytes with the terminator, so 6 is the largest size
    // that fails.
    struct {
        ULONG Size;
        HRESULT Result;
    } Cases[] = {{0, E_INVALIDARG}, {6, E_INVALIDARG}, {7, S_OK}, {32, S_OK}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Size);
        std::memset(Buffer, 'X', sizeof(Buffer));
        ULONG Size = C.Size;
        EXPECT_EQ(ValueList_JoinToBuffer(L, Buffer, &Size), C.Result);
        if (C.Result == S_OK) {
            // Size goes in as the capacity and comes out as the bytes written, terminator
            // included. On failure both it and the buffer stay as they were.
            EXPECT_EQ(Size, Expected.size() + 1);
            EXPECT_STREQ(Buffer, Expected.c_str());
            // Nothing is written behind the terminator, even if the buffer is larger.
            EXPECT_EQ(Buffer[Size], 'X');
        } else {
            EXPECT_EQ(Size, C.Size);
            EXPECT_EQ(Buffer[0], 'X');
        }
    }

    // No list: the buffer is cleared and nothing is reported written.
    std::memset(Buffer, 'X', sizeof(Buffer));
    ULONG Size = sizeof(Buffer);
    EXPECT_EQ(ValueList_JoinToBuffer(NULL, Buffer, &Size), S_OK);
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(std::string(Buffer, sizeof(Buffer)), std::string(sizeof(Buffer), '\0'));

    // A list without items still needs one byte for the terminator and reports it, whereas a NULL
    // list reports 0.
    ValueList Empty = {NULL, 0, ',', ' ', {0, 0}};
    Size = 1;
    EXPECT_EQ(ValueList_JoinToBuffer(&Empty, Buffer, &Size), S_OK);
    EXPECT_EQ(Size, 1u);
    EXPECT_EQ(Buffer[0], 0);
    EXPECT_EQ(ValueList_JoinToBuffer(L, Buffer, NULL), E_POINTER);
}

TEST_F(ValueListTest, AppendAddsALastItem)
{
    struct {
        const char* Text;
        std::vector<std::string> Items;
    } Cases[] = {
        {"a, b", {"a", "b", "new"}},
        {NULL, {"new"}},
        // An empty text holds no item: the appended one becomes the first.
        {"", {"new"}},
        {"a,", {"a", "", "new"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text != NULL ? C.Text : "NULL");
        L = ValueList_New(',', C.Text);
        ASSERT_NE(L, nullptr);
        // The result is 1 if the item was added and 0 if not.
        EXPECT_EQ(ValueList_Append(L, "new"), 1u);
        EXPECT_EQ(Items(L), C.Items);
        // Find counts from zero, so the appended item is at the number of items less one.
        EXPECT_EQ(ValueList_Find(L, "NEW", 0), (LONG)C.Items.size() - 1);
        ValueList_Delete(L);
        L = NULL;
    }
    L = ValueList_New(',', "x");
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(ValueList_Append(L, "y"), 1u);
    // Appending does not look for duplicates; the same text may appear twice.
    ASSERT_EQ(ValueList_Append(L, "y"), 1u);
    EXPECT_EQ(Joined(L), "x, y, y");
    EXPECT_EQ(ValueList_Append(L, NULL), 0u);
    EXPECT_EQ(ValueList_Append(NULL, "z"), 0u);
}

TEST_F(ValueListTest, RemoveChangesNothing)
{
    L = ValueList_New(',', "a,b");
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(ValueList_Remove(L, "a"), 0u);
    EXPECT_EQ(Items(L), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ValueListTest, ClearDropsTheItems)
{
    L = ValueList_New(',', "a,b");
    ASSERT_NE(L, nullptr);
    // Clearing drops the text and the count but keeps the list itself and its separator.
    ValueList_Clear(L);
    EXPECT_EQ(L->Data, nullptr);
    EXPECT_EQ(L->Count, 0);
    EXPECT_EQ(L->Separator, ',');
    ValueList_Clear(NULL);
    ValueList_Delete(NULL);
}

TEST_F(ValueListTest, FromWideConvertsToTheAnsiCodePage)
{
    // The accented letter becomes the single byte 0xE9, so the items are ANSI text and not UTF-8.
    L = ValueList_FromWide(',', u"caf\u00e9.exe, WORD.EXE");
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(Items(L), (std::vector<std::string>{"caf\xe9.exe", "WORD.EXE"}));
    EXPECT_EQ(ValueList_Find(L, "word.exe", 0), 1);
    ValueList_Delete(L);
    L = ValueList_FromWide(';', u"");
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Count, 0);
}

TEST_F(ValueListTest, ShortMemoryGivesNoListAndKeepsTheOldOne)
{
    NtTest_FailAllocations(1);
    EXPECT_EQ(ValueList_New(',', "a,b"), nullptr);
    NtTest_FailAllocations(1);
    EXPECT_EQ(ValueList_FromWide(',', u"a,b"), nullptr);

    L = ValueList_New(',', "a,b");
    ASSERT_NE(L, nullptr);
    NtTest_FailAllocations(1);
    // A failed append must leave the old items readable, so the old text can't be released before
    // the new memory is there.
    EXPECT_EQ(ValueList_Append(L, "c"), 0u);
    EXPECT_EQ(Items(L), (std::vector<std::string>{"a", "b"}));
    PCHAR Text = NULL;
    NtTest_FailAllocations(1);
    EXPECT_EQ(ValueList_Join(L, &Text), PLV_E_NO_MEMORY);
    // The output stays NULL on failure, so there is nothing for the caller to free.
    EXPECT_EQ(Text, nullptr);
    EXPECT_EQ(ValueList_Join(NULL, &Text), E_POINTER);
}

} // namespace
