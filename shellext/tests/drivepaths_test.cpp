// The path predicates on the UNC and drive-letter forms of the drive's paths.
#include "shellext/drivepaths.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// NULL gets a text of its own, so that a missing answer and an empty remainder differ in the
// comparison. Each character is cut to one byte, which suits the ASCII paths used here.
std::string Narrow(const WCHAR* text) { return text != NULL ? std::string(text, text + wcslen(text)) : "(null)"; }

TEST(DrivePaths, UncPrefixServerAndShare)
{
    struct Case {
        const WCHAR* Path;
        const WCHAR* Server;    // NULL: no server
        const WCHAR* Share;
        const WCHAR* Behind;    // what SplitPlvUncPath answers
        BOOL ShareRoot;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Plan.txt", u"srv", u"Home", u"\\Plan.txt", FALSE},
        {u"\\\\plv@srv\\Home", u"srv", u"Home", NULL, TRUE},
        {u"\\\\PLV@srv\\Home\\", u"srv", u"Home", u"\\", FALSE},
        {u"\\\\PLV@srv", NULL, NULL, NULL, FALSE},
        {u"\\\\PLV@srv\\", u"srv", u"", NULL, FALSE},
        {u"\\\\OTHER\\Home\\a", NULL, NULL, NULL, FALSE},
        {u"Q:\\Plan.txt", NULL, NULL, NULL, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Path));
        // The dash marks an output that was not written. For "\\PLV@srv" both keep it, while
        // "\\PLV@srv\" writes the server and an empty share although the answer is NULL.
        std::u16string Server = u"-", Share = u"-";
        const WCHAR* Behind = SplitPlvUncPath(&Server, C.Path, &Share);
        EXPECT_EQ(Narrow(Behind), Narrow(C.Behind));
        EXPECT_EQ(Server, C.Server != NULL ? C.Server : u"-");
        EXPECT_EQ(Share, C.Share != NULL ? C.Share : u"-");
        // A trailing backslash is enough to end the share root: "\\PLV@srv\Home\" has the
        // remainder "\" and answers FALSE.
        EXPECT_EQ(IsPlvShareRoot(C.Path), C.ShareRoot);
    }
    // The prefix matches in any case, and the answer points behind the @, at the server's name.
    EXPECT_EQ(Narrow(IsPlvUncPath(u"\\\\pLv@srv\\x")), "srv\\x");
    // The letters alone are no prefix; the @ belongs to it.
    EXPECT_EQ(IsPlvUncPath(u"\\\\PLV"), nullptr);
}

TEST(DrivePaths, ComponentsAndReservedFolders)
{
    struct Case {
        const WCHAR* Path;
        const WCHAR* Name;
        const WCHAR* Behind;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Offline Files\\Plan.txt", u"Offline Files", u"\\Plan.txt"},
        {u"\\\\PLV@srv\\Home\\offline files", u"Offline Files", u""},
        {u"\\\\PLV@srv\\Home\\Offline Files Old\\Plan.txt", u"Offline Files", NULL},
        {u"Offline Files\\Plan.txt", u"Offline Files", NULL},
        // Only the first occurrence counts.
        {u"Q:\\My Offline Files\\Offline Files\\x", u"Offline Files", NULL},
        {u"Q:\\Submission Boxes\\Box 1", u"Submission Boxes", u"\\Box 1"},
    };
    // The name must fill a whole component with a backslash before it. "Offline Files Old" goes on
    // after the name and gives NULL, as does a path that starts with the name. A name at the very
    // end gives an empty remainder, not NULL.
    for (const Case& C : Cases)
        EXPECT_EQ(Narrow(FindPathComponent(C.Path, C.Name)), Narrow(C.Behind)) << Narrow(C.Path);
    // Both predicates answer the remainder from the backslash on, so a caller can go on parsing
    // from there.
    EXPECT_EQ(Narrow(IsSubmissionBoxPath(u"\\\\PLV@s\\Home\\Submission Boxes\\In")), "\\In");
    EXPECT_EQ(Narrow(IsOfflineFilesPath(u"\\\\PLV@s\\Home\\Offline Files\\[File-20@s]Plan.txt")),
              "\\[File-20@s]Plan.txt");
    EXPECT_EQ(IsOfflineFilesPath(u"\\\\PLV@s\\Home\\Offline Filesx\\Plan.txt"), nullptr);
}

