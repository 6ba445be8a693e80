// The logged-on user's data after a logon: the server's answers kept as
// the map's "UserInfo" collection, with the display-name options, and the
// notice of a password that expires soon.
#include "servermap/gateway.h"
#include "servermap/mapalerts.h"
#include "servermap/mapcustomprops.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/wstring.h"
#include "win32/win32nls.h"

#include <ctime>
#include <string>

namespace {

// Type marks for a stored text. StoreValue ORs them into the property's flags, so a reader can
// tell the number 1 from the boolean "1", which are the same text.
constexpr LONG FlagsNumber = 0x10000;
constexpr LONG FlagsBoolean = 0x20000;
constexpr LONG FlagsDate = 0x40000;
// Tested against the caller's flags word, not a property's flags, so sharing its number with
// FlagsBoolean causes no clash.
constexpr DWORD NoExpiryNotice = 0x20000;
constexpr DWORD TaskUserInfoStored = 0x2;
constexpr DWORD SeparatorChars = 80;

// The stored text of a value and the flags it adds; FALSE for a type that
// is not stored.
BOOL StoredText(const VARIANT& value, std::u16string& text, LONG& flags)
{
    flags = 0;
    switch (value.vt) {
    case VT_BSTR:
        // A NULL BSTR is by convention an empty string, so it is stored as empty text and not
        // refused.
        text = value.bstrVal != NULL ? value.bstrVal : u"";
        return TRUE;
    case VT_I4: {
        std::string Number = std::to_string(value.lVal);
        text.assign(Number.begin(), Number.end());
        flags = FlagsNumber;
        return TRUE;
    }
    case VT_DATE: {
        flags = FlagsDate;
        text.clear();
        SYSTEMTIME Time;
        // No date, or one that does not convert, is stored as empty text that still carries the
        // date mark.
        if (value.date == 0 || !VariantTimeToSystemTime(value.date, &Time))
            return TRUE;
        WString Text;
        // The layout is fixed and ignores the user's locale: 5 March 2024, 14:07:09 becomes
        // "03/05/2024-14:07:09". No time zone is applied.
        Text.Format(u"%02d/%02d/%04d-%02d:%02d:%02d", Time.wMonth, Time.wDay, Time.wYear, Time.wHour, Time.wMinute,
                    Time.wSecond);
        text = Text.GetText() != NULL ? Text.GetText() : u"";
        return TRUE;
    }
    case VT_BOOL:
        text = value.boolVal != VARIANT_FALSE ? u"1" : u"0";
        flags = FlagsBoolean;
        return TRUE;
    default:
        return FALSE;
    }
}

// The property of the id set to the value; S_FALSE when the value's type
// is not stored or the property can be neither found nor added.
HRESULT StoreValue(IPropCollection* collection, const WCHAR* id, const VARIANT& value)
{
    std::u16string Text;
    LONG Marks = 0;
    if (!StoredText(value, Text, Marks))
        return S_FALSE;
    LvComPtr<ICustomProp> Prop;
    if (MapCustomProps_FindOrAdd(collection, id, Prop.Put()) != S_OK)
        return S_FALSE;
    // The result of writing the text is what the caller gets; the flag calls below do not change
    // it.
    HRESULT Hr = MapCustomProps_PutText(Prop.Get(), Text.c_str());
    // Bits already on the property are kept and the type mark is added. A string has no mark, so
    // its property's flags are not touched here.
    if (Marks != 0) {
        LONG Flags = 0;
        Prop->get_Flags(&Flags);
        Prop->put_Flags(Flags | Marks);
    }
    return Hr;
}

// A custom property of the user's item as the server answered it.
bool ReadCustom(IItemObj* user, const WCHAR* name, LONG type, VARIANT& out)
{
    // The variant is initialised without being cleared, so the caller must have released any
    // string it held from an earlier read.
    VariantInit(&out);
    LvBstr Name(name);
    // A successful call is not enough: an empty or error variant also counts as no answer.
    return Name.Get() != NULL && SUCCEEDED(user->get_CustomProp(Name.Get(), type, &out)) && out.vt != VT_EMPTY &&
           out.vt != VT_ERROR;
}

// "UserDisplayName.OptionFlags" as the last name's flags, and with bit 2
// the separator as its name.
void ApplyDisplayNameOptions(IPropCollection* collection)
{
    LVClientRegistryKey Key(u"LvKvt\\RootFolder");
    DWORD Options = Key.QueryDword(u"UserDisplayName.OptionFlags", 0);
    LvBstr Id(u"last_name");
    LvComPtr<ICustomProp> Prop;
    // With no options set, both the flags and the name of last_name stay as they are. The property
    // must already be in the collection, which is why this runs after last_name is stored.
    if (Options == 0 || collection->Find(Id.Get(), Prop.Put()) != S_OK || !Prop)
        return;
    // Replaces the flags outright, where StoreValue only adds bits. Options 1 sets flags 1 and
    // leaves the name alone; options 3 sets flags 3 and goes on to the separator.
    Prop->put_Flags((LONG)Options);
    if (!(Options & 0x2))
        return;
    WCHAR Separator[SeparatorChars + 1] = {};
    Key.QueryStringOrEmpty(u"UserDisplayName.Separator", SeparatorChars, Separator);
    Separator[SeparatorChars] = 0;
    LvBstr Name(Separator);
    Prop->put_Name(Name.Get());
}

// Seconds since 1970 of a UTC date; 0 for none.
LONGLONG CalendarTime(DATE date, FILETIME& fileTime)
{
    SYSTEMTIME Time;
    if (date == 0 || !VariantTimeToSystemTime(date, &Time) || !SystemTimeToFileTime(&Time, &fileTime))
        return 0;
    // A FILETIME counts 100-nanosecond ticks from 1601, and 11644473600 seconds lie between 1601
    // and 1970. For example, 116444736010000000 ticks are 11644473601 seconds, which gives 1.
    ULONGLONG Ticks = ((ULONGLONG)fileTime.dwHighDateTime << 32) | fileTime.dwLowDateTime;
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

// The console's notice of a password that expires within the set days.
void NoticeExpiry(const VARIANT& expiry)
{
    DWORD Days = LVClientRegistryKey(u"LvKvt\\Settings").QueryDword(u"PswdExpiryNotifDays", 7);
    if (Days == 0 || expiry.vt != VT_DATE)
        return;
    FILETIME Utc;
    LONGLONG Expires = CalendarTime(expiry.date, Utc);
    LONGLONG Now = (LONGLONG)time(nullptr);
    // A missing date arrives as 0 and leaves here as already expired, before Utc is used. With 7
    // days the limit is 604800 seconds: exactly that far ahead still gives the notice, one second
    // more does not. Days is widened before the multiplication so a large setting cannot overflow
    // 32 bits.
    if (Expires <= Now || Expires - Now > (LONGLONG)Days * 86400)
        return;
    FILETIME Local;
    SYSTEMTIME Time;
    // The expiry is compared in UTC but shown in the user's local time.
    if (!FileTimeToLocalFileTime(&Utc, &Local) || !FileTimeToSystemTime(&Local, &Time))
        return;
    WCHAR Date[64] = {}, Clock[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &Time, NULL, Date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &Time, NULL, Clock, 64);
    std::u16string When = std::u16string(Date) + u" " + Clock;
    WString Format, Text, Caption;
    Format.LoadModuleResourceText(5546);
    Caption.LoadModuleResourceText(5545);
    // Without the format text there is nothing to show; a missing caption does not stop the
    // notice.
    if (Format.GetText() == NULL)
        return;
    Text.Format(Format.GetText(), When.c_str());
    LvAlertConsole(Text.GetText(), Caption.GetText());
}

}  // namespace

HRESULT CServer::UpdateUserInformation(CGateway& session, DWORD flags)
{
    if (Options & ServerOptServerItem)
        return S_FALSE;
    LvComPtr<IDispatch> Found;
    HRESULT Hr = session.GetUserInfo(flags, Found.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IItemObj> User;
    // A call that succeeds without handing over a usable item is still an error.
    if (Found.Get() == NULL || FAILED(Found->QueryInterface(IID_IItemObj, User.PutVoid())))
        return E_UNEXPECTED;
    return StoreUserInformation(User.Get(), flags);
}

HRESULT CServer::StoreUserInformation(IItemObj* user, DWORD flags)
{
    LvComPtr<IPropCollection> Collection;
    HRESULT Hr = MapCustomProps_Open(GetIServer(), u"UserInfo", Collection.Put());
    if (FAILED(Hr))
        return Hr;

    const struct {
        const WCHAR* Name;
        LONG Type;
    } Texts[] = {{u"first_name", 1}, {u"last_name", 1}, {u"email", 9}, {u"phone", 1}, {u"mailstop", 1}};
    VARIANT Value;
    for (const auto& Row : Texts) {
        // A value the server did not answer is skipped, so text stored earlier under that name is
        // not overwritten.
        if (ReadCustom(user, Row.Name, Row.Type, Value))
            StoreValue(Collection.Get(), Row.Name, Value);
        VariantClear(&Value);
        if (wcscmp(Row.Name, u"last_name") == 0)
            ApplyDisplayNameOptions(Collection.Get());
    }
    VariantInit(&Value);
    // The date is written straight into the variant, and the type is set only after success, so a
    // failed call leaves the variant empty.
    if (SUCCEEDED(user->get_TimeCreated(&Value.date))) {
        Value.vt = VT_DATE;
        StoreValue(Collection.Get(), u"create_date", Value);
    }
    if (ReadCustom(user, u"passwordExpiration", 8, Value)) {
        StoreValue(Collection.Get(), u"passwordExpiration", Value);
        if (!(flags & NoExpiryNotice))
            NoticeExpiry(Value);
    }
    VariantClear(&Value);
    if (ReadCustom(user, u"getrmrole", 1, Value)) {
        // "isrmcontributor" gives can_classify 1 and can_declare 0; any other non-empty role gives
        // 1 for both, and an empty one 0 for both. Without an answer neither property is touched.
        std::u16string Role = Value.vt == VT_BSTR && Value.bstrVal != NULL ? Value.bstrVal : u"";
        VARIANT Switch;
        VariantInit(&Switch);
        Switch.vt = VT_BOOL;
        Switch.boolVal = Role.empty() ? VARIANT_FALSE : VARIANT_TRUE;
        StoreValue(Collection.Get(), u"can_classify", Switch);
        Switch.boolVal = !Role.empty() && _wcsicmp(Role.c_str(), u"isrmcontributor") != 0 ? VARIANT_TRUE
                                                                                           : VARIANT_FALSE;
        StoreValue(Collection.Get(), u"can_declare", Switch);
    }
    VariantClear(&Value);
    if (ReadCustom(user, u"getclassificationdatalist", 1, Value))
        StoreValue(Collection.Get(), u"getclassificationdatalist", Value);
    VariantClear(&Value);

    LONG Saved = 0;
    // The stored bit is set only once the collection has been saved; a failed save still returns
    // S_OK.
    if (SUCCEEDED(Collection->Save(&Saved)))
        TaskControlFlags |= TaskUserInfoStored;
    return S_OK;
}
