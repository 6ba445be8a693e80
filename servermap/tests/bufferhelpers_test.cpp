// Streams into narrow buffers (with and without the UTF-16 mark), buffers
// into new files, UTF-8 into wide buffers and the dates of the C library.
#include "servermap/bufferhelpers.h"

#include "support/comptr.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Exercises the helpers on memory streams, real files and plain local values. Buffers are mostly
// reused from call to call, so the checks also show that each result replaces the earlier text.
class BufferHelpersTest : public PlvRootTest {
protected:
    static LvComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
    {
        LvComPtr<IStream> Stream;
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        if (!bytes.empty()) {
            // Write leaves the stream position at the end and nothing rewinds it, so the expected
            // texts hold only if the helper itself reads from the start.
            EXPECT_EQ(Stream->Write(bytes.data(), (ULONG)bytes.size(), NULL), S_OK);
        }
        return Stream;
    }
};

TEST_F(BufferHelpersTest, StreamsIntoNarrowBuffers)
{
    // After the mark FF FE, six bytes become the three characters "abc"; the mark with nothing
    // behind it stays as two narrow characters.
    struct Case {
        std::vector<BYTE> Bytes;
        std::string Text;
    } Cases[] = {
        {{0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0}, "abc"},
        {{0xFF, 0xFE}, "\xFF\xFE"},
        {{'p', 'l', 'a', 'i', 'n'}, "plain"},
        {{}, ""},
    };
    for (const Case& C : Cases) {
        LvComPtr<IStream> Stream = StreamOf(C.Bytes);
        AString Buffer("old");
        EXPECT_EQ(AString_ReadStream(Stream.Get(), Buffer), S_OK);
        EXPECT_EQ(std::string(Buffer.GetText()), C.Text);
    }
}

TEST_F(BufferHelpersTest, BuffersIntoNewFiles)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", NULL));
    const WCHAR* Path = u"C:\\Work\\out.txt";
    AString Text("content");
    EXPECT_EQ(AString_WriteNewFile(Text, Path), S_OK);
    AString Back;
    EXPECT_EQ(Back.GetFileContent(Path), S_OK);
    EXPECT_EQ(std::string(Back.GetText()), "content");
    AString Empty;
    // The same path again: the existing file is cut to nothing, not refused or appended to.
    EXPECT_EQ(AString_WriteNewFile(Empty, Path), S_OK);
    EXPECT_EQ(Back.GetFileContent(Path), S_OK);
    EXPECT_EQ(std::string(Back.GetText()), "");
    EXPECT_TRUE(FAILED(AString_WriteNewFile(Text, u"C:\\Work\\missing\\x.txt")));
    AString_FreeStorage(Text);
    EXPECT_EQ(std::string(Text.GetText()), "");
}

TEST_F(BufferHelpersTest, Utf8IntoWideBuffersAndDates)
{
    WString Wide(u"before");
    // The result 1 means success, not a length: two bytes give one character here, and "abc" below
    // also returns 1.
    EXPECT_EQ(WString_FromUtf8(Wide, "\xC3\xA4", 2), 1);
    EXPECT_EQ(std::u16string(Wide.GetText()), u"\u00E4");
    EXPECT_EQ(WString_FromUtf8(Wide, "abc", -1), 1);
    EXPECT_EQ(std::u16string(Wide.GetText()), u"abc");
    EXPECT_EQ(WString_FromUtf8(Wide, NULL, 5), 1);
    EXPECT_EQ(std::u16string(Wide.GetText()), u"");
    Wide.Assign(u"kept");
    // Of the negative lengths, -1 reads up to the terminator; -2 fails and leaves the old text.
    EXPECT_EQ(WString_FromUtf8(Wide, "x", -2), 0);
    EXPECT_EQ(std::u16string(Wide.GetText()), u"kept");

    struct Case {
        WORD Year, Month, Day;
        // Both edges of the accepted years, 1970 to 2035.
        int Converted;
    } Cases[] = {{1969, 12, 31, 0}, {1970, 1, 1, 1}, {2035, 12, 31, 1}, {2036, 1, 1, 0}};
    for (const Case& C : Cases) {
        SYSTEMTIME Date = {};
        Date.wYear = C.Year;
        Date.wMonth = C.Month;
        Date.wDay = C.Day;
        Date.wHour = 13;
        tm Out;
        // A stale value shows that the field is cleared even for refused dates; it is not
        // computed, since December 31 also yields 0.
        Out.tm_yday = 99;
        EXPECT_EQ(SystemTimeToTm(Date, Out), C.Converted) << C.Year;
        EXPECT_EQ(Out.tm_yday, 0);
        if (C.Converted) {
            EXPECT_EQ(Out.tm_year, C.Year - 1900);
            EXPECT_EQ(Out.tm_mon, C.Month - 1);
            EXPECT_EQ(Out.tm_hour, 13);
            EXPECT_EQ(Out.tm_isdst, -1);
        } else {
            EXPECT_EQ(Out.tm_year, 0);
        }
    }
}

}  // namespace
