/*
 * Small readers for server items, shared by the shell commands, that turn interface calls into
 * plain values: type, dates and server. A date takes two steps, first into a SYSTEMTIME and then
 * into text in the user's locale.
 */
#include "shellext/itemhelpers.h"

#include "support/comerror.h"
#include "support/comptr.h"

#include "win32/win32nls.h"

namespace {

// The item's dates are read with these Options and left with the second.
constexpr LONG OptionsReadDates = (LONG)0x80000010;
constexpr LONG OptionsAfterDates = 0x40000010;
constexpr int DateTimeChars = 128;

HRESULT ReadDate(IItemObj* item, HRESULT (IItemObj::*get)(DATE*), SYSTEMTIME* time)
{
    item->put_Options(OptionsReadDates);
    DATE Date = 0;
    HRESULT Hr = (item->*get)(&Date);
    // Put back before Hr is tested, so a failed read does not leave the item with the date
    // options.
    item->put_Options(OptionsAfterDates);
    if (FAILED(Hr))
        return Hr;
    return VariantTimeToSystemTime(Date, time) ? S_OK : E_FAIL;
}

}  // namespace

LONG GetItemTypeNum(IItemObj* item)
{
    LONG Type = 0;
    return SUCCEEDED(item->get_TypeNum(&Type)) ? Type : 0;
}

// A base type that cannot be read gives FALSE, and CmdShowHandle then ends with E_FAIL.
BOOL IsCollectionOrWorkspace(IItemObj* item)
{
    LONG Base = 0;
    return SUCCEEDED(item->get_BaseTypeNum(&Base)) && (Base == 2 || Base == 20);
}

HRESULT ReadModifiedDate(IItemObj* item, SYSTEMTIME* time) { return ReadDate(item, &IItemObj::get_TimeModified, time); }

HRESULT ReadCreatedDate(IItemObj* item, SYSTEMTIME* time) { return ReadDate(item, &IItemObj::get_TimeCreated, time); }

int FormatDateTime(const SYSTEMTIME& time, std::u16string& text)
{
    WCHAR Buffer[DateTimeChars] = {};
    int Date = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, NULL, Buffer, DateTimeChars);
    if (Date <= 0 || Date >= DateTimeChars - 1)
        return 0;
    // Date counts the closing null, so this turns it into the space before the time. "1/2/2024"
    // gives 9: index 8 becomes the space and the time starts at index 9.
    Buffer[Date - 1] = u' ';
    int Time = GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, NULL, Buffer + Date, DateTimeChars - Date);
    if (Time <= 0)
        return 0;
    text = Buffer;
    return 1;
}

HRESULT GetItemServer(IItemObj* item, IServer** server)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(server));
    LvComPtr<IDispatch> Object;
    LV_RETURN_IF_FAILED(item->get_Server(Object.Put()));
    // The call can succeed and still give no object, which must not reach QueryInterface.
    LV_RETURN_HR_IF_NULL(E_FAIL, Object.Get());
    return Object->QueryInterface(IID_IServer, (void**)server);
}
