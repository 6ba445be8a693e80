// The configuration object made by class id from the registered ConfKit,
// in this process and in confkit_peer, a second process of the same user
// (and of another user).
#include "fs/sharedfolder.h"
#include "confkit.h"
#include "nt/nttest.h"
#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Registers ConfKit.dll before each test, so that Make reaches the object through COM as a client
// would, and runs confkit_peer on the same root as the second process. Tests compare what the
// interface returns here with the lines the peer prints.
class ConfKitTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a run which never sets it cannot pass for success.
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "ConfKit.dll"}, &Status, {}, -1, -1, true);
        // A fatal failure in SetUp skips the test body, which could not make the object without
        // the registration.
        ASSERT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out, "ConfKit.dll: DllRegisterServer 0x00000000\n");
        WCHAR Name[64] = {};
        // A NULL name asks for the key's default value, where the description is kept.
        RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{A0483515-A25D-11D1-BDB2-000086139E6F}").QueryString(NULL, 64, Name);
        EXPECT_EQ(std::u16string(Name), u"LVClient Configuration Object");
    }
    void TearDown() override
    {
        // The test's local pointers are gone by now, so COM can ask the module whether it may be
        // unloaded before the base class tears down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    static LvComPtr<ILvKvtConfigObject> Make()
    {
        LvComPtr<ILvKvtConfigObject> Config;
        // EXPECT, because ASSERT cannot be used in a function that returns a value; callers check
        // the pointer themselves.
        EXPECT_EQ(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                   Config.PutVoid()),
                  S_OK);
        return Config;
    }

    // confkit_peer's lines; its exit status must be 0.
    std::string Peer(const std::string& Words, int Uid = -1, int Gid = -1)
    {
        std::vector<std::string> Argv = {PLV_CONFPEER};
        // Splits at white space: "get kvt getstream 0" becomes four arguments, and no argument can
        // hold a space.
        std::istringstream Split(Words);
        for (std::string Word; Split >> Word;)
            Argv.push_back(Word);
        int Status = -1;
        // PLV_ROOT gives the peer this test's root, and with it the same registry and slots.
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()}, Uid, Gid, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    static DWORD Registered(const WCHAR* Key, const WCHAR* Name)
    {
        // The default marks a value that is not there; 0 could not, since the object writes 0 for
        // flags nobody set.
        return LVClientRegistryKey(Key).QueryDword(Name, 0xDEADBEEF);
    }
};

// Follows one value through its life: 0x11 comes from the registry, the peer changes it to 0x99 in
// the shared block, and the registry keeps 0x11 until the last object is released.
TEST_F(ConfKitTest, FlagsAreOneBlockForTheUsersProcessesAndTheLastWritesThemBack)
{
    LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"GlobalFlags", 0x11);
    // Differs from the other key's value, so that a mix-up of the two would show.
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"GlobalFlags", 0x44);
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    DWORD Value = 0;
    ASSERT_EQ(Config->GetKvtGlobalFlags(&Value), S_OK);
    EXPECT_EQ(Value, 0x11u);

    // The peer sees the block this process filled, and its change comes back.
    std::string Out = Peer("get ostra set kvt 99 set notification 7");
    EXPECT_NE(Out.find("ostra 0x00000044 0x00000000"), std::string::npos) << Out;
    EXPECT_NE(Out.find("set kvt 0x00000000"), std::string::npos) << Out;
    ASSERT_EQ(Config->GetKvtGlobalFlags(&Value), S_OK);
    // The peer takes its numbers as hexadecimal, so its 99 is 0x99 here.
    EXPECT_EQ(Value, 0x99u);
    // The peer was not the last: nothing written yet.
    EXPECT_EQ(Registered(u"LvKvt\\Settings", u"GlobalFlags"), 0x11u);
    EXPECT_EQ(Registered(u"LvKvt\\Settings", u"Notification"), 0xDEADBEEFu);

    // Detach hands over the bare pointer so that the count can be checked: 0 proves this was the
    // last reference, and the write-back has happened when Release returns.
    EXPECT_EQ(Config.Detach()->Release(), 0u);
    EXPECT_EQ(Registered(u"LvKvt\\Settings", u"GlobalFlags"), 0x99u);
    // Set by the peer alone, yet written by this process, since the block and not the setter
    // decides what is saved.
    EXPECT_EQ(Registered(u"LvKvt\\Settings", u"Notification"), 7u);
    EXPECT_EQ(Registered(u"LvOstra\\Settings", u"GlobalFlags"), 0x44u);
    // Neither process set this one. It is written as 0 all the same, not left out.
    EXPECT_EQ(Registered(u"LvClient\\Settings", u"GlobalFlags"), 0u);
}

