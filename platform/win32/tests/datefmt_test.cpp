// Locales' ISO names, and dates and times in the words of the user's
// default locale, which tests set.
#include "win32/win32nls.h"

#include "testing/plvtest.h"

#include <string>

namespace {
using DateFormatTest = PlvRootTest;

// The count that GetDateFormatW returns includes the terminating null, so the string is built from
// one character less; a count of 0 gives "(failed)", which matches none of the expected texts, and
// the unset buffer is not read. The second call, with no buffer, must return the same count, so
// each use of this helper also tests measuring.
std::u16string Date(LCID Locale, DWORD Flags, const SYSTEMTIME& Time)
{
    WCHAR Text[128];
    int Chars = GetDateFormatW(Locale, Flags, &Time, NULL, Text, 128);
    EXPECT_EQ(Chars, GetDateFormatW(Locale, Flags, &Time, NULL, NULL, 0));
    return Chars > 0 ? std::u16string(Text, (size_t)Chars - 1) : u"(failed)";
}

std::u16string Time(LCID Locale, const SYSTEMTIME& Time, DWORD Flags = 0)
{
    WCHAR Text[128];
    int Chars = GetTimeFormatW(Locale, Flags, &Time, NULL, Text, 128);
    return Chars > 0 ? std::u16string(Text, (size_t)Chars - 1) : u"(failed)";
}

TEST_F(DateFormatTest, LongDatesAndTimesFollowTheLocale)
{
    // SYSTEMTIME puts the day of the week before the day: 3 is Wednesday and 16 is the day of the
    // month.
    const SYSTEMTIME Moment = {2026, 12, 3, 16, 21, 5, 7, 0};
    struct Case {
        LCID User;
        const char16_t* LongDate;
        const char16_t* ShortDate;
        const char16_t* TimeText;
        const char16_t* ShortTime;
        const char16_t* Time24;
    } Cases[] = {
        {0x0409, u"December 16, 2026", u"12/16/26", u"9:05:07\u202fPM", u"9:05\u202fPM", u"21:05:07"},
        {0x0407, u"16. Dezember 2026", u"16.12.26", u"21:05:07", u"21:05", u"21:05:07"},
        {0x040C, u"16 d\u00e9cembre 2026", u"16/12/2026", u"21:05:07", u"21:05", u"21:05:07"},
        {0x0411, nullptr, nullptr, nullptr, nullptr, u"21:05:07"},
    };
    for (const Case& C : Cases) {
        Win32Test_SetUserLocale(C.User);
        EXPECT_EQ(GetUserDefaultLCID(), C.User);
        // TIME_FORCE24HOURFORMAT overrides the locale's own clock: 0x0409 gives 21:05:07 here, but
        // 9:05:07 PM in the call without flags.
        EXPECT_EQ(Time(LOCALE_USER_DEFAULT, Moment, TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE), C.Time24);
        // A row without texts, here 0x0411, checks only the 24-hour time above.
        if (C.LongDate == nullptr)
            continue;
        EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_LONGDATE, Moment), C.LongDate);
        EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE, Moment), C.ShortDate);
        EXPECT_EQ(Time(LOCALE_USER_DEFAULT, Moment), C.TimeText);
        EXPECT_EQ(Time(LOCALE_USER_DEFAULT, Moment, TIME_NOSECONDS), C.ShortTime);
        // A locale named by its id gives the same words.
        EXPECT_EQ(Date(C.User, DATE_LONGDATE, Moment), C.LongDate);
    }
}

TEST_F(DateFormatTest, BuffersPicturesAndLocalesThatDoNotFit)
{
    const SYSTEMTIME Moment = {2026, 12, 3, 16, 21, 5, 7, 0};
    // The test sets no locale itself and counts on US English below, so a locale left over from
    // another test shows up here.
    EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
    WCHAR Small[5];
    SetLastError(0);
    // "December 16, 2026" needs 17 characters and the null, so five cannot hold it.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &Moment, NULL, Small, 5), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Four digits and the null would fit in five, so this failure comes from the picture and not
    // from the size; the error code tells the two apart.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &Moment, u"yyyy", Small, 5), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetTimeFormatW(0x7777, 0, &Moment, NULL, Small, 5), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
TEST_F(DateFormatTest, LocalesNameTheirLanguageAndCountry)
{
    struct Case {
        LCID Locale;
        const WCHAR *Language, *Country;
    } Cases[] = {
        {0x0407, u"de", u"DE"}, {0x0807, u"de", u"CH"}, {0x0409, u"en", u"US"}, {0x0009, u"en", NULL},
        {0x0007, u"de", NULL},  {0x0436, NULL, NULL},   {LOCALE_USER_DEFAULT, u"en", u"US"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Locale);
        WCHAR Text[4];
        for (DWORD Type : {(DWORD)LOCALE_SISO639LANGNAME, (DWORD)LOCALE_SISO3166CTRYNAME}) {
            const WCHAR* Expected = Type == LOCALE_SISO639LANGNAME ? C.Language : C.Country;
            int Chars = GetLocaleInfoW(C.Locale, Type, Text, 4);
            // An id without a country, such as 0x0009, still has a language, so success is decided
            // for each item and not for each row.
            if (Expected == NULL) {
                EXPECT_EQ(Chars, 0);
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
                continue;
            }
            EXPECT_EQ(std::u16string(Chars > 0 ? Text : u"(failed)"), Expected);
            EXPECT_EQ(Chars, GetLocaleInfoW(C.Locale, Type, NULL, 0));
        }
    }
    WCHAR Short[2];
    // "de" and its null need three characters.
    EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_SISO639LANGNAME, Short, 2), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetLocaleInfoW(0x0407, 0x2, Short, 2), 0) << "another item";
}

}
