// FormattedValue: any value of an item property as display text.
#include "items/propvalues.h"
#include "items/itemfind.h"

#include "gdi/picture.h"
#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "win32/win32nls.h"

// A server map answers its IServer to its marker.
#include "lvservermap.h"

#include <string>

namespace {

// {55C634A8-12F3-4467-B4E4-7D1D4A32F17C}: the item object's private identity.
const IID IID_ItemObjectIdentity = {0x55C634A8, 0x12F3, 0x4467, {0xB4, 0xE4, 0x7D, 0x1D, 0x4A, 0x32, 0xF1, 0x7C}};

// The size in characters, terminating zero included, of FormatDate's two buffers.
constexpr int DatePartChars = 128;
// A success code, so SUCCEEDED() holds: the caller gets an error text to display and must compare
// with this value to tell it from a real conversion.
constexpr HRESULT FormattingFailed = 2;

// "first: second" of an object's two text properties.
HRESULT Joined(IDispatch* object, const WCHAR* first, const WCHAR* second, BSTR* out)
{
    std::u16string Text = LvDispatchText(object, first) + u": " + LvDispatchText(object, second);
    *out = SysAllocString(Text.c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// Asks the object for one interface after another, and the first answer decides the text: item,
// server map, XML document, picture. An object with none of them returns the failure of the last
// query, and out is not written.
HRESULT FormatObject(IUnknown* object, BSTR* out)
{
    LvComPtr<IUnknown> Face;
    LV_RETURN_HR_IF_NULL(E_POINTER, object);
    // The identity interface serves as a test here; the texts come from IItemObj, which an object
    // passing the test must also answer.
    if (SUCCEEDED(object->QueryInterface(IID_ItemObjectIdentity, Face.PutVoid()))) {
        Face.Reset();
        LvComPtr<IItemObj> Item;
        LV_RETURN_IF_FAILED(object->QueryInterface(IID_IItemObj, Item.PutVoid()));
        LvBstr Handle, Title;
        // A getter that yields no text counts as empty: handle text "7" without a title gives "7:
        // ".
        Item->get_Handle(Handle.Put());
        Item->get_Title(Title.Put());
        Item.Reset();
        std::u16string Text =
            std::u16string(Handle.Get() != NULL ? Handle.Get() : u"") + u": " + (Title.Get() != NULL ? Title.Get() : u"");
        Handle.Reset();
        Title.Reset();
        *out = SysAllocString(Text.c_str());
        return *out != NULL ? S_OK : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(object->QueryInterface(IID_IServerMapMarker, Face.PutVoid()))) {
        LvComPtr<IDispatch> Server;
        HRESULT Hr = Face->QueryInterface(IID_IDispatch, Server.PutVoid());
        Face.Reset();
        LV_RETURN_IF_FAILED(Hr);
        return Joined(Server.Get(), u"Name", u"LumavaultAddress", out);
    }
    LvComPtr<IXMLDOMDocument> Document;
    if (SUCCEEDED(object->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid())))
        return Document->get_text(out);
    // The picture is recognised but not drawn; a fixed mark stands for it.
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPicture, Face.PutVoid()));
    Face.Reset();
    *out = SysAllocString(u"[IMAGE]");
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// Date and time in the user's locale, joined by a blank, so the text differs between users and
// suits display, not parsing. The date 2.25 is 1 January 1900, 06:00, which US English settings
// show as "1/1/1900 6:00:00 AM".
HRESULT FormatDate(DATE date, BSTR* out)
{
    SYSTEMTIME Time;
    if (!VariantTimeToSystemTime(date, &Time))
        return E_INVALIDARG;
    WCHAR Day[DatePartChars] = {}, Clock[DatePartChars] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, Day, DatePartChars);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, Clock, DatePartChars);
    std::u16string Text = std::u16string(Day) + u" " + Clock;
    *out = SysAllocString(Text.c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

const WCHAR* FailureName(HRESULT hr)
{
    switch (hr) {
    case DISP_E_BADVARTYPE: return u"DISP_E_BADVARTYPE";
    case DISP_E_OVERFLOW: return u"DISP_E_OVERFLOW";
    case DISP_E_TYPEMISMATCH: return u"DISP_E_TYPEMISMATCH";
    default: return NULL;
    }
}

}  // namespace