// Checks the limits of the data buffer, the ends of the counter range and the effect of the AskMe
// registry value on the LvOdma flags.
TEST_F(ConfKitTest, DataCountersAndAskMe)
{
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    // 8092 bytes are the most the buffer takes; one more gives -1 and leaves the stored length as
    // it was.
    std::string Full(8092, 'd');
    EXPECT_EQ(Config->SetData((const BYTE*)Full.data(), 8092), 8092);
    EXPECT_EQ(Config->GetDataLength(), 8092);
    EXPECT_EQ(Config->SetData((const BYTE*)Full.data(), 8093), -1);
    EXPECT_EQ(Config->GetDataLength(), 8092);
    EXPECT_EQ(Config->SetData((const BYTE*)"short", 5), 5);
    BYTE Small[4] = {1, 2, 3, 4};
    // Four bytes cannot hold the five stored, so the call gives -1 and the first byte keeps its 1.
    EXPECT_EQ(Config->GetData(Small, 4), -1);
    EXPECT_EQ(Small[0], 1);
    BYTE Enough[8] = {};
    // The result is the stored length, not the size of the buffer.
    EXPECT_EQ(Config->GetData(Enough, 8), 5);
    EXPECT_EQ(std::string((char*)Enough, 5), "short");

    // Counters 0 and 15 are the ends of the valid range; 16 and -1 lie just outside it.
    struct Counter {
        LONG Index;
        LONG Incremented;
    } Counters[] = {{0, 1}, {15, 1}, {16, -1}, {-1, -1}};
    for (const Counter& C : Counters) {
        SCOPED_TRACE(C.Index);
        EXPECT_EQ(Config->IncrementCounter(C.Index), C.Incremented);
        DWORD Value = 0xFF;
        EXPECT_EQ(Config->GetCounter(C.Index, &Value), C.Incremented < 0 ? E_INVALIDARG : S_OK);
        // Both calls return the new value: 0 goes to 1 and back to 0. An index outside the range
        // gives -1.
        EXPECT_EQ(Config->DecrementCounter(C.Index), C.Incremented < 0 ? -1 : 0);
    }
    EXPECT_EQ(Config->SetCounter(3, 41), S_OK);
    EXPECT_EQ(Config->IncrementCounter(3), 42);

    // AskMe "Yes" sets bit 0 of the LvOdma word unless bit 1 is set.
    LVClientRegistryKey(u"LvOdma").SetString(u"Yes", u"AskMe");
    // The other bits pass through: 0x10 reads as 0x11. With bit 1 set the word is left alone, so
    // 0x2 stays 0x2 and 0x3 keeps the bit 0 it came with.
    struct Odma {
        DWORD Set;
        DWORD Got;
    } Cases[] = {{0x0, 0x1}, {0x10, 0x11}, {0x2, 0x2}, {0x3, 0x3}};
    for (const Odma& C : Cases) {
        SCOPED_TRACE(C.Set);
        ASSERT_EQ(Config->SetOdmaGlobalFlags(C.Set), S_OK);
        DWORD Value = 0;
        ASSERT_EQ(Config->GetOdmaGlobalFlags(&Value), S_OK);
        EXPECT_EQ(Value, C.Got);
    }
    // The comparison heeds case: "yes" does not count as "Yes", and bit 0 is then cleared, so 0x1
    // reads back as 0x0.
    LVClientRegistryKey(u"LvOdma").SetString(u"yes", u"AskMe");
    ASSERT_EQ(Config->SetOdmaGlobalFlags(0x1), S_OK);
    DWORD Value = 0;
    ASSERT_EQ(Config->GetOdmaGlobalFlags(&Value), S_OK);
    EXPECT_EQ(Value, 0x0u);
}

