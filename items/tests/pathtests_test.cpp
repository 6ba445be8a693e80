// The operations' path tests and small property helpers.
#include "items/pathtests.h"
#include "items/propvalues.h"
#include "itemtesting.h"
#include "schematesting.h"

#include "testing/plvtest.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>

namespace {

using PathTestsTest = PlvRootTest;

// Runs tables of paths through the path tests, then sets properties through the helpers and reads
// them back from the item. The root and depth test needs no fixture; the disk test first makes the
// folders and the file its table names. The property tests read with get_CustomProp, so they check
// the stored form as well as the helper's result.
TEST(PathTests, RootsAndUncDepths)
{
    struct Case {
        const WCHAR* Path;
        int Root;
        int Depth;
    };
    // Depth is 0 without two leading backslashes. Otherwise it starts at 3 and drops by one for
    // each further backslash, but not below 1: a bare server gives 3, server and share 2, a file
    // deep in the share 1.
    const Case Cases[] = {
        {u"\\", 1, 0},
        {u"C:\\", 1, 0},
        {u"z:\\", 1, 0},
        {u"1:\\", 0, 0},
        {u"C:", 0, 0},
        {u"C:\\Docs", 0, 0},
        {u"\\\\server\\", 1, 2},
        {u"\\\\s\\", 0, 2},            // four characters are too few for a share root
        {u"\\\\server", 0, 3},
        {u"\\\\server\\share", 0, 2},
        {u"\\\\server\\share\\", 0, 1},
        {u"\\\\server\\share\\Docs\\a.txt", 0, 1},
        {u"", 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
        EXPECT_EQ(LvIsRootPath(C.Path) != 0, C.Root != 0);
        EXPECT_EQ(LvUncPathDepth(C.Path), C.Depth);
    }
}

TEST_F(PathTestsTest, FoldersAndFilesAreFoundOnDiskAndWildcardsNeverAre)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work\\Sub", NULL));
    HANDLE File = CreateFileW(u"C:\\Work\\a.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    struct Case {
        const WCHAR* Path;
        int Folder;
        int File;
    };
    // The three wildcard rows match entries made above, so a plain search by pattern would find
    // them. A bare server counts as a folder, while a share on an unknown host does not.
    const Case Cases[] = {
        {u"C:\\", 1, 0},          {u"C:\\Work", 1, 0},   {u"C:\\Work\\Sub", 1, 0}, {u"C:\\Work\\a.txt", 0, 1},
        {u"C:\\Work\\a.tx?", 0, 0}, {u"C:\\Work\\*", 0, 0}, {u"C:\\Wor?", 0, 0},     {u"C:\\Work\\.", 0, 0},
        {u"C:\\Missing", 0, 0},   {u"\\\\server", 1, 0}, {u"\\\\nosuchhost\\share", 0, 0}, {u"", 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
        EXPECT_EQ(LvIsFolderPath(C.Path), C.Folder);
        EXPECT_EQ(LvFileExists(C.Path), C.File);
    }
}

TEST_F(PathTestsTest, MailImportanceIsAnIntegerCustomProperty)
{
    TestItem Item;
    ASSERT_EQ(SetMailImportance(Item.Item, 2), S_OK);
    LvVariant Value;
    LvBstr Name(u"xps_0x00170003");
    ASSERT_EQ(Item.Item->get_CustomProp(Name.Get(), 5, Value.Get()), S_OK);
    EXPECT_EQ(Value.Value.vt, VT_I4);
    EXPECT_EQ(Value.Value.lVal, 2);
}

TEST_F(PathTestsTest, EachNonEmptyLineBecomesOneValue)
{
    SchemaRecord Record;
    LvxProperty* Recipients = Record.Definition(u"recipients", 1, u"Recipients");
    Record.Int(Recipients, 0x40, 1).Int(Recipients, 0x1000, 1);
    LvComPtr<CItemObj> Item = SchemaHolder(Record);
    // The two line breaks in a row enclose an empty line, which gives no value: two values come
    // back, not three. The helper is given Recipients, the read below uses recipients.
    ASSERT_EQ(SetMultiValueText(Item.Get(), u"Recipients", u"anna@example.org\n\nbob@example.org"), S_OK);
    LvVariant List;
    LvBstr Name(u"recipients");
    ASSERT_EQ(Item->get_CustomProp(Name.Get(), 1 | LvMultiValuedType, List.Get()), S_OK);
    EXPECT_EQ(TestValueTexts(List.Value), u"anna@example.org,bob@example.org");
    List.Reset();
    // A name the item's schema does not have.
    EXPECT_EQ(SetMultiValueText(Item.Get(), u"colour", u"red"), E_FAIL);
}

}  // namespace
