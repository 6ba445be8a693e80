// Cookie records and cookie jars. A session keeps its cookies as one text;
// the jar exists only while a value, a Cookie header or a merged text is
// being built from it.
#include "plvhttpclient.h"
#include "pool.h"
#include "textutil.h"

namespace {

// One unit is 1,000,000,000 * 100 ns = 100 s, so this constant and SECONDS_PER_UNIT describe the
// same step and must change together. The coarse step is what lets absolute times fit the LONG
// fields of a cookie.
constexpr LONGLONG COOKIE_TIME_UNIT = 1000000000;  // 100-ns units per cookie-time unit
constexpr LONG SECONDS_PER_UNIT = 100;
// CookieJar_FormatHeader can let several entries of this name through, while other names are
// reduced to their last entry.
constexpr PCSTR SESSION_COOKIE = "VelinUser";

LONG ClampToLong(LONGLONG Value)
{
    if (Value > MAXLONG)
        return MAXLONG;
    if (Value < -MAXLONG - 1)
        return -MAXLONG - 1;
    return (LONG)Value;
}

// One ';'-separated item without its surrounding blanks.
struct Item {
    PCSTR Text;
    ULONG Length;
};

// The result points into Text and is not terminated at Length, so it is valid only while the list
// that owns Text lives. Only spaces are trimmed, and Text must not be NULL.
Item TrimItem(PCSTR Text)
{
    while (*Text == ' ')
        Text++;
    ULONG Length = Str_Length(Text);
    while (Length > 0 && Text[Length - 1] == ' ')
        Length--;
    return Item{Text, Length};
}

BOOLEAN HasPrefix(const Item& I, PCSTR Prefix, ULONG PrefixLength)
{
    // The length test comes first so that a match cannot extend into bytes beyond the trimmed
    // item.
    return I.Length >= PrefixLength && Str_CompareN(I.Text, Prefix, PrefixLength, TRUE) == 0;
}

BOOLEAN IsWord(const Item& I, PCSTR Word, BOOLEAN CaseInsensitive)
{
    ULONG Length = Str_Length(Word);
    return I.Length == Length && Str_CompareN(I.Text, Word, Length, CaseInsensitive) == 0;
}

// Copy of an item's bytes as a terminated text, for number and date parsers.
PCHAR ItemText(const Item& I, ULONG Skip)
{
    // Skip must not exceed the item's length; the caller has matched a prefix of that size first.
    // The extra byte is the terminator, which is not written here, so the copy depends on
    // Pool_Alloc handing out zeroed memory. The caller frees the result.
    PCHAR Text = (PCHAR)Pool_Alloc((SIZE_T)(I.Length - Skip) + 1, PLV_TAG_MISC);
    if (Text != NULL)
        memcpy(Text, I.Text + Skip, I.Length - Skip);
    return Text;
}

// Decimal number with an optional sign, saturating at the LONG range.
LONG ParseNumber(PCSTR Text)
{
    BOOLEAN Negative = *Text == '-';
    if (*Text == '-' || *Text == '+')
        Text++;
    LONGLONG Value = 0;
    while (*Text >= '0' && *Text <= '9') {
        Value = Value * 10 + (*Text++ - '0');
        // Checking after each digit keeps Value far from the LONGLONG limit. "99999999999" stops
        // at its tenth digit, where 9999999999 exceeds MAXLONG, and gives MAXLONG. A text without
        // leading digits gives 0.
        if (Value > MAXLONG)
            return Negative ? -MAXLONG : MAXLONG;
    }
    return (LONG)(Negative ? -Value : Value);
}

BOOLEAN AppendPart(AString* Text, PCSTR Label, const AString* Value)
{
    // A NULL Value writes the label alone, as the flag words need. Nothing is rolled back on
    // failure, so Text may keep the separator or the label.
    return Cookie_AppendSeparator(Text) && AString_Append(Text, Label, -1) &&
           (Value == NULL || AString_AppendAString(Text, Value));
}

HttpCookie* JarItem(PtrVector* Jar, LONG Index)
{
    PVOID Item = NULL;
    return PtrVector_Get(Jar, Index, &Item) == 0 ? (HttpCookie*)Item : NULL;
}

// Takes a PVOID so that it can serve as the item callback of PtrVector_DeleteWith.
void DeleteCookie(PVOID Cookie)
{
    Cookie_Clear((HttpCookie*)Cookie);
    Pool_Free(Cookie);
}

BOOLEAN HasLaterName(PtrVector* Jar, LONG Index, const HttpCookie* Cookie)
{
    // Names alone decide; path, domain and expiry are not compared. Each call scans the rest of
    // the jar, so formatting a jar takes quadratic time.
    for (LONG J = Index + 1; J < Jar->Count; J++) {
        HttpCookie* Later = JarItem(Jar, J);
        if (Later != NULL && AnsiStr_Equal(&Later->Name, &Cookie->Name, TRUE))
            return TRUE;
    }
    return FALSE;
}

}  // namespace

