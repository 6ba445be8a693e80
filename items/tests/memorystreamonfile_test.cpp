// The item library's file stream: the file read into memory at open and
// written back at close, and its meeting with the support library's file
// stream, which answers the same shared id but is another class.
#include "items/itemobj.h"
#include "items/itempersist.h"
#include "items/memorystreamonfile.h"

#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/filestream.h"
#include "support/records/itemrecord.h"
#include "support/records/lvxinfoblock.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>

namespace {

// The fixture reaches one directory by two routes: the streams under test open it as C:\files,
// while Put, Get and Exists work on the same files through the standard library below Root(). What
// they report is therefore what is really on disk, not what a stream holds in memory.
class MemoryStreamOnFileTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The counter is static and outlives a test; without the reset, the serial number 1
        // expected further down would depend on which tests ran before.
        items::CMemoryStreamOnFile::SerialCounter = 0;
        CreateDirectoryW(u"C:\\files", NULL);
    }

    // Unix and Path spell the same file: for "doc.txt" they give Root()/C/files/doc.txt and
    // C:\files\doc.txt.
    std::string Unix(const std::string& Name) const { return Root() + "/C/files/" + Name; }
    static std::u16string Path(const std::u16string& Name) { return u"C:\\files\\" + Name; }
    void Put(const std::string& Name, const std::string& Bytes) const
    {
        // The temporary is closed at the end of the statement, so the bytes are on disk before a
        // stream opens the file. Earlier content is truncated.
        std::ofstream(Unix(Name), std::ios::binary) << Bytes;
    }
    // A missing file reads as an empty string here, so a test that must tell gone from empty asks
    // Exists.
    std::string Get(const std::string& Name) const
    {
        std::ifstream In(Unix(Name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& Name) const { return std::ifstream(Unix(Name)).good(); }

    // Rewinds first, so it can be called again on the same stream, and leaves the position at the
    // end. A failing Read ends the loop like the end of the data does, and shows as a shorter
    // string.
    static std::string ReadAll(IStream* Stream)
    {
        LARGE_INTEGER Start = {};
        // EXPECT, since the ASSERT macros return without a value and cannot be used in a function
        // that returns a string.
        EXPECT_EQ(Stream->Seek(Start, STREAM_SEEK_SET, NULL), S_OK);
        std::string Bytes;
        char Buffer[64];
        ULONG Read = 0;
        while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Read)) && Read != 0)
            Bytes.append(Buffer, Read);
        return Bytes;
    }
    // Only the HRESULT is passed on; a short write would show later, when the content is compared.
    static HRESULT WriteText(IStream* Stream, const std::string& Text)
    {
        ULONG Written = 0;
        return Stream->Write(Text.data(), (ULONG)Text.size(), &Written);
    }
};

