/*
 * Takes one part of a shell query apart and hands its meaning to a SearchQueryTerms object as
 * conditions. TranslateWindowsQuery cuts out one keyword:value pair per pass, and KeywordCondition
 * sends it to the date, kind, size, name or folder handling; text left over can go to
 * ParseSinceUntil and BuildNameCondition. Dates are worked out in local time from the context's
 * Now and leave as UTC text. No state is kept between calls: the part is edited in place, and its
 * remainder and the return code tell the caller what is left to do.
 */
#include "console/searchquery.h"

#include "support/gmttime.h"

#include <algorithm>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace {
// FILETIME counts in units of 100 nanoseconds: 86400 seconds times 10,000,000.
const ULONGLONG TicksPerDay = 864000000000ull;

void Trim(std::string& text)
{
    size_t First = text.find_first_not_of(" \t");
    size_t Last = text.find_last_not_of(" \t");
    // Text of blanks alone has no first character to keep. Without the npos case, substr would get
    // a start past the end and throw.
    text = First == std::string::npos ? std::string() : text.substr(First, Last - First + 1);
}

BOOL SameNoCase(const std::string& text, const char* word)
{
    return strcasecmp(text.c_str(), word) == 0;
}

std::string IsoText(const SYSTEMTIME& utc)
{
    char Text[40];
    snprintf(Text, sizeof Text, "%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
             utc.wMinute, utc.wSecond);
    return Text;
}

// The UTC text of a local time, empty when it does not convert.
std::string UtcIsoOfLocal(const SYSTEMTIME& local)
{
    LvsupGMTFromLocal Converted(local);
    return Converted.Converted() ? IsoText(Converted.UtcTime) : std::string();
}

SYSTEMTIME Midnight(WORD year, WORD month, WORD day)
{
    SYSTEMTIME Time = {};
    Time.wYear = year;
    Time.wMonth = month;
    Time.wDay = day;
    return Time;
}

// The local midnight a number of days from another (the day of week set).
SYSTEMTIME DaysFrom(const SYSTEMTIME& midnight, LONGLONG days)
{
    // SystemTimeToFileTime ignores the day of the week and FileTimeToSystemTime fills it in, so
    // even a move of 0 days is useful: it gives a Midnight result its weekday. When the date does
    // not convert, the input comes back unchanged.
    FILETIME Ticks;
    SYSTEMTIME Out = midnight;
    if (!SystemTimeToFileTime(&midnight, &Ticks))
        return Out;
    // Negative days work through unsigned wraparound: adding the two's complement of 7 days
    // subtracts 7 days.
    ULONGLONG Value = ((ULONGLONG)Ticks.dwHighDateTime << 32 | Ticks.dwLowDateTime) + (ULONGLONG)(days * (LONGLONG)TicksPerDay);
    Ticks.dwLowDateTime = (DWORD)Value;
    Ticks.dwHighDateTime = (DWORD)(Value >> 32);
    FileTimeToSystemTime(&Ticks, &Out);
    return Out;
}

// The bounds of a date word; FALSE for any other value.
BOOL DateWordBounds(const std::string& value, const SYSTEMTIME& now, SYSTEMTIME& from, SYSTEMTIME& to)
{
    // The weekday must be known before Sunday is computed, hence the move by 0 days. With Now on
    // Wednesday 15 January 2014, wDayOfWeek is 3, so Sunday is 12 January and "last week" runs
    // from 5 to 12 January. "last month" runs from 1 December 2013 to 1 January 2014, which is why
    // January needs its own case.
    SYSTEMTIME Today = DaysFrom(Midnight(now.wYear, now.wMonth, now.wDay), 0);
    SYSTEMTIME Tomorrow = DaysFrom(Today, 1);
    SYSTEMTIME Sunday = DaysFrom(Today, -(LONGLONG)Today.wDayOfWeek);
    SYSTEMTIME FirstOfMonth = Midnight(now.wYear, now.wMonth, 1);
    SYSTEMTIME FirstOfLastMonth = now.wMonth == 1 ? Midnight((WORD)(now.wYear - 1), 12, 1)
                                                  : Midnight(now.wYear, (WORD)(now.wMonth - 1), 1);
    SYSTEMTIME NewYear = Midnight(now.wYear, 1, 1);
    struct Word {
        const char* Text;
        SYSTEMTIME From, To;
    } Words[] = {
        {"today", Today, Tomorrow},
        {"yesterday", DaysFrom(Today, -1), Today},
        {"this week", Sunday, Tomorrow},
        {"this month", FirstOfMonth, Tomorrow},
        {"this year", NewYear, Tomorrow},
        {"last week", DaysFrom(Sunday, -7), Sunday},
        {"last month", FirstOfLastMonth, FirstOfMonth},
        {"last year", Midnight((WORD)(now.wYear - 1), 1, 1), NewYear},
    };
    for (const Word& W : Words) {
        // The upper bound is the midnight that ends the period, not its last second. The running
        // week, month and year end at tomorrow's midnight, so all of today is covered.
        if (value == W.Text) {
            from = W.From;
            to = W.To;
            return TRUE;
        }
    }
    return FALSE;
}

