// The hierarchy cache controller made by class id from the registered
// HSTASH, in this process and in hstash_peer, a second process of the same
// user (and of another user), over the cache file of server 7 and user 3.
#include "hstash.h"
#include "nt/nttest.h"
#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "utility/cache/hstashtable.h"
#include "utility/cache/tests/describe.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <chrono>
#include <cstring>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const WCHAR* const CacheFile = u"C:\\Cache\\HSTASH-7-3.DAT";
constexpr LONGLONG Second = 10000000LL;

struct Record {
    WORD Size = 24, Zero = 0;
    DWORD Server = 7, Type, Handle, User = 3, Digest = 0xCAFE;
    Record(DWORD T, DWORD H) : Type(T), Handle(H) {}
};

class HStashTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "HSTASH.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out, "HSTASH.dll: DllRegisterServer 0x00000000\n");
        Out = PlvTest_RunProgram({PLV_REGSVR, "HStashItems.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        WCHAR Name[64] = {};
        RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{D6F6BB02-4476-11D3-BF99-000086139E6F}").QueryString(NULL, 64, Name);
        EXPECT_EQ(std::u16string(Name), u"Lumavault Hierarchy Cache Controller");
        mkdir((Root() + "/C").c_str(), 0755);
        mkdir((Root() + "/C/Cache").c_str(), 0755);
        LVClientRegistryKey(u"Location").SetString(u"C:\\Cache", u"Cache");
        ASSERT_EQ(CoCreateInstance(CLSID_CHierarchyCache, NULL, CLSCTX_INPROC_SERVER, IID_IHierarchyCache,
                                   (void**)&Cache),
                  S_OK);
    }
    void TearDown() override
    {
        if (Cache != NULL)
            Cache->Release();
        NtTest_SetClockOffset(0);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // hstash_peer's lines; its exit status must be 0.
    std::string Peer(const std::string& Words, int Uid = -1, int Gid = -1)
    {
        std::vector<std::string> Argv = {PLV_HSTASHPEER, "cache", "C:\\Cache"};
        std::istringstream Split(Words);
        for (std::string Word; Split >> Word;)
            Argv.push_back(Word);
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()}, Uid, Gid, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    // python3-olefile's hex of each stream of the cache file, one line each.
    std::string Streams() const
    {
        static const char* Script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
for name in ('CACHEDESC', 'HEADER', 'DATA'):
    print(name, ole.openstream(name).read().hex())
)";
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, Root() + "/C/Cache/HSTASH-7-3.DAT"}, &Status,
                                             {}, -1, -1, true);
        return Status == 0 ? Out : "failed: " + Out;
    }

    static std::string Hex(const void* Data, size_t Size)
    {
        std::string Out;
        char Two[3];
        for (size_t I = 0; I < Size; ++I) {
            snprintf(Two, sizeof Two, "%02x", ((const unsigned char*)Data)[I]);
            Out += Two;
        }
        return Out;
    }

    IHierarchyCache* Cache = NULL;
};

typedef std::vector<std::pair<LONG, LONG>> Parents;

// An item object of the item library with its parents.
IItemObj* Item(LONG Type, LONG Handle, const Parents& Of)
{
    IItemObj* Made = NULL;
    LvComPtr<IEnumObj> List;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Made), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, List.PutVoid()), S_OK);
    Made->put_TypeNum(Type);
    Made->put_HandleNum(Handle);
    for (const auto& P : Of) {
        LvComPtr<IDispatch> New;
        LvComPtr<IItemObj> Parent;
        List->newItem(New.Put());
        New->QueryInterface(IID_IItemObj, Parent.PutVoid());
        Parent->put_TypeNum(P.first);
        Parent->put_HandleNum(P.second);
    }
    LONG Result = 0;
    Made->AttachParents(List.Get(), &Result);
    return Made;
}

// A listing of the items (taken over).
IEnumObj* Listing(const std::vector<IItemObj*>& Items)
{
    IEnumObj* List = NULL;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, (void**)&List), S_OK);
    for (IItemObj* One : Items) {
        LONG Result = 0;
        List->Attach(One, &Result);
        One->Release();
    }
    return List;
}

