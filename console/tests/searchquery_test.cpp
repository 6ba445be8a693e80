// The shell's search syntax in, the search conditions out, in a fixed time
// zone (central European, daylight time in summer) on a fixed day.
#include "console/searchquery.h"

#include "nls/nls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// In this zone local midnight is 23:00 UTC of the day before in January and 22:00 UTC in July,
// which is where the odd hours in the expected bounds come from.
const NLS_TIME_ZONE CentralEurope = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};

// Every call as one line of text, in order.
class RecordedTerms : public SearchQueryTerms {
public:
    // Each callback reports success, so an error result in a test comes from the translator itself
    // and not from this recorder.
    HRESULT AddEntityTypeTerms(const char* className) override
    {
        Lines.push_back(std::string("kind ") + className);
        return S_OK;
    }
    HRESULT AddCondition(const char* name, const char* op, const char* value) override
    {
        Lines.push_back(std::string(name) + " " + op + " " + value);
        return S_OK;
    }
    HRESULT BuildDateCondition(const std::string& from, const std::string& to, BOOL withCreation) override
    {
        // A missing bound arrives as an empty string and leaves its side of the dots blank, as in
        // "date ..2014-03-01T22:59:59Z or created".
        Lines.push_back("date " + from + ".." + to + (withCreation ? " or created" : ""));
        return S_OK;
    }
    HRESULT SetFolderScope(const std::string& value) override
    {
        Lines.push_back("scope " + value);
        return S_OK;
    }

    std::vector<std::string> Lines;
};

// The clock, the share and the drive letter are handed in through Context, so the results depend
// neither on the day nor on the machine the tests run on.
class SearchQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
        // Wednesday, 8 January 2014, 15:30 local time.
        Context.Now = {2014, 1, 3, 8, 15, 30, 0, 0};
        Context.ShareRoot = "\\\\PLV@demo\\Home";
        Context.Letter = 'Q';
    }
    // The zone is set by a free function and not held in the fixture, so it is cleared here to
    // keep it from reaching later tests.
    void TearDown() override { Nls_SetTimeZone(NULL); }

    SearchQueryContext Context;
};

