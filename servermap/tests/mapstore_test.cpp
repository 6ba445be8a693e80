// The user's shared block of server maps across real processes: its name
// and size, the fresh block, protection and the lock count on the test
// clock, maps committed in one process and read in another, concurrent
// writers, a writer killed while it holds the block's lock, and the block
// of one user out of reach of another.
#include "fs/sharedfolder.h"
#include "servermap/mapsnaps.h"
#include "servermap/mapstore.h"
#include "servermap/registrylist.h"

#include "support/regkey.h"
#include "win32/tests/inchild.h"
#include "win32/win32account.h"

#include "testing/plvtest.h"

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

namespace {

// The tests hold a store in this process and let forked children act as other processes of the
// user. The block is a named mapping that lives only while some process holds it, so a test that
// looks at a child's work afterwards opens its own store first.
class MapStoreTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
    }
    static std::u16string UserPart()
    {
        WCHAR User[128];
        ULONG Chars = 128;
        EXPECT_TRUE(GetUserNameExW(NameSamCompatible, User, &Chars));
        std::u16string Out = User;
        for (WCHAR& C : Out)
            if (C == u'\\')
                C = u'_';
        return Out;
    }
    // Makes a filled record that the caller has to delete. The numbers follow from the handle, so
    // a test can rebuild the same record later and compare it: 0x5000 gives the user handle 0xF000
    // and the low data half 5. The token "abc" has the checksum 297.
    static LVSERVERMAPINFO* NewMap(DWORD handle, const WCHAR* title)
    {
        auto* Map = new LVSERVERMAPINFO;
        Map->Set<DWORD>(MapHandle, handle);
        Map->Set<DWORD>(MapUserHandle, handle * 3);
        Map->Set<WORD>(MapStateHigh, 0x0102);
        Map->Set<WORD>(MapDataLow, (WORD)((handle >> 12) & 0xFF));
        Map->Text(SlotTitle).SetText(title);
        Map->Text(SlotBaseURL).SetText(u"https://docs.example/lv/");
        Map->Text(SlotUserName).SetText(u"J\u00F6rg");
        Map->Text(SlotAuthToken).SetText(u"abc");
        Map->Locales().SetLocales({{u"de", u"Deutsch"}, {u"fr_CA", u"Fran\u00E7ais"}});
        return Map;
    }
};

// The signature under which the routine taken from the library by ordinal is called. The cast is
// unchecked, so it must match the exported routine exactly.
typedef HRESULT (*SnapsRoutine)(DWORD, LvServerMapSnaps**);

TEST_F(MapStoreTest, NameAndSizeOfTheBlock)
{
    WCHAR Name[StoreNameChars];
    // The default key has a fixed name of its own and is recognised in any case. Any other key
    // goes into the name, with backslash, blank, colon, asterisk and dot each replaced by an
    // underscore: "a b:c*d." becomes "a_b_c_d_".
    LvServerMapBaseStore::BlockName(u"LvKvt\\Servers", Name);
    EXPECT_EQ(std::u16string(Name), u"LvKvt IPC Data Object." + UserPart());
    LvServerMapBaseStore::BlockName(u"lvkvt\\SERVERS", Name);
    EXPECT_EQ(std::u16string(Name), u"LvKvt IPC Data Object." + UserPart());
    LvServerMapBaseStore::BlockName(u"Test\\Servers", Name);
    EXPECT_EQ(std::u16string(Name), u"LVSvrMap_IpcStore_Test_Servers." + UserPart());
    LvServerMapBaseStore::BlockName(u"a b:c*d.", Name);
    EXPECT_EQ(std::u16string(Name), u"LVSvrMap_IpcStore_a_b_c_d_." + UserPart());

    // Without a setting the size is 73728 bytes. A configured value is held between 40960 and
    // 532480, and one inside that range, such as 0x20000, is taken as it is.
    EXPECT_EQ(LvServerMapBaseStore::ConfiguredSize(), 73728u);
    struct Case {
        DWORD Configured;
        DWORD Size;
    } Cases[] = {{1000, 40960}, {0x100000, 532480}, {0x20000, 0x20000}};
    for (const Case& C : Cases) {
        LVClientRegistryKey(u"LvKvt\\Servers").SetDword(u"MapStorageSize", C.Configured);
        EXPECT_EQ(LvServerMapBaseStore::ConfiguredSize(), C.Size) << C.Configured;
    }
}

