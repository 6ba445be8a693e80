// The item persist record: its header byte for byte, its parts back, and
// every truncation, forged size and failed write ending cleanly.
#include "support/records/itemrecord.h"

#include "support/comptr.h"
#include "support/records/itemtransfer.h"
#include "support/records/lvxinfoblock.h"

#include "testing/plvtest.h"

#include <cstring>
#include <vector>

namespace {
class ItemRecordTest : public PlvRootTest {};

// Builds the smallest info block a record takes: a header alone, whose first u32 gives the block's
// own size. Its 40 bytes fill 44 in the record, because the writer adds a u32 zero, and the reader
// hands back the 40.
std::vector<BYTE> EmptyInfo()
{
    std::vector<BYTE> Info(LvxHeaderSize, 0);
    Lvx_Put32(Info.data(), LvxHeaderSize);
    Lvx_Put32(&Info[LvxAtId], 0x1234);
    return Info;
}

// The caller owns the one reference, which is why it goes to Attach. TRUE ties the memory to the
// stream, so the last Release frees both.
IStream* NewStream()
{
    IStream* Stream = NULL;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    return Stream;
}

// The position is left behind the last byte, so a reader has to seek first. An empty vector skips
// the write, which gives the truncation test its stream of length 0.
IStream* StreamOf(const std::vector<BYTE>& Bytes)
{
    IStream* Stream = NewStream();
    ULONG Written = 0;
    if (!Bytes.empty()) {
        EXPECT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written), S_OK);
    }
    return Stream;
}

std::vector<BYTE> BytesOf(IStream* Stream)
{
    HGLOBAL Memory = NULL;
    EXPECT_EQ(GetHGlobalFromStream(Stream, &Memory), S_OK);
    STATSTG Stat = {};
    // The size comes from Stat because the global block can be larger than the stream, and
    // GlobalSize could add bytes that were never written.
    Stream->Stat(&Stat, STATFLAG_NONAME);
    const BYTE* At = (const BYTE*)GlobalLock(Memory);
    std::vector<BYTE> Bytes(At, At + Stat.cbSize.QuadPart);
    GlobalUnlock(Memory);
    return Bytes;
}

std::vector<BYTE> Written(const ItemRecord& Record)
{
    LvComPtr<IStream> Stream;
    Stream.Attach(NewStream());
    EXPECT_EQ(ItemRecord_Write(Record, Stream.Get(), false), S_OK);
    return BytesOf(Stream.Get());
}

// A record with every tail part: path, content, Data, error report and
// task settings, and no related part.
void FillTail(ItemRecord& Record)
{
    Record.Options = 0x6040;
    Record.ServerMapId = 7;
    Record.GatewayMode = 0xCE;
    Record.Info = EmptyInfo();
    Record.Path = u"C:\\w\\a.txt";
    // StreamOf leaves the position behind the 'c', so the writer has to go back to the content's
    // start to save all three bytes.
    Record.Content = StreamOf({'a', 'b', 'c'});
    Record.Data.assign(16, 0x11);
    Record.ErrorReport = {1, 2, 3, 4, 5};
    Record.TaskSettings.assign(14, 0);
}

HRESULT ReadBack(const std::vector<BYTE>& Bytes, ItemRecord& Record, bool SameProcess = false)
{
    LvComPtr<IStream> Stream;
    Stream.Attach(StreamOf(Bytes));
    // True as the second argument makes the reader start at the stream's beginning; StreamOf left
    // the position at the end.
    return ItemRecord_Read(Stream.Get(), true, SameProcess, Record);
}

std::vector<BYTE> ContentOf(IStream* Content)
{
    std::vector<BYTE> Bytes(64);
    LARGE_INTEGER Zero = {};
    Content->Seek(Zero, STREAM_SEEK_SET, NULL);
    ULONG Read = 0;
    Content->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
    Bytes.resize(Read);
    return Bytes;
}