// Reads from the start of the stream, wherever its position was, and leaves the position moved.
// The caller frees the text, which stays NULL on failure.
HRESULT LvReadStreamText(IStream* stream, BSTR* text)
{
    *text = NULL;
    STATSTG Stat = {};
    HRESULT Hr = stream->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    // Read takes a ULONG length, so a larger size must be refused before the cast below would cut
    // it off.
    if (Stat.cbSize.QuadPart > 0xFFFFFFFFULL)
        return E_INVALIDARG;
    LARGE_INTEGER Start = {};
    Hr = stream->Seek(Start, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    ULONG Length = (ULONG)Stat.cbSize.QuadPart;
    std::string Bytes(Length, '\0');
    ULONG Read = 0;
    if (Length > 0 && (FAILED(stream->Read(Bytes.data(), Length, &Read)) || Read != Length))
        return E_FAIL;
    // FF FE is the byte order mark of little-endian UTF-16 and is left out of the text. An odd
    // last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 characters. Bytes without the mark are
    // converted from the ANSI code page.
    if (Length >= 2 && (BYTE)Bytes[0] == 0xFF && (BYTE)Bytes[1] == 0xFE) {
        std::u16string Wide((Length - 2) / 2, u'\0');
        memcpy(Wide.data(), Bytes.data() + 2, Wide.size() * sizeof(WCHAR));
        *text = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
    } else {
        std::u16string Wide = Narrow_ToWide(Bytes, CP_ACP);
        *text = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
    }
    return *text != NULL ? S_OK : E_OUTOFMEMORY;
}

// Format is not used. A value that cannot be read gives an empty text and S_FALSE instead of its
// error.
HRESULT CPropValue::get_FormattedValue(VARIANT Format, BSTR* OutData)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(OutData));
    LvVariant Value;
    if (FAILED(get_value(&Value.Value))) {
        *OutData = SysAllocString(u"");
        return S_FALSE;
    }
    return LvFormatPropValue(Value.Value, OutData);
}

HRESULT LvFormatPropValue(const VARIANT& V, BSTR* OutData)
{
    *OutData = NULL;
    switch (V.vt) {
    case VT_DATE:
        return FormatDate(V.date, OutData);
    case VT_BSTR:
        *OutData = SysAllocString(V.bstrVal != NULL ? V.bstrVal : u"");
        return *OutData != NULL ? S_OK : E_OUTOFMEMORY;
    case VT_BSTR | VT_BYREF:
        if (V.pbstrVal == NULL || *V.pbstrVal == NULL) {
            *OutData = SysAllocString(u"");
            return S_FALSE;
        }
        *OutData = SysAllocString(*V.pbstrVal);
        return *OutData != NULL ? S_OK : E_OUTOFMEMORY;
    case VT_DISPATCH:
        return FormatObject(V.pdispVal, OutData);
    case VT_ERROR:
        *OutData = SysAllocString(u"");
        return S_FALSE;
    case VT_UNKNOWN: {
        LvComPtr<IStream> Stream;
        LV_RETURN_HR_IF_NULL(E_POINTER, V.punkVal);
        LV_RETURN_IF_FAILED(V.punkVal->QueryInterface(IID_IStream, Stream.PutVoid()));
        return LvReadStreamText(Stream.Get(), OutData);
    }
    default:
        break;
    }
    VARIANT Text;
    VariantInit(&Text);
    // VARIANT_ALPHABOOL turns a VT_BOOL into a word such as "True" instead of "-1". VT_NULL does
    // not convert and ends as "[FORMATTING_ERROR:DISP_E_TYPEMISMATCH]".
    HRESULT Hr = VariantChangeTypeEx(&Text, &V, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR);
    // The converted string now belongs to the caller, so Text must not be cleared.
    if (SUCCEEDED(Hr)) {
        *OutData = Text.bstrVal;
        return S_OK;
    }
    WCHAR Failure[64];
    if (const WCHAR* Name = FailureName(Hr))
        _snwprintf(Failure, 64, u"[FORMATTING_ERROR:%s]", Name);
    else
        _snwprintf(Failure, 64, u"[FORMATTING_ERROR:0x%X]", (unsigned)Hr);
    *OutData = SysAllocString(Failure);
    return *OutData != NULL ? FormattingFailed : E_OUTOFMEMORY;
}
