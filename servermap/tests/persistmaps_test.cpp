// Persist records over a data area: changes in place and rebuilt, the
// commit that moves later blocks, out-of-space commits that change nothing,
// and chains that do not hold.
#include "servermap/persistmaps.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <vector>

namespace {

// The tests follow one pattern: AreaWith builds an area, a list opened on it changes records, and
// a second list opened on the same bytes shows what was really written. Records point into the
// area, so the vector must stay alive and must not be resized while a list is in use.
class PersistMapsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // No storage warning box in the tests.
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
    }
    // An area of capacity bytes holding maps of these handles and titles.
    std::vector<BYTE> AreaWith(DWORD capacity, const std::vector<std::pair<DWORD, const WCHAR*>>& maps)
    {
        // A zeroed area counts as an empty chain, which is why Create accepts it before anything
        // has been written.
        std::vector<BYTE> Area(capacity, 0);
        PersistIpcServerMaps List;
        EXPECT_EQ(List.Create(Area.data(), capacity), S_OK);
        for (const auto& Map : maps) {
            LVSERVERMAPINFO Info;
            Info.Set<DWORD>(MapHandle, Map.first);
            Info.Text(SlotTitle).SetText(Map.second);
            Info.Text(SlotBaseURL).SetText(u"http://host/");
            EXPECT_EQ(List.NewRecord()->FromInfo(Info), S_OK);
        }
        // New records reach the area with this commit; before it they exist only in the list.
        EXPECT_EQ(List.Commit(), S_OK);
        return Area;
    }
    static std::u16string Title(const PersistIpcServerMap& Record)
    {
        // Holds 63 characters and the terminator, so this helper suits short titles; the
        // 200-character one further down is not read through it.
        WCHAR Text[64];
        EXPECT_EQ(Record.GetText(SlotTitle, Text, 64), S_OK);
        return Text;
    }
};

TEST_F(PersistMapsTest, LongerTitleIsRebuiltAndLaterBlocksMove)
{
    std::vector<BYTE> Area = AreaWith(4096, {{11, u"one"}, {22, u"two"}});
    PersistIpcServerMaps List;
    ASSERT_EQ(List.Create(Area.data(), 4096), S_OK);
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List.CountOfMaps(), 2u);
    PersistIpcServerMap* First = List.FindByHandle(11);
    ASSERT_NE(First, nullptr);
    DWORD OldSize = First->SourceSize();
    // An address inside Area, noted before the change so that the shift of the second block can be
    // measured afterwards.
    BYTE* SecondAt = List.At(1)->Source();
    EXPECT_EQ(First->SetText(SlotTitle, u"a much longer title"), S_OK);
    // The longer title does not fit its slot, so the record keeps it as a pending change until
    // Commit. GetText already returns the new title meanwhile.
    EXPECT_TRUE(First->Changed());
    EXPECT_EQ(Title(*First), u"a much longer title");
    EXPECT_EQ(List.Commit(), S_OK);

    PersistIpcServerMaps Again;
    ASSERT_EQ(Again.Create(Area.data(), 4096), S_OK);
    ASSERT_EQ(Again.Count(), 2);
    // The title grows from 3 to 19 characters and the block by the same 16, in bytes. The second
    // block therefore starts 16 bytes later.
    EXPECT_EQ(Again.At(0)->SourceSize(), OldSize + 16);
    EXPECT_EQ(Again.At(1)->Source(), SecondAt + 16);
    EXPECT_EQ(Title(*Again.At(0)), u"a much longer title");
    EXPECT_EQ(Title(*Again.At(1)), u"two");
    EXPECT_EQ(Again.At(1)->Handle(), 22u);
    LVSERVERMAPINFO Info;
    // Reads another slot of the block that moved, to show that its contents travelled whole and
    // not just its title.
    EXPECT_EQ(Again.At(1)->ToInfo(Info), S_OK);
    EXPECT_EQ(std::u16string(Info.Text(SlotBaseURL).GetText()), u"http://host/");
}

TEST_F(PersistMapsTest, ShorterAndEmptyTitlesAreWrittenInPlace)
{
    std::vector<BYTE> Area = AreaWith(4096, {{11, u"a long title"}});
    PersistIpcServerMaps List;
    ASSERT_EQ(List.Create(Area.data(), 4096), S_OK);
    PersistIpcServerMap* Record = List.At(0);
    DWORD Size = Record->SourceSize();
    // 5 characters fit the slot made for 12, so the text goes straight into the area: no change is
    // pending and the block keeps its size.
    EXPECT_EQ(Record->SetText(SlotTitle, u"short"), S_OK);
    EXPECT_FALSE(Record->Changed());
    EXPECT_EQ(Record->SourceSize(), Size);
    EXPECT_EQ(Title(*Record), u"short");
    // An earlier longer value recorded as a change gives way to the empty one.
    EXPECT_EQ(Record->SetText(SlotTitle, u"a title longer than the slot"), S_OK);
    EXPECT_TRUE(Record->Changed());
    // An empty text fits in place, but it must also drop the pending 28-character title; otherwise
    // the next commit would bring that title back.
    EXPECT_EQ(Record->SetText(SlotTitle, u""), S_OK);
    EXPECT_EQ(Title(*Record), u"");
    EXPECT_TRUE(Record->SlotIsEmpty(SlotTitle));
    // Nothing left to write: the area stays as it is.
    std::vector<BYTE> Before = Area;
    EXPECT_EQ(List.Commit(), S_OK);
    EXPECT_EQ(Area, Before);
}

