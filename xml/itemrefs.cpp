/*
 * Reads reference and access elements into objects and exports them to record headers as flat
 * arrays. The handle lists keep their pairs in parallel arrays (types, numbers and, in the derived
 * list, names), where one index means one pair and m_current hands the last index found or added
 * to the next step. The readers answer 12 for an element of another kind, which lets a caller try
 * the next one. Display names of mail attachments carry their kind as a prefix, which the child
 * records take off again.
 */
#include "xml/itemrefs.h"

#include "xml/itemprops.h"
#include "xml/packing.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <new>

namespace {
DWORD* NewSlots(DWORD n) { return (DWORD*)GlobalAlloc(GPTR, (SIZE_T)n * sizeof(DWORD)); }

// "&", "<", ">" and the quote as entities: the server's texts go into markup.
void AppendEscaped(WString& out, const WCHAR* text)
{
    for (const WCHAR* C = text != NULL ? text : u""; *C != 0; C++) {
        switch (*C) {
        case u'&': out.Append(u"&amp;"); break;
        case u'<': out.Append(u"&lt;"); break;
        case u'>': out.Append(u"&gt;"); break;
        case u'"': out.Append(u"&quot;"); break;
        default: {
            WCHAR One[2] = {*C, 0};
            out.Append(One);
        }
        }
    }
}
}

LvxItemHandles::~LvxItemHandles()
{
    if (m_types != NULL)
        GlobalFree(m_types);
    if (m_numbers != NULL)
        GlobalFree(m_numbers);
}

// Leaves index untouched when the pair is absent, so a failed search does not move m_current.
int LvxItemHandles::Find(DWORD type, DWORD number, DWORD* index) const
{
    for (DWORD i = 0; i < m_count; i++) {
        if (m_types[i] == type && m_numbers[i] == number) {
            if (index != NULL)
                *index = i;
            return 1;
        }
    }
    return 0;
}

// A pair already present is not stored twice, it just becomes current. Growth is by one slot, so a
// caller that knows the number of pairs saves reallocations with Reserve. That call is virtual and
// lets the derived list grow its names along with the pairs.
int LvxItemHandles::Add(DWORD type, DWORD number)
{
    if (Find(type, number, &m_current))
        return 1;
    if (m_count + 1 > m_capacity && !Reserve(m_count + 1))
        return 0;
    m_types[m_count] = type;
    m_numbers[m_count] = number;
    m_current = m_count++;
    return 1;
}

// The order of the remaining pairs is kept. m_current stays at the removed index, which the
// derived list needs afterwards to close the same gap in its names.
int LvxItemHandles::Remove(DWORD type, DWORD number)
{
    if (!Find(type, number, &m_current))
        return 0;
    for (DWORD i = m_current + 1; i < m_count; i++) {
        m_types[i - 1] = m_types[i];
        m_numbers[i - 1] = m_numbers[i];
    }
    m_count--;
    return 1;
}

// With free FALSE the arrays and the capacity stay for the next pairs, as CopyTo uses it.
void LvxItemHandles::RemoveAll(BOOL free)
{
    m_count = 0;
    if (free) {
        if (m_types != NULL)
            GlobalFree(m_types);
        if (m_numbers != NULL)
            GlobalFree(m_numbers);
        m_types = m_numbers = NULL;
        m_capacity = 0;
    }
}

int LvxItemHandles::Reserve(DWORD capacity)
{
    if (capacity <= m_capacity)
        return 1;
    DWORD* Types = NewSlots(capacity);
    // Both arrays must exist before an old one is released; on failure the list stays as it was.
    DWORD* Numbers = Types != NULL ? NewSlots(capacity) : NULL;
    if (Numbers == NULL) {
        if (Types != NULL)
            GlobalFree(Types);
        return 0;
    }
    if (m_count > 0) {
        memcpy(Types, m_types, m_count * sizeof(DWORD));
        memcpy(Numbers, m_numbers, m_count * sizeof(DWORD));
    }
    if (m_types != NULL)
        GlobalFree(m_types);
    if (m_numbers != NULL)
        GlobalFree(m_numbers);
    m_types = Types;
    m_numbers = Numbers;
    m_capacity = capacity;
    return 1;
}

int LvxItemHandles::CopyTo(LvxItemHandles& target) const
{
    target.RemoveAll(FALSE);
    target.Reserve(m_count);
    for (DWORD i = 0; i < m_count; i++)
        target.Add(m_types[i], m_numbers[i]);
    return 1;
}

LvxItemHandles2::~LvxItemHandles2()
{
    // The names must go while m_count still tells how many there are. The base destructor then
    // finds its arrays already NULL.
    LvxItemHandles2::RemoveAll(TRUE);
}

