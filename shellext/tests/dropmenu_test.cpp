// The folder drop menu's virtual files: the names a descriptor block gives
// (numbered, refused when they would leave the temporary folder or the
// block), a stream copied to its end past 2 GiB, and a drop saved into the
// temporary folder and nothing outside it.
#include "shellext/dropmenu.h"

#include "support/comroot.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds file descriptor blocks from short lists of entries and feeds them to the drop menu's
// code, either straight to PlanVirtualFiles or through VirtualSource, a data object that serves
// the block together with one stream per entry. The saving tests run Initialize, SaveVirtualFiles
// and DeleteTempFolder in that order against a temporary folder inside the test root, then look at
// the files on disk. Stream copying is tested apart from this with GeneratedStream, which computes
// its bytes and so needs no storage for a copy of more than 2 GiB.
struct Descriptor {
    std::u16string name;
    DWORD flags = FD_ATTRIBUTES;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};

// A descriptor block of the entries; count is what its head claims.
std::vector<BYTE> Block(const std::vector<Descriptor>& entries, BOOL wide, UINT count)
{
    const size_t Size = wide ? sizeof(FILEDESCRIPTORW) : sizeof(FILEDESCRIPTORA);
    std::vector<BYTE> Bytes(4 + Size * entries.size());
    memcpy(Bytes.data(), &count, 4);
    for (size_t I = 0; I < entries.size(); I++) {
        BYTE* At = Bytes.data() + 4 + I * Size;
        if (wide) {
            FILEDESCRIPTORW D = {};
            D.dwFlags = entries[I].flags;
            D.dwFileAttributes = entries[I].attributes;
            memcpy(D.cFileName, entries[I].name.c_str(), (entries[I].name.size() + 1) * 2);
            memcpy(At, &D, sizeof D);
        } else {
            FILEDESCRIPTORA D = {};
            D.dwFlags = entries[I].flags;
            D.dwFileAttributes = entries[I].attributes;
            // Each character is cut to one byte, so names for the narrow form must be ASCII. The
            // zeroed descriptor supplies the NUL.
            for (size_t C = 0; C < entries[I].name.size(); C++)
                D.cFileName[C] = (CHAR)entries[I].name[C];
            memcpy(At, &D, sizeof D);
        }
    }
    return Bytes;
}

// Holds what new made, its first reference taken over.
template <typename T> LvComPtr<T> Made(T* object)
{
    LvComPtr<T> Held;
    Held.Attach(object);
    return Held;
}

std::vector<std::u16string> Outcome(const std::vector<VirtualFilePlan>& plan)
{
    // Turns each planned entry into one comparable string: the path when it is accepted, otherwise
    // a marker for the reason. The angle brackets cannot be mistaken for a path, as Windows file
    // names may not contain them.
    std::vector<std::u16string> Out;
    for (const VirtualFilePlan& Entry : plan)
        Out.push_back(Entry.refused == S_OK                                          ? Entry.path
                      : Entry.refused == HRESULT_FROM_WIN32(ERROR_INVALID_NAME)   ? u"<name>"
                      : Entry.refused == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)   ? u"<block>"
                      : Entry.refused == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) ? u"<long>"
                                                                                       : u"<other>");
    return Out;
}