// What GetChildren gives with these flags: its result and the items.
std::string Children(IHierarchyCache* Cache, DWORD Type, DWORD Handle, DWORD Flags)
{
    Record R(Type, Handle);
    LvComPtr<IUnknown> Items;
    HRESULT Hr = Cache->GetChildren(&R, Flags, Items.Put());
    std::string Out = std::to_string((unsigned)Hr) + (Items.Get() != NULL ? Described(Items.Get()) : "");
    return Out;
}

// The parents of an item alone, as " T:H" each.
std::string ParentsOf(IHierarchyCache* Cache, DWORD Type, DWORD Handle)
{
    Record R(Type, Handle);
    LvComPtr<IUnknown> Found;
    if (Cache->GetChildren(&R, 2, Found.Put()) != S_OK || Found.Get() == NULL)
        return "none";
    LvComPtr<IItemObj> One;
    LvComPtr<IDispatch> List;
    Found->QueryInterface(IID_IItemObj, One.PutVoid());
    One->EnumObjects(1, List.Put());
    std::string Out = Described(List.Get());
    return Out;
}

// Stores a listing of a container under a hold of its own.
HRESULT PutListing(IHierarchyCache* Cache, DWORD Type, DWORD Handle, DWORD Flags, const std::vector<IItemObj*>& Items,
                   bool MarkFirst = false)
{
    Record R(Type, Handle);
    DWORD Owner = 0;
    LvComPtr<IEnumObj> List;
    List.Attach(Listing(Items));
    HRESULT Hr = Cache->LockEntry(&R, &Owner);
    if (SUCCEEDED(Hr) && MarkFirst)
        Hr = Cache->InvalidateEntry(&R, 0x100, Owner);
    if (SUCCEEDED(Hr))
        Hr = Cache->PutChildren(Owner, &R, Flags, List.Get());
    if (SUCCEEDED(Hr))
        Hr = Cache->UnlockEntry(&R, Owner);
    return Hr;
}

const Parents Top = {{2, 0}};

TEST_F(HStashTest, ListingStoredByOneProcessIsReadByTheOther)
{
    ASSERT_EQ(PutListing(Cache, 2, 10, 0,
                         {Item(2, 10, Top), Item(2, 0, {}), Item(5, 11, {{2, 10}}), Item(2, 12, {{2, 10}})}),
              S_OK);
    std::string Out = Peer("children 2 10 256 children 2 10 8 children 5 11 0 children 2 12 1");
    EXPECT_NE(Out.find("children 0x00000000 2:10 5:11 2:12\n"
                       "children 0x00000000 5:11 2:12\n"
                       "children 0x00000000 5:11\n"
                       "children 0x00000000\n"),
              std::string::npos)
        << Out;
    std::string Files = Streams();
    EXPECT_NE(Files.find("HEADER 03000000"), std::string::npos) << Files;
    EXPECT_NE(Files.find("DATA "), std::string::npos) << Files;

    // One item stored alone under its folder's hold: with flag 2 its
    // children count as loaded.
    struct Case {
        DWORD Flags;
        const char* Expected;
    } Cases[] = {{1, "1"}, {3, "0 2:12"}};
    Record Folder(2, 10);
    DWORD Owner = 0;
    for (const Case& C : Cases) {
        LvComPtr<IItemObj> One;
        One.Attach(Item(2, 12, {{2, 10}}));
        ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
        EXPECT_EQ(Cache->PutChildren(Owner, &Folder, C.Flags, One.Get()), S_OK);
        ASSERT_EQ(Cache->UnlockEntry(&Folder, Owner), S_OK);
        One.Reset();
        EXPECT_EQ(Children(Cache, 2, 12, 0), C.Expected) << C.Flags;
    }
    // Marked for a reload, the folder still answers, with 2.
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    ASSERT_EQ(Cache->InvalidateEntry(&Folder, 0x100, Owner), S_OK);
    EXPECT_EQ(Children(Cache, 2, 10, 0), "2 2:10 5:11 2:12");
}

