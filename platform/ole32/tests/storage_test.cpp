// Compound files: what is written comes back, python3-olefile reads it,
// transacted opens revert, and an exclusive open keeps every other opener
// out at once.
#include "ole32/ole32.h"

#include "win32/tests/inchild.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
constexpr DWORD Exclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const CLSID TestClass = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

class StorageTest : public PlvRootTest {
protected:
    std::string LinuxPath(const std::string& Name) const { return Root() + "/C/" + Name; }

    // python3-olefile's view of a compound file: one line per element,
    // "path type size data-as-hex" (storages with their class id).
    std::string OlefileListing(const std::string& Name) const
    {
        static const char* Script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print('root', ole.root.clsid)
for entry in sorted(ole.listdir(streams=True, storages=True)):
    path = '/'.join(entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        print(path, 'storage', ole.getclsid(entry))
    else:
        print(path, 'stream', ole.get_size(entry), ole.openstream(entry).read().hex())
)";
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, LinuxPath(Name)}, &Status, {}, -1, -1, true);
        return Status == 0 ? Out : "failed: " + Out;
    }
};

struct Releaser {
    IUnknown* Object;
    ~Releaser()
    {
        if (Object != NULL)
            Object->Release();
    }
};

HRESULT WriteStream(IStorage* Storage, const OLECHAR* Name, const std::string& Data)
{
    IStream* Stream = NULL;
    HRESULT Hr = Storage->CreateStream(Name, Exclusive | STGM_CREATE, 0, 0, &Stream);
    if (FAILED(Hr))
        return Hr;
    ULONG Written = 0;
    Hr = Stream->Write(Data.data(), (ULONG)Data.size(), &Written);
    Stream->Release();
    return Hr;
}

// The whole stream, or "error <hr>".
std::string ReadStream(IStorage* Storage, const OLECHAR* Name)
{
    IStream* Stream = NULL;
    HRESULT Hr = Storage->OpenStream(Name, NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Stream);
    if (FAILED(Hr))
        return "error " + std::to_string((unsigned)Hr);
    std::string Data;
    char Chunk[1000];
    ULONG Got = 0;
    while (SUCCEEDED(Stream->Read(Chunk, sizeof Chunk, &Got)) && Got != 0)
        Data.append(Chunk, Got);
    Stream->Release();
    return Data;
}

// "name:type:size" of every element, in the order the storage gives them
// (a compound file's: shorter names first).
std::string Elements(IStorage* Storage)
{
    IEnumSTATSTG* Enum = NULL;
    if (FAILED(Storage->EnumElements(0, NULL, 0, &Enum)))
        return "failed";
    std::string Out;
    STATSTG Stat;
    ULONG Got = 0;
    while (Enum->Next(1, &Stat, &Got) == S_OK) {
        std::u16string Name(Stat.pwcsName);
        Out += std::string(Name.begin(), Name.end()) + ":" + std::to_string(Stat.type) + ":" +
               std::to_string(Stat.cbSize.QuadPart) + " ";
        CoTaskMemFree(Stat.pwcsName);
    }
    Enum->Release();
    return Out;
}

