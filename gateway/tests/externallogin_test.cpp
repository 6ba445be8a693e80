// The single-sign-on form check on the spellings a SiteMinder agent's
// auto-submitting page comes in, on bodies cut short, and the machine switch
// that enables it.
#include "gateway/http/contentdata.h"
#include "gateway/http/externallogin.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <memory>
#include <string>

namespace {

// Of its two inputs only the hidden one counts as a field of the form; the cut-short test below
// relies on there being exactly one.
const char AutoSubmitPage[] =
    "<html><body onload=\"document.AUTOSUBMIT.submit();\">\n"
    "<form name=\"AUTOSUBMIT\" method=\"POST\" action=\"https://sso.example/siteminderagent/forms/login.fcc\">\n"
    "<input type=\"hidden\" name=\"SMPostPreserve\" value=\"c3RhdGU=\">\n"
    "<input type=\"submit\" value=\"Continue\">\n"
    "</form></body></html>\n";

// Runs the check the way a received body would meet it, through a content stream. An empty page is
// not written at all, so the check then sees a stream that holds nothing.
BOOL ScanPage(const std::string& page)
{
    CHttpMessageHeader Owner;
    CHttpContentDataStream Body(&Owner, FALSE);
    if (!page.empty()) {
        EXPECT_EQ(Body.Write(page.data(), (DWORD)page.size()), S_OK);
    }
    return IsSiteMinderLoginForm(&Body);
}

TEST(SiteMinderFormTest, TheSpellingsOfTheAutoSubmitPage)
{
    // What decides a row: the form must be named AUTOSUBMIT, be closed, and hold an SMPostPreserve
    // input of type hidden, text or password. A hidden one also needs a value attribute, though
    // value="" will do; text and password need none. An earlier form with another name is passed
    // over, and a tag that merely starts with "input", such as "inputs", is no input.
    struct Case {
        const char* Page;
        BOOL LoginForm;
    } Cases[] = {
        {AutoSubmitPage, TRUE},
        // Capitals are found through the upper-cased pattern, mixed case
        // through the lower-cased copy of the page.
        {"<FORM NAME=\"AUTOSUBMIT\"><INPUT TYPE=\"HIDDEN\" NAME=\"SMPOSTPRESERVE\" VALUE=\"x\"></FORM>", TRUE},
        {"<Form Method='post' Name='autosubmit'><Input Type='Hidden' Name='SMPostPreserve' Value='x'></Form>", TRUE},
        {"<form name=AUTOSUBMIT><input type=hidden name=SMPostPreserve value=1></form>", TRUE},
        {"<form name = \"AUTOSUBMIT\" ><input type=\"text\" name = \"smpostpreserve\"></form>", TRUE},
        {"<form name=\"AUTOSUBMIT\"><input type=\"password\" name=\"SMPostPreserve\"></form>", TRUE},
        {"<form name=\"LOGIN\"><input type=\"hidden\" name=\"x\" value=\"1\"></form>"
         "<form name=\"AUTOSUBMIT\"><input type=\"hidden\" name=\"SMPostPreserve\" value=\"\"></form>",
         TRUE},
        // A hidden field without a value, another type, another form, an
        // input outside the form, or a form never closed.
        {"<form name=\"AUTOSUBMIT\"><input type=\"hidden\" name=\"SMPostPreserve\"></form>", FALSE},
        {"<form name=\"AUTOSUBMIT\"><input type=\"submit\" name=\"SMPostPreserve\" value=\"x\"></form>", FALSE},
        {"<form name=\"LOGIN\"><input type=\"hidden\" name=\"SMPostPreserve\" value=\"x\"></form>", FALSE},
        {"<form name=\"AUTOSUBMIT\"></form><input type=\"hidden\" name=\"SMPostPreserve\" value=\"x\">", FALSE},
        {"<form name=\"AUTOSUBMIT\"><input type=\"hidden\" name=\"SMPostPreserve\" value=\"x\">", FALSE},
        {"<form name=\"AUTOSUBMIT\"><inputs type=\"hidden\" name=\"SMPostPreserve\" value=\"x\"></form>", FALSE},
        {"", FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ScanPage(C.Page), C.LoginForm) << C.Page;
    // A request without a body stream is simply not a login page.
    EXPECT_FALSE(IsSiteMinderLoginForm(NULL));
}

TEST(SiteMinderFormTest, ABodyCutShortIsReadOnlyToItsLength)
{
    // Each cut is its own block of exactly that many bytes, so a read past
    // its end is caught by the address sanitizer.
    const std::string Page = AutoSubmitPage;
    size_t Close = Page.find("</form>");
    // Runs from the empty page up to and including the whole one, so both answers occur.
    for (size_t Length = 0; Length <= Page.size(); Length++) {
        // Length 0 still gets a block of one byte, but the scan is told 0.
        std::unique_ptr<char[]> Block(new char[Length == 0 ? 1 : Length]);
        memcpy(Block.get(), Page.data(), Length);
        HtmlFormScan Scan(Block.get(), Length);
        BOOL Found = Scan.FindForm("AUTOSUBMIT");
        // The closing tag has seven characters, so the form is found from the length that includes
        // its ">" onwards; one byte less and it counts as never closed.
        EXPECT_EQ(Found, Length >= Close + 7) << Length;
        // The submit button is left out, hence 1 and not 2, and a form that was not found leaves
        // no inputs behind.
        EXPECT_EQ(Scan.Inputs().GetCount(), Found ? 1 : 0) << Length;
        // The same cut through the stream must agree with the direct scan.
        EXPECT_EQ(ScanPage(Page.substr(0, Length)), Found) << Length;
    }
}

TEST(SiteMinderFormTest, AttributeValuesAndTheirQuotes)
{
    // A quoted value runs to the same kind of quote, so the other kind may stand inside it, and an
    // unclosed quote takes the rest of the tag. An unquoted value ends at a space or tab. "name="
    // is found with an empty value, while "name" without an equals sign is not found, and
    // "nameless" does not match by its beginning.
    struct Case {
        const char* Tag;
        BOOL Found;
        const char* Value;
    } Cases[] = {
        {"name=\"a b\" x", TRUE, "a b"},  {"name='a\"b'", TRUE, "a\"b"},  {"name=abc def", TRUE, "abc"},
        {"name=abc\tdef", TRUE, "abc"},   {"name=\"open", TRUE, "open"},   {"NAME = 'x'", TRUE, "x"},
        {"name", FALSE, ""},              {"nameless", FALSE, ""},         {"id=\"x\"", FALSE, ""},
        {"name=", TRUE, ""},
    };
    for (const Case& C : Cases) {
        // Starts with text that no row expects, which shows that a failed search empties the value
        // instead of leaving it alone.
        std::string Value = "unchanged";
        EXPECT_EQ(HtmlFormScan::AttributeValue(C.Tag, "name", Value), C.Found) << C.Tag;
        EXPECT_EQ(Value, C.Value) << C.Tag;
    }
}

class ExternalLoginSwitchTest : public PlvRootTest {};

TEST_F(ExternalLoginSwitchTest, TheDriversOptionsEnableTheGatewaysFlags)
{
    // Bit 0 of the driver's options decides: without it the result is -1, whatever the gateway's
    // flags say. With it the result is the flags with bit 0 set, so options 0x3 and flags 0x30
    // give 0x31, and missing flags give 0x1. Bit 1 of the options has no effect.
    struct Case {
        BOOL SetOptions;
        DWORD Options;
        BOOL SetFlags;
        DWORD Flags;
        LONG Switch;
    } Cases[] = {
        {FALSE, 0, TRUE, 0x30, -1}, {TRUE, 0, TRUE, 0x30, -1},  {TRUE, 0x2, TRUE, 0x30, -1},
        {TRUE, 0x1, FALSE, 0, 0x1}, {TRUE, 0x3, TRUE, 0x30, 0x31}, {TRUE, 0x1, TRUE, 0x1, 0x1},
    };
    const WCHAR DriverPath[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
    const WCHAR GatewayPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway\\SM";
    for (const Case& C : Cases) {
        // Both keys go before each row; otherwise a row that leaves a value out would still read
        // the one from the row before.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverPath);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, GatewayPath);
        RegistryKey Driver(HKEY_LOCAL_MACHINE, DriverPath);
        RegistryKey Gateway(HKEY_LOCAL_MACHINE, GatewayPath);
        if (C.SetOptions)
            Driver.SetDword(u"ExternalAuthOptions", C.Options);
        if (C.SetFlags)
            Gateway.SetDword(u"SmOptionFlags", C.Flags);
        EXPECT_EQ(ExternalLoginSwitch_Read(), C.Switch) << &C - Cases;
    }
    // A NULL argument gives FALSE even though the last row has left the switch turned on in the
    // registry.
    EXPECT_FALSE(IsExternalLoginEnabled(NULL));
}

}  // namespace
