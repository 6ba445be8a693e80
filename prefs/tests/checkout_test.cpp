// The Web check-out page as the user meets it: the machine's types on a
// fresh profile with their descriptions, an extension the browser side
// overrides hidden, the defaults shown again by "Zurücksetzen", and an
// apply that writes every value under the Preferences key and its
// low-integrity copy, taking the shown extension out of the overrides so
// that the rest stay hidden at the next load.
#include "prefs/checkoutpage.h"
#include "prefs/propsheet.h"

#include "support/productkeys.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <string>
#include <vector>

namespace {
const WCHAR NewProcess[] = u"WebCheckout\\NewProcess";

class CheckoutTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PrefsInstance = GetModuleHandleW(nullptr);
        CommonSettingsKey Machine(NewProcess);
        ASSERT_EQ(Machine.WriteString(u"ContentTypes",
                                      u"application/pdf; application/vnd.openxmlformats-officedocument.*"),
                  ERROR_SUCCESS);
        ASSERT_EQ(CommonSettingsKey(NewProcess).WriteString(u"FileExtensions", u".txt;.docx;.xls"), ERROR_SUCCESS);
        ASSERT_EQ(RegistryKeyHolder(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\application/pdf", NULL)
                      .WriteString(u"Extension", u".pdf"),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegistryKeyHolder(HKEY_CLASSES_ROOT, u".pdf", NULL).WriteString(NULL, u"PlvTest.Pdf"), ERROR_SUCCESS);
        ASSERT_EQ(RegistryKeyHolder(HKEY_CLASSES_ROOT, u"PlvTest.Pdf", NULL).WriteString(NULL, u"PDF-Dokument"),
                  ERROR_SUCCESS);
        Sid = CurrentUserSidText();
        ASSERT_FALSE(Sid.empty());
        ASSERT_EQ(LowIntegrityPreferencesKey(Sid.c_str(), u"WebCheckout").WriteString(u"NpOverride", u".docx; .xls"),
                  ERROR_SUCCESS);
    }

    // The page's rows as shown, after Do ran on the sheet.
    std::vector<std::vector<std::u16string>> Run(std::function<void(Win32TestDialog&)> Do)
    {
        std::vector<std::vector<std::u16string>> Rows;
        CPropSheet Sheet(200, nullptr, 0);
        ProppageCheckout Page;
        Sheet.AddPage(&Page, 0);
        Win32Test_Play([&](Win32TestDialog& D) {
            Rows = D.Rows(1116);
            Do(D);
        });
        Sheet.Run();
        return Rows;
    }
    std::u16string Both(const WCHAR* SubKey, const WCHAR* Name)
    {
        WCHAR Own[256] = {}, Copy[256] = {};
        PreferencesKey(SubKey).QueryString(Name, 256, Own);
        LowIntegrityPreferencesKey(Sid.c_str(), SubKey).QueryString(Name, 256, Copy);
        EXPECT_EQ(std::u16string(Own), std::u16string(Copy)) << "the copy differs";
        return Own;
    }
    std::u16string Sid;
};

TEST_F(CheckoutTest, TheMachinesTypesShowAndAnApplyWritesBothCopies)
{
    using Rows = std::vector<std::vector<std::u16string>>;
    Rows Shown = Run([](Win32TestDialog& D) {
        EXPECT_EQ(D.Checked(1114), (UINT)BST_CHECKED);
        EXPECT_FALSE(D.Enabled(1118));
        D.Press(IDCANCEL);
    });
    // Sorted by description; .docx and .xls are the browser side's.
    EXPECT_EQ(Shown, (Rows{{u".TXT Datei", u".txt", u""},
                           {u"Dateien von MS Office 2007-2016", u"", u"application/vnd.openxmlformats-officedocument.*"},
                           {u"PDF-Dokument", u".pdf", u"application/pdf"}}));

    // The defaults again, the overridden extension among them, applied.
    Rows Reset;
    Run([&](Win32TestDialog& D) {
        D.Press(1083);
        Reset = D.Rows(1116);
        D.Check(1117);
        D.Press(IDOK);
    });
    EXPECT_EQ(Reset.size(), 5u);
    EXPECT_EQ(Both(NewProcess, u"ContentTypes"), u"application/vnd.openxmlformats-officedocument.*;application/pdf");
    EXPECT_EQ(Both(NewProcess, u"FileExtensions"), u".docx;.txt;.xls");
    EXPECT_EQ(Both(u"WebCheckout", u"NpOverride"), u"");
    EXPECT_EQ(PreferencesKey(u"WebCheckout").QueryDword(u"ControlFlags", 0), 0x10000u);
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid.c_str(), u"WebCheckout").QueryDword(u"ControlFlags", 0), 0x10000u);
}

// The overrides the page rewrote ("; " between them) still hide every
// extension they name at the next load.
TEST_F(CheckoutTest, RewrittenOverridesKeepHidingTheirExtensions)
{
    ASSERT_EQ(LowIntegrityPreferencesKey(Sid.c_str(), u"WebCheckout").WriteString(u"NpOverride", u".docx; .xls; .txt"),
              ERROR_SUCCESS);
    ASSERT_EQ(PreferencesKey(NewProcess).WriteString(u"FileExtensions", u".txt; .docx; .xls; .csv"), ERROR_SUCCESS);
    ASSERT_EQ(PreferencesKey(NewProcess).WriteString(u"ContentTypes", u""), ERROR_SUCCESS);
    // .txt shown as added again: it leaves the overrides, the others stay.
    auto Shown = Run([](Win32TestDialog& D) {
        D.Press(1083);
        D.Press(IDOK);
    });
    EXPECT_EQ(Shown, (std::vector<std::vector<std::u16string>>{{u".CSV Datei", u".csv", u""}}));
    EXPECT_EQ(Both(u"WebCheckout", u"NpOverride"), u"");
    ASSERT_EQ(LowIntegrityPreferencesKey(Sid.c_str(), u"WebCheckout").WriteString(u"NpOverride", u".docx; .xls"),
              ERROR_SUCCESS);
    Shown = Run([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    std::vector<std::u16string> Extensions;
    for (const auto& Row : Shown)
        Extensions.push_back(Row[1]);
    EXPECT_EQ(Extensions, (std::vector<std::u16string>{u".txt", u"", u".pdf"}));
}
}
