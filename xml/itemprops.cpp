/*
 * Reads the property elements of one item into typed cells: references, dates, texts, numbers, a
 * flag and lists, with unknown elements kept as custom properties. ReadPropElements passes each
 * child to ReadPropertyElement, which searches the tables below in a fixed order and stores the
 * value under the matching row's number, directly or through the row's reader. The item's type,
 * which SetFromHref can set, decides which text and number rows apply, so it must be known before
 * the properties are read. Texts live in global blocks owned by the item, and the decoding and
 * HTML steps replace them in place afterwards.
 */
#include "xml/itemprops.h"

#include "xml/doctree.h"
#include "xml/domains.h"
#include "xml/textcells.h"
#include "xml/xmlentity.h"
#include "xml/xmlparser.h"

#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <cstdlib>
#include <cwchar>
#include <new>

// Any value but 0 makes ConvertHtmlText leave texts with their tags.
DWORD XmlKit_ShowHtmlTags = 0;

namespace {
// A reader gets its row number and returns a result; Declined makes the reference, date, text and
// number tables fall back to their usual reading.
typedef int (CItemProps::*Hook)(int row, CSafeXmlDomElement& element);

// Two item types in one word: low and high half.
constexpr DWORD Types(DWORD low, DWORD high = 0) { return low | (high << 16); }

struct Row {
    const WCHAR* Name;
    const WCHAR* Alternative;
    Hook Reader;
    // Set in EmptyMask when the element is only marked or turns out to have no usable value; 0 for
    // a row that is not tracked.
    DWORD Bit;
    // Up to two item types, packed by Types and judged by Accepts.
    DWORD Filter;
};

// The row number is also the index into Texts, so the order must follow the Text constants; the
// assertion below checks only the count.
const Row TextTable[] = {
    {u"DISPLAYNAME", NULL, &CItemProps::ReadDisplayNameOrDocument, 0x2, 0},
    {u"SUMMARY", NULL, NULL, 0x4, 0},
    {u"DESCRIPTION", NULL, NULL, 0x8, 0},
    {u"KEYWORDS", NULL, NULL, 0x10, 0},
    {u"DOCUMENT", NULL, &CItemProps::ReadDisplayNameOrDocument, 0, Types(3, 4)},
    {u"GETCONTENTTYPE", u"RENDITION_TYPE", NULL, 0, 0},
    {u"AUTHOR", NULL, NULL, 0, Types(3)},
    {u"ABSTRACT", NULL, NULL, 0, Types(3)},
    {u"SORT_ORDER", NULL, &CItemProps::ReadValueText, 0, Types(2)},
    {u"LOGO", NULL, NULL, 0, Types(2, 6)},
    {u"BG_IMAGE", NULL, NULL, 0, Types(2, 6)},
    {u"COMMENT", u"REVISION_COMMENTS", &CItemProps::ReadComment, 0, Types(3, 4)},
    {u"URL", NULL, NULL, 0, Types(7)},
    {u"EXPIRE", NULL, &CItemProps::ReadValueText, 0, Types(6)},
    {u"FIRSTNAME", u"FIRST_NAME", NULL, 0, Types(14)},
    {u"LASTNAME", u"LAST_NAME", NULL, 0, Types(14)},
    {u"EMAIL", NULL, NULL, 0, Types(14)},
    {u"MAILSTOP", NULL, NULL, 0, Types(14)},
    {u"PHONE", NULL, NULL, 0, Types(14)},
    {u"USE_UPLOAD_HELPER", NULL, NULL, 0, Types(14)},
    {u"USERNAME", NULL, NULL, 0, Types(14)},
    {u"PASSWORD", NULL, NULL, 0, Types(14)},
    {u"LAST_LOGIN", NULL, NULL, 0, Types(14)},
    {u"HOMEPAGE", NULL, NULL, 0, Types(14)},
    {u"GETRMROLE", NULL, &CItemProps::ReadRmRole, 0, Types(14)},
};
static_assert(sizeof TextTable / sizeof TextTable[0] == CItemProps::TextRows);

const Row FlagRow = {u"PRIVATE", NULL, NULL, 0x2000, 0};

// Row numbers index Numbers in the same way. All bits are 0 here, so a number that was not
// supplied shows by the -1 from the constructor and not in EmptyMask.
const Row NumberTable[] = {
    {u"GETCONTENTLENGTH", u"MEMBERLENGTH", NULL, 0, 0},
    {u"MAX_VERSIONS", NULL, NULL, 0, Types(3)},
    {u"HIGHEST_VERSION_USED", NULL, NULL, 0, Types(3)},
    {u"VIDENTIFIER", NULL, NULL, 0, Types(3, 4)},
    {u"DEFAULT_SCALE", NULL, NULL, 0, Types(5)},
    {u"CHANGE_ACCESS", NULL, NULL, 0, Types(15)},
    {u"YEAR", u"__YEAR__", NULL, 0, Types(10, 5)},
    {u"MONTH", u"__MONTH__", NULL, 0, Types(10, 5)},
    {u"DAY", u"__DAY__", NULL, 0, Types(10, 5)},
    {u"START", u"__START__", NULL, 0, Types(10, 5)},
    {u"END", u"__END__", NULL, 0, Types(10, 5)},
    {u"NUM_REPEAT", u"__NUM_REPEAT__", NULL, 0, Types(10, 5)},
    {u"REPEAT", u"__REPEAT__", &CItemProps::ReadRepeat, 0, Types(10, 5)},
    {u"HAS_TIME", NULL, NULL, 0, Types(10, 5)},
    {u"ISINTERACT", NULL, NULL, 0, Types(3)},
    {u"ISRECORD", NULL, NULL, 0, 0},
    {u"DECLAREREADY", NULL, NULL, 0, 0},
    {u"CAN_DECLARE", NULL, NULL, 0, 0},
};
static_assert(sizeof NumberTable / sizeof NumberTable[0] == CItemProps::NumberRows);

const Row DateTable[] = {
    {u"CREATIONDATE", u"DATE", NULL, 0x80, 0},
    {u"GETLASTMODIFIED", NULL, &CItemProps::ReadLastModified, 0x100, 0},
    {u"EXPIRATION_DATE", NULL, NULL, 0x40000, 0},
};

const Row RefTable[] = {
    {u"HANDLE", u"LVREF", &CItemProps::ReadHandle, 0x20, 0},
    {u"ENTITYOWNER", u"OWNER", NULL, 0x40, 0},
    {u"MODIFIED_BY", u"USER", NULL, 0x200, 0},
    {u"LOCKDISCOVERY", NULL, &CItemProps::ReadLockDiscovery, 0, 0},
};

// Every row here needs a reader, since ReadPropertyElement calls it without a NULL test.
const Row ListTable[] = {
    {u"PARENTS", NULL, &CItemProps::ReadParents, 0x400, 0},
    {u"CHILDREN", NULL, &CItemProps::ReadChildren, 0x8000, 0},
    {u"SUBSCRIPTIONS", NULL, &CItemProps::ReadSubscriptions, 0, 0},
    {u"ACL", NULL, &CItemProps::ReadAcl, 0, 0},
    {u"MAIL_MESSAGE_TREE", NULL, &CItemProps::ReadMailMessageTree, 0, 0},
    {u"DOCUMENT_TREE", NULL, &CItemProps::ReadDocumentTree, 0, 0},
    {u"GETCLASSIFICATIONDATALIST", NULL, &CItemProps::ReadClassificationList, 0, 0},
};

bool Accepts(const Row& row, DWORD type)
{
    // Filter 0x00040003 from Types(3, 4) accepts 3 through its low half and 4 through its high
    // half. A low half of 0, 16 or above 22 accepts every type, and a single-type filter such as
    // Types(3) also accepts type 0, because its high half is 0.
    DWORD Low = row.Filter & 0xFFFF, High = row.Filter >> 16, T = type & 0xFFFF;
    return Low == 0 || Low == 16 || Low > 22 || Low == T || High == T;
}

// The rows of a table whose name or alternative may start with each ASCII
// character (folded): an element is compared only with those. A name that
// starts outside ASCII may start with anything.
template <size_t N> struct FirstLetters {
    explicit FirstLetters(const Row (&rows)[N])
    {
        static_assert(N < 256);
        auto MayStart = [](const WCHAR* name, WCHAR first) {
            return name != NULL && (*name >= 0x80 || Wide_AsciiLower(*name) == first);
        };
        // Rows are entered in table order and once per character, even when name and alternative
        // start alike. YEAR with its alternative __YEAR__ is thus listed under y and under the
        // underscore. The upper-case lists stay empty, because Match folds the tag's first
        // character before it looks.
        for (WCHAR First = 0; First < 0x80; First++) {
            for (size_t i = 0; i < N; i++) {
                if (MayStart(rows[i].Name, First) || MayStart(rows[i].Alternative, First))
                    Rows[First][Count[First]++] = (unsigned char)i;
            }
        }
    }
    unsigned char Rows[0x80][N] = {};
    unsigned char Count[0x80] = {};
};

const FirstLetters<sizeof TextTable / sizeof TextTable[0]> TextLetters(TextTable);
const FirstLetters<sizeof NumberTable / sizeof NumberTable[0]> NumberLetters(NumberTable);
const FirstLetters<sizeof DateTable / sizeof DateTable[0]> DateLetters(DateTable);
const FirstLetters<sizeof RefTable / sizeof RefTable[0]> RefLetters(RefTable);
const FirstLetters<sizeof ListTable / sizeof ListTable[0]> ListLetters(ListTable);

// The first row (in table order) whose name or alternative the element
// has, without case; -1 for none.
template <size_t N>
int Match(const Row (&rows)[N], const FirstLetters<N>* letters, CSafeXmlDomElement& element, DWORD type,
          bool filtered)
{
    auto Matches = [&](size_t i) {
        return (!filtered || Accepts(rows[i], type)) &&
               (element.IsNamed(rows[i].Name) || (rows[i].Alternative != NULL && element.IsNamed(rows[i].Alternative)));
    };
    WCHAR First = Wide_AsciiLower(*element.GetTagName());
    // There is no list for a first character outside ASCII, and none is passed for the one-row
    // flag table, so these cases compare every row.
    if (letters == NULL || First >= 0x80) {
        for (size_t i = 0; i < N; i++) {
            if (Matches(i))
                return (int)i;
        }
        return -1;
    }
    // The listed rows are in ascending order, so the first hit is the same as in a full scan.
    for (int k = 0; k < letters->Count[First]; k++) {
        if (Matches(letters->Rows[First][k]))
            return (int)letters->Rows[First][k];
    }
    return -1;
}

// A decimal integer from the leading digits (and sign); 0 without any.
LONG LeadingNumber(const WCHAR* text) { return Text_ToLong(text); }

}

