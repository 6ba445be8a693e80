// The walks of the bulk tasks: the starting items they are handed, and
// the depth-first walk below one of them, listing each collection of the
// emulated server (tests/server/samples/trees.json) through the real item
// library as it goes.
#include "gateway/tasks/docenum.h"
#include "requestfixture.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"

#include <string>
#include <vector>

namespace {

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

class DocEnumTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        if (HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/trees", {"--guest", "--repository", Root() + "/repository", "--seed",
                                                     PlvTest_SourceDir() + "/tests/server/samples/trees.json"}));
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        // The guest server reads no token; one is there so that no login is asked for.
        Access->cookieText = "Visitor=1";
        Access->flags |= CLVAccessData::FlagLv2OrNoLv15;
    }
    void TearDown() override
    {
        for (BYTE* Block : Blocks)
            GlobalFree(Block);
        RequestTest::TearDown();
    }

    struct Step {
        std::u16string Name;
        int Kind;
        DWORD Number;
    };
    // The whole walk below a starting item, and the error that ended it.
    std::vector<Step> Walk(const WCHAR* name, DWORD number, int type, int* error, BOOL useCache = FALSE)
    {
        CDocEnum Enum(name, number, type, type, 0, 0, FALSE);
        EXPECT_EQ(Enum.Attach(Sink.get(), Access.Get(), Settings.Get(), NULL), 1);
        std::vector<Step> Steps;
        int Kind, Type, Size;
        DWORD Number, Time;
        while (const WCHAR* Name = Enum.Next(&Kind, error, &Number, &Type, &Size, &Time, NULL, useCache))
            Steps.push_back({Name, Kind, Number});
        // The item whose listing failed counts as handed out.
        EXPECT_EQ(Enum.handedOut, (int)Steps.size() + (*error != 0 ? 1 : 0));
        return Steps;
    }

    // A record with a title and the header fields the walks read.
    BYTE* Record(const WCHAR* title, int type, DWORD number, DWORD size, WORD date, WORD time)
    {
        const WCHAR* Name = u"title";
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(&Name, &title, title != NULL ? 1 : 0, NULL, &Block), 0);
        Lvx_Put16(Block + LvxAtClass, (WORD)type);
        Lvx_Put32(Block + LvxAtId, number);
        Lvx_Put32(Block + LvxAtCount, size);
        Lvx_Put16(Block + LvxAtModifiedDate, date);
        Lvx_Put16(Block + LvxAtModifiedTime, time);
        Blocks.push_back(Block);
        return Block;
    }
    void SetText(BYTE*& block, const WCHAR* name, const WCHAR* text)
    {
        for (BYTE*& Held : Blocks)
            if (Held == block) {
                ASSERT_EQ(LvxInfo_SetProperty(name, text, 0, &Held), 0);
                block = Held;
                return;
            }
    }
    static std::vector<BYTE> Packed(const std::vector<BYTE*>& records)
    {
        std::vector<BYTE> Out;
        for (BYTE* R : records)
            Out.insert(Out.end(), R, R + LvxInfoBlock_Size(R));
        return Out;
    }

    std::vector<BYTE*> Blocks;
};

TEST_F(DocEnumTest, ATreeIsWalkedDepthFirstWithAParentEntryAfterEachCollection)
{
    struct Case {
        const WCHAR* Start;
        DWORD Number;
        int Type;
        std::vector<Step> Steps;
    } Cases[] = {
        // Members in the listing's order; a workspace is handed out but not entered.
        {u"Tree",
         30,
         ItemClassCollection,
         {{u"Tree", 2, 30},
          {u"a.txt", 3, 31},
          {u"B", 2, 32},
          {u"x.txt", 3, 33},
          {u"..", 2, CDocEnum::ParentEntry},
          {u"Empty", 2, 34},
          {u"..", 2, CDocEnum::ParentEntry},
          {u"Desk", 20, 37},
          {u"..", 2, CDocEnum::ParentEntry}}},
        // A collection that holds its own ancestor: the repeated one is passed over.
        {u"Loop",
         40,
         ItemClassCollection,
         {{u"Loop", 2, 40},
          {u"Inner", 2, 41},
          {u"i.txt", 3, 42},
          {u"..", 2, CDocEnum::ParentEntry},
          {u"..", 2, CDocEnum::ParentEntry}}},
        // A document alone.
        {u"x.txt", 33, ItemClassFile, {{u"x.txt", 3, 33}}},
    };
    for (const auto& C : Cases) {
        int Error = -1;
        std::vector<Step> Steps = Walk(C.Start, C.Number, C.Type, &Error);
        EXPECT_EQ(Error, 0) << Narrow(C.Start);
        ASSERT_EQ(Steps.size(), C.Steps.size()) << Narrow(C.Start);
        for (size_t i = 0; i < Steps.size(); i++) {
            EXPECT_EQ(Steps[i].Name, C.Steps[i].Name) << Narrow(C.Start) << " " << i;
            EXPECT_EQ(Steps[i].Kind, C.Steps[i].Kind) << Narrow(Steps[i].Name);
            EXPECT_EQ(Steps[i].Number, C.Steps[i].Number) << Narrow(Steps[i].Name);
        }
    }
}

