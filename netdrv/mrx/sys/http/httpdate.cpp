// HTTP dates in the RFC 1123 form and the compact ISO form of PROPFIND replies.
#include "plvhttpclient.h"
#include "textutil.h"

namespace {

// Turns date text into time fields or system time and back. HTTP dates go through one tokenizer
// that moves a cursor along the text, so the order of the calls in HttpDate_Parse is the accepted
// grammar. The ISO form is read at fixed offsets with a more lenient number reader. Both parsers
// fill a local record and copy it out at the end, so a failed parse leaves the caller's fields
// untouched.
const PCSTR WeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const PCSTR MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr ULONG DATE_TOKEN_SIZE = 16;  // 15 characters and the terminator
constexpr ULONG DATE_HEADER_MAX = 128;
constexpr ULONG ISO_DATE_MIN = 18;
constexpr LONG FIELD_MAX = 0x7FFF;

LONG FindName(const PCSTR* Names, LONG Count, PCSTR Name)
{
    if (Name == NULL)
        return -1;
    for (LONG I = 0; I < Count; I++) {
        if (Str_Compare(Names[I], Name, TRUE) == 0)
            return I;
    }
    return -1;
}

// A token of decimal digits only, small enough for a time field.
BOOLEAN ParseField(PCSTR Token, SHORT* Value)
{
    // An empty token, as between the colons of "10::30", is refused rather than read as 0.
    if (Token[0] == 0)
        return FALSE;
    LONG N = 0;
    for (ULONG I = 0; Token[I] != 0; I++) {
        if (Token[I] < '0' || Token[I] > '9')
            return FALSE;
        N = N * 10 + (Token[I] - '0');
        // Testing after each digit keeps N far from overflow and makes the cast to SHORT exact:
        // 32767 passes, 32768 fails.
        if (N > FIELD_MAX)
            return FALSE;
    }
    *Value = (SHORT)N;
    return TRUE;
}

BOOLEAN NextField(PCSTR* Cursor, CHAR Separator, SHORT* Value)
{
    CHAR Token[DATE_TOKEN_SIZE];
    return HttpDate_NextToken(Cursor, Separator, Token, sizeof(Token)) && ParseField(Token, Value);
}

// Digits at Text, stopping at the first other character; saturates.
SHORT IsoNumber(PCSTR Text)
{
    // "30Z" gives 30, "99999" gives 32767, and text without a leading digit gives 0.
    LONG N = 0;
    for (ULONG I = 0; Text[I] >= '0' && Text[I] <= '9'; I++) {
        N = N * 10 + (Text[I] - '0');
        if (N > FIELD_MAX)
            return FIELD_MAX;
    }
    return (SHORT)N;
}

}  // namespace

// Skips spaces, copies up to Separator or the end of the text, and moves the cursor past the
// separator. At the end of the text, or when token and terminator exceed Size, it returns 0 and
// the cursor stays put.
ULONG HttpDate_NextToken(PCSTR* Cursor, CHAR Separator, PCHAR Buffer, ULONG Size)
{
    if (Cursor == NULL || *Cursor == NULL || Buffer == NULL || Size == 0)
        return 0;
    PCSTR Text = *Cursor;
    while (*Text == ' ')
        Text++;
    ULONG Length = 0;
    while (Text[Length] != 0 && Text[Length] != Separator)
        Length++;
    if (Length == 0 && Text[0] == 0)
        return 0;
    if (Length + 1 > Size)
        return 0;
    memcpy(Buffer, Text, Length);
    Buffer[Length] = 0;
    *Cursor = Text[Length] != 0 ? Text + Length + 1 : Text + Length;
    return 1;
}

LONG HttpDate_ParseWeekday(PCSTR Name)
{
    return FindName(WeekdayNames, 7, Name);
}

LONG HttpDate_ParseMonth(PCSTR Name)
{
    LONG Index = FindName(MonthNames, 12, Name);
    return Index < 0 ? -1 : Index + 1;
}

PCSTR HttpDate_WeekdayName(const TIME_FIELDS* Fields)
{
    if (Fields == NULL || Fields->Weekday < 0 || Fields->Weekday > 6)
        return "(UnknownWeekday)";
    return WeekdayNames[Fields->Weekday];
}

