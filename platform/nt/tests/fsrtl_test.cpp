/*
 * Checks wildcard matching of file names against a table of expressions, names and expected
 * results. Each row is turned into two counted strings that refer to the row's text and is passed
 * to the matcher without an upcase table. The rows cover the plain wildcards, the case switch and
 * the three DOS wildcards, written as <, > and a double quote. An empty expression is tried
 * separately at the end.
 */
#include "nt/nt.h"
#include "nt/ntfsrtl.h"
#include "testing/plvtest.h"

#include <string>

class FsRtlTest : public PlvRootTest {};

namespace {
// The result points into Text and copies nothing, so Text must outlive it. Lengths are in bytes
// and leave out the terminator.
UNICODE_STRING View(const std::u16string& Text)
{
    UNICODE_STRING S;
    S.Buffer = const_cast<PWCH>(Text.data());
    S.Length = S.MaximumLength = (USHORT)(Text.size() * 2);
    return S;
}
}  // namespace

TEST_F(FsRtlTest, NameInExpression)
{
    // Rows that ignore case give the expression in upper case, as the routine expects; the name
    // may be in either case.
    const struct {
        const char16_t* Expression;
        const char16_t* Name;
        BOOLEAN IgnoreCase;
        bool Match;
    } Cases[] = {
        {u"*", u"", FALSE, true},
        {u"*", u"report.doc", FALSE, true},
        {u"*", u"Report.Doc", TRUE, true},
        {u"*.DOC", u"report.doc", TRUE, true},
        {u"*.DOC", u"report.doc", FALSE, false},
        {u"*.doc", u"report.doc.bak", FALSE, false},
        {u"r?port.doc", u"report.doc", FALSE, true},
        {u"r?port.doc", u"rport.doc", FALSE, false},
        {u"a*b*c", u"aXbYbZc", FALSE, true},
        {u"a*b*c", u"aXbYbZ", FALSE, false},
        {u"REPORT", u"report", TRUE, true},
        {u"report", u"reports", FALSE, false},
        // DOS_STAR: up to the last dot of the name.
        {u"<.txt", u"a.b.txt", FALSE, true},
        {u"<.b", u"a.b.txt", FALSE, false},
        {u"<", u"noext", FALSE, true},
        // DOS_QM: one character, or none at a dot or the end.
        {u">>>.txt", u"ab.txt", FALSE, true},
        {u">>>.txt", u"abcd.txt", FALSE, false},
        {u"a>", u"a", FALSE, true},
        // DOS_DOT: a dot, or none at the end.
        {u"name\"", u"name", FALSE, true},
        {u"name\"ext", u"name.ext", FALSE, true},
        {u"name\"", u"name.x", FALSE, false},
        {u"<\"*", u"anything.at.all", FALSE, true},
    };
    for (const auto& Case : Cases) {
        // Named copies keep the text alive for as long as E and N point to it.
        std::u16string Expression = Case.Expression, Name = Case.Name;
        UNICODE_STRING E = View(Expression), N = View(Name);
        EXPECT_EQ(FsRtlIsNameInExpression(&E, &N, Case.IgnoreCase, NULL) != 0, Case.Match)
            << std::string(Expression.begin(), Expression.end()) << " / " << std::string(Name.begin(), Name.end());
    }
    std::u16string Empty, Name = u"x";
    UNICODE_STRING E = View(Empty), N = View(Name);
    EXPECT_FALSE(FsRtlIsNameInExpression(&E, &N, FALSE, NULL));
}