CItemProps::CItemProps(CXmlParser& owner) : m_owner(owner)
{
    for (LONG& Number : Numbers)
        Number = -1;
}

CItemProps::~CItemProps()
{
    for (WCHAR*& Text : Texts)
        FreeGlobalText(&Text);
    delete Children;
    delete Subscriptions;
    delete Acl;
    delete Domains;
    delete Custom;
    FreeGlobalText(&HrefText);
    FreeGlobalText(&ClassificationText);
}

XPCustomPropList& CItemProps::CustomList()
{
    if (Custom == NULL)
        Custom = new XPCustomPropList;
    return *Custom;
}

void CItemProps::AddCustomProperty(const WCHAR* name, const WCHAR* value) { CustomList().AddText(name, value); }

// Settles the type the item is treated as, if none is set yet. An own type from 33 to 255 is
// replaced by the base type found through its handle text, where base 16 or -1 leaves 0; any other
// type is taken as it is. An own type of 40 with base 3 gives TypeNumber 3 and, because the two
// differ, the custom property LVClient BaseType with a text made from type 3.
void CItemProps::BaseTypeStep()
{
    XPLvRef& Own = Refs[RefHandle];
    if (Own.HandleText == NULL)
        XPLvRef_MakeHandleText(Own);
    if (TypeNumber == 0 && Own.HandleText != NULL) {
        if (Own.ItemType < 33 || Own.ItemType > 255) {
            TypeNumber = Own.ItemType;
        } else {
            LVXITEM_StringHandleOfCustomClass Handle(Own.HandleText);
            int Base = Handle.GetBaseType();
            TypeNumber = Base == 16 || Base == -1 ? 0 : (DWORD)Base;
        }
    }
    if (TypeNumber != 0 && TypeNumber != Own.ItemType) {
        WCHAR Name[96];
        LVXITEM_NumericHandleOfCustomClass((int)TypeNumber, ItemNoId).Format(Name, NULL, 96);
        AddCustomProperty(u"LVClient BaseType", Name);
    }
}