TEST_F(MemoryStreamOnFileTest, AnOpenedFileIsReadWholeAndAnEmptyOneGivesAnEmptyStream)
{
    for (const std::string& Bytes : {std::string("plan of the harbour bridge"), std::string()}) {
        Put("plan.txt", Bytes);
        LvComPtr<items::CMemoryStreamOnFile> Stream = LvComPtr_Make<items::CMemoryStreamOnFile>();
        ASSERT_EQ(Stream->Open(Path(u"plan.txt").c_str(), 0), S_OK);
        // Open was given 0 and the stream reports the read flag: no flags means reading.
        EXPECT_EQ(Stream->GetFlags(), items::StreamFileRead);
        STATSTG Stat = {};
        // With STATFLAG_NONAME no name is allocated, so there is nothing to free from Stat.
        ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(Stat.cbSize.QuadPart, Bytes.size());
        EXPECT_EQ(ReadAll(Stream.Get()), Bytes);
        // The file is not held: it can be replaced while the stream reads.
        Put("plan.txt", "other");
        EXPECT_EQ(ReadAll(Stream.Get()), Bytes);
        EXPECT_EQ(Stream->Close(), S_OK);
    }
    LvComPtr<items::CMemoryStreamOnFile> Missing = LvComPtr_Make<items::CMemoryStreamOnFile>();
    EXPECT_EQ(Missing->Open(Path(u"missing.txt").c_str(), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// What reaches the file at close: committed writes of a writable stream,
// nothing else; the delete flag removes the file whatever was written.
TEST_F(MemoryStreamOnFileTest, OnlyCommittedWritesOfAWritableStreamReachTheFile)
{
    // Each case starts from the 11 bytes "old content" and writes the 8 bytes "new text". Open
    // keeps the old bytes, so a committed write leaves the last three standing: "new text" +
    // "ent". Create starts empty, and without a commit not even the file that was there before
    // remains.
    struct Case {
        const char* Name;
        bool Create;
        DWORD Flags;
        bool Commit;
        HRESULT WriteAnswer;
        const char* After;    // nullptr: the file is gone
    } Cases[] = {
        {"created with flags 0 and committed", true, 0, true, S_OK, "new text"},
        {"created, written, not committed", true, 0, false, S_OK, nullptr},
        {"opened for writing and committed", false, items::StreamFileRead | items::StreamFileWrite, true, S_OK,
         "new textent"},
        {"opened for writing, not committed", false, items::StreamFileRead | items::StreamFileWrite, false, S_OK,
         "old content"},
        {"opened for reading", false, 0, false, STG_E_ACCESSDENIED, "old content"},
        {"committed, then deleted at close", false,
         items::StreamFileRead | items::StreamFileWrite | items::StreamFileDeleteOnClose, true, S_OK, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Put("doc.txt", "old content");
        LvComPtr<items::CMemoryStreamOnFile> Stream = LvComPtr_Make<items::CMemoryStreamOnFile>();
        HRESULT Made = C.Create ? Stream->Create(Path(u"doc.txt").c_str(), C.Flags)
                                : Stream->Open(Path(u"doc.txt").c_str(), C.Flags);
        ASSERT_EQ(Made, S_OK);
        EXPECT_EQ(WriteText(Stream.Get(), "new text"), C.WriteAnswer);
        // Access is checked even for a write of no bytes: a stream opened for reading refuses it
        // too. A null count pointer is accepted.
        EXPECT_EQ(Stream->Write("", 0, NULL), C.WriteAnswer == S_OK ? S_OK : STG_E_ACCESSDENIED);
        // The uncommitted cases still call Commit, with a flag that is refused; the expected
        // content then shows that a refused commit does not count as one.
        if (C.Commit)
            EXPECT_EQ(Stream->Commit(STGC_DEFAULT), S_OK);
        else
            EXPECT_EQ(Stream->Commit(2), E_INVALIDARG);
        EXPECT_EQ(Stream->Close(), S_OK);
        if (C.After == nullptr)
            EXPECT_FALSE(Exists("doc.txt"));
        else
            EXPECT_EQ(Get("doc.txt"), C.After);
        // The write-back's intermediate file must not be left behind, whether the content was
        // kept, replaced or deleted.
        EXPECT_FALSE(Exists("doc.txt.lvnew"));
    }
}

TEST_F(MemoryStreamOnFileTest, CopyingOutCommitsAPendingWriteAndNegativeMovesAreRefused)
{
    Put("doc.txt", "0123456789");
    LvComPtr<items::CMemoryStreamOnFile> Stream = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_EQ(Stream->Open(Path(u"doc.txt").c_str(), items::StreamFileRead | items::StreamFileWrite), S_OK);
    LARGE_INTEGER Move;
    // Two back from the end would be position 8 of 10, a valid place, yet the negative offset is
    // refused.
    Move.QuadPart = -2;
    EXPECT_EQ(Stream->Seek(Move, STREAM_SEEK_END, NULL), E_INVALIDARG);
    Move.QuadPart = 4;
    ULARGE_INTEGER At = {};
    ASSERT_EQ(Stream->Seek(Move, STREAM_SEEK_SET, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 4u);
    // Written at position 4, "ab" replaces "45" and leaves the position at 6.
    EXPECT_EQ(WriteText(Stream.Get(), "ab"), S_OK);
    LvComPtr<IStream> Copy;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Copy.Put()), S_OK);
    // CopyTo starts at the current position; without this rewind only "6789" would be copied.
    Move.QuadPart = 0;
    Stream->Seek(Move, STREAM_SEEK_SET, NULL);
    ULARGE_INTEGER All;
    // More than the stream holds: the copy stops at its end.
    All.QuadPart = ~0ULL;
    ASSERT_EQ(Stream->CopyTo(Copy.Get(), All, NULL, NULL), S_OK);
    EXPECT_EQ(ReadAll(Copy.Get()), "0123ab6789");
    Copy.Reset();
    // The copy committed the write: it reaches the file at close.
    EXPECT_EQ(Stream->Close(), S_OK);
    EXPECT_EQ(Get("doc.txt"), "0123ab6789");
}

// The content goes to a new file that replaces the old one; when that
// cannot be done, Close says so and the old file stays whole.
TEST_F(MemoryStreamOnFileTest, AFailedWriteBackIsReportedAndLeavesTheOldFile)
{
    Put("doc.txt", "old content");
    LvComPtr<items::CMemoryStreamOnFile> Stream = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_EQ(Stream->Open(Path(u"doc.txt").c_str(), items::StreamFileRead | items::StreamFileWrite), S_OK);
    ULARGE_INTEGER Empty = {};
    // Emptying the stream first makes the committed content just "half", so any write into the old
    // file itself would be visible in the comparison below.
    ASSERT_EQ(Stream->SetSize(Empty), S_OK);
    EXPECT_EQ(WriteText(Stream.Get(), "half"), S_OK);
    EXPECT_EQ(Stream->Commit(STGC_DEFAULT), S_OK);
    // The new file cannot be made where the write-back puts it.
    ASSERT_TRUE(CreateDirectoryW(Path(u"doc.txt.lvnew").c_str(), NULL));
    EXPECT_TRUE(FAILED(Stream->Close()));
    EXPECT_EQ(Get("doc.txt"), "old content");
    Stream.Reset();

    LvComPtr<items::CMemoryStreamOnFile> Gone = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\files\\sub", NULL));
    ASSERT_EQ(Gone->Create(u"C:\\files\\sub\\new.txt", 0), S_OK);
    EXPECT_EQ(WriteText(Gone.Get(), "lost?"), S_OK);
    EXPECT_EQ(Gone->Commit(STGC_DEFAULT), S_OK);
    // RemoveDirectoryW takes only an empty directory, so its success also shows that Create and
    // Commit have put no file there: the disk is first touched at Close.
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\files\\sub"));
    EXPECT_EQ(Gone->Close(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(MemoryStreamOnFileTest, EachModuleCastsOnlyItsOwnStreamAndBothAnswerTheSharedIds)
{
    Put("doc.txt", "x");
    LvComPtr<items::CMemoryStreamOnFile> Mine = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_EQ(Mine->Open(Path(u"doc.txt").c_str(), 0), S_OK);
    LvComPtr<CStreamOnFile> Theirs = LvComPtr_Make<CStreamOnFile>();
    ASSERT_EQ(Theirs->Open(Path(u"doc.txt").c_str(), StreamRead), S_OK);
    EXPECT_EQ(Mine->GetSerialNumber(), 1);
    // The shared id is answered by both classes and so does not tell which one is behind the
    // pointer. Code that casts to a class has to ask for that class's own id, which the other one
    // refuses.
    struct Answer {
        IStream* Stream;
        const IID& Iid;
        bool Answered;
    } Answers[] = {
        {Mine.Get(), IID_CStreamOnFile, true},       {Theirs.Get(), IID_CStreamOnFile, true},
        {Mine.Get(), ItemStreamOwnIid(), true},      {Theirs.Get(), ItemStreamOwnIid(), false},
        {Mine.Get(), SupportStreamOwnIid(), false},  {Theirs.Get(), SupportStreamOwnIid(), true},
    };
    for (const Answer& A : Answers) {
        LvComPtr<IUnknown> Got;
        EXPECT_EQ(SUCCEEDED(A.Stream->QueryInterface(A.Iid, Got.PutVoid())), A.Answered);
        if (Got) {
            // The answer is the very same object pointer, not a separate helper object.
            EXPECT_EQ(Got.Get(), static_cast<IUnknown*>(A.Stream));
            Got.Reset();
        }
    }
    // The memory stream's own id is the memory stream's to answer.
    IUnknown* Memory = NULL;
    EXPECT_EQ(Mine->QueryInterface(IID_ItemMemoryStream, (void**)&Memory), E_NOINTERFACE);
    EXPECT_NE(ItemStreamOwnIid(), IID_CStreamOnFile);
}

// The item's same-process record passes the item library's own stream by
// its file's name and any other stream (the support library's, as the
// gateway makes them) by reference, never by a name read from a class that
// is not its own.
TEST_F(MemoryStreamOnFileTest, TheItemPassesOnlyItsOwnStreamByTheFileName)
{
    Put("body.dat", "replaced");
    for (bool Own : {true, false}) {
        SCOPED_TRACE(Own ? "the item library's stream" : "the support library's stream");
        IStream* Content = NULL;
        if (Own) {
            auto* Stream = new items::CMemoryStreamOnFile;
            ASSERT_EQ(Stream->Open(Path(u"body.dat").c_str(), 0), S_OK);
            Content = Stream;
        } else {
            auto* Stream = new CStreamOnFile;
            ASSERT_EQ(Stream->Open(Path(u"body.dat").c_str(), StreamRead), S_OK);
            Content = Stream;
        }
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
        // The pointer is handed over to the item; the test does not release the stream itself.
        Item->m_contentsObject = Content;
        LvComPtr<IStream> Record;
        ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Record.Put()), S_OK);
        ASSERT_EQ(Item->Save(Record.Get(), ItemSaveSameProcess), S_OK);
        std::string Bytes = ReadAll(Record.Get());
        // The fields read below are 32 bits wide, the last at offset 60, so the record needs at
        // least 64 bytes.
        ASSERT_GE(Bytes.size(), 64u);
        const BYTE* Header = (const BYTE*)Bytes.data();
        std::u16string Name = Path(u"body.dat");
        // Offset 40 holds the name's size in bytes with its terminator: C:\files\body.dat has 17
        // characters, so (17 + 1) * 2 = 36. It is 0 when the stream goes by reference.
        EXPECT_EQ(Lvx_Get32(Header + 40), Own ? (Name.size() + 1) * 2 : 0u);
        EXPECT_EQ(Lvx_Get32(Header + 60) == 0xFFFFFFFFu, Own);
        LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
        LARGE_INTEGER Start = {};
        // ReadAll left the record at its end; loading has to start from the beginning.
        Record->Seek(Start, STREAM_SEEK_SET, NULL);
        ASSERT_EQ(LoadFromStream(Back.Get(), Record.Get(), true, true), S_OK);
        if (Own) {
            EXPECT_EQ(std::u16string(Back->m_contentsPath.Get()), Name);
        } else {
            // Item is still alive here, as the record is loaded within its scope; the stream that
            // comes back must still deliver the file's content.
            ASSERT_NE(Back->m_contentsObject, nullptr);
            LvComPtr<IStream> Passed;
            ASSERT_EQ(Back->m_contentsObject->QueryInterface(IID_IStream, Passed.PutVoid()), S_OK);
            EXPECT_EQ(ReadAll(Passed.Get()), "replaced");
        }
    }
}

}  // namespace