TEST_F(MapStoreTest, FreshBlockAndASecondProcessAdoptingItsSize)
{
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    EXPECT_TRUE(Store.Created());
    WCHAR Name[StoreNameChars];
    LvServerMapBaseStore::BlockName(u"LvKvt\\Servers", Name);
    HANDLE Mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, Name);
    ASSERT_NE(Mapping, (HANDLE)NULL);
    const BYTE* View = (const BYTE*)MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    // A fresh block is all zeros but for two fields: one attached store, and a capacity of 73728 -
    // 40 = 73688 bytes. Mapping the block directly, as this test does, does not raise the attach
    // count.
    std::vector<BYTE> Expected(73728, 0);
    Expected[StoreAttachCount] = 1;
    DWORD Capacity = 73728 - 40;
    memcpy(&Expected[StoreCapacity], &Capacity, 4);
    EXPECT_TRUE(memcmp(View, Expected.data(), Expected.size()) == 0);
    EXPECT_EQ(Store.GetEntryCount(), 0u);

    // Another process of the user configured otherwise takes the block as it is.
    EXPECT_EQ(Win32Test_InChild([] {
                  LVClientRegistryKey(u"LvKvt\\Servers").SetDword(u"MapStorageSize", 0x40000);
                  LvServerMapBaseStore Other;
                  return Other.OpenIpcStore() && !Other.Created() && Other.BlockSize() == 73728;
              }),
              0);
    // It attached and detached again.
    EXPECT_EQ(View[StoreAttachCount], 1);
    UnmapViewOfFile(View);
    CloseHandle(Mapping);
}

TEST_F(MapStoreTest, ProtectionTokens)
{
    LvServerMapBaseStore Store;
    DWORD Token = 0;
    // Protection is kept in the block, so there is nothing to protect before the block is open.
    EXPECT_EQ(Store.Protect(&Token), E_UNEXPECTED);
    ASSERT_TRUE(Store.OpenIpcStore());
    EXPECT_TRUE(Store.QueryProtection(nullptr));
    // On an unprotected block any token gets S_FALSE, which tells "nothing to check" apart from
    // the E_ACCESSDENIED given for a wrong token.
    EXPECT_EQ(Store.Unprotect(5), S_FALSE);
    EXPECT_EQ(Store.CheckToken(5), S_FALSE);
    ASSERT_EQ(Store.Protect(&Token), S_OK);
    EXPECT_NE(Token, 0u);
    DWORD Again = 0, Seen = 0;
    // Protection does not nest: even the store that holds it is refused a second token, and the
    // query still reports the first.
    EXPECT_EQ(Store.Protect(&Again), E_ACCESSDENIED);
    EXPECT_FALSE(Store.QueryProtection(&Seen));
    EXPECT_EQ(Seen, Token);
    EXPECT_EQ(Store.CheckToken(Token), S_OK);
    EXPECT_EQ(Store.CheckToken(Token + 1), E_ACCESSDENIED);
    // Writers of another token are refused and change nothing.
    std::unique_ptr<LVSERVERMAPINFO> Map(NewMap(7, u"Seven"));
    // The count is read after each refusal to show that the token is checked before the block is
    // touched. The right token then lets the same record through.
    EXPECT_EQ(Store.UpdateEntry(Token + 1, Map.get(), nullptr), E_ACCESSDENIED);
    EXPECT_EQ(Store.GetEntryCount(), 0u);
    EXPECT_EQ(Store.UpdateEntry(Token, Map.get(), nullptr), S_OK);
    EXPECT_EQ(Store.RemoveEntry(Token + 1, 7), E_ACCESSDENIED);
    EXPECT_EQ(Store.GetEntryCount(), 1u);
    EXPECT_EQ(Store.Unprotect(Token + 1), E_ACCESSDENIED);
    EXPECT_EQ(Store.Unprotect(Token), S_OK);
    EXPECT_TRUE(Store.QueryProtection(nullptr));
}