int LvxItemHandles2::Remove(DWORD type, DWORD number)
{
    // The base class lowers m_count, but the names still have the old number of cells to shift.
    DWORD OldCount = m_count;
    if (!LvxItemHandles::Remove(type, number))
        return 0;
    FreeGlobalText(&m_names[m_current]);
    for (DWORD i = m_current + 1; i < OldCount; i++)
        m_names[i - 1] = m_names[i];
    // The last pointer has moved down one cell, and two cells must not own one text. With names A,
    // B, C and B removed, C lands in cell 1 and cell 2 becomes NULL, ready for a later Add, which
    // does not clear it.
    m_names[OldCount - 1] = NULL;
    return 1;
}

void LvxItemHandles2::RemoveAll(BOOL free)
{
    // Runs before the base call, which sets m_count to 0.
    for (DWORD i = 0; m_names != NULL && i < m_count; i++)
        FreeGlobalText(&m_names[i]);
    if (free && m_names != NULL) {
        GlobalFree(m_names);
        m_names = NULL;
    }
    LvxItemHandles::RemoveAll(free);
}

int LvxItemHandles2::Reserve(DWORD capacity)
{
    if (capacity <= m_capacity)
        return 1;
    WCHAR** Names = (WCHAR**)GlobalAlloc(GPTR, (SIZE_T)capacity * sizeof(WCHAR*));
    if (Names == NULL)
        return 0;
    // Moves the pointers, not the texts, so only the old array is freed below. The cells beyond
    // m_count are NULL from the zero-filled block.
    if (m_count > 0)
        memcpy(Names, m_names, m_count * sizeof(WCHAR*));
    if (m_names != NULL)
        GlobalFree(m_names);
    m_names = Names;
    // Raises m_capacity last. If it fails, the names array is merely longer than the capacity and
    // the old pairs stay usable.
    return LvxItemHandles::Reserve(capacity);
}

int LvxItemHandles2::CopyWithNamesTo(LvxItemHandles2& target) const
{
    CopyTo(target);
    // The pairs of a list are unique and were added in order to an emptied target, so index i
    // means the same pair in both lists.
    for (DWORD i = 0; i < m_count; i++) {
        FreeGlobalText(&target.m_names[i]);
        if (!DuplicateGlobalText(&target.m_names[i], &m_names[i]))
            return 0;
    }
    return 1;
}

// The test against m_count covers an empty list and a removed last entry. After a removal further
// up, the current entry is the one that moved into the gap.
int LvxItemHandles2::SetCurrentName(const WCHAR* name)
{
    if (name == NULL || m_current >= m_count)
        return 1;
    WCHAR** Cell = &m_names[m_current];
    if (*Cell != NULL && wcscmp(*Cell, name) == 0)
        return 1;
    return ReplaceGlobalText(Cell, name);
}

// A second pass would decode backslashes that are already part of a name, hence the flag. Parents
// added after a successful call stay undecoded, so call this once the list is complete.
int XPParentHandleList::DecodeNames(const CItemProps& owner)
{
    if (NamesDecoded)
        return 1;
    for (DWORD i = 0; i < m_count; i++) {
        if (!owner.DecodeText(&m_names[i]))
            return 0;
    }
    NamesDecoded = true;
    return 1;
}

XPLvRef::~XPLvRef()
{
    FreeGlobalText(&HandleText);
    FreeGlobalText(&DisplayName);
    FreeGlobalText(&UserName);
}

int XPLvRef::ReadElement(CSafeXmlDomElement& element)
{
    // Tested before anything is cleared, so a foreign element leaves the reference unchanged.
    if (!element.IsNamed(u"LVREF"))
        return 12;
    ItemType = 0;
    HandleNumber = 0;
    FreeGlobalText(&HandleText);
    FreeGlobalText(&DisplayName);
    FreeGlobalText(&UserName);
    WString Handle;
    if (element.GetAttribute(Handle, u"handle")) {
        if (SetGlobalText(&HandleText, Handle.GetText()) != 0)
            return 1;
        LVXITEM_StringHandleOfCustomClass Parsed(HandleText);
        ItemType = (DWORD)Parsed.GetType();
        HandleNumber = (DWORD)Parsed.GetNumber();
    }
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    for (int Cursor = Children.HasElements(); Cursor != 0;) {
        CSafeXmlDomElement Child(Children.Next(&Cursor));
        if (Child.Element() == NULL)
            break;
        WCHAR** Cell = Child.IsNamed(u"DISPLAYNAME") ? &DisplayName : Child.IsNamed(u"USERNAME") ? &UserName : NULL;
        if (Cell == NULL)
            continue;
        // When a child element is repeated the last one wins, and the text of the earlier one is
        // released here.
        FreeGlobalText(Cell);
        if (Child.CopyTextToGlobal(Cell) != 0)
            return 1;
    }
    return 0;
}

