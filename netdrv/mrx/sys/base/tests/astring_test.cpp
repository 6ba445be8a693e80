/*
 * Exercises counted narrow and wide string records, plus the helpers built on them: conversion,
 * append, printf-style formatting, GUID text, search, trimming and name/value pairs. A record is
 * an ANSI_STRING or UNICODE_STRING followed by an Owned flag, and that flag decides whether
 * AString_Free releases the buffer or leaves it alone. Tests build records with the fill helpers
 * or the assign calls, run an operation, then compare the text or a Snapshot of all four fields.
 * Snapshots taken before a failing call show that the record, including its buffer address, was
 * left as it was. Owned results are freed inside each test, since leaks are checked too.
 */
#include "astring.h"
#include "buffers.h"
#include "pool.h"
#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class AStringTest : public PlvRootTest {};

// Length is in bytes, so it is divided by the character size: 12 bytes give 6 characters. Building
// from the count rather than a terminator also keeps views readable that have no terminator.
std::u16string Text(const UString& S)
{
    return std::u16string(S.Buffer, S.Length / sizeof(WCHAR));
}

// Copies the fields of a record by value so that they can be compared after the record changes.
// Buffer is held as an address, not as text, so a reallocation with identical contents still
// counts as a difference.
struct Snapshot {
    USHORT Length;
    USHORT MaximumLength;
    PVOID Buffer;
    UCHAR Owned;
    bool operator==(const Snapshot&) const = default;
};

// A template because narrow and wide records differ in the type of Buffer; the cast to PVOID gives
// both the same Snapshot form.
template <typename Record>
Snapshot Snap(const Record& S)
{
    return {S.Length, S.MaximumLength, (PVOID)S.Buffer, S.Owned};
}

// An owned record of Count 'x' bytes.
AString Filled(ULONG Count)
{
    std::string Bytes(Count, 'x');
    AString S{};
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(AString_Assign(&S, Bytes.data(), (LONG)Count));
    return S;
}

// Count is in characters, not bytes: 2 gives Length 4 and MaximumLength 6, with the terminator
// included. The caller owns the returned record and must free it.
UString FilledWide(ULONG Count)
{
    std::u16string Chars(Count, u'x');
    UString S{};
    EXPECT_TRUE(UString_Assign(&S, Chars.data(), (LONG)Count));
    return S;
}

// Runs the size estimate on a real argument list and expects it to succeed. The arguments are not
// type-checked, so each call must pass exactly what its format reads.
AStringFormatSizes Estimate(PCSTR Format, ...)
{
    AStringFormatSizes Sizes{};
    va_list Args;
    va_start(Args, Format);
    EXPECT_TRUE(AString_GetFormatLength(Format, Args, &Sizes)) << Format;
    va_end(Args);
    return Sizes;
}

// Returns the outcome without an expectation of its own, so that refused formats can be tested;
// Estimate would report those as failures.
BOOLEAN CanEstimate(PCSTR Format, ...)
{
    AStringFormatSizes Sizes{};
    va_list Args;
    va_start(Args, Format);
    BOOLEAN Result = AString_GetFormatLength(Format, Args, &Sizes);
    va_end(Args);
    return Result;
}

}  // namespace

TEST_F(AStringTest, RecordsAreCountedKernelStrings)
{
    AString A{};
    ASSERT_TRUE(AString_Assign(&A, "abc", -1));
    PANSI_STRING View = &A;
    // The kernel string has to sit at offset 0, because a record pointer is passed straight to Rtl
    // functions below.
    EXPECT_EQ((PVOID)View, (PVOID)&A);
    // On 64-bit the counted string takes 16 bytes: two USHORTs, 4 bytes of padding and an 8-byte
    // pointer. Owned comes directly after it.
    EXPECT_EQ((PUCHAR)&A.Owned - (PUCHAR)&A, 16);
    ANSI_STRING Other;
    RtlInitAnsiString(&Other, "abc");
    EXPECT_EQ(RtlCompareString(&A, &Other, FALSE), 0);
    AString_Free(&A);

    UString U{};
    ASSERT_TRUE(UString_Assign(&U, u"abc", -1));
    UNICODE_STRING Wide;
    RtlInitUnicodeString(&Wide, u"abc");
    EXPECT_TRUE(RtlEqualUnicodeString(&U, &Wide, FALSE));
    AString_Free(&U);
}

TEST_F(AStringTest, LifetimeAndMoves)
{
    AString Array[3];
    // A nonzero Length beforehand makes it visible that AString_InitArray really clears each
    // record.
    for (AString& S : Array)
        S.Length = 7;
    AString_InitArray(Array, 3);
    for (const AString& S : Array)
        EXPECT_EQ(Snap(S), (Snapshot{0, 0, nullptr, 0}));
    ASSERT_TRUE(AString_Assign(&Array[1], "one", -1));
    // The result counts the records walked, not the buffers released: only Array[1] holds text,
    // yet 3 is expected.
    EXPECT_EQ(AString_FreeArray(Array, 3), 3u);
    EXPECT_EQ(Snap(Array[1]), (Snapshot{0, 0, nullptr, 0}));

    // Freeing a view leaves it alone.
    char Stack[] = "view";
    AString View{};
    View.Buffer = Stack;
    View.Length = 4;
    View.MaximumLength = 5;
    AString_Free(&View);
    EXPECT_EQ(Snap(View), (Snapshot{4, 5, Stack, 0}));
    // AString_Free is called with both narrow and wide records, so the cast gives the NULL a
    // record type.
    AString_Free((AString*)NULL);
    AString_Init((AString*)NULL);

    // Move hands over the buffer but not the Owned flag.
    AString From{};
    ASSERT_TRUE(AString_Assign(&From, "moved", -1));
    PCHAR Buffer = From.Buffer;
    AString To{};
    EXPECT_EQ(AString_Move(&From, &To), 1);
    EXPECT_EQ(Snap(From), (Snapshot{0, 0, nullptr, 0}));
    EXPECT_EQ(Snap(To), (Snapshot{5, 6, Buffer, 0}));
    // View does not own its buffer, so there is nothing to hand over and the move returns 0.
    EXPECT_EQ(AString_Move(&View, &From), 0);
    // To has the buffer but Owned is 0, so AString_Free would treat it as a view and leak the
    // block. It has to go back to the pool directly.
    Pool_Free(To.Buffer);

    UString WideFrom{};
    ASSERT_TRUE(UString_Assign(&WideFrom, u"w", -1));
    UString WideTo{};
    // Unlike AString_Move, this variant sets Owned on the target, so the ordinary AString_Free
    // below is enough.
    EXPECT_EQ(AString_MoveOwned(&WideFrom, &WideTo), 1);
    EXPECT_EQ(WideTo.Owned, 1);
    EXPECT_EQ(Text(WideTo), u"w");
    EXPECT_EQ(AString_MoveOwned((UString*)NULL, &WideTo), 0);
    AString_Free(&WideTo);

    UNICODE_STRING Source;
    RtlInitUnicodeString(&Source, u"source");
    UString Viewed{};
    // Set beforehand to prove that UniStr_View clears it. Were it left at 1, a later free would
    // try to release a buffer that belongs to Source.
    Viewed.Owned = 1;
    UniStr_View(&Viewed, &Source);
    EXPECT_EQ(Snap(Viewed), (Snapshot{12, 14, Source.Buffer, 0}));
    UniStr_View(NULL, &Source);

    // Delete frees the holding record too (checked by the leak detector).
    auto* Held = (AString*)Pool_Alloc(sizeof(AString), PLV_TAG_MISC);
    ASSERT_NE(Held, nullptr);
    ASSERT_TRUE(AString_Assign(Held, "held", -1));
    AString_Delete(Held);
    auto* HeldWide = (UString*)Pool_Alloc(sizeof(UString), PLV_TAG_MISC);
    ASSERT_NE(HeldWide, nullptr);
    ASSERT_TRUE(UString_Assign(HeldWide, u"held", -1));
    AString_Delete(HeldWide);
    AString_Delete(NULL);
}