LONG Cookie_Now() { return ClampToLong(Time_Now() / COOKIE_TIME_UNIT); }

HttpCookie* Cookie_New()
{
    // CookieJar_AddFromText assigns into the new record without clearing it first, so the memory
    // has to arrive zeroed. The caller owns the record until PtrVector_Add succeeds.
    return (HttpCookie*)Pool_Alloc(sizeof(HttpCookie), PLV_TAG_MISC);
}

void Cookie_Zero(HttpCookie* Cookie)
{
    if (Cookie != NULL)
        RtlZeroMemory(Cookie, sizeof(*Cookie));
}

// Frees the strings but not the record itself, which may be embedded or on the pool. Zeroing
// afterwards leaves no stale pointers, so a second call, as in CookieJar_AddCopy after a failed
// copy, finds only empty strings.
void Cookie_Clear(HttpCookie* Cookie)
{
    if (Cookie == NULL)
        return;
    AString_Free(&Cookie->Name);
    AString_Free(&Cookie->Value);
    AString_Free(&Cookie->Path);
    AString_Free(&Cookie->Domain);
    AString_Free(&Cookie->Comment);
    Cookie_Zero(Cookie);
}

BOOLEAN Cookie_Copy(const HttpCookie* From, HttpCookie* To)
{
    if (From == NULL || To == NULL)
        return FALSE;
    // The old content of To is dropped without being freed, so To must not own strings on entry.
    // Zeroing first also lets Cookie_Clear undo a copy that failed halfway.
    Cookie_Zero(To);
    if (!AString_AssignAnsi(&To->Name, &From->Name) || !AString_AssignAnsi(&To->Value, &From->Value) ||
        !AString_AssignAnsi(&To->Path, &From->Path) || !AString_AssignAnsi(&To->Domain, &From->Domain) ||
        !AString_AssignAnsi(&To->Comment, &From->Comment)) {
        Cookie_Clear(To);
        return FALSE;
    }
    To->Expires = From->Expires;
    To->MaxAgeExpiry = From->MaxAgeExpiry;
    To->Version = From->Version;
    To->Secure = From->Secure;
    return TRUE;
}

void Cookie_SetMaxAge(HttpCookie* Cookie, LONG Seconds)
{
    if (Cookie == NULL)
        return;
    // A positive age is rounded up so that a short one does not become zero units: 1 s gives 1
    // unit, 250 s gives (250 + 99) / 100 = 3. The LONGLONG cast keeps the addition from
    // overflowing near MAXLONG.
    LONGLONG Units = Seconds >= 0 ? ((LONGLONG)Seconds + SECONDS_PER_UNIT - 1) / SECONDS_PER_UNIT
                                  : (LONGLONG)Seconds / SECONDS_PER_UNIT;
    // Stored as an absolute time, so the age counts from this call, which for a parsed text is the
    // moment of parsing.
    Cookie->MaxAgeExpiry = ClampToLong(Cookie_Now() + Units);
}

// A date that cannot be parsed leaves Expires as it was. A parsed one is rounded down to a whole
// unit.
BOOLEAN Cookie_SetExpires(HttpCookie* Cookie, PCSTR Date)
{
    LARGE_INTEGER Time;
    if (Cookie == NULL || !HttpDate_ToTime(Date, &Time))
        return FALSE;
    Cookie->Expires = ClampToLong(Time.QuadPart / COOKIE_TIME_UNIT);
    return TRUE;
}

BOOLEAN Cookie_IsMaxAgeExpired(const HttpCookie* Cookie)
{
    // The comparison is strict: with an expiry of 500 the cookie still counts as valid while
    // Cookie_Now is 500 and expires at 501. An unset field of 0 would look expired, so
    // Cookie_IsExpired tests for 0 first.
    return Cookie != NULL && Cookie->MaxAgeExpiry < Cookie_Now();
}