TEST_F(ItemRecordTest, TheHeaderNamesEveryPartByteForByte)
{
    ItemRecord Record;
    FillTail(Record);
    std::vector<BYTE> Bytes = Written(Record);
    // The base size at offset 4 counts the header, the info and the related part, here 64 + 44 +
    // 0. The tail parts lie behind it and have only their sizes in the header, so their places
    // follow by adding up: the path at 108, the content at 108 + 22 = 130, the other three up to
    // 168.
    const BYTE Golden[64] = {
        2,    3,    0,    0,       // format, version, reserved
        108,  0,    0,    0,       // base size: 64 + 44
        0,    0,    0,    0,       // members
        0x40, 0x60, 0,    0,       // Options
        7,    0,    0,    0,       // server map
        0xCE, 0,    0,    0,       // gateway mode
        64,   0,    0,    0,       // info offset
        44,   0,    0,    0,       // info size: the block and its u32 zero
        0,    0,    0,    0,       // no related part
        0,    0,    0,    0,
        22,   0,    0,    0,       // path: 10 characters and the NUL
        3,    0,    0,    0,       // content bytes
        16,   0,    0,    0,       // Data image
        5,    0,    0,    0,       // error report
        14,   0,    0,    0,       // task settings
        0,    0,    0,    0,       // content in the record
    };
    ASSERT_EQ(Bytes.size(), 108u + 22 + 3 + 16 + 5 + 14);
    EXPECT_EQ(std::vector<BYTE>(Bytes.begin(), Bytes.begin() + 64), std::vector<BYTE>(Golden, Golden + 64));
    EXPECT_EQ(Lvx_Get32(&Bytes[104]), 0u);
    EXPECT_EQ(std::u16string((const char16_t*)&Bytes[108], 10), u"C:\\w\\a.txt");
    EXPECT_EQ(std::vector<BYTE>(Bytes.begin() + 130, Bytes.begin() + 133), (std::vector<BYTE>{'a', 'b', 'c'}));
}

TEST_F(ItemRecordTest, AnItemWithoutTailPartsIsItsHeaderAndInfo)
{
    ItemRecord Record;
    Record.Info = EmptyInfo();
    EXPECT_EQ(Written(Record).size(), 64u + 44);
}

TEST_F(ItemRecordTest, EveryPartComesBack)
{
    ItemRecord Record;
    FillTail(Record);
    Record.HasRelated = true;
    Record.Slots[ItemSlotContainer] = std::vector<BYTE>(120, 0x22);
    Record.Members = {std::vector<BYTE>(60, 0x33), std::vector<BYTE>(70, 0x44)};
    std::vector<BYTE> Bytes = Written(Record);
    EXPECT_EQ(Lvx_Get32(&Bytes[8]), 2u);
    EXPECT_EQ(Lvx_Get32(&Bytes[32]), 108u);
    // Each slot and member carries a u32 length that counts itself. Three empty slots take 4 bytes
    // each, the container 120 + 4, the members 60 + 4 and 70 + 4, together 274.
    EXPECT_EQ(Lvx_Get32(&Bytes[36]), 4u * 3 + 124 + 64 + 74);

    ItemRecord Back;
    ASSERT_EQ(ReadBack(Bytes, Back), S_OK);
    EXPECT_EQ(Back.Options, 0x6040u);
    EXPECT_EQ(Back.ServerMapId, 7u);
    EXPECT_EQ(Back.GatewayMode, 0xCEu);
    EXPECT_EQ(Back.Info, EmptyInfo());
    EXPECT_TRUE(Back.HasRelated);
    EXPECT_TRUE(Back.Slots[ItemSlotView].empty());
    EXPECT_TRUE(Back.Slots[ItemSlotFirstContents].empty());
    EXPECT_EQ(Back.Slots[ItemSlotContainer], std::vector<BYTE>(120, 0x22));
    EXPECT_TRUE(Back.Slots[ItemSlotReferrer].empty());
    EXPECT_EQ(Back.Members, Record.Members);
    EXPECT_EQ(Back.Path, u"C:\\w\\a.txt");
    ASSERT_NE(Back.Content, nullptr);
    EXPECT_EQ(ContentOf(Back.Content), (std::vector<BYTE>{'a', 'b', 'c'}));
    EXPECT_EQ(Back.Data, Record.Data);
    EXPECT_EQ(Back.ErrorReport, Record.ErrorReport);
    EXPECT_EQ(Back.TaskSettings, Record.TaskSettings);
}

