#include "mappassword.h"

#include "devstate.h"
#include "pool.h"
#include "servermap.h"
#include "sysuser.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class MapPasswordTest : public PlvRootTest {};

std::u16string Opened(const PlvServerMap& Map)
{
    WCHAR Plain[MAP_PASSWORD_CHARS];
    EXPECT_EQ(MapPassword_Open(&Map, Plain), STATUS_SUCCESS);
    return std::u16string(Plain, std::find(Plain, Plain + MAP_PASSWORD_CHARS, 0) - Plain);
}

BOOLEAN HoldsText(const PlvServerMap& Map, const std::u16string& Text)
{
    return !Text.empty() &&
           std::search(std::begin(Map.Password), std::end(Map.Password), Text.begin(), Text.end()) != std::end(Map.Password);
}

// What a freed block held, for the blocks a test names.
struct FreeWatch {
    std::vector<const void*> Watched;
    std::vector<std::vector<UCHAR>> Seen;
    size_t Size = 0;
    static void Observe(PVOID Block, PVOID Context)
    {
        auto* W = static_cast<FreeWatch*>(Context);
        if (std::find(W->Watched.begin(), W->Watched.end(), Block) != W->Watched.end())
            W->Seen.emplace_back((const UCHAR*)Block, (const UCHAR*)Block + W->Size);
    }
};

BOOLEAN AllZero(const std::vector<UCHAR>& Bytes)
{
    return std::all_of(Bytes.begin(), Bytes.end(), [](UCHAR B) { return B == 0; });
}

}  // namespace

// Every length up to the field's width keeps no plain character of the text,
// opens to the text, and counts its characters; an empty password stays an
// all-zero field, so "no password" reads the same everywhere.
TEST_F(MapPasswordTest, KeptFormOpensToThePlainText)
{
    const std::u16string Cases[] = {u"", u"pw", u"s3cr\u00e9t \u20ac", std::u16string(39, u'x'),
                                    std::u16string(40, u'y')};
    for (const std::u16string& Plain : Cases) {
        SCOPED_TRACE(Plain.size());
        PlvServerMap Map{};
        ASSERT_EQ(MapPassword_Store(&Map, Plain.c_str(), (ULONG)Plain.size()), STATUS_SUCCESS);
        EXPECT_EQ(ServerMap_HasPassword(&Map), !Plain.empty());
        EXPECT_FALSE(HoldsText(Map, Plain.substr(0, 2)));
        EXPECT_EQ(Opened(Map), Plain);
        EXPECT_EQ(MapPassword_Chars(&Map), Plain.size());
        if (Plain.empty()) {
            EXPECT_TRUE(AllZero(std::vector<UCHAR>((UCHAR*)Map.Password, (UCHAR*)Map.Password + sizeof Map.Password)));
        }
    }
    // A text longer than the field is cut to it.
    std::u16string Long(45, u'z');
    PlvServerMap Map{};
    ASSERT_EQ(MapPassword_Store(&Map, Long.c_str(), (ULONG)Long.size()), STATUS_SUCCESS);
    EXPECT_EQ(Opened(Map), Long.substr(0, MAP_PASSWORD_CHARS));
}

// One text always gives one kept form, so a record compares with the store;
// user mode's plain field sealed in place equals the stored text.
TEST_F(MapPasswordTest, SealingIsStableAndDistinguishesTexts)
{
    PlvServerMap A{}, B{}, C{};
    ASSERT_EQ(MapPassword_Store(&A, u"secret", 6), STATUS_SUCCESS);
    memcpy(B.Password, u"secret", 12);
    ASSERT_EQ(MapPassword_Seal(&B), STATUS_SUCCESS);
    ASSERT_EQ(MapPassword_Store(&C, u"secreT", 6), STATUS_SUCCESS);
    EXPECT_EQ(memcmp(A.Password, B.Password, sizeof A.Password), 0);
    EXPECT_NE(memcmp(A.Password, C.Password, sizeof A.Password), 0);

    PlvServerMap Copy{};
    EXPECT_EQ(MapPassword_OpenCopy(&A, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Copy.Password), u"secret");
}

// Without memory the field is cleared rather than left plain, and nothing
// half-opened comes back.
TEST_F(MapPasswordTest, ShortMemoryNeverLeavesPlainText)
{
    PlvServerMap Map{};
    memcpy(Map.Password, u"secret", 12);
    NtTest_FailAllocations(1);
    EXPECT_EQ(MapPassword_Seal(&Map), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(ServerMap_HasPassword(&Map));

    ASSERT_EQ(MapPassword_Store(&Map, u"secret", 6), STATUS_SUCCESS);
    WCHAR Plain[MAP_PASSWORD_CHARS];
    NtTest_FailAllocations(1);
    EXPECT_EQ(MapPassword_Open(&Map, Plain), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(std::find_if(Plain, Plain + MAP_PASSWORD_CHARS, [](WCHAR C) { return C != 0; }), Plain + MAP_PASSWORD_CHARS);
    NtTest_FailAllocations(0);
}

// Pool copies and list nodes hold kept passwords: each is wiped before it
// goes back to the pool.
TEST_F(MapPasswordTest, CopiesAndNodesAreWipedWhenFreed)
{
    PlvDeviceState State;
    PlvDeviceState_Init(&State);
    PlvServerMap Map{};
    memcpy(Map.ServerName, u"srv", 6);
    memcpy(Map.ServerAddress, u"http://a/", 18);
    memcpy(Map.UserName, u"alice", 10);
    ASSERT_EQ(MapPassword_Store(&Map, u"secret", 6), STATUS_SUCCESS);

    FreeWatch Watch;
    auto* Copy = static_cast<PlvServerMap*>(Pool_Duplicate(&Map, sizeof Map, PLV_TAG_MISC));
    ASSERT_NE(Copy, nullptr);
    Watch.Watched = {Copy};
    Watch.Size = sizeof Map;
    NtTest_ObserveFrees(FreeWatch::Observe, &Watch);
    ServerMap_FreeCopy(Copy);
    NtTest_ObserveFrees(NULL, NULL);
    ASSERT_EQ(Watch.Seen.size(), 1u);
    EXPECT_TRUE(AllZero(Watch.Seen[0]));

    // A removed node and the nodes freed at unload.
    for (int Removal = 0; Removal < 2; Removal++) {
        SCOPED_TRACE(Removal == 0 ? "remove" : "free all");
        ULONG Result;
        ASSERT_EQ(ServerMap_Add(&State, FALSE, &Map, 0, &Result), STATUS_SUCCESS);
        ASSERT_FALSE(IsListEmpty(&State.ServerMaps));
        Watch = FreeWatch{{CONTAINING_RECORD(State.ServerMaps.Flink, PlvServerMapNode, Link)}, {}, sizeof(PlvServerMapNode)};
        NtTest_ObserveFrees(FreeWatch::Observe, &Watch);
        ULONG Position;
        if (Removal == 0)
            EXPECT_EQ(ServerMap_Remove(&State, &Map, &Position), STATUS_SUCCESS);
        else
            ServerMap_FreeAll(&State);
        NtTest_ObserveFrees(NULL, NULL);
        ASSERT_EQ(Watch.Seen.size(), 1u);
        EXPECT_TRUE(AllZero(Watch.Seen[0]));
    }
}
