/*
 * Builds the PROPFIND path and request bodies that ask the server for an item's properties, and
 * prepares text for CDATA sections. Names gather in an AStringPropfindXml, which refuses malformed
 * ones and drops repeats, and LvBuildPropfindBody turns that list into one empty element per name.
 * The children query fills its list from the tables below, filtered by the item's exclusion masks;
 * the fixed body starts from ready markup instead and adds only the names the item holds.
 */
#include "items/itempropsets.h"
#include "items/propfindbody.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/texthelpers.h"
#include "support/xmltext.h"

namespace {
const char BodyHead[] = "<?xml version=\"1.0\" ?>\r\n<propfind>\r\n<prop>\r\n";
const char BodyTail[] = "</prop>\r\n</propfind>\r\n";
// The same texts as above in wide form, for the body that is put together from wide markup.
const WCHAR WideBodyHead[] = u"<?xml version=\"1.0\" ?>\r\n<propfind>\r\n<prop>\r\n";
const WCHAR WideBodyTail[] = u"</prop>\r\n</propfind>\r\n";

// ExcludedCoreProps bit 0x1: leave out the names the record holds.
constexpr DWORD ExcludeHeldNames = 0x1;
// The names classified as ordinary ones: no client_data (it has its own
// line), none with a blank, none of the LVServer, LVUser or LVSelect kinds.
constexpr DWORD HeldNameClasses = 0xFFEDFFFF;

// A property name with the bit of an exclusion mask that leaves it out.
struct NameBit {
    DWORD Bit;
    const WCHAR* Name;
};

// The core names of a children query, each with its ExcludedCoreProps bit.
const NameBit ChildrenQueryNames[] = {
    {0x20, u"handle"},           {0x02, u"displayname"},     {0x04, u"summary"},        {0x08, u"description"},
    {0x10, u"keywords"},         {0x40, u"entityowner"},     {0x80, u"creationdate"},   {0x100, u"getlastmodified"},
    {0x200, u"modified_by"},     {0x400, u"parents"},        {0x8000, u"children"},     {0x800, u"acl"},
    {0x2000, u"private"},        {0x40000, u"expiration_date"}, {0x80000, u"isRecord"}, {0x10000, u"client_data"},
};

// The names of an event's fields, each with its ExcludedProps bit, asked
// for when ExcludedProps carries the Event selector.
constexpr DWORD EventSelectorFirst = 0x30000000;
// The range covers each mask whose top four bits are 3, leaving the low bits free for exclusions:
// 0x30000002 asks for the event fields without __year__.
constexpr DWORD EventSelectorLast = 0x3FFFFFFF;
const NameBit EventNames[] = {
    {0x02, u"__year__"}, {0x04, u"__month__"}, {0x08, u"__day__"},    {0x10, u"__start__"},
    {0x20, u"__end__"},  {0x80, u"__repeat__"}, {0x40, u"num_repeat"}, {0x100, u"has_time"},
};

// On success the VARIANT owns the new string and the caller clears it. On failure it stays
// VT_EMPTY.
HRESULT GiveBody(const WCHAR* text, VARIANT* body)
{
    VariantInit(body);
    BSTR Text = SysAllocString(text);
    if (Text == NULL)
        return E_OUTOFMEMORY;
    body->vt = VT_BSTR;
    body->bstrVal = Text;
    return S_OK;
}

// The result is S_OK or E_OUTOFMEMORY and nothing else, because AddNames passes over the names it
// cannot use.
HRESULT AddHeldNames(CItemObj* item, AStringPropfindXml& list)
{
    WString Names;
    DWORD Mask = 0;
    GetCorePropNames(item, Names, &Mask, HeldNameClasses);
    return list.AddNames(Names.GetText());
}
}  // namespace

// Ready markup rather than names, in the form LvBuildFixedPropfindBody takes as its fixedList.
const WCHAR LvSavedQueryPropList[] =
    u"<query_string/>\r\n<entityowner/>\r\n<creationdate/>\r\n<expiration_date/>\r\n<getlastmodified/>\r\n"
    u"<modified_by/>\r\n<displayname/>\r\n<summary/>\r\n<description/>\r\n<keywords/>\r\n<client_data/>\r\n"
    u"<parents/>\r\n";

// Stores a narrow copy of the name. S_FALSE reports one already in the list; the comparison
// respects case, as XML names do.
HRESULT AStringPropfindXml::AddName(const WCHAR* name)
{
    if (!XmlText_IsName(name))
        return E_INVALIDARG;
    // An XML name is ASCII here: its narrow form is its characters.
    std::string Narrow(name, name + std::char_traits<WCHAR>::length(name));
    // Slots may be empty, so the search runs over the whole capacity and tests each one.
    for (int i = 0; i < m_capacity; i++)
        if (m_slots[i] != NULL && Narrow == m_slots[i]->GetText())
            return S_FALSE;
    return AddCopy(Narrow.c_str()) ? S_OK : E_OUTOFMEMORY;
}

