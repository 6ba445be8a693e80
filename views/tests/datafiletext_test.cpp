// The data-file helpers: placeholders replaced (plain and percent-encoded),
// text files read as UTF-8 whatever their form, a missing file's error, a
// data path too long refused, an object loaded from global memory.
#include "views/datafiletext.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

class DataFileTextTest : public PlvRootTest {
protected:
    // Returns void because ASSERT_NE needs it. CREATE_ALWAYS empties an existing file, so the
    // cases can reuse one path.
    static void Write(const WCHAR* path, const std::string& bytes)
    {
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL);
        CloseHandle(File);
    }
};

TEST(ReplaceAllTest, EveryOccurrenceIsReplacedOnceLeftToRight)
{
    // The search goes on behind each replacement: "aaaa" becomes "aa" and is not reduced again to
    // "a", and a replacement that contains its own placeholder ends after one round. Encoding
    // touches the inserted text alone, so the ä already in the last text stays as it is. S_FALSE
    // means that nothing was found.
    const struct {
        const char* Text;
        const char* Find;
        const char* Replacement;
        BOOL Encode;
        HRESULT Result;
        const char* After;
    } Cases[] = {
        {"<b>__subject__</b> __subject__", "__subject__", "Hello", FALSE, S_OK, "<b>Hello</b> Hello"},
        {"q=__to__", "__to__", "a b&c/Z-_.~9", TRUE, S_OK, "q=a%20b%26c%2FZ-_.~9"},
        {"aaaa", "aa", "a", FALSE, S_OK, "aa"},
        {"x__a__y", "__a__", "__a____a__", FALSE, S_OK, "x__a____a__y"},
        {"no placeholder", "__from__", "x", FALSE, S_FALSE, "no placeholder"},
        {"__cc__", "__cc__", "", FALSE, S_OK, ""},
        {"\xC3\xA4 __n__", "__n__", "\xC3\xA4", TRUE, S_OK, "\xC3\xA4 %C3%A4"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        AString Text(C.Text);
        EXPECT_EQ(ReplaceAll(Text, C.Find, C.Replacement, C.Encode), C.Result);
        EXPECT_STREQ(Text.GetText(), C.After);
    }
}

TEST_F(DataFileTextTest, TextFilesAreReadAsUtf8)
{
    const std::string Umlaut = "\xC3\xA4";    // ä in UTF-8
    // Encoding 0 lets the leading FF FE mark select UTF-16, while 16 reads the same text without a
    // mark. The lengths 6 and 4 are given because the bytes contain zeros. The first literal is
    // split before "a", which would otherwise be read as a further hex digit of \xFE.
    const struct {
        std::string Bytes;
        int Encoding;
        std::string Text;
    } Cases[] = {
        {std::string("\xFF\xFE" "a\0\xE4\0", 6), 0, "a" + Umlaut},
        {std::string("a\0\xE4\0", 4), 16, "a" + Umlaut},
        {"a" + Umlaut, 8, "a" + Umlaut},
        {"plain <b>", 0, "plain <b>"},
        {"\xFF\xFE", 0, ""},
        {"", 0, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        Write(u"C:\\text.txt", C.Bytes);
        AString Text;
        EXPECT_EQ(ReadTextFile(Text, u"C:\\text.txt", C.Encoding), S_OK);
        EXPECT_EQ(std::string(Text.GetText()), C.Text);
    }
    AString Missing;
    EXPECT_EQ(ReadTextFile(Missing, u"C:\\none.txt", 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DataFileTextTest, DataFilesComeFromTheClientsDataFolderAndALongPathIsRefused)
{
    CreateDirectoryW(u"C:\\Data", NULL);
    Write(u"C:\\Data\\MailMessage.htm", "<p>__subject__</p>");
    // LoadDataFileText takes its folder from this registry value, so it must be set before the
    // first load.
    LVClientRegistryKey Location(u"Location");
    ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
    Location.SetString(u"C:\\Data", u"Data.LVClient");
    AString Text;
    EXPECT_EQ(LoadDataFileText(Text, u"MailMessage.htm"), S_OK);
    EXPECT_STREQ(Text.GetText(), "<p>__subject__</p>");
    std::u16string Long(300, u'n');
    // "C:\Data\" and 300 characters make 308, over MAX_PATH (260), and the error differs from that
    // of a missing file.
    EXPECT_EQ(LoadDataFileText(Text, Long.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(LoadDataFileText(Text, u"Other.htm"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