TEST_F(SearchQuery, TranslatesPairsAndKeepsTheFreeText)
{
    // An unquoted value may hold blanks and runs on to the next pair or the end, so in "a
    // author:smith b" the b goes with the unknown pair and only a is left. A quoted value ends at
    // its closing quote, which leaves final as free text. Pair names and date words keep their
    // case, so Kind:document and date:Today give no term, while size:TINY is understood.
    struct Case {
        const char* Query;
        // 0 means that no free text is left and 1 that some remains. An unknown word or an
        // impossible date is no error: its pair is used up without adding a term.
        HRESULT Result;
        // The call changes the query string in place, and this is what it must hold afterwards.
        // For name:x:y that is the pair that failed, while the term of the pair before it has
        // already been added.
        const char* Left;
        std::vector<std::string> Terms;
    } Cases[] = {
        {"kind:=folders name:report*", 0, "", {"kind Collection", "kind Workspace", "displayname eq report*"}},
        {"report date:yesterday", 1, "report", {"date 2014-01-06T23:00:00Z..2014-01-07T23:00:00Z or created"}},
        {"datemodified:today", 0, "", {"date 2014-01-07T23:00:00Z..2014-01-08T23:00:00Z"}},
        {"date:this week", 0, "", {"date 2014-01-04T23:00:00Z..2014-01-08T23:00:00Z or created"}},
        {"date:this month", 0, "", {"date 2013-12-31T23:00:00Z..2014-01-08T23:00:00Z or created"}},
        {"date:this year", 0, "", {"date 2013-12-31T23:00:00Z..2014-01-08T23:00:00Z or created"}},
        {"date:last week", 0, "", {"date 2013-12-28T23:00:00Z..2014-01-04T23:00:00Z or created"}},
        {"date:last month", 0, "", {"date 2013-11-30T23:00:00Z..2013-12-31T23:00:00Z or created"}},
        {"date:last year", 0, "", {"date 2012-12-31T23:00:00Z..2013-12-31T23:00:00Z or created"}},
        {"date:Today", 0, "", {}},
        {"date:someday", 0, "", {}},
        // Explicit dates, local days turned into UTC bounds.
        {"date:1/5/2014..1/7/2014", 0, "", {"date 2014-01-04T23:00:00Z..2014-01-07T22:59:59Z or created"}},
        {"date:7/1/2014", 0, "", {"date 2014-06-30T22:00:00Z..2014-07-01T21:59:59Z or created"}},
        {"date:2/29/2012", 0, "", {"date 2012-02-28T23:00:00Z..2012-02-29T22:59:59Z or created"}},
        // Two-digit years up to 2049; a missing year is this one.
        {"date:1/5/14", 0, "", {"date 2014-01-04T23:00:00Z..2014-01-05T22:59:59Z or created"}},
        {"date:1/5/30", 0, "", {"date 2030-01-04T23:00:00Z..2030-01-05T22:59:59Z or created"}},
        {"date:1/5/49", 0, "", {"date 2049-01-04T23:00:00Z..2049-01-05T22:59:59Z or created"}},
        {"date:1/5/50", 0, "", {"date 1950-01-04T23:00:00Z..1950-01-05T22:59:59Z or created"}},
        {"date:1/5/00", 0, "", {"date 2000-01-04T23:00:00Z..2000-01-05T22:59:59Z or created"}},
        {"date:3/1", 0, "", {"date 2014-02-28T23:00:00Z..2014-03-01T22:59:59Z or created"}},
        // Dates that do not exist give no bound.
        {"date:2/30/2014", 0, "", {}},
        {"date:13/1/2014", 0, "", {}},
        {"date:1/0/2014", 0, "", {}},
        {"date:0/1/2014", 0, "", {}},
        {"date:1/99999999999999999999/2014", 0, "", {}},
        {"date:2/29/2014..3/1/2014", 0, "", {"date ..2014-03-01T22:59:59Z or created"}},
        {"size:TINY", 0, "", {"getcontentlength gte 0", "getcontentlength lt 10000"}},
        {"size:empty", 0, "", {"getcontentlength eq 0"}},
        {"size:gigantic", 0, "", {"getcontentlength gt 128000000"}},
        {"size:enormous", 0, "", {}},
        {"size:small type:.doc", 0, "", {"getcontentlength gte 10000", "getcontentlength lt 100000", "document contains .doc"}},
        {"type:.pdf", 0, "", {"document contains .pdf"}},
        {"type:application/pdf", 0, "", {"getcontenttype eq application/pdf"}},
        {"kind:Docs", 0, "", {"kind File"}},
        {"kind:picture", 0, "", {"getcontenttype eq image/*"}},
        {"kind:program", 0, "", {"getcontenttype eq application/octet-stream", "document contains .exe"}},
        {"kind:spaceship", 0, "", {}},
        {"kind:document name:x:y", E_UNEXPECTED, "name:x:y", {"kind File"}},
        {"Kind:document", 0, "", {}},
        {"a author:smith b", 1, "a", {}},
        {"name:\"annual report\" final", 1, "final", {"displayname contains annual report"}},
        {"name:\"unclosed", 0, "", {"displayname contains unclosed"}},
        {"just words", 1, "just words", {}},
        {"", 0, "", {}},
    };
    // Named ranges end at the next local midnight and explicit dates at the last second of their
    // day: datemodified:today ends at 23:00:00Z, date:3/1 at 22:59:59Z. Weeks begin on Sunday.
    // From Wednesday the 8th, this week starts on 5 January and runs to the end of today, and last
    // week covers 29 December up to 5 January. Size classes include their lower limit and exclude
    // the upper one, so 10000 bytes is small and not tiny.
    for (const Case& C : Cases) {
        std::string Part = C.Query;
        RecordedTerms Terms;
        EXPECT_EQ(TranslateWindowsQuery(Part, Context, Terms), C.Result) << C.Query;
        EXPECT_EQ(Part, C.Left) << C.Query;
        EXPECT_EQ(Terms.Lines, C.Terms) << C.Query;
    }
}

TEST_F(SearchQuery, ScopesOnlyToTheMapsOwnShare)
{
    // The share is compared without regard to case but as a whole name, so Homework does not pass
    // for Home. Paths that climb with .. are refused even when they start on the right share.
    // Q:Reports is refused because without a backslash it depends on the drive's current folder.
    // An accepted path reaches the scope as it was written, without its quotes.
    struct Case {
        const char* Query;
        const char* Scope;    // NULL: refused
    } Cases[] = {
        {"folderpath:\\\\PLV@demo\\Home\\Reports", "\\\\PLV@demo\\Home\\Reports"},
        {"folderpath:\\\\plv@DEMO\\home", "\\\\plv@DEMO\\home"},
        {"folderpath:\"Q:\\My Files\"", "Q:\\My Files"},
        {"folderpath:\"q:\"", "q:"},
        {"folderpath:Reports\\2014", "Reports\\2014"},
        {"folderpath:Collection-12", "Collection-12"},
        {"folderpath:\\\\127.0.0.2\\share", NULL},
        {"folderpath://127.0.0.2/share", NULL},
        {"folderpath:\\\\PLV@demo\\Homework", NULL},
        {"folderpath:\\\\PLV@other\\Home", NULL},
        {"folderpath:\\\\PLV@demo\\Home\\..\\..\\127.0.0.2\\x", NULL},
        {"folderpath:Reports/../../x", NULL},
        {"folderpath:\"C:\\Windows\"", NULL},
        {"folderpath:\"Q:Reports\"", NULL},
        {"folderpath:\\\\?\\UNC\\127.0.0.2\\share", NULL},
    };
    for (const Case& C : Cases) {
        std::string Part = C.Query;
        RecordedTerms Terms;
        EXPECT_EQ(TranslateWindowsQuery(Part, Context, Terms), C.Scope != NULL ? S_OK : SEARCH_E_FOREIGNFOLDER)
            << C.Query;
        // A refused path must leave no scope behind, so the expected list stays empty and the
        // error code is the only result.
        std::vector<std::string> Expected;
        if (C.Scope != NULL)
            Expected.push_back(std::string("scope ") + C.Scope);
        EXPECT_EQ(Terms.Lines, Expected) << C.Query;
    }
    // Without a letter no drive path is the map's.
    Context.Letter = 0;
    EXPECT_FALSE(FolderPathOnMapShare("Q:\\Reports", Context));
}

