// The server-map record and its property records in their stored forms,
// byte for byte, with the older layouts and damaged blocks.
#include "servermap/mapinfo.h"
#include "support/comptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The tests build expected and damaged blocks in this type and compare whole values, so one wrong
// byte anywhere fails a comparison.
typedef std::vector<BYTE> Bytes;

void PutU32(Bytes& out, DWORD value)
{
    // The lowest byte goes out first, matching the little-endian form of a DWORD in memory: 192
    // becomes C0 00 00 00.
    for (int i = 0; i < 4; i++)
        out.push_back((BYTE)(value >> (8 * i)));
}

// A memory stream holding the bytes, at its start.
LvComPtr<IStream> StreamOf(const Bytes& bytes)
{
    LvComPtr<IStream> Stream;
    // TRUE ties the memory to the stream: it is freed with the last reference, so content needed
    // later has to be copied out first.
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(Stream->Write(bytes.data(), (ULONG)bytes.size(), NULL), S_OK);
    }
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Write leaves the position behind the last byte; without this seek a reader would start at
    // the end and get nothing.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    return Stream;
}

// Copies a stream's bytes without moving its position, by reaching into the global memory under
// it. The stream must be one made by CreateStreamOnHGlobal, otherwise GetHGlobalFromStream has no
// memory to give.
Bytes ContentOf(IStream* stream)
{
    // The length is taken from the stream, not from the memory block, because the block may be
    // allocated larger than what was written.
    STATSTG Stat = {};
    EXPECT_EQ(stream->Stat(&Stat, STATFLAG_NONAME), S_OK);
    HGLOBAL Memory = NULL;
    EXPECT_EQ(GetHGlobalFromStream(stream, &Memory), S_OK);
    const BYTE* Data = (const BYTE*)GlobalLock(Memory);
    Bytes Out(Data, Data + Stat.cbSize.QuadPart);
    GlobalUnlock(Memory);
    return Out;
}

// Writes a record into an empty stream and returns its stored form. On the way it checks that the
// count reported by WriteToStream equals the bytes really in the stream, so the tests that use it
// cover the count too.
Bytes Written(const LVSERVERMAPINFO& info)
{
    LvComPtr<IStream> Stream = StreamOf({});
    DWORD Count = 0;
    EXPECT_EQ(info.WriteToStream(Stream.Get(), &Count), S_OK);
    Bytes Out = ContentOf(Stream.Get());
    EXPECT_EQ(Count, Out.size());
    return Out;
}

// A block of the given header layout: the numeric bytes, the 13 sizes and
// the stored forms, the title as given and every other slot empty.
Bytes LegacyBlock(DWORD headerSize, const Bytes& numeric, const char* title)
{
    // The leading total covers everything. For the 132-byte header and "Old" it is 132 + 7 + 12 *
    // 4 = 187, made up of 4 + 4 + 72 numeric bytes + 52 bytes of sizes + 7 + 48. The 116-byte
    // header lacks the second DWORD, hence 4 + 60 + 52 = 116.
    Bytes Out;
    DWORD TitleSize = 4 + (DWORD)strlen(title);
    PutU32(Out, headerSize + TitleSize + 12 * 4);
    if (headerSize != MapBlockHeader116)
        PutU32(Out, 0);
    Out.insert(Out.end(), numeric.begin(), numeric.end());
    PutU32(Out, TitleSize);
    // An empty slot still takes 4 bytes, its own size field, so both its entry in the size table
    // and its stored form are the number 4.
    for (int i = 1; i < MapSlotCount; i++)
        PutU32(Out, 4);
    PutU32(Out, TitleSize);
    Out.insert(Out.end(), title, title + strlen(title));
    for (int i = 1; i < MapSlotCount; i++)
        PutU32(Out, 4);
    return Out;
}

TEST(ServerMapRecord, FreshRecordWritesTheHeaderAndThirteenEmptySlots)
{
    // The total of 192 is a 140-byte header plus 13 empty slots of 4 bytes. The header holds two
    // DWORDs, the 80 numeric bytes and 13 sizes.
    LVSERVERMAPINFO Info;
    Bytes Expected;
    PutU32(Expected, 192);
    PutU32(Expected, 0);
    // All numeric fields start at zero except the default locale, whose four FF bytes read as -1.
    Bytes Numeric(MapNumericSize, 0);
    for (int i = 0; i < 4; i++)
        Numeric[MapDefaultLocale + i] = 0xFF;
    Expected.insert(Expected.end(), Numeric.begin(), Numeric.end());
    // One pass covers two runs of 13 equal DWORDs: first the size table, then the empty stored
    // forms themselves.
    for (int i = 0; i < 2 * MapSlotCount; i++)
        PutU32(Expected, 4);
    EXPECT_EQ(Info.GetStoredSize(), 192u);
    EXPECT_EQ(Written(Info), Expected);
}