TEST(VirtualFiles, NamesAreNumberedAndThoseLeavingTheFolderOrTheBlockRefused)
{
    const std::u16string Temp = u"C:\\Temp\\LVDrive\\~1";
    for (BOOL Wide : {TRUE, FALSE}) {
        SCOPED_TRACE(Wide);
        // The head claims five entries; the block holds four.
        std::vector<BYTE> Bytes = Block({{u"a.txt"}, {u"A.TXT"}, {u"..\\x.txt"}, {u"link", FD_LINKUI}}, Wide, 5);
        // Names are compared without regard to case, so A.TXT collides with a.txt and becomes "A
        // (1).TXT", keeping its own spelling. A refused name does not end the planning, since
        // another outcome follows it.
        EXPECT_EQ(Outcome(PlanVirtualFiles(Bytes.data(), Bytes.size(), Wide, Temp)),
                  (std::vector<std::u16string>{Temp + u"\\a.txt", Temp + u"\\A (1).TXT", u"<name>", u"<block>"}));
    }
    // The number goes before the last extension, but "notes. old" gets it at the end, as a dot
    // followed by a space starts no extension. A forward slash separates folders like a backslash.
    // Refused as names are rooted and drive paths, stream names, parts made of dots and spaces
    // that could climb out, and the empty name. With the prefix "T\", 256 characters give a path
    // of 258, which passes, while 257 give 259, which is too long.
    const struct {
        std::vector<Descriptor> entries;
        std::vector<std::u16string> outcome;
    } Cases[] = {
        {{{u"report.txt"}, {u"report.txt"}, {u"report.txt"}},
         {u"T\\report.txt", u"T\\report (1).txt", u"T\\report (2).txt"}},
        {{{u"archive.tar.gz"}, {u"archive.tar.gz"}}, {u"T\\archive.tar.gz", u"T\\archive.tar (1).gz"}},
        {{{u"notes. old"}, {u"notes. old"}}, {u"T\\notes. old", u"T\\notes. old (1)"}},
        {{{u"dir", FD_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY}, {u"dir/in.txt"}}, {u"T\\dir", u"T\\dir\\in.txt"}},
        {{{u"\\root.txt"}, {u"/root.txt"}, {u"C:\\x.txt"}, {u"x.txt:stream"}, {u"sub\\..\\..\\x"}, {u"a\\. .\\x"},
          {u""}},
         {u"<name>", u"<name>", u"<name>", u"<name>", u"<name>", u"<name>", u"<name>"}},
        {{{std::u16string(257, u'n')}, {std::u16string(256, u'n')}}, {u"<long>", u"T\\" + std::u16string(256, u'n')}},
    };
    for (const auto& C : Cases) {
        std::vector<BYTE> Bytes = Block(C.entries, TRUE, (UINT)C.entries.size());
        EXPECT_EQ(Outcome(PlanVirtualFiles(Bytes.data(), Bytes.size(), TRUE, u"T")), C.outcome);
    }
    // A block too short for its count head.
    BYTE Short[3] = {1, 0, 0};
    // One refused entry comes back rather than an empty plan, so a broken block can be told from a
    // block with no files.
    EXPECT_EQ(Outcome(PlanVirtualFiles(Short, sizeof Short, TRUE, u"T")), std::vector<std::u16string>{u"<block>"});
}

// A stream of length bytes made as it is read: the 64-bit words
// k * 0x9E3779B97F4A7C15 one after the other, little-endian.
class GeneratedStream : public MyIUnknownImpl2<IStream, IID_IStream> {
public:
    // The length limits Read alone; Write does not look at it, so a sink can be made with 0. Both
    // move the same position, so one object serves either as source or as sink.
    explicit GeneratedStream(ULONGLONG length) : m_length(length) {}
    // Byte i lies in word i >> 3, at bit (i & 7) * 8. Byte 10, for example, is byte 2 of word 1,
    // 0x9E3779B97F4A7C15, which is 0x4A.
    static BYTE At(ULONGLONG i) { return (BYTE)(Word(i >> 3) >> ((i & 7) * 8)); }
    // The product wraps modulo 2^64. As the multiplier is odd, different k give different words,
    // so a block that is skipped, repeated or moved by whole words shows up in Write.
    static ULONGLONG Word(ULONGLONG k) { return k * 0x9E3779B97F4A7C15ULL; }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        ULONG N = (ULONG)std::min<ULONGLONG>(cb, m_length - m_position);
        for (ULONG I = 0; I < N;) {
            ULONGLONG P = m_position + I;
            // Whole words are copied where the position is a multiple of 8 and at least 8 bytes
            // remain; the edges go byte by byte. The result is the same however the reader cuts up
            // its requests, and the word path keeps a 2 GiB run short.
            if ((P & 7) == 0 && N - I >= 8) {
                ULONGLONG W = Word(P >> 3);
                memcpy((BYTE*)pv + I, &W, 8);
                I += 8;
            } else {
                ((BYTE*)pv)[I++] = At(P);
            }
        }
        m_position += N;
        *pcbRead = N;
        // A short count with S_FALSE marks the end. When the length is an exact multiple of the
        // request size, the last full read still gives S_OK and the next one gives 0 bytes with
        // S_FALSE.
        return N < cb ? S_FALSE : S_OK;
    }
    // The sink: checks every byte against the source's and counts them.
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        for (ULONG I = 0; I < cb;) {
            ULONGLONG P = m_position + I;
            if ((P & 7) == 0 && cb - I >= 8) {
                ULONGLONG W;
                memcpy(&W, (const BYTE*)pv + I, 8);
                // A wrong byte fails the write before the position moves, so Position counts only
                // bytes that matched.
                if (W != Word(P >> 3))
                    return E_FAIL;
                I += 8;
            } else if (((const BYTE*)pv)[I++] != At(P)) {
                return E_FAIL;
            }
        }
        m_position += cb;
        *pcbWritten = cb;
        return S_OK;
    }
    // The copy has to manage with Read and Write: asking for the size or seeking gets E_NOTIMPL.
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    ULONGLONG Position() const { return m_position; }