TEST_F(DocEnumTest, TheWalkReportsItsItemsAndWhereItStands)
{
    CDocEnum Enum(u"Tree", 30, ItemClassCollection, ItemClassCollection, 0, 0, FALSE);
    Enum.Attach(Sink.get(), Access.Get(), Settings.Get(), NULL);
    int Kind, Type, Size, Error;
    DWORD Number, Time;
    ASSERT_NE(Enum.Next(&Kind, &Error, &Number, &Type, &Size, &Time, NULL, FALSE), nullptr);
    EXPECT_TRUE(Enum.listedChildren);
    EXPECT_EQ(Enum.LevelCount(0), 4);
    EXPECT_EQ(Enum.LevelCount(1), 0);
    EXPECT_EQ(Enum.progressCount, 4);
    // a.txt: its class, its size and its time (DOS time high, DOS date low).
    const WCHAR* Name = Enum.Next(&Kind, &Error, &Number, &Type, &Size, &Time, NULL, FALSE);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::u16string(Name), u"a.txt");
    EXPECT_FALSE(Enum.listedChildren);
    EXPECT_EQ(Type, ItemClassFile);
    EXPECT_EQ(Size, 9);    // "a, third\n", the preferred version
    EXPECT_NE(Time & 0xFFFF, 0u);
    EXPECT_EQ(Enum.progressLevel, 0);
    EXPECT_EQ(Enum.progressIndex, 1);
    // B is listed on its turn, one level further down.
    Enum.Next(&Kind, &Error, &Number, &Type, &Size, &Time, NULL, FALSE);
    EXPECT_EQ(Number, 32u);
    EXPECT_EQ(Enum.LevelCount(1), 1);
    EXPECT_EQ(Enum.LevelCount(-1), 1);
    EXPECT_EQ(Enum.progressLevel, 1);
}

TEST_F(DocEnumTest, TheWalkEndsAtTheDepthLimitAndAtAListingThatFails)
{
    int Error = 0;
    std::vector<Step> Steps = Walk(u"A1", 80, ItemClassCollection, &Error);
    EXPECT_EQ(Error, LVOSTR_E_SYSRES);
    // A1 to A40 each fill a level; A41 finds no room for its own.
    ASSERT_EQ(Steps.size(), 40u);
    EXPECT_EQ(Steps.back().Name, u"A40");

    Steps = Walk(u"Gone", 999, ItemClassCollection, &Error);
    EXPECT_LT(Error, 0);
    EXPECT_EQ(Steps.size(), 0u);

    // A deep tree within the limit comes whole.
    Steps = Walk(u"Deep", 50, ItemClassCollection, &Error);
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(Steps.size(), 13u + 1u + 13u);
}

TEST_F(DocEnumTest, TheCacheFlagHoldsForTheListingOnly)
{
    Settings->EnableCache = 0;
    int Error;
    Walk(u"B", 32, ItemClassCollection, &Error, TRUE);
    EXPECT_EQ(Settings->EnableCache, 0);
    Settings->EnableCache = 1;
    Walk(u"B", 32, ItemClassCollection, &Error, FALSE);
    EXPECT_EQ(Settings->EnableCache, 1);
    EXPECT_EQ(Error, 0);
}

TEST_F(DocEnumTest, TheStartingItemsAreHandedOutWithTheirTexts)
{
    BYTE* Plan = Record(u"Plan.txt", ItemClassFile, 20, 0, 0x5C64, 0x5000);
    SetText(Plan, u"client_data", u"W32FAHidden(1)");
    BYTE* Folder = Record(u"Reports", ItemClassCollection, 12, 3, 0, 0);
    BYTE* Custom = Record(u"Q1", 40, 77, 5, 0, 0);
    SetText(Custom, u"LVClient BaseType", u"Collection");
    std::vector<BYTE> Packed3 = Packed({Plan, Folder, Custom});

    CDocListEnum List;
    ASSERT_EQ(List.Fill(Packed3.data(), 3, FALSE), 1);
    EXPECT_EQ(List.Count(), 3);
    struct Expected {
        const WCHAR* Title;
        DWORD Number;
        int Type, Kind, Size;
        DWORD Time;
        BOOL HasClientData;
    } Items[] = {
        {u"Plan.txt", 20, ItemClassFile, ItemClassFile, -1, 0x50005C64, TRUE},
        {u"Reports", 12, ItemClassCollection, ItemClassCollection, 3, 0, FALSE},
        {u"Q1", 77, 40, ItemClassCollection, 5, 0, FALSE},
    };
    for (const auto& E : Items) {
        const WCHAR* Title = NULL;
        DWORD Number, Time;
        int Type, Kind, Size;
        const WCHAR* Name = List.Next(&Title, &Number, &Type, &Kind, &Size, &Time);
        ASSERT_NE(Name, nullptr);
        EXPECT_NE(Name[0], 0);
        EXPECT_EQ(std::u16string(Title), std::u16string(E.Title));
        EXPECT_EQ(Number, E.Number);
        EXPECT_EQ(Type, E.Type);
        EXPECT_EQ(Kind, E.Kind) << Narrow(Title);
        EXPECT_EQ(Size, E.Size);
        EXPECT_EQ(Time, E.Time);
        WString Data;
        EXPECT_EQ(List.LastClientData(Data), E.HasClientData ? 1 : 0);
        if (E.HasClientData) {
            EXPECT_EQ(std::u16string(Data.GetText()), u"W32FAHidden(1)");
        }
    }
    const WCHAR* Title;
    DWORD Number, Time;
    int Type, Kind, Size;
    EXPECT_EQ(List.Next(&Title, &Number, &Type, &Kind, &Size, &Time), nullptr);

    // A record with neither title nor document name spoils the list.
    BYTE* Nameless = Record(NULL, ItemClassFile, 21, 1, 0, 0);
    std::vector<BYTE> WithNameless = Packed({Plan, Nameless});
    EXPECT_EQ(List.Fill(WithNameless.data(), 2, FALSE), 0);
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.Next(&Title, &Number, &Type, &Kind, &Size, &Time), nullptr);
}

}  // namespace