// ReadElement is virtual, so a derived reference looks for its own kind of element. A memory error
// (1) ends the search just as a success does.
int XPLvRef::ReadFirstChild(CSafeXmlDomElement& element)
{
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    for (int Cursor = Children.HasElements(); Cursor != 0;) {
        CSafeXmlDomElement Child(Children.Next(&Cursor));
        if (Child.Element() == NULL)
            break;
        int Result = ReadElement(Child);
        if (Result != 12)
            return Result;
    }
    return 12;
}

void XPLvRef_MakeHandleText(XPLvRef& reference)
{
    FreeGlobalText(&reference.HandleText);
    if (reference.ItemType == 0 || reference.ItemType == ItemClassUnknown)
        return;
    // A global block rather than a WString, because HandleText is released with FreeGlobalText.
    WCHAR* Text = (WCHAR*)GlobalAlloc(GPTR, 96 * sizeof(WCHAR));
    if (Text == NULL)
        return;
    LVXITEM_NumericHandleOfCustomClass Handle((int)reference.ItemType,
                                              reference.HandleNumber != 0 ? reference.HandleNumber : ItemNoId);
    Handle.Format(Text, NULL, 96);
    reference.HandleText = Text;
}

void XPLvRef_SetNoneDisplayName(XPLvRef& reference)
{
    WString None;
    if (!None.LoadModuleResourceText(9729) || None.IsEmpty())
        None.Assign(u"[None]");
    SetGlobalText(&reference.DisplayName, None.GetText());
}

// AttachType must be set before the call. Type 2 with the name "a.txt" gives
// "AttachType-2::a.txt", the form EmitChildRecords takes apart; a missing name leaves nothing
// behind the colons.
int XPLvRefAttach::ReadElement(CSafeXmlDomElement& element)
{
    int Result = XPLvRef::ReadElement(element);
    if (Result != 0)
        return Result;
    WString Name;
    if (!Name.Format(u"AttachType-%d::%s", AttachType, DisplayName != NULL ? DisplayName : u""))
        return 1;
    return ReplaceGlobalText(&DisplayName, Name.GetText()) ? 0 : 1;
}

int XPLvRefCDL::AppendXml(WCHAR** text)
{
    // A reference without a number adds nothing and still counts as success.
    if (HandleNumber == 0)
        return 1;
    LVHandleStringT Handle((int)ItemType, HandleNumber);
    WString Entry;
    Entry.Assign(u"<classificationdata><name>");
    AppendEscaped(Entry, ClassificationName.GetText());
    Entry.Append(u"</name><lvref handle=\"");
    AppendEscaped(Entry, Handle.GetText());
    Entry.Append(u"\"><displayname>");
    AppendEscaped(Entry, DisplayName);
    Entry.Append(u"</displayname></lvref></classificationdata>");
    WString Joined;
    Joined.Assign(*text != NULL ? *text : u"");
    Joined.Append(Entry.GetText());
    return ReplaceGlobalText(text, Joined.GetText());
}

int XPLvRefList::ExportEntries(LvxItemInfoHeader& header, DWORD bit, DWORD& count, LvxHandleEntry*& entries)
{
    int Used = GetCount();
    LvxHandleEntry* Array = NULL;
    if (Used > 0) {
        Array = new (std::nothrow) LvxHandleEntry[Used];
        if (Array == NULL)
            return 0;
        int n = 0;
        // The walk covers the whole capacity because slots may be NULL; the array is sized by the
        // count and filled without gaps.
        for (int i = 0; i < m_capacity; i++) {
            XPLvRef* Ref = m_slots[i];
            if (Ref != NULL)
                Array[n++] = {Ref->ItemType & 0xFFFF, Ref->HandleNumber, Ref->DisplayName};
        }
    }
    // Set for an empty list too, with count 0 and no array. When the array cannot be made the
    // header stays untouched.
    header.PropertyBits |= bit;
    count = (DWORD)Used;
    entries = Array;
    return 0;
}

int XPChildHandleList::ExportEntries(LvxItemInfoHeader& header)
{
    return XPLvRefList::ExportEntries(header, 0x8000, header.ChildCount, header.Children);
}

int XPSubscriptionList::ExportEntries(LvxItemInfoHeader& header)
{
    return XPLvRefList::ExportEntries(header, 0x4000, header.SubscriptionCount, header.Subscriptions);
}