// Date words are tried first, then anything with a "/" is read as a date or a ".." range. The
// bounds reach the terms as UTC text, and an empty one means the range is open on that side. A
// value that yields neither bound adds no condition and still returns S_OK.
HRESULT DateCondition(const std::string& value, BOOL withCreation, const SearchQueryContext& context,
                      SearchQueryTerms& terms)
{
    std::string From, To;
    SYSTEMTIME LocalFrom, LocalTo;
    if (DateWordBounds(value, context.Now, LocalFrom, LocalTo)) {
        From = UtcIsoOfLocal(LocalFrom);
        To = UtcIsoOfLocal(LocalTo);
    } else if (value.find('/') != std::string::npos) {
        // "1/1/2014..1/31/2014" splits into its two dates. Without "..", Range is npos, so both
        // halves are the whole value and the range is that single day.
        size_t Range = value.find("..");
        From = value.substr(0, Range);
        To = Range == std::string::npos ? value : value.substr(Range + 2);
        Trim(From);
        Trim(To);
        // The times are local and stretch the range from the start of the first day to the last
        // second of the last. For "1/1/2014.." the second half is only " 23:59:59", which has no
        // month, so FormatIsoTime rejects it and the end stays open.
        From += " 00:00:00";
        To += " 23:59:59";
        if (FAILED(FormatIsoTime(From, context.Now.wYear)))
            From.clear();
        if (FAILED(FormatIsoTime(To, context.Now.wYear)))
            To.clear();
    }
    if (From.empty() && To.empty())
        return S_OK;
    return terms.BuildDateCondition(From, To, withCreation);
}

HRESULT KindCondition(std::string value, SearchQueryTerms& terms)
{
    // Drops leading "=" signs, so "=folder" is read as "folder". If nothing else is there,
    // find_first_not_of gives npos and the whole value is erased, which then matches no kind.
    value.erase(0, value.find_first_not_of('='));
    struct Kind {
        const char* Words[3];
        const char* Classes[2];
        const char* ContentType;
    } Kinds[] = {
        {{"document", "documents", "docs"}, {"File"}, NULL},
        {{"folder", "folders"}, {"Collection", "Workspace"}, NULL},
        {{"collection", "collections"}, {"Collection"}, NULL},
        {{"workspace", "workspaces"}, {"Workspace"}, NULL},
        {{"picture"}, {}, "image/*"},
        {{"music"}, {}, "audio/*"},
        {{"movie", "video"}, {}, "video/*"},
        {{"email"}, {}, "application/msoutlook"},
        {{"note"}, {}, "text/plain"},
        {{"program"}, {}, "application/octet-stream"},
    };
    for (const Kind& K : Kinds) {
        BOOL Matches = FALSE;
        // Unused places in the Words and Classes arrays are zero-initialized, so they must be
        // tested for NULL before use.
        for (const char* Word : K.Words)
            Matches |= Word != NULL && SameNoCase(value, Word);
        if (!Matches)
            continue;
        HRESULT Status = S_OK;
        // "folder" adds two classes, one call each, and they are alternatives in the kind group.
        // After a failure the remaining classes are not added.
        for (const char* Class : K.Classes)
            if (Class != NULL && SUCCEEDED(Status))
                Status = terms.AddEntityTypeTerms(Class);
        // Assigning Status here loses no earlier failure, because the rows with a content type
        // have no classes.
        if (K.ContentType != NULL)
            Status = terms.AddCondition("getcontenttype", "eq", K.ContentType);
        // The content type for programs also fits other binary data, so the document's name must
        // contain ".exe" as well. Both terms are in the "and" group.
        if (SUCCEEDED(Status) && SameNoCase(value, "program"))
            Status = terms.AddCondition("document", "contains", ".exe");
        return Status;
    }
    return S_OK;
}