TEST_F(MapStoreTest, LockCountTimesOutOnTheTestClock)
{
    LvServerMapBaseStore Store;
    // -1 marks a store without a block, which keeps it apart from a true count of 0.
    EXPECT_EQ(Store.GetLockCount(), (DWORD)-1);
    ASSERT_TRUE(Store.OpenIpcStore());
    // Real time runs on beside the advance, so a count still held is checked
    // well inside its time-out: under load the few milliseconds of a closer
    // case could pass between the release and the look.
    struct Case {
        DWORD Timeout;    // 0: the default of 2000 ms
        DWORD Advance;    // ms
        DWORD Expected;
    } Cases[] = {{0, 0, 1}, {0, 1500, 1}, {0, 2001, 0}, {5000, 2001, 1}, {5000, 5001, 0}};
    for (const Case& C : Cases) {
        LVClientRegistryKey Settings(u"LvKvt\\Settings");
        if (C.Timeout != 0)
            Settings.SetDword(u"ServerLockTimeout", C.Timeout);
        Store.SetLockCount(3);
        EXPECT_EQ(Store.GetLockCount(), 3u);
        Store.SetLockCount(0);
        // The clock counts in units of 100 ns, 10000 to the millisecond. The cast comes first so
        // that the product is formed in 64 bits.
        NtTest_AdvanceClock((LONGLONG)C.Advance * 10000);
        EXPECT_EQ(Store.GetLockCount(), C.Expected) << C.Timeout << " " << C.Advance;
    }
}