// Splits at commas and passes over empty, malformed and repeated names: "a,,b,a" adds a and b.
// Only lack of memory stops it.
HRESULT AStringPropfindXml::AddNames(const WCHAR* commaList)
{
    std::u16string Names = commaList != NULL ? commaList : u"";
    for (size_t From = 0; From <= Names.size();) {
        size_t Comma = Names.find(u',', From);
        size_t End = Comma == std::u16string::npos ? Names.size() : Comma;
        std::u16string Name = Names.substr(From, End - From);
        if (!Name.empty() && AddName(Name.c_str()) == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
        // After the last name End is the length, so From moves one past it and the loop ends; "<="
        // still lets an empty list make its one harmless pass.
        From = End + 1;
    }
    return S_OK;
}

HRESULT LvPropfindPath(CItemObj* item, WString& path)
{
    LvBstr Handle;
    HRESULT Hr = item->get_Handle(Handle.Put());
    if (FAILED(Hr))
        return Hr;
    // A NULL BSTR counts as an empty string in COM, so it leaves the bare "PROPFIND/".
    int Made = path.Assign(u"PROPFIND/") && path.Append(Handle.Get() != NULL ? Handle.Get() : u"");
    return Made ? S_OK : E_OUTOFMEMORY;
}

// Works in narrow text, as the names are stored, and widens the finished body once. The VARIANT is
// set only at the end, so it stays VT_EMPTY on failure.
HRESULT LvBuildPropfindBody(const AStringPropfindXml& list, VARIANT* body)
{
    VariantInit(body);
    AString Text;
    if (!Text.Assign(BodyHead))
        return E_OUTOFMEMORY;
    for (int i = 0; i < list.GetCapacity(); i++) {
        AString* Name = NULL;
        if (list.GetAt(i, &Name) != S_OK)
            continue;
        AString Line;
        if (!Line.Format("<%s/>\r\n", Name->GetText()) || !Text.Append(Line.GetText(), Line.GetLength()))
            return E_OUTOFMEMORY;
    }
    if (!Text.Append(BodyTail, (int)sizeof(BodyTail) - 1))
        return E_OUTOFMEMORY;
    BSTR Wide = NULL;
    HRESULT Hr = Text.ToWide(&Wide);
    if (FAILED(Hr))
        return Hr;
    body->vt = VT_BSTR;
    body->bstrVal = Wide;
    return S_OK;
}

// fixedList goes in as it is, without escaping or checking, so it must already be lines of
// elements like LvSavedQueryPropList.
HRESULT LvBuildFixedPropfindBody(CItemObj* item, const WCHAR* fixedList, VARIANT* body)
{
    VariantInit(body);
    AStringPropfindXml Held;
    HRESULT Hr = AddHeldNames(item, Held);
    if (FAILED(Hr))
        return Hr;
    WString Text;
    if (!Text.Assign(WideBodyHead) || !Text.Append(fixedList != NULL ? fixedList : u""))
        return E_OUTOFMEMORY;
    for (int i = 0; i < Held.GetCapacity(); i++) {
        AString* Name = NULL;
        if (Held.GetAt(i, &Name) != S_OK)
            continue;
        WString Line;
        // %hs marks the argument as narrow within a wide format; plain %s would read it as wide
        // characters.
        if (!Line.Format(u"<%hs/>\r\n", Name->GetText()) || !Text.Append(Line.GetText()))
            return E_OUTOFMEMORY;
    }
    if (!Text.Append(WideBodyTail))
        return E_OUTOFMEMORY;
    return GiveBody(Text.GetText(), body);
}

// In both masks a set bit leaves its name out, so 0 in m_excludedCoreProps asks for every core
// name and the held ones. A name that comes from more than one source is sent once, because
// AddName drops repeats.
HRESULT LvBuildChildrenQueryBody(CItemObj* item, VARIANT* body)
{
    VariantInit(body);
    AStringPropfindXml List;
    DWORD Excluded = item->m_excludedCoreProps;
    for (const auto& Entry : ChildrenQueryNames)
        if (!(Excluded & Entry.Bit) && List.AddName(Entry.Name) == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
    if (!(Excluded & ExcludeHeldNames) && FAILED(AddHeldNames(item, List)))
        return E_OUTOFMEMORY;
    DWORD Props = item->m_excludedProps;
    if (Props >= EventSelectorFirst && Props <= EventSelectorLast)
        for (const auto& Entry : EventNames)
            if (!(Props & Entry.Bit) && List.AddName(Entry.Name) == E_OUTOFMEMORY)
                return E_OUTOFMEMORY;
    return LvBuildPropfindBody(List, body);
}

// Text that is all ASCII is only pointed to, not copied, so it must outlive enc. In that case
// encoded is not written, and the caller has to set it to false beforehand.
HRESULT LvCdataText(const WCHAR* text, LvCdataEncoding& enc, bool* encoded)
{
    return ComError_Guard([&]() -> HRESULT {
        enc = LvCdataEncoding();
        enc.Text = text != NULL ? text : u"";
        const WCHAR* At = enc.Text;
        while (*At != 0 && *At < 128)
            At++;
        if (*At == 0)
            return S_OK;
        enc.Bytes = Wide_ToUtf8(enc.Text);
        // Each UTF-8 byte becomes one wide character: U+00E9 turns into 0x00C3 0x00A9. The BYTE
        // cast prevents sign extension, which would make 0xC3 into 0xFFC3 where char is signed.
        for (char Byte : enc.Bytes)
            enc.Widened += (WCHAR)(BYTE)Byte;
        enc.Utf8 = true;
        *encoded = true;
        return S_OK;
    });
}

// The pointer belongs to enc or to the text given to LvCdataText, so it is good only while both
// last. It is not NULL, even for an enc that was never filled.
const WCHAR* LvCdataTextValue(const LvCdataEncoding& enc)
{
    if (enc.Utf8)
        return enc.Widened.c_str();
    return enc.Text != NULL ? enc.Text : u"";
}