// Passes content both ways through stream slot 2, then tries the two ways of closing.
// IsStreamCurrent answers S_OK when another process has changed the slot since this one last
// looked, and S_FALSE when there is nothing new.
TEST_F(ConfKitTest, StreamSlotPassesBetweenProcessesWithItsChangeStamp)
{
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    // A slot nobody made cannot be opened.
    IStream* Stream = (IStream*)&Stream;
    // Stream starts as a pointer that is not null, so the check after this call proves that a
    // failed open clears it.
    EXPECT_EQ(Config->OpenStream(2, 0, NULL, &Stream), E_FAIL);
    EXPECT_EQ(Stream, nullptr);
    // Flag 1 makes the slot, where the open with 0 found no mapping.
    ASSERT_EQ(Config->OpenStream(2, 1, NULL, &Stream), S_OK);
    ASSERT_EQ(Stream->Write("from the first", 14, NULL), S_OK);
    // Until the commit the 14 bytes are only in this process's memory; the peer reads the slot.
    ASSERT_EQ(Stream->Commit(0), S_OK);
    // The commit recorded its own stamp as seen, so it is no news here.
    EXPECT_EQ(Config->IsStreamCurrent(2), S_FALSE);

    std::string Out = Peer("getstream 2 putstream 2 second");
    EXPECT_NE(Out.find("getstream from the first"), std::string::npos) << Out;
    EXPECT_NE(Out.find("putstream 0x00000000"), std::string::npos) << Out;
    // The peer's commit left a stamp this process has not seen.
    EXPECT_EQ(Config->IsStreamCurrent(2), S_OK);
    Stream->Release();
    // Closed with flag 1 the content stays for the others.
    EXPECT_EQ(Config->CloseStream(2, 1), S_OK);
    // The slot is no longer open here, so the second close has nothing to do.
    EXPECT_EQ(Config->CloseStream(2, 1), S_FALSE);
    Out = Peer("getstream 2");
    EXPECT_NE(Out.find("getstream second"), std::string::npos) << Out;
    // Another process starts where the last Seek left the slot.
    ASSERT_EQ(Config->OpenStream(2, 0, NULL, &Stream), S_OK);
    LARGE_INTEGER Three;
    Three.QuadPart = 3;
    ASSERT_EQ(Stream->Seek(Three, STREAM_SEEK_SET, NULL), S_OK);
    // No commit is needed, because Seek has already stored position 3 in the slot's header. The
    // peer therefore skips "sec" of "second" and reads "ond".
    Stream->Release();
    Out = Peer("getstream 2");
    EXPECT_NE(Out.find("getstream ond"), std::string::npos) << Out;
    // Closed without flag 1 the slot is released: only a create opens it again.
    EXPECT_EQ(Config->CloseStream(2, 0), S_OK);
    Out = Peer("getstream 2");
    // IpcSlot_Open gives this code for a mapping that exists but is marked released; without a
    // mapping it would be E_FAIL.
    EXPECT_NE(Out.find("getstream error 0x80070002"), std::string::npos) << Out;
}

// A storage's stream "Text", or "error <hr>".
std::string StorageText(IStorage* Storage)
{
    LvComPtr<IStream> Stream;
    // Compound files open their streams only with exclusive sharing.
    HRESULT Hr = Storage->OpenStream(u"Text", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, Stream.Put());
    if (FAILED(Hr))
        return "error " + std::to_string((unsigned)Hr);
    std::string Text;
    char Buffer[4096];
    ULONG Got = 0;
    // A read that gets nothing ends the loop. At 4096 bytes a time, 20000 bytes take five reads
    // and a sixth that finds the end.
    while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Got)) && Got != 0)
        Text.append(Buffer, Got);
    return Text;
}

// Replaces the stream "Text" and commits the storage. The storages from the object are transacted,
// so without the commit the text would not reach the memory that SaveStorage copies.
HRESULT PutText(IStorage* Storage, const std::string& Text)
{
    LvComPtr<IStream> Stream;
    HRESULT Hr = Storage->CreateStream(u"Text", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, Stream.Put());
    if (FAILED(Hr))
        return Hr;
    Hr = Stream->Write(Text.data(), (ULONG)Text.size(), NULL);
    return SUCCEEDED(Hr) ? Storage->Commit(STGC_DEFAULT) : Hr;
}