int CItemProps::DecodeText(WCHAR** cell) const
{
    if (!m_owner.EscapeDecoding)
        return 1;
    return UnescapeHexText(cell);
}

// Takes the item's identity from its address. For types 33 to 255 the handle is parsed again from
// the text after the last slash, so /a/b/Report-12 is read as Report-12, and a base type other
// than 0 then replaces TypeNumber while the reference keeps the original type. The result tells
// only whether the href text could be copied.
bool CItemProps::SetFromHref(CXmlDomHrefElement& href)
{
    DWORD Type = href.ItemType();
    Refs[RefHandle].ItemType = Type;
    TypeNumber = Type;
    if (Type >= 33 && Type <= 255) {
        LVXITEM_StringHandleOfCustomClass Handle(href.HrefText());
        const WCHAR* Slash = wcsrchr(href.HrefText(), u'/');
        Handle.Init(Slash != NULL ? Slash + 1 : href.HrefText());
        int Base = Handle.GetBaseType();
        if (Base != 0)
            TypeNumber = (DWORD)Base;
    }
    Refs[RefHandle].HandleNumber = href.HandleNumber();
    return SetGlobalText(&HrefText, href.HrefText()) == 0;
}

// Stops at the first element that fails. ReadCount is not reset here, so it adds up over several
// calls and counts only elements read without error.
int CItemProps::ReadPropElements(CSafeXmlDomElement& prop, BOOL markOnly)
{
    int Result = 0;
    XmlDom_ForEachChild(prop, [&](CSafeXmlDomElement& Child) {
        Result = ReadPropertyElement(Child, markOnly);
        if (Result != 0)
            return false;
        ReadCount++;
        return true;
    });
    return Result;
}