TEST(ServerMapRecord, TextsAreStoredAsUtf8AndReadBack)
{
    LVSERVERMAPINFO Info;
    ASSERT_TRUE(Info.Text(SlotTitle).SetText(u"\u00C4"));
    // U+00C4 is one UTF-16 unit but two bytes in UTF-8 (C3 84), so with the 4-byte size the stored
    // form takes 6.
    EXPECT_EQ(Info.Text(SlotTitle).GetStoredSize(), 6u);
    Info.Set<DWORD>(MapHandle, 0x1234);
    // The high half is a WORD of its own, and State() joins the halves: 0x0100 above a zero low
    // half reads back as 0x01000000.
    Info.Set<WORD>(MapStateHigh, 0x0100);
    ASSERT_TRUE(Info.Locales().SetLocales({{u"de_DE", u"Deutsch"}, {u"en", u"English"}}));
    ASSERT_TRUE(Info.WebLogonCred().SetBytes("\x01\x02", 2));
    Bytes Block = Written(Info);
    ASSERT_GE(Block.size(), 146u);
    EXPECT_EQ(Bytes(Block.begin() + MapBlockHeader, Block.begin() + MapBlockHeader + 6),
              (Bytes{0x06, 0x00, 0x00, 0x00, 0xC3, 0x84}));

    LvComPtr<IStream> Stream = StreamOf(Block);
    LVSERVERMAPINFO Read;
    DWORD Count = 0;
    EXPECT_EQ(Read.ReadFromStream(Stream.Get(), &Count), S_OK);
    // The stream is let go before the values are checked, so they must come from the record's own
    // copies and not from the stream's memory.
    Stream.Reset();
    EXPECT_EQ(Count, Block.size());
    EXPECT_EQ(std::u16string(Read.Text(SlotTitle).GetText()), u"\u00C4");
    EXPECT_EQ(Read.Text(SlotTitle).GetLength(), 1);
    EXPECT_EQ(Read.Get<DWORD>(MapHandle), 0x1234u);
    EXPECT_EQ(Read.State(), 0x01000000u);
    EXPECT_EQ(Read.Get<LONG>(MapDefaultLocale), -1);
    ASSERT_EQ(Read.Locales().Locales().size(), 2u);
    EXPECT_EQ(Read.Locales().Locales()[0].Name, u"de_DE");
    EXPECT_EQ(Read.Locales().Locales()[1].DisplayName, u"English");
    EXPECT_EQ(Read.WebLogonCred().Bytes(), (Bytes{1, 2}));
    // Writing the read record again must give the same block, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(Written(Read), Block);
}

TEST(ServerMapRecord, OlderLayoutsRead)
{
    // 132 bytes: the numeric block up to offset 71; the high halves read 0.
    Bytes Numeric72(72, 0);
    Numeric72[MapHandle] = 0x21;
    Numeric72[MapStateLow] = 0x05;
    Numeric72[MapDataLow] = 0x03;
    Bytes Block = LegacyBlock(MapBlockHeader132, Numeric72, "Old");
    LvComPtr<IStream> Stream = StreamOf(Block);
    LVSERVERMAPINFO Info;
    // A stale high half is planted first. This layout has no place for it, so the read has to
    // clear it; if it were kept, State() would give 0xFFFF0005 instead of 5.
    Info.Set<WORD>(MapStateHigh, 0xFFFF);
    EXPECT_EQ(Info.ReadOldFromStream(Stream.Get(), NULL, FALSE), S_OK);
    Stream.Reset();
    EXPECT_EQ(Info.Get<DWORD>(MapHandle), 0x21u);
    EXPECT_EQ(Info.State(), 0x5u);
    EXPECT_EQ(Info.Data(), 0x3u);
    EXPECT_EQ(std::u16string(Info.Text(SlotTitle).GetText()), u"Old");

    // 116 bytes: a 60-byte numeric block with a 32-bit second time and the
    // low halves of State and Data at 56 and 58.
    Bytes Numeric60(60, 0);
    Numeric60[MapHandle] = 0x42;
    // Both times are 32-bit in this layout and are widened to 64 bits on reading. Differing values
    // show that neither lands in the other's field.
    const DWORD LastLogon = 0x12345678, Second = 0x9ABC;
    memcpy(&Numeric60[MapLastLogonTime], &LastLogon, 4);
    memcpy(&Numeric60[52], &Second, 4);
    Numeric60[56] = 0x01;
    Numeric60[58] = 0x07;
    Block = LegacyBlock(MapBlockHeader116, Numeric60, "Oldest");
    Stream = StreamOf(Block);
    DWORD Count = 0;
    // The same record is read into again, so each value of the 132-byte block must be replaced by
    // the older layout's.
    EXPECT_EQ(Info.ReadOldFromStream(Stream.Get(), &Count, TRUE), S_OK);
    Stream.Reset();
    EXPECT_EQ(Count, Block.size());
    EXPECT_EQ(Info.Get<DWORD>(MapHandle), 0x42u);
    EXPECT_EQ(Info.Get<ULONGLONG>(MapLastLogonTime), 0x12345678u);
    EXPECT_EQ(Info.Get<ULONGLONG>(MapSecondTime), 0x9ABCu);
    EXPECT_EQ(Info.State(), 0x1u);
    EXPECT_EQ(Info.Data(), 0x7u);
    EXPECT_EQ(std::u16string(Info.Text(SlotTitle).GetText()), u"Oldest");
}

