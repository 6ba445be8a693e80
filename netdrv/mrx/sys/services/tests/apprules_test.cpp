// Application rules by image name: the built-in tables, the configured
// lists with their name matching, and the temporary-name patterns.
#include "apprules.h"

#include "buffers.h"
#include "settings.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Each test gets its own zeroed device state. The lists a test configures belong to that state and
// are released in TearDown, so one test's rules do not reach the next.
class AppRulesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // The loop takes the slots by reference so that the pointer in the state is cleared as
        // well as the list freed. Slots a test left alone are still null here and are passed to
        // ValueList_Delete like the others.
        for (ValueList*& List : State.AppLists) {
            ValueList_Delete(List);
            List = nullptr;
        }
        PlvRootTest::TearDown();
    }
    void Configure(PlvAppList List, const char* Items)
    {
        // The slot is the one pointer to the old list, so that list goes before the slot is
        // overwritten. Items is split at commas, without any trimming by this helper.
        ValueList_Delete(State.AppLists[List]);
        State.AppLists[List] = ValueList_New(',', Items);
        ASSERT_NE(nullptr, State.AppLists[List]);
    }
    PlvDeviceState State{};
};

// RtlInitUnicodeString copies nothing: the result points into Text, which must outlive it. Length
// counts bytes without the terminator, which is why the failure messages below use Length / 2 as
// the character count.
UNICODE_STRING View(const char16_t* Text)
{
    UNICODE_STRING V;
    RtlInitUnicodeString(&V, Text);
    return V;
}

}  // namespace

TEST_F(AppRulesTest, BuiltInTables)
{
    // The rows pin whole-name matching that ignores case: WINWORD without its extension and
    // WINWORD.EXE.EXE both miss. The four groups overlap freely, as OUTLOOK.EXE is in three of
    // them and VISIO.EXE in just one.
    struct Case {
        const char16_t* Image;
        BOOLEAN Office, Acrobat, AutoDefer, ShellOrMail;
    } Cases[] = {
        {u"WINWORD.EXE", TRUE, FALSE, TRUE, FALSE},   {u"winword.exe", TRUE, FALSE, TRUE, FALSE},
        {u"VISIO.EXE", TRUE, FALSE, FALSE, FALSE},    {u"OUTLOOK.EXE", TRUE, FALSE, TRUE, TRUE},
        {u"acrord32.EXE", FALSE, TRUE, FALSE, FALSE}, {u"notepad.exe", FALSE, FALSE, TRUE, FALSE},
        {u"explorer.exe", FALSE, FALSE, FALSE, TRUE}, {u"WINWORD", FALSE, FALSE, FALSE, FALSE},
        {u"WINWORD.EXE.EXE", FALSE, FALSE, FALSE, FALSE},
    };
    for (const Case& C : Cases) {
        // The iterator constructor narrows each char16_t to a char, which keeps the text because
        // the names here are ASCII.
        SCOPED_TRACE(std::string(C.Image, C.Image + std::char_traits<char16_t>::length(C.Image)));
        EXPECT_EQ(C.Office, ImageName_IsOfficeApp(C.Image));
        EXPECT_EQ(C.Acrobat, ImageName_IsAcrobat(C.Image));
        EXPECT_EQ(C.AutoDefer, ImageName_IsAutoDeferName(C.Image));
        EXPECT_EQ(C.ShellOrMail, ImageName_IsExplorerOrOutlook(C.Image));
    }
    // A table name without extension stands for the program of that name.
    EXPECT_TRUE(ImageName_Equals(u"editor", u"EDITOR.exe"));
    // The implied extension is .exe and works one way: a table name that spells out its extension
    // does not match an image name without one.
    EXPECT_FALSE(ImageName_Equals(u"editor", u"editor.com"));
    EXPECT_FALSE(ImageName_Equals(u"editor.exe", u"editor"));
    EXPECT_FALSE(ImageName_Equals(nullptr, u"editor"));
}