TEST_F(MapStoreTest, MapsCommittedInOneProcessAreReadInAnotherByteForByte)
{
    HMODULE Module = LoadLibraryW(u"LVSvrMap.dll");
    ASSERT_NE(Module, (HMODULE)NULL);
    // The routine is exported by number. GetProcAddress takes an ordinal in the low word of the
    // name pointer, with the high part zero.
    auto Snaps = (SnapsRoutine)GetProcAddress(Module, (LPCSTR)(ULONG_PTR)201);
    ASSERT_NE(Snaps, (SnapsRoutine)NULL);
    // Nobody else holds the block yet.
    LvServerMapSnaps* List = (LvServerMapSnaps*)1;
    EXPECT_EQ(Snaps(0, &List), S_FALSE);
    EXPECT_EQ(List, (LvServerMapSnaps*)1);

    // Held open through the whole test: the child's store is gone when the child ends, and without
    // another holder the block and its maps would go with it.
    LvServerMapBaseStore Mine;
    ASSERT_TRUE(Mine.OpenIpcStore());
    ASSERT_EQ(Win32Test_InChild([] {
                  LvServerMapBaseStore Store;
                  // Entries take their places in the order of the updates, not of the handles:
                  // First, Gone, Second. Removing the middle one leaves the gap that is looked at
                  // further down.
                  std::unique_ptr<LVSERVERMAPINFO> First(NewMap(0x5000, u"First")), Second(NewMap(0x6000, u"Zweite"));
                  std::unique_ptr<LVSERVERMAPINFO> Gone(NewMap(0x5800, u"Gone"));
                  LONG Status = -1;
                  // Filled from the (empty) list first, as the store object does.
                  return Store.OpenIpcStore() && Store.LoadFromRegistry(FALSE, &Status) == S_OK && Status == 0 &&
                         Store.UpdateEntry(0, First.get(), nullptr) == S_OK &&
                         Store.UpdateEntry(0, Gone.get(), nullptr) == S_OK &&
                         Store.UpdateEntry(0, Second.get(), nullptr) == S_OK && Store.RemoveEntry(0, 0x5800) == S_OK &&
                         Store.SaveToRegistry(0, &Status) == S_OK && Status == 0;
              }),
              0);
    ASSERT_EQ(Snaps(0, &List), S_OK);
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(List->Unprotected, 1u);
    ASSERT_EQ(List->GetCount(), 2);
    const std::pair<DWORD, const WCHAR*> Expected[] = {{0x5000, u"First"}, {0x6000, u"Zweite"}};
    for (int i = 0; i < 2; i++) {
        LvServerMapSnap* Snap = NULL;
        ASSERT_EQ(List->GetAt(i, &Snap), S_OK);
        // The expected record is rebuilt from handle and title alone, so nothing has to be passed
        // over from the child.
        std::unique_ptr<LVSERVERMAPINFO> Written(NewMap(Expected[i].first, Expected[i].second));
        EXPECT_TRUE(memcmp(Snap->MapBlock, Written->Numeric, MapNumericSize) == 0) << i;
        // A snapshot carries a checksum of the token: 297 is the sum for "abc".
        EXPECT_EQ(Snap->TokenChecksum, 297u);
        EXPECT_EQ(std::u16string(Snap->Title.GetText()), Expected[i].second);
        EXPECT_EQ(std::u16string(Snap->BaseURL.GetText()), u"https://docs.example/lv/");
        EXPECT_EQ(std::u16string(Snap->UserName.GetText()), u"J\u00F6rg");
        EXPECT_EQ(Snap->Second.GetLength(), 0);
        EXPECT_EQ(Snap->Sixth.GetLength(), 0);
        ASSERT_EQ(Snap->Locales.GetCount(), 2);
        BString* Locale = NULL;
        ASSERT_EQ(Snap->Locales.GetAt(1, &Locale), S_OK);
        // A snapshot's locale list holds the names; the display names are checked below through
        // the registry.
        EXPECT_EQ(std::u16string(Locale->Get()), u"fr_CA");

        // And whole through the store, as the other process wrote it.
        LVSERVERMAPINFO Read;
        // LoadEntry finds the map by the handle already set in the record and fills in the rest.
        Read.Set<DWORD>(MapHandle, Expected[i].first);
        ASSERT_EQ(Mine.LoadEntry(&Read), S_OK);
        EXPECT_EQ(std::u16string(Read.Text(SlotAuthToken).GetText()), u"abc");
        EXPECT_EQ(Read.GetStoredSize(), Written->GetStoredSize());

        // And from the list in the registry, less what the registry does not keep.
        PersistRegistryServerMap Entry;
        // The number in the key's name comes from the low data half set by NewMap: 0x5000 >> 12 =
        // 5, hence "Server5".
        Entry.Number = (int)(Expected[i].first >> 12);
        Entry.Name = Entry.Number == 5 ? u"Server5" : u"Server6";
        LONG Status = -1;
        LVSERVERMAPINFO Listed;
        ASSERT_EQ(Entry.Read(u"LvKvt\\Servers", Listed, &Status), S_OK);
        EXPECT_EQ(Listed.Get<DWORD>(MapHandle), Expected[i].first);
        EXPECT_EQ(Listed.Get<DWORD>(MapUserHandle), Expected[i].first * 3);
        // The low half was never set, so the high half 0x0102 alone gives 0x01020000.
        EXPECT_EQ(Listed.State(), 0x01020000u);
        EXPECT_EQ(std::u16string(Listed.Text(SlotTitle).GetText()), Expected[i].second);
        EXPECT_EQ(std::u16string(Listed.Text(SlotUserName).GetText()), u"J\u00F6rg");
        EXPECT_EQ(std::u16string(Listed.Text(SlotServerName).GetText()), u"");
        // The token reached the block but is not written to the registry, so it reads back empty
        // here although LoadEntry returned it above.
        EXPECT_EQ(Listed.Text(SlotAuthToken).GetLength(), 0);
        ASSERT_EQ(Listed.Locales().Locales().size(), 2u);
        EXPECT_EQ(Listed.Locales().Locales()[1].DisplayName, u"Fran\u00E7ais");
    }
    std::vector<PersistRegistryServerMap> Entries;
    ASSERT_EQ(ServerMapRegistry_Enumerate(u"LvKvt\\Servers", Entries), ERROR_SUCCESS);
    EXPECT_EQ(Entries.size(), 2u);
    EXPECT_EQ(LVClientRegistryKey(u"LvKvt\\Servers").QueryDword(u"Count", 0), 2u);
    // The list from the library routine belongs to the caller. It has to go before the library is
    // freed at the end.
    delete List;
    // The removed map left a free entry between the two.
    DWORD Handle = 1;
    // Three answers for a position without a map: S_FALSE for a free entry inside the chain,
    // E_FAIL behind the last entry, and E_INVALIDARG for a position above 127. A walk over the
    // block must skip the first and stop at the second.
    EXPECT_EQ(Mine.GetEntryHandle(1, &Handle), S_FALSE);
    EXPECT_EQ(Mine.GetEntryHandle(3, &Handle), E_FAIL);
    EXPECT_EQ(Mine.GetEntryHandle(128, &Handle), E_INVALIDARG);
    // A new map takes the free entry.
    std::unique_ptr<LVSERVERMAPINFO> Third(NewMap(0x7000, u"Third"));
    ASSERT_EQ(Mine.UpdateEntry(0, Third.get(), nullptr), S_OK);
    EXPECT_EQ(Mine.GetEntryHandle(1, &Handle), S_OK);
    EXPECT_EQ(Handle, 0x7000u);
    EXPECT_TRUE(FreeLibrary(Module));
}