TEST_F(AStringTest, Reserve)
{
    struct Case {
        LONG Size;
        bool Ok;
    };
    // 65535 is the largest size a USHORT MaximumLength can hold; zero and negative sizes are
    // refused.
    for (Case C : std::vector<Case>{{1, true}, {100, true}, {65535, true}, {0, false}, {-1, false}}) {
        AString S{};
        // A stale length, which a successful reserve must reset to 0 because the new buffer holds
        // no text yet.
        S.Length = 3;
        PCHAR Buffer = AString_Reserve(&S, C.Size);
        EXPECT_EQ(Buffer != NULL, C.Ok) << C.Size;
        if (C.Ok) {
            // MaximumLength is exactly the requested size, so the caller must count the terminator
            // in: a reserve of 100 leaves room for 99 characters of text.
            EXPECT_EQ(Snap(S), (Snapshot{0, (USHORT)C.Size, Buffer, 1}));
            EXPECT_EQ(Buffer[C.Size - 1], 0);
        } else {
            EXPECT_EQ(S.Buffer, nullptr);
        }
        AString_Free(&S);
    }

    UString W{};
    // The wide size counts characters, so 4 gives a MaximumLength of 8 bytes.
    PWCH Wide = UString_Reserve(&W, 4);
    ASSERT_NE(Wide, nullptr);
    EXPECT_EQ(Snap(W), (Snapshot{0, 8, Wide, 1}));
    AString_Free(&W);
    EXPECT_EQ(UString_Reserve(&W, 0), nullptr);

    // Sizes past the 16-bit MaximumLength fail and leave the record alone.
    AString Kept = Filled(2);
    Snapshot Before = Snap(Kept);
    // Stored in 16 bits, 65536 would become 0, so it must be refused before the old buffer is
    // given up.
    EXPECT_EQ(AString_Reserve(&Kept, 65536), nullptr);
    EXPECT_EQ(Snap(Kept), Before);
    AString_Free(&Kept);
    UString KeptWide = FilledWide(2);
    Before = Snap(KeptWide);
    // 32768 characters are 65536 bytes, one more than 16 bits can express; 32767 characters, or
    // 65534 bytes, are the most that fit.
    EXPECT_EQ(UString_Reserve(&KeptWide, 32768), nullptr);
    EXPECT_EQ(Snap(KeptWide), Before);
    ASSERT_NE(UString_Reserve(&W, 32767), nullptr);
    EXPECT_EQ(W.MaximumLength, 65534);
    AString_Free(&W);
    AString_Free(&KeptWide);
}

TEST_F(AStringTest, AssignNarrowAndWideCopies)
{
    AString S{};
    S.Length = 9;
    // A NULL source counts as empty text: the call succeeds, ignores the count and clears the
    // stale Length without allocating.
    EXPECT_TRUE(AString_Assign(&S, NULL, 5));
    EXPECT_EQ(Snap(S), (Snapshot{0, 0, nullptr, 0}));

    // The count limits the copy to 3 characters, and MaximumLength becomes 3 + 1 for the
    // terminator that is added.
    ASSERT_TRUE(AString_Assign(&S, "abcdef", 3));
    EXPECT_EQ(Text(S), "abc");
    EXPECT_EQ(S.MaximumLength, 4);
    EXPECT_EQ(S.Buffer[3], 0);
    EXPECT_EQ(S.Owned, 1);
    AString_Free(&S);
    // A count of -1 means measure up to the terminator; -2 has no such meaning and fails.
    EXPECT_FALSE(AString_Assign(&S, "abc", -2));
    EXPECT_FALSE(AString_Assign(NULL, "abc", -1));

    ANSI_STRING View;
    RtlInitAnsiString(&View, "view");
    ASSERT_TRUE(AString_AssignAnsi(&S, &View));
    EXPECT_EQ(Text(S), "view");
    // Different addresses show that the text was copied, so the record does not depend on the
    // lifetime of the view.
    EXPECT_NE(S.Buffer, View.Buffer);
    AString_Free(&S);
    EXPECT_FALSE(AString_AssignAnsi(&S, NULL));

    // TakeAnsi leaves the target's Owned as it was: the caller frees the copy.
    AString Target{};
    ASSERT_TRUE(AString_TakeAnsi(&View, &Target));
    EXPECT_EQ(Text(Target), "view");
    EXPECT_EQ(Target.Owned, 0);
    Pool_Free(Target.Buffer);
    EXPECT_FALSE(AString_TakeAnsi(NULL, &Target));

    UString U{};
    U.Length = 4;
    EXPECT_TRUE(UString_Assign(&U, NULL, 3));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));
    ASSERT_TRUE(UString_Assign(&U, u"wide text", 4));
    EXPECT_EQ(Text(U), u"wide");
    // Four characters take 8 bytes and the wide terminator 2 more.
    EXPECT_EQ(U.MaximumLength, 10);
    EXPECT_EQ(U.Buffer[4], 0);
    AString_Free(&U);

    // A NULL view empties the record and fails.
    U.Length = 2;
    EXPECT_FALSE(UString_AssignUniStr(&U, NULL));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));
    UNICODE_STRING WideView;
    RtlInitUnicodeString(&WideView, u"name");
    ASSERT_TRUE(UString_AssignUniStr(&U, &WideView));
    EXPECT_EQ(Text(U), u"name");
    AString_Free(&U);
}