TEST_F(SearchQuery, FormatsLocalTimesAsUtc)
{
    // The text is replaced in place on success and left untouched on failure. A date without a
    // time means local midnight, so 1/1/2014 becomes 23:00 UTC on 31 December. The last two dates
    // check the century rule: 1900 has no 29 February, 2000 has one.
    struct Case {
        const char* Text;
        HRESULT Result;
        const char* Out;
    } Cases[] = {
        {"1/5/2014 13:45:10", S_OK, "2014-01-05T12:45:10Z"},
        {"7/1/2014 00:30:00", S_OK, "2014-06-30T22:30:00Z"},
        {"1/1/2014", S_OK, "2013-12-31T23:00:00Z"},
        {"1/5/2014 24:00:00", E_INVALIDARG, "1/5/2014 24:00:00"},
        {"1/5/2014 23:60:00", E_INVALIDARG, "1/5/2014 23:60:00"},
        {"1/5/2014 -1:00:00", E_INVALIDARG, "1/5/2014 -1:00:00"},
        {"1/5/1600", E_INVALIDARG, "1/5/1600"},
        {"2/29/1900", E_INVALIDARG, "2/29/1900"},
        {"2/29/2000", S_OK, "2000-02-28T23:00:00Z"},
        {"", E_INVALIDARG, ""},
    };
    for (const Case& C : Cases) {
        std::string Text = C.Text;
        EXPECT_EQ(FormatIsoTime(Text, 2014), C.Result) << C.Text;
        EXPECT_EQ(Text, C.Out) << C.Text;
    }
}

TEST_F(SearchQuery, ReadsSinceAndUntilPhrases)
{
    // An until date without a time ends at the start of that day: until 7/1/2014 stops at 22:00
    // UTC on 30 June, so 1 July itself is left out. This differs from the explicit ranges of
    // date:, which take in their last day. An empty since word matches nothing.
    struct Case {
        const char* Part;
        const char* Since;
        HRESULT Result;
        std::vector<std::string> Terms;
    } Cases[] = {
        {"seit 1/1/2014", "seit", 0, {"date 2013-12-31T23:00:00Z.. or created"}},
        {"SEIT 1/1/2014 bis 1/2/2014 12:00:00", "seit", 0,
         {"date 2013-12-31T23:00:00Z..2014-01-02T11:00:00Z or created"}},
        {"until 7/1/2014", "since", 0, {"date ..2014-06-30T22:00:00Z or created"}},
        {"since 1/1/2014 until 2/1/14", "since", 0, {"date 2013-12-31T23:00:00Z..2014-01-31T23:00:00Z or created"}},
        // The until word first: neither bound is read.
        {"until 2/1/2014 since 1/1/2014", "since", 1, {}},
        // Words without a date, and dates that do not exist, are no phrase.
        {"sincerely yours", "since", 1, {}},
        {"since 2/30/2014", "since", 1, {}},
        {"report", "since", 1, {}},
        {"since 1/1/2014", "", 1, {}},
    };
    for (const Case& C : Cases) {
        std::string Part = C.Part;
        RecordedTerms Terms;
        // The words come in pairs of one language, so seit is always tried together with bis.
        EXPECT_EQ(ParseSinceUntil(Part, C.Since, strcmp(C.Since, "seit") == 0 ? "bis" : "until", 2014, Terms), C.Result)
            << C.Part;
        // A phrase that was read is used up completely. With result 1 the text stays whole, so it
        // can still serve as free text.
        EXPECT_EQ(Part, C.Result == 0 ? "" : C.Part) << C.Part;
        EXPECT_EQ(Terms.Lines, C.Terms) << C.Part;
    }
}

TEST_F(SearchQuery, FreeTextBecomesANameCondition)
{
    // An asterisk selects the eq operator, and text without one is searched with contains. The
    // first element spells out its pair type so that the bare braces of the second can take it on.
    for (auto [Text, Line] : {std::pair{"report", "displayname contains report"}, {"rep*rt", "displayname eq rep*rt"}}) {
        std::string Part = Text;
        RecordedTerms Terms;
        EXPECT_EQ(BuildNameCondition(Part, Terms), S_OK);
        EXPECT_EQ(Part, "");
        EXPECT_EQ(Terms.Lines, std::vector<std::string>{Line});
    }
}
}