// The tables are tried in the order references, dates, texts, numbers, flag, lists, and the first
// match decides. References, dates and lists ignore the item type, but AUTHOR on an item of type 2
// is refused by its text row, matches nothing further and is kept as a custom property. With
// markOnly no value is stored; at most the row's bit is set in EmptyMask.
int CItemProps::ReadPropertyElement(CSafeXmlDomElement& element, BOOL markOnly)
{
    int Row = Match(RefTable, &RefLetters, element, TypeNumber, false);
    if (Row >= 0) {
        if (markOnly) {
            EmptyMask |= RefTable[Row].Bit;
            return 0;
        }
        if (RefTable[Row].Reader != NULL) {
            int Result = (this->*RefTable[Row].Reader)(Row, element);
            if (Result != Declined)
                return Result;
        }
        // The reference sits in the first child. A result of 12 means there is none, which counts
        // as an empty value and not as an error.
        int Result = Refs[Row].ReadFirstChild(element);
        if (Result == 12) {
            EmptyMask |= RefTable[Row].Bit;
            XPLvRef_SetNoneDisplayName(Refs[Row]);
            return 0;
        }
        return Result;
    }
    Row = Match(DateTable, &DateLetters, element, TypeNumber, false);
    if (Row >= 0) {
        if (markOnly) {
            EmptyMask |= DateTable[Row].Bit;
            return 0;
        }
        if (DateTable[Row].Reader != NULL) {
            int Result = (this->*DateTable[Row].Reader)(Row, element);
            if (Result != Declined)
                return Result;
        }
        // The cell is cleared before parsing and again after a failure, so a half-read date cannot
        // remain.
        Dates[Row] = SYSTEMTIME{};
        if (LvsupGMT3(&Dates[Row]).ParseDateText(element.GetText()) != 1) {
            Dates[Row] = SYSTEMTIME{};
            EmptyMask |= DateTable[Row].Bit;
        }
        return 0;
    }
    Row = Match(TextTable, &TextLetters, element, TypeNumber, true);
    if (Row >= 0) {
        if (markOnly) {
            EmptyMask |= TextTable[Row].Bit;
            return 0;
        }
        FreeGlobalText(&Texts[Row]);
        // Secrets of a reply never reach records, list files or caches.
        if (Row == TextPassword)
            return 0;
        if (TextTable[Row].Reader != NULL) {
            int Result = (this->*TextTable[Row].Reader)(Row, element);
            if (Result != Declined)
                return Result;
        }
        return element.CopyTextToGlobal(&Texts[Row]);
    }
    Row = Match(NumberTable, &NumberLetters, element, TypeNumber, true);
    if (Row >= 0) {
        if (markOnly)
            return 0;
        if (Row == NumberMemberLength) {
            const WCHAR* Text = element.GetText();
            long long Value = Text_ToInt64(Text);
            // A length beyond 31 bits is capped and its full text kept beside it: 3000000000 gives
            // 2147483647 here and its digits in LVCLIENT GCL64. A length of 2147483647 is stored
            // unchanged.
            if (Value > 0x7FFFFFFFLL) {
                Numbers[Row] = 0x7FFFFFFF;
                AddCustomProperty(u"LVCLIENT GCL64", Text);
            } else {
                Numbers[Row] = (LONG)(DWORD)(unsigned long long)Value;
            }
            return 0;
        }
        if (NumberTable[Row].Reader != NULL) {
            int Result = (this->*NumberTable[Row].Reader)(Row, element);
            if (Result != Declined)
                return Result;
        }
        Numbers[Row] = LeadingNumber(element.GetText());
        return 0;
    }
    // The local variable Row hides the type of that name, hence the leading colons.
    const ::Row Flag[] = {FlagRow};
    if (Match<1>(Flag, NULL, element, TypeNumber, true) >= 0) {
        if (markOnly) {
            EmptyMask |= FlagRow.Bit;
            return 0;
        }
        // Any text at all sets the flag, even 0; only an empty element clears it.
        Private = *element.GetText() != 0 ? 1 : 0;
        return 0;
    }
    Row = Match(ListTable, &ListLetters, element, TypeNumber, false);
    if (Row >= 0) {
        if (markOnly) {
            EmptyMask |= ListTable[Row].Bit;
            return 0;
        }
        int Result = (this->*ListTable[Row].Reader)(Row, element);
        if (Result == 12)
            EmptyMask |= ListTable[Row].Bit;
        return Result;
    }
    if (markOnly)
        return 0;
    return CustomList().ReadElement(element);
}