// Offsets in a header count from that record's first byte, not the stream's. The first record
// takes 108 bytes and a related part of 54 + 3 * 4 = 66, so the second starts at 174 and its info
// at 174 + 64 = 238.
TEST_F(ItemRecordTest, RecordsBackToBackAreReadEachFromItsOwnFirstByte)
{
    ItemRecord First, Second;
    First.Info = EmptyInfo();
    First.HasRelated = true;
    First.Slots[ItemSlotView] = std::vector<BYTE>(50, 1);
    Second.Info = EmptyInfo();
    Second.Options = 2;
    Second.Path = u"x";
    LvComPtr<IStream> Stream;
    Stream.Attach(NewStream());
    ASSERT_EQ(ItemRecord_Write(First, Stream.Get(), true), S_OK);
    ASSERT_EQ(ItemRecord_Write(Second, Stream.Get(), true), S_OK);
    LARGE_INTEGER Zero = {};
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    ItemRecord A, B;
    // With false the reader starts at the current position and must stop exactly at the record's
    // end, or the second read would begin at the wrong byte.
    ASSERT_EQ(ItemRecord_Read(Stream.Get(), false, false, A), S_OK);
    ASSERT_EQ(ItemRecord_Read(Stream.Get(), false, false, B), S_OK);
    EXPECT_EQ(A.Slots[ItemSlotView], std::vector<BYTE>(50, 1));
    EXPECT_EQ(B.Options, 2u);
    EXPECT_EQ(B.Path, u"x");
}

TEST_F(ItemRecordTest, EveryTruncationFailsAndChangesNothing)
{
    ItemRecord Record;
    FillTail(Record);
    Record.HasRelated = true;
    Record.Slots[ItemSlotReferrer] = std::vector<BYTE>(80, 0x55);
    std::vector<BYTE> Bytes = Written(Record);
    for (size_t Length = 0; Length < Bytes.size(); Length++) {
        ItemRecord Back;
        // A marker: the reader may fill the caller's record only once the whole input has passed,
        // so a failure in the very last part still leaves 99 here.
        Back.Options = 99;
        HRESULT Hr = ReadBack(std::vector<BYTE>(Bytes.begin(), Bytes.begin() + Length), Back);
        EXPECT_TRUE(Hr == E_UNEXPECTED || Hr == E_FAIL) << "length " << Length << " gave " << std::hex << Hr;
        EXPECT_EQ(Back.Options, 99u) << Length;
        EXPECT_TRUE(Back.Info.empty()) << Length;
        EXPECT_EQ(Back.Content, nullptr) << Length;
    }
}

// Changes one field of a good record per case. Its base part is 64 + 44 + 28 = 136 bytes; the 28
// are four empty slots of 4 and one member of 8 + 4.
TEST_F(ItemRecordTest, ForgedSizesAreRefused)
{
    ItemRecord Record;
    Record.Info = EmptyInfo();
    Record.Path = u"p";
    Record.HasRelated = true;
    Record.Members = {std::vector<BYTE>(8, 0)};
    const std::vector<BYTE> Good = Written(Record);
    ItemRecord Back;
    // The unchanged bytes have to load first, or a refusal below could have another cause than the
    // changed field.
    ASSERT_EQ(ReadBack(Good, Back), S_OK);
    const DWORD RelatedAt = Lvx_Get32(&Good[32]);
    // Contradictions in the base part and bad path sizes give E_UNEXPECTED; content, Data or an
    // error report reaching past the stream gives E_FAIL. The sizes near 2^32 are there for sums
    // that wrap: info offset 64 plus 0xFFFFFFF0 is 48 in 32 bits, and related offset 0xFFFFFFF0
    // plus 28 is 12, both below 136, so a wrapped sum must not decide.
    const struct {
        size_t At;
        DWORD Value;
        HRESULT Expected;
        const char* What;
    } Cases[] = {
        {0, 0x0303, E_UNEXPECTED, "format 3"},
        {0, 0x0202, E_UNEXPECTED, "version 2"},
        {0, 0x0402, E_UNEXPECTED, "version 4"},
        {4, 64, E_UNEXPECTED, "base size below the info block"},
        {4, 0xFFFFFFF0, E_UNEXPECTED, "base size past the stream"},
        {8, 2, E_UNEXPECTED, "more members than records"},
        {8, 0, E_UNEXPECTED, "fewer members than records"},
        {24, 40, E_UNEXPECTED, "info inside the header"},
        {28, 40, E_UNEXPECTED, "info size below a block"},
        {28, 0xFFFFFFF0, E_UNEXPECTED, "info size past the base size"},
        {64, 39, E_UNEXPECTED, "block size below its header"},
        {64, 41, E_UNEXPECTED, "block size over its part"},
        {36, 0x7FFFFFFF, E_UNEXPECTED, "related size past the base size"},
        {32, 0xFFFFFFF0, E_UNEXPECTED, "related offset past the base size"},
        {RelatedAt, 3, E_UNEXPECTED, "slot length below its field"},
        {RelatedAt, 0x1000, E_UNEXPECTED, "slot length past its part"},
        {40, 522, E_UNEXPECTED, "path of 522 bytes"},
        {40, 3, E_UNEXPECTED, "odd path size"},
        {44, 0x7FFFFFFF, E_FAIL, "content past the stream"},
        {48, 0x7FFFFFFF, E_FAIL, "Data past the stream"},
        {52, 0xFFFFFFFF, E_FAIL, "error report past the stream"},
    };
    for (const auto& Case : Cases) {
        std::vector<BYTE> Bytes = Good;
        if (Case.At == 0) {
            Bytes[0] = (BYTE)Case.Value;
            Bytes[1] = (BYTE)(Case.Value >> 8);
        } else {
            Lvx_Put32(&Bytes[Case.At], Case.Value);
        }
        ItemRecord Forged;
        EXPECT_EQ(ReadBack(Bytes, Forged), Case.Expected) << Case.What;
        EXPECT_TRUE(Forged.Info.empty()) << Case.What;
    }
}

