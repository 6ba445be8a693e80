// Content types of files: the registry's classes first, then the MIME
// database, then the built-in table.
#include "support/contenttype.h"
#include "support/wstring.h"

#include "testing/plvtest.h"

namespace {
class ContentTypeTest : public PlvRootTest {
protected:
    static void SetText(const WCHAR* Path, const WCHAR* Name, const WCHAR* Text)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, Path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: "a/b" gives (3 + 1) x 2 = 8.
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text, (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR)),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static std::u16string Type(const WCHAR* Path, int Size = 128)
    {
        // The preset text would show through if the function left the buffer alone; an unknown
        // type has to come back as empty text.
        WCHAR Buffer[128] = u"(untouched)";
        return LvGetContentTypeOfFile(Path, Buffer, Size);
    }
};

TEST_F(ContentTypeTest, ExtensionsFindTheirTypeInOrder)
{
    SetText(u".xyz", u"Content Type", u"application/x-xyz");
    // "a/b" with its terminator is eight bytes: too short to count.
    SetText(u".gif", u"Content Type", u"a/b");
    SetText(u"MIME\\Database\\Content Type\\text/x-first", u"Extension", u".qqq");
    SetText(u"MIME\\Database\\Content Type\\text/x-second", u"Extension", u".QQQ");
    SetText(u"MIME\\Database\\Content Type\\text/x-plain", u"Extension", u".txt");
    SetText(u".txt", u"Content Type", u"text/x-registered");
    // Only the last dot of the file name counts: archive.tar.gz is looked up as .gz, while the dot
    // in C:\a.b\plain belongs to a folder. For .qqq the first of two database entries wins, and
    // for .txt the class beats the database.
    struct Case {
        const WCHAR* Path;
        std::u16string Type;
    } Cases[] = {
        {u"C:\\docs\\report.HTM", u"text/html"},
        {u"archive.tar.gz", u"application/x-gzip"},
        {u"C:\\a.b\\plain", u""},
        {u"name.", u""},
        {u"my file.a b", u""},
        {u"", u""},
        {u"scan.xyz", u"application/x-xyz"},
        {u"picture.gif", u"image/gif"},
        {u"notes.qqq", u"text/x-first"},
        {u"readme.txt", u"text/x-registered"},
        {u"sheet.XLSX", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {u"mail.eml", u"message/rfc822"},
        {u"unknown.abcd", u""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Type(C.Path), C.Type) << WString(C.Path).GetNarrow();
    // The caller's size cuts the copy.
    EXPECT_EQ(Type(u"page.html", 5), u"text");
    WCHAR Buffer[8];
    EXPECT_EQ(std::u16string(LvGetExtensionContentType(u".pdf", Buffer, 8)), u"applica");
}
}