// Turns a size word into one or two comparisons on the content length. "small" becomes "gte" 10000
// and "lt" 100000, so a length of exactly 100000 counts as "medium". A word not in the table adds
// no condition and returns S_OK.
HRESULT SizeCondition(const std::string& value, SearchQueryTerms& terms)
{
    struct Size {
        const char* Word;
        const char* LowOp;
        const char* Low;
        const char* High;    // "lt", NULL for none
    } Sizes[] = {
        {"empty", "eq", "0", NULL},
        {"tiny", "gte", "0", "10000"},
        {"small", "gte", "10000", "100000"},
        {"medium", "gte", "100000", "1000000"},
        {"large", "gte", "1000000", "16000000"},
        {"huge", "gte", "16000000", "128000000"},
        {"gigantic", "gt", "128000000", NULL},
    };
    for (const Size& S : Sizes) {
        if (!SameNoCase(value, S.Word))
            continue;
        HRESULT Status = terms.AddCondition("getcontentlength", S.LowOp, S.Low);
        if (SUCCEEDED(Status) && S.High != NULL)
            Status = terms.AddCondition("getcontentlength", "lt", S.High);
        return Status;
    }
    return S_OK;
}

// Shared by the name keyword and by BuildNameCondition, so "name:plan*" and the free text "plan*"
// are matched by the same rule.
HRESULT NameTerm(const std::string& value, SearchQueryTerms& terms)
{
    return terms.AddCondition("displayname", value.find('*') != std::string::npos ? "eq" : "contains", value.c_str());
}

HRESULT KeywordCondition(const std::string& keyword, const std::string& value, const SearchQueryContext& context,
                         SearchQueryTerms& terms)
{
    // Both keywords share the same value syntax; "date" also looks at the creation date,
    // "datemodified" at the modification date alone.
    if (keyword == "datemodified" || keyword == "date")
        return DateCondition(value, keyword == "date", context, terms);
    if (keyword == "kind")
        return KindCondition(value, terms);
    // A value with a leading dot, such as ".pdf", is looked for in the document's name; any other
    // is compared with the content type.
    if (keyword == "type")
        return value.compare(0, 1, ".") == 0 ? terms.AddCondition("document", "contains", value.c_str())
                                             : terms.AddCondition("getcontenttype", "eq", value.c_str());
    if (keyword == "size")
        return SizeCondition(value, terms);
    if (keyword == "name")
        return NameTerm(value, terms);
    // A path elsewhere is refused before anything opens it: nothing of the
    // map lies there, and searching without the scope would widen the search.
    if (keyword == "folderpath")
        return FolderPathOnMapShare(value, context) ? terms.SetFolderScope(value) : SEARCH_E_FOREIGNFOLDER;
    // An unknown keyword adds nothing and is no error. TranslateWindowsQuery still takes the pair
    // out of the part.
    return S_OK;
}

// The month indexes the table unchecked and must be 1 to 12; FormatIsoTime tests that first in the
// same condition. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month)
{
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    BOOL Leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && Leap ? 29 : Days[month - 1];
}