TEST_F(MapStoreTest, AMapThatDoesNotFitChangesNothing)
{
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    std::unique_ptr<LVSERVERMAPINFO> Kept(NewMap(0x1000, u"Kept"));
    ASSERT_EQ(Store.UpdateEntry(0, Kept.get(), nullptr), S_OK);
    WCHAR Name[StoreNameChars];
    LvServerMapBaseStore::BlockName(u"LvKvt\\Servers", Name);
    HANDLE Mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, Name);
    ASSERT_NE(Mapping, (HANDLE)NULL);
    const BYTE* View = (const BYTE*)MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    // A copy of the whole block, so that the comparison also catches changes to counters or free
    // entries and not just to the kept map.
    std::vector<BYTE> Before(View, View + Store.BlockSize());
    struct Case {
        const char* What;
        DWORD Handle;
    } Cases[] = {{"a new map", 0x2000}, {"the kept map grown", 0x1000}};
    for (const Case& C : Cases) {
        std::unique_ptr<LVSERVERMAPINFO> Big(NewMap(C.Handle, u"Big"));
        // 80000 letters take 80000 bytes in UTF-8, more than the entire block of 73728, so no
        // rearranging could make room. In the second case the old version of the map must survive,
        // which means the room has to be checked before the old entry is given up.
        Big->Text(SlotProxy).SetText(std::u16string(80000, u'p').c_str());
        EXPECT_EQ(Store.UpdateEntry(0, Big.get(), nullptr), DISP_E_BUFFERTOOSMALL) << C.What;
        EXPECT_TRUE(memcmp(View, Before.data(), Before.size()) == 0) << C.What;
    }
    EXPECT_EQ(Store.GetEntryCount(), 1u);
    UnmapViewOfFile(View);
    CloseHandle(Mapping);
}

