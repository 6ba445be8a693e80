/*
 * Tests data objects away from the clipboard: holders filled through SetData, objects rebuilt from
 * rendered formats, and the packed block that carries those formats as bytes. Rendering turns a
 * source into a list of OleRenderedFormat, packing turns the list into one block, and unpacking
 * with Ole_CreateRenderedDataObject goes the other way. The remaining tests feed the readers of
 * dropped names, file groups and packed blocks with sizes and counts that do not agree. Ownership
 * of media matters throughout: SetData with TRUE hands the medium to the object, with FALSE it
 * stays with the caller.
 */
#include "ole/dataobject.h"
#include "transfer.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"
#include "win32/tests/inchild.h"

#include <functional>

namespace {
class DataObjectTest : public PlvRootTest {};

// Gives an empty data object that the caller fills through SetData and must release. A failure is
// recorded but does not stop the test, so the result may be NULL.
IDataObject* NewHolder()
{
    IDataObject* Object = NULL;
    EXPECT_EQ(SHCreateDataObject(NULL, 0, NULL, NULL, IID_IDataObject, (void**)&Object), S_OK);
    return Object;
}

// Each row builds a data object its own way; every one must carry the
// paths and the files by index.
TEST_F(DataObjectTest, ObjectsCarryDroppedPathsAndVirtualFilesByIndex)
{
    struct Case {
        const char* Name;
        // Returns an object with a reference that the loop below releases.
        std::function<IDataObject*()> Make;
    };
    // A registered number fits the 16 bits of CLIPFORMAT, so the cast loses nothing.
    const CLIPFORMAT Descriptor = (CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW);
    const CLIPFORMAT Contents = (CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS);
    const Case Cases[] = {
        {"media set on a holder",
         [&] {
             IDataObject* Object = NewHolder();
             FORMATETC F = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
             STGMEDIUM M = {TYMED_HGLOBAL, {DropFilesOf(DroppedPaths)}, NULL};
             // TRUE passes the block to the object, so F and M can be filled again for the next
             // format without freeing anything.
             EXPECT_EQ(Object->SetData(&F, &M, TRUE), S_OK);
             F.cfFormat = Descriptor;
             M = {TYMED_HGLOBAL, {DescriptorOf(VirtualNames, VirtualContents())}, NULL};
             EXPECT_EQ(Object->SetData(&F, &M, TRUE), S_OK);
             std::vector<std::string> Files = VirtualContents();
             for (LONG I = 0; I < (LONG)Files.size(); I++) {
                 // File contents share one format number and are told apart by the index alone,
                 // which must match the file's place in the descriptor.
                 FORMATETC C = {Contents, NULL, DVASPECT_CONTENT, I, TYMED_ISTREAM};
                 STGMEDIUM S = {TYMED_ISTREAM, {NULL}, NULL};
                 // TRUE makes the stream own the block, so releasing the stream is enough to free
                 // both.
                 CreateStreamOnHGlobal(GlobalOf(Files[(size_t)I].data(), Files[(size_t)I].size()), TRUE, &S.pstm);
                 // Kept by the caller: the holder copies it.
                 EXPECT_EQ(Object->SetData(&C, &S, FALSE), S_OK);
                 ReleaseStgMedium(&S);
             }
             return Object;
         }},
        {"a source rendered", [] {
             TestSource* Source = new TestSource;
             std::vector<OleRenderedFormat> Formats;
             EXPECT_EQ(Ole_RenderDataObject(Source, Formats), S_OK);
             // The source is released before the new object is made, so the rendered list must
             // hold its own copy of the data.
             Source->Release();
             IDataObject* Object = NULL;
             EXPECT_EQ(Ole_CreateRenderedDataObject(std::move(Formats), &Object), S_OK);
             return Object;
         }},
        {"a source packed and unpacked", [] {
             TestSource* Source = new TestSource;
             std::vector<OleRenderedFormat> Formats;
             EXPECT_EQ(Ole_RenderDataObject(Source, Formats), S_OK);
             Source->Release();
             std::vector<BYTE> Block = Ole_PackRendered(Formats);
             // Formats is packed and then unpacked into, so this row checks that the object still
             // works after a trip through plain bytes.
             EXPECT_TRUE(Ole_UnpackRendered(Block.data(), Block.size(), Formats));
             IDataObject* Object = NULL;
             EXPECT_EQ(Ole_CreateRenderedDataObject(std::move(Formats), &Object), S_OK);
             return Object;
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        IDataObject* Object = C.Make();
        ASSERT_NE(Object, nullptr);
        EXPECT_EQ(CheckTransferred(Object), "");
        Object->Release();
    }
}

TEST_F(DataObjectTest, HeldFormatsAreListedAndAskedForInTheReceiversOrderOfChecks)
{
    IDataObject* Object = NewHolder();
    FORMATETC F = {CF_UNICODETEXT, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Four characters of two bytes and the terminator make 10 bytes.
    STGMEDIUM M = {TYMED_HGLOBAL, {GlobalOf(u"text", 10)}, NULL};
    ASSERT_EQ(Object->SetData(&F, &M, TRUE), S_OK);

    struct Case {
        CLIPFORMAT Format;
        DWORD Aspect;
        LONG Index;
        DWORD Tymed;
        HRESULT Expected;
    };
    // Rows with several faults fix the order of the checks: aspect, format, index, medium. The
    // third row is wrong in aspect, index and medium and reports the aspect; the fourth has a
    // wrong format, index and medium and reports the format; the fifth reports the index before
    // the medium. The second row shows that a block set as HGLOBAL can also be had as a stream.
    const Case Cases[] = {
        {CF_UNICODETEXT, DVASPECT_CONTENT, -1, TYMED_HGLOBAL, S_OK},
        {CF_UNICODETEXT, DVASPECT_CONTENT, -1, TYMED_ISTREAM, S_OK},
        {CF_UNICODETEXT, DVASPECT_ICON, 5, TYMED_FILE, DV_E_DVASPECT},
        {CF_TEXT, DVASPECT_CONTENT, 5, TYMED_FILE, DV_E_FORMATETC},
        {CF_UNICODETEXT, DVASPECT_CONTENT, 0, TYMED_FILE, DV_E_LINDEX},
        {CF_UNICODETEXT, DVASPECT_CONTENT, -1, TYMED_FILE | TYMED_ISTORAGE, DV_E_TYMED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Expected);
        FORMATETC Q = {C.Format, NULL, C.Aspect, C.Index, C.Tymed};
        EXPECT_EQ(Object->QueryGetData(&Q), C.Expected);
        STGMEDIUM Got = {};
        // GetData must give the same answer as QueryGetData for each row.
        EXPECT_EQ(Object->GetData(&Q, &Got), C.Expected);
        if (C.Expected == S_OK) {
            EXPECT_EQ(Got.tymed, C.Tymed);
            EXPECT_EQ(Got.tymed == TYMED_HGLOBAL ? BytesOf(Got.hGlobal) : BytesOf(Got.pstm),
                      std::string((const char*)u"text", 10));
        }
        // After a refused request the medium is still TYMED_NULL, for which this does nothing.
        ReleaseStgMedium(&Got);
    }

    // Into the caller's medium: a block too small is refused, a stream written on.
    FORMATETC Here = {CF_UNICODETEXT, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // One byte short of the 10 needed, so the size compared must be the exact one asked for here.
    STGMEDIUM Small = {TYMED_HGLOBAL, {GlobalAlloc(GMEM_MOVEABLE, 9)}, NULL};
    EXPECT_EQ(Object->GetDataHere(&Here, &Small), STG_E_MEDIUMFULL);
    // The medium was the caller's before the call and stays so after the refusal.
    ReleaseStgMedium(&Small);
    Here.tymed = TYMED_ISTREAM;
    STGMEDIUM Stream = {TYMED_ISTREAM, {NULL}, NULL};
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream.pstm), S_OK);
    // Leaves the position at 1, so GetDataHere has to write from there: one byte and then ten, not
    // ten over the first.
    ASSERT_EQ(Stream.pstm->Write("<", 1, NULL), S_OK);
    EXPECT_EQ(Object->GetDataHere(&Here, &Stream), S_OK);
    // The position stands behind the data just written, so the stream is rewound before it is
    // read.
    LARGE_INTEGER Start = {};
    Stream.pstm->Seek(Start, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(BytesOf(Stream.pstm), "<" + std::string((const char*)u"text", 10));
    ReleaseStgMedium(&Stream);

    // The enumerator lists it with both media; Next, Skip, Reset and Clone
    // keep their positions apart.
    F.cfFormat = CF_TEXT;
    M = {TYMED_HGLOBAL, {GlobalOf("text", 5)}, NULL};
    ASSERT_EQ(Object->SetData(&F, &M, TRUE), S_OK);
    IEnumFORMATETC* E = NULL;
    ASSERT_EQ(Object->EnumFormatEtc(DATADIR_GET, &E), S_OK);
    FORMATETC Listed[3] = {};
    ULONG Fetched = 0;
    // Three are asked for and two exist, so the call fills two, reports that number and returns
    // S_FALSE.
    EXPECT_EQ(E->Next(3, Listed, &Fetched), S_FALSE);
    ASSERT_EQ(Fetched, 2u);
    EXPECT_EQ(Listed[0].cfFormat, CF_UNICODETEXT);
    EXPECT_EQ(Listed[0].tymed, (DWORD)(TYMED_HGLOBAL | TYMED_ISTREAM));
    EXPECT_EQ(Listed[1].cfFormat, CF_TEXT);
    // Without a place for the count, a caller could not tell how many of several entries were
    // filled, so NULL goes only with a request for one.
    EXPECT_EQ(E->Next(2, Listed, NULL), E_INVALIDARG);
    EXPECT_EQ(E->Reset(), S_OK);
    // From here the enumerator stands at 1, and the clone copies that position. Skip(2) then runs
    // past the end of the two entries and returns S_FALSE, while the clone, still at 1, returns
    // CF_TEXT.
    EXPECT_EQ(E->Skip(1), S_OK);
    IEnumFORMATETC* Clone = NULL;
    ASSERT_EQ(E->Clone(&Clone), S_OK);
    EXPECT_EQ(E->Skip(2), S_FALSE);
    EXPECT_EQ(E->Next(1, Listed, NULL), S_FALSE);
    EXPECT_EQ(Clone->Next(1, Listed, NULL), S_OK);
    EXPECT_EQ(Listed[0].cfFormat, CF_TEXT);
    Clone->Release();
    E->Release();
    EXPECT_EQ(Object->EnumFormatEtc(DATADIR_SET, &E), E_NOTIMPL);
    Object->Release();
}

// Each medium handed out fails whole when its memory cannot be had, and
// the next ask succeeds.
TEST_F(DataObjectTest, MediaThatCannotBeAllocatedFailWithoutLeaks)
{
    IDataObject* Object = NewHolder();
    FORMATETC F = {CF_TEXT, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM M = {TYMED_HGLOBAL, {GlobalOf("text", 5)}, NULL};
    ASSERT_EQ(Object->SetData(&F, &M, TRUE), S_OK);
    // The block and the stream are separate ways of handing out the data, so each is tried.
    for (DWORD Tymed : {TYMED_HGLOBAL, TYMED_ISTREAM}) {
        SCOPED_TRACE(Tymed);
        F.tymed = Tymed;
        STGMEDIUM Got = {};
        Win32Test_FailAllocations(1);
        EXPECT_EQ(Object->GetData(&F, &Got), E_OUTOFMEMORY);
        // A failed call must leave the medium empty, or a caller releasing it would free something
        // it never got.
        EXPECT_EQ(Got.tymed, (DWORD)TYMED_NULL);
        // Allocation works again before the retry, which then shows that the held data survived
        // the failure.
        Win32Test_FailAllocations(0);
        ASSERT_EQ(Object->GetData(&F, &Got), S_OK);
        EXPECT_EQ(Got.tymed, Tymed);
        ReleaseStgMedium(&Got);
    }
    Object->Release();
}

TEST_F(DataObjectTest, StorageKeepsItsStreamsThroughRendering)
{
    IStorage* Source = NULL;
    ILockBytes* Array = NULL;
    ASSERT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, &Array), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(Array, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &Source),
              S_OK);
    IStream* Stream = NULL;
    ASSERT_EQ(Source->CreateStream(u"Contents", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &Stream),
              S_OK);
    ASSERT_EQ(Stream->Write("inside", 6, NULL), S_OK);
    Stream->Release();
    // Writes the storage out to its byte array before it is handed over.
    ASSERT_EQ(Source->Commit(STGC_DEFAULT), S_OK);

    IDataObject* Object = NewHolder();
    FORMATETC F = {(CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS), NULL, DVASPECT_CONTENT, 0,
                   TYMED_ISTORAGE};
    STGMEDIUM M = {TYMED_ISTORAGE, {NULL}, NULL};
    M.pstg = Source;
    // The object takes over the storage reference. The test's own reference to the byte array is
    // separate and is dropped right after, so the storage must keep the array alive itself.
    ASSERT_EQ(Object->SetData(&F, &M, TRUE), S_OK);
    Array->Release();

    F.tymed = TYMED_ISTREAM;
    STGMEDIUM Got = {};
    // A storage is not turned into a stream, unlike a memory block, which can be had as either.
    EXPECT_EQ(Object->GetData(&F, &Got), DV_E_TYMED);
    // When several media are accepted, the one the data can be given in is chosen and reported in
    // tymed.
    F.tymed = TYMED_ISTORAGE | TYMED_ISTREAM;
    ASSERT_EQ(Object->GetData(&F, &Got), S_OK);
    ASSERT_EQ(Got.tymed, (DWORD)TYMED_ISTORAGE);
    ASSERT_EQ(Got.pstg->OpenStream(u"Contents", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Stream), S_OK);
    EXPECT_EQ(BytesOf(Stream), "inside");
    Stream->Release();
    ReleaseStgMedium(&Got);
    Object->Release();
}

TEST_F(DataObjectTest, DroppedNamesReadInBothCodesAndCut)
{
    HGLOBAL Wide = DropFilesOf(DroppedPaths);
    // With no buffer the call returns the length in characters, leaving out the terminator.
    EXPECT_EQ(DragQueryFileW((HDROP)Wide, 2, NULL, 0), DroppedPaths[2].size());
    // Room for four characters and the terminator: the name is cut to fit and the returned 4
    // counts what was copied.
    WCHAR Short[5];
    EXPECT_EQ(DragQueryFileW((HDROP)Wide, 1, Short, 5), 4u);
    EXPECT_EQ(std::u16string(Short), u"Q:\\P");
    // Three paths have the indexes 0 to 2, so 3 is past the end and gives 0.
    EXPECT_EQ(DragQueryFileW((HDROP)Wide, 3, Short, 5), 0u);
    GlobalFree(Wide);

    // ANSI names in the 1252 code page.
    std::string Block(sizeof(DROPFILES), '\0');
    // The names start right behind the header, and the FALSE at the end marks them as one byte per
    // character.
    DROPFILES Header = {sizeof(DROPFILES), {0, 0}, FALSE, FALSE};
    memcpy(Block.data(), &Header, sizeof Header);
    Block += std::string("C:\\caf\xe9.txt\0D:\\b\0\0", 19);
    HGLOBAL Narrow = GlobalOf(Block.data(), Block.size());
    EXPECT_EQ(DragQueryFileW((HDROP)Narrow, 0xFFFFFFFF, NULL, 0), 2u);
    WCHAR Name[MAX_PATH];
    // The byte 0xE9 becomes the single character U+00E9, so the length stays 11.
    EXPECT_EQ(DragQueryFileW((HDROP)Narrow, 0, Name, MAX_PATH), 11u);
    EXPECT_EQ(std::u16string(Name), u"C:\\caf\u00e9.txt");
    GlobalFree(Narrow);
}

// Blocks whose header, offset, names or count do not fit their size give
// nothing at all.
TEST_F(DataObjectTest, CountsThatLieAboutTheirBlockAreRefused)
{
    // Puts the names directly behind the 20-byte header whatever Offset claims, so a row can make
    // the header and the real layout disagree.
    auto Drop = [](DWORD Offset, BOOL WideNames, const std::string& Names) {
        std::string Block(sizeof(DROPFILES), '\0');
        DROPFILES Header = {Offset, {0, 0}, FALSE, WideNames};
        memcpy(Block.data(), &Header, sizeof Header);
        return Block + Names;
    };
    struct DropCase {
        const char* Name;
        std::string Block;
        // 0xFFFFFFFF marks a row that must be refused; other values are the expected number of
        // names.
        UINT Count;
    };
    // Wide "a" and "b", each with its terminator, take 8 bytes, and the empty name that ends the
    // list takes 2 more.
    const std::string Two("a\0\0\0b\0\0\0\0\0", 10);
    // Cutting the list to 8 bytes removes just the final empty name, and 5 bytes leave "a" whole
    // with half a character behind it. An empty list is valid and gives 0 without being an error.
    const DropCase DropCases[] = {
        {"whole", Drop(20, TRUE, Two), 2},
        {"no names", Drop(20, TRUE, std::string("\0\0", 2)), 0},
        {"header cut", std::string(12, '\0'), 0xFFFFFFFF},
        {"offset past the end", Drop(4096, TRUE, Two), 0xFFFFFFFF},
        {"offset inside the header", Drop(8, TRUE, Two), 0xFFFFFFFF},
        {"final empty name missing", Drop(20, TRUE, Two.substr(0, 8)), 0xFFFFFFFF},
        {"name running off the end", Drop(20, TRUE, std::string("a\0b\0", 4)), 0xFFFFFFFF},
        {"half a wide character", Drop(20, TRUE, std::string("a\0\0\0\0", 5)), 0xFFFFFFFF},
        {"narrow name unterminated", Drop(20, FALSE, "abc"), 0xFFFFFFFF},
    };
    for (const DropCase& C : DropCases) {
        SCOPED_TRACE(C.Name);
        HGLOBAL Block = GlobalOf(C.Block.data(), C.Block.size());
        // A refused block and an empty list both return 0, so only the last error separates them.
        // It is cleared first so that an old value cannot pass for this call's.
        SetLastError(0);
        UINT Count = DragQueryFileW((HDROP)Block, 0xFFFFFFFF, NULL, 0);
        if (C.Count == 0xFFFFFFFF) {
            EXPECT_EQ(Count, 0u);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
        } else {
            EXPECT_EQ(Count, C.Count);
        }
        GlobalFree(Block);
    }

    struct GroupCase {
        bool Wide;
        UINT Items;
        size_t Size;
        bool Fits;
    };
    // A group is a 4-byte count followed by entries of 592 bytes for wide names or 332 for narrow
    // ones. Three wide entries need 4 + 1776 = 1780 bytes, so 1779 is refused, while a count of 0
    // fits in 4 bytes. The last row is too short even for the count.
    const GroupCase GroupCases[] = {
        {true, 3, 4 + 592 * 3, true},       {true, 3, 4 + 592 * 3 - 1, false}, {true, 0, 4, true},
        {false, 2, 4 + 332 * 2, true},      {false, 3, 4 + 332 * 2, false},    {true, 0xFFFFFFFF, 4 + 592, false},
        {false, 1, 3, false},
    };
    for (const GroupCase& C : GroupCases) {
        SCOPED_TRACE(std::to_string(C.Items) + " in " + std::to_string(C.Size));
        std::vector<BYTE> Block(C.Size);
        // Copies no more than the block holds, which matters for the 3-byte row.
        memcpy(Block.data(), &C.Items, std::min<size_t>(4, C.Size));
        HGLOBAL G = GlobalOf(Block.data(), Block.size());
        // Starts at a value no row expects, so the 0 after a refusal must have been written by the
        // call.
        UINT Count = 99;
        EXPECT_EQ(Ole_FileGroupCount(G, C.Wide, Count), C.Fits);
        EXPECT_EQ(Count, C.Fits ? C.Items : 0u);
        GlobalFree(G);
    }

    // A source whose descriptor claims more files than it holds gives no
    // contents when rendered: nothing is asked for past its block.
    class LyingSource final : public Com_Object<LyingSource, IDataObject, IID_IDataObject> {
    public:
        // A member, so it lives exactly as long as the wrapper that forwards to it.
        TestSource Inner;
        HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override
        {
            HRESULT Hr = Inner.GetData(F, M);
            // Only a descriptor that was filled successfully is altered. Its first four bytes are
            // the file count, so the block claims 40 files while its size stays the same.
            if (SUCCEEDED(Hr) && F->cfFormat == RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)) {
                UINT Lie = 40;
                memcpy(GlobalLock(M->hGlobal), &Lie, 4);
                GlobalUnlock(M->hGlobal);
            }
            return Hr;
        }
        HRESULT GetDataHere(FORMATETC* F, STGMEDIUM* M) override { return Inner.GetDataHere(F, M); }
        HRESULT QueryGetData(FORMATETC* F) override { return Inner.QueryGetData(F); }
        HRESULT GetCanonicalFormatEtc(FORMATETC* A, FORMATETC* B) override { return E_NOTIMPL; }
        HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
        HRESULT EnumFormatEtc(DWORD D, IEnumFORMATETC** E) override { return Inner.EnumFormatEtc(D, E); }
        HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
        HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
        HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
    };
    LyingSource* Liar = new LyingSource;
    std::vector<OleRenderedFormat> Formats;
    EXPECT_EQ(Ole_RenderDataObject(Liar, Formats), S_OK);
    // The render as a whole still succeeds; only the contents are left out, because the count does
    // not fit the descriptor's block.
    EXPECT_EQ(Formats.size(), 2u);    // CF_HDROP and the descriptor as it came
    Liar->Release();
}

TEST_F(DataObjectTest, PackedFormatsCutAnywhereAreRefused)
{
    std::vector<OleRenderedFormat> Formats(2);
    // The first entry leaves index and medium at their defaults and the second sets both, so a
    // field lost in packing would show.
    Formats[0].Format = CF_TEXT;
    Formats[0].Bytes = {'a', 'b', 0};
    Formats[1].Format = 0xC123;
    Formats[1].Index = 2;
    Formats[1].Tymed = TYMED_ISTREAM;
    Formats[1].Bytes = {1, 2, 3, 4, 5};
    std::vector<BYTE> Block = Ole_PackRendered(Formats);
    std::vector<OleRenderedFormat> Back;
    ASSERT_TRUE(Ole_UnpackRendered(Block.data(), Block.size(), Back));
    ASSERT_EQ(Back.size(), 2u);
    EXPECT_EQ(Back[1].Format, 0xC123);
    EXPECT_EQ(Back[1].Index, 2);
    EXPECT_EQ(Back[1].Tymed, (DWORD)TYMED_ISTREAM);
    EXPECT_EQ(Back[1].Bytes, Formats[1].Bytes);
    // Tries each shorter length from 0 up to one byte less than the whole. This includes a cut
    // exactly between the two formats, so a block that ends after a complete entry must still be
    // known to be incomplete.
    for (size_t Cut = 0; Cut < Block.size(); Cut++)
        EXPECT_FALSE(Ole_UnpackRendered(Block.data(), Cut, Back)) << Cut;
    // A byte left over is refused as well, so the entries must account for the block's exact size.
    Block.push_back(0);
    EXPECT_FALSE(Ole_UnpackRendered(Block.data(), Block.size(), Back));
}

TEST_F(DataObjectTest, ShellFormatNamesHaveOneNumberInEveryProcess)
{
    // The order matters below: index 2 is the file contents name that is looked up again in lower
    // case.
    const LPCWSTR Names[] = {CFSTR_FILEDESCRIPTORA, CFSTR_FILEDESCRIPTORW, CFSTR_FILECONTENTS, CFSTR_SHELLIDLIST,
                             CFSTR_PREFERREDDROPEFFECT};
    std::vector<UINT> Numbers;
    for (LPCWSTR Name : Names) {
        UINT Number = RegisterClipboardFormatW(Name);
        // Registered formats start at 0xC000, above the predefined ones such as CF_TEXT.
        EXPECT_GE(Number, 0xC000u);
        EXPECT_EQ(std::count(Numbers.begin(), Numbers.end(), Number), 0);
        Numbers.push_back(Number);
    }
    // Names are compared without regard to case, so this finds the existing number instead of
    // making a new one.
    EXPECT_EQ(RegisterClipboardFormatW(u"filecontents"), Numbers[2]);
    EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
    // A block packed in one process names its formats by number, so another process must get the
    // same numbers for the same names.
    EXPECT_EQ(Win32Test_InChild([&] {
                  for (size_t I = 0; I < Numbers.size(); I++)
                      if (RegisterClipboardFormatW(Names[I]) != Numbers[I])
                          return false;
                  return true;
              }),
              0);
}
}