// The field at the text's start as atoi reads it, but held to the range of
// a long so that no later check sees a wrapped value; present is whether
// the text had the field at all.
long Field(const std::string& text, size_t& at, char separator, BOOL& present)
{
    present = at < text.size();
    long Value = 0;
    if (present) {
        // strtol stops at the separator, gives 0 for a field without digits, and returns the
        // nearest limit of long for a number too big.
        Value = strtol(text.c_str() + at, NULL, 10);
        // Moves on to just after the separator, or to the end, where the next call finds no field.
        // "1/2" and "1/2/" therefore both report the year as missing.
        size_t Next = text.find(separator, at);
        at = Next == std::string::npos ? text.size() : Next + 1;
    }
    return Value;
}
}

// Every pass removes at least the first colon, so the loop ends. From "report kind:document
// size:large" the first pass takes kind with "document" and leaves "report size:large"; the second
// takes size with "large" and leaves "report", so the result is 1. Both 0 and 1 are success codes,
// so the caller has to compare the value. On a failure the part still holds the pair that failed,
// while earlier pairs are already gone.
HRESULT TranslateWindowsQuery(std::string& part, const SearchQueryContext& context, SearchQueryTerms& terms)
{
    size_t Colon;
    while ((Colon = part.find(':')) != std::string::npos) {
        std::string Prefix = part.substr(0, Colon);
        std::string Rest = part.substr(Colon + 1);
        std::string Keyword;
        // The keyword is the single word before the colon; whatever stands before it stays as free
        // text.
        size_t Blank = Prefix.rfind(' ');
        if (Blank == std::string::npos) {
            Keyword.swap(Prefix);
        } else {
            Keyword = Prefix.substr(Blank + 1);
            Prefix.resize(Blank);
        }

        std::string Value;
        size_t Next = Rest.find(':');
        // Quotes are checked before the next colon, so a quoted value may contain colons, as a
        // path with a drive letter does. With no closing quote the value runs to the end.
        if (Rest.compare(0, 1, "\"") == 0) {
            size_t Quote = Rest.find('"', 1);
            Value = Rest.substr(1, Quote == std::string::npos ? std::string::npos : Quote - 1);
            Rest = Quote == std::string::npos ? std::string() : Rest.substr(Quote + 1);
        } else if (Next != std::string::npos) {
            // The value ends at the blank before the next keyword.
            size_t Before = Rest.rfind(' ', Next);
            if (Before == std::string::npos)
                return E_UNEXPECTED;
            Value = Rest.substr(0, Before);
            Rest.erase(0, Before + 1);
        } else {
            // With no further keyword the value takes everything to the end, blanks included:
            // "name:annual report" looks for "annual report".
            Value.swap(Rest);
        }

        HRESULT Status = KeywordCondition(Keyword, Value, context, terms);
        if (FAILED(Status))
            return Status;
        Trim(Prefix);
        Trim(Rest);
        part = Prefix + (!Prefix.empty() && !Rest.empty() ? " " : "") + Rest;
    }
    return part.empty() ? 0 : 1;
}

HRESULT FormatIsoTime(std::string& text, WORD currentYear)
{
    size_t Blank = text.find(' ');
    std::string Date = text.substr(0, Blank);
    std::string Time = Blank == std::string::npos ? std::string() : text.substr(Blank + 1);

    BOOL Present;
    size_t At = 0;
    long Month = Field(Date, At, '/', Present);
    long Day = Field(Date, At, '/', Present);
    long Year = Field(Date, At, '/', Present);
    // Present still belongs to the last Field call, the year's. A year that is missing is thus
    // told apart from one written as 0, which means 2000.
    if (!Present)
        Year = currentYear;
    else if (Year >= 0 && Year < 50)
        Year += 2000;
    else if (Year >= 50 && Year < 100)
        Year += 1900;
    At = 0;
    long Hour = Field(Time, At, ':', Present);
    long Minute = Field(Time, At, ':', Present);
    long Second = Field(Time, At, ':', Present);

    // The month is tested before DaysInMonth uses it, and the casts to WORD below are exact only
    // because of these limits. Years 1601 to 30827 are the range SYSTEMTIME allows. Missing time
    // fields were read as 0, so a date alone means midnight.
    if (Year < 1601 || Year > 30827 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth((int)Year, (int)Month)
        || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59)
        return E_INVALIDARG;
    SYSTEMTIME Local = Midnight((WORD)Year, (WORD)Month, (WORD)Day);
    Local.wHour = (WORD)Hour;
    Local.wMinute = (WORD)Minute;
    Local.wSecond = (WORD)Second;
    std::string Utc = UtcIsoOfLocal(Local);
    if (Utc.empty())
        return E_INVALIDARG;
    // The text is written only once everything has succeeded, so a caller's string survives a
    // failure.
    text = Utc;
    return S_OK;
}