private:
    ULONGLONG m_length;
    ULONGLONG m_position = 0;
};

TEST(VirtualFiles, AStreamIsCopiedToItsEndPastTwoGigabytes)
{
    // That is 2147483658, just above the largest signed 32-bit value, 2147483647, so a count kept
    // in a signed 32-bit variable would not hold it. The 10 extra bytes also leave a tail that is
    // no multiple of 8.
    const ULONGLONG Length = (1ULL << 31) + 10;
    LvComPtr<GeneratedStream> From = Made(new GeneratedStream(Length));
    LvComPtr<GeneratedStream> To = Made(new GeneratedStream(0));
    ULONGLONG Copied = 0;
    ASSERT_EQ(CopyStreamToEnd(From.Get(), To.Get(), &Copied), S_OK);
    EXPECT_EQ(Copied, Length);
    // Checked besides the reported count, because the sink's position shows what really arrived.
    EXPECT_EQ(To->Position(), Length);
}

// Virtual files offered as the wide descriptor and streams.
class VirtualSource : public MyIUnknownImpl2<IDataObject, IID_IDataObject> {
public:
    // Contents go by descriptor index, so a folder needs an entry too, even an empty one.
    // Registering a clipboard format by name gives the same id to everyone who asks, which is how
    // GetData recognises the menu's requests.
    VirtualSource(std::vector<Descriptor> entries, std::vector<std::string> contents)
        : m_block(Block(entries, TRUE, (UINT)entries.size())), m_contents(std::move(contents)),
          m_descriptor((CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)),
          m_fileContents((CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS))
    {
    }
    HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override
    {
        *M = {};
        if (F->cfFormat == m_descriptor) {
            M->tymed = TYMED_HGLOBAL;
            M->hGlobal = GlobalAlloc(GMEM_MOVEABLE, m_block.size());
            memcpy(GlobalLock(M->hGlobal), m_block.data(), m_block.size());
            GlobalUnlock(M->hGlobal);
            return S_OK;
        }
        // The stream is picked by lindex, so -1, the usual value for a whole format, is refused
        // here, as is an index past the last entry.
        if (F->cfFormat != m_fileContents || F->lindex < 0 || (size_t)F->lindex >= m_contents.size())
            return DV_E_FORMATETC;
        if (!(F->tymed & TYMED_ISTREAM))
            return DV_E_FORMATETC;
        const std::string& Bytes = m_contents[(size_t)F->lindex];
        // The extra byte keeps the allocation from being of size 0 for an empty file, which would
        // give a movable block without memory.
        HGLOBAL Data = GlobalAlloc(GMEM_MOVEABLE, Bytes.size() + 1);
        memcpy(GlobalLock(Data), Bytes.data(), Bytes.size());
        GlobalUnlock(Data);
        IStream* Stream = NULL;
        // TRUE makes the stream own the block and free it on its last release, so the receiver
        // only has to release the medium.
        CreateStreamOnHGlobal(Data, TRUE, &Stream);
        // The block may be longer than the file.
        ULARGE_INTEGER Size;
        Size.QuadPart = Bytes.size();
        Stream->SetSize(Size);
        M->tymed = TYMED_ISTREAM;
        M->pstm = Stream;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // With this and EnumFormatEtc unimplemented, Initialize has to recognise virtual files by
    // other means.
    HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> m_block;
    std::vector<std::string> m_contents;
    CLIPFORMAT m_descriptor, m_fileContents;
};

class DropMenuTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Made below the root set up by the base class, as this is the directory that C:\Temp
        // stands for in the test. Both variables are set because Windows looks at TMP before TEMP.
        std::filesystem::create_directories(Root() + "/C/Temp");
        SetEnvironmentVariableW(u"TMP", u"C:\\Temp");
        SetEnvironmentVariableW(u"TEMP", u"C:\\Temp");
    }
    // Every file below the test's C: drive, as paths from it.
    std::vector<std::string> Files()
    {
        std::vector<std::string> Out;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root() + "/C"))
            if (Entry.is_regular_file())
                Out.push_back(Entry.path().string().substr(Root().size() + 3));
        // Directory iteration has no fixed order, so the list is sorted before it is compared.
        std::sort(Out.begin(), Out.end());
        return Out;
    }
};