BOOLEAN Cookie_IsExpiresPassed(const HttpCookie* Cookie)
{
    return Cookie != NULL && Cookie->Expires < Cookie_Now();
}

BOOLEAN Cookie_IsExpired(const HttpCookie* Cookie)
{
    if (Cookie == NULL)
        return FALSE;
    // Zero means the attribute was not given. Max-age takes precedence, so a passed Expires is
    // ignored when both are set; a cookie with neither does not expire.
    if (Cookie->MaxAgeExpiry != 0)
        return Cookie_IsMaxAgeExpired(Cookie);
    if (Cookie->Expires != 0)
        return Cookie_IsExpiresPassed(Cookie);
    return FALSE;
}

BOOLEAN Cookie_FormatMaxAge(const HttpCookie* Cookie, AString* Text)
{
    if (Cookie == NULL || Text == NULL)
        return FALSE;
    // Turns the absolute expiry back into remaining seconds, in steps of 100 and negative once
    // passed. An age of 250 s was stored as 3 units and comes out as 300 within the same unit;
    // parsing 300 gives 3 units again.
    LONGLONG Seconds = ((LONGLONG)Cookie->MaxAgeExpiry - Cookie_Now()) * SECONDS_PER_UNIT;
    return AString_Printf(Text, 0xFFFF, "%I64d", Seconds);
}

BOOLEAN Cookie_FormatExpires(const HttpCookie* Cookie, AString* Text)
{
    if (Cookie == NULL || Text == NULL)
        return FALSE;
    LARGE_INTEGER Time;
    // Widening before the multiplication is required, since the product does not fit a LONG. The
    // date can be up to 100 s earlier than the one parsed, because Cookie_SetExpires rounded down.
    Time.QuadPart = (LONGLONG)Cookie->Expires * COOKIE_TIME_UNIT;
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Time, &Fields);
    return HttpDate_Format(&Fields, Text) != 0;
}

BOOLEAN Cookie_PathMatches(const HttpCookie* Cookie, PCSTR RequestPath)
{
    if (Cookie == NULL)
        return FALSE;
    // A cookie without a path, or a request without one, counts as a match.
    if (Cookie->Path.Length == 0 || RequestPath == NULL || RequestPath[0] == 0)
        return TRUE;
    // Prefix test: a path of "/docs" needs at least 5 characters in the request, so "/docs/a"
    // matches and "/do" does not.
    return Str_LengthMax(RequestPath, Cookie->Path.Length) >= Cookie->Path.Length &&
           Str_CompareN(RequestPath, Cookie->Path.Buffer, Cookie->Path.Length, TRUE) == 0;
}

// Not an ordering: 0 is a match, 1 a different name and -1 a missing argument.
LONG Cookie_CompareName(const HttpCookie* Cookie, PCSTR Name)
{
    if (Cookie == NULL || Name == NULL)
        return -1;
    return AnsiStr_EqualStr(&Cookie->Name, Name, TRUE) ? 0 : 1;
}

BOOLEAN Cookie_AppendSeparator(AString* Text)
{
    return AString_Append(Text, "; ", 2);
}

// Consumes the attributes that follow a name=value item and returns how many there were. Cursor is
// left on the first item that is not an attribute, normally the next cookie, so the caller can
// carry on from there.
ULONG Cookie_ParseAttributes(HttpCookie* Cookie, ValueList* Items, PLONG Cursor)
{
    if (Cookie == NULL || Items == NULL || Cursor == NULL)
        return 0;
    ULONG Used = 0;
    for (; *Cursor < Items->Count; (*Cursor)++) {
        // Cursor counts from 0 while ValueList_Get counts from 1.
        Item I = TrimItem(ValueList_Get(Items, *Cursor + 1));
        // Dropping the '$' lets one parser read both forms that Cookie_Format writes, "$path=" and
        // "path=".
        if (I.Length > 0 && I.Text[0] == '$') {
            I.Text++;
            I.Length--;
        }
        AString* Target = NULL;
        ULONG Skip = 0;
        if (HasPrefix(I, "path=", 5))
            Target = &Cookie->Path, Skip = 5;
        else if (HasPrefix(I, "domain=", 7))
            Target = &Cookie->Domain, Skip = 7;
        else if (HasPrefix(I, "comment=", 8))
            Target = &Cookie->Comment, Skip = 8;
        if (Target != NULL) {
            AString Value{};
            // The new value is built before the old one is released, so a failed allocation keeps
            // the old one. A repeated attribute replaces the earlier value.
            if (AString_Assign(&Value, I.Text + Skip, (LONG)(I.Length - Skip))) {
                AString_Free(Target);
                AString_MoveOwned(&Value, Target);
            }
        } else if (HasPrefix(I, "max-age=", 8) || HasPrefix(I, "expires=", 8) || HasPrefix(I, "version=", 8)) {
            // All three prefixes are 8 characters long, so one Skip fits them and the first letter
            // is enough to tell them apart.
            PCHAR Value = ItemText(I, 8);
            if (Value != NULL) {
                if (I.Text[0] == 'm' || I.Text[0] == 'M')
                    Cookie_SetMaxAge(Cookie, ParseNumber(Value));
                else if (I.Text[0] == 'e' || I.Text[0] == 'E')
                    Cookie_SetExpires(Cookie, Value);
                else
                    Cookie->Version = (ULONG)ParseNumber(Value);
                Pool_Free(Value);
            }
        } else if (IsWord(I, "secure", FALSE)) {
            Cookie->Secure = 1;
        } else if (IsWord(I, "HTTPOnly", TRUE)) {
            Cookie->HttpOnly = 1;
        } else {
            // An empty item ends the attributes as well.
            break;
        }
        Used++;
    }
    return Used;
}