// Prefers the text of the first child when that is a VALUE element, else takes the text of the
// whole element. Later children are not looked at. The old cell is freed, so it must be NULL or a
// global block.
int CItemProps::StoreValueText(WCHAR** cell, CSafeXmlDomElement& element)
{
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    int First = Children.HasElements();
    CSafeXmlDomElement Value(Children.Next(&First));
    FreeGlobalText(cell);
    if (Value.Element() != NULL && Value.IsNamed(u"VALUE"))
        return Value.CopyTextToGlobal(cell);
    return element.CopyTextToGlobal(cell);
}

int CItemProps::ReadValueText(int row, CSafeXmlDomElement& element) { return StoreValueText(&Texts[row], element); }

// Accepts the repetition as a word or as a number: Weekly gives 2 by its place in Words, and the
// text 3 gives 3. The leading digits are read first and a matching word overrides them; an unknown
// word without digits gives 0, and an empty text leaves the number untouched.
int CItemProps::ReadRepeat(int row, CSafeXmlDomElement& element)
{
    static const WCHAR* const Words[] = {u"None", u"Daily", u"Weekly", u"Every2Weeks", u"MonthlyByDate"};
    WCHAR* Text = NULL;
    int Result = StoreValueText(&Text, element);
    if (Result == 0 && *Text != 0) {
        LONG Number = LeadingNumber(Text);
        for (int i = 0; i < 5; i++) {
            if (_wcsicmp(Text, Words[i]) == 0)
                Number = i;
        }
        Numbers[NumberRepeat] = Number;
    }
    FreeGlobalText(&Text);
    return Result;
}