TEST_F(HStashTest, ItemsFiledInTwoCollectionsAndRelistedFolders)
{
    ASSERT_EQ(PutListing(Cache, 2, 20, 0,
                         {Item(2, 20, Top), Item(2, 0, {}), Item(5, 40, {{2, 20}, {2, 30}}), Item(5, 41, {{2, 20}})}),
              S_OK);
    ASSERT_EQ(PutListing(Cache, 2, 30, 0, {Item(2, 30, Top), Item(2, 0, {}), Item(5, 40, {{2, 20}, {2, 30}})}), S_OK);
    // A child filed in two collections is listed under each; one filed in
    // one only under that one.
    EXPECT_EQ(Children(Cache, 2, 20, 0), "0 2:20 5:40 5:41");
    EXPECT_EQ(Children(Cache, 2, 30, 0), "0 2:30 5:40");

    // Listed anew without them: the child of this folder alone is gone, the
    // shared one stays, without this folder among its parents.
    ASSERT_EQ(PutListing(Cache, 2, 20, 0, {Item(2, 20, Top), Item(2, 0, {}), Item(5, 42, {{2, 20}})}, true), S_OK);
    EXPECT_EQ(Children(Cache, 2, 20, 0), "0 2:20 5:42");
    EXPECT_EQ(Children(Cache, 2, 30, 0), "0 2:30 5:40");
    EXPECT_EQ(Children(Cache, 5, 41, 1), "1");
    EXPECT_EQ(ParentsOf(Cache, 5, 40), " 2:30");

    // Put flag 4: the listing starts with a child, not with the container.
    Record Folder(2, 50);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    LvComPtr<IEnumObj> Only;
    Only.Attach(Listing({Item(5, 51, {{2, 50}})}));
    // Another owner's put changes nothing.
    std::string Before = Streams();
    EXPECT_EQ(Cache->PutChildren(Owner + 1, &Folder, 4, Only.Get()), E_ACCESSDENIED);
    EXPECT_EQ(Streams(), Before);
    ASSERT_EQ(Cache->PutChildren(Owner, &Folder, 4, Only.Get()), S_OK);
    Only.Reset();
    ASSERT_EQ(Cache->UnlockEntry(&Folder, Owner), S_OK);
    EXPECT_EQ(Children(Cache, 2, 50, 8), "0 5:51");
}

TEST_F(HStashTest, PathsSubtreesCyclesAndItemsNotCached)
{
    ASSERT_EQ(PutListing(Cache, 2, 60, 0, {Item(2, 60, Top), Item(2, 0, {}), Item(2, 61, {{2, 60}})}), S_OK);
    ASSERT_EQ(PutListing(Cache, 2, 61, 0, {Item(2, 61, {{2, 60}}), Item(2, 60, Top), Item(2, 62, {{2, 61}})}), S_OK);
    ASSERT_EQ(PutListing(Cache, 2, 62, 0, {Item(2, 62, {{2, 61}}), Item(2, 61, {{2, 60}})}), S_OK);
    // The path from the top down, each container with its children.
    EXPECT_EQ(Children(Cache, 2, 62, 0x10), "0 2:60 2:61 2:61 2:62 2:62");
    EXPECT_EQ(Children(Cache, 2, 60, 4), "0 2:60 2:61 2:62");
    // A chain that is not cached above ends with what is there; the root has no path.
    ASSERT_EQ(PutListing(Cache, 2, 70, 0, {Item(2, 70, {{2, 69}}), Item(2, 69, {})}), S_OK);
    EXPECT_EQ(Children(Cache, 2, 70, 0x10), "0 2:70");
    Record Root(2, 0);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Root, &Owner), S_OK);
    EXPECT_EQ(Children(Cache, 2, 0, 0x1010), std::to_string((unsigned)E_INVALIDARG));

    // A cycle (80 below 81 below 80) is walked once and its repeated key reported.
    ASSERT_EQ(PutListing(Cache, 2, 80, 0, {Item(2, 80, {{2, 81}}), Item(2, 81, {{2, 80}}), Item(2, 81, {{2, 80}})}),
              S_OK);
    EXPECT_EQ(Children(Cache, 2, 80, 4), "0 2:80 2:81");
    DWORD Status = 0;
    EXPECT_EQ(Cache->GetLastStatus(&Status), S_OK);
    EXPECT_EQ(Status, (DWORD)(80 << 8 | 2));

    // A child with a handle of 2^24 or more is not cached, so its folder's
    // listing is not complete: the folder is loaded again.
    ASSERT_EQ(PutListing(Cache, 2, 90, 0, {Item(2, 90, Top), Item(2, 0, {}), Item(5, 0x01000001, {{2, 90}})}), S_OK);
    EXPECT_EQ(Children(Cache, 2, 90, 0), "1");
    EXPECT_EQ(Children(Cache, 2, 90, 0x2000), "0 2:90");
}