// Appends one cookie and returns the number of parts written, 0 if name and value could not be
// written. Name a, value b, path /x and version 1 give "a=b; $version=1; $path=/x" in the request
// form and "a=b; path=/x; version=1" in the stored form, 3 parts each. A failure later on returns
// the parts finished so far.
ULONG Cookie_Format(const HttpCookie* Cookie, AString* Text, BOOLEAN RequestForm)
{
    if (Cookie == NULL || Text == NULL || Cookie->Name.Length == 0)
        return 0;
    // Text may already hold earlier cookies; the separator goes in only then.
    if (Text->Length > 0 && !Cookie_AppendSeparator(Text))
        return 0;
    if (!AString_AppendAString(Text, &Cookie->Name) || !AString_Append(Text, "=", 1) ||
        (Cookie->Value.Length > 0 && !AString_AppendAString(Text, &Cookie->Value)))
        return 0;
    ULONG Parts = 1;
    AString Number{};
    if (RequestForm) {
        if (Cookie->Version != 0) {
            if (!AString_Printf(&Number, 0xFFFF, "%u", Cookie->Version) || !AppendPart(Text, "$version=", &Number)) {
                AString_Free(&Number);
                return Parts;
            }
            AString_Free(&Number);
            Parts++;
        }
        if (Cookie->Path.Length > 0) {
            if (!AppendPart(Text, "$path=", &Cookie->Path))
                return Parts;
            Parts++;
        }
        if (Cookie->Domain.Length > 0) {
            if (!AppendPart(Text, "$domain=", &Cookie->Domain))
                return Parts;
            Parts++;
        }
        return Parts;
    }
    // The stored form uses the spellings Cookie_ParseAttributes recognises, because the text is
    // parsed again whenever a jar is needed.
    if (Cookie->Path.Length > 0) {
        if (!AppendPart(Text, "path=", &Cookie->Path))
            return Parts;
        Parts++;
    }
    if (Cookie->Domain.Length > 0) {
        if (!AppendPart(Text, "domain=", &Cookie->Domain))
            return Parts;
        Parts++;
    }
    if (Cookie->MaxAgeExpiry != 0) {
        BOOLEAN Ok = Cookie_FormatMaxAge(Cookie, &Number) && AppendPart(Text, "max-age=", &Number);
        AString_Free(&Number);
        if (!Ok)
            return Parts;
        Parts++;
    }
    if (Cookie->Expires != 0) {
        BOOLEAN Ok = Cookie_FormatExpires(Cookie, &Number) && AppendPart(Text, "expires=", &Number);
        AString_Free(&Number);
        if (!Ok)
            return Parts;
        Parts++;
    }
    if (Cookie->Secure) {
        // Must stay in lower case: the parser compares this word case-sensitively.
        if (!AppendPart(Text, "secure", NULL))
            return Parts;
        Parts++;
    }
    if (Cookie->HttpOnly) {
        if (!AppendPart(Text, "HTTPOnly", NULL))
            return Parts;
        Parts++;
    }
    if (Cookie->Version != 0) {
        BOOLEAN Ok = AString_Printf(&Number, 0xFFFF, "%u", Cookie->Version) && AppendPart(Text, "version=", &Number);
        AString_Free(&Number);
        if (!Ok)
            return Parts;
        Parts++;
    }
    return Parts;
}

