// The low-integrity copy of the block carries the maps without their
// AuthToken and web logon credential, not even as stale bytes.
#include "servermap/lowintegrity.h"
#include "servermap/mapstore.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A store block is built by hand with two maps, each holding a title, a token and a web logon
// credential, and is then copied by ServerMapBlock_CopyWithoutSecrets into a second block. The
// result is judged twice: by searching the raw bytes for the secrets, and by opening the copy as a
// list to see that the maps still read correctly. The failure cases compare the whole target with
// its state before the call.
class LowIntegrityCopyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        Source.assign(StoreMinimumSize, 0);
        // The room behind the block's header, not the size of the whole block.
        DWORD Capacity = StoreMinimumSize - StoreData;
        memcpy(&Source[StoreCapacity], &Capacity, 4);
        // Differs from the target's count of 1, so a copied count would be noticed.
        Source[StoreAttachCount] = 3;
        Source[StoreProtection] = 0x77;
        PersistIpcServerMaps List;
        // The list works directly in Source's bytes, so the vector must not be resized while List
        // is in use.
        ASSERT_EQ(List.Create(Source.data() + StoreData, Capacity), S_OK);
        for (DWORD Handle : {0x10u, 0x20u}) {
            LVSERVERMAPINFO Map;
            Map.Set<DWORD>(MapHandle, Handle);
            Map.Text(SlotTitle).SetText(u"Title");
            Map.Text(SlotAuthToken).SetText(u"secret-token");
            Map.WebLogonCred().SetBytes("$WWWAuth$secret-cred", 20);
            ASSERT_EQ(List.NewRecord()->FromInfo(Map), S_OK);
        }
        ASSERT_EQ(List.Commit(), S_OK);
    }
    // Looks at every byte of the block, including those no record refers to any more. A reader of
    // the list would miss such leftovers.
    static bool Holds(const std::vector<BYTE>& Block, const char* Text)
    {
        return std::search(Block.begin(), Block.end(), Text, Text + strlen(Text)) != Block.end();
    }
    std::vector<BYTE> Source;
};

TEST_F(LowIntegrityCopyTest, MapsArriveWithoutTheirSecrets)
{
    // Proves that the search finds the token in the form in which it is stored; without this the
    // check for its absence could pass for the wrong reason.
    ASSERT_TRUE(Holds(Source, "secret-token"));
    // Larger than the source by 4096 bytes and filled with 0xCC, so that the capacity must be
    // worked out anew and untouched bytes stand out.
    std::vector<BYTE> Target(StoreMinimumSize + 4096, 0xCC);
    Target[StoreAttachCount] = 1;
    Target[StoreAttachCount + 1] = Target[StoreAttachCount + 2] = Target[StoreAttachCount + 3] = 0;
    ASSERT_EQ(ServerMapBlock_CopyWithoutSecrets(Source.data(), (DWORD)Source.size(), Target.data(),
                                                (DWORD)Target.size()),
              S_OK);
    EXPECT_FALSE(Holds(Target, "secret"));
    // The source keeps them: it is the user's own block.
    EXPECT_TRUE(Holds(Source, "secret-token"));
    // The count belongs to the target block and stays at 1, while the protection byte comes from
    // the source.
    EXPECT_EQ(Target[StoreAttachCount], 1);
    EXPECT_EQ(Target[StoreProtection], 0x77);
    DWORD Capacity;
    memcpy(&Capacity, &Target[StoreCapacity], 4);
    EXPECT_EQ(Capacity, Target.size() - StoreData);
    PersistIpcServerMaps List;
    ASSERT_EQ(List.Create(Target.data() + StoreData, Capacity), S_OK);
    ASSERT_EQ(List.CountOfMaps(), 2u);
    for (int i = 0; i < 2; i++) {
        LVSERVERMAPINFO Map;
        ASSERT_EQ(List.At(i)->ToInfo(Map), S_OK);
        EXPECT_EQ(std::u16string(Map.Text(SlotTitle).GetText()), u"Title");
        EXPECT_EQ(Map.Text(SlotAuthToken).GetLength(), 0);
        EXPECT_TRUE(Map.WebLogonCred().Bytes().empty());
    }
}

TEST_F(LowIntegrityCopyTest, ATargetTooSmallOrABrokenSourceLeavesTheTargetAsItWas)
{
    std::vector<BYTE> Small(StoreData + 200, 0xCC);
    std::vector<BYTE> Before = Small;
    EXPECT_EQ(ServerMapBlock_CopyWithoutSecrets(Source.data(), (DWORD)Source.size(), Small.data(),
                                                (DWORD)Small.size()),
              DISP_E_BUFFERTOOSMALL);
    EXPECT_EQ(Small, Before);

    std::vector<BYTE> Broken = Source;
    DWORD Past = 0x7FFFFFFF;
    // Puts the list's first position far beyond the end of the block.
    memcpy(&Broken[StoreData + MapAreaFirst], &Past, 4);
    std::vector<BYTE> Target(StoreMinimumSize, 0xCC);
    Before = Target;
    EXPECT_EQ(ServerMapBlock_CopyWithoutSecrets(Broken.data(), (DWORD)Broken.size(), Target.data(),
                                                (DWORD)Target.size()),
              E_UNEXPECTED);
    // Nothing may be written to the target before the source has proved readable.
    EXPECT_EQ(Target, Before);
}

}  // namespace
