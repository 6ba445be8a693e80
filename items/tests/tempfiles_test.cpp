// The names of the Cache folder: unique and per-thread temporary names,
// cache paths, and the local work file an item gets there, also from
// hostile names.
#include "items/itemfields.h"
#include "itemtesting.h"
#include "items/localworkfile.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/lvsupcore.h"

#include "crt/crt.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Checks the names formed in the Cache folder, from bare temporary names up to the work file that
// MakeLocalWorkFile stores in the item's ItemPropName. SetUp points the module-wide CacheFolder at
// C:\Cache and resets the temporary names, so numbering starts at 1 and expected names are fixed
// but for the process and thread ids, which Ids supplies. CacheFolder is shared with all other
// users of the module, so TearDown puts the saved text back.
class TempFilesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        TempFiles_Reset();
        // Copies the whole array and not just the text, so CacheFolder must have room for at least
        // MAX_PATH characters, here and in TearDown.
        memcpy(m_saved, LvsupModuleCore.CacheFolder, sizeof m_saved);
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
    }
    void TearDown() override
    {
        memcpy(LvsupModuleCore.CacheFolder, m_saved, sizeof m_saved);
        PlvRootTest::TearDown();
    }

    // Upper-case hexadecimal without leading zeros: process 0x1A4 and thread 0x2B0 give "1A4-2B0".
    // Two ids of at most 8 digits, the dash and the terminator need 18 of the 32 characters.
    static std::u16string Ids()
    {
        WCHAR Text[32];
        _snwprintf(Text, 32, u"%X-%X", GetCurrentProcessId(), GetCurrentThreadId());
        return Text;
    }
    // A failed read gives "(none)", which no expected path equals, so a missing name shows up as
    // an ordinary mismatch.
    static std::u16string LocalFile(CItemObj* Item)
    {
        WString Text;
        return GetStringProp(Item, ItemPropName, Text) == 0 ? Text.GetText() : u"(none)";
    }

private:
    WCHAR m_saved[MAX_PATH];
};

// Numbered names share one counter: LvNewUniqueTempName takes 1 and 2, and LvNewItemListFileName
// then gets 3. Names per thread carry no number, so LvNewThreadListName and LvNewTempFileName
// return the same path on one thread, and a later user there meets the file of an earlier one.
TEST_F(TempFilesTest, UniqueNamesCountUpAndThreadNamesRepeat)
{
    WCHAR First[TempNameChars], Second[TempNameChars];
    ASSERT_GT(LvNewUniqueTempName(First, u".LST"), 0);
    // NULL stands for no extension; the name then ends with the thread id.
    ASSERT_GT(LvNewUniqueTempName(Second, NULL), 0);
    EXPECT_EQ(std::u16string(First), u"C:\\Cache\\ENM-1-" + Ids() + u".LST");
    EXPECT_EQ(std::u16string(Second), u"C:\\Cache\\ENM-2-" + Ids());
    LvBstr Listed;
    Listed.Attach(LvNewItemListFileName(u".DAT"));
    ASSERT_NE(Listed.Get(), nullptr);
    EXPECT_EQ(std::u16string(Listed.Get()), u"C:\\Cache\\ENM-3-" + Ids() + u".DAT");

    WCHAR Thread[TempNameChars];
    ASSERT_GT(LvNewThreadListName(Thread), 0);
    EXPECT_EQ(std::u16string(Thread), u"C:\\Cache\\ENM-" + Ids() + u".LST");
    LvBstr Again;
    Again.Attach(LvNewTempFileName());
    ASSERT_NE(Again.Get(), nullptr);
    EXPECT_EQ(std::u16string(Again.Get()), std::u16string(Thread));

    // A suffix that would pass the path's limit gives no name at all.
    std::u16string Long(300, u'x');
    EXPECT_EQ(LvNewUniqueTempName(First, Long.c_str()), 0);
    // First still held the ENM-1 name from above, so the refusal must empty the buffer and not
    // just return 0.
    EXPECT_EQ(First[0], 0);
}

TEST_F(TempFilesTest, ACachePathHasOneSeparatorAndStaysWithinThePathLimit)
{
    WCHAR Path[TempNameChars];
    // The result is the length without the terminator: 8 for C:\Cache, 1 for the separator and 5
    // for a.txt make 14.
    EXPECT_EQ(LvCachePath(Path, u"a.txt"), 14);
    EXPECT_EQ(std::u16string(Path), u"C:\\Cache\\a.txt");
    // Now the folder brings its own separator, and a second one must not be added.
    wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache\\");
    LvCachePath(Path, u"a.txt");
    EXPECT_EQ(std::u16string(Path), u"C:\\Cache\\a.txt");
    std::u16string Long(400, u'n');
    // An overlong cache path is cut to what the buffer holds besides the terminator, whereas
    // LvNewUniqueTempName gives no name in that case.
    EXPECT_EQ(LvCachePath(Path, Long.c_str()), TempNameChars - 1);
}