TEST_F(AStringTest, AnsiCodePageConversions)
{
    struct Case {
        std::u16string Wide;
        std::string Ansi;
    };
    // The narrow bytes are in code page 1252, where the euro sign is 0x80 and the trademark sign
    // 0x99. Each character here maps to one byte, which the MaximumLength checks below rely on.
    const std::vector<Case> Cases = {
        {u"", ""},
        {u"plain", "plain"},
        {u"caf\u00e9 \u20ac\u2122", "caf\xe9 \x80\x99"},
        {u"\u00fc\u00df\u0178", "\xfc\xdf\x9f"},
    };
    for (const Case& C : Cases) {
        AString A{};
        ASSERT_TRUE(AString_AssignWide(&A, C.Wide.c_str(), -1));
        EXPECT_EQ(Text(A), C.Ansi);
        EXPECT_EQ(A.MaximumLength, C.Wide.size() + 1);
        EXPECT_EQ(A.Buffer[A.Length], 0);
        AString_Free(&A);

        // MaximumLength equals Length, so the view promises no terminator and the conversion has
        // to go by the count.
        UNICODE_STRING View = {(USHORT)(C.Wide.size() * 2), (USHORT)(C.Wide.size() * 2), (PWCH)C.Wide.data()};
        ASSERT_TRUE(AString_AssignUniStr(&A, &View));
        EXPECT_EQ(Text(A), C.Ansi);
        AString_Free(&A);

        UString U{};
        ASSERT_TRUE(UString_AssignAnsi(&U, C.Ansi.c_str(), -1));
        EXPECT_EQ(Text(U), C.Wide);
        EXPECT_EQ(U.MaximumLength, C.Ansi.size() * 2 + 2);
        AString_Free(&U);
    }

    // Unmappable characters become '?' and the text stands.
    AString A{};
    ASSERT_TRUE(AString_AssignWide(&A, u"a\u4e2db", -1));
    EXPECT_EQ(Text(A), "a?b");
    AString_Free(&A);
    // NULL is again a successful empty assignment for a plain pointer, while a NULL counted string
    // two lines down is a failure.
    EXPECT_TRUE(AString_AssignWide(&A, NULL, 3));
    EXPECT_EQ(Snap(A), (Snapshot{0, 0, nullptr, 0}));
    EXPECT_FALSE(AString_AssignUniStr(&A, NULL));

    // A given count is used as it is: the source needs no terminator.
    char Unterminated[3] = {'a', '\xe9', 'c'};
    UString U{};
    ASSERT_TRUE(UString_AssignAnsi(&U, Unterminated, 3));
    EXPECT_EQ(Text(U), u"a\u00e9c");
    AString_Free(&U);
    EXPECT_TRUE(UString_AssignAnsi(&U, NULL, 2));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));

    // Into a caller's buffer, cleared first.
    WCHAR Buffer[8];
    // A visible filler, so the comparison below shows the whole buffer was cleared and not just
    // one terminator written.
    for (WCHAR& W : Buffer)
        W = u'#';
    ANSI_STRING Source;
    RtlInitAnsiString(&Source, "ab\x80");
    // The result is in bytes: three characters give 6, without the terminator.
    EXPECT_EQ(AString_ToWideBuffer(&Source, Buffer, 8), 6u);
    EXPECT_EQ(std::u16string(Buffer, 8), std::u16string(u"ab\u20ac\0\0\0\0\0", 8));
    EXPECT_EQ(AString_ToWideBuffer(&Source, Buffer, 3), 0u);    // no room for the terminator
    ANSI_STRING Empty = {0, 0, NULL};
    EXPECT_EQ(AString_ToWideBuffer(&Empty, Buffer, 8), 0u);
    EXPECT_EQ(AString_ToWideBuffer(&Source, Buffer, 0), 0u);
    // The 0 results do not tell causes apart: empty source, no room, zero capacity and NULL buffer
    // look the same to a caller.
    EXPECT_EQ(AString_ToWideBuffer(&Source, NULL, 8), 0u);
}

TEST_F(AStringTest, Utf8Conversions)
{
    struct Case {
        std::u16string Wide;
        std::string Utf8;
    };
    // Sizes differ between the two forms: the third row is 2 characters but 2 + 3 = 5 bytes, and
    // the surrogate pair is 2 characters for 4 bytes. The literals are split before "b" because it
    // is a hex digit and would otherwise be read as part of the escape.
    const std::vector<Case> Cases = {
        {u"", ""},
        {u"ascii", "ascii"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},    // a surrogate pair
    };
    for (const Case& C : Cases) {
        AString A{};
        ASSERT_TRUE(AString_AssignWideUtf8(&A, C.Wide.c_str(), -1));
        EXPECT_EQ(Text(A), C.Utf8);
        // Capacity follows the converted size, not the source count: the third row needs 5 + 1 = 6
        // bytes although it has only 2 wide characters.
        EXPECT_EQ(A.MaximumLength, C.Utf8.size() + 1);
        EXPECT_EQ(A.Owned, 1);
        AString_Free(&A);

        UNICODE_STRING WideView = {(USHORT)(C.Wide.size() * 2), (USHORT)(C.Wide.size() * 2), (PWCH)C.Wide.data()};
        ASSERT_TRUE(AString_AssignUniStrUtf8(&A, &WideView));
        EXPECT_EQ(Text(A), C.Utf8);
        AString_Free(&A);

        UString U{};
        ASSERT_TRUE(UString_AssignUtf8(&U, C.Utf8.c_str(), -1));
        EXPECT_EQ(Text(U), C.Wide);
        // The last row is 6 bytes of UTF-8 but 4 wide characters, so its capacity is 4 * 2 + 2 =
        // 10 bytes.
        EXPECT_EQ(U.MaximumLength, C.Wide.size() * 2 + 2);
        EXPECT_EQ(U.Buffer[U.Length / 2], 0);
        AString_Free(&U);

        ANSI_STRING View = {(USHORT)C.Utf8.size(), (USHORT)C.Utf8.size(), (PCHAR)C.Utf8.data()};
        ASSERT_TRUE(UString_AssignUtf8UniStr(&U, &View));
        EXPECT_EQ(Text(U), C.Wide);
        AString_Free(&U);
    }

    // Replaced characters are accepted: a lone surrogate, an invalid byte.
    AString A{};
    // 0xD800 is the first half of a surrogate pair with no second half. It is converted to U+FFFD,
    // which is EF BF BD in UTF-8.
    const WCHAR Lone[] = {u'a', 0xD800, u'b', 0};
    ASSERT_TRUE(AString_AssignWideUtf8(&A, Lone, -1));
    EXPECT_EQ(Text(A), "a\xef\xbf\xbd" "b");
    AString_Free(&A);
    UString U{};
    ASSERT_TRUE(UString_AssignUtf8(&U, "a\xff" "b", -1));
    EXPECT_EQ(Text(U), u"a\ufffdb");
    AString_Free(&U);

    // NULL sources: an empty record (1), an owned empty text, or 0.
    A.Length = 1;
    EXPECT_TRUE(AString_AssignWideUtf8(&A, NULL, -1));
    EXPECT_EQ(Snap(A), (Snapshot{0, 0, nullptr, 0}));
    // Here NULL yields an allocated one-byte block holding just the terminator, whereas
    // AString_AssignWideUtf8 above leaves no buffer at all. This record therefore has to be freed.
    ASSERT_TRUE(AString_AssignUniStrUtf8(&A, NULL));
    EXPECT_EQ(A.Length, 0);
    EXPECT_EQ(A.MaximumLength, 1);
    EXPECT_EQ(A.Owned, 1);
    EXPECT_EQ(A.Buffer[0], 0);
    AString_Free(&A);
    EXPECT_TRUE(UString_AssignUtf8(&U, NULL, 4));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));
    U.Length = 2;
    EXPECT_FALSE(UString_AssignUtf8UniStr(&U, NULL));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));
    ANSI_STRING Empty = {0, 0, NULL};
    // An empty counted string is not the same as a NULL one: it succeeds and gives an owned block
    // of 2 bytes for the terminator.
    ASSERT_TRUE(UString_AssignUtf8UniStr(&U, &Empty));
    EXPECT_EQ(U.Length, 0);
    EXPECT_EQ(U.MaximumLength, 2);
    EXPECT_EQ(U.Owned, 1);
    AString_Free(&U);
}

