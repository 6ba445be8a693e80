/*
 * Turns a block of consecutive item records into a list that Next hands out one entry at a time.
 * Fill copies what it needs into parallel arrays sharing one index, so the records are not needed
 * afterwards. The helpers above it derive an entry's kind, local name and time from the raw
 * record.
 */
#include "gateway/tasks/docenum.h"

#include "gateway/content/itemlibrary.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"

#include <new>

namespace {

constexpr int CustomClassLast = 255;
constexpr const WCHAR* BaseTypeProperty = u"LVClient BaseType";

// Stores an offset, not a pointer, because the area moves as it grows. "ab" then "c" start at 0
// and 3, each with its terminating zero.
void AppendText(std::vector<WCHAR>& area, std::vector<size_t>& at, const WCHAR* text)
{
    at.push_back(area.size());
    area.insert(area.end(), text, text + wcslen(text) + 1);
}

}  // namespace

int KindOfRecord(const BYTE* record)
{
    int Class = Lvx_Get16(record + LvxAtClass);
    // Only classes above ItemClassCustomBase and up to 255 can name a base type; others are their
    // own kind.
    if (Class <= ItemClassCustomBase || Class > CustomClassLast)
        return Class;
    const WCHAR* Base = NULL;
    if (LvxInfo_GetString(const_cast<BYTE*>(record), BaseTypeProperty, &Base) != 0 || Base == NULL || Base[0] == 0)
        return Class;
    LVXITEM_StringHandleOfCustomClass Handle(Base);
    int Named = Handle.GetType();
    // An unrecognised base type name falls back to the record's class.
    return Named == ItemClassUnknown || Named == ItemClassNone ? Class : Named;
}

int ParentTypeOfRecord(const BYTE* record)
{
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())))
        return ItemClassCollection;
    VARIANT Record;
    VariantInit(&Record);
    LONG Refused = 0;
    LONG Type = 0;
    if (SUCCEEDED(LvxInfoBlock_ToVariant(record, &Record)) &&
        SUCCEEDED(ItemLibrary_SetRecord(Item.Get(), Record, &Refused)) && Refused == 0)
        Type = ItemLibrary_GetLong(Item.Get(), u"ParentTypeNum");
    VariantClear(&Record);
    // A record that cannot be loaded, or that names no parent type, counts as lying in a
    // collection.
    return Type != 0 ? (int)Type : ItemClassCollection;
}

BOOL LocalNameOfRecord(const BYTE* record, BOOL keepClass, WString& name)
{
    int Class = Lvx_Get16(record + LvxAtClass);
    BYTE* Copy = NULL;
    // The class may be changed below, and the caller's record must stay as it is.
    if (FAILED(LvxInfo_Copy(record, &Copy)))
        return FALSE;
    // A custom class of documents is named as a document: the class name
    // would otherwise lead the name's fallback and choose its extension.
    if (!keepClass && Class > ItemClassCustomBase && Class <= CustomClassLast && KindOfRecord(record) == ItemClassFile)
        Lvx_Put16(Copy + LvxAtClass, ItemClassFile);
    const WCHAR* Local = NULL;
    int Named = LvxInfo_GetLocalFileName(Copy, &Local, FALSE);
    // The name is taken over before the copy it was made from is freed.
    BOOL Made = Local != NULL && name.Assign(Local);
    GlobalFree(Copy);
    return Named != 0 && Made;
}

DWORD ModificationTimeOfRecord(const BYTE* record)
{
    // Time goes in the high word and date in the low: 0x6000 and 0x5A21 give 0x60005A21. The
    // values therefore do not sort by age.
    return ((DWORD)Lvx_Get16(record + LvxAtModifiedTime) << 16) | Lvx_Get16(record + LvxAtModifiedDate);
}

// Returns 1 for a count of 0, and 0 for a negative count or missing records. m_count is set at the
// very end, so after a failure Next yields nothing.
int CDocListEnum::Fill(const BYTE* records, int count, BOOL nameOption)
{
    m_count = m_next = 0;
    for (auto* Area : {&m_names, &m_titles, &m_clientData})
        Area->clear();
    for (auto* At : {&m_nameAt, &m_titleAt, &m_clientDataAt})
        At->clear();
    m_numbers.clear();
    m_types.clear();
    m_kinds.clear();
    m_sizes.clear();
    m_times.clear();
    if (records == NULL || count <= 0)
        return count == 0 ? 1 : 0;
    try {
        const BYTE* Record = records;
        for (int i = 0; i < count; i++) {
            DWORD Size = LvxInfoBlock_Size(Record);
            // A smaller size could not hold the fields read below, and a size of 0 would never
            // advance.
            if (Size < LvxHeaderSize)
                return 0;
            WString Name;
            BOOL Named = LocalNameOfRecord(Record, nameOption, Name);
            const WCHAR* Title = LvxInfo_GetTitle(const_cast<BYTE*>(Record));
            // An entry needs a local name or a title; with neither, the whole list is refused.
            if (!Named && (Title == NULL || Title[0] == 0))
                return 0;
            WString ClientData;
            LvxInfo_GetClientData(const_cast<BYTE*>(Record), ClientData);
            AppendText(m_names, m_nameAt, Named ? Name.GetText() : u"");
            AppendText(m_titles, m_titleAt, Title != NULL ? Title : u"");
            AppendText(m_clientData, m_clientDataAt, ClientData.IsEmpty() ? u"" : ClientData.GetText());
            m_numbers.push_back(Lvx_Get32(Record + LvxAtId));
            m_types.push_back(Lvx_Get16(Record + LvxAtClass));
            m_kinds.push_back((WORD)KindOfRecord(Record));
            int ItemSize = (int)Lvx_Get32(Record + LvxAtCount);
            // A size of 0 is stored as -1.
            m_sizes.push_back(ItemSize != 0 ? ItemSize : -1);
            m_times.push_back(ModificationTimeOfRecord(Record));
            Record += Size;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_count = count;
    return 1;
}

// The returned texts point into this object's arrays and hold only until the next Fill.
const WCHAR* CDocListEnum::Next(const WCHAR** title, DWORD* number, int* type, int* kind, int* size, DWORD* time)
{
    if (m_next >= m_count)
        return NULL;
    int i = m_next++;
    *title = &m_titles[m_titleAt[i]];
    *number = m_numbers[i];
    *type = m_types[i];
    *kind = m_kinds[i];
    *size = m_sizes[i];
    *time = m_times[i];
    return &m_names[m_nameAt[i]];
}

int CDocListEnum::LastClientData(WString& text) const
{
    if (m_next == 0)
        return 0;
    // m_next is already one past the entry handed out last: after two calls it is 2, and entry 1
    // is read.
    const WCHAR* Data = &m_clientData[m_clientDataAt[m_next - 1]];
    if (Data[0] == 0)
        return 0;
    return text.Assign(Data) ? 1 : 0;
}