TEST(ServerMapRecord, SurplusOfANewerWriterIsSkippedAndAnOverReadFails)
{
    LVSERVERMAPINFO Info;
    Info.Text(SlotTitle).SetText(u"abc");
    Info.Text(SlotBaseURL).SetText(u"http://host/");
    Bytes Block = Written(Info);
    // The title's slot grows by three bytes a newer writer put after it.
    Bytes Newer(Block.begin(), Block.begin() + MapBlockHeader + 7);
    Newer.insert(Newer.end(), {0xEE, 0xEE, 0xEE});
    Newer.insert(Newer.end(), Block.begin() + MapBlockHeader + 7, Block.end());
    // The title's entry rises from 7 to 10, that is 4 bytes of size, 3 of text and 3 of surplus.
    // The reader has to step over the surplus by this entry, or the base URL would be read from
    // the wrong place. One byte is enough to patch, as the sizes here are below 256.
    Newer[MapBlockSizes] = 10;
    LvComPtr<IStream> Stream = StreamOf(Newer);
    LVSERVERMAPINFO Read;
    EXPECT_EQ(Read.ReadFromStream(Stream.Get(), NULL), S_OK);
    Stream.Reset();
    EXPECT_EQ(std::u16string(Read.Text(SlotTitle).GetText()), u"abc");
    EXPECT_EQ(std::u16string(Read.Text(SlotBaseURL).GetText()), u"http://host/");

    // The size table gives the title less than its stored form holds.
    Bytes Short = Block;
    // The stored form of "abc" says 7 bytes while the table grants 5, so reading it would run into
    // the next slot.
    Short[MapBlockSizes] = 5;
    Stream = StreamOf(Short);
    EXPECT_EQ(Read.ReadFromStream(Stream.Get(), NULL), E_UNEXPECTED);
    Stream.Reset();

    // A block cut inside a property.
    Bytes Cut(Block.begin(), Block.begin() + MapBlockHeader + 5);
    Stream = StreamOf(Cut);
    EXPECT_EQ(Read.ReadFromStream(Stream.Get(), NULL), E_UNEXPECTED);
    Stream.Reset();

    // A title claiming nearly 4 GiB in a block of 148 bytes, its slot
    // declared small or as large: refused with only its size read.
    for (DWORD Declared : {8u, 0xFFFFFFFFu}) {
        Bytes Claiming(Block.begin(), Block.begin() + MapBlockHeader);
        memcpy(Claiming.data() + MapBlockSizes, &Declared, 4);
        PutU32(Claiming, 0xFFFFFFF0);
        PutU32(Claiming, 0x41414141);
        Stream = StreamOf(Claiming);
        DWORD Count = 0;
        EXPECT_EQ(Read.ReadFromStream(Stream.Get(), &Count), E_UNEXPECTED) << Declared;
        EXPECT_EQ(Count, MapBlockHeader + 4) << Declared;
        Stream.Reset();
    }

    // The last slot declared to run past the stream's end.
    Bytes Past = Block;
    DWORD Last;
    memcpy(&Last, Past.data() + MapBlockSizes + 4 * (MapSlotCount - 1), 4);
    Last += 100;
    memcpy(Past.data() + MapBlockSizes + 4 * (MapSlotCount - 1), &Last, 4);
    Stream = StreamOf(Past);
    EXPECT_EQ(Read.ReadFromStream(Stream.Get(), NULL), E_UNEXPECTED);
    Stream.Reset();
}