// The role is the tag name of the first child, not its text.
int CItemProps::ReadRmRole(int row, CSafeXmlDomElement& element)
{
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    int First = Children.HasElements();
    CSafeXmlDomElement Role(Children.Next(&First));
    return Role.CopyTagNameToGlobal(&Texts[TextRmRole]);
}

// The date in RFC 1123, or in the compact ISO form the server's other dates
// (and the driver's reading of this one) have.
int CItemProps::ReadLastModified(int row, CSafeXmlDomElement& element)
{
    Dates[DateLastModified] = SYSTEMTIME{};
    // The second form is tried only when the first fails. If both fail the date is cleared again,
    // yet no bit is set in EmptyMask, unlike in the generic date reading.
    if (LvsupGMT3(&Dates[DateLastModified]).ParseHttpDate(element.GetText()) == 0 &&
        LvsupGMT_ParseIso8601(element.GetText(), &Dates[DateLastModified]) == 0)
        Dates[DateLastModified] = SYSTEMTIME{};
    return 0;
}

// Looks for the lock's owner in steps: the first child of the element, then its first OWNER child,
// then the reference inside. When one of these is absent the number stays 0xFFFFFFFF and the
// result is still 0, as an item without a lock is no error.
int CItemProps::ReadLockDiscovery(int row, CSafeXmlDomElement& element)
{
    XPLvRef& Lock = Refs[RefLockOwner];
    Lock.HandleNumber = 0xFFFFFFFF;
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    int First = Children.HasElements();
    CSafeXmlDomElement Active(Children.Next(&First));
    if (Active.Element() == NULL)
        return 0;
    int Result = 0;
    XmlDom_ForEachChild(Active, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"OWNER"))
            return true;
        CXmlDomElementEnum Inner(XmlDom_AddRefNode(Child));
        int At = Inner.HasElements();
        CSafeXmlDomElement Reference(Inner.Next(&At));
        Result = Reference.Element() != NULL ? Lock.ReadElement(Reference) : 12;
        // A reference with number 0 can be read but does not count as a lock owner.
        if (Result == 0)
            Lock.Present = Lock.HandleNumber != 0 ? 1 : 0;
        return false;
    });
    return Result == 12 ? 0 : Result;
}

int CItemProps::ReadParents(int row, CSafeXmlDomElement& element)
{
    Parents.RemoveAll(FALSE);
    CXmlDomElementEnum Probe(XmlDom_AddRefNode(element));
    // When the reply belongs to a group and no parents are listed, that group becomes the parent,
    // with an empty name.
    if (!Probe.HasElements() && m_owner.ItemType == ItemClassGroup) {
        Parents.Add(m_owner.ItemType, m_owner.ItemHandle);
        Parents.SetCurrentName(u"");
    }
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        XPLvRef Reference;
        Result = Reference.ReadElement(Child);
        if (Result == 0) {
            if (!Parents.Add(Reference.ItemType, Reference.HandleNumber)) {
                Result = 1;
                return false;
            }
            if (Reference.DisplayName != NULL && !Parents.SetCurrentName(Reference.DisplayName)) {
                Result = 1;
                return false;
            }
        } else if (Result == 12) {
            Result = 0;
        }
        return true;
    });
    return Result;
}