TEST_F(AStringTest, AppendInPlaceOrExactFit)
{
    AString S{};
    PCHAR Reserved = AString_Reserve(&S, 10);
    ASSERT_NE(Reserved, nullptr);
    ASSERT_TRUE(AString_Append(&S, "abc", -1));
    // 3 + 6 characters plus a terminator make exactly 10, so the reserved block is still large
    // enough and its address must not change.
    ASSERT_TRUE(AString_Append(&S, "defghi", 6));
    EXPECT_EQ(S.Buffer, Reserved);
    EXPECT_EQ(Text(S), "abcdefghi");
    EXPECT_EQ(S.MaximumLength, 10);
    // Exactly up to MaximumLength leaves no room for the terminator.
    ASSERT_TRUE(AString_Append(&S, "j", 1));
    EXPECT_NE(S.Buffer, Reserved);
    EXPECT_EQ(Text(S), "abcdefghij");
    EXPECT_EQ(S.MaximumLength, 11);
    EXPECT_EQ(S.Buffer[10], 0);
    EXPECT_TRUE(AString_Append(&S, NULL, 4));
    EXPECT_EQ(Text(S), "abcdefghij");

    // Appending a text to itself while it grows.
    ASSERT_TRUE(AString_AppendAString(&S, &S));
    EXPECT_EQ(Text(S), "abcdefghijabcdefghij");
    EXPECT_FALSE(AString_AppendAString(&S, NULL));
    AString_Free(&S);

    // Onto an empty record: an exact-fit owned block.
    ASSERT_TRUE(AString_Append(&S, "", 0));
    EXPECT_EQ(Snap(S).MaximumLength, 1);
    EXPECT_EQ(S.Owned, 1);
    AString_Free(&S);

    // A view with spare room takes the text in place and stays a view; one
    // without room gets an owned copy and its buffer is not freed.
    char Stack[8] = {'a', 'b', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    AString View{};
    View.Buffer = Stack;
    View.Length = 2;
    View.MaximumLength = 8;
    // 2 + 2 characters and a terminator need 5 of the 8 bytes, so the stack buffer is used.
    ASSERT_TRUE(AString_Append(&View, "cd", 2));
    EXPECT_EQ(View.Buffer, Stack);
    EXPECT_EQ(View.Owned, 0);
    // The filler after the text is gone, so the spare room up to MaximumLength is zeroed and not
    // only the byte after "abcd".
    EXPECT_EQ(std::string(Stack, 8), std::string("abcd\0\0\0\0", 8));
    // 4 + 4 characters and a terminator need 9 bytes, one more than the view has.
    ASSERT_TRUE(AString_Append(&View, "efgh", 4));
    EXPECT_NE(View.Buffer, Stack);
    EXPECT_EQ(View.Owned, 1);
    EXPECT_EQ(Text(View), "abcdefgh");
    AString_Free(&View);

    UString U{};
    PWCH WideReserved = UString_Reserve(&U, 4);
    // Three characters and the terminator fill the 8 reserved bytes exactly; the next append needs
    // 10 and has to move.
    ASSERT_TRUE(UString_Append(&U, u"abc", -1));
    EXPECT_EQ(U.Buffer, WideReserved);
    ASSERT_TRUE(UString_Append(&U, u"d", 1));
    EXPECT_NE(U.Buffer, WideReserved);
    EXPECT_EQ(Text(U), u"abcd");
    EXPECT_EQ(U.MaximumLength, 10);
    UNICODE_STRING WideView;
    RtlInitUnicodeString(&WideView, u"\u00e9");
    ASSERT_TRUE(UString_AppendUniStr(&U, &WideView));
    ASSERT_TRUE(UString_AppendAnsi(&U, "\x80", -1));
    // The count is in source bytes: these 4 bytes become one surrogate pair, adding 2 characters
    // to the text.
    ASSERT_TRUE(UString_AppendUtf8(&U, "\xf0\x9f\x98\x80", 4));
    EXPECT_EQ(Text(U), u"abcd\u00e9\u20ac\U0001F600");
    EXPECT_FALSE(UString_AppendAnsi(&U, "x", -2));
    EXPECT_FALSE(UString_AppendUniStr(&U, NULL));
    AString_Free(&U);

    ASSERT_TRUE(AString_Assign(&S, "x=", -1));
    ASSERT_TRUE(AString_AppendWide(&S, u"\u00e9", -1));
    ASSERT_TRUE(AString_AppendUniStr(&S, &WideView));
    EXPECT_EQ(Text(S), "x=\xe9\xe9");
    EXPECT_FALSE(AString_AppendUniStr(&S, NULL));
    AString_Free(&S);
}

// Lengths are 16-bit: Length plus terminator must stay within 0xFFFF, and an
// operation past that fails without touching the record.
TEST_F(AStringTest, ResultsPastSixteenBitsFailAndLeaveTheRecord)
{
    // The largest text allowed: 65534 bytes and a terminator give a MaximumLength of 65535.
    AString Full = Filled(ASTRING_MAX_LENGTH);
    EXPECT_EQ(Full.Length, 65534);
    EXPECT_EQ(Full.MaximumLength, 65535);
    Snapshot Before = Snap(Full);
    EXPECT_FALSE(AString_Append(&Full, "y", 1));
    EXPECT_EQ(Snap(Full), Before);
    AString_Free(&Full);

    // 65000 + 1000 would wrap to 464 and be written "in place".
    AString Large = Filled(65000);
    Before = Snap(Large);
    std::string More(1000, 'm');
    EXPECT_FALSE(AString_Append(&Large, More.data(), 1000));
    EXPECT_EQ(Snap(Large), Before);
    // 65000 + 534 lands exactly on the limit, so the same source succeeds once its count is small
    // enough.
    ASSERT_TRUE(AString_Append(&Large, More.data(), 534));
    EXPECT_EQ(Large.Length, 65534);
    AString_Free(&Large);

    std::string TooLong(65535, 'z');
    AString Kept = Filled(3);
    Before = Snap(Kept);
    EXPECT_FALSE(AString_Assign(&Kept, TooLong.c_str(), -1));
    EXPECT_EQ(Snap(Kept), Before);
    // The narrow result would be only 32768 bytes, but the wide source is 65536 bytes, past what a
    // 16-bit byte length can hold, and the call fails.
    std::u16string WideLong(32768, u'w');
    EXPECT_FALSE(AString_AssignWide(&Kept, WideLong.c_str(), -1));
    EXPECT_EQ(Snap(Kept), Before);
    // 30000 euro signs are 90000 UTF-8 bytes.
    std::u16string Euros(30000, u'\u20ac');
    EXPECT_FALSE(AString_AssignWideUtf8(&Kept, Euros.c_str(), -1));
    EXPECT_EQ(Snap(Kept), Before);
    EXPECT_FALSE(AString_AppendWide(&Kept, WideLong.c_str(), -1));
    EXPECT_EQ(Snap(Kept), Before);
    EXPECT_FALSE(AString_Printf(&Kept, 0xFFFF, "%s", TooLong.c_str()));
    EXPECT_EQ(Snap(Kept), Before);
    AString_Free(&Kept);

    // The wide limit is 32766 characters: 65532 bytes of text and 2 for the terminator give 65534.
    UString WideFull = FilledWide(USTRING_MAX_CHARS);
    EXPECT_EQ(WideFull.Length, 65532);
    EXPECT_EQ(WideFull.MaximumLength, 65534);
    Before = Snap(WideFull);
    EXPECT_FALSE(UString_Append(&WideFull, u"y", 1));
    EXPECT_EQ(Snap(WideFull), Before);
    AString_Free(&WideFull);

    UString WideKept = FilledWide(2);
    Before = Snap(WideKept);
    std::u16string WideTooLong(USTRING_MAX_CHARS + 1, u'w');
    EXPECT_FALSE(UString_Assign(&WideKept, WideTooLong.c_str(), -1));
    EXPECT_EQ(Snap(WideKept), Before);
    // These 32767 bytes would fit a narrow record easily. Converted, they need 65534 bytes plus a
    // 2-byte terminator, or 65536, so the limit applies to the widened size.
    std::string AnsiTooLong(USTRING_MAX_CHARS + 1, 'a');
    EXPECT_FALSE(UString_AssignAnsi(&WideKept, AnsiTooLong.c_str(), -1));
    EXPECT_EQ(Snap(WideKept), Before);
    EXPECT_FALSE(UString_AssignUtf8(&WideKept, AnsiTooLong.c_str(), -1));
    EXPECT_EQ(Snap(WideKept), Before);
    EXPECT_FALSE(UString_AppendAnsi(&WideKept, AnsiTooLong.c_str(), -1));
    EXPECT_EQ(Snap(WideKept), Before);
    // 32766 characters fit exactly.
    AString_Free(&WideKept);
    ASSERT_TRUE(UString_AssignUtf8(&WideKept, AnsiTooLong.c_str(), USTRING_MAX_CHARS));
    EXPECT_EQ(WideKept.MaximumLength, 65534);
    AString_Free(&WideKept);
}

TEST_F(AStringTest, OutOfMemoryLeavesTheStatedState)
{
    AString S{};
    NtTest_FailAllocations(1);
    EXPECT_FALSE(AString_Assign(&S, "abc", -1));
    EXPECT_EQ(Snap(S), (Snapshot{0, 0, nullptr, 0}));

    NtTest_FailAllocations(1);
    EXPECT_EQ(AString_Reserve(&S, 8), nullptr);
    EXPECT_EQ(S.Buffer, nullptr);

    // Four characters in a 5-byte block leave no spare room, so each operation in the table must
    // allocate in order to grow: "more" needs 9 bytes, and replacing one character by "yy" needs
    // 6.
    AString Text1 = Filled(4);
    Snapshot Before = Snap(Text1);
    struct Op {
        // The entries are lambdas without captures, which convert to this plain function pointer.
        const char* Name;
        BOOLEAN (*Run)(AString*);
    };
    const std::vector<Op> Appends = {
        {"Append", [](AString* T) { return AString_Append(T, "more", -1); }},
        {"AppendWide", [](AString* T) { return AString_AppendWide(T, u"more", -1); }},
        {"AppendGuid", [](AString* T) { GUID G{}; return AString_AppendGuid(T, &G); }},
        {"ReplaceCharAt", [](AString* T) { return AString_ReplaceCharAt(T, 1, 'x', "yy"); }},
    };
    for (const Op& O : Appends) {
        NtTest_FailAllocations(1);
        EXPECT_FALSE(O.Run(&Text1)) << O.Name;
        EXPECT_EQ(Snap(Text1), Before) << O.Name;
        // Resetting to 0 keeps a failure that the operation did not use up from hitting the next
        // one.
        NtTest_FailAllocations(0);
    }
    AString_Free(&Text1);

    // Conversions leave an empty record.
    const std::vector<Op> Converts = {
        {"AssignWide", [](AString* T) { return AString_AssignWide(T, u"abc", -1); }},
        {"AssignWideUtf8", [](AString* T) { return AString_AssignWideUtf8(T, u"abc", -1); }},
        {"AssignUniStrUtf8", [](AString* T) { return AString_AssignUniStrUtf8(T, NULL); }},
        {"Printf", [](AString* T) { return AString_Printf(T, 0xFFFF, "%d", 5); }},
        {"FromGuid", [](AString* T) { GUID G{}; return AString_FromGuid(T, &G); }},
    };
    for (const Op& O : Converts) {
        // A fresh record each time, with nothing to free afterwards because a failed conversion
        // must leave neither a buffer nor the Owned flag.
        AString T{};
        NtTest_FailAllocations(1);
        EXPECT_FALSE(O.Run(&T)) << O.Name;
        EXPECT_EQ(T.Buffer, nullptr) << O.Name;
        EXPECT_EQ(T.Owned, 0) << O.Name;
        NtTest_FailAllocations(0);
    }

    UString U{};
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_AssignUtf8(&U, "abc", -1));
    EXPECT_EQ(Snap(U), (Snapshot{0, 0, nullptr, 0}));
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_AssignAnsi(&U, "abc", -1));
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_Assign(&U, u"abc", -1));
    EXPECT_EQ(U.Buffer, nullptr);
    // Allocates without a reset after the failures above, so it relies on each armed failure being
    // used up by the call it was meant for.
    UString Wide = FilledWide(2);
    Before = Snap(Wide);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_AppendUtf8(&Wide, "abc", -1));
    EXPECT_EQ(Snap(Wide), Before);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_Append(&Wide, u"abc", -1));
    EXPECT_EQ(Snap(Wide), Before);
    AString_Free(&Wide);

    NtTest_FailAllocations(1);
    EXPECT_EQ(NameValue_New(), nullptr);
}