TEST_F(MapStoreTest, TheBaseKeyChoosesTheBlockAndTheList)
{
    // Written straight to its full path, so the test does not rely on the store to create the list
    // that it later reads.
    RegistryKey Entry(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Test\\Servers\\Server2");
    ASSERT_EQ(Entry.Create(), ERROR_SUCCESS);
    Entry.SetString(u"Other list", u"Title");
    Entry.SetDword(u"Handle", 0x4444);
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    std::unique_ptr<LVSERVERMAPINFO> Default(NewMap(0x1000, u"Default"));
    ASSERT_EQ(Store.UpdateEntry(0, Default.get(), nullptr), S_OK);

    ASSERT_EQ(Store.SetBaseRegistryKey(u"Test\\Servers"), S_OK);
    WCHAR Name[StoreNameChars];
    LvServerMapBaseStore::BlockName(u"Test\\Servers", Name);
    // Opening the block by its computed name proves that the store really moved to it, instead of
    // just remembering the new key.
    HANDLE Other = OpenFileMappingW(FILE_MAP_READ, FALSE, Name);
    EXPECT_NE(Other, (HANDLE)NULL);
    if (Other != NULL)
        CloseHandle(Other);
    // Changing the key does not load anything: the new block is empty until LoadFromRegistry fills
    // it from the list under that key.
    EXPECT_EQ(Store.GetEntryCount(), 0u);
    LONG Status = -1;
    ASSERT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    DWORD Handle = 0;
    EXPECT_EQ(Store.GetEntryHandle(0, &Handle), S_OK);
    EXPECT_EQ(Handle, 0x4444u);

    // Back on the default list, its block is opened again (this process was
    // its last holder, so it starts anew).
    ASSERT_EQ(Store.SetBaseRegistryKey(u"lvkvt\\servers"), S_OK);
    // The key is kept as the caller spelled it, though it is compared without case.
    EXPECT_EQ(std::u16string(Store.BaseRegistryKey()), u"lvkvt\\servers");
    EXPECT_TRUE(Store.Created());
    EXPECT_EQ(Store.SetBaseRegistryKey(u"LvKvt\\Servers"), S_OK);
    EXPECT_EQ(Store.SetBaseRegistryKey(u""), E_INVALIDARG);
}

TEST_F(MapStoreTest, ConcurrentWritersLeaveASoundChain)
{
    LvServerMapBaseStore Mine;
    ASSERT_TRUE(Mine.OpenIpcStore());
    // Rounds must stay below 1000, because writer w uses the handles from (w + 1) * 1000 + 1
    // upwards and the ranges would otherwise meet.
    constexpr int Writers = 4, Rounds = 150;
    pid_t Children[Writers];
    for (int w = 0; w < Writers; w++) {
        Children[w] = fork();
        if (Children[w] == 0) {
            // The child starts as a copy of the parent, so it resets the platform layer before
            // opening a store of its own. It leaves by _exit, which keeps it from running the rest
            // of the test program.
            NtTest_ResetPlatform();
            LvServerMapBaseStore Store;
            bool Sound = Store.OpenIpcStore();
            for (int n = 1; n <= Rounds && Sound; n++) {
                // Each round adds a map and then removes the one before, so a writer never has
                // more than two in the block. Titles of 1 to 40 letters make the entries differ in
                // size, so that freed space is reused by maps that don't match it exactly.
                DWORD Handle = (DWORD)(w + 1) * 1000 + (DWORD)n;
                std::unique_ptr<LVSERVERMAPINFO> Map(
                    NewMap(Handle, std::u16string((size_t)(n % 40) + 1, (char16_t)(u'a' + w)).c_str()));
                Sound = Store.UpdateEntry(0, Map.get(), nullptr) == S_OK &&
                        (n == 1 || Store.RemoveEntry(0, Handle - 1) == S_OK);
            }
            _exit(Sound ? 0 : 1);
        }
    }
    for (pid_t Child : Children) {
        int Status = -1;
        waitpid(Child, &Status, 0);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    }
    EXPECT_EQ(Mine.GetEntryCount(), (DWORD)Writers);
    std::set<DWORD> Found;
    // Walks the chain from its start: free entries give S_FALSE and are skipped, E_FAIL is the
    // end, and E_UNEXPECTED fails the test. A set is used since the order depends on how the
    // writers interleaved.
    for (DWORD Position = 0; Position < 128; Position++) {
        DWORD Handle = 0;
        HRESULT Hr = Mine.GetEntryHandle(Position, &Handle);
        ASSERT_NE(Hr, E_UNEXPECTED);
        if (Hr == E_FAIL)
            break;
        if (Hr == S_OK)
            Found.insert(Handle);
    }
    // Each writer leaves only its last map: 1150, 2150, 3150 and 4150. Their titles have 150 % 40
    // + 1 = 31 letters.
    EXPECT_EQ(Found, (std::set<DWORD>{1000 + Rounds, 2000 + Rounds, 3000 + Rounds, 4000 + Rounds}));
    for (DWORD Handle : Found) {
        LVSERVERMAPINFO Read;
        Read.Set<DWORD>(MapHandle, Handle);
        EXPECT_EQ(Mine.LoadEntry(&Read), S_OK);
        EXPECT_EQ(Read.Text(SlotTitle).GetLength(), Rounds % 40 + 1);
    }
}

TEST_F(MapStoreTest, AWriterKilledHoldingTheLockBlocksNoOne)
{
    LvServerMapBaseStore Mine;
    ASSERT_TRUE(Mine.OpenIpcStore());
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    pid_t Child = fork();
    if (Child == 0) {
        NtTest_ResetPlatform();
        WCHAR Name[StoreNameChars], LockName[StoreNameChars + 8];
        LvServerMapBaseStore::BlockName(u"LvKvt\\Servers", Name);
        // This must be the very name the store gives its mutex, the block's name followed by "
        // Lock"; with any other name the child would hold a mutex nobody waits for and the test
        // would prove nothing.
        _snwprintf(LockName, StoreNameChars + 8, u"%s Lock", Name);
        HANDLE Lock = CreateMutexW(NULL, FALSE, LockName);
        bool Held = Lock != NULL && WaitForSingleObject(Lock, 5000) == WAIT_OBJECT_0;
        // The byte is sent only once the wait has ended, and it says whether the lock was
        // obtained, so the parent does not kill the child too early.
        char Byte = Held ? 1 : 0;
        (void)!write(Ready[1], &Byte, 1);
        // The child stays here, owning the mutex, until the signal ends it. SIGKILL can't be
        // handled, so no code of the child gets to release the lock.
        pause();
        _exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 1);
    kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    // Once its owner is dead, Windows hands an abandoned mutex to the next waiter with
    // WAIT_ABANDONED. The store has to accept that as ownership as well as WAIT_OBJECT_0, or this
    // update would fail.
    std::unique_ptr<LVSERVERMAPINFO> Map(NewMap(0x42, u"After"));
    EXPECT_EQ(Mine.UpdateEntry(0, Map.get(), nullptr), S_OK);
    EXPECT_EQ(Mine.GetEntryCount(), 1u);
    close(Ready[0]);
    close(Ready[1]);
}

TEST_F(MapStoreTest, AnotherUserCannotOpenTheBlock)
{
    // getpwnam's answer lives until its next call.
    int SecondUid = -1, SecondGid = -1, ThirdUid = -1, ThirdGid = -1;
    if (passwd* Found = getpwnam("plvtest2")) {
        SecondUid = (int)Found->pw_uid;
        SecondGid = (int)Found->pw_gid;
    }
    if (passwd* Found = getpwnam("plvtest3")) {
        ThirdUid = (int)Found->pw_uid;
        ThirdGid = (int)Found->pw_gid;
    }
    if (getuid() != 0 || SecondUid < 0 || ThirdUid < 0) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the users plvtest2 and plvtest3";
        GTEST_SKIP() << "needs root and the users plvtest2 and plvtest3";
    }
    // Each user's namespace is a folder the system makes for him.
    ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
    ASSERT_EQ(plvfs::PrepareUserFolders(SecondUid), STATUS_SUCCESS);
    ASSERT_EQ(plvfs::PrepareUserFolders(ThirdUid), STATUS_SUCCESS);
    // Two pipes order the processes: through Named the owner reports its block's name, and through
    // Go it is told to end. It has to live until the third user has looked, since the block would
    // vanish with it.
    int Named[2], Go[2];
    ASSERT_EQ(pipe(Named), 0);
    ASSERT_EQ(pipe(Go), 0);
    pid_t Owner = fork();
    if (Owner == 0) {
        NtTest_ResetPlatform();
        close(Named[0]);
        close(Go[1]);
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (setgid((gid_t)SecondGid) != 0 || setuid((uid_t)SecondUid) != 0)
            _exit(91);
        LvServerMapBaseStore Store;
        std::unique_ptr<LVSERVERMAPINFO> Map(NewMap(0x99, u"Private"));
        // Zeroed, so a store that could not be opened or filled sends an empty name, which the
        // parent's check of the first character catches.
        WCHAR Name[StoreNameChars] = {};
        if (Store.OpenIpcStore() && Store.UpdateEntry(0, Map.get(), nullptr) == S_OK)
            LvServerMapBaseStore::BlockName(u"LvKvt\\Servers", Name);
        (void)!write(Named[1], Name, sizeof Name);
        char Byte;
        (void)!read(Go[0], &Byte, 1);
        _exit(0);
    }
    // The parent drops its copy of the writing end, so its read returns short instead of waiting
    // forever if the owner dies before reporting.
    close(Named[1]);
    close(Go[0]);
    WCHAR OwnerBlock[StoreNameChars] = {};
    // The owner ends once this end is written or closed.
    struct Release {
        int Fd;
        ~Release() { close(Fd); }
    } Releaser{Go[1]};
    ASSERT_EQ(read(Named[0], OwnerBlock, sizeof OwnerBlock), (ssize_t)sizeof OwnerBlock);
    ASSERT_NE(OwnerBlock[0], 0);
    EXPECT_EQ(Win32Test_InChild(
                  [&] {
                      // Not by its name, and the user's own block holds none of its maps.
                      if (OpenFileMappingW(FILE_MAP_READ, FALSE, OwnerBlock) != NULL)
                          return false;
                      LvServerMapBaseStore Store;
                      // Created() must be true although the owner's block still exists under the
                      // same registry key: the third user gets a new, empty block of his own.
                      return Store.OpenIpcStore() && Store.Created() && Store.GetEntryCount() == 0;
                  },
                  ThirdUid, ThirdGid),
              0);
    (void)!write(Go[1], "x", 1);
    int Status = -1;
    waitpid(Owner, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    close(Named[0]);
}

}  // namespace