TEST(DrivePaths, NamesExtensionsAndDepth)
{
    struct Case {
        const WCHAR* Path;
        BOOL DesktopIni, Shortcut, Office;
        int Depth, Separators;
    } Cases[] = {
        {u"Q:\\Plan.txt", FALSE, FALSE, FALSE, 0, 1},
        {u"Q:\\Folder\\Plan.DOCX", FALSE, FALSE, TRUE, 1, 2},
        {u"\\\\PLV@srv\\Home\\Plan.pdf", FALSE, FALSE, TRUE, 0, 3},
        {u"\\\\PLV@srv\\Home\\A\\B\\Desktop.INI", TRUE, FALSE, FALSE, 2, 5},
        {u"Q:\\Links\\Site.URL", FALSE, TRUE, FALSE, 1, 2},
        {u"Q:\\Links\\Site.url ", FALSE, FALSE, FALSE, 1, 2},
        {u"Q:\\Links.url\\readme", FALSE, FALSE, FALSE, 1, 2},
        {u"Q:\\Sheet.xls.bak", FALSE, FALSE, FALSE, 0, 1},
        {u"Q:\\noext.", FALSE, FALSE, FALSE, 0, 1},
        {u"\\\\PLV@srv\\Home\\Plan.ppt", FALSE, FALSE, TRUE, 0, 3},
    };
    // Only the last extension of the last component counts: "Sheet.xls.bak" is no office file,
    // "Links.url\readme" no shortcut, and the trailing space in "Site.url " spoils the match.
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Path));
        EXPECT_EQ(IsDesktopIni(C.Path), C.DesktopIni);
        EXPECT_EQ(IsInternetShortcut(C.Path), C.Shortcut);
        EXPECT_EQ(IsOfficeOrPdfFile(C.Path), C.Office);
        // The depth counts the folders between the root and the last name, the root being the
        // drive letter or the share: A and B in the Desktop.INI path give 2.
        EXPECT_EQ(GetPathDepth(C.Path), C.Depth);
        // A backslash at the very start is left out: that same path holds six and counts 5, and
        // "\a\b" below holds two and counts 1.
        EXPECT_EQ(CountPathSeparators(C.Path), C.Separators);
    }
    EXPECT_EQ(CountPathSeparators(u"\\a\\b"), 1);
    // The answers follow string comparison, 0 for equal, and ignore case.
    EXPECT_EQ(CompareLastComponent(u"Q:\\Folder\\PLAN.txt", u"plan.TXT"), 0);
    EXPECT_NE(CompareLastComponent(u"Q:\\Folder\\PLAN.txt", u"Folder"), 0);
    EXPECT_EQ(CompareParentName(u"Q:\\Offline Files\\Plan.txt", u"offline files"), 0);
    // A bare name has no parent, so it differs from any parent name, even from its own text.
    EXPECT_NE(CompareParentName(u"Plan.txt", u"Plan.txt"), 0);
}

TEST(DrivePaths, UncRemoteNameOfTheUncForm)
{
    std::u16string Share, Rest, Server;
    ASSERT_EQ(GetUncRemoteName(&Share, u"\\\\PLV@srv.example\\Home\\A\\Plan.txt", &Rest, &Server, TRUE, TRUE, TRUE), 1);
    EXPECT_EQ(Share, u"Home");
    EXPECT_EQ(Rest, u"\\A\\Plan.txt");
    EXPECT_EQ(Server, u"srv.example");
    // Only what is wanted is written.
    std::u16string Untouched = u"-";
    // The middle flag asks for the share. The other two are off, so the remainder and the server
    // are not written although their pointers are given; both point to the same string, which
    // would show a write by either.
    ASSERT_EQ(GetUncRemoteName(&Share, u"\\\\PLV@other\\Projects", &Untouched, &Untouched, FALSE, TRUE, FALSE), 1);
    EXPECT_EQ(Share, u"Projects");
    EXPECT_EQ(Untouched, u"-");
    for (const WCHAR* Bad : {u"\\\\SRV\\Home\\a", u"\\\\PLV@srv", u"\\\\", u"Plan.txt"}) {
        // Set anew for each path, so a failing call that touched the output would be noticed.
        Share = u"-";
        EXPECT_EQ(GetUncRemoteName(&Share, Bad, NULL, NULL, FALSE, TRUE, FALSE), 0) << Narrow(Bad);
        EXPECT_EQ(Share, u"-");
    }
    EXPECT_TRUE(IsHomeSharePath(u"\\\\PLV@srv\\home\\Plan.txt"));
    // The share is compared as a whole component: Homes begins with Home but is another share.
    EXPECT_FALSE(IsHomeSharePath(u"\\\\PLV@srv\\Homes\\Plan.txt"));
}

