// Display values: texts that hosts show for an item and that the server
// does not hold (a file's type, its size in KB, event dates in the user's
// locale), and the text form every value of Prop takes.
#include "items/itemcustom.h"
#include "items/itemdisplay.h"
#include "items/itemfields.h"
#include "items/itemobj.h"

#include "support/comptr.h"
#include "support/contenttype.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"
#include "support/variantholder.h"

#include "win32/win32nls.h"

#include <cstdio>
#include <string>

namespace {
// The library's texts (string table ids in the comments).
const char16_t TextFile[] = u"Datei";                                  // 6799
// The placeholders in these texts are replaced by Formatted, not by printf, so each text may hold
// one "%s" or "%d" and no other format codes have an effect.
const char16_t TextFileOfType[] = u"%s-Datei";                         // 6819
const char16_t TextKilobytes[] = u"%d KB";                             // 6820
const char16_t TextObjects[] = u"%d Objekt(e)";                        // 6821
const char16_t TextYes[] = u"Ja";                                      // 6822
const char16_t TextNo[] = u"Nein";                                     // 6823
// The leading blank belongs to the text, as it is appended directly to the file type.
const char16_t TextCustomDocument[] = u" (Benutzerdefinierte Datei)";  // 6849

// Dates shown as such lie strictly between 1979-12-01 and 2375-03-31.
constexpr double FirstShownDate = 29190.0;
// Both limits are exclusive; FormatAsText shows an empty text for dates on or outside them.
constexpr double LastShownDate = 173581.0;
// The largest positive LONG. A length with this value makes MediaSize look for the exact size,
// which is held as text in the item's info block.
constexpr DWORD ExactLengthMark = 0x7FFFFFFF;

// Looked up with a lower-cased type and an exact comparison, so each Mime here has to be in lower
// case. The first matching row wins.
const struct {
    const char16_t* Mime;
    const char16_t* Description;
} MimeDescriptions[] = {
    {u"text/plain", u"Text"},
    {u"text/html", u"HTML"},
    {u"text/xml", u"XML"},
    {u"application/rtf", u"Rich text format"},
    {u"application/msword", u"MS Word"},
    {u"application/vnd.openxmlformats-officedocument.wordprocessingml.document", u"MS Word 2007"},
    {u"application/ms-excel", u"MS Excel"},
    {u"application/x-msexcel", u"MS Excel"},
    {u"application/vnd.ms-excel", u"MS Excel"},
    {u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", u"MS Excel 2007"},
    {u"application/ms-powerpoint", u"MS PowerPoint"},
    {u"application/x-mspowerpoint", u"MS PowerPoint"},
    {u"application/vnd.ms-powerpoint", u"MS PowerPoint"},
    {u"application/vnd.openxmlformats-officedocument.presentationml.presentation", u"MS PowerPoint 2007"},
    {u"application/ms-officebinder", u"MS Binder"},
    {u"application/ms-project", u"MS Project"},
    {u"application/mswrite", u"MS Write"},
    {u"application/vnd.wordperfect", u"WordPerfect"},
    {u"application/vnd.quattro-pro", u"QPW"},
    {u"application/vnd.corel-presentations", u"Presentations"},
    {u"application/vnd.lotus-wordpro", u"Lotus Word Pro"},
    {u"application/vnd.lotus-freelance", u"FREELANCE"},
    {u"application/vnd.visio", u"Visio"},
    {u"application/vnd.rurarivod.vellum", u"Vellum Document"},
    {u"application/vnd.rurarivod.vellum.binder", u"Vellum Document"},
    {u"application/postscript", u"PostScript"},
    {u"image/jpeg", u"JPEG Image"},
    {u"image/png", u"PNG Image"},
    {u"image/tiff", u"Tiff"},
    {u"image/gif", u"Gif"},
    {u"image/bmp", u"Windows bitmap"},
    {u"image/vnd.dwg", u"AutoCad Drawing"},
    {u"application/pdf", u"Adobe Acrobat Document"},
};

// Used when a content type is known but has no description above. Extensions are in lower case and
// without the dot.
const struct {
    const char16_t* Extension;
    const char16_t* Name;
} FixedTypeNames[] = {
    {u"rft", u"DCA RFT"}, {u"pcx", u"PCX"}, {u"cgm", u"CGM"}, {u"pcl", u"PCL"}, {u"exe", u"Executable"},
    {u"dll", u"System Extension File"},
};

// Changes the letters A to Z alone and does not depend on the locale; umlauts stay as they are.
std::u16string Lower(std::u16string Text)
{
    for (char16_t& C : Text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return Text;
}

std::u16string Upper(std::u16string Text)
{
    for (char16_t& C : Text)
        if (C >= u'a' && C <= u'z')
            C = (char16_t)(C - u'a' + u'A');
    return Text;
}

// Replaces the first "%s" and does not scan the inserted text, so percent signs in Text stay as
// they are. A format without the placeholder comes back unchanged.
std::u16string Formatted(const char16_t* Format, const std::u16string& Text)
{
    std::u16string Out = Format;
    size_t At = Out.find(u"%s");
    return At == std::u16string::npos ? Out : Out.replace(At, 2, Text);
}

std::u16string Formatted(const char16_t* Format, long long Number)
{
    std::u16string Out = Format;
    size_t At = Out.find(u"%d");
    std::string Digits = std::to_string(Number);
    // The digits and the minus sign are ASCII, so widening them one by one is enough.
    return At == std::u16string::npos ? Out : Out.replace(At, 2, std::u16string(Digits.begin(), Digits.end()));
}

// Does not free what Out held, so it must come in without content. The type is set after the
// allocation succeeds. Hr lets a caller return S_FALSE along with an empty text.
HRESULT SetText(VARIANT* Out, const std::u16string& Text, HRESULT Hr = S_OK)
{
    Out->bstrVal = SysAllocStringLen(Text.data(), (UINT)Text.size());
    if (Out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    Out->vt = VT_BSTR;
    return Hr;
}

std::u16string Stored(CItemObj* Item, DWORD Id)
{
    WString Text;
    GetStringProp(Item, Id, Text);
    // A null text becomes an empty string, so callers can search and cut the result without a
    // check.
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

// The short date, a blank and the time without seconds, in the user's locale.
std::u16string LocaleDateTime(const SYSTEMTIME& St, bool WithTime)
{
    // Zeroed buffers give an empty text if a formatting call fails.
    WCHAR Date[128] = {}, Time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &St, NULL, Date, 128);
    if (!WithTime)
        return Date;
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &St, NULL, Time, 64);
    return std::u16string(Date) + u" " + Time;
}

HRESULT ReadCustomNumber(CItemObj* Item, const char16_t* Name, int Type, LONG& Out)
{
    LvVariant V;
    HRESULT Hr = GetCustomProp(Item, 0, (DWORD)Type, Name, V.Get());
    // Out is left alone on S_FALSE, so callers either preset it or check the result before using
    // it.
    if (Hr != S_OK || (V.Value.vt != VT_I4 && V.Value.vt != VT_BOOL))
        return S_FALSE;
    // VARIANT_TRUE is -1, so a boolean is turned into 1 or 0 here.
    Out = V.Value.vt == VT_I4 ? V.Value.lVal : (V.Value.boolVal != 0 ? 1 : 0);
    return S_OK;
}

// The item an IDispatch of a related object answers by name.
HRESULT RelatedProperty(IDispatch* Object, const std::u16string& Name, VARIANT* Out)
{
    HRESULT Hr = Dispatch_GetProperty(Object, Name.c_str(), VT_EMPTY, Out);
    // Takes over the caller's reference and releases it whether or not the read succeeded; the
    // caller must not use Object afterwards.
    Object->Release();
    return Hr;
}
}

const WCHAR* LvMimeTypeDescription(const WCHAR* mimeType)
{
    // The result points to constant text and is never null: an empty text stands for a null or
    // unknown type, and the caller must not free it.
    if (mimeType == NULL)
        return u"";
    std::u16string Wanted = Lower(mimeType);
    for (const auto& Row : MimeDescriptions)
        if (Wanted == Row.Mime)
            return Row.Description;
    return u"";
}

std::u16string LvFileTypeName(const WCHAR* path)
{
    std::u16string Path = path != NULL ? path : u"";
    size_t Slash = Path.rfind(u'\\');
    std::u16string File = Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
    size_t Dot = File.rfind(u'.');
    std::u16string Extension;
    // A last dot with a blank anywhere after it does not start an extension, so "v1. draft" has
    // none. Folder names were cut off before, so a dot in them does not count.
    if (Dot != std::u16string::npos && File.find(u' ', Dot) == std::u16string::npos)
        Extension = File.substr(Dot + 1);
    // This is the case of the pattern "*.*".
    if (Extension == u"*")
        return u"All files";
    WCHAR Mime[128] = {};
    LvGetContentTypeOfFile(File.c_str(), Mime, 128);
    // Without a content type the extension itself is the name, in capitals: "abc" gives "ABC".
    if (Mime[0] == 0)
        return Upper(Extension);
    std::u16string Description = LvMimeTypeDescription(Mime);
    if (!Description.empty())
        return Description.substr(0, 79);
    // If no row matches either, the extension is returned as it was written.
    for (const auto& Row : FixedTypeNames)
        if (Lower(Extension) == Row.Extension)
            return Row.Name;
    return Extension;
}

HRESULT FormatAsText(VARIANT* value, VARTYPE requested)
{
    if (value->vt == requested || requested == VT_EMPTY)
        return S_OK;
    // Other target types go to the system's conversion. The cases below exist for text, where
    // dates, booleans and objects need a form of their own.
    if (requested != VT_BSTR)
        return VariantChangeType(value, value, 0, requested);
    switch (value->vt) {
    case VT_DATE: {
        // Copied out first, as VariantClear below empties the variant that SetText then fills.
        DATE Date = value->date;
        SYSTEMTIME St;
        VariantClear(value);
        // Written as a negated range test, so a NaN is also turned into an empty text with
        // S_FALSE.
        if (!(Date > FirstShownDate && Date < LastShownDate) || !VariantTimeToSystemTime(Date, &St))
            return SetText(value, u"", S_FALSE);
        return SetText(value, LocaleDateTime(St, true));
    }
    case VT_BOOL: {
        bool True = value->boolVal != 0;
        VariantClear(value);
        return SetText(value, True ? TextYes : TextNo);
    }
    case VT_DISPATCH: {
        LvComPtr<IDispatch> Object;
        // The reference moves from the variant to Object. Setting the type to VT_EMPTY keeps it
        // from being released twice and frees value for the result.
        Object.Attach(value->pdispVal);
        value->vt = VT_EMPTY;
        if (Object.Get() == NULL)
            return SetText(value, u"", S_FALSE);
        LvVariant Number;
        HRESULT Hr = Dispatch_GetProperty(Object.Get(), u"HandleNum", Number.Get());
        if (SUCCEEDED(Hr)) {
            // With handle number 0 the Handle text is still delivered, but S_FALSE tells the
            // caller there is no real object behind it.
            bool None = SUCCEEDED(VariantChangeType(Number.Get(), Number.Get(), 0, VT_I4)) && Number.Value.lVal == 0;
            Hr = Dispatch_GetProperty(Object.Get(), u"Handle", value);
            if (SUCCEEDED(Hr) && None)
                Hr = S_FALSE;
        }
        return Hr;
    }
    default:
        return VariantChangeType(value, value, 0, VT_BSTR);
    }
}

static HRESULT FormatEventDateTime(CItemObj* item, const WCHAR* timeProperty, VARIANT* value, VARTYPE requested)
{
    // HasTime and Minutes start at 0 because their reads may fail without ending the function.
    // Year, Month and Day need no start value, as each must be read before they are used.
    LONG HasTime = 0, Year, Month, Day, Minutes = 0;
    ReadCustomNumber(item, u"has_time", 4, HasTime);
    if (ReadCustomNumber(item, u"year", 5, Year) != S_OK || ReadCustomNumber(item, u"month", 5, Month) != S_OK ||
        ReadCustomNumber(item, u"day", 5, Day) != S_OK)
        return S_FALSE;
    if (HasTime)
        ReadCustomNumber(item, timeProperty, 5, Minutes);
    SYSTEMTIME St = {};
    St.wYear = (WORD)Year, St.wMonth = (WORD)Month, St.wDay = (WORD)Day;
    // Minutes counts from midnight: 570 gives 9 and 30.
    St.wHour = (WORD)(Minutes / 60), St.wMinute = (WORD)(Minutes % 60);
    if (item->m_options & ItemOptUtcDates) {
        SYSTEMTIME Utc;
        // If the conversion fails, St keeps the local time. NULL selects the current time zone.
        if (TzSpecificLocalTimeToSystemTime(NULL, &St, &Utc))
            St = Utc;
    }
    if (requested != VT_BSTR) {
        value->vt = VT_DATE;
        // If the date cannot be represented, the value is date 0 and the result S_FALSE.
        return SystemTimeToVariantTime(&St, &value->date) ? S_OK : (value->date = 0, S_FALSE);
    }
    // An event without a time shows no end at all; its start is shown as a date alone.
    if (!HasTime && std::u16string(timeProperty) == u"end")
        return SetText(value, u"");
    return SetText(value, LocaleDateTime(St, HasTime != 0));
}

static HRESULT FormatEventTime(CItemObj* item, const WCHAR* timeProperty, VARIANT* value)
{
    LONG HasTime = 0, Minutes = 0;
    // Here has_time must be readable, while FormatEventDateTime treats a missing one as 0.
    if (ReadCustomNumber(item, u"has_time", 4, HasTime) != S_OK)
        return S_FALSE;
    if (!HasTime)
        return SetText(value, u"");
    ReadCustomNumber(item, timeProperty, 5, Minutes);
    SYSTEMTIME St;
    // Today's date fills the day fields, which the conversion to UTC needs to choose between
    // standard and daylight saving time. The hour can therefore differ from that on the event's
    // own day.
    GetLocalTime(&St);
    St.wHour = (WORD)(Minutes / 60), St.wMinute = (WORD)(Minutes % 60), St.wSecond = 0, St.wMilliseconds = 0;
    if (item->m_options & ItemOptUtcDates) {
        SYSTEMTIME Utc;
        if (TzSpecificLocalTimeToSystemTime(NULL, &St, &Utc))
            St = Utc;
    }
    WCHAR Time[64] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &St, NULL, Time, 64);
    return SetText(value, Time);
}

HRESULT GetDisplayValue(CItemObj* item, const WCHAR* name, VARIANT* value, VARTYPE requested)
{
    std::u16string Name = name != NULL ? name : u"";
    // Base is the kind derived from the info block and Header the class number stored in it. Where
    // they differ, MediaType treats the item as one of a custom class.
    int Base = LvxInfo_ItemKind(item->m_infoBlock);
    int Header = (int)Lvx_Get16(item->m_infoBlock + LvxAtClass);
    bool File = Base == 3 || Base == 4;
    if (Name == u"MediaType" && File) {
        std::u16string Title = Stored(item, 0x2), Local = Stored(item, ItemPropName);
        const WCHAR* Extension = NULL;
        BOOL FromFile = FALSE;
        std::u16string Kind;
        // The "x" serves as a file name, since LvFileTypeName expects a path: the extension ".pdf"
        // is passed as "x.pdf". Without an extension the stored content type gives the
        // description.
        if (LvChooseFileExtension(Title.c_str(), Local.c_str(), &Extension, &FromFile) > 0 && Extension != NULL)
            Kind = LvFileTypeName((u"x" + std::u16string(Extension)).c_str());
        else
            Kind = LvMimeTypeDescription(Stored(item, 0x80000004).c_str());
        // The kind "Text" gives "Text-Datei"; with no kind known, the text is just "Datei".
        std::u16string Text = Kind.empty() ? std::u16string(TextFile) : Formatted(TextFileOfType, Kind);
        if (Header != Base)
            Text += TextCustomDocument;
        return SetText(value, Text);
    }
    if (Name == u"MediaType") {
        if (Header == Base)
            return Dispatch_GetProperty(item, u"Type", VT_EMPTY, value);
        return E_INVALIDARG;
    }
    if (Name == u"MediaSize") {
        LONG Length = 0;
        HRESULT Hr = item->get_Length(&Length);
        // An error is returned together with an empty text; a success code other than S_OK is
        // reported as S_OK.
        if (Hr != S_OK)
            return SetText(value, u"", FAILED(Hr) ? Hr : S_OK);
        VARIANT_BOOL Container = VARIANT_FALSE;
        Hr = item->get_IsContainer(&Container);
        if (FAILED(Hr))
            return Hr;
        if (Container) {
            // For these container kinds the length is a count of objects, and -1 means there is
            // none to show.
            if ((Base == 2 || Base == 5 || Base == 6 || Base == 20) && Length != -1)
                return SetText(value, Formatted(TextObjects, (long long)Length));
            return S_FALSE;
        }
        if (Base != 3 && Base != 4 && Base != 19)
            return S_FALSE;
        const WCHAR* Exact = NULL;
        if ((DWORD)Length == ExactLengthMark &&
            LvxInfo_GetString(item->m_infoBlock, u"LVCLIENT GCL64", &Exact) == S_OK && Exact != NULL &&
            Exact[0] != 0) {
            long long Bytes = std::stoll(std::string(Exact, Exact + std::char_traits<char16_t>::length(Exact)));
            // Rounds up to whole KB: 1024 bytes give 1 and 1025 give 2. This form has no blank
            // before "KB", unlike the one below.
            std::string Kb = std::to_string((Bytes + 1023) / 1024) + "KB";
            return SetText(value, std::u16string(Kb.begin(), Kb.end()));
        }
        // Read as unsigned and widened before the addition, so lengths from 2 GB up stay positive
        // and adding 1023 cannot overflow.
        return SetText(value, Formatted(TextKilobytes, ((long long)(DWORD)Length + 1023) / 1024));
    }
    if (Name == u"FileTitle")
        return File ? Dispatch_GetProperty(item, u"ValidatedFileName", VT_EMPTY, value) : S_FALSE;
    if (Name == u"Document") {
        if (!File)
            return S_FALSE;
        std::u16string Full = Stored(item, ItemPropName);
        size_t Slash = Full.rfind(u'\\');
        // A name without a backslash is returned whole.
        return SetText(value, Slash == std::u16string::npos ? Full : Full.substr(Slash + 1));
    }
    if (Name == u"URLCanonicalizedFilename") {
        std::u16string Local = Stored(item, ItemPropName);
        if (Local.empty())
            return SetText(value, u"", S_FALSE);
        size_t Slash = Local.rfind(u'\\');
        WString Last(Slash == std::u16string::npos ? Local.c_str() : Local.c_str() + Slash + 1);
        std::u16string Encoded;
        for (const char* C = Last.GetNarrow(); *C != 0; C++) {
            // Made unsigned because char may be signed, and a byte above 0x7F would otherwise be
            // printed with more than two hex digits.
            unsigned char B = (unsigned char)*C;
            if ((B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '-' || B == '.' ||
                B == '_' || B == '~') {
                Encoded += (char16_t)B;
            } else {
                char Hex[4];
                // Three characters and the NUL fill Hex exactly, and the three are appended: a
                // blank becomes "%20".
                snprintf(Hex, sizeof Hex, "%%%02X", B);
                Encoded.append(Hex, Hex + 3);
            }
        }
        return SetText(value, Encoded);
    }
    if (Name == u"VersionNum" || Name == u"LatestVersionNum" || Name == u"MaxVersions" || Name == u"IsLocked") {
        // VersionNum applies to kind 4, the other three names to kind 3; any other kind gets
        // E_INVALIDARG.
        int Wanted = Name == u"VersionNum" ? 4 : 3;
        if (Base != Wanted)
            return E_INVALIDARG;
        if (Name == u"MaxVersions")
            return Dispatch_GetProperty(item, u"MaxVersions", VT_EMPTY, value);
        if (Name == u"IsLocked")
            return Dispatch_GetProperty(item, u"IsLocked", VT_EMPTY, value);
        WORD Version = Lvx_Get16(item->m_infoBlock + LvxAtVersion);
        // Version 0 means there is no latest version to show. For VersionNum the 0 is returned as
        // a value.
        if (Version == 0 && Name == u"LatestVersionNum")
            return S_FALSE;
        value->vt = VT_I4;
        value->lVal = Version;
        return S_OK;
    }
    // rfind from position 0 tests whether the name starts with the prefix. The rest after its 7
    // characters is the property asked of the parent item.
    if (Name.rfind(u"Folder.", 0) == 0) {
        LONG Parent = 0;
        item->get_Parent(&Parent);
        // An item without a parent gives an empty text to callers that want text, and an error to
        // others.
        if (Parent == 0)
            return requested == VT_BSTR ? SetText(value, u"", S_FALSE) : E_INVALIDARG;
        IDispatch* Folder = NULL;
        if (FAILED(item->get_ParentItemObject(&Folder)) || Folder == NULL)
            return E_FAIL;
        // RelatedProperty releases Folder, so there is no release here; the two branches below
        // work the same way.
        return RelatedProperty(Folder, Name.substr(7), value);
    }
    if (Name.rfind(u"Server.", 0) == 0) {
        IDispatch* Server = NULL;
        if (FAILED(item->get_Server(&Server)) || Server == NULL)
            return E_FAIL;
        return RelatedProperty(Server, Name.substr(7), value);
    }
    if (Name.rfind(u"Gateway.", 0) == 0) {
        IDispatch* Gateway = NULL;
        if (FAILED(item->OpenGateway(&Gateway)) || Gateway == NULL)
            return E_FAIL;
        return RelatedProperty(Gateway, Name.substr(8), value);
    }
    // The requested type is passed on because this formatter can deliver a real date as well as a
    // text.
    if (Name == u"EventStartDateTime" || Name == u"EventEndDateTime")
        return FormatEventDateTime(item, Name == u"EventStartDateTime" ? u"start" : u"end", value, requested);
    if (Name == u"EventStartTime" || Name == u"EventEndTime")
        return FormatEventTime(item, Name == u"EventStartTime" ? u"start" : u"end", value);
    // Any other name is read as a property of the item itself.
    return Dispatch_GetProperty(item, Name.c_str(), VT_EMPTY, value);
}