TEST_F(HStashTest, HoldsPassBetweenProcessesAndOlefileReadsTheFile)
{
    Record Folder(2, 5);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    EXPECT_NE(Owner, 0u);
    // The placeholder is an entry, but an incomplete one.
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_OK);
    IUnknown* Items = NULL;
    EXPECT_EQ(Cache->GetChildren(&Folder, 0, &Items), S_FALSE);
    EXPECT_EQ(Items, nullptr);

    std::string Out = Peer("lock 2 5 locked 2 5 refresh");
    EXPECT_NE(Out.find("lock 0x00000001 0\nlocked 0x00000000 1\nrefresh 0x00000000 3600\n"), std::string::npos)
        << Out;

    // The file as another reader sees it: the descriptor with the creator's
    // digest, one held and incomplete entry, and the placeholder's texts.
    std::string Listing = Streams();
    EXPECT_NE(Listing.find("CACHEDESC 4d541001" + Hex("\xFE\xCA\0\0\x01\0\0\0\0\0\0\0\x10\x0e\0\0\0\0\0\0", 20)),
              std::string::npos)
        << Listing;
    HStashEntry Expected = {};
    Expected.State = HStashHeld | HStashIncomplete;
    Expected.Key = 5 << 8 | 2;
    std::string Entry = Hex(&Expected, sizeof Expected);
    size_t At = Listing.find("HEADER 01000000");
    ASSERT_NE(At, std::string::npos) << Listing;
    std::string Written = Listing.substr(At + 15, 80);
    // Offset, length, owner and time are the file's own; state and key are checked.
    EXPECT_EQ(Written.substr(16, 2), Entry.substr(16, 2)) << Written;
    EXPECT_EQ(Written.substr(48, 8), Entry.substr(48, 8)) << Written;
    EXPECT_EQ(Written.substr(24, 8), Hex(&Owner, 4)) << Written;
    const char16_t Text[] = u"[Temporary Record of Hierarchy Cache]";
    EXPECT_NE(Listing.find(Hex(Text, sizeof Text - 2)), std::string::npos) << Listing;

    // Only the holder ends the hold; the placeholder never filled goes with it.
    EXPECT_EQ(Cache->UnlockEntry(&Folder, Owner + 1), E_ACCESSDENIED);
    ASSERT_EQ(Cache->UnlockEntry(&Folder, Owner), S_OK);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);

    // Now the other process takes it; after 300 s anyone may take it over.
    Out = Peer("lock 2 5");
    EXPECT_NE(Out.find("lock 0x00000000 "), std::string::npos) << Out;
    SHORT Locked = 0;
    EXPECT_EQ(Cache->IsEntryLocked(&Folder, &Locked), S_OK);
    EXPECT_EQ(Locked, 1);
    EXPECT_EQ(Cache->LockEntry(&Folder, &Owner), S_FALSE);
    NtTest_SetClockOffset(301 * Second);
    DWORD Later = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Later), S_OK);
    EXPECT_NE(Later, 0u);
    Out = Peer("lock 2 5");
    EXPECT_NE(Out.find("lock 0x00000001 0"), std::string::npos) << Out;
}