PCSTR HttpDate_MonthName(const TIME_FIELDS* Fields)
{
    if (Fields == NULL || Fields->Month < 1 || Fields->Month > 12)
        return "(UnknownMonth)";
    return MonthNames[Fields->Month - 1];
}

// "Sun, 06 Nov 1994 08:49:37 GMT" splits into Sun, 06, Nov, 1994, 08, 49, 37 and GMT. Ranges are
// not tested here: day 99 passes and is refused by RtlTimeFieldsToTime in HttpDate_ToTime.
ULONG HttpDate_Parse(PCSTR Text, PTIME_FIELDS Fields)
{
    if (Text == NULL || Fields == NULL)
        return 0;
    PCSTR Cursor = Text;
    CHAR Token[DATE_TOKEN_SIZE];
    TIME_FIELDS Parsed{};
    if (!HttpDate_NextToken(&Cursor, ',', Token, sizeof(Token)))
        return 0;
    LONG Weekday = HttpDate_ParseWeekday(Token);
    if (Weekday < 0 || !NextField(&Cursor, ' ', &Parsed.Day))
        return 0;
    if (!HttpDate_NextToken(&Cursor, ' ', Token, sizeof(Token)))
        return 0;
    LONG Month = HttpDate_ParseMonth(Token);
    if (Month < 0 || !NextField(&Cursor, ' ', &Parsed.Year) || !NextField(&Cursor, ':', &Parsed.Hour) ||
        !NextField(&Cursor, ':', &Parsed.Minute) || !NextField(&Cursor, ' ', &Parsed.Second))
        return 0;
    // The zone must be there; its text is not interpreted.
    if (!HttpDate_NextToken(&Cursor, ' ', Token, sizeof(Token)))
        return 0;
    Parsed.Weekday = (SHORT)Weekday;
    Parsed.Month = (SHORT)Month;
    *Fields = Parsed;
    return 1;
}

ULONG HttpDate_Format(const TIME_FIELDS* Fields, AString* Text)
{
    if (Fields == NULL || Text == NULL)
        return 0;
    return AString_Printf(Text, 0xFFFF, "%s, %d %s %d %d:%d:%d GMT", HttpDate_WeekdayName(Fields), Fields->Day,
                          HttpDate_MonthName(Fields), Fields->Year, Fields->Hour, Fields->Minute, Fields->Second)
               ? 1
               : 0;
}

ULONG HttpDate_ToTime(PCSTR Text, PLARGE_INTEGER Time)
{
    TIME_FIELDS Fields;
    if (Time == NULL || !HttpDate_Parse(Text, &Fields))
        return 0;
    return RtlTimeFieldsToTime(&Fields, Time) ? 1 : 0;
}

ULONG HttpDate_ParseHeader(PCANSI_STRING Text, PLARGE_INTEGER Time)
{
    // A counted string need not end in a NUL, which the tokenizer relies on, hence the copy. 127
    // characters and the terminator just fit.
    if (Text == NULL || Text->Buffer == NULL || Text->Length >= DATE_HEADER_MAX)
        return 0;
    CHAR Copy[DATE_HEADER_MAX];
    memcpy(Copy, Text->Buffer, Text->Length);
    Copy[Text->Length] = 0;
    return HttpDate_ToTime(Copy, Time);
}

// In "2024-01-15T10:20:30Z" the fields start at 0, 5, 8, 11, 14 and 17; the minimum of 18
// characters keeps the last offset inside the text. Separators and zone are not examined.
ULONG IsoDate_Parse(PCSTR Text, PTIME_FIELDS Fields)
{
    if (Text == NULL || Fields == NULL || Str_LengthMax(Text, ISO_DATE_MIN) < ISO_DATE_MIN)
        return 0;
    TIME_FIELDS Parsed{};
    Parsed.Year = IsoNumber(Text);
    Parsed.Month = IsoNumber(Text + 5);
    Parsed.Day = IsoNumber(Text + 8);
    Parsed.Hour = IsoNumber(Text + 11);
    Parsed.Minute = IsoNumber(Text + 14);
    Parsed.Second = IsoNumber(Text + 17);
    LARGE_INTEGER Time;
    // The round trip fills in Weekday, 1 for Monday 2024-01-15. Fields that the conversion refuses
    // are kept as read.
    if (RtlTimeFieldsToTime(&Parsed, &Time))
        RtlTimeToTimeFields(&Time, &Parsed);
    *Fields = Parsed;
    return 1;
}