TEST_F(AppRulesTest, ConfiguredItemsMatchImageNames)
{
    // An item without an extension implies .exe, so "editor" misses editor.com. A star is a
    // wildcard only in names of three parts: "*.exe" matches just the literal text "*.exe", while
    // "*.pdf.exe" takes any first part. A star in the middle stands for a known document
    // extension, so "viewer.*.exe" accepts pdf and refuses zzz.
    struct Case {
        const char* Item;
        const char* Image;
        BOOLEAN Match;
    } Cases[] = {
        {"Editor.exe", "EDITOR.EXE", TRUE},
        {"editor", "Editor.EXE", TRUE},
        {"editor", "editor.com", FALSE},
        {"editor", "editor2.exe", FALSE},
        {"*.exe", "editor.exe", FALSE},
        {"*.exe", "*.exe", TRUE},
        {"viewer.pdf.exe", "VIEWER.PDF.EXE", TRUE},
        {"viewer.*.exe", "viewer.pdf.exe", TRUE},
        {"viewer.*.exe", "viewer.zzz.exe", FALSE},
        {"*.pdf.exe", "other.pdf.exe", TRUE},
        {"*.*.exe", "other.doc.exe", TRUE},
        {"viewer.pdf.exe", "viewer.doc.exe", FALSE},
        {"viewer.pdf.exe", "viewer.pdf.com", FALSE},
        {"viewer.pdf.exe", "viewerpdf.exe", FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(C.Match, AppList_MatchName(C.Item, C.Image)) << C.Item << " / " << C.Image;
}

TEST_F(AppRulesTest, ConfiguredLists)
{
    EXPECT_FALSE(AppList_IsListed(&State, PlvAppList_Console, u"tool.exe")) << "an absent list is empty";
    Configure(PlvAppList_Console, "tool,other.exe");
    EXPECT_TRUE(AppList_IsListed(&State, PlvAppList_Console, u"TOOL.EXE"));
    EXPECT_TRUE(AppList_IsListed(&State, PlvAppList_Console, u"other.exe"));
    EXPECT_FALSE(AppList_IsListed(&State, PlvAppList_Console, u"third.exe"));
    // 36 letters and ".exe" are 40 characters, or 80 bytes. Dropping the first letter gives 39
    // characters, or 78 bytes, and that name is found. Both names are put on the list, so the
    // length alone decides.
    std::u16string Long = std::u16string(36, u'a') + u".exe";  // 80 bytes: never listed
    Configure(PlvAppList_Seqwrite, (std::string(36, 'a') + ".exe," + std::string(35, 'a') + ".exe").c_str());
    EXPECT_FALSE(AppList_IsListed(&State, PlvAppList_Seqwrite, Long.c_str()));
    EXPECT_TRUE(AppList_IsListed(&State, PlvAppList_Seqwrite, Long.substr(1).c_str()));

    // Unsafe: a right-to-left override makes any name unsafe.
    EXPECT_TRUE(AppList_IsUnsafeApp(&State, u"invoice\u202Efdp.exe"));
    // The same name without the override character is acceptable until the configured list names
    // it.
    EXPECT_FALSE(AppList_IsUnsafeApp(&State, u"invoice.exe"));
    Configure(PlvAppList_Unsafe, "invoice");
    EXPECT_TRUE(AppList_IsUnsafeApp(&State, u"invoice.exe"));

    // Synchronous reads: never for safe-save applications; others unless listed.
    EXPECT_FALSE(AppList_IsNotSyncReadApp(&State, u"EXCEL.EXE"));
    // The function answers the negated question: TRUE means that the application does not read
    // synchronously. With no list configured, an ordinary program therefore gets TRUE.
    EXPECT_TRUE(AppList_IsNotSyncReadApp(&State, u"tool.exe"));
    Configure(PlvAppList_SyncRead, "tool");
    EXPECT_FALSE(AppList_IsNotSyncReadApp(&State, u"tool.exe"));
    EXPECT_TRUE(AppList_IsNotSyncReadApp(&State, u"other.exe"));
    // A name too long to be listed is treated like one that is not on the list.
    EXPECT_TRUE(AppList_IsNotSyncReadApp(&State, Long.c_str()));
    // The configured list adds to the built-in safe-save names: EXCEL.EXE was refused above before
    // this list existed. Once listed, saver.exe gets FALSE although the synchronous-read list does
    // not name it.
    Configure(PlvAppList_Safesave, "saver");
    EXPECT_TRUE(ImageName_IsSafeSaveApp(&State, u"saver.exe"));
    EXPECT_FALSE(AppList_IsNotSyncReadApp(&State, u"saver.exe"));

    // Temporary-file extensions: the whole extension, ignoring case.
    Configure(PlvAppList_TempFileExtensions, "bak,wbk");
    for (auto [Name, Want] : {std::pair{u"a.BAK", TRUE}, {u"dir\\a.wbk", TRUE}, {u"a.bak2", FALSE}, {u"bak", FALSE},
                              {u"a.abcdefghijklmnop", FALSE}}) {
        UNICODE_STRING V = View(Name);
        EXPECT_EQ(Want, AppList_IsTempExtension(&State, &V)) << std::string(Name, Name + V.Length / 2);
    }
}

TEST_F(AppRulesTest, OfficeTemporaryNames)
{
    // The stem must be 7 or 8 hexadecimal digits; 6 digits or a G among them fail. A folder path
    // and a complete bracketed prefix are skipped first. A null image leaves the application
    // unchecked, whereas a given one has to be suitable, so NOTEPAD.EXE turns a matching name
    // down.
    struct Case {
        const char16_t* Name;
        const char16_t* Image;
        BOOLEAN Temp;
    } Cases[] = {
        {u"\\docs\\0A1B2C3D.tmp", nullptr, TRUE},
        {u"0A1B2C3D.tmp", u"EXCEL.EXE", TRUE},
        {u"0A1B2C3D.tmp", u"NOTEPAD.EXE", FALSE},
        {u"0A1B2C3.tmp", nullptr, TRUE},
        {u"0A1B2C.tmp", nullptr, FALSE},
        {u"0A1B2G3D.tmp", nullptr, FALSE},
        {u"0A1B2C3D.txt", nullptr, FALSE},
        {u"[Report]0A1B2C3D.tmp", nullptr, TRUE},
        {u"Report]0A1B2C3D.tmp", nullptr, FALSE},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING V = View(C.Name);
        EXPECT_EQ(C.Temp, Name_IsTempByPattern(&V, C.Image)) << std::string(C.Name, C.Name + V.Length / 2);
    }
}

TEST_F(AppRulesTest, ApplicationTemporaryNames)
{
    // Near misses sit beside the accepted forms. The two A9R names are equally long and differ in
    // the second underscore, and acrolock1234.56789012x has the right length but lacks the second
    // dot. Without an extension, the characters after "abc" must be hexadecimal digits, so abc1234
    // passes and abc12x4 fails.
    struct Case {
        const char16_t* Name;
        const char16_t* Image;
        BOOLEAN Silent;
        BOOLEAN Temp;
    } Cases[] = {
        {u"abc1F2E.tmp", nullptr, FALSE, TRUE},
        {u"abcXYZ.tmp", nullptr, FALSE, FALSE},
        {u"abc.tmp", nullptr, FALSE, FALSE},
        {u"acrolock1234.5678.9012.tmp", nullptr, FALSE, TRUE},
        {u"acrolock1234.5678.9012.tmp", u"Acrobat.exe", FALSE, TRUE},
        {u"acrolock1234.5678.9012.tmp", u"NOTEPAD.EXE", FALSE, FALSE},
        {u"acrolock1234.56789012x.tmp", nullptr, FALSE, FALSE},
        {u"acrolock12345678.9012.tmp", nullptr, FALSE, FALSE},
        {u"A9R1a_2b_3c4d5e6f7g8.tmp", nullptr, FALSE, TRUE},
        {u"A9R1a_2b3c4d5e6f7g8h.tmp", nullptr, FALSE, FALSE},
        {u"someotherlongname.tmp", nullptr, FALSE, TRUE},
        {u"abc.txt", nullptr, FALSE, FALSE},
        {u"abc1234", nullptr, FALSE, TRUE},
        {u"abc12x4", nullptr, FALSE, FALSE},
        {u"[x]abc12345", nullptr, FALSE, TRUE},
        {u"abcdefgh12", nullptr, FALSE, FALSE},
        {u"abc1234", u"saver.exe", FALSE, TRUE},
        {u"abc1234", u"EXPLORER.EXE", TRUE, FALSE},
    };
    // Both programs are made safe-save applications, so the last two rows, which share one file
    // name, differ only in the image and the Silent argument.
    Configure(PlvAppList_Safesave, "saver,explorer");
    for (const Case& C : Cases) {
        UNICODE_STRING V = View(C.Name);
        EXPECT_EQ(C.Temp, Name_IsTempByAppPattern(&State, &V, C.Image, C.Silent))
            << std::string(C.Name, C.Name + V.Length / 2);
    }
    // The table above refuses this name because XYZ are not hexadecimal digits. The
    // administrator's bit accepts it on the .tmp extension alone.
    UNICODE_STRING Any = View(u"abcXYZ.tmp");
    PlvAdminOptions = PLV_ADMIN_ANY_TMP_IS_TEMP;
    EXPECT_TRUE(Name_IsTempByAppPattern(&State, &Any, nullptr, FALSE));
    // The option word is a global outside the fixture's state, so it is put back for the tests
    // that follow.
    PlvAdminOptions = 0;
}

TEST_F(AppRulesTest, NonTmpExtensions)
{
    // An empty extension after the dot counts as one that is not .tmp, while a name without a dot
    // does not. An extension that begins with a tilde is refused, one that begins with a digit is
    // accepted.
    struct Case {
        const char16_t* Name;
        BOOLEAN Want;
    } Cases[] = {{u"a.", TRUE}, {u"a.doc", TRUE}, {u"a.1x", TRUE}, {u"a.TMP", FALSE}, {u"a.~x", FALSE}, {u"a", FALSE}};
    UNICODE_STRING Doc = View(u"a.doc");
    EXPECT_FALSE(Name_HasNonTmpExtension(&Doc)) << "only with the administrator's bit";
    PlvAdminOptions = PLV_ADMIN_NON_TMP_EXTENSIONS;
    for (const Case& C : Cases) {
        UNICODE_STRING V = View(C.Name);
        EXPECT_EQ(C.Want, Name_HasNonTmpExtension(&V)) << std::string(C.Name, C.Name + V.Length / 2);
    }
    PlvAdminOptions = 0;
}
