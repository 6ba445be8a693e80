// Text streams as narrow text: UTF-16 becomes UTF-8 piece by piece, any
// other stream is handed back or copied.
#include "support/textstream.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Writing leaves the position at the end, so the stream is rewound before it is handed out. The
// caller owns the reference, and TRUE lets the last Release free the memory.
IStream* StreamOf(const std::string& Bytes)
{
    IStream* Stream = NULL;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ULONG Written = 0;
    Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
    LARGE_INTEGER Zero = {};
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    return Stream;
}

// Reads from the current position, not from the start, so the result also shows where a call left
// the stream. Zero bytes read must end the loop too, as S_OK can come with them.
std::string Rest(IStream* Stream)
{
    std::string Out;
    char Chunk[4096];
    ULONG Read = 0;
    while (Stream->Read(Chunk, sizeof Chunk, &Read) == S_OK && Read > 0)
        Out.append(Chunk, Read);
    return Out;
}

std::string Utf16(const std::u16string& Text)
{
    // FF FE marks little-endian UTF-16, which is how the characters already lie in memory on
    // Windows.
    return "\xFF\xFE" + std::string((const char*)Text.data(), Text.size() * sizeof(char16_t));
}

TEST(TextStreamTest, UnicodeStreamsBecomeUtf8)
{
    // 1023 characters fill the first piece but one: the pair after them is
    // cut by the piece's end.
    const std::u16string Filler(1023, u'a');
    struct Case {
        std::string Bytes;
        std::string Text;
    } Cases[] = {
        {Utf16(u"Gr\u00FC\u00DFe \u20AC \u4E2D \U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {Utf16(Filler + u"\U0001F600b"), std::string(1023, 'a') + "\xF0\x9F\x98\x80" "b"},
        {Utf16(std::u16string(3000, u'\u00E9')), [] {
             std::string S;
             for (int i = 0; i < 3000; i++)
                 S += "\xC3\xA9";
             return S;
         }()},
        {Utf16(u""), ""},
    };
    for (const Case& C : Cases) {
        LvComPtr<IStream> Source, Out;
        Source.Attach(StreamOf(C.Bytes));
        ASSERT_EQ(LvTextStreamToAnsi(Source.Get(), Out.Put(), FALSE), S_OK);
        ASSERT_NE(Out.Get(), Source.Get());
        EXPECT_EQ(Rest(Out.Get()), C.Text);
        // The source is rewound too.
        EXPECT_EQ(Rest(Source.Get()), C.Bytes);
    }
}

TEST(TextStreamTest, OtherStreamsAreHandedBackOrCopied)
{
    // A lone FF is only half a byte order mark, so it counts as plain bytes.
    for (const std::string& Bytes : {std::string("plain text"), std::string("\xFF"), std::string("")}) {
        LvComPtr<IStream> Source, Out;
        Source.Attach(StreamOf(Bytes));
        ASSERT_EQ(LvTextStreamToAnsi(Source.Get(), Out.Put(), FALSE), S_OK);
        EXPECT_EQ(Out.Get(), Source.Get());
        EXPECT_EQ(Rest(Out.Get()), Bytes);
        // Source was just read to its end through Out, so a full copy here shows that copying
        // starts at the beginning, not at the current position.
        ASSERT_EQ(LvTextStreamToAnsi(Source.Get(), Out.Put(), TRUE), S_OK);
        EXPECT_NE(Out.Get(), Source.Get());
        EXPECT_EQ(Rest(Out.Get()), Bytes);
    }
}
}