int XPChildHandleList::EmitChildRecords(CItemProps& owner)
{
    if (GetCount() == 0)
        return 17;
    for (int i = 0; i < m_capacity; i++) {
        XPLvRef* Child = m_slots[i];
        if (Child == NULL)
            continue;
        LvxItemInfoHeader Header = {};
        Header.TypeNumber = Child->ItemType;
        Header.HandleNumber = Child->HandleNumber;
        const WCHAR* Title = Child->DisplayName;
        WString Kind;
        if (owner.TypeNumber == ItemClassMailMessage && Title != NULL && wcsncmp(Title, u"AttachType-", 11) == 0) {
            // The prefix has 11 characters, so for "AttachType-2::a.txt" the number is read from
            // the "2" on and the title becomes "a.txt". Without the colons the title is kept
            // whole.
            const WCHAR* Split = wcsstr(Title, u"::");
            if (Split != NULL) {
                Kind.Assign(MailAttachTypeName((int)Text_ToLong(Title + 11)));
                SetMailAttachTypeProperty(Header, Kind.GetText());
                Title = Split + 2;
            }
        }
        if (Title != NULL) {
            Header.DisplayName = Title;
            Header.PropertyBits |= 0x2;
        }
        LvxHandleEntry Parent = {owner.OwnHandle().ItemType & 0xFFFF, owner.OwnHandle().HandleNumber,
                                 owner.Text(CItemProps::TextDisplayName)};
        Header.ParentCount = 1;
        // Points to a local of this loop pass, so the record has to be appended before the pass
        // ends.
        Header.Parents = &Parent;
        Header.PropertyBits |= 0x400;
        owner.Owner().AppendRecord(Header);
        FreeCustomProperties(Header);
    }
    return 0;
}

int XPLvACE::ReadElement(CSafeXmlDomElement& element)
{
    static const struct {
        const WCHAR* Name;
        DWORD Bit;
    } Rights[] = {{u"READERS", 0x001},     {u"WRITERS", 0x002},     {u"MANAGERS", 0x004},
                  {u"READLINKED", 0x008},  {u"READOBJECT", 0x010},  {u"READHISTORY", 0x020},
                  {u"WRITELINKED", 0x040}, {u"WRITEOBJECT", 0x080}, {u"MANAGE", 0x100}};
    if (!element.IsNamed(u"ACE"))
        return 12;
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    for (int Cursor = Children.HasElements(); Cursor != 0;) {
        CSafeXmlDomElement Child(Children.Next(&Cursor));
        if (Child.Element() == NULL)
            break;
        if (Child.IsNamed(u"PRINCIPAL")) {
            CXmlDomElementEnum Inner(XmlDom_AddRefNode(Child));
            int First = Inner.HasElements();
            CSafeXmlDomElement Principal(Inner.Next(&First));
            // The qualified call is needed: the virtual one would come back to this method, which
            // accepts only ACE and would answer 12.
            if (Principal.Element() != NULL)
                XPLvRef::ReadElement(Principal);
        } else if (Child.IsNamed(u"GRANT")) {
            // Each GRANT starts afresh, so the last one counts. Words not in the table add no bit.
            Grant = 0;
            CXmlDomElementEnum Words(XmlDom_AddRefNode(Child));
            for (int At = Words.HasElements(); At != 0;) {
                CSafeXmlDomElement Word(Words.Next(&At));
                if (Word.Element() == NULL)
                    break;
                for (const auto& Right : Rights) {
                    if (Word.IsNamed(Right.Name))
                        Grant |= Right.Bit;
                }
            }
            // The full set of fine rights implies the broad one: READLINKED, READOBJECT and
            // READHISTORY make 0x038, which becomes 0x039, while two of them (0x018) add nothing.
            // In the same way 0x0C0 becomes 0x0C2 and 0x100 becomes 0x104. The fine bits stay set.
            if ((Grant & 0x038) == 0x038)
                Grant |= 0x001;
            if ((Grant & 0x0C0) == 0x0C0)
                Grant |= 0x002;
            if (Grant & 0x100)
                Grant |= 0x004;
        }
    }
    return 0;
}

// Works like the reference export, with the rights added to each entry after MANAGE and the others
// have been widened by ReadElement.
int XPLvACEList::ExportEntries(LvxItemInfoHeader& header)
{
    int Used = GetCount();
    LvxAceEntry* Array = NULL;
    if (Used > 0) {
        Array = new (std::nothrow) LvxAceEntry[Used];
        if (Array == NULL)
            return 0;
        int n = 0;
        for (int i = 0; i < m_capacity; i++) {
            XPLvACE* Ace = m_slots[i];
            if (Ace != NULL)
                Array[n++] = {Ace->ItemType & 0xFFFF, Ace->HandleNumber, Ace->DisplayName, Ace->Grant};
        }
    }
    header.PropertyBits |= 0x800;
    header.AceCount = (DWORD)Used;
    header.Aces = Array;
    return 0;
}