TEST_F(HStashTest, SecondOpenerGetsTheSharingErrorAtOnce)
{
    Record Folder(2, 9);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    LvComPtr<IStorage> Holder;
    ASSERT_EQ(StgOpenStorage(CacheFile, NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, NULL, 0, Holder.Put()), S_OK);
    auto Start = std::chrono::steady_clock::now();
    DWORD Seconds = 0;
    EXPECT_EQ(Cache->GetRefreshInterval(7, 3, &Seconds), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Cache->LockEntry(&Folder, &Owner), STG_E_SHAREVIOLATION);
    std::string Out = Peer("refresh locked 2 9");
    EXPECT_NE(Out.find("refresh 0x80030020 0\nlocked 0x80030020 0\n"), std::string::npos) << Out;
    // Nobody waited for the holder.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    Holder.Reset();
    Out = Peer("locked 2 9");
    EXPECT_NE(Out.find("locked 0x00000000 1"), std::string::npos) << Out;
}

TEST_F(HStashTest, DescriptorKeysAndArguments)
{
    DWORD Value = 0;
    // No file yet: the descriptor methods never make one.
    EXPECT_EQ(Cache->GetRefreshInterval(7, 3, &Value), STG_E_FILENOTFOUND);
    EXPECT_EQ(Cache->SetCacheFlags(7, 3, 0), STG_E_FILENOTFOUND);
    Record Folder(2, 5);
    ASSERT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);

    struct Case {
        const char* What;
        HRESULT Result;
        HRESULT Expected;
    } Cases[] = {
        {"refresh into null", Cache->GetRefreshInterval(7, 3, NULL), E_POINTER},
        {"flags into null", Cache->GetCacheFlags(7, 3, NULL), E_POINTER},
        {"value into null", Cache->GetCacheValue(7, 3, NULL), E_POINTER},
        {"children into null without check", Cache->GetChildren(&Folder, 0, NULL), E_POINTER},
        {"children of no record", Cache->GetChildren(NULL, 1, NULL), E_INVALIDARG},
        {"children with an unknown flag", Cache->GetChildren(&Folder, 0x4001, NULL), E_INVALIDARG},
        {"lock into null", Cache->LockEntry(&Folder, NULL), E_POINTER},
        {"lock of no record", Cache->LockEntry(NULL, &Value), E_INVALIDARG},
        {"unlock with owner 0", Cache->UnlockEntry(&Folder, 0), E_INVALIDARG},
        {"unlock of an item not cached", Cache->UnlockEntry(&Folder, 5), E_INVALIDARG},
        {"locked of an item not cached", Cache->IsEntryLocked(&Folder, (SHORT*)&Value), E_INVALIDARG},
        {"invalidate with an unknown flag", Cache->InvalidateEntry(&Folder, 0x1000, 1), E_INVALIDARG},
        {"invalidate an item not cached", Cache->InvalidateEntry(&Folder, 1, 1), E_FAIL},
        {"put flags above 63", Cache->PutChildren(1, &Folder, 64, (IUnknown*)Cache), E_INVALIDARG},
        {"put without items", Cache->PutChildren(1, &Folder, 0, NULL), E_INVALIDARG},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(C.Result, C.Expected) << C.What;

    // A new file's descriptor, then changed and read back.
    ASSERT_EQ(Cache->GetRefreshInterval(7, 3, &Value), S_OK);
    EXPECT_EQ(Value, 3600u);
    ASSERT_EQ(Cache->GetCacheFlags(7, 3, &Value), S_OK);
    EXPECT_EQ(Value, 1u);
    ASSERT_EQ(Cache->GetCacheValue(7, 3, &Value), S_OK);
    EXPECT_EQ(Value, 0u);
    ASSERT_EQ(Cache->SetRefreshInterval(7, 3, 60), S_OK);
    ASSERT_EQ(Cache->SetCacheFlags(7, 3, 0), S_OK);
    ASSERT_EQ(Cache->GetRefreshInterval(7, 3, &Value), S_OK);
    EXPECT_EQ(Value, 60u);
    EXPECT_EQ(Cache->GetLastStatus(&Value), S_FALSE);
    EXPECT_EQ(Value, 0u);

    // The root collection is the server: the record comes back as type 1.
    Record Root(2, 0);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Root, &Owner), S_OK);
    EXPECT_EQ(Root.Type, 1u);
    Record Server(1, 0);
    EXPECT_EQ(Cache->GetChildren(&Server, 1, NULL), S_OK);

    // A handle of 2^24 or more is not cached: it never reaches the entry of
    // the item whose handle has the same low 24 bits.
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    Record Far(2, 0x01000005);
    EXPECT_EQ(Cache->GetChildren(&Far, 1, NULL), S_FALSE);
    SHORT Locked = 0;
    EXPECT_EQ(Cache->IsEntryLocked(&Far, &Locked), E_INVALIDARG);
    EXPECT_EQ(Cache->LockEntry(&Far, &Value), E_INVALIDARG);
    EXPECT_EQ(Cache->UnlockEntry(&Far, Owner), E_INVALIDARG);
    EXPECT_EQ(Cache->IsEntryLocked(&Folder, &Locked), S_OK);
    EXPECT_EQ(Locked, 1);

    // With expiry on, an entry exactly the refresh interval old is stale.
    NtTest_SetClockOffset(58 * Second);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_OK);
    NtTest_SetClockOffset(60 * Second);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);
}