int CItemProps::ReadChildren(int row, CSafeXmlDomElement& element)
{
    // The mail message tree gives entries that also carry their kind of attachment, so a CHILDREN
    // element that comes after it must not replace them.
    if (TypeNumber == ItemClassMailMessage && Children != NULL)
        return 0;
    // For these types the number of members takes the place of a length. Every child element is
    // counted, even one whose reference turns out to be empty and is dropped from the list below.
    if (TypeNumber == 2 || TypeNumber == 5 || TypeNumber == 6 || TypeNumber == 15) {
        LONG Count = 0;
        XmlDom_ForEachChild(element, [&](CSafeXmlDomElement&) {
            Count++;
            return true;
        });
        Numbers[NumberMemberLength] = Count;
    }
    delete Children;
    Children = new XPChildHandleList;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        XPLvRef* Reference = new XPLvRef;
        Result = Reference->ReadElement(Child);
        // The list takes ownership only when Add succeeds; otherwise the reference is freed here.
        if (Result != 0 || FAILED(Children->Add(Reference)))
            delete Reference;
        if (Result == 12)
            Result = 0;
        return true;
    });
    return Result;
}

int CItemProps::ReadSubscriptions(int row, CSafeXmlDomElement& element)
{
    // Unlike ReadChildren, this adds to a list that already exists, so repeated elements
    // accumulate.
    if (Subscriptions == NULL)
        Subscriptions = new XPSubscriptionList;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        XPLvRef* Reference = new XPLvRef;
        Result = Reference->ReadElement(Child);
        if (Result != 0 || FAILED(Subscriptions->Add(Reference)))
            delete Reference;
        if (Result == 12)
            Result = 0;
        return true;
    });
    return Result;
}

int CItemProps::ReadAcl(int row, CSafeXmlDomElement& element)
{
    if (Acl == NULL)
        Acl = new XPLvACEList;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        XPLvACE* Ace = new XPLvACE;
        Result = Ace->ReadElement(Child);
        if (Result != 0 || FAILED(Acl->Add(Ace)))
            delete Ace;
        return true;
    });
    return Result;
}

// Replaces any children read before, so a mail message keeps its tree whichever of
// MAIL_MESSAGE_TREE and CHILDREN comes first.
int CItemProps::ReadMailMessageTree(int row, CSafeXmlDomElement& element)
{
    delete Children;
    Children = new XPChildHandleList;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        int Kind = Child.IsNamed(u"NATIVEMESSAGE") ? 2
                   : Child.IsNamed(u"ATTACHMENT-MAILMESSAGE") ? 3
                   : Child.IsNamed(u"ATTACHMENT-DOCUMENT") ? 1
                                                             : 0;
        if (Kind == 0)
            return true;
        XPLvRefAttach* Attachment = new XPLvRefAttach;
        Attachment->AttachType = Kind;
        int Read = Attachment->ReadFirstChild(Child);
        if (Read == 0 && SUCCEEDED(Children->Add(Attachment)))
            return true;
        delete Attachment;
        if (Read == 12 || Read == 0)
            return true;
        Result = Read;
        return false;
    });
    return Result;
}

int CItemProps::ReadDocumentTree(int row, CSafeXmlDomElement& element)
{
    DocVersionList Versions;
    int Result = ReadVersionTree(Versions, element);
    // The whole tree is flattened into one custom property, and the list itself is dropped on
    // return. A result of 12 adds nothing and is reported as 0.
    if (Result == 0)
        AddCustomProperty(u"LVXAttrib DocumentTree", DocTree_Format(Versions));
    return Result == 12 ? 0 : Result;
}

int CItemProps::ReadClassificationList(int row, CSafeXmlDomElement& element)
{
    // Starting from an empty text tells a list without entries from one that was never read, which
    // stays NULL.
    if (SetGlobalText(&ClassificationText, u"") != 0)
        return 1;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"CLASSIFICATIONDATALISTITEM"))
            return true;
        XPLvRefCDL Entry;
        bool HadReference = false;
        int Read = 0;
        XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Part) {
            if (Part.IsNamed(u"NAME")) {
                Entry.ClassificationName.Assign(Part.GetText());
            } else if (Part.IsNamed(u"LVREF")) {
                HadReference = true;
                Read = Entry.ReadElement(Part);
            }
            return true;
        });
        // An item is kept with its name alone or with a reference that was read; one whose last
        // reference failed is left out.
        if (!HadReference || Read == 0)
            Entry.AppendXml(&ClassificationText);
        Result = Read;
        return true;
    });
    return Result;
}

