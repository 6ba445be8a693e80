/*
 * Turns library items into what a document list shows: which property feeds which column, a
 * readable name for a data format, and an icon. ItemsOf unrolls an enumerator into a vector that
 * row code can loop over. Icons take two steps: Lookup gives an entry number, and ImageIndex turns
 * it into an index of an image list, adding the picture at first use. LocalAttribute and
 * SetLocalAttribute read and write named values under one application name.
 */
#include "views/docviewrows.h"

#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include "gdi/picture.h"

// The position in a table is the list column's number. An entry with neither a property name nor a
// special code leaves its cell unfilled.
const ColumnSource MailPartColumns[8] = {{u"Title", 0},      {u"summary", 0},          {u"entityowner", 0},
                                         {u"creationdate", 0}, {u"document", 0},       {u"getcontentlength", 0},
                                         {u"getcontenttype", 0}, {u"handle", 0}};
const ColumnSource OldVersionColumns[8] = {{u"VersionNum", 0},   {u"file1_comment", 0}, {u"modified_by", 0},
                                           {u"creationdate", 0}, {u"document", 0},      {nullptr, 0},
                                           {u"getcontenttype", 0}, {u"handle", 0}};
const ColumnSource VersionColumns[8] = {{u"VersionNum", 0},   {u"comment", 0},     {u"entityowner", 0},
                                        {u"creationdate", 0}, {u"document", 0},    {u"!MediaSize", 0},
                                        {u"getcontenttype", 0}, {u"LVXAttrib lvref", 0}};
const ColumnSource RenditionColumns[8] = {{nullptr, 0}, {nullptr, RankColumn}, {nullptr, 0}, {nullptr, 0},
                                          {nullptr, 0}, {nullptr, 0}, {u"getcontenttype", 0}, {u"handle", 0}};
