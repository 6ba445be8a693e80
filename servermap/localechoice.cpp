/*
 * Picks the entry of a server's locale list that suits the user. The language id comes from the
 * client's settings or, when that is 0, from the version information of SdkLocale.dll; Windows
 * turns it into ISO language and country names. These are compared with list names of the form
 * language_COUNTRY.
 */
#include "servermap/localechoice.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "outside.h"
#include "support/variantholder.h"
#include "win32/win32nls.h"

#include <string>

namespace {

// An ISO name of the id; "" when Windows knows none.
std::u16string IsoName(LCID id, DWORD type)
{
    // Four characters hold a three-letter ISO code and its terminator.
    WCHAR Text[4] = {};
    return GetLocaleInfoW(id, type, Text, 4) > 0 ? Text : u"";
}

// Stops at the first character that is not a hex digit, so a short or empty text gives the value
// read so far, or 0. "0407" gives 0x407, which is 1031.
unsigned HexValue(const WCHAR* text, int digits)
{
    unsigned Value = 0;
    for (int i = 0; i < digits && text[i] != 0; i++) {
        WCHAR C = text[i];
        int Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10
                  : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
        if (Digit < 0)
            break;
        Value = Value * 16 + (unsigned)Digit;
    }
    return Value;
}

}  // namespace

LANGID SatelliteLanguage()
{
    WCHAR Path[MAX_PATH + 16] = {};
    DWORD Length = GetModuleFileNameW(LvsupModuleCore.ModuleInstance, Path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off.
    if (Length == 0 || Length >= MAX_PATH)
        return 9;    // no folder to look in
    // Cuts the path back to its folder and keeps the last separator, so the file name can follow
    // directly.
    while (Length > 0 && Path[Length - 1] != u'\\' && Path[Length - 1] != u'/')
        Length--;
    const WCHAR Name[] = u"SdkLocale.dll";
    // The count includes the terminator; the 16 extra characters of Path leave room for the 14
    // copied here.
    for (size_t i = 0; i < sizeof Name / sizeof Name[0]; i++)
        Path[Length + i] = Name[i];
    if (GetFileAttributesW(Path) == INVALID_FILE_ATTRIBUTES)
        return 9;
    LvComPtr<IUtilityObject> Utility;
    if (FAILED(CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IUtilityObject,
                                Utility.PutVoid())))
        return 0;
    LvBstr File(Path);
    LvVariant Query, Size, Text;
    Query.Value.vt = VT_BSTR;
    Query.Value.bstrVal = SysAllocString(u"\\VarFileInfo\\Translation");
    LANGID Language = 0;
    if (File.Get() != NULL && Query.Value.bstrVal != NULL &&
        Utility->QueryVersionInfo(File.Get(), Query.Value, Size.Get(), Text.Get()) == S_OK && Text.Value.vt == VT_BSTR &&
        Text.Value.bstrVal != NULL)
        Language = (LANGID)HexValue(Text.Value.bstrVal, 4);
    return Language;
}

int ChooseUserLocale(const std::vector<LVSERVERMAPPROP_LOCALES::Locale>& locales)
{
    LVClientRegistryKey Settings(u"LvOstra\\Settings");
    LANGID Id = (LANGID)Settings.QueryDword(u"LangId", 0);
    if (Id == 0)
        Id = SatelliteLanguage();
    std::u16string Language = IsoName(Id, LOCALE_SISO639LANGNAME);
    // The stored tag helps only when Windows has no ISO name for the id.
    if (Language.empty()) {
        WCHAR Tag[4] = {};
        Settings.QueryStringOrEmpty(u"LangTag", 4, Tag);
        Language = Tag;
    }
    if (Language.empty())
        return -1;
    std::u16string Country = IsoName(Id, LOCALE_SISO3166CTRYNAME);
    if (Country.empty())
        Country = IsoName(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME);
    int Remembered = -1;
    for (size_t i = 0; i < locales.size(); i++) {
        std::u16string Name = locales[i].Name.substr(0, 40);
        size_t Underscore = Name.find(u'_');
        // Without an underscore the position is npos, so Part is the whole name and Rest is empty.
        std::u16string Part = Name.substr(0, Underscore);
        std::u16string Rest = Underscore == std::u16string::npos ? u"" : Name.substr(Underscore + 1);
        if (_wcsicmp(Part.c_str(), Language.c_str()) != 0)
            continue;
        if (_wcsicmp(Rest.c_str(), Country.c_str()) == 0)
            return (int)i;
        // The first entry of the language is kept until one without a country replaces it. For de
        // and AT, the list en_US, de_DE, de, de_CH remembers 1, then 2, and returns 2; a de_AT
        // anywhere would be returned at once.
        if (Remembered < 0 || Rest.empty())
            Remembered = (int)i;
    }
    return Remembered;
}