// Names from outside end up as one component inside the Cache folder,
// however they are escaped; what has no usable component gets a
// temporary name.
TEST_F(TempFilesTest, HostileNamesStayOneComponentInTheCacheFolder)
{
    // Only this prefix and the .TMP ending are compared, since the counter moves on with every
    // case that takes a temporary name.
    const std::u16string Temporary = u"C:\\Cache\\ENM-";
    struct Case {
        const char* Name;
        const WCHAR* Url;            // a URL item's address, else NULL
        const WCHAR* ContentPath;    // else the content file's path
        const WCHAR* Expected;       // NULL: a temporary name
    } Cases[] = {
        {"a plain address", u"http://host/docs/report.pdf", NULL, u"C:\\Cache\\report.pdf"},
        {"an escaped blank", u"http://host/docs/annual%20report.pdf", NULL, u"C:\\Cache\\annual report.pdf"},
        {"escaped slashes climbing", u"http://host/x/..%2F..%2F..%2Fevil.txt", NULL, u"C:\\Cache\\evil.txt"},
        {"escaped backslashes climbing", u"http://host/x/..%5C..%5Cwin.ini", NULL, u"C:\\Cache\\win.ini"},
        {"an escaped dot-dot", u"http://host/x/%2E%2E", NULL, NULL},
        {"a trailing dot-dot", u"http://host/x/..", NULL, NULL},
        {"an escaped drive", u"http://host/x/C%3A%5Cwindows%5Cevil.exe", NULL, u"C:\\Cache\\evil.exe"},
        {"a drive-relative name", u"http://host/x/D:evil.txt", NULL, u"C:\\Cache\\evil.txt"},
        {"nothing after the slash", u"http://host/x/", NULL, NULL},
        {"a content path", NULL, u"C:\\work\\sub\\plan.txt", u"C:\\Cache\\plan.txt"},
        {"a content path with slashes", NULL, u"C:\\work/../../boot.ini", u"C:\\Cache\\boot.ini"},
        {"a content path ending in dot-dot", NULL, u"C:\\work\\..", NULL},
    };
    // The address must be unescaped before it is split: ..%2F..%2F..%2Fevil.txt becomes
    // ../../../evil.txt, and of that only the part after the last separator stays, evil.txt. Split
    // first, the climbing parts would survive inside the name. Slash, backslash and colon all
    // separate, so D:evil.txt gives evil.txt too. A last part that is empty or ".." is no file
    // name and leads to a temporary one.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem Item;
        if (C.Url != NULL) {
            // Type 7 takes its name from the URL property; the other cases leave the type alone
            // and are named from m_contentsPath.
            Item.OfType(7);
            ASSERT_EQ(PutStringProp(Item.Item, C.Url, ItemPropUrl), S_OK);
        } else {
            Item.Item->m_contentsPath.Assign(C.ContentPath);
        }
        // The second argument is true just for the cases with a content path.
        ASSERT_EQ(MakeLocalWorkFile(Item.Item, C.Url == NULL), S_OK);
        std::u16string Local = LocalFile(Item.Item);
        if (C.Expected != NULL) {
            EXPECT_EQ(Local, C.Expected);
        } else {
            EXPECT_EQ(Local.compare(0, Temporary.size(), Temporary), 0) << std::string(Local.begin(), Local.end());
            EXPECT_EQ(Local.substr(Local.size() - 4), u".TMP");
        }
    }
}

TEST_F(TempFilesTest, ADocumentGetsItsTitleWithTheExtensionOfItsType)
{
    struct Case {
        const char* Name;
        const WCHAR* Title;
        const WCHAR* Type;
        const WCHAR* LocalFile;    // the item's own before, may be NULL
        const WCHAR* Expected;
    } Cases[] = {
        {"colon and blank become _", u"Plan: draft", u"text/plain", NULL, u"C:\\Cache\\Plan__draft.txt"},
        {"the extension in other case", u"Notes.TXT", u"text/plain", NULL, u"C:\\Cache\\Notes.TXT"},
        {"a type without extension", u"Budget", u"application/octet-stream", NULL, u"C:\\Cache\\Budget"},
        {"a full local path stays", u"Plan", u"text/plain", u"D:\\kept\\plan.txt", u"D:\\kept\\plan.txt"},
        {"a bare local name moves in", u"Plan", u"text/plain", u"plan.txt", u"C:\\Cache\\plan.txt"},
        {"separators in the title", u"a\\..\\..\\b/c", u"text/plain", NULL, u"C:\\Cache\\a_.._.._b_c.txt"},
    };
    // Each blank, colon, slash or backslash of the title becomes one underscore, so the two
    // characters in "Plan: draft" give two. Dots stay, which does no harm once the separators are
    // gone: "a\..\..\b/c" is the single name "a_.._.._b_c". The type's extension is added unless
    // the title already ends in it in any case, or the type has none.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem Item;
        Item.OfType(3);
        ASSERT_EQ(PutStringProp(Item.Item, C.Title, ItemPropTitle), S_OK);
        ASSERT_EQ(PutStringProp(Item.Item, C.Type, ItemPropContentType), S_OK);
        if (C.LocalFile != NULL) {
            // A local name set beforehand wins over the title. Only a bare one gets the Cache
            // folder put in front.
            ASSERT_EQ(PutStringProp(Item.Item, C.LocalFile, ItemPropName), S_OK);
        }
        ASSERT_EQ(MakeLocalWorkFile(Item.Item, false), S_OK);
        EXPECT_EQ(LocalFile(Item.Item), C.Expected);
    }
    // A long title is cut so that it and the extension make 128 characters.
    TestItem Long;
    Long.OfType(3);
    // Of the 200 characters 124 stay, as .pdf takes 4 of the 128.
    PutStringProp(Long.Item, std::u16string(200, u'w').c_str(), ItemPropTitle);
    PutStringProp(Long.Item, u"application/pdf", ItemPropContentType);
    ASSERT_EQ(MakeLocalWorkFile(Long.Item, false), S_OK);
    EXPECT_EQ(LocalFile(Long.Item), u"C:\\Cache\\" + std::u16string(124, u'w') + u".pdf");
    // Without a title the document gets a temporary name.
    TestItem Untitled;
    Untitled.OfType(3);
    ASSERT_EQ(MakeLocalWorkFile(Untitled.Item, false), S_OK);
    // The number is still 1, so none of the titled documents above used up a temporary name.
    EXPECT_EQ(LocalFile(Untitled.Item), u"C:\\Cache\\ENM-1-" + Ids() + u".TMP");
}

}  // namespace