const ColumnSource ContentElementColumns[8] = {{nullptr, 0}, {nullptr, MainContentColumn}, {nullptr, 0},
                                               {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                               {u"getcontenttype", 0}, {nullptr, 0}};

namespace {

// The getter's result code is not looked at: a getter that leaves no text gives an empty string,
// so callers test for empty only.
std::u16string StringOf(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
{
    LvBstr Text;
    (item->*get)(Text.Put());
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

// A registry text of HKEY_CLASSES_ROOT (1024 characters at most).
std::u16string ClassesText(const std::u16string& key, const WCHAR* value)
{
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return u"";
    // The buffer is zeroed and one character longer than the size passed to the query, so the text
    // ends in a zero even when the stored value lacks one.
    WCHAR Buffer[1025] = {};
    DWORD Bytes = 1024 * sizeof(WCHAR), Type = 0;
    LSTATUS Status = RegQueryValueExW(Key, value, NULL, &Type, (LPBYTE)Buffer, &Bytes);
    RegCloseKey(Key);
    return Status == ERROR_SUCCESS && Type == REG_SZ ? std::u16string(Buffer) : std::u16string();
}

std::u16string Quoted(const std::u16string& text, const char16_t* after)
{
    return u"'" + text + u"' " + after;
}

}  // namespace

// Tries names from the friendliest to the plainest. For text/plain, a default value on the MIME
// key wins. Otherwise its Extension, say .txt, leads to a class, say txtfile, whose default value,
// say Text Document, gives 'Text Document' format. If a link of that chain is missing, the quoted
// MIME type itself is used.
std::u16string DescribeFormat(IItemObj* item)
{
    std::u16string Type = StringOf(item, &IItemObj::get_MimeType);
    if (Type.empty())
        return u"unknown data format";
    if (Type == u"application/octet-stream")
        return u"binary data format";
    std::u16string Key = u"MIME\\Database\\Content Type\\" + Type;
    std::u16string Named = ClassesText(Key, NULL);
    if (!Named.empty())
        return Quoted(Named, u"format");
    std::u16string Extension = ClassesText(Key, u"Extension");
    if (!Extension.empty()) {
        std::u16string Class = ClassesText(Extension, NULL);
        std::u16string Friendly = Class.empty() ? u"" : ClassesText(Class, NULL);
        if (!Friendly.empty())
            return Quoted(Friendly, u"format");
    }
    return Quoted(Type, u"data format");
}

// Returns a position in m_entries plus one, leaving 0 to mean the default icon. Entries are keyed
// by type index, so items of one type share a single pair of pictures. Both sizes must load before
// an entry is made.
int ItemIconCache::Lookup(IItemObj* item)
{
    LONG TypeIndex = 0;
    if (item->get_TypeIndex(0, &TypeIndex) == S_OK) {
        for (size_t i = 0; i < m_entries.size(); i++)
            if (m_entries[i].TypeIndex == TypeIndex)
                return (int)i + 1;
        LvComPtr<IDispatch> Large, Small;
        int Added = 0;
        if (item->get_Icon(0, 0, Large.Put()) == S_OK && item->get_Icon(0, 1, Small.Put()) == S_OK && Large && Small)
            Added = Add(Large.Get(), Small.Get(), TypeIndex);
        // A full cache gives the default icon, which must then be there.
        if (Added != 0)
            return Added;
    }
    if (m_defaultIcons[0] == NULL) {
        m_defaultIcons[0] = LoadIconW(NULL, IDI_APPLICATION);
        m_defaultIcons[1] = LoadIconW(NULL, IDI_APPLICATION);
    }
    return 0;
}

// Needs a number from Lookup, which also loads the default icons when it returns 0; before that
// the default image stays at -1. The index is remembered on first use, so it holds for one image
// list only, and only until that list is emptied.
int ItemIconCache::ImageIndex(int entry, HIMAGELIST images)
{
    if (entry <= 0 || entry > (int)m_entries.size()) {
        if (m_defaultImage < 0 && m_defaultIcons[0] != NULL)
            m_defaultImage = ImageList_AddIcon(images, m_defaultIcons[0]);
        return m_defaultImage;
    }
    Entry& E = m_entries[(size_t)entry - 1];
    if (E.Image == NoImage)
        E.Image = AddPicture(E.Small.Get(), images);
    return E.Image == NoImage ? -1 : E.Image;
}

int ItemIconCache::Add(IDispatch* large, IDispatch* small, LONG typeIndex)
{
    // Entries are not evicted to make room, because numbers already handed out are positions in
    // this vector.
    if ((int)m_entries.size() >= Capacity)
        return 0;
    m_entries.push_back({LvComPtr<IDispatch>(large), LvComPtr<IDispatch>(small), typeIndex, NoImage});
    return (int)m_entries.size();
}

WORD ItemIconCache::AddPicture(IDispatch* picture, HIMAGELIST images)
{
    LvComPtr<IPicture> Picture;
    if (picture == NULL || FAILED(picture->QueryInterface(IID_IPicture, Picture.PutVoid())))
        return NoImage;
    SHORT Type = 0;
    OLE_HANDLE Handle = 0;
    // The handle of a picture is an icon handle only when the type says so; a bitmap's handle must
    // not reach ImageList_AddIcon.
    if (Picture->get_Type(&Type) != S_OK || Picture->get_Handle(&Handle) != S_OK || Type != PICTYPE_ICON)
        return NoImage;
    int Index = ImageList_AddIcon(images, (HICON)(ULONG_PTR)Handle);
    return Index < 0 ? NoImage : (WORD)Index;
}

void ItemIconCache::Clear()
{
    // Icons loaded with a NULL instance are shared system icons, so they are dropped without
    // DestroyIcon. Entry numbers handed out earlier are void after this call.
    for (HICON& Icon : m_defaultIcons)
        Icon = NULL;
    m_defaultImage = -1;
    m_entries.clear();
}

std::vector<LvComPtr<IItemObj>> ItemsOf(IEnumObj* list)
{
    std::vector<LvComPtr<IItemObj>> Out;
    LONG Result = 0;
    // A missing list or one that can't be rewound gives an empty vector, so callers can pass the
    // result of a failed listing straight in.
    if (list == NULL || list->reset(&Result) != S_OK || Result != 0)
        return Out;
    while (true) {
        LvComPtr<IDispatch> Next;
        if (FAILED(list->Next(&Result, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Item;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())))
            Out.push_back(Item);
        // A nonzero result is checked after the item is stored, so an item that arrives together
        // with it is still kept.
        if (Result != 0)
            break;
    }
    return Out;
}

std::u16string DocViewText(UINT id)
{
    LvBstr Text;
    Text.Attach(FormatResourceText(id));
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

namespace {

// The application and type arguments of a local attribute.
void AttributeArguments(LONG type, LvVariant& app, LvVariant& typeId)
{
    app.Value.vt = VT_BSTR;
    app.Value.bstrVal = SysAllocString(u"LVXAttrib");
    typeId.Value.vt = VT_I4;
    typeId.Value.lVal = type;
}

}  // namespace

// Looks for the local property first and then for a server property whose name carries the
// application as prefix, so Rank is asked for as "LVXAttrib Rank". When neither is there, out is
// reset, and callers test for VT_EMPTY.
void LocalAttribute(IItemObj* item, const WCHAR* name, LONG type, LvVariant& out)
{
    LvBstr Own(name);
    LvVariant App, Type;
    AttributeArguments(type, App, Type);
    if (item->get_LocalProp(Own.Get(), App.Value, Type.Value, out.Put()) == S_OK && out.Value.vt != VT_EMPTY)
        return;
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString((std::u16string(u"LVXAttrib ") + name).c_str());
    if (item->get_Prop(Name.Value, out.Put()) != S_OK)
        out.Reset();
}

// Writes the local form only, under the same name, application and type that LocalAttribute tries
// first.
HRESULT SetLocalAttribute(IItemObj* item, const WCHAR* name, LONG type, const VARIANT& value)
{
    LvBstr Own(name);
    LvVariant App, Type;
    AttributeArguments(type, App, Type);
    return item->put_LocalProp(Own.Get(), App.Value, Type.Value, value);
}