TEST_F(DropMenuTest, VirtualFilesAreSavedInTheTemporaryFolderAndGoWithIt)
{
    // Both a.txt entries have different contents, so the test can tell whether the renamed file
    // received the stream of its own index.
    LvComPtr<VirtualSource> Source = Made(new VirtualSource(
        {{u"dir", FD_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY}, {u"dir\\in.txt"}, {u"a.txt"}, {u"a.txt"}},
        {"", "inside", "first", "second"}));
    LvComPtr<PLvFolderDropMenuImpl> Menu = Made(new PLvFolderDropMenuImpl);
    ASSERT_EQ(Menu->Initialize(NULL, Source.Get(), NULL), S_OK);
    EXPECT_TRUE(Menu->virtualFiles);
    EXPECT_TRUE(Menu->wideDescriptor);
    ASSERT_EQ(Menu->SaveVirtualFiles(), S_OK);
    const std::u16string Temp = Menu->tempFolder.GetText();
    // The 17 characters run up to and including the "~"; the folder's own name therefore starts at
    // index 16, which is used below to build its path on disk.
    ASSERT_EQ(Temp.compare(0, 17, u"C:\\Temp\\LVDrive\\~"), 0);
    // The folder is copied as a whole, so its file is not listed again.
    EXPECT_EQ(Menu->droppedItems,
              (std::vector<std::u16string>{Temp + u"\\dir", Temp + u"\\a.txt", Temp + u"\\a (1).txt"}));
    const std::string Folder = "Temp/LVDrive/" + std::string(Temp.begin() + 16, Temp.end());
    // "a (1).txt" sorts before "a.txt" because a space comes before a dot.
    EXPECT_EQ(Files(), (std::vector<std::string>{Folder + "/a (1).txt", Folder + "/a.txt", Folder + "/dir/in.txt"}));
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/" + Folder + "/a (1).txt"), "second");
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/" + Folder + "/dir/in.txt"), "inside");
    ASSERT_EQ(Menu->DeleteTempFolder(), S_OK);
    EXPECT_TRUE(Files().empty());
}

TEST_F(DropMenuTest, AVirtualFileLeavingTheTemporaryFolderStopsTheSavingWithNothingOutside)
{
    // From the temporary folder two steps up lead to C:\Temp, so a file that got out would appear
    // there as escaped.txt.
    LvComPtr<VirtualSource> Source =
        Made(new VirtualSource({{u"fine.txt"}, {u"..\\..\\escaped.txt"}, {u"later.txt"}}, {"fine", "escaped", "later"}));
    LvComPtr<PLvFolderDropMenuImpl> Menu = Made(new PLvFolderDropMenuImpl);
    ASSERT_EQ(Menu->Initialize(NULL, Source.Get(), NULL), S_OK);
    EXPECT_EQ(Menu->SaveVirtualFiles(), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    // Files may remain from before the stop, so the check is only that each one lies under the
    // temporary area.
    for (const std::string& File : Files())
        EXPECT_EQ(File.compare(0, 13, "Temp/LVDrive/"), 0) << File;
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Temp/escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/escaped.txt"));
    // Cleaning up must also work after a save that stopped half way; the empty list below shows
    // that it did.
    Menu->DeleteTempFolder();
    EXPECT_TRUE(Files().empty());
}

}  // namespace