// Converts markup in a cell to plain text. A result of 1 means the cell can be used, also when it
// was left alone because tags are to be shown, it is empty or it holds no markup character. A
// result of 3 means a converter is needed but not set, and failure is the code the caller wants
// for a failed conversion.
int CItemProps::ConvertHtmlText(WCHAR** cell, int failure)
{
    if (XmlKit_ShowHtmlTags != 0 || *cell == NULL || **cell == 0)
        return 1;
    if (!Text_HasAnyOf(*cell, u"<>&"))
        return 1;
    if (m_owner.HtmlConverter == NULL)
        return 3;
    HGLOBAL Converted = NULL;
    LONG Result = m_owner.HtmlConverter->ConvertText(*cell, &Converted, 16);
    if (Result == 0) {
        // The converter's block takes the place of the old text, so the cell owns it from now on.
        FreeGlobalText(cell);
        *cell = (WCHAR*)Converted;
        return 1;
    }
    if (Converted != NULL)
        GlobalFree(Converted);
    // A converter result of 3 keeps the original text and counts as success.
    return Result == 3 ? 1 : failure;
}

// The pointers in out refer to ParentStrings, so they hold only until the next call or the end of
// the item, and out needs room for one pointer per parent. When memory runs out the walk stops,
// and the result says how many entries are filled.
int CItemProps::GetParentStrings(const WCHAR** out, BOOL withText)
{
    ParentStrings.DeleteAll();
    int Made = 0;
    for (DWORD i = 0; i < Parents.Count(); i++) {
        LVHandleStringT Handle((int)Parents.TypeAt(i), Parents.NumberAt(i));
        WString* Text = new (std::nothrow) WString;
        if (Text == NULL)
            break;
        // The text in front of the handle is empty here, so a handle H gives a blank followed by
        // (H).
        if (withText)
            Text->Format(u"%s (%s)", u"", Handle.GetText() != NULL ? Handle.GetText() : u"");
        else
            Text->Assign(Handle.GetText());
        if (FAILED(ParentStrings.Add(Text))) {
            delete Text;
            break;
        }
        out[i] = Text->GetText();
        Made++;
    }
    return Made;
}

// Unescapes the listed texts, the parent names, the ACL names and the custom values in place. The
// first failure returns 0 and leaves the earlier cells already decoded. It belongs once per item,
// after reading, since a second pass would unescape the results again.
int CItemProps::DecodeEscapedTexts()
{
    if (!m_owner.EscapeDecoding)
        return 1;
    WCHAR** Cells[] = {&Texts[TextDocument],   &Texts[TextContentType], &Texts[TextDisplayName],
                       &Texts[TextSummary],    &Refs[RefHandle].DisplayName, &Texts[TextDescription],
                       &Texts[TextKeywords],   &Refs[RefOwner].DisplayName, &Refs[RefModifiedBy].DisplayName,
                       &Texts[TextAuthor],     &Texts[TextAbstract],    &Refs[RefLockOwner].DisplayName,
                       &Texts[TextLogo],       &Texts[TextBgImage],     &Texts[TextComment],
                       &Texts[TextUrl],        &Texts[TextFirstName],   &Texts[TextLastName],
                       &Texts[TextEmail],      &Texts[TextMailstop],    &Texts[TextPhone],
                       &Texts[TextUserName],   &Texts[TextHomepage]};
    for (WCHAR** Cell : Cells) {
        if (!UnescapeHexText(Cell))
            return 0;
    }
    if (!Parents.DecodeNames(*this))
        return 0;
    for (int i = 0; Acl != NULL && i < Acl->GetCapacity(); i++) {
        XPLvACE* Ace = NULL;
        if (Acl->GetAt(i, &Ace) == S_OK && !UnescapeHexText(&Ace->DisplayName))
            return 0;
    }
    if (Custom != NULL && !Custom->DecodeValues(*this))
        return 0;
    return 1;
}