BOOL FolderPathOnMapShare(const std::string& path, const SearchQueryContext& context)
{
    // No ".." anywhere, whatever separator stands around it.
    for (size_t At = 0; At <= path.size();) {
        size_t End = path.find_first_of("\\/", At);
        if (End == std::string::npos)
            End = path.size();
        // Blanks around a component are trimmed first, so ".. " is caught as well. The loop also
        // visits the empty component after a trailing separator, then ends because At passes the
        // size.
        std::string Component = path.substr(At, End - At);
        Trim(Component);
        if (Component == "..")
            return FALSE;
        At = End + 1;
    }
    // After the root the path must end or go on with a backslash. Otherwise a root "\\PLV@m\Home"
    // would also accept "\\PLV@m\Homework", and "P:" would accept "P:Plans", which depends on the
    // drive's current folder.
    auto BelowRoot = [&](const std::string& root) {
        return path.size() >= root.size() && strncasecmp(path.c_str(), root.c_str(), root.size()) == 0
            && (path.size() == root.size() || path[root.size()] == '\\');
    };
    if (path.compare(0, 2, "\\\\") == 0 || path.compare(0, 2, "//") == 0)
        return !context.ShareRoot.empty() && BelowRoot(context.ShareRoot);
    if (path.size() >= 2 && path[1] == ':')
        return context.Letter != 0 && BelowRoot(std::string(1, context.Letter) + ":");
    // What is left names neither a server nor a drive. FolderPathToHandle puts such a path below
    // the map's share.
    return TRUE;
}

// Each date runs from its word to the other word or to the end. If "until" comes before "since",
// neither half is taken and the result is 1. With every result of 1 the part is left untouched, so
// the caller can still use it as free text.
HRESULT ParseSinceUntil(std::string& part, const std::string& sinceWord, const std::string& untilWord,
                        WORD currentYear, SearchQueryTerms& terms)
{
    auto Find = [&](const std::string& word) {
        if (word.empty())
            return std::string::npos;
        // tolower is undefined for negative values, and UTF-8 bytes above 127 are negative where
        // char is signed, hence the casts.
        auto At = std::search(part.begin(), part.end(), word.begin(), word.end(),
                              [](char a, char b) { return tolower((unsigned char)a) == tolower((unsigned char)b); });
        return At == part.end() ? std::string::npos : (size_t)(At - part.begin());
    };
    size_t Since = Find(sinceWord);
    size_t Until = Find(untilWord);
    if (Since == std::string::npos && Until == std::string::npos)
        return 1;
    std::string From, To;
    if (Since != std::string::npos && (Until == std::string::npos || Until > Since)) {
        size_t Start = Since + sinceWord.size();
        From = part.substr(Start, Until == std::string::npos ? std::string::npos : Until - Start);
    }
    if (Until != std::string::npos && (Since == std::string::npos || Since < Until))
        To = part.substr(Until + untilWord.size());
    Trim(From);
    Trim(To);
    // A half that is not a valid date is dropped and the other still counts. The dates carry no
    // added time here, so "until 2/1/2014" ends at the local midnight that begins that day.
    if (From.empty() || FAILED(FormatIsoTime(From, currentYear)))
        From.clear();
    if (To.empty() || FAILED(FormatIsoTime(To, currentYear)))
        To.clear();
    if (From.empty() && To.empty())
        return 1;
    if (FAILED(terms.BuildDateCondition(From, To, TRUE)))
        return 1;
    part.clear();
    return 0;
}

HRESULT BuildNameCondition(std::string& part, SearchQueryTerms& terms)
{
    HRESULT Status = NameTerm(part, terms);
    // Cleared only after NameTerm has read it, and also when the term failed.
    part.clear();
    return Status;
}