// Takes storage slot 3 through a hold, a save, a change by the peer and a hold that outlives its
// process. As with streams, S_OK from IsStorageCurrent means a change not yet seen here and
// S_FALSE means none.
TEST_F(ConfKitTest, StorageSlotPassesBetweenProcessesUnderTheWritersHold)
{
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    LvComPtr<IStorage> Storage;
    // These flags make the slot and take the writer's hold in one call.
    ASSERT_EQ(Config->OpenStorage(3, 0x80000001, Storage.Put()), S_OK);
    ASSERT_EQ(PutText(Storage.Get(), "from the first"), S_OK);

    // While this process holds the slot, the other one neither reads nor saves.
    std::string Out = Peer("current 3 getstorage 3 savestorage 3");
    // 0x80070005 is E_ACCESSDENIED. The hold stops even the question whether the slot has changed.
    EXPECT_NE(Out.find("current 0x80070005"), std::string::npos) << Out;
    EXPECT_NE(Out.find("getstorage error 0x80070005"), std::string::npos) << Out;
    EXPECT_NE(Out.find("savestorage 0x80070005"), std::string::npos) << Out;

    // Saved, the other process finds a new stamp once, reads the storage, and
    // its own save under its hold comes back with a stamp of its own.
    ASSERT_EQ(Config->SaveStorage(3, Storage.Get()), S_OK);
    Storage.Reset();
    EXPECT_EQ(Config->IsStorageCurrent(3), S_FALSE);
    Out = Peer("current 3 getstorage 3 current 3 putstorage 3 second");
    // Matched as one string to prove the order: the first question finds a new stamp, reading the
    // storage takes note of it, and the second question gets S_FALSE.
    EXPECT_NE(Out.find("current 0x00000000\ngetstorage from the first\ncurrent 0x00000001\nputstorage 0x00000000"),
              std::string::npos)
        << Out;
    EXPECT_EQ(Config->IsStorageCurrent(3), S_OK);
    ASSERT_EQ(Config->OpenStorage(3, 0, Storage.Put()), S_OK);
    EXPECT_EQ(StorageText(Storage.Get()), "second");
    // Opening the storage took note of the peer's stamp, so the S_OK from before turns into
    // S_FALSE.
    EXPECT_EQ(Config->IsStorageCurrent(3), S_FALSE);

    // A hold the other process left behind keeps this one out for 10 seconds.
    Out = Peer("hold 3");
    EXPECT_NE(Out.find("hold 0x00000000"), std::string::npos) << Out;
    // The peer has ended, but the hold is a time in the slot's header and does not go with its
    // process.
    EXPECT_EQ(Config->SaveStorage(3, Storage.Get()), E_ACCESSDENIED);
    // Eleven seconds in 100 ns units, just past the ten a hold lasts, without having to wait for
    // them.
    NtTest_SetClockOffset(11 * 10000000LL);
    EXPECT_EQ(Config->SaveStorage(3, Storage.Get()), S_OK);
    // The checks above use EXPECT, so this line is reached even when one fails and the clock is
    // put right again.
    NtTest_SetClockOffset(0);
    Config.Reset();
}

// Covers slots that are missing, empty or too small, and a storage that the object did not make.
TEST_F(ConfKitTest, StorageSlotEdges)
{
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    LvComPtr<IStorage> Storage;
    // A slot nobody made; one that holds no data, with and without 0x10.
    EXPECT_EQ(Config->OpenStorage(5, 0, Storage.Put()), E_FAIL);
    LvComPtr<IStorage> Empty;
    // Makes the slot but puts no data in it; that takes a SaveStorage.
    ASSERT_EQ(Config->CreateStorage(6, Empty.Put()), S_OK);
    EXPECT_EQ(Config->OpenStorage(6, 0, Storage.Put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(Storage.Get(), nullptr);
    // Flag 0x10 gives an empty storage in place of the error, so only its stream "Text" is
    // missing.
    ASSERT_EQ(Config->OpenStorage(6, 0x10, Storage.Put()), S_OK);
    EXPECT_EQ(StorageText(Storage.Get()), "error " + std::to_string((unsigned)STG_E_FILENOTFOUND));
    Storage.Reset();

    // A storage larger than the slot's 16384 bytes does not fit and leaves
    // the slot as it was; a larger slot made first takes it.
    ASSERT_EQ(PutText(Empty.Get(), "small"), S_OK);
    ASSERT_EQ(Config->SaveStorage(6, Empty.Get()), S_OK);
    ASSERT_EQ(PutText(Empty.Get(), std::string(20000, 'x')), S_OK);
    EXPECT_EQ(Config->SaveStorage(6, Empty.Get()), E_OUTOFMEMORY);
    // Opens a fresh copy from the slot; Empty itself already holds the 20000 characters.
    ASSERT_EQ(Config->OpenStorage(6, 0, Storage.Put()), S_OK);
    EXPECT_EQ(StorageText(Storage.Get()), "small");
    Storage.Reset();
    // The last argument 1 makes the slot. Its size has to be set first, because a mapping keeps
    // the capacity it was made with.
    EXPECT_EQ(Config->SetStorageSize(7, 65536, 1), S_OK);
    ASSERT_EQ(Config->OpenStorage(7, 0x80000001, Storage.Put()), S_OK);
    // A storage is not tied to the slot it was made for: this one came from slot 6.
    EXPECT_EQ(Config->SaveStorage(7, Empty.Get()), S_OK);
    Storage.Reset();
    // A storage of another kind has no memory to give: the slot keeps its data.
    LvComPtr<ILockBytes> Bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, Bytes.Put()), S_OK);
    LvComPtr<IStorage> Foreign;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(Bytes.Get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, Foreign.Put()), S_OK);
    // Accepted with S_OK although nothing is copied, so the result alone does not tell that the
    // slot changed.
    EXPECT_EQ(Config->SaveStorage(7, Foreign.Get()), S_OK);
    Foreign.Reset();
    ASSERT_EQ(Config->OpenStorage(7, 0, Storage.Put()), S_OK);
    Bytes.Reset();
    EXPECT_EQ(StorageText(Storage.Get()), std::string(20000, 'x'));
    Config.Reset();
}