TEST_F(HStashTest, WholeFileInvalidationAndAnOldFileStartAnew)
{
    Record Folder(2, 5);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    EXPECT_EQ(Cache->InvalidateEntry(&Folder, 0x10, Owner + 1), E_ACCESSDENIED);
    // Marking everything keeps the file; 0x10 alone deletes it.
    ASSERT_EQ(Cache->InvalidateEntry(&Folder, 0x110, Owner), S_OK);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_OK);
    ASSERT_EQ(Cache->InvalidateEntry(&Folder, 0x10, Owner), S_OK);
    struct stat St;
    EXPECT_NE(stat((Root() + "/C/Cache/HSTASH-7-3.DAT").c_str(), &St), 0);
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);
    ASSERT_EQ(stat((Root() + "/C/Cache/HSTASH-7-3.DAT").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);

    // A file of another format version is reported and replaced.
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    LvComPtr<IStorage> File;
    ASSERT_EQ(StgOpenStorage(CacheFile, NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, NULL, 0, File.Put()), S_OK);
    LvComPtr<IStream> Desc;
    ASSERT_EQ(File->OpenStream(u"CACHEDESC", NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, Desc.Put()), S_OK);
    LARGE_INTEGER At;
    At.QuadPart = 2;
    ASSERT_EQ(Desc->Seek(At, STREAM_SEEK_SET, NULL), S_OK);
    ASSERT_EQ(Desc->Write("\x11\x01", 2, NULL), S_OK);
    Desc.Reset();
    File.Reset();
    Win32Test_AnswerMessageBox(IDOK, u"veraltete Datendatei");
    EXPECT_EQ(Cache->GetChildren(&Folder, 1, NULL), S_FALSE);
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Win32Test_MessageBoxes().empty() && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::yield();
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault-Client");
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_TOPMOST | MB_OK));
    EXPECT_NE(Boxes[0].Text.find(u"Lumavault Ordnerhierarchie"), std::u16string::npos);
    DWORD Seconds = 0;
    EXPECT_EQ(Cache->GetRefreshInterval(7, 3, &Seconds), S_OK);
}

// Another user's processes reach nothing of this user's cache.
TEST_F(HStashTest, AnotherUserReachesNothing)
{
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    chmod(Root().c_str(), 0755);
    chmod((Root() + "/C").c_str(), 0777);
    chmod((Root() + "/C/Cache").c_str(), 0777);
    Record Folder(2, 5);
    DWORD Owner = 0;
    ASSERT_EQ(Cache->LockEntry(&Folder, &Owner), S_OK);
    // Whatever its own cache holds, the other user neither sees the hold
    // nor reads this user's file (mode 0600).
    std::string Out = Peer("locked 2 5 refresh", (int)Other->pw_uid, (int)Other->pw_gid);
    EXPECT_NE(Out.find("locked 0x8"), std::string::npos) << Out;
    EXPECT_NE(Out.find("refresh 0x8"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("locked 0x00000000"), std::string::npos) << Out;
}
}
