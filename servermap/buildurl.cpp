/*
 * Assembles a server command's address from the map's base address and version word.
 * CServer::BuildURL first settles the flag bits, because the item and extra parts are both encoded
 * with them. The item arrives as a packed record, an item object or plain text; RecordPart and
 * ItemPart reduce the first two to a handle, often followed by an encoded name. The version
 * decides the command path, one verb and how documents are named. A bad argument ends the call
 * before anything is written to the out-parameter.
 */
#include "servermap/buildurl.h"

#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <cstring>
#include <vector>

namespace {

// A packed item record handed by reference: u16 size, "MT", u16 type at
// 6, u32 handle number at 8, the UTF-16 name from 32.
constexpr WORD RecordMinSize = 33;
constexpr DWORD RecordAtType = 6;
constexpr DWORD RecordAtHandle = 8;
constexpr DWORD RecordAtName = 32;
constexpr size_t RecordNameChars = 128;
// An extension split off a name keeps at most this many characters.
constexpr size_t ExtensionChars = 16;

const struct {
    const WCHAR* Name;
    DWORD Bit;
} FlagNames[] = {
    {u"DONT_ESCAPE_NAME", BuildUrlDontEscapeName},
    {u"DONT_ESCAPE_DOT", BuildUrlDontEscapeDot},
    {u"UNDERSCORE_NAME", BuildUrlUnderscoreName},
    {u"URI_ONLY", BuildUrlUriOnly},
};

bool IsUnsafeNameCharacter(char16_t c) { return c <= 0x20 || std::u16string_view(u":\\/*?\"<>|").find(c) != std::u16string_view::npos; }

// The extension of a name: from the last "." after the last "\", not its
// final character, with no space after it, at most 16 characters; npos
// for none.
size_t ExtensionStart(const std::u16string& name)
{
    // "report.final.docx" gives the position of ".docx". The length limit counts the dot, so 15
    // characters may follow it.
    size_t Dot = name.rfind(u'.');
    size_t Slash = name.rfind(u'\\');
    if (Dot == std::u16string::npos || (Slash != std::u16string::npos && Dot < Slash) || Dot + 1 == name.size() ||
        name.find(u' ', Dot) != std::u16string::npos || name.size() - Dot > ExtensionChars)
        return std::u16string::npos;
    return Dot;
}

// The high byte is the major version: 0x0205 is below 3, 0x0300 is not. Version 0 answers false,
// so an unknown server is treated like a new one.
bool MajorBelow3(WORD version) { return version != 0 && (version >> 8) < 3; }

// The handle text of a document from its number on servers 3.0 and later.
std::u16string DocumentHandle(LONG number)
{
    WCHAR Text[32];
    _snwprintf(Text, 32, u"Document-%d", (int)number);
    return Text;
}

std::u16string ItemText(IItemObj* item, HRESULT (IItemObj::*getter)(BSTR*))
{
    // The result string copies the characters before Value goes out of scope. A failed getter and
    // a null string both give empty text.
    LvBstr Value;
    return SUCCEEDED((item->*getter)(Value.Put())) && Value.Get() != NULL ? Value.Get() : u"";
}

LONG ItemNumber(IItemObj* item, HRESULT (IItemObj::*getter)(LONG*))
{
    LONG Value = 0;
    return SUCCEEDED((item->*getter)(&Value)) ? Value : 0;
}

// The object part of a packed record; false for a record that is none.
bool RecordPart(const BYTE* record, WORD version, DWORD flags, std::u16string& part)
{
    // The record's own size field is the only length there is, so the caller's buffer must be at
    // least that long. The fields are copied out with memcpy, which needs no alignment.
    WORD Size = 0, Type = 0;
    DWORD Number = 0;
    memcpy(&Size, record, 2);
    if (Size < RecordMinSize || record[2] != 'M' || record[3] != 'T')
        return false;
    memcpy(&Type, record + RecordAtType, 2);
    memcpy(&Number, record + RecordAtHandle, 4);
    if (Type == ItemClassFile && !MajorBelow3(version)) {
        part = DocumentHandle((LONG)Number);
    } else {
        LVXITEM_NumericHandleOfCustomClass Class(Type);
        WCHAR Number16[16];
        _snwprintf(Number16, 16, u"-%d", (int)Number);
        part = std::u16string(Class.GetClassName()) + Number16;
    }
    // The name ends at its terminator, at 128 characters or at the record's end.
    std::u16string Name;
    // Both bytes of a character must lie inside the record: size 36 allows two characters, at 32
    // and 34, while the minimum of 33 allows none.
    for (DWORD At = RecordAtName; At + 1 < Size && Name.size() < RecordNameChars; At += 2) {
        char16_t C = (char16_t)(record[At] | (record[At + 1] << 8));
        if (C == 0)
            break;
        Name += C;
    }
    if (!Name.empty())
        part += u"/" + BuildUrl_EncodeName(Name, flags, true);
    return true;
}

// The object part of an item object; false for an object that is none.
bool ItemPart(IDispatch* object, WORD version, DWORD flags, std::u16string& part)
{
    LvComPtr<IItemObj> Item;
    if (object == NULL || FAILED(object->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return false;
    LONG Type = ItemNumber(Item.Get(), &IItemObj::get_TypeNum);
    // These two types succeed with an empty part, so the address carries no item segment.
    if (Type == ItemClassLVClient || Type == ItemClassServer)
        return true;
    LONG Base = ItemNumber(Item.Get(), &IItemObj::get_BaseTypeNum);
    std::u16string Element;
    if (Base == ItemClassFile) {
        // Only the file class itself gets the number-based handle. Other classes based on it, and
        // files on servers below 3.0, keep the handle text the item reports.
        part = Type == ItemClassFile && !MajorBelow3(version) ? DocumentHandle(ItemNumber(Item.Get(), &IItemObj::get_HandleNum))
                                                              : ItemText(Item.Get(), &IItemObj::get_Handle);
        Element = ItemText(Item.Get(), &IItemObj::get_ValidatedFileName);
    } else {
        part = ItemText(Item.Get(), &IItemObj::get_Handle);
        if (Base == ItemClassRendition)
            Element = ItemText(Item.Get(), &IItemObj::get_MimeType);
        else if (Base == ItemClassContElem)
            Element = ItemText(Item.Get(), &IItemObj::get_Name);
    }
    if (!Element.empty())
        part += u"/" + BuildUrl_EncodeName(Element, flags, true);
    return true;
}

}  // namespace

DWORD BuildUrl_FlagsOfText(const WCHAR* text)
{
    DWORD Flags = 0;
    if (text == NULL)
        return 0;
    // Names are found anywhere in the text, case-sensitively and with any separator:
    // "DONT_ESCAPE_NAME|URI_ONLY" gives 0x101.
    std::u16string_view Text(text);
    for (const auto& F : FlagNames)
        if (Text.find(F.Name) != std::u16string_view::npos)
            Flags |= F.Bit;
    return Flags;
}

std::u16string BuildUrl_PercentEscape(const std::u16string& text)
{
    if (text.empty())
        return text;
    // The first call only measures. Passing the length explicitly keeps the terminator out of the
    // count, so no "%00" is appended. A failed conversion gives empty text.
    int Bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::vector<char> Narrow((size_t)(Bytes > 0 ? Bytes : 0));
    if (Bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), Narrow.data(), Bytes, NULL, NULL);
    static const char Hex[] = "0123456789ABCDEF";
    std::u16string Out;
    for (char Byte : Narrow) {
        // Without the unsigned type, a byte from 0x80 up could be negative and index outside Hex.
        // In code page 1252 "é" is 0xE9 and becomes "%E9".
        unsigned char B = (unsigned char)Byte;
        if ((B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '-' || B == '~' ||
            B == '_' || B == '.') {
            Out += (char16_t)B;
        } else {
            Out += u'%';
            Out += (char16_t)Hex[B >> 4];
            Out += (char16_t)Hex[B & 15];
        }
    }
    return Out;
}

std::u16string BuildUrl_EncodeName(const std::u16string& name, DWORD flags, bool splitExtension)
{
    // The extension is taken off first, so neither later step touches it. With flags 0x12, "my
    // plan.docx" becomes "my_plan.docx"; with 0 it becomes "my%20plan.docx".
    std::u16string Name = name, Extension;
    size_t Dot = splitExtension && (flags & BuildUrlDontEscapeDot) ? ExtensionStart(Name) : std::u16string::npos;
    if (Dot != std::u16string::npos) {
        Extension = Name.substr(Dot);
        Name.resize(Dot);
    }
    // This must run before the escaping, which would turn a space into "%20" and leave nothing
    // here to replace.
    if (flags & BuildUrlUnderscoreName)
        for (char16_t& C : Name)
            if (IsUnsafeNameCharacter(C))
                C = u'_';
    if (!(flags & BuildUrlDontEscapeName))
        Name = BuildUrl_PercentEscape(Name);
    return Name + Extension;
}

const WCHAR* BuildUrl_CommandPath(WORD version) { return MajorBelow3(version) ? u"lvcgi/lv.py/" : u"lvweb/"; }

HRESULT CServer::BuildURL(BSTR Verb, VARIANT* LvObject, VARIANT* ExtraArg, VARIANT* Flags, BSTR* URL)
{
    if (URL == NULL)
        return E_POINTER;
    const WORD Version = Map.Get<WORD>(MapVersion);
    std::u16string VerbText = Verb != NULL ? Verb : u"";
    // Servers known to be below 3.0 get the properties page in place of this verb; the comparison
    // is exact, including case.
    if (MajorBelow3(Version) && VerbText == u"Services")
        VerbText = u"ViewProps";

    DWORD Bits = 0;
    // VT_ERROR is how Automation passes an omitted optional argument, so here and below it counts
    // as absent, like VT_EMPTY.
    if (Flags != NULL) {
        if (Flags->vt == VT_I4)
            Bits = (DWORD)Flags->lVal;
        else if (Flags->vt == VT_BSTR)
            Bits = BuildUrl_FlagsOfText(Flags->bstrVal);
        else if (Flags->vt != VT_EMPTY && Flags->vt != VT_ERROR)
            return E_INVALIDARG;
    }

    std::u16string Object;
    if (LvObject != NULL) {
        if (LvObject->vt == (VT_BYREF | VT_UI1)) {
            if (LvObject->byref == NULL || !RecordPart((const BYTE*)LvObject->byref, Version, Bits, Object))
                return E_INVALIDARG;
        } else if (LvObject->vt == VT_DISPATCH) {
            if (!ItemPart(LvObject->pdispVal, Version, Bits, Object))
                return E_INVALIDARG;
        } else if (LvObject->vt == VT_BSTR) {
            // Plain text is encoded whole, so DONT_ESCAPE_DOT has no effect on it. Unless the
            // flags prevent it, a "/" becomes "%2F" and cannot start a new path segment.
            Object = BuildUrl_EncodeName(LvObject->bstrVal != NULL ? LvObject->bstrVal : u"", Bits, false);
        } else if (LvObject->vt != VT_EMPTY && LvObject->vt != VT_ERROR) {
            return E_INVALIDARG;
        }
    }

    std::u16string Extra;
    if (ExtraArg != NULL) {
        if (ExtraArg->vt == VT_BSTR)
            Extra = BuildUrl_EncodeName(ExtraArg->bstrVal != NULL ? ExtraArg->bstrVal : u"", Bits, false);
        else if (ExtraArg->vt != VT_EMPTY && ExtraArg->vt != VT_ERROR)
            return E_INVALIDARG;
    }

    // No separator is added after the base address, so the stored text has to end with its own
    // "/". The command path brings its own.
    std::u16string Url = std::u16string(Map.Text(SlotBaseURL).GetText()) + BuildUrl_CommandPath(Version) + VerbText;
    if (!Object.empty())
        Url += u"/" + Object;
    if (!Extra.empty())
        Url += u"/" + Extra;
    // The caller owns the returned string and frees it with SysFreeString.
    BSTR Text = SysAllocString(Url.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text);
    *URL = Text;
    return S_OK;
}
