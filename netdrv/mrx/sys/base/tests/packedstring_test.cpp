/*
 * Packs strings into one area behind a head of length and offset pairs and reads them back as
 * views. Each put call copies the text to the cursor, records where it went, adds a zero and moves
 * the cursor past it. Head and area share one pool block, which the test frees at the end.
 */
#include "packedstring.h"
#include "astring.h"
#include "pool.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class PackedStringTest : public PlvRootTest {};

// A record as the builders make it: a head of packed strings, then the area.
template <ULONG Count>
struct Record {
    PackedString Strings[Count];
};

}  // namespace

TEST_F(PackedStringTest, NarrowStringsFollowEachOtherWithOneZero)
{
    const std::vector<std::string> Texts = {"abc", "", "hello"};
    ULONG AreaSize = 0;
    for (const std::string& T : Texts)
        AreaSize += (ULONG)T.size() + 1;
    // The area needs 4 + 1 + 6 = 11 bytes for the three texts, and one more for the zero of the
    // missing string.
    auto* Head = (Record<4>*)Pool_Alloc(sizeof(Record<4>) + AreaSize + 1, PLV_TAG_MISC);
    ASSERT_NE(Head, nullptr);
    PCHAR Area = (PCHAR)(Head + 1);

    ULONG Cursor = 0;
    for (size_t i = 0; i < Texts.size(); i++) {
        AString Text{};
        ASSERT_TRUE(AString_Assign(&Text, Texts[i].c_str(), -1));
        PackedString_PutAString(&Text, &Head->Strings[i], Area, &Cursor);
        // The source can go at once because its characters have been copied into the area.
        AString_Free(&Text);
    }
    EXPECT_EQ(Cursor, 11u);
    // A missing string packs like an empty one.
    PackedString_PutAString(NULL, &Head->Strings[3], Area, &Cursor);

    struct Expect {
        USHORT Length;
        USHORT Offset;
    };
    // Each offset is the previous offset plus length plus one: 0, 0+3+1 = 4, 4+0+1 = 5, 5+5+1 =
    // 11.
    const Expect Pairs[] = {{3, 0}, {0, 4}, {5, 5}, {0, 11}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(Head->Strings[i].Length, Pairs[i].Length) << i;
        EXPECT_EQ(Head->Strings[i].Offset, Pairs[i].Offset) << i;
    }
    EXPECT_EQ(Cursor, 12u);
    EXPECT_EQ(std::string(Area, AreaSize), std::string("abc\0\0hello\0", 11));

    // Read back as a reader in user mode would: a zero after every string.
    for (size_t i = 0; i < Texts.size(); i++) {
        ANSI_STRING View;
        PackedString_GetAnsi(&View, &Head->Strings[i], Area);
        EXPECT_EQ(std::string(View.Buffer, View.Length), Texts[i]);
        // The terminator is there but not counted in MaximumLength.
        EXPECT_EQ(View.MaximumLength, View.Length);
        EXPECT_EQ(View.Buffer[View.Length], 0);
    }
    Pool_Free(Head);
}

TEST_F(PackedStringTest, WideStringsAreCountedInCharacters)
{
    const std::u16string Texts[] = {u"abc", u"de"};
    auto* Head = (Record<3>*)Pool_Alloc(sizeof(Record<3>) + (4 + 3 + 1) * sizeof(WCHAR), PLV_TAG_MISC);
    ASSERT_NE(Head, nullptr);
    PWCH Area = (PWCH)(Head + 1);

    ULONG Cursor = 0;
    for (int i = 0; i < 2; i++) {
        UNICODE_STRING Text = {(USHORT)(Texts[i].size() * 2), (USHORT)(Texts[i].size() * 2), (PWCH)Texts[i].data()};
        PackedString_PutUniStr(&Text, &Head->Strings[i], Area, &Cursor);
    }
    // Length is in bytes but Offset and the cursor are in characters: 3 characters take 6 bytes,
    // and the next string starts at 3+1 = 4.
    EXPECT_EQ(Head->Strings[0].Length, 6);
    EXPECT_EQ(Head->Strings[0].Offset, 0);
    EXPECT_EQ(Head->Strings[1].Length, 4);
    EXPECT_EQ(Head->Strings[1].Offset, 4);
    EXPECT_EQ(Cursor, 7u);
    // The second string starts at byte 8 of the area.
    EXPECT_EQ(memcmp((PUCHAR)Area + 8, u"de", 4), 0);
    PackedString_PutUniStr(NULL, &Head->Strings[2], Area, &Cursor);
    EXPECT_EQ(Head->Strings[2].Length, 0);
    EXPECT_EQ(Head->Strings[2].Offset, 7);
    EXPECT_EQ(Cursor, 8u);

    for (int i = 0; i < 3; i++) {
        UNICODE_STRING View;
        PackedString_GetUniStr(&View, &Head->Strings[i], Area);
        EXPECT_EQ(std::u16string(View.Buffer, View.Length / 2), i < 2 ? Texts[i] : u"");
        EXPECT_EQ(View.Buffer[View.Length / 2], 0);
    }
    Pool_Free(Head);
}