TEST_F(AStringTest, FormatEstimates)
{
    ANSI_STRING Counted = {7, 8, (PCHAR) "counted"};
    // Wide arguments are estimated by their byte count, so these 5 characters add 10 although they
    // print as 5 narrow ones.
    UNICODE_STRING WideCounted = {10, 12, (PWCH)u"wide!"};
    struct Row {
        const char* Name;
        AStringFormatSizes Sizes;
        ULONG Arguments;
    };
    // ArgumentsLength of each format; rows that mix conversions check that
    // every argument is read by its conversion's type.
    const std::vector<Row> Rows = {
        {"plain", Estimate("plain"), 0},
        {"%s", Estimate("%s", "hello"), 5},
        {"%s NULL", Estimate("%s", (PCSTR)NULL), 8},
        {"%S", Estimate("%S", u"hey"), 6},
        {"%S NULL", Estimate("%S", (PCWSTR)NULL), 8},
        {"%Z", Estimate("%Z", &Counted), 7},
        {"%wZ", Estimate("%wZ", &WideCounted), 10},
        {"%wZ NULL", Estimate("%wZ", (PUNICODE_STRING)NULL), 8},
        {"%c%C", Estimate("%c%C", 'a', u'b'), 16},
        {"%%", Estimate("100%% %s", "ab"), 2},
        {"%d %u %x %X %i %o", Estimate("%d %u %x %X %i %o", 1, 2, 3, 4, 5, 6), 192},
        {"%ld", Estimate("%ld", 5), 32},
        {"%I64X", Estimate("%I64X", (ULONG64)1), 48},
        {"%Id", Estimate("%Id%s", (SSIZE_T)1, "ab"), 34},
        {"%08X", Estimate("%08X", 1u), 40},
        {"%016I64X", Estimate("%016I64X", (ULONG64)1), 64},
        {"%08.3f", Estimate("%08.3f m", 1.5), 59},
        {"%.2f", Estimate("%.2f ms", 1.5), 50},
        {"%f at the end", Estimate("%f", 1.5), 32},
        {"%f%s", Estimate("%f%s", 2.5, "abc"), 51},
        {"%-20s", Estimate("%-20s", "a"), 32},
        {"%ws", Estimate("%ws", u"wide"), 32},
        {"%p%s", Estimate("%p%s", (PVOID)&Counted, "ab"), 34},
        {"%*d%s", Estimate("%*d%s", 3, 5, "abc"), 35},
        {"%.*s%s", Estimate("%.*s%s", 2, "abcdef", "xy"), 34},
        {"%I64d%s", Estimate("%I64d%s", (LONG64)-1, "abcd"), 52},
        {"% at the end", Estimate("abc%"), 0},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(R.Sizes.ArgumentsLength, R.Arguments) << R.Name;

    AStringFormatSizes S = Estimate("x=%s;", "abc");
    EXPECT_EQ(S.FormatLength, 5u);
    EXPECT_EQ(S.ArgumentsLength, 3u);
    // Total is the format length plus the arguments plus one terminator: 5 + 3 + 1. The
    // conversion's own characters are counted although they are not printed, which leaves some
    // slack.
    EXPECT_EQ(S.Total, 9u);

    // 'l' sizes only the integer conversions.
    EXPECT_FALSE(CanEstimate("%ls", u"wide"));
    EXPECT_FALSE(CanEstimate("%lld", (LONG64)1));
    EXPECT_FALSE(CanEstimate("%l"));
    va_list None{};
    // A NULL format must be refused before the list is touched, as None was never started with
    // va_start.
    EXPECT_FALSE(AString_GetFormatLength(NULL, None, &S));
}

TEST_F(AStringTest, Printf)
{
    AString S{};
    UNICODE_STRING Name = {6, 6, (PWCH)u"abc"};
    // 0xFFFF asks for the buffer to be sized by the estimate; the smaller values further down are
    // used as the size itself.
    ASSERT_TRUE(AString_Printf(&S, 0xFFFF, "%s=%d (%wZ)", "count", 42, &Name));
    EXPECT_EQ(Text(S), "count=42 (abc)");
    EXPECT_EQ(S.Owned, 1);
    // The block keeps its estimated size and is not shrunk: 11 for the format, 5 for "count", 32
    // for %d, 6 for the wide name and 1 for the terminator make 55 bytes for a text of 14.
    EXPECT_EQ(S.MaximumLength, 11 + 5 + 32 + 6 + 1);
    AString_Free(&S);

    // An explicit size cuts the text at the buffer's end and still succeeds.
    ASSERT_TRUE(AString_Printf(&S, 4, "%s", "abcdef"));
    EXPECT_EQ(Text(S), "abc");
    EXPECT_EQ(S.MaximumLength, 4);
    AString_Free(&S);

    // A width given to a string conversion is underestimated: 32 bytes for
    // a 100-byte argument, and the text is cut.
    std::string Hundred(100, 'h');
    ASSERT_TRUE(AString_Printf(&S, 0xFFFF, "%20s", Hundred.c_str()));
    // The 4 characters of the format, the flat 32 and a terminator make 37 bytes, so 36 of the 100
    // characters survive.
    EXPECT_EQ(S.MaximumLength, 4 + 32 + 1);
    EXPECT_EQ(Text(S), Hundred.substr(0, 36));
    AString_Free(&S);

    // On Windows long is 32 bits wide, so an int and an unsigned int match %ld and %lu.
    ASSERT_TRUE(AString_Printf(&S, 0xFFFF, "%ld|%lu", -5, 7u));
    EXPECT_EQ(Text(S), "-5|7");
    AString_Free(&S);
    // The estimate refuses "%ls", so formatting fails before a buffer exists.
    EXPECT_FALSE(AString_Printf(&S, 0xFFFF, "%ls", u"wide"));
    EXPECT_EQ(S.Owned, 0);
    EXPECT_FALSE(AString_Printf(&S, 0, "%s", "x"));
    EXPECT_EQ(S.Buffer, nullptr);

    // AString_VPrintf takes a started va_list, which only a variadic function can provide, so this
    // one stands in for a caller that forwards its arguments.
    struct Wrapper {
        static BOOLEAN Run(AString* T, PCSTR Format, ...)
        {
            va_list Args;
            va_start(Args, Format);
            BOOLEAN Result = AString_VPrintf(T, Format, Args);
            va_end(Args);
            return Result;
        }
    };
    // The cast binds before the shift, so the shift is done in 64 bits; the value then exceeds 32
    // bits and checks that %I64u reads the full argument.
    ASSERT_TRUE(Wrapper::Run(&S, "%s-%I64u", "v", (ULONG64)1 << 40));
    EXPECT_EQ(Text(S), "v-1099511627776");
    AString_Free(&S);
}

TEST_F(AStringTest, GuidTexts)
{
    const GUID Guid = {0x0123abcd, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    AString S{};
    ASSERT_TRUE(AString_FromGuid(&S, &Guid));
    EXPECT_EQ(Text(S), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    // 32 hex digits, 4 dashes and 2 braces.
    EXPECT_EQ(S.Length, 38);
    ASSERT_TRUE(AString_AppendGuid(&S, &Guid));
    EXPECT_EQ(S.Length, 76);
    AString_Free(&S);
    EXPECT_FALSE(AString_FromGuid(&S, NULL));

    // A backslash, then the raw GUID bytes.
    WCHAR Name[1 + sizeof(GUID) / sizeof(WCHAR)];
    Name[0] = u'\\';
    memcpy(&Name[1], &Guid, sizeof(GUID));
    UNICODE_STRING View = {sizeof(Name), sizeof(Name), Name};
    ASSERT_TRUE(AString_AssignGuidName(&S, &View));
    EXPECT_EQ(Text(S), "\\{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    AString_Free(&S);
    // A name too short to hold a GUID is refused rather than read past.
    View.Length = sizeof(Name) - 2;
    EXPECT_FALSE(AString_AssignGuidName(&S, &View));
    EXPECT_EQ(S.Buffer, nullptr);
}

TEST_F(AStringTest, ReplaceCharAt)
{
    struct Case {
        const char* Text;
        ULONG Position;
        CHAR Expected;
        const char* Replacement;
        bool Ok;
        const char* Result;
    };
    // A replacement happens only if the character at Position is the expected one. In the last row
    // Position 3 is the terminator, which does equal the expected 0, but it lies outside the text
    // and is refused. An empty replacement simply removes the character.
    const std::vector<Case> Cases = {
        {"a/b", 1, '/', "\\\\", true, "a\\\\b"},
        {"abc", 0, 'a', "", true, "bc"},
        {"abc", 2, 'c', "XY", true, "abXY"},
        {"abc", 1, 'x', "XY", false, "abc"},
        {"abc", 3, 0, "XY", false, "abc"},
    };
    for (const Case& C : Cases) {
        AString S{};
        ASSERT_TRUE(AString_Assign(&S, C.Text, -1));
        EXPECT_EQ(AString_ReplaceCharAt(&S, C.Position, C.Expected, C.Replacement), C.Ok) << C.Text;
        EXPECT_EQ(Text(S), C.Result) << C.Text;
        // Checked for refused rows too: the text must stay terminated and owned either way.
        EXPECT_EQ(S.Buffer[S.Length], 0);
        EXPECT_EQ(S.Owned, 1);
        AString_Free(&S);
    }

    // A view becomes an owned text; its own buffer is not freed.
    char Stack[] = "x.y";
    AString View{};
    View.Buffer = Stack;
    View.Length = 3;
    View.MaximumLength = 4;
    ASSERT_TRUE(AString_ReplaceCharAt(&View, 1, '.', "::"));
    EXPECT_EQ(Text(View), "x::y");
    EXPECT_EQ(View.Owned, 1);
    EXPECT_STREQ(Stack, "x.y");
    AString_Free(&View);
}

TEST_F(AStringTest, ReplaceSequenceAndSearch)
{
    struct Case {
        const char* Text;
        const char* Sequence;
        ULONG Count;
        CHAR Character;
        ULONG Replaced;
        const char* Result;
    };
    // Each match shrinks to one character in place. In "%%%" the first two become one, and since
    // the search goes on behind it, the new '%' is not paired with the last one; the result is
    // "%%" and the count 1. Sequences longer than the text, or empty, replace nothing.
    const std::vector<Case> Cases = {
        {"x%20y%20", "%20", 3, ' ', 2, "x y "},
        {"a\r\nb\r\n", "\r\n", 2, '\n', 2, "a\nb\n"},
        {"aaa", "a", 1, 'b', 3, "bbb"},
        {"%%%", "%%", 2, '%', 1, "%%"},    // resumes after the inserted character
        {"abc", "abcd", 4, 'x', 0, "abc"},
        {"ab", "abc", 3, 'x', 0, "ab"},
        {"abc", "", 0, 'x', 0, "abc"},
    };
    for (const Case& C : Cases) {
        AString S{};
        ASSERT_TRUE(AString_Assign(&S, C.Text, -1));
        USHORT OldLength = S.Length;
        EXPECT_EQ(AString_ReplaceSequence(&S, C.Sequence, C.Count, C.Character), C.Replaced) << C.Text;
        EXPECT_EQ(Text(S), C.Result) << C.Text;
        // Bytes given up by the shorter text must be zeroed: "x%20y%20" shrinks from 8 to 4, so
        // positions 4 to 7 are checked.
        for (USHORT i = S.Length; i < OldLength; i++)
            EXPECT_EQ(S.Buffer[i], 0) << C.Text;
        AString_Free(&S);
    }

    AString S{};
    ASSERT_TRUE(AString_Assign(&S, "one two", -1));
    EXPECT_EQ(AString_FindOffset(&S, "two"), 4);
    EXPECT_EQ(AString_FindOffset(&S, "three"), -1);
    EXPECT_EQ(AString_FindOffset(&S, NULL), -1);
    EXPECT_EQ(AString_FindOffset(NULL, "one"), -1);
    // The search stays inside the record's text.
    AString Part{};
    // A view of the first 5 characters, "one t", of a buffer where "two" does follow. A search
    // that ran to the terminator would find it at 4. Part does not own the buffer, so only S is
    // freed.
    Part.Buffer = S.Buffer;
    Part.Length = 5;
    EXPECT_EQ(AString_FindOffset(&Part, "two"), -1);
    AString_Free(&S);
}

TEST_F(AStringTest, CaseAndComparisons)
{
    AString S{};
    ASSERT_TRUE(AString_Assign(&S, "abc\xe9z", -1));
    // Returns the buffer itself, so the call can be used inside an expression. The accented byte
    // changes from 0xE9 to 0xC9, so the mapping goes beyond ASCII.
    EXPECT_EQ(AString_UpperInPlace(&S), S.Buffer);
    EXPECT_EQ(Text(S), "ABC\xc9Z");
    EXPECT_EQ(AString_UpperInPlace(NULL), nullptr);

    UString U{};
    ASSERT_TRUE(UString_Assign(&U, u"ab\u00e9\u0431", -1));
    UString_Upcase(&U);
    EXPECT_EQ(Text(U), u"AB\u00c9\u0411");
    EXPECT_EQ(UString_LastChar(&U), u'\u0411');
    AString_Free(&U);
    // U was emptied by the free above, so there is no last character and 0 comes back.
    EXPECT_EQ(UString_LastChar(&U), 0);
    EXPECT_EQ(UString_LastChar(NULL), 0);
    // One byte is less than a whole character. UString_LastChar must not read before the buffer
    // for it, yet UniStr_IsEmpty still reports it as not empty because its Length is not 0.
    UNICODE_STRING Half = {1, 2, (PWCH)u"a"};
    EXPECT_EQ(UString_LastChar(&Half), 0);

    EXPECT_TRUE(UniStr_IsEmpty(NULL));
    EXPECT_TRUE(UniStr_IsEmpty(&U));
    EXPECT_FALSE(UniStr_IsEmpty(&Half));

    struct Case {
        const char* Other;
        BOOLEAN CaseInsensitive;
        bool Equal;
    };
    // S was upper-cased above, so lower-case text matches only when case is ignored, and the
    // shorter "ABC" does not match even then.
    for (Case C : std::vector<Case>{{"ABC\xc9Z", FALSE, true}, {"abc\xe9z", TRUE, true}, {"abc\xe9z", FALSE, false}, {"ABC", TRUE, false}}) {
        EXPECT_EQ(AnsiStr_CompareStr(&S, C.Other, C.CaseInsensitive) == 0, C.Equal) << C.Other;
        ANSI_STRING Other;
        RtlInitAnsiString(&Other, C.Other);
        EXPECT_EQ(AnsiStr_CompareCounted(&S, &Other, C.CaseInsensitive) == 0, C.Equal) << C.Other;
    }
    EXPECT_EQ(AnsiStr_CompareWide(&S, u"abc\u00e9z", TRUE), 0);
    EXPECT_NE(AnsiStr_CompareWide(&S, u"abc\u00e9z", FALSE), 0);
    // A NULL on either side gives -1, which reads as "not equal"; a caller cannot tell it from an
    // ordinary mismatch.
    EXPECT_EQ(AnsiStr_CompareStr(NULL, "x", FALSE), -1);
    EXPECT_EQ(AnsiStr_CompareStr(&S, NULL, FALSE), -1);
    EXPECT_EQ(AnsiStr_CompareWide(&S, NULL, FALSE), -1);
    EXPECT_EQ(AnsiStr_CompareCounted(&S, NULL, FALSE), -1);
    AString_Free(&S);
}

TEST_F(AStringTest, FindInVectorAndNameValues)
{
    UNICODE_STRING A, B, Upper;
    RtlInitUnicodeString(&A, u"alpha");
    RtlInitUnicodeString(&B, u"beta");
    RtlInitUnicodeString(&Upper, u"BETA");
    // The second slot was emptied.
    PVOID Items[3] = {&A, NULL, &B};
    PtrVector Vector = {3, 2, Items, 0};
    UString Probe{};
    ASSERT_TRUE(UString_Assign(&Probe, u"beta", -1));
    // Probe is a separate copy, so the match is by content, not by address. The result is the slot
    // index: the empty slot is skipped but still counted, which puts "beta" at 2 and not 1.
    EXPECT_EQ(PtrVector_FindUniStr(&Vector, &Probe), 2);
    EXPECT_EQ(PtrVector_FindUniStr(&Vector, &A), 0);
    EXPECT_EQ(PtrVector_FindUniStr(&Vector, &Upper), -1);
    EXPECT_EQ(PtrVector_FindUniStr(NULL, &A), -1);
    AString_Free(&Probe);

    AString Value{};
    // The value is what stands between the quotes after the name, copied without them. The
    // unquoted form below is not recognised and fails.
    ASSERT_TRUE(AString_GetNameValue(&Value, "nonce", "Digest realm=\"abc\", nonce=\"def\""));
    EXPECT_EQ(Text(Value), "def");
    EXPECT_EQ(Value.Buffer[3], 0);
    AString_Free(&Value);
    EXPECT_FALSE(AString_GetNameValue(&Value, "nonce", "nonce=def"));
    EXPECT_FALSE(AString_GetNameValue(&Value, "opaque", "realm=\"abc\""));

    NameValue* Pair = NameValue_New();
    ASSERT_NE(Pair, nullptr);
    EXPECT_EQ(Pair->Name.Buffer, nullptr);
    EXPECT_EQ(Pair->Value.Buffer, nullptr);
    EXPECT_EQ(Pair->Flags, 0u);
    ASSERT_TRUE(AString_Assign(&Pair->Name, "Cookie", -1));
    ASSERT_TRUE(AString_Assign(&Pair->Value, "a=b", -1));
    // Releases both texts but keeps the pair itself, so it can be filled again, as the next
    // assignment does.
    NameValue_Clear(Pair);
    EXPECT_EQ(Pair->Name.Buffer, nullptr);
    EXPECT_EQ(Pair->Value.Buffer, nullptr);
    // Left in place on purpose: NameValue_Delete has to release the texts as well as the pair.
    ASSERT_TRUE(AString_Assign(&Pair->Value, "kept until delete", -1));
    NameValue_Delete(Pair);

    // Assigning it to the vector's release type checks that NameValue_DeleteItem can serve as that
    // callback; calling it through the pointer must free the pair and its name.
    PTRVECTOR_RELEASE Release = NameValue_DeleteItem;
    Pair = NameValue_New();
    ASSERT_NE(Pair, nullptr);
    ASSERT_TRUE(AString_Assign(&Pair->Name, "Host", -1));
    Release(Pair);
    NameValue_Delete(NULL);
}

TEST_F(AStringTest, Trimming)
{
    struct Case {
        const char* Text;
        void (*Trim)(AString*);
        const char* Result;
    };
    const std::vector<Case> Cases = {
        {"  ab", AString_TrimLeft, "ab"},
        {"ab  ", AString_TrimRight, "ab"},
        {"  a b  ", AString_Trim, "a b"},
        {"   ", AString_Trim, ""},
        {"\tab\t", AString_Trim, "\tab\t"},    // only the blank counts
        {"", AString_Trim, ""},
        {"xxaxx", [](AString* S) { AString_TrimLeftChar(S, 'x'); }, "axx"},
        {"xxaxx", [](AString* S) { AString_TrimRightChar(S, 'x'); }, "xxa"},
    };
    for (const Case& C : Cases) {
        AString S{};
        ASSERT_TRUE(AString_Assign(&S, C.Text, -1));
        C.Trim(&S);
        EXPECT_EQ(Text(S), C.Result) << C.Text;
        // The shortened text is terminated again, which is possible here because an assigned
        // record always has room for it.
        EXPECT_EQ(S.Buffer[S.Length], 0) << C.Text;
        AString_Free(&S);
    }
    AString Empty{};
    AString_Trim(&Empty);
    EXPECT_EQ(Empty.Buffer, nullptr);
    AString_Trim(NULL);

    // A view that ends exactly at its text is not written past.
    char Stack[3] = {'a', 'b', 'c'};
    AString View{};
    View.Buffer = Stack;
    View.Length = 3;
    View.MaximumLength = 3;
    // With Length equal to MaximumLength a terminator would land on Stack[3], outside the array.
    // Nothing is trimmed, so nothing needs to be written.
    AString_TrimLeft(&View);
    EXPECT_EQ(Text(View), "abc");
    char Blanks[4] = {' ', ' ', 'a', 'b'};
    View.Buffer = Blanks;
    View.Length = 4;
    View.MaximumLength = 4;
    AString_TrimLeft(&View);
    // The text is moved down to the start of the buffer and a terminator written at index 2, now
    // that there is room. The 'b' at index 3 is the old byte, so this trim does not clear the
    // rest.
    EXPECT_EQ(std::string(Blanks, 4), std::string("ab\0b", 4));

    struct WideCase {
        std::u16string Text;
        void (*Trim)(PUNICODE_STRING);
        std::u16string Result;
    };
    const std::vector<WideCase> WideCases = {
        {u"  ab", UniStr_TrimLeft, u"ab"},
        {u"ab  ", UniStr_TrimRight, u"ab"},
        {u" a b ", UniStr_Trim, u"a b"},
        {u"  ", UniStr_Trim, u""},
    };
    for (const WideCase& C : WideCases) {
        // Trimming changes the characters in place, so each case works on its own copy and the
        // table stays intact.
        std::u16string Copy = C.Text;
        UNICODE_STRING V = {(USHORT)(Copy.size() * 2), (USHORT)(Copy.size() * 2), Copy.data()};
        C.Trim(&V);
        EXPECT_EQ(std::u16string(V.Buffer, V.Length / 2), C.Result);
        // Buffer must still point to the start even after leading blanks are dropped: the text
        // moves, not the pointer, so whoever allocated the block can still free it by that
        // address.
        EXPECT_EQ(V.Buffer, Copy.data());
    }
    UniStr_Trim(NULL);
}
