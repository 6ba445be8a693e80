// The item views' text helpers: resource texts formatted to their size,
// streams read as text (UTF-16 converted), seconds since 1970, the
// display scale, and the pump that leaves a close message to its caller.
#include "views/viewtext.h"

#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class ViewTextTest : public PlvRootTest {};

// Leaves the stream's position at the end of what was written, so ReadStreamText has to go back to
// the start itself. TRUE hands the memory to the stream, which frees it with its last reference.
LvComPtr<IStream> StreamOf(const std::string& bytes)
{
    LvComPtr<IStream> Stream;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ULONG Written = 0;
    if (!bytes.empty())
        Stream->Write(bytes.data(), (ULONG)bytes.size(), &Written);
    return Stream;
}

TEST_F(ViewTextTest, AStreamIsReadAsTextAndUtf16IsConverted)
{
    // The first case is eight bytes: the mark FF FE, then a, b and c with a zero byte each. Its
    // length is passed because the zeros would end a C string, and the literal is in two parts
    // because an a right after \xFE would be read as another hex digit.
    const struct {
        const char* Case;
        std::string Bytes;
        std::string Text;
    } Cases[] = {
        {"UTF-16 after its mark", std::string("\xFF\xFE" "a\0b\0c\0", 8), "abc"},
        {"the mark alone stays as it is", "\xFF\xFE", "\xFF\xFE"},
        {"plain bytes", "plain text", "plain text"},
        {"nothing", "", ""},
    };
    for (const auto& C : Cases) {
        AString Text;
        EXPECT_EQ(ReadStreamText(StreamOf(C.Bytes).Get(), Text), S_OK) << C.Case;
        EXPECT_EQ(std::string(Text.GetText() != NULL ? Text.GetText() : ""), C.Text) << C.Case;
    }
}

TEST_F(ViewTextTest, ResourceTextsAreFormattedToTheirWholeLength)
{
    std::string Long(3000, 'x');
    std::u16string LongWide(Long.begin(), Long.end());
    // The text returned is the caller's to free. Comparing over SysStringLen also catches
    // characters past the formatted end.
    BSTR Wide = FormatResourceText(100, 7, LongWide.c_str());
    ASSERT_NE(Wide, nullptr);
    EXPECT_EQ(std::u16string(Wide, SysStringLen(Wide)), u"Version 7 von " + LongWide);
    SysFreeString(Wide);
    AString Narrow;
    ASSERT_EQ(FormatResourceTextA(Narrow, 100, 7, Long.c_str()), 1);
    EXPECT_EQ(std::string(Narrow.GetText()), "Version 7 von " + Long) << "formatted whole, nothing past its end";
    EXPECT_EQ(FormatResourceText(101), nullptr);
    EXPECT_EQ(FormatResourceTextA(Narrow, 101), 0);
}

TEST_F(ViewTextTest, TimesAndScales)
{
    // The fields run year, month, day of the week, day: 5 is Friday and 2 the date, one day or
    // 86400 seconds after the start of 1970.
    SYSTEMTIME SecondDay = {1970, 1, 5, 2, 0, 0, 0, 0};
    EXPECT_EQ(SystemTimeToUnixSeconds(SecondDay), 86400u);
    SYSTEMTIME Later = {2004, 5, 4, 6, 12, 30, 15, 0};
    EXPECT_EQ(SystemTimeToUnixSeconds(Later), 1083846615u);
    EXPECT_EQ(ScaleForDisplay(16), 16) << "a 96-dpi display";
}

TEST_F(ViewTextTest, TheCloseMessageIsLeftToTheCaller)
{
    HWND Window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    PostMessageW(Window, WM_NULL, 0, 0);
    EXPECT_EQ(PumpMessages(), 0);
    // Unlike WM_NULL, which is pumped with a result of 0, this message has to be still in the
    // queue afterwards for PeekMessageW to find.
    PostMessageW(Window, WM_CLOSE, 0, 0);
    EXPECT_EQ(PumpMessages(), -1);
    MSG Message;
    ASSERT_TRUE(PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(Message.message, (UINT)WM_CLOSE);
    EXPECT_EQ(Message.hwnd, Window);
    DestroyWindow(Window);
}

TEST_F(ViewTextTest, ARegistryEntryStringIsTheClientKeysTextOrItsDefault)
{
    LVClientRegistryKey Key(u"ItemPane\\Views");
    ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
    Key.SetString(u"Details", u"Layout");
    // SetString takes the value before its name. These 600 characters are more than
    // RegistryEntryString gives back, so the last case gets the default, as a missing value and a
    // missing key do.
    Key.SetString(std::u16string(600, u'x').c_str(), u"Long");
    const struct {
        const char16_t* SubKey;
        const char16_t* Name;
        std::u16string Text;
    } Cases[] = {
        {u"ItemPane\\Views", u"Layout", u"Details"},
        {u"ItemPane\\Views", u"Missing", u"Icons"},
        {u"ItemPane\\Gone", u"Layout", u"Icons"},
        {u"ItemPane\\Views", u"Long", u"Icons"},
    };
    for (const auto& C : Cases) {
        RegistryEntryString Text(C.SubKey, C.Name, u"Icons");
        EXPECT_EQ(std::u16string(Text.GetText()), C.Text);
    }
}

}  // namespace