TEST(DrivePaths, ComponentIterator)
{
    struct Case {
        const WCHAR* Path;
        std::vector<std::u16string> Components;
        // What CountComponents answers, which need not be the number of components delivered:
        // "Q:\A\" delivers Q: and A but counts 1, and "\\" delivers two empty ones but counts 0.
        int Count;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Plan.txt", {u"PLV@srv", u"Home", u"Plan.txt"}, 3},
        {u"\\Folder\\Plan.txt", {u"Folder", u"Plan.txt"}, 2},
        {u"Q:\\A\\", {u"Q:", u"A"}, 1},
        {u"\\\\", {u"", u""}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Path));
        UncPath Path(C.Path);
        std::vector<std::u16string> Got;
        while (const WCHAR* Component = Path.NextComponent())
            Got.push_back(Component);
        EXPECT_EQ(Got, C.Components);
        // The iterator has run to its end by now, so the count must not depend on how far it has
        // moved.
        EXPECT_EQ(Path.CountComponents(), C.Count);
    }
}

class DriveSettingsTest : public PlvRootTest {};

TEST_F(DriveSettingsTest, KeysAndTheCallersId)
{
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\OfflineFiles")
        .SetDword(u"RedirectCheckout", 1);
    // SetString takes the text first and the name second, the reverse of SetDword above.
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\WebCheckout")
        .SetString(u".xlsx;.docx", u"ForceEditVerb");
    EXPECT_EQ(OpenPreferencesKey(u"OfflineFiles").QueryDword(u"RedirectCheckout", 0), 1u);
    // Nothing was written under General, so the given default comes back.
    EXPECT_EQ(OpenPreferencesKey(u"General").QueryDword(u"CopyUrlOptions", 0), 0u);
    WCHAR Text[256];
    ASSERT_EQ(OpenCommonSettingsKey(u"WebCheckout").QueryString(u"ForceEditVerb", 256, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u".xlsx;.docx");
    EXPECT_EQ(std::u16string(OpenLumavaultDriveKey().GetPath()), u"Software\\Pelam\\LumavaultDrive");

    // The caller's id is the driver's key of his name.
    SysuserId Id;
    // Filled with a pattern so that bytes GetSysuserId leaves unwritten show up in the comparison
    // of the whole structure.
    memset(&Id, 0x55, sizeof(Id));
    GetSysuserId(&Id);
    WCHAR Name[64];
    DWORD Chars = 64;
    ASSERT_TRUE(GetUserNameW(Name, &Chars));
    SysuserId Expected;
    ASSERT_TRUE(DriverClient_KeyOf(Name, &Expected));
    EXPECT_EQ(memcmp(&Id, &Expected, sizeof(Id)), 0);
}

TEST_F(DriveSettingsTest, UnconnectedLettersAreNoProductDrive)
{
    // Without a connection or a server map no letter is the product's.
    EXPECT_FALSE(IsProductDrivePath(u"Q:\\Plan.txt"));
    // The UNC form is not covered by this predicate, which is why callers test it with
    // IsPlvUncPath as well.
    EXPECT_FALSE(IsProductDrivePath(u"\\\\PLV@srv\\Home"));
    EXPECT_FALSE(IsRemoteDriveLetter(u'C'));
    EXPECT_EQ(IsOfflineFilesPath(u"Q:\\Plan.txt"), nullptr);
    // A letter without a connection must answer 0 and leave the share as it was, like the
    // malformed paths.
    std::u16string Share = u"-";
    EXPECT_EQ(GetUncRemoteName(&Share, u"Q:\\Plan.txt", NULL, NULL, FALSE, TRUE, FALSE), 0);
    EXPECT_EQ(Share, u"-");
}

}