TEST_F(PersistMapsTest, AddressesCompareByteForByte)
{
    std::vector<BYTE> Area = AreaWith(4096, {{1, u"a"}, {2, u"b"}});
    PersistIpcServerMaps List;
    ASSERT_EQ(List.Create(Area.data(), 4096), S_OK);
    EXPECT_TRUE(PersistIpcServerMap::SameAddress(*List.At(0), *List.At(1)));
    // The new address has the same length and differs only in letter case, which is enough to make
    // the two addresses unequal.
    EXPECT_EQ(List.At(1)->SetText(SlotBaseURL, u"http://HOST/"), S_OK);
    EXPECT_FALSE(PersistIpcServerMap::SameAddress(*List.At(0), *List.At(1)));
}

TEST_F(PersistMapsTest, CommitsThatDoNotFitChangeNothing)
{
    // Two maps fill most of a small area; then each way of outgrowing it.
    const DWORD Capacity = 600;
    std::vector<BYTE> Area = AreaWith(Capacity, {{1, u"first"}, {2, u"second"}});
    std::vector<BYTE> Before = Area;
    struct Case {
        const char* What;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*Change)(PersistIpcServerMaps&);
    } Cases[] = {
        {"a longer title", [](PersistIpcServerMaps& L) {
             // The result of SetText is not checked: running out of space is expected to show at
             // Commit, which knows the size of the whole chain.
             L.At(0)->SetText(SlotTitle, std::u16string(200, u'x').c_str());
         }},
        {"a new map", [](PersistIpcServerMaps& L) {
             LVSERVERMAPINFO Info;
             Info.Set<DWORD>(MapHandle, 3);
             Info.Text(SlotTitle).SetText(std::u16string(150, u'y').c_str());
             L.NewRecord()->FromInfo(Info);
         }},
    };
    for (const Case& C : Cases) {
        // Each case opens the same area again, which works only because the failed commit of the
        // case before left every byte as it was.
        PersistIpcServerMaps List;
        ASSERT_EQ(List.Create(Area.data(), Capacity), S_OK);
        C.Change(List);
        EXPECT_EQ(List.Commit(), DISP_E_BUFFERTOOSMALL) << C.What;
        EXPECT_EQ(Area, Before) << C.What;
    }
}

TEST_F(PersistMapsTest, RemovedRecordLeavesTheChain)
{
    std::vector<BYTE> Area = AreaWith(4096, {{1, u"a"}, {2, u"b"}, {3, u"c"}});
    PersistIpcServerMaps List;
    ASSERT_EQ(List.Create(Area.data(), 4096), S_OK);
    EXPECT_EQ(List.RemoveAt(1), S_OK);
    // Removing does not shift the indexes of an open list: index 1 still means the removed record
    // and answers 1, instead of taking out the third map. Index 3 lies past the three records and
    // is an invalid argument.
    EXPECT_EQ(List.RemoveAt(1), 1);
    EXPECT_EQ(List.RemoveAt(3), E_INVALIDARG);
    EXPECT_EQ(List.Commit(), S_OK);
    PersistIpcServerMaps Again;
    ASSERT_EQ(Again.Create(Area.data(), 4096), S_OK);
    ASSERT_EQ(Again.Count(), 2);
    EXPECT_EQ(Again.At(0)->Handle(), 1u);
    EXPECT_EQ(Again.At(1)->Handle(), 3u);
    EXPECT_EQ(Title(*Again.At(1)), u"c");
}

TEST_F(PersistMapsTest, ChainsThatDoNotHoldAreRefused)
{
    const DWORD Capacity = 1024;
    std::vector<BYTE> Good = AreaWith(Capacity, {{1, u"a"}, {2, u"b"}});
    PersistIpcServerMaps Probe;
    ASSERT_EQ(Probe.Create(Good.data(), Capacity), S_OK);
    // The offset of the second block. Its first four bytes hold the block's size, which the first
    // three cases overwrite.
    const DWORD Second = (DWORD)(Probe.At(1)->Source() - Good.data());
    struct Case {
        const char* What;
        DWORD Offset;
        // The last case aims at the sum of the slot sizes. In 32 bits 0xFFFFFFFF + n gives n - 1,
        // so a plain sum could look as if it fitted the block.
        DWORD Value;
    } Cases[] = {
        {"a block past the area", Second, Capacity},
        {"a block of 2 bytes", Second, 2},
        {"a block too short for its header", Second, 100},
        {"a slot size past its block", Second + MapBlockSizes, 0x7FFFFFF0},
        {"slot sizes that wrap", Second + MapBlockSizes + 4, 0xFFFFFFFF},
    };
    for (const Case& C : Cases) {
        std::vector<BYTE> Area = Good;
        // Damages four bytes in a fresh copy of the good area, so each case has exactly one fault.
        memcpy(Area.data() + C.Offset, &C.Value, 4);
        PersistIpcServerMaps List;
        EXPECT_EQ(List.Create(Area.data(), Capacity), E_UNEXPECTED) << C.What;
    }
    // The count at the start ends the walk before a damaged block.
    std::vector<BYTE> Area = Good;
    // The first four bytes of the area are the count of blocks. With 1 there, the walk stops after
    // the first block and does not read the second one's impossible size of 1024.
    DWORD One = 1, Past = Capacity;
    memcpy(Area.data(), &One, 4);
    memcpy(Area.data() + Second, &Past, 4);
    PersistIpcServerMaps List;
    EXPECT_EQ(List.Create(Area.data(), Capacity), S_OK);
    EXPECT_EQ(List.Count(), 1);
}

}  // namespace