// The limit is 260 characters with the NUL: 259 + 1 make the 520 bytes stored. One character more
// makes 522, which the writer refuses just as the reader does.
TEST_F(ItemRecordTest, APathMustEndWithinItsSize)
{
    ItemRecord Record;
    Record.Info = EmptyInfo();
    Record.Path = std::u16string(259, u'a');
    std::vector<BYTE> Bytes = Written(Record);
    EXPECT_EQ(Lvx_Get32(&Bytes[40]), 520u);
    ItemRecord Back;
    ASSERT_EQ(ReadBack(Bytes, Back), S_OK);
    EXPECT_EQ(Back.Path, Record.Path);
    // Its NUL overwritten: no end within the 520 bytes.
    Bytes[108 + 518] = 'a';
    ItemRecord Unended;
    EXPECT_EQ(ReadBack(Bytes, Unended), E_UNEXPECTED);

    Record.Path.push_back(u'b');
    LvComPtr<IStream> Stream;
    Stream.Attach(NewStream());
    EXPECT_EQ(ItemRecord_Write(Record, Stream.Get(), false), E_INVALIDARG);
}

// Takes Budget bytes, then writes short; counts commits.
struct FullStream : IStream {
    explicit FullStream(ULONG Budget) : Budget(Budget) { CreateStreamOnHGlobal(NULL, TRUE, &Inner); }
    ~FullStream() { Inner->Release(); }
    IStream* Inner = nullptr;
    ULONG Budget;
    int Commits = 0;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IStream ? this : NULL;
        return *ppv != NULL ? S_OK : E_NOINTERFACE;
    }
    // The tests keep the object on the stack, so the counts are constant and Release never deletes
    // it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return Inner->Read(pv, cb, pcbRead); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        // A short write still returns Inner's result, so only the count in pcbWritten tells the
        // caller. With 5 left and 8 asked for, 5 go through and later writes get 0.
        ULONG Taken = cb < Budget ? cb : Budget;
        Budget -= Taken;
        return Inner->Write(pv, Taken, pcbWritten);
    }
    HRESULT Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* At) override { return Inner->Seek(Move, Origin, At); }
    HRESULT SetSize(ULARGE_INTEGER Size) override { return Inner->SetSize(Size); }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override
    {
        Commits++;
        return S_OK;
    }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* Stat, DWORD Flag) override { return Inner->Stat(Stat, Flag); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// The record has 138 base bytes and 60 tail bytes, so the budgets run from 0 to 197 and the room
// ends once at each byte.
TEST_F(ItemRecordTest, AWriteThatFallsShortFailsTheSave)
{
    ItemRecord Record;
    FillTail(Record);
    Record.HasRelated = true;
    Record.Members = {std::vector<BYTE>(10, 1)};
    const size_t Whole = Written(Record).size();
    for (size_t Budget = 0; Budget < Whole; Budget++) {
        FullStream Stream((ULONG)Budget);
        // The stream reports no error itself; the writer has to find the shortage by comparing
        // counts, and must not commit half a record.
        EXPECT_EQ(ItemRecord_Write(Record, &Stream, false), STG_E_MEDIUMFULL) << Budget;
        EXPECT_EQ(Stream.Commits, 0) << Budget;
    }
    FullStream Roomy((ULONG)Whole);
    EXPECT_EQ(ItemRecord_Write(Record, &Roomy, false), S_OK);
    EXPECT_EQ(Roomy.Commits, 1);
}

// Content can travel as a number instead of bytes: offset 60 holds the number and the content size
// at 44 is zero. The order of the loads matters, because taking the number uses it up.
TEST_F(ItemRecordTest, AContentHandleIsOnlyANumberOfThisProcessesTransfers)
{
    LvComPtr<IStream> Shared;
    Shared.Attach(StreamOf({'s', 'h', 'a', 'r', 'e', 'd'}));
    DWORD Number = ItemTransfer_AddContent(Shared.Get());
    ASSERT_NE(Number, 0u);
    ASSERT_NE(Number, ItemContentInFile);
    ItemRecord Record;
    Record.Info = EmptyInfo();
    Record.ContentHandle = Number;
    std::vector<BYTE> Bytes = Written(Record);
    EXPECT_EQ(Lvx_Get32(&Bytes[60]), Number);
    EXPECT_EQ(Lvx_Get32(&Bytes[44]), 0u);

    // A load no transfer vouched for takes nothing, whatever the number.
    ItemRecord Foreign;
    // This load has to come before the one that takes the content, and must leave the entry in
    // place for it.
    ASSERT_EQ(ReadBack(Bytes, Foreign, false), S_OK);
    EXPECT_EQ(Foreign.Content, nullptr);
    EXPECT_EQ(Foreign.ContentHandle, ItemContentInRecord);

    ItemRecord Same;
    ASSERT_EQ(ReadBack(Bytes, Same, true), S_OK);
    ASSERT_NE(Same.Content, nullptr);
    EXPECT_EQ(Same.ContentHandle, Number);
    // Drops the test's own reference, so the bytes can be read only if the loaded record keeps the
    // stream alive.
    Shared.Reset();
    EXPECT_EQ(ContentOf(Same.Content), (std::vector<BYTE>{'s', 'h', 'a', 'r', 'e', 'd'}));

    // Taken once; a number never entered names nothing either.
    ItemRecord Again;
    ASSERT_EQ(ReadBack(Bytes, Again, true), S_OK);
    EXPECT_EQ(Again.Content, nullptr);
    Lvx_Put32(&Bytes[60], 0x00C0FFEE);
    ItemRecord Unknown;
    ASSERT_EQ(ReadBack(Bytes, Unknown, true), S_OK);
    EXPECT_EQ(Unknown.Content, nullptr);

    // The file form carries no content object.
    Lvx_Put32(&Bytes[60], ItemContentInFile);
    ItemRecord InFile;
    ASSERT_EQ(ReadBack(Bytes, InFile, true), S_OK);
    EXPECT_EQ(InFile.ContentHandle, ItemContentInFile);
    EXPECT_EQ(InFile.Content, nullptr);
}

// The match is by memory and not by pointer: a clone is another IStream over the same global
// block, so it can take the entry made for the original, while a new stream cannot. One take
// removes the entry.
TEST_F(ItemRecordTest, ARecordStreamVouchesForOneLoadOfItsOwnMemory)
{
    LvComPtr<IStream> Stream;
    Stream.Attach(NewStream());
    ASSERT_EQ(ItemTransfer_AddRecord(Stream.Get()), S_OK);
    LvComPtr<IStream> Other;
    Other.Attach(NewStream());
    EXPECT_FALSE(ItemTransfer_TakeRecord(Other.Get()));
    LvComPtr<IStream> Clone;
    ASSERT_EQ(Stream->Clone(Clone.Put()), S_OK);
    EXPECT_TRUE(ItemTransfer_TakeRecord(Clone.Get()));
    EXPECT_FALSE(ItemTransfer_TakeRecord(Stream.Get()));
    Clone.Reset();
    Other.Reset();
    Stream.Reset();
    // The wrapper forwards to a memory stream but is not one itself, so no global block can be got
    // from it and there is nothing to match by.
    FullStream NotGlobal(0);
    EXPECT_EQ(ItemTransfer_AddRecord(&NotGlobal), E_INVALIDARG);
    EXPECT_FALSE(ItemTransfer_TakeRecord(&NotGlobal));
}
}  // namespace
