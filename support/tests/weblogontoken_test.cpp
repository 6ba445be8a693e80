// Web-logon tokens written and read back, and the refused ones.
#include "support/weblogontoken.h"

#include "support/bstring.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// A null BSTR reads as "<null>", which keeps a part that was never set apart from one set to empty
// text.
std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : u"<null>"; }

struct Parsed {
    HRESULT Result;
    // No table expects this value, so a parser that leaves Method alone is noticed.
    DWORD Method = 0xFFFF;
    std::u16string User, Domain, Password, Realm;
};

// The parser takes a writable buffer, so it gets a copy and the caller's token stays unchanged.
// TextOf copies the parts out before the LvBstr objects go.
Parsed Parse(const std::u16string& token)
{
    std::u16string Copy = token;
    Parsed Out;
    LvBstr User, Domain, Password, Realm;
    Out.Result = ParseWebLogonToken(Copy.data(), &Out.Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put());
    Out.User = TextOf(User.Get());
    Out.Domain = TextOf(Domain.Get());
    Out.Password = TextOf(Password.Get());
    Out.Realm = TextOf(Realm.Get());
    return Out;
}

TEST(WebLogonToken, ParsesEachForm)
{
    // The form is $WWWAuth$method@realm;user/domain:password. The password is all that follows the
    // ":" after the domain, so "se:cr/et" stays whole. Without ";" the user is not set at all,
    // while without "/" and ":" the result is S_FALSE with an empty domain and password.
    struct Case {
        const char* What;
        std::u16string Token;
        HRESULT Result;
        DWORD Method;
        std::u16string User, Domain, Password, Realm;
    } Cases[] = {
        {"all parts", u"$WWWAuth$4;jdoe/CORP:se:cr/et", S_OK, 4, u"jdoe", u"CORP", u"se:cr/et", u""},
        {"with a realm", u"$WWWAuth$6@intranet;jdoe/CORP:pw", S_OK, 6, u"jdoe", u"CORP", u"pw", u"intranet"},
        {"an @ after the ; is the user's", u"$WWWAuth$1;j@doe/CORP:pw", S_OK, 1, u"j@doe", u"CORP", u"pw", u""},
        {"neither / nor :", u"$WWWAuth$4;jdoe", S_FALSE, 4, u"jdoe", u"", u"", u""},
        {"no ;", u"$WWWAuth$2/CORP:pw", S_OK, 2, u"<null>", u"CORP", u"pw", u""},
        {"no method number", u"$WWWAuth$;u/d:p", S_OK, 0, u"u", u"d", u"p", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Parsed Out = Parse(C.Token);
        EXPECT_EQ(Out.Result, C.Result);
        EXPECT_EQ(Out.Method, C.Method);
        EXPECT_EQ(Out.User, C.User);
        EXPECT_EQ(Out.Domain, C.Domain);
        EXPECT_EQ(Out.Password, C.Password);
        EXPECT_EQ(Out.Realm, C.Realm);
    }
}

TEST(WebLogonToken, WithoutThePrefixSetsNoOut)
{
    // The prefix is matched by case and needs its second "$".
    for (std::u16string Token : {u"$wwwauth$4;u/d:p", u"4;u/d:p", u"$WWWAuth", u"$", u""}) {
        SCOPED_TRACE(std::string(Token.begin(), Token.end()));
        DWORD Method = 77;
        // This is a literal, not an allocated BSTR, so a refused call must neither replace nor
        // free it.
        BSTR User = (BSTR)u"untouched";
        EXPECT_EQ(ParseWebLogonToken(Token.data(), &Method, &User, NULL, NULL, NULL), E_INVALIDARG);
        EXPECT_EQ(Method, 77u);
        EXPECT_EQ(std::u16string(User), u"untouched");
    }
}

TEST(WebLogonToken, BuiltTokensReadBack)
{
    // The password comes last and may hold every separator. An "@" is fine in the realm, which
    // runs to the ";", and in the user behind it. A NULL realm and an empty one both leave out the
    // "@".
    struct Case {
        DWORD Method;
        const WCHAR *Realm, *User, *Domain, *Password;
        std::u16string Token;
    } Cases[] = {
        {4, u"", u"jdoe", u"CORP", u"pw", u"$WWWAuth$4;jdoe/CORP:pw"},
        {6, u"intranet", u"jdoe", u"CORP", u"a;b/c:d@e", u"$WWWAuth$6@intranet;jdoe/CORP:a;b/c:d@e"},
        {1, NULL, u"", u"", u"", u"$WWWAuth$1;/:"},
        {2, u"r@alm", u"j@doe", u"", u"x", u"$WWWAuth$2@r@alm;j@doe/:x"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Token.begin(), C.Token.end()));
        LvBstr Token;
        ASSERT_EQ(BuildWebLogonToken(C.Method, C.Realm, C.User, C.Domain, C.Password, Token.Put()), S_OK);
        EXPECT_EQ(TextOf(Token.Get()), C.Token);
        // The token carries the password in plain text. Wiping also nulls the pointer, so nothing
        // is left for the LvBstr to release.
        WipeBstr(&Token.Bstr);
        EXPECT_EQ(Token.Get(), nullptr);
        Parsed Out = Parse(C.Token);
        EXPECT_EQ(Out.Result, S_OK);
        EXPECT_EQ(Out.Method, C.Method);
        EXPECT_EQ(Out.User, C.User);
        EXPECT_EQ(Out.Domain, C.Domain);
        EXPECT_EQ(Out.Password, C.Password);
        EXPECT_EQ(Out.Realm, C.Realm != NULL ? C.Realm : u"");
    }
}

TEST(WebLogonToken, RefusesWhatTheParserCannotReadBack)
{
    // A separator in an earlier part would move the split: user "j/doe" in CORP would read back as
    // user "j" in "doe/CORP", and domain "CO:RP" as "CO" with password "RP:pw". Empty parts are
    // accepted, but a null user or password is not.
    struct Case {
        const char* What;
        const WCHAR *Realm, *User, *Domain, *Password;
    } Cases[] = {
        {"user with ;", u"", u"j;doe", u"CORP", u"pw"},
        {"user with /", u"", u"j/doe", u"CORP", u"pw"},
        {"user with :", u"", u"j:doe", u"CORP", u"pw"},
        {"domain with ;", u"", u"jdoe", u"CO;RP", u"pw"},
        {"domain with /", u"", u"jdoe", u"CO/RP", u"pw"},
        {"domain with :", u"", u"jdoe", u"CO:RP", u"pw"},
        {"realm with ;", u"re;alm", u"jdoe", u"CORP", u"pw"},
        {"realm with :", u"http://x", u"jdoe", u"CORP", u"pw"},
        {"no user", u"", NULL, u"CORP", u"pw"},
        {"no password", u"", u"jdoe", u"CORP", NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // A refusal must clear the old pointer, so that no caller takes a stale token for a new
        // one. The parser differs: it leaves its outputs untouched.
        BSTR Token = (BSTR)u"stale";
        EXPECT_EQ(BuildWebLogonToken(4, C.Realm, C.User, C.Domain, C.Password, &Token), E_INVALIDARG);
        EXPECT_EQ(Token, nullptr);
    }
}

}  // namespace