// Returns the size of the whole jar, including cookies it held before. For "a=1; path=/; b=2" the
// loop takes "a=1", Cookie_ParseAttributes moves Cursor past "path=/" and stops at "b=2", which
// becomes the second cookie. Running out of memory ends the loop but keeps the cookies already
// added.
LONG CookieJar_AddFromText(PtrVector* Jar, PCSTR Text)
{
    if (Jar == NULL)
        return 0;
    if (Text == NULL)
        return Jar->Count;
    ValueList* Items = ValueList_New(';', Text);
    if (Items == NULL)
        return Jar->Count;
    LONG Cursor = 0;
    while (Cursor < Items->Count) {
        Item I = TrimItem(ValueList_Get(Items, Cursor + 1));
        Cursor++;
        ULONG Equals = 0;
        while (Equals < I.Length && I.Text[Equals] != '=')
            Equals++;
        // Items without '=' or without a name are skipped. Only the first '=' splits, so "t=a=b"
        // has the value "a=b", and "t=" has an empty value.
        if (Equals == 0 || Equals == I.Length)
            continue;
        HttpCookie* Cookie = Cookie_New();
        if (Cookie == NULL)
            break;
        if (!AString_Assign(&Cookie->Name, I.Text, (LONG)Equals) ||
            !AString_Assign(&Cookie->Value, I.Text + Equals + 1, (LONG)(I.Length - Equals - 1))) {
            DeleteCookie(Cookie);
            break;
        }
        Cookie_ParseAttributes(Cookie, Items, &Cursor);
        // From here the jar owns the cookie; if the add fails, it is still ours to delete.
        if (PtrVector_Add(Jar, Cookie, NULL) != 0) {
            DeleteCookie(Cookie);
            break;
        }
    }
    ValueList_Delete(Items);
    return Jar->Count;
}

PtrVector* CookieJar_NewFromText(PCSTR Text)
{
    PtrVector* Jar = PtrVector_New();
    if (Jar != NULL)
        CookieJar_AddFromText(Jar, Text);
    return Jar;
}

PtrVector* CookieJar_Parse(PCANSI_STRING Text)
{
    AString Copy{};
    // The counted string is copied to get a terminated text for the list parser. A NULL Text or
    // buffer leaves Copy empty and yields an empty jar, while NULL is returned when an allocation
    // fails.
    if (Text != NULL && Text->Buffer != NULL && !AString_AssignAnsi(&Copy, Text))
        return NULL;
    PtrVector* Jar = CookieJar_NewFromText(Copy.Buffer);
    AString_Free(&Copy);
    return Jar;
}

void CookieJar_Delete(PtrVector* Jar)
{
    if (Jar != NULL)
        PtrVector_DeleteWith(&Jar, DeleteCookie);
}

