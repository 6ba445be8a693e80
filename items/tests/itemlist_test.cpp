// Item-list files loaded into an enumerator: the golden files' records,
// the result codes of every kind of file, and that a cut or corrupted file
// yields no item past the damage.
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "listtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fixture gives each test one fresh CEnumObj and a path to list.lvl in the temp folder. A test
// puts bytes there with Write, passes the file to the list with Load and reads the outcome with
// Handles. Tests that loop over cases keep the same list, so a load that left old items behind
// would fail the next case.
class ItemListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        WCHAR Temp[MAX_PATH];
        DWORD Length = GetTempPathW(MAX_PATH, Temp);
        ASSERT_GT(Length, 0u);
        std::u16string Folder(Temp, Length);
        for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
            CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
        m_file = Folder + u"list.lvl";
        List.Attach(new CEnumObj);
    }
    void TearDown() override
    {
        // Released here and not by the member's destructor, which would run after the base class
        // has torn down.
        List.Reset();
        PlvRootTest::TearDown();
    }

    void Write(const std::string& bytes)
    {
        // CREATE_ALWAYS empties an existing file, so a short image never keeps the tail of a
        // longer one. With share mode 0 the open fails while another handle to the file is open.
        HANDLE File = CreateFileW(m_file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    static std::string Golden(const char* name)
    {
        return PlvTest_ReadFile(PlvTest_SourceDir() + "/items/tests/golden/" + name);
    }
    // load's result word; hr receives its HRESULT.
    LONG Load(LONG flags, HRESULT* hr = NULL)
    {
        // Starts at -1 so that a load which writes no result can't pass for one that returned 0.
        LONG Result = -1;
        HRESULT Hr = List->load(flags, LvBstr(m_file.c_str()).Get(), &Result);
        if (hr != NULL)
            *hr = Hr;
        return Result;
    }
    // The handle numbers of the list's items, in chain order.
    std::string Handles() const
    {
        std::string Seen;
        for (CItemObj* Item = List->FirstLive(); Item != NULL; Item = List->NextLive(Item))
            Seen += (Seen.empty() ? "" : " ") + std::to_string(GetHeader(Item, LvxAtId, 4));
        return Seen;
    }

    LvComPtr<CEnumObj> List;
    std::u16string m_file;
};

TEST_F(ItemListTest, GoldenFilesLoadTheRecordsTheirFlagsSelect)
{
    // Flags 0 are stored as 0x2F, the other values as given. Item 22 of the first file shows up
    // under 0x10 and 0x40000000 but not under the default. The order can differ from the default's
    // too: 0x180 gives 99 before 1.
    const struct {
        const char* File;
        LONG Flags;
        const char* Handles;
        LONG StoredFlags;
    } Cases[] = {
        {"list-Collection-11.lvl", 0, "11 5 1 99 21 23", 0x2F},
        {"list-Collection-11.lvl", 0x10, "21 22 23", 0x10},
        {"list-Collection-11.lvl", 0x180, "99 1", 0x180},
        {"list-Collection-11.lvl", 0x40000000, "11 5 1 99 21 22 23", 0x40000000},
        {"list-header.lvl", 0, "11 21", 0x2F},
        {"list-header.lvl", 0x40, "22", 0x40},
        {"list-Server.lvl", 0x02, "31 32", 0x02},
    };
    for (const auto& C : Cases) {
        Write(Golden(C.File));
        HRESULT Hr = E_FAIL;
        EXPECT_EQ(Load(C.Flags, &Hr), 0) << C.File;
        EXPECT_EQ(Hr, S_OK);
        EXPECT_EQ(Handles(), C.Handles) << C.File << " " << C.Flags;
        LONG Flags = 0;
        List->get_flags(&Flags);
        EXPECT_EQ(Flags, C.StoredFlags);
    }
}

// A search's hits lie in folders of their own below the server record
// that heads the list: by default every one is an item of the list.
TEST_F(ItemListTest, AListHeadedByTheServerGivesEveryMemberByDefault)
{
    // Each record is written as type, handle, parent. In the second case the head has handle 0, so
    // 0x02 keeps 22, whose parent is 0, and drops 21, whose parent is 11, along with the head
    // itself. In the third the head is folder 11, so 22 under parent 12 is left out even by
    // default.
    const struct {
        const char* Name;
        std::vector<ListRecord> Records;
        LONG Flags;
        const char* Handles;
    } Cases[] = {
        {"hits below the server", {{1, 0, 0}, {3, 21, 11}, {2, 12, 10}, {3, 22, 12}}, 0, "0 21 12 22"},
        {"asked for the direct members alone", {{1, 0, 0}, {3, 21, 11}, {3, 22, 0}}, 0x02, "22"},
        {"a folder's own listing", {{2, 11, 0}, {3, 21, 11}, {3, 22, 12}}, 0, "11 21"},
    };
    for (const auto& C : Cases) {
        Write(ListImage(C.Records));
        EXPECT_EQ(Load(C.Flags), 0) << C.Name;
        EXPECT_EQ(Handles(), C.Handles) << C.Name;
    }
}

TEST_F(ItemListTest, TheItemsTakeWholeCopiesOfTheirRecords)
{
    std::string Image = Golden("list-Collection-11.lvl");
    Write(Image);
    ASSERT_EQ(Load(0x10), 0);
    CItemObj* Last = List->m_tail;
    ASSERT_NE(Last, nullptr);
    // The third member's record is 48 bytes long, the image's last.
    ASSERT_EQ(LvxInfoBlock_Size(Last->m_infoBlock), 48u);
    // The image ends in a closing 0 of four bytes, so the last record starts 4 + 48 bytes before
    // the end. Comparing the whole record catches a copy that stops after the header.
    EXPECT_EQ(std::string((const char*)Last->m_infoBlock, 48), Image.substr(Image.size() - 4 - 48, 48));
    LONG Length = 0;
    List->get_Length(&Length);
    EXPECT_EQ(Length, 3);
    EXPECT_EQ(List->m_count, 3);
}

TEST_F(ItemListTest, EachKindOfFileGivesItsResult)
{
    // The files of zero and seven bytes give 259, while eight bytes that form no record give 13.
    // Under the raw flag those same eight bytes load with result 0 and no items.
    const struct {
        const char* Name;
        std::string Bytes;
        LONG Flags;
        LONG Result;
    } Cases[] = {
        {"empty file", "", 0, 259},
        {"seven bytes", std::string(7, '\x28'), 0, 259},
        {"a header's size without the magic", std::string("\x10\0\0\0\0\0\0\0", 8), 0, 13},
        {"the same under the raw flag", std::string("\x10\0\0\0\0\0\0\0", 8), 0x40000000, 0},
        {"a zero size and nothing else", std::string(8, '\0'), 0, 13},
        {"one container record", ListImage({{2, 11, 0}}), 0, 0},
    };
    for (const auto& C : Cases) {
        Write(C.Bytes);
        HRESULT Hr = E_FAIL;
        EXPECT_EQ(Load(C.Flags, &Hr), C.Result) << C.Name;
        EXPECT_EQ(Hr, C.Result == 0 ? S_OK : S_FALSE) << C.Name;
        // Result 0 alone doesn't promise an item: the raw-flag case succeeds with an empty list,
        // so the expected handle also depends on the flags.
        EXPECT_EQ(Handles(), C.Result == 0 && C.Flags == 0 ? "11" : "") << C.Name;
    }
    DeleteFileW(m_file.c_str());
    EXPECT_EQ(Load(0), ERROR_FILE_NOT_FOUND);
    // Preset to 0 so that the last check proves load wrote a nonzero result for the null path.
    LONG Result = 0;
    EXPECT_EQ(List->load(0, NULL, NULL), E_POINTER);
    EXPECT_EQ(List->load(0, NULL, &Result), S_FALSE);
    EXPECT_NE(Result, 0);
}

TEST_F(ItemListTest, ALoadReplacesTheItemsAndLeavesNoPosition)
{
    Write(Golden("list-Collection-11.lvl"));
    ASSERT_EQ(Load(0x10), 0);
    LONG Result = 0;
    // Gives the list a position, which the second load must drop: Next then answers E_UNEXPECTED
    // until reset is called again.
    List->reset(&Result);
    ASSERT_EQ(Load(0x10), 0);
    EXPECT_EQ(Handles(), "21 22 23");
    LvComPtr<IDispatch> Item;
    EXPECT_EQ(List->Next(&Result, Item.Put()), E_UNEXPECTED);
    EXPECT_EQ(Item.Get(), nullptr);
    EXPECT_EQ(List->reset(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(List->Next(&Result, Item.Put()), S_OK);
    ASSERT_NE(Item.Get(), nullptr);
}

TEST_F(ItemListTest, ACutFileLoadsNoItemPastTheCut)
{
    // Every cut of the golden file: inside a record it is refused whole;
    // where a record ends the records before it load, as a list without
    // its closing 0 does.
    std::string Image = Golden("list-Collection-11.lvl");
    // The offset just past each record: six of 40 bytes, then one of 48. Whole runs parallel to
    // it. Its first three entries just keep the indexes aligned, and 240 adds nothing to 200
    // because flags 0x2F leave out item 22.
    const std::vector<size_t> Ends = {40, 80, 120, 160, 200, 240, 288};
    const char* Whole[] = {"", "", "", "11 5 1 99", "11 5 1 99 21", "11 5 1 99 21", "11 5 1 99 21 23"};
    // Starts at 8 because shorter files give 259 instead of 13.
    for (size_t Cut = 8; Cut < Image.size(); Cut++) {
        Write(Image.substr(0, Cut));
        LONG Result = Load(0x2F);
        size_t Complete = 0;
        while (Complete < Ends.size() && Ends[Complete] <= Cut)
            Complete++;
        // True when the cut falls exactly on a record's end, or up to three bytes into the closing
        // 0 after the last record. Cut 160 qualifies and 161 doesn't, while 290 does, being 2 past
        // 288 with all seven complete. Testing Complete > 0 first keeps the index from going below
        // zero.
        bool AtEnd = Complete > 0 && Cut - Ends[Complete - 1] < 4 && (Complete == Ends.size() || Cut == Ends[Complete - 1]);
        // Fewer records than the container's and final parent's counts
        // name are refused as well.
        if (AtEnd && Complete >= 4) {
            EXPECT_EQ(Result, 0) << Cut;
            EXPECT_EQ(Handles(), Whole[Complete - 1]) << Cut;
        } else {
            EXPECT_EQ(Result, 13) << Cut;
            EXPECT_EQ(Handles(), "") << Cut;
        }
    }
}

TEST_F(ItemListTest, ACorruptedSizeOrCountLoadsNothing)
{
    // Records start at multiples of 40, up to 240, and the count sits 28 bytes into its record.
    // The size 53 is the last record's 48, plus the closing 0's 4, plus 1. Damage in the last
    // record must also discard the sound ones before it, so no case may leave a partial list.
    const struct {
        const char* Name;
        size_t At;
        DWORD Value;
    } Cases[] = {
        {"a member's size past the end", 200, 0x10000},
        {"a member's size inside its header", 160, 12},
        {"the last record's size one byte past the end", 240, 53},
        {"the container's parent count", 28, 7},
        {"the final parent's group count", 80 + 28, 5},
    };
    for (const auto& C : Cases) {
        std::string Image = Golden("list-Collection-11.lvl");
        ListPut32(Image, C.At, C.Value);
        Write(Image);
        EXPECT_EQ(Load(0), 13) << C.Name;
        EXPECT_EQ(Handles(), "") << C.Name;
    }
}

TEST_F(ItemListTest, TenThousandItemsLoadInFileOrder)
{
    std::vector<ListRecord> Records = {{2, 1, 0}};
    for (DWORD I = 0; I < 10000; I++)
        Records.push_back({3, 100 + I, 1});
    Write(ListImage(Records));
    ASSERT_EQ(Load(0x10), 0);
    EXPECT_EQ(List->m_count, 10000);
    DWORD Expected = 100;
    bool InOrder = true;
    // Expected stops advancing after the first mismatch, because && then skips the comparison.
    // Ending at 10100 therefore shows that the handles 100 to 10099 were all seen, which a list
    // cut short would not reach.
    for (CItemObj* Item = List->FirstLive(); Item != NULL; Item = List->NextLive(Item))
        InOrder = InOrder && GetHeader(Item, LvxAtId, 4) == Expected++;
    EXPECT_TRUE(InOrder);
    EXPECT_EQ(Expected, 10100u);
    EXPECT_EQ(GetHeader(List->m_tail, LvxAtId, 4), 10099u);
}

TEST_F(ItemListTest, TheBufferLoaderAppendsAndRefusesAnImageWithoutRecords)
{
    std::string Image = ListImage({{2, 11, 0}, {3, 21, 11}});
    HGLOBAL Memory = ListMemory(Image);
    // The buffer loader takes no flags argument, so the selection is set on the list first. 0x10
    // leaves out container 11, and loading the same memory twice gives 21 twice, since this path
    // adds to the list where load replaces it.
    List->put_flags(0x10);
    EXPECT_EQ(CEnumObj::LoadListBuffer(Memory, List.Get(), (DWORD)Image.size()), S_OK);
    EXPECT_EQ(CEnumObj::LoadListBuffer(Memory, List.Get(), (DWORD)Image.size()), S_OK);
    EXPECT_EQ(Handles(), "21 21");
    // The loader leaves the memory with the caller, who can load it again and must free it.
    GlobalFree(Memory);
    // The explicit length keeps the zero bytes, at which a plain literal would end. Four bytes
    // hold a size and no record.
    std::string Short = std::string("\x10\0\0\0", 4);
    Memory = ListMemory(Short);
    EXPECT_EQ(CEnumObj::LoadListBuffer(Memory, List.Get(), 4), E_UNEXPECTED);
    GlobalFree(Memory);
    EXPECT_EQ(CEnumObj::LoadListBuffer(NULL, List.Get(), 4), E_POINTER);
}

}  // namespace