TEST(ServerMapProperty, StoredFormsInMemoryAndStreams)
{
    LVSERVERMAPPROP_STR Text;
    Text.SetText(u"\u00C4");
    BYTE Space[8] = {};
    BYTE* Cursor = Space;
    // One byte short of the 6 needed. The refused write must leave the cursor, the room and the
    // target bytes as they were, so that the caller can retry with more space, as happens next.
    DWORD Room = 5, Wrote = 0;
    EXPECT_EQ(Text.WriteToMemory(Cursor, Room, Wrote), STG_E_MEDIUMFULL);
    EXPECT_EQ(Cursor, Space);
    EXPECT_EQ(Room, 5u);
    EXPECT_EQ(Space[0], 0);
    Room = 8;
    EXPECT_EQ(Text.WriteToMemory(Cursor, Room, Wrote), S_OK);
    EXPECT_EQ(Wrote, 6u);
    EXPECT_EQ(Room, 2u);

    // A size of 100 with 50 bytes after it; a size below 4.
    struct Case {
        DWORD Size;
        DWORD Remaining;
        HRESULT Result;
    } Cases[] = {{100, 54, E_FAIL}, {3, 54, E_FAIL}, {6, 6, S_OK}, {4, 4, S_OK}};
    for (const Case& C : Cases) {
        BYTE Memory[64] = {};
        memcpy(Memory, &C.Size, 4);
        Memory[4] = 'x';
        Memory[5] = 'y';
        const BYTE* At = Memory;
        DWORD Remaining = C.Remaining;
        LVSERVERMAPPROP_STR Read;
        EXPECT_EQ(Read.ReadFromMemory(At, Remaining), C.Result) << C.Size;
        if (C.Result == S_OK) {
            EXPECT_EQ(At, Memory + C.Size);
            EXPECT_EQ(Remaining, C.Remaining - C.Size);
            EXPECT_EQ(Read.GetStoredSize(), C.Size);
        }
    }

    // From a stream a size of 0 reads as empty and takes 4 bytes; 1 to 3
    // are refused rather than taken for nearly 4 GiB.
    for (DWORD Size : {0u, 1u, 3u}) {
        Bytes Form;
        PutU32(Form, Size);
        PutU32(Form, 0x41414141);
        LvComPtr<IStream> Stream = StreamOf(Form);
        LVSERVERMAPPROP_STR Read;
        Read.SetText(u"before");
        DWORD Consumed = 0;
        EXPECT_EQ(Read.ReadFromStream(Stream.Get(), &Consumed), Size == 0 ? S_OK : E_UNEXPECTED) << Size;
        EXPECT_EQ(Consumed, 4u);
        EXPECT_EQ(Read.GetLength(), 0);
        EXPECT_EQ(std::u16string(Read.GetText()), u"");
    }
}

TEST(ServerMapProperty, TextComparisonAndMove)
{
    LVSERVERMAPPROP_STR A, B;
    A.SetText(u"abc");
    B.SetText(u"ab");
    // A text sorts after its own prefix; otherwise the first differing character decides, and case
    // counts.
    EXPECT_GT(LVSERVERMAPPROP_STR::Compare(A, B), 0);
    B.SetText(u"abd");
    EXPECT_LT(LVSERVERMAPPROP_STR::Compare(A, B), 0);
    B.SetText(u"ABC");
    EXPECT_NE(LVSERVERMAPPROP_STR::Compare(A, B), 0);
    // The move replaces the target's old text and leaves the source empty but usable, at the 4
    // bytes of an empty stored form.
    B.MoveFrom(A);
    EXPECT_EQ(std::u16string(B.GetText()), u"abc");
    EXPECT_EQ(A.GetStoredSize(), 4u);
}

TEST(ServerMapChecksum, SumsCharactersAndPositions)
{
    // Each character adds its code and its zero-based position: 97 + 98 + 99 + 0 + 1 + 2 = 297.
    // The last line gives 2 * 0xFFFF + 1 = 0x1FFFF, so the sum is not cut to 16 bits.
    EXPECT_EQ(TextChecksum(u"abc"), 297u);
    EXPECT_EQ(TextChecksum(u""), 0u);
    EXPECT_EQ(TextChecksum(NULL), 0u);
    EXPECT_EQ(TextChecksum(u"\uFFFF\uFFFF"), 0x1FFFFu);
}

}  // namespace