// The jar receives its own copy, so the caller keeps ownership of Cookie.
BOOLEAN CookieJar_AddCopy(PtrVector* Jar, const HttpCookie* Cookie)
{
    if (Jar == NULL || Cookie == NULL)
        return FALSE;
    HttpCookie* Copy = Cookie_New();
    if (Copy == NULL)
        return FALSE;
    if (!Cookie_Copy(Cookie, Copy) || PtrVector_Add(Jar, Copy, NULL) != 0) {
        DeleteCookie(Copy);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN CookieJar_Find(PtrVector* Jar, PCSTR Name, HttpCookie** Cookie, PLONG Position)
{
    // Position is both input and output: start with -1 and pass the last hit back to continue
    // behind it. With names a, b, a, looking for a gives 0, then 2, then FALSE with Position back
    // at -1. The cookie returned still belongs to the jar.
    LONG Start = Position != NULL && *Position >= 0 ? *Position + 1 : 0;
    if (Cookie != NULL)
        *Cookie = NULL;
    if (Position != NULL)
        *Position = -1;
    if (Jar == NULL || Name == NULL)
        return FALSE;
    for (LONG I = Start; I < Jar->Count; I++) {
        HttpCookie* Item = JarItem(Jar, I);
        if (Item != NULL && Cookie_CompareName(Item, Name) == 0) {
            if (Cookie != NULL)
                *Cookie = Item;
            if (Position != NULL)
                *Position = I;
            return TRUE;
        }
    }
    return FALSE;
}

// Check drops expired cookies and those for other paths, and also selects the request form.
// Returns the number of cookies appended.
ULONG CookieJar_FormatHeader(PtrVector* Jar, AString* Text, PCSTR RequestPath, BOOLEAN Check, BOOLEAN Duplicates)
{
    if (Jar == NULL || Text == NULL)
        return 0;
    ULONG Written = 0;
    for (LONG I = 0; I < Jar->Count; I++) {
        HttpCookie* Cookie = JarItem(Jar, I);
        if (Cookie == NULL)
            continue;
        if (Check && (Cookie_IsExpired(Cookie) || !Cookie_PathMatches(Cookie, RequestPath)))
            continue;
        // With Duplicates FALSE each SESSION_COOKIE entry is kept; with TRUE it follows the
        // last-one-wins rule like other names. "VelinUser=a; x=1; VelinUser=b; x=2" gives
        // "VelinUser=a; VelinUser=b; x=2" for FALSE and "VelinUser=b; x=2" for TRUE.
        BOOLEAN KeepAll = !Duplicates && Cookie_CompareName(Cookie, SESSION_COOKIE) == 0;
        if (!KeepAll && HasLaterName(Jar, I, Cookie))
            continue;
        if (Cookie_Format(Cookie, Text, Check) > 0)
            Written++;
    }
    return Written;
}

void CookieText_Clear(AString* Text)
{
    AString_Free(Text);
}

void CookieJar_FormatAll(AString* Text, PtrVector* Jar)
{
    if (Text == NULL)
        return;
    CookieText_Clear(Text);
    // Without Check, expired cookies stay in the text and their attributes are written in the
    // stored form. A NULL jar leaves Text empty.
    CookieJar_FormatHeader(Jar, Text, NULL, FALSE, TRUE);
}

ULONG CookieJar_HeaderForPath(PCANSI_STRING CookieText, PCSTR RequestPath, AString* Text, BOOLEAN Duplicates)
{
    if (Text == NULL)
        return 0;
    // Initialised without being freed, so Text must not own a string on entry. It is a valid empty
    // string on the early returns below.
    AString_Init(Text);
    if (CookieText == NULL || CookieText->Length == 0)
        return 0;
    PtrVector* Jar = CookieJar_Parse(CookieText);
    if (Jar == NULL)
        return 0;
    ULONG Count = CookieJar_FormatHeader(Jar, Text, RequestPath, TRUE, Duplicates);
    CookieJar_Delete(Jar);
    return Count;
}

// Returns the Value pointer it was given, found or not, and leaves its content alone when the name
// is missing. Value must be initialised, since its old content is freed. An expired cookie still
// delivers its value; only *Expired tells.
AString* CookieJar_GetValue(PCANSI_STRING CookieText, PCSTR Name, AString* Value, PBOOLEAN Expired)
{
    if (Expired != NULL)
        *Expired = FALSE;
    if (Value == NULL || CookieText == NULL || CookieText->Length == 0 || Name == NULL)
        return Value;
    PtrVector* Jar = CookieJar_Parse(CookieText);
    HttpCookie* Cookie;
    // Without a Position the search starts at the front, so the first entry of that name is used.
    if (Jar != NULL && CookieJar_Find(Jar, Name, &Cookie, NULL)) {
        AString Copy{};
        // The value has to be copied because the cookie goes away with the jar below.
        if (AString_AssignAnsi(&Copy, &Cookie->Value)) {
            AString_Free(Value);
            AString_MoveOwned(&Copy, Value);
        }
        if (Expired != NULL)
            *Expired = Cookie_IsExpired(Cookie);
    }
    CookieJar_Delete(Jar);
    return Value;
}

// Unlike CookieJar_GetValue, an expired cookie counts as absent here. A result of 0 can therefore
// mean missing, expired, empty or out of memory.
ULONG CookieJar_GetValueLength(PCANSI_STRING CookieText, PCSTR Name)
{
    if (CookieText == NULL || CookieText->Length == 0 || Name == NULL)
        return 0;
    PtrVector* Jar = CookieJar_Parse(CookieText);
    HttpCookie* Cookie;
    ULONG Length = 0;
    if (Jar != NULL && CookieJar_Find(Jar, Name, &Cookie, NULL) && !Cookie_IsExpired(Cookie))
        Length = Cookie->Value.Length;
    CookieJar_Delete(Jar);
    return Length;
}
