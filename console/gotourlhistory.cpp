/*
 * Turns numbered registry values into combo box entries and back. Load joins each stored address
 * with its title; Add writes the list back as bare addresses with the typed one at the front, and
 * leaves the titles alone, as they are kept apart under the address. Count bounds what is read, so
 * values past it may remain in the key.
 */
#include "console/gotourlhistory.h"

#include "support/productkeys.h"
#include "support/texthelpers.h"

#include <algorithm>

namespace {

constexpr DWORD AddressChars = 256;
constexpr DWORD TitleChars = 128;
constexpr size_t EntryChars = 255;
constexpr int WindowTextChars = 512;
constexpr DWORD DefaultMaxCount = 20;

std::u16string Trim(const std::u16string& Text, const char16_t* Characters)
{
    size_t First = Text.find_first_not_of(Characters);
    if (First == std::u16string::npos)
        return std::u16string();
    // For "  a b " and a blank, First is 2 and the last kept character is at 4, so 4 - 2 + 1 = 3
    // characters remain. Text made only of such characters has already returned empty.
    return Text.substr(First, Text.find_last_not_of(Characters) - First + 1);
}

// The address an entry saves as: the text after its first "@", cut at its query.
std::u16string SavedAddress(const std::u16string& Entry)
{
    size_t At = Entry.find(u'@');
    return GotoUrlCutAtQuery(At == std::u16string::npos ? Entry : Entry.substr(At + 1));
}

}

std::u16string GotoUrlValueName(DWORD N) { return Utf8_ToWide("URL-" + std::to_string(N)); }

std::u16string GotoUrlCutAtQuery(std::u16string Address)
{
    size_t Query = Address.find(u'?');
    if (Query != std::u16string::npos)
        Address.resize(Query);
    return Address;
}

std::u16string GotoUrlAddress(DWORD N)
{
    PreferencesKey Key(u"GotoUrl");
    WCHAR Buffer[AddressChars] = {};
    Key.QueryStringOrEmpty(GotoUrlValueName(N).c_str(), AddressChars, Buffer);
    return GotoUrlCutAtQuery(Buffer);
}

std::u16string GotoUrlTitle(const std::u16string& Address)
{
    // An empty name would read the key's default value.
    if (Address.empty())
        return Address;
    PreferencesKey Names(u"GotoUrl\\NameMaps");
    WCHAR Buffer[TitleChars] = {};
    Names.QueryStringOrEmpty(Address.c_str(), TitleChars, Buffer);
    return Buffer;
}

void GetWindowTextString(HWND Window, std::u16string& Out)
{
    WCHAR Buffer[WindowTextChars] = {};
    GetWindowTextW(Window, Buffer, WindowTextChars);
    Out = Buffer;
}

int ParseGotoUrlEntry(std::u16string& Text, std::u16string* Title)
{
    if (Text.find(u"://") == std::u16string::npos)
        return 0;
    size_t At = Text.find(u'@');
    // The blanks go first, as one after the closing quote would shield it: "'Plan' " becomes
    // "'Plan'" and then "Plan". The title is taken before Text is overwritten below.
    if (Title != NULL)
        *Title = At == std::u16string::npos ? std::u16string() : Trim(Trim(Text.substr(0, At), u" "), u"'");
    Text = GotoUrlCutAtQuery(Trim(At == std::u16string::npos ? Text : Text.substr(At + 1), u" "));
    return 1;
}

int GotoUrlHistory::Load(HWND Combo)
{
    DWORD Count = PreferencesKey(u"GotoUrl").QueryDword(u"Count", 0);
    int Added = 0;
    for (DWORD N = 0; N < Count; N++) {
        std::u16string Address = GotoUrlAddress(N), Title = GotoUrlTitle(Address);
        std::u16string Entry = Title.empty() ? Address : u"'" + Title + u"' @" + Address;
        if (Entry.size() > EntryChars)
            Entry.resize(EntryChars);
        LRESULT Index = SendMessageW(Combo, CB_ADDSTRING, 0, (LPARAM)Entry.c_str());
        // CB_ERR and CB_ERRSPACE are negative; the entries added so far stay.
        if (Index < 0)
            break;
        if (N == 0)
            SetWindowTextW(Combo, Entry.c_str());
        Added++;
    }
    SendMessageW(Combo, CB_SETCURSEL, 0, 0);
    return Added;
}

DWORD GotoUrlHistory::Add(HWND Combo)
{
    LRESULT Listed = SendMessageW(Combo, CB_GETCOUNT, 0, 0);
    if (Listed < 0)
        return 0;
    PreferencesKey Key(u"GotoUrl");
    DWORD MaxCount = PreferencesKey(u"GotoUrl").QueryDword(u"MaxCount", DefaultMaxCount);
    // One place is left for the typed address: MaxCount 5 with 10 listed carries 4. A MaxCount of
    // 0, or one that is negative as an int, carries at most 19.
    DWORD Carried = std::min<DWORD>((int)MaxCount < 1 ? DefaultMaxCount - 1 : MaxCount - 1, (DWORD)Listed);
    std::u16string Typed;
    GetWindowTextString(Combo, Typed);
    DWORD Next = 0;
    if (!Typed.empty()) {
        // Reduced before the loop so that it compares with the stored form of the listed entries.
        Typed = SavedAddress(Typed);
        Key.SetString(Typed.c_str(), GotoUrlValueName(Next++).c_str());
    }
    for (DWORD i = 0; i < Carried; i++) {
        LRESULT Length = SendMessageW(Combo, CB_GETLBTEXTLEN, i, 0);
        if (Length <= 0)
            continue;
        std::u16string Entry((size_t)Length + 1, u'\0');
        SendMessageW(Combo, CB_GETLBTEXT, i, (LPARAM)Entry.data());
        Entry.resize(wcslen(Entry.c_str()));
        std::u16string Address = SavedAddress(Entry);
        // The typed address is already the first value, so picking an old entry moves it to the
        // front instead of listing it twice. Next does not advance for a skipped entry, which
        // leaves no gap in the numbers.
        if (Address != Typed)
            Key.SetString(Address.c_str(), GotoUrlValueName(Next++).c_str());
    }
    // Written last, once the values it counts are in place.
    Key.SetDword(u"Count", Next);
    return Next;
}

void GotoUrlHistory::Clear() { PreferencesKey(u"GotoUrl").SetDword(u"Count", 0); }