TEST_F(StorageTest, StreamsAndStoragesComeBackAndOlefileReadsThem)
{
    IStorage* Root = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\doc.stg", Exclusive | STGM_CREATE, 0, &Root), S_OK);
    // A stream of more than 4096 bytes lives in big blocks, a short one in
    // the small-block stream: both kinds must come back.
    std::string Big(5000, '\0');
    for (size_t I = 0; I < Big.size(); ++I)
        Big[I] = (char)(I * 7);
    ASSERT_EQ(WriteStream(Root, u"HEADER", std::string("\x01\x00\x00\x00", 4)), S_OK);
    ASSERT_EQ(WriteStream(Root, u"DATA", Big), S_OK);
    ASSERT_EQ(WriteStream(Root, u"Empty", ""), S_OK);
    ASSERT_EQ(Root->SetClass(TestClass), S_OK);
    IStorage* Sub = NULL;
    ASSERT_EQ(Root->CreateStorage(u"Records", Exclusive, 0, 0, &Sub), S_OK);
    ASSERT_EQ(WriteStream(Sub, u"One", "first record"), S_OK);
    IStorage* Deeper = NULL;
    ASSERT_EQ(Sub->CreateStorage(u"Deeper", Exclusive, 0, 0, &Deeper), S_OK);
    ASSERT_EQ(WriteStream(Deeper, u"Two", "xy"), S_OK);
    Deeper->Release();
    Sub->Release();
    EXPECT_EQ(Elements(Root), "DATA:2:5000 Empty:2:0 HEADER:2:4 Records:1:0 ");
    EXPECT_EQ(Root->Release(), 0u);

    std::string Listing = OlefileListing("doc.stg");
    EXPECT_NE(Listing.find("root 12345678-9ABC-DEF0-0102-030405060708"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("HEADER stream 4 01000000\n"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("DATA stream 5000 0007"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("Empty stream 0 \n"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("Records storage"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("Records/One stream 12 " + std::string("6669727374207265636f7264")), std::string::npos)
        << Listing;
    EXPECT_NE(Listing.find("Records/Deeper/Two stream 2 7879"), std::string::npos) << Listing;

    ASSERT_EQ(StgOpenStorage(u"C:\\doc.stg", NULL, STGM_READ | STGM_SHARE_DENY_WRITE, NULL, 0, &Root), S_OK);
    Releaser Hold{Root};
    EXPECT_EQ(ReadStream(Root, u"data"), Big);
    EXPECT_EQ(ReadStream(Root, u"Empty"), "");
    STATSTG Stat;
    ASSERT_EQ(Root->Stat(&Stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(Stat.type, (DWORD)STGTY_STORAGE);
    EXPECT_TRUE(Stat.clsid == TestClass);
    ASSERT_EQ(Root->OpenStorage(u"Records", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0, &Sub), S_OK);
    Releaser HoldSub{Sub};
    EXPECT_EQ(ReadStream(Sub, u"One"), "first record");
    EXPECT_EQ(Elements(Sub), "One:2:12 Deeper:1:0 ");
    // Opened for reading, nothing changes.
    IStream* New = NULL;
    EXPECT_EQ(Sub->CreateStream(u"New", Exclusive, 0, 0, &New), STG_E_ACCESSDENIED);
    EXPECT_EQ(Root->DestroyElement(u"DATA"), STG_E_ACCESSDENIED);

    struct stat St;
    ASSERT_EQ(stat(LinuxPath("doc.stg").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
}

TEST_F(StorageTest, TransactedOpenKeepsTheFileUntilCommitAndRevertsToIt)
{
    IStorage* Root = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\t.stg", Exclusive | STGM_TRANSACTED, 0, &Root), S_OK);
    ASSERT_EQ(WriteStream(Root, u"Kept", "one"), S_OK);
    ASSERT_EQ(Root->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(WriteStream(Root, u"Dropped", "two"), S_OK);
    ASSERT_EQ(WriteStream(Root, u"Kept", "changed"), S_OK);
    IStream* Open = NULL;
    ASSERT_EQ(Root->OpenStream(u"Dropped", NULL, Exclusive, 0, &Open), S_OK);
    ASSERT_EQ(Root->Revert(), S_OK);
    // An element open across a revert is gone with the changes.
    ULONG Got = 0;
    char Byte;
    EXPECT_EQ(Open->Read(&Byte, 1, &Got), STG_E_REVERTED);
    Open->Release();
    EXPECT_EQ(Elements(Root), "Kept:2:3 ");
    EXPECT_EQ(ReadStream(Root, u"Kept"), "one");
    ASSERT_EQ(WriteStream(Root, u"Uncommitted", "three"), S_OK);
    Root->Release();
    // What was not committed never reached the file.
    EXPECT_NE(OlefileListing("t.stg").find("Kept stream 3 6f6e65\n"), std::string::npos);
    EXPECT_EQ(OlefileListing("t.stg").find("Uncommitted"), std::string::npos);

    // A transacted sub-storage commits into its parent, which commits to the file.
    ASSERT_EQ(StgOpenStorage(u"C:\\t.stg", NULL, Exclusive, NULL, 0, &Root), S_OK);
    IStorage* Sub = NULL;
    ASSERT_EQ(Root->CreateStorage(u"Sub", Exclusive | STGM_TRANSACTED, 0, 0, &Sub), S_OK);
    ASSERT_EQ(WriteStream(Sub, u"In", "inner"), S_OK);
    ASSERT_EQ(Sub->Revert(), S_OK);
    ASSERT_EQ(WriteStream(Sub, u"Kept", "k"), S_OK);
    ASSERT_EQ(Sub->Commit(STGC_DEFAULT), S_OK);
    Sub->Release();
    Root->Release();
    std::string Listing = OlefileListing("t.stg");
    EXPECT_NE(Listing.find("Sub/Kept stream 1 6b"), std::string::npos) << Listing;
    EXPECT_EQ(Listing.find("Sub/In"), std::string::npos) << Listing;
}

TEST_F(StorageTest, SecondOpenerGetsTheSharingErrorAtOnceInAnyProcess)
{
    IStorage* Root = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\x.stg", Exclusive | STGM_CREATE, 0, &Root), S_OK);
    ASSERT_EQ(WriteStream(Root, u"S", "v"), S_OK);
    ASSERT_EQ(Root->Commit(STGC_DEFAULT), S_OK);

    struct Case {
        const char* What;
        DWORD Mode;
    } Cases[] = {
        {"exclusive writer", Exclusive},
        {"transacted writer", Exclusive | STGM_TRANSACTED},
        {"reader", STGM_READ | STGM_SHARE_DENY_WRITE},
    };
    for (const Case& C : Cases) {
        IStorage* Second = NULL;
        EXPECT_EQ(StgOpenStorage(u"C:\\x.stg", NULL, C.Mode, NULL, 0, &Second), STG_E_SHAREVIOLATION) << C.What;
        EXPECT_EQ(Second, nullptr);
        EXPECT_EQ(Win32Test_InChild([&] {
                      IStorage* Other = NULL;
                      return StgOpenStorage(u"C:\\x.stg", NULL, C.Mode, NULL, 0, &Other) == STG_E_SHAREVIOLATION;
                  }),
                  0)
            << C.What;
    }
    // Re-creating the file does not empty it under its holder.
    IStorage* Replacing = NULL;
    EXPECT_EQ(StgCreateDocfile(u"C:\\x.stg", Exclusive | STGM_CREATE, 0, &Replacing), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Win32Test_InChild([] {
                  IStorage* Other = NULL;
                  return StgCreateDocfile(u"C:\\x.stg", Exclusive | STGM_CREATE, 0, &Other) == STG_E_SHAREVIOLATION;
              }),
              0);
    Root->Release();

    // Once it is closed another process has it, and readers share it.
    EXPECT_EQ(Win32Test_InChild([] {
                  IStorage* Other = NULL;
                  if (StgOpenStorage(u"C:\\x.stg", NULL, Exclusive, NULL, 0, &Other) != S_OK)
                      return false;
                  bool Ok = ReadStream(Other, u"S") == "v";
                  Other->Release();
                  return Ok;
              }),
              0);
    IStorage* Reader = NULL;
    ASSERT_EQ(StgOpenStorage(u"C:\\x.stg", NULL, STGM_READ | STGM_SHARE_DENY_WRITE, NULL, 0, &Reader), S_OK);
    EXPECT_EQ(Win32Test_InChild([] {
                  IStorage* Other = NULL;
                  HRESULT Read = StgOpenStorage(u"C:\\x.stg", NULL, STGM_READ | STGM_SHARE_DENY_WRITE, NULL, 0, &Other);
                  if (Other != NULL)
                      Other->Release();
                  IStorage* Writer = NULL;
                  return Read == S_OK &&
                         StgOpenStorage(u"C:\\x.stg", NULL, Exclusive, NULL, 0, &Writer) == STG_E_SHAREVIOLATION;
              }),
              0);
    Reader->Release();

    // An exclusive reader keeps every other opener out too.
    ASSERT_EQ(StgOpenStorage(u"C:\\x.stg", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0, &Reader), S_OK);
    EXPECT_EQ(ReadStream(Reader, u"S"), "v");
    EXPECT_EQ(Win32Test_InChild([] {
                  IStorage* Other = NULL;
                  return StgOpenStorage(u"C:\\x.stg", NULL, STGM_READ | STGM_SHARE_DENY_WRITE, NULL, 0, &Other) ==
                         STG_E_SHAREVIOLATION;
              }),
              0);
    Reader->Release();
}

TEST_F(StorageTest, OpenAndCreateRefuseWhatTheyCannotDo)
{
    ASSERT_EQ(CreateDirectoryW(u"C:\\d", NULL), TRUE);
    HANDLE Plain = CreateFileW(u"C:\\d\\plain.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(Plain, INVALID_HANDLE_VALUE);
    DWORD Written;
    WriteFile(Plain, "not a compound file at all, just some text in it", 48, &Written, NULL);
    CloseHandle(Plain);
    IStorage* Made = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\d\\made.stg", Exclusive, 0, &Made), S_OK);
    Made->Release();

    struct Case {
        const char* What;
        bool Create;
        const OLECHAR* Path;
        DWORD Mode;
        HRESULT Expected;
    } Cases[] = {
        {"missing file", false, u"C:\\d\\none.stg", Exclusive, STG_E_FILENOTFOUND},
        {"missing folder", false, u"C:\\none\\x.stg", Exclusive, STG_E_PATHNOTFOUND},
        {"not a compound file", false, u"C:\\d\\plain.txt", Exclusive, STG_E_FILEALREADYEXISTS},
        {"create over a file without STGM_CREATE", true, u"C:\\d\\made.stg", Exclusive, STG_E_FILEALREADYEXISTS},
        {"create for reading", true, u"C:\\d\\r.stg", STGM_READ | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
        {"open with STGM_CREATE", false, u"C:\\d\\made.stg", Exclusive | STGM_CREATE, STG_E_INVALIDFLAG},
        {"access 3", false, u"C:\\d\\made.stg", 3 | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
        {"no name", false, NULL, Exclusive, STG_E_INVALIDNAME},
    };
    for (const Case& C : Cases) {
        IStorage* Storage = NULL;
        HRESULT Hr = C.Create ? StgCreateDocfile(C.Path, C.Mode, 0, &Storage)
                              : StgOpenStorage(C.Path, NULL, C.Mode, NULL, 0, &Storage);
        EXPECT_EQ(Hr, C.Expected) << C.What;
        EXPECT_EQ(Storage, nullptr) << C.What;
    }
    // The refused create left the file it found as it was.
    ASSERT_EQ(StgOpenStorage(u"C:\\d\\made.stg", NULL, Exclusive, NULL, 0, &Made), S_OK);
    Made->Release();
}

TEST_F(StorageTest, ElementsFollowTheRulesOfTheirStorage)
{
    IStorage* Root = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\e.stg", Exclusive, 0, &Root), S_OK);
    Releaser Hold{Root};
    ASSERT_EQ(WriteStream(Root, u"A", "alpha"), S_OK);
    IStorage* Folder = NULL;
    ASSERT_EQ(Root->CreateStorage(u"F", Exclusive, 0, 0, &Folder), S_OK);
    Folder->Release();

    IStream* Stream = NULL;
    struct Case {
        const char* What;
        const OLECHAR* Name;
        DWORD Mode;
        bool Create;
        HRESULT Expected;
    } Cases[] = {
        {"existing name", u"a", Exclusive, true, STG_E_FILEALREADYEXISTS},
        {"32 characters", u"abcdefghijklmnopqrstuvwxyz012345", Exclusive, true, STG_E_INVALIDNAME},
        {"backslash", u"a\\b", Exclusive, true, STG_E_INVALIDNAME},
        {"empty name", u"", Exclusive, true, STG_E_INVALIDNAME},
        {"shared stream", u"B", STGM_READWRITE | STGM_SHARE_DENY_NONE, true, STG_E_INVALIDFLAG},
        {"missing stream", u"B", Exclusive, false, STG_E_FILENOTFOUND},
        {"a storage opened as stream", u"F", Exclusive, false, STG_E_FILENOTFOUND},
    };
    for (const Case& C : Cases) {
        HRESULT Hr = C.Create ? Root->CreateStream(C.Name, C.Mode, 0, 0, &Stream)
                              : Root->OpenStream(C.Name, NULL, C.Mode, 0, &Stream);
        EXPECT_EQ(Hr, C.Expected) << C.What;
        EXPECT_EQ(Stream, nullptr) << C.What;
    }

    // One open at a time; a read-only open does not write.
    ASSERT_EQ(Root->OpenStream(u"A", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Stream), S_OK);
    IStream* Again = NULL;
    EXPECT_EQ(Root->OpenStream(u"A", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Again), STG_E_ACCESSDENIED);
    EXPECT_EQ(Stream->Write("x", 1, NULL), STG_E_ACCESSDENIED);
    EXPECT_EQ(Root->RenameElement(u"A", u"B"), STG_E_ACCESSDENIED);
    // A destroyed element's open stream is reverted.
    ASSERT_EQ(Root->DestroyElement(u"A"), S_OK);
    char Buffer[8];
    ULONG Got;
    EXPECT_EQ(Stream->Read(Buffer, 8, &Got), STG_E_REVERTED);
    Stream->Release();
    EXPECT_EQ(Root->DestroyElement(u"A"), STG_E_FILENOTFOUND);

    ASSERT_EQ(WriteStream(Root, u"A", "alpha"), S_OK);
    EXPECT_EQ(Root->RenameElement(u"A", u"F"), STG_E_FILEALREADYEXISTS);
    ASSERT_EQ(Root->RenameElement(u"A", u"Renamed"), S_OK);
    EXPECT_EQ(Elements(Root), "F:1:0 Renamed:2:5 ");

    // Seek, size, clone and copy on one stream.
    ASSERT_EQ(Root->OpenStream(u"Renamed", NULL, Exclusive, 0, &Stream), S_OK);
    Releaser HoldStream{Stream};
    LARGE_INTEGER Move;
    Move.QuadPart = -2;
    ULARGE_INTEGER At;
    ASSERT_EQ(Stream->Seek(Move, STREAM_SEEK_END, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 3u);
    Move.QuadPart = -10;
    EXPECT_EQ(Stream->Seek(Move, STREAM_SEEK_CUR, &At), STG_E_INVALIDFUNCTION);
    IStream* Clone = NULL;
    ASSERT_EQ(Stream->Clone(&Clone), S_OK);
    ASSERT_EQ(Stream->Write("XY", 2, NULL), S_OK);
    ASSERT_EQ(Clone->Read(Buffer, 8, &Got), S_OK);
    EXPECT_EQ(std::string(Buffer, Got), "XY");
    Clone->Release();
    ULARGE_INTEGER Size;
    Size.QuadPart = 2;
    ASSERT_EQ(Stream->SetSize(Size), S_OK);
    Size.QuadPart = 4;
    ASSERT_EQ(Stream->SetSize(Size), S_OK);
    STATSTG Stat;
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(Stat.pwcsName), u"Renamed");
    EXPECT_EQ(Stat.cbSize.QuadPart, 4u);
    CoTaskMemFree(Stat.pwcsName);
    EXPECT_EQ(Root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(ReadStream(Root, u"F"), "error " + std::to_string((unsigned)STG_E_FILENOTFOUND));
    EXPECT_NE(OlefileListing("e.stg").find("Renamed stream 4 616c0000"), std::string::npos);
}

TEST_F(StorageTest, CopyToWritesTheWholeTreeIntoAnotherStorage)
{
    IStorage* From = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\from.stg", Exclusive, 0, &From), S_OK);
    Releaser HoldFrom{From};
    ASSERT_EQ(WriteStream(From, u"Top", "top"), S_OK);
    IStorage* Sub = NULL;
    ASSERT_EQ(From->CreateStorage(u"Sub", Exclusive, 0, 0, &Sub), S_OK);
    ASSERT_EQ(Sub->SetClass(TestClass), S_OK);
    ASSERT_EQ(WriteStream(Sub, u"Leaf", "leaf"), S_OK);
    ASSERT_EQ(WriteStream(From, u"Skipped", "s"), S_OK);

    // Into a storage on a byte array, which is then opened from its block.
    ILockBytes* Bytes = NULL;
    ASSERT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, &Bytes), S_OK);
    Releaser HoldBytes{Bytes};
    IStorage* To = NULL;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(Bytes, Exclusive | STGM_TRANSACTED, 0, &To), S_OK);
    WCHAR Skip[] = u"skipped";
    LPOLESTR Exclude[] = {Skip, NULL};
    ASSERT_EQ(From->CopyTo(0, NULL, Exclude, To), S_OK);
    // Into one of its own storages too: the copy is of what was there before.
    ASSERT_EQ(From->CopyTo(0, NULL, NULL, Sub), S_OK);
    Sub->Release();
    ASSERT_EQ(To->Commit(STGC_DEFAULT), S_OK);
    To->Release();
    EXPECT_EQ(StgCreateDocfileOnILockBytes(Bytes, Exclusive, 0, &To), STG_E_FILEALREADYEXISTS);

    HGLOBAL Block = NULL;
    ASSERT_EQ(GetHGlobalFromILockBytes(Bytes, &Block), S_OK);
    STATSTG Stat;
    ASSERT_EQ(Bytes->Stat(&Stat, STATFLAG_NONAME), S_OK);
    ASSERT_LE(Stat.cbSize.QuadPart, GlobalSize(Block));
    HGLOBAL Copy = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)Stat.cbSize.QuadPart);
    memcpy(GlobalLock(Copy), GlobalLock(Block), (size_t)Stat.cbSize.QuadPart);
    GlobalUnlock(Copy);
    GlobalUnlock(Block);
    ILockBytes* Again = NULL;
    ASSERT_EQ(CreateILockBytesOnHGlobal(Copy, TRUE, &Again), S_OK);
    Releaser HoldAgain{Again};
    IStorage* Opened = NULL;
    ASSERT_EQ(StgOpenStorageOnILockBytes(Again, NULL, Exclusive | STGM_TRANSACTED, NULL, 0, &Opened), S_OK);
    Releaser HoldOpened{Opened};
    EXPECT_EQ(Elements(Opened), "Sub:1:0 Top:2:3 ");
    ASSERT_EQ(Opened->OpenStorage(u"Sub", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0, &Sub), S_OK);
    Releaser HoldSub{Sub};
    EXPECT_EQ(ReadStream(Sub, u"Leaf"), "leaf");
    ASSERT_EQ(Sub->Stat(&Stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(Stat.clsid == TestClass);

    ASSERT_EQ(From->OpenStorage(u"Sub", NULL, Exclusive, NULL, 0, &Sub), S_OK);
    EXPECT_EQ(Elements(Sub), "Sub:1:0 Top:2:3 Leaf:2:4 Skipped:2:1 ");
    Sub->Release();
}
}
