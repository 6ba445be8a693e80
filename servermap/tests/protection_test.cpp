// Protection of a map's entry in the user's shared block: tokens drawn from
// one counter for all processes, so that of several processes that lock a
// map at once one alone holds it, and no token is ever 0.
#include "servermap/mapstore.h"

#include "support/regkey.h"
#include "win32/tests/inchild.h"

#include "testing/plvtest.h"

#include <set>
#include <vector>

namespace {

constexpr DWORD MapOfTest = 0x5EED;
constexpr DWORD ProtectionValue = 9;

class EntryProtectionTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        ASSERT_TRUE(Store.OpenIpcStore());
        LVSERVERMAPINFO Map;
        Map.Set<DWORD>(MapHandle, MapOfTest);
        Map.Text(SlotTitle).SetText(u"Protected");
        ASSERT_EQ(Store.UpdateEntry(0, &Map, nullptr), S_OK);
    }
    LvServerMapBaseStore Store;
};

TEST_F(EntryProtectionTest, OfProcessesLockingAMapAtOnceOneAloneHoldsIt)
{
    constexpr int Processes = 6;
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    std::vector<pid_t> Children;
    for (int P = 0; P < Processes; P++) {
        pid_t Child = fork();
        if (Child == 0) {
            NtTest_ResetPlatform();
            close(Pipe[1]);
            char Go;
            // Every child starts when the last one is there.
            bool Started = read(Pipe[0], &Go, 1) == 0;
            LvServerMapBaseStore Mine;
            WORD Mark = 0;
            HRESULT Hr = Started && Mine.OpenIpcStore() ? Mine.ProtectEntry(MapOfTest, &Mark) : E_FAIL;
            _exit(Hr == S_OK && Mark != 0 ? 0 : Hr == S_FALSE && Mark != 0 ? 1 : 2);
        }
        Children.push_back(Child);
    }
    close(Pipe[0]);
    close(Pipe[1]);
    int Won = 0, Lost = 0;
    for (pid_t Child : Children) {
        int Status = -1;
        waitpid(Child, &Status, 0);
        ASSERT_TRUE(WIFEXITED(Status));
        Won += WEXITSTATUS(Status) == 0;
        Lost += WEXITSTATUS(Status) == 1;
    }
    EXPECT_EQ(Won, 1);
    EXPECT_EQ(Lost, Processes - 1);
    DWORD Mark = 0;
    ASSERT_EQ(Store.GetEntryValue(MapOfTest, ProtectionValue, &Mark), S_OK);
    EXPECT_NE(Mark, 0u);
}

TEST_F(EntryProtectionTest, TokensOfTwoProcessesDifferAndNoneIsZeroAfterTheCounterWraps)
{
    WORD First = 0;
    ASSERT_EQ(Store.ProtectEntry(MapOfTest, &First), S_OK);
    WORD Again = 0;
    EXPECT_EQ(Store.ProtectEntry(MapOfTest, &Again), S_FALSE);
    EXPECT_EQ(Again, First) << "the holder's mark, not a new one";
    ASSERT_EQ(Store.SetEntryValue(MapOfTest, ProtectionValue, 0), S_OK);
    // The next lock, in another process, draws the next token.
    EXPECT_EQ(Win32Test_InChild([First] {
                  LvServerMapBaseStore Other;
                  WORD Mark = 0;
                  bool Locked = Other.OpenIpcStore() && Other.ProtectEntry(MapOfTest, &Mark) == S_OK;
                  return Locked && Mark != First && Mark != 0 &&
                         Other.SetEntryValue(MapOfTest, ProtectionValue, 0) == S_OK;
              }),
              0);

    // 65,536 locks and releases: every token from 1 to 65,535 once, then 1
    // again; never 0.
    std::set<WORD> Drawn;
    int Zeros = 0;
    for (int Lock = 0; Lock < 65536; Lock++) {
        WORD Mark = 0;
        ASSERT_EQ(Store.ProtectEntry(MapOfTest, &Mark), S_OK);
        Zeros += Mark == 0;
        Drawn.insert(Mark);
        ASSERT_EQ(Store.SetEntryValue(MapOfTest, ProtectionValue, 0), S_OK);
    }
    EXPECT_EQ(Zeros, 0);
    EXPECT_EQ(Drawn.size(), 65535u);
}

TEST_F(EntryProtectionTest, AnEntryThatIsNotThereOrAClosedBlockIsNoLock)
{
    WORD Mark = 7;
    EXPECT_EQ(Store.ProtectEntry(0x1234, &Mark), E_INVALIDARG);
    EXPECT_EQ(Store.ProtectEntry(0, &Mark), E_INVALIDARG);
    EXPECT_EQ(Mark, 7);
    LvServerMapBaseStore Closed;
    EXPECT_EQ(Closed.ProtectEntry(MapOfTest, &Mark), E_UNEXPECTED);
}

}  // namespace