// Fills stream slots from files, checks how the source name guards a later open, resizes slots,
// and ends with a slot number out of range for the slot methods.
TEST_F(ConfKitTest, StreamFromAFileAndSlotArguments)
{
    std::string Path = Root() + "/C/Source.txt";
    mkdir((Root() + "/C").c_str(), 0700);
    // Six bytes of UTF-16: the byte order mark, "Z" and U+00E4. The length is given because the
    // text holds zero bytes. The stream must give back two bytes, without the mark and with one
    // byte for each character.
    std::ofstream(Path, std::ios::binary).write("\xFF\xFEZ\0\xE4\0", 6);
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    LvComPtr<IStream> Stream;
    // Flag 2 loads the named file into the slot.
    ASSERT_EQ(Config->OpenStream(1, 2, u"C:\\Source.txt", Stream.Put()), S_OK);
    char Text[8] = {};
    ULONG Got = 0;
    ASSERT_EQ(Stream->Read(Text, sizeof Text, &Got), S_OK);
    EXPECT_EQ(std::string(Text, Got), "Z\xE4");
    STATSTG Stat = {};
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(Stat.pwcsName, nullptr);
    // The name comes out of the slot's header, put there when the file was loaded.
    EXPECT_EQ(std::u16string(Stat.pwcsName), u"C:\\Source.txt");
    CoTaskMemFree(Stat.pwcsName);
    Stream.Reset();
    // The name is compared without regard to case; a different one is refused with E_INVALIDARG.
    ASSERT_EQ(Config->OpenStream(1, 0, u"c:\\SOURCE.TXT", Stream.Put()), S_OK);
    Stream.Reset();
    EXPECT_EQ(Config->OpenStream(1, 0, u"C:\\Other.txt", Stream.Put()), E_INVALIDARG);
    EXPECT_EQ(Config->OpenStream(1, 2, u"C:\\Missing.txt", Stream.Put()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // A file larger than the slot does not fit; a larger slot made first does.
    std::ofstream(Root() + "/C/Big.txt", std::ios::binary) << std::string(0x4001, 'b');
    // 0x4001 bytes are one more than the default capacity of 0x4000.
    EXPECT_EQ(Config->OpenStream(3, 2, u"C:\\Big.txt", Stream.Put()), E_OUTOFMEMORY);
    // With a last argument of 0 only a slot that exists can be resized; 1 makes it.
    EXPECT_EQ(Config->SetStreamSize(4, 0x8000, 0), E_INVALIDARG);
    EXPECT_EQ(Config->SetStreamSize(4, 0x8000, 1), S_OK);
    ASSERT_EQ(Config->OpenStream(4, 2, u"C:\\Big.txt", Stream.Put()), S_OK);
    Stream.Reset();
    // Resized while open here alone: the data and the source name stay.
    EXPECT_EQ(Config->SetStreamSize(4, 0x10000, 0), S_OK);
    ASSERT_EQ(Config->OpenStream(4, 0, u"C:\\BIG.TXT", Stream.Put()), S_OK);
    STATSTG Size = {};
    ASSERT_EQ(Stream->Stat(&Size, STATFLAG_NONAME), S_OK);
    // The length is still 0x4001 after the change from 0x8000 to 0x10000.
    EXPECT_EQ(Size.cbSize.QuadPart, 0x4001u);
    Stream.Reset();

    DWORD Tag = 0;
    EXPECT_EQ(Config->GetStreamTag(5, 0, &Tag), E_FAIL);
    EXPECT_EQ(Config->SetStreamTag(4, 0, 0x77), S_OK);
    EXPECT_EQ(Config->GetStreamTag(4, 0, &Tag), S_OK);
    EXPECT_EQ(Tag, 0x77u);

    // Slot 8 is no slot for any of the slot methods.
    IStorage* Storage = NULL;
    LvComPtr<IStorage> Mine;
    // A valid storage, so that SaveStorage has only the slot number to object to.
    ASSERT_EQ(Config->CreateStorage(0, Mine.Put()), S_OK);
    // Where a call takes a flag for making the slot, 1 is passed, so the refusal comes from the
    // number 8 and not from a slot that does not exist.
    HRESULT Results[] = {
        Config->GetStorageTag(8, 1, &Tag), Config->SetStorageTag(8, 1, 1), Config->CloseStorage(8, 0),
        Config->OpenStorage(8, 1, &Storage), Config->CreateStorage(8, &Storage), Config->SaveStorage(8, Mine.Get()),
        Config->SetStorageSize(8, 1, 1),   Config->IsStorageCurrent(8),    Config->GetStreamTag(8, 1, &Tag),
        Config->SetStreamTag(8, 1, 1),     Config->OpenStream(8, 1, NULL, Stream.Put()),
        Config->CloseStream(8, 0),         Config->SetStreamSize(8, 1, 1), Config->IsStreamCurrent(8),
    };
    for (HRESULT Hr : Results)
        EXPECT_EQ(Hr, E_INVALIDARG);
    EXPECT_EQ(Storage, nullptr);
    Config.Reset();
}

// Another user's processes reach nothing of this user's block or slots.
TEST_F(ConfKitTest, AnotherUserHasABlockAndSlotsOfItsOwn)
{
    passwd* Other = getpwnam("plvtest2");
    // Only root can start the peer under another user id. In CI a missing precondition is a
    // failure, elsewhere the test is skipped.
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // Lets the other user's process enter the root and read what is there.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    LvComPtr<ILvKvtConfigObject> Config = Make();
    ASSERT_NE(Config.Get(), nullptr);
    ASSERT_EQ(Config->SetKvtGlobalFlags(0x5A5A), S_OK);
    LvComPtr<IStream> Stream;
    ASSERT_EQ(Config->OpenStream(0, 1, NULL, Stream.Put()), S_OK);
    ASSERT_EQ(Stream->Write("secret", 6, NULL), S_OK);
    ASSERT_EQ(Stream->Commit(0), S_OK);
    std::string Out = Peer("get kvt getstream 0", (int)Other->pw_uid, (int)Other->pw_gid);
    // The other user gets a block of its own with flags 0, not the 0x5A5A set here.
    EXPECT_NE(Out.find("kvt 0x00000000 0x00000000"), std::string::npos) << Out;
    // 0x80004005 is E_FAIL: under the other user no mapping of that name exists, which differs
    // from a slot that is held or released.
    EXPECT_NE(Out.find("getstream error 0x80004005"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("secret"), std::string::npos) << Out;
    Stream.Reset();
    LvComPtr<IStorage> Storage;
    ASSERT_EQ(Config->OpenStorage(2, 0x80000001, Storage.Put()), S_OK);
    ASSERT_EQ(PutText(Storage.Get(), "secret"), S_OK);
    // Saving ends the hold, so a hold cannot be what keeps the peer out below.
    ASSERT_EQ(Config->SaveStorage(2, Storage.Get()), S_OK);
    Storage.Reset();
    Out = Peer("current 2 getstorage 2", (int)Other->pw_uid, (int)Other->pw_gid);
    EXPECT_NE(Out.find("current 0x80004005"), std::string::npos) << Out;
    EXPECT_NE(Out.find("getstorage error 0x80004005"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("secret"), std::string::npos) << Out;
    Config.Reset();
}
}
