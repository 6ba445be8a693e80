// Listing and version records: the directory and version models fill an
// item info header from their fields and have the reader append it.
#include "xml/itemprops.h"
#include "xml/packing.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "support/records/itemhandle.h"

#include <memory>
#include <new>

namespace {
// The module's string, or its text when the module carries none.
void LoadString(WString& out, UINT id, const WCHAR* fallback)
{
    // An empty resource counts as missing too, so the caller gets the fallback instead of a blank
    // text.
    if (!out.LoadModuleResourceText(id) || out.IsEmpty())
        out.Assign(fallback);
}

// Releases the arrays that a commit hangs on the header. The parent array is not among them
// because DirCommit owns it, and neither are the texts, names and dates, which the header only
// borrows from the model.
void FreeArrays(LvxItemInfoHeader& header)
{
    delete[] header.Aces;
    delete[] header.Children;
    delete[] header.Subscriptions;
    delete[] header.Related;
    FreeCustomProperties(header);
}

// Slot numbers start at 1 while the array starts at 0: code 0x80000040 with slot 8 sets that bit
// and stores the value in ClassSlots[7]. A slot whose bit stays clear was not given.
void Slot(LvxItemInfoHeader& header, DWORD code, int slot, ULONG_PTR value)
{
    header.ClassBits |= code;
    header.ClassSlots[slot - 1] = value;
}
}

namespace {
// Copies one model into one record header. The header receives pointers to the model's texts,
// dates and names, not copies, so neither the model nor this object, which owns the parent array,
// may go away before the record is appended.
class DirCommit {
public:
    DirCommit(CItemProps& model, LvxItemInfoHeader& header) : M(model), H(header) {}

    void Identity()
    {
        H.TypeNumber = M.OwnHandle().ItemType;
        H.HandleNumber = M.OwnHandle().HandleNumber;
    }

    // A PropertyBits bit is set only together with its field, so a field without its bit means
    // "not given". FillClassFields may overwrite Summary afterwards and therefore has to run
    // later.
    void FillCommonFields()
    {
        static const struct {
            int Row;
            DWORD Bit;
            const WCHAR* LvxItemInfoHeader::*Field;
        } Texts[] = {{CItemProps::TextDisplayName, 0x2, &LvxItemInfoHeader::DisplayName},
                     {CItemProps::TextSummary, 0x4, &LvxItemInfoHeader::Summary},
                     {CItemProps::TextDescription, 0x8, &LvxItemInfoHeader::Description},
                     {CItemProps::TextKeywords, 0x10, &LvxItemInfoHeader::Keywords}};
        for (const auto& T : Texts) {
            // Only NULL means absent. An empty text is stored with its bit, so it still reaches
            // the record as an empty value.
            if (M.Texts[T.Row] != NULL) {
                H.*T.Field = M.Texts[T.Row];
                H.PropertyBits |= T.Bit;
            }
        }
        // Year 0 marks a date that was not read; such a date leaves both pointer and bit unset.
        if (M.Dates[CItemProps::DateCreation].wYear != 0) {
            H.CreationDate = &M.Dates[CItemProps::DateCreation];
            H.PropertyBits |= 0x80;
        }
        if (M.Dates[CItemProps::DateLastModified].wYear != 0) {
            H.LastModifiedDate = &M.Dates[CItemProps::DateLastModified];
            H.PropertyBits |= 0x100;
        }
        // The expiration date can also go out as a zero date: when EmptyMask holds 0x40000, the
        // same bit as in PropertyBits, the pointer is set although the year is 0. The two dates
        // above have no such case.
        if (M.Dates[CItemProps::DateExpiration].wYear != 0 || (M.EmptyMask & 0x40000)) {
            H.ExpirationDate = &M.Dates[CItemProps::DateExpiration];
            H.PropertyBits |= 0x40000;
        }
        // -1 stands for "not given" here and in the Numbers table. Private is passed on unchanged,
        // while the two flags below are reduced to 0 or 1: 2 becomes 1, 0 and -2 become 0.
        if (M.Private != -1) {
            H.Private = M.Private;
            H.PropertyBits |= 0x2000;
        }
        if (M.Numbers[CItemProps::NumberIsRecord] != -1) {
            H.IsRecord = M.Numbers[CItemProps::NumberIsRecord] > 0 ? 1 : 0;
            H.PropertyBits |= 0x80000;
        }
        if (M.Numbers[CItemProps::NumberDeclareReady] != -1) {
            H.ReadyForDeclare = M.Numbers[CItemProps::NumberDeclareReady] > 0 ? 1 : 0;
            H.PropertyBits |= 0x100000;
        }
        const XPLvRef& Owner = M.Refs[CItemProps::RefOwner];
        // An owner without a display name is left out completely, even if its type and number are
        // known. The type is cut to its low 16 bits, so 0x10003 is stored as 3.
        if (Owner.DisplayName != NULL) {
            H.OwnerType = Owner.ItemType & 0xFFFF;
            H.OwnerNumber = Owner.HandleNumber;
            H.OwnerName = Owner.DisplayName;
            H.PropertyBits |= 0x40;
        }
        const XPLvRef& Modifier = M.Refs[CItemProps::RefModifiedBy];
        // Unlike the owner, the modifier is also written without a name when EmptyMask holds
        // 0x200; ModifiedByName is then NULL although the bit is set.
        if (Modifier.DisplayName != NULL || (M.EmptyMask & 0x200)) {
            H.ModifiedByType = Modifier.ItemType & 0xFFFF;
            H.ModifiedByNumber = Modifier.HandleNumber;
            H.ModifiedByName = Modifier.DisplayName;
            H.PropertyBits |= 0x200;
        }
    }

    // False for a type the table does not know.
    bool FillClassFields(DWORD type)
    {
        auto Text = [&](DWORD code, int slot, int row) {
            if (M.Texts[row] != NULL)
                Slot(H, code, slot, (ULONG_PTR)M.Texts[row]);
        };
        // The cast to DWORD comes before the widening to a slot, so a negative number such as -2
        // is stored as 0xFFFFFFFE and is not sign-extended into the upper half of a 64-bit slot.
        auto Number = [&](DWORD code, int slot, int row) {
            if (M.Numbers[row] != -1)
                Slot(H, code, slot, (DWORD)M.Numbers[row]);
        };
        // With positive set, only values above 0 count as true, so -2 gives 0; without it,
        // anything but 0 does, so -2 gives 1. In both forms -1 means "not given" and leaves the
        // slot alone.
        auto Flag = [&](DWORD code, int slot, int row, bool positive) {
            LONG N = M.Numbers[row];
            if (N != -1)
                Slot(H, code, slot, positive ? (N > 0 ? 1 : 0) : (N != 0 ? 1 : 0));
        };
        // For values the model keeps as text but the record holds as a number: the text "30" is
        // stored as 30.
        auto TextNumber = [&](DWORD code, int slot, int row) {
            if (M.Texts[row] != NULL)
                Slot(H, code, slot, (DWORD)Text_ToLong(M.Texts[row]));
        };
        switch (type) {
        case 2:
            Text(0x40000002, 1, CItemProps::TextLogo);
            Text(0x40000004, 2, CItemProps::TextBgImage);
            Number(0x40000010, 4, CItemProps::NumberMemberLength);
            return true;
        case 15:
            Number(0x40000010, 4, CItemProps::NumberMemberLength);
            return true;
        case 3: {
            Text(0x80000002, 1, CItemProps::TextDocument);
            Text(0x80000004, 2, CItemProps::TextContentType);
            Text(0x80000008, 3, CItemProps::TextAuthor);
            Number(0x80000040, 8, CItemProps::NumberMemberLength);
            Number(0x80000010, 4, CItemProps::NumberMaxVersions);
            Number(0x80000400, 10, CItemProps::NumberHighestVersion);
            Flag(0x80001000, 11, CItemProps::NumberIsInteract, true);
            const XPLvRef& Lock = M.Refs[CItemProps::RefLockOwner];
            // One bit, 0x80000800, covers three slots: type in ClassSlots[4], number in [5] and
            // name in [6]. The last two are therefore stored directly, without bits of their own.
            if (Lock.Present) {
                Slot(H, 0x80000800, 5, Lock.ItemType & 0xFFFF);
                H.ClassSlots[5] = Lock.HandleNumber;
                H.ClassSlots[6] = (ULONG_PTR)Lock.DisplayName;
            } else if (Lock.HandleNumber == 0xFFFFFFFF) {
                Slot(H, 0x80000800, 5, ItemClassUser);
                H.ClassSlots[5] = 0xFFFFFFFF;
                H.ClassSlots[6] = (ULONG_PTR)u"";
            }
            Text(0x80000080, 9, CItemProps::TextAbstract);
            return true;
        }
        // Types 4 and 12 add the version number and then share every other field with type 11.
        case 4:
        case 12:
            H.VersionNumber = (DWORD)M.Numbers[CItemProps::NumberVersion];
            [[fallthrough]];
        case 11:
            Text(0x80000004, 2, CItemProps::TextContentType);
            Text(0x80000002, 1, CItemProps::TextDocument);
            Number(0x80000040, 8, CItemProps::NumberMemberLength);
            // A version's comment takes the place of the summary that FillCommonFields may have
            // stored. Without a comment that summary stays.
            if (M.Texts[CItemProps::TextComment] != NULL) {
                H.Summary = M.Texts[CItemProps::TextComment];
                H.PropertyBits |= 0x4;
            }
            return true;
        case 5:
            Number(0x20000010, 2, CItemProps::NumberMemberLength);
            return true;
        case 6:
            TextNumber(0xC0000002, 1, CItemProps::TextExpire);
            Number(0xC0000010, 2, CItemProps::NumberMemberLength);
            return true;
        case 7:
            Text(0xA0000002, 1, CItemProps::TextUrl);
            return true;
        case 10: {
            static const int Rows[] = {CItemProps::NumberYear,  CItemProps::NumberMonth,     CItemProps::NumberDay,
                                       CItemProps::NumberStart, CItemProps::NumberEnd,       CItemProps::NumberNumRepeat,
                                       CItemProps::NumberRepeat};
            for (int i = 0; i < 7; i++)
                Number(0x30000002u << i, i + 1, Rows[i]);
            Flag(0x30000100, 8, CItemProps::NumberHasTime, false);
            return true;
        }
        case 14:
            Text(0x10000002, 1, CItemProps::TextFirstName);
            Text(0x10000004, 2, CItemProps::TextLastName);
            Text(0x10000008, 3, CItemProps::TextEmail);
            Text(0x10000010, 4, CItemProps::TextMailstop);
            Text(0x10000020, 5, CItemProps::TextPhone);
            TextNumber(0x10000040, 6, CItemProps::TextUseUploadHelper);
            Text(0x10000080, 7, CItemProps::TextUserName);
            Text(0x10000200, 9, CItemProps::TextLastLogin);
            Text(0x10000400, 10, CItemProps::TextHomepage);
            // The classification is kept outside the Texts table, so the Text helper cannot reach
            // it by row; the NULL test is repeated here.
            if (M.ClassificationText != NULL)
                Slot(H, 0x10002000, 11, (ULONG_PTR)M.ClassificationText);
            Text(0x10000800, 12, CItemProps::TextRmRole);
            Flag(0x10001000, 13, CItemProps::NumberCanDeclare, false);
            return true;
        case 19:
            Number(0xB0000040, 1, CItemProps::NumberMemberLength);
            return true;
        case 20:
            Number(0x70000002, 1, CItemProps::NumberMemberLength);
            return true;
        case 8:
        case 9:
        case 13:
            return true;
        default:
            return false;
        }
    }

    // Without custom properties the header keeps its NULL array, zero count and clear bit.
    void FillCustomEntries()
    {
        if (M.Custom == NULL || M.Custom->GetCount() == 0)
            return;
        LvxCustomValue* Entries = new LvxCustomValue[M.Custom->GetCount()];
        DWORD n = 0;
        // The loop runs over the capacity, not the count, because a position may yield nothing;
        // those positions are skipped and the entries are packed without gaps. The array is sized
        // by GetCount, and CustomCount is the number really exported.
        for (int i = 0; i < M.Custom->GetCapacity(); i++) {
            XPCustomProp* Property = NULL;
            if (M.Custom->GetAt(i, &Property) == S_OK)
                Property->ExportEntry(Entries[n++]);
        }
        H.CustomProps = Entries;
        H.CustomCount = n;
        H.PropertyBits |= 0x1;
    }

    // The record goes to the reader; 0 appended, 1 not.
    int CustomEntriesAndAppend(CXmlParser& reader)
    {
        FillCustomEntries();
        int Appended = reader.AppendRecord(H);
        FreeArrays(H);
        return Appended ? 0 : 1;
    }

    void ParentEntries()
    {
        DWORD Count = M.Parents.Count();
        if (Count > 0) {
            Parents.reset(new (std::nothrow) LvxHandleEntry[Count]);
            // When memory runs out the record goes on without parents: pointer, count and bit all
            // stay unset. An item that simply has no parents gets the bit with a count of 0
            // instead.
            if (Parents == nullptr)
                return;
            for (DWORD i = 0; i < Count; i++) {
                DWORD Type = M.Parents.TypeAt(i);
                // A parent listed without a type gets the parent type that belongs to the item's
                // own type. The item number plays no part in this, so ItemNoId is passed.
                if (Type == 0) {
                    LVXITEM_NumericHandleOfCustomClass Own((int)M.OwnHandle().ItemType, ItemNoId);
                    Type = (DWORD)Own.GetParentType(FALSE);
                }
                Parents[i] = {Type & 0xFFFF, M.Parents.NumberAt(i), M.Parents.NameAt(i)};
            }
        }
        H.Parents = Parents.get();
        H.ParentCount = Count;
        H.PropertyBits |= 0x400;
    }

    std::unique_ptr<LvxHandleEntry[]> Parents;

private:
    CItemProps& M;
    LvxItemInfoHeader& H;
};

// The "[INVALID TITLE]" name of an item without one (versions and
// renditions go without unless anyType): false when it cannot be made.
bool NameMissingTitle(CItemProps& model, bool anyType = false)
{
    WCHAR*& Name = model.Texts[CItemProps::TextDisplayName];
    DWORD Own = model.OwnHandle().ItemType;
    if ((Name != NULL && *Name != 0) || (!anyType && (Own == ItemClassVersion || Own == ItemClassRendition)))
        return true;
    XPLvRef& Handle = model.Refs[CItemProps::RefHandle];
    XPLvRef_MakeHandleText(Handle);
    WString Format, Text;
    LoadString(Format, 9665, u"[INVALID TITLE]%s");
    // The handle text goes in at the %s: a handle text "X" gives "[INVALID TITLE]X" with the
    // fallback format. A handle without text gives the bare format.
    if (!Text.Format(Format.GetText(), Handle.HandleText != NULL ? Handle.HandleText : u""))
        return false;
    return ReplaceGlobalText(&Name, Text.GetText()) != 0;
}

// A commit's first steps: the missing name, then the model's escape
// decoding; 0, 23 or 24.
int NamedAndDecoded(CItemProps& model)
{
    // Fails with 23 for the name and 24 for the decoding. Both come before a commit fills its
    // header, so nothing has been appended by then.
    if (!NameMissingTitle(model))
        return 23;
    return model.DecodeEscapedTexts() ? 0 : 24;
}

// The record of a container of the item: a Server for number 0, else one
// of the model's parents. A version model's container is a document and
// carries the reader's items as related.
int AppendContainer(CItemProps& model, DWORD type, DWORD number, bool version)
{
    XPParentHandleList& Parents = model.Parents;
    CXmlParser& Owner = model.Owner();
    DWORD Index = 0;
    // Number 0 is not looked up, and Index then points at no particular parent, which is why each
    // later use of it tests number again. A nonzero number that is not among the parents ends with
    // 11. The lookup uses the type as passed in, before a default replaces 0.
    if (number != 0 && !Parents.Find(type, number, &Index))
        return 11;
    // The name is decoded in its cell, and only if NamesDecoded does not say this was done
    // already, since a second decoding could alter a text that contains an escape as plain
    // content.
    if (Owner.EscapeDecoding && !Parents.NamesDecoded && number != 0 && !model.DecodeText(Parents.NameCell(Index)))
        return 23;
    // Only a missing type is filled in, and the order of the tests matters: number 0 wins over
    // version. Type 0 with number 12 in an event model, for example, gives a calendar.
    if (type == 0) {
        if (number == 0)
            type = ItemClassServer;
        else if (version)
            type = ItemClassFile;
        else if (model.TypeNumber == ItemClassBulletin)
            type = ItemClassBulletinBoard;
        else if (model.TypeNumber == ItemClassEvent)
            type = ItemClassCalendar;
        else
            type = ItemClassCollection;
    }
    LvxItemInfoHeader Header = {};
    Header.TypeNumber = type;
    Header.HandleNumber = number;
    if (number != 0 && Parents.NameAt(Index) != NULL) {
        Header.DisplayName = Parents.NameAt(Index);
        Header.PropertyBits |= 0x2;
    }
    if (version) {
        DWORD Count = Owner.ParentList.Count();
        LvxHandleEntry* Related = Count > 0 ? new (std::nothrow) LvxHandleEntry[Count] : NULL;
        // An empty list is still announced, with its bit and count 0. If the allocation fails the
        // record goes out without related items instead of failing.
        if (Count == 0 || Related != NULL) {
            for (DWORD i = 0; i < Count; i++)
                Related[i] = {Owner.ParentList.TypeAt(i) & 0xFFFF, Owner.ParentList.NumberAt(i), NULL};
            Header.Related = Related;
            Header.RelatedCount = Count;
            Header.PropertyBits |= 0x20000;
        }
    }
    int Appended = Owner.AppendRecord(Header);
    // Only this array was allocated here; the display name still belongs to the parent list.
    delete[] Header.Related;
    return Appended ? 0 : 1;
}
}

int CItemPropsDir::Commit()
{
    if (int Failed = NamedAndDecoded(*this))
        return Failed;
    LvxItemInfoHeader Header = {};
    DirCommit Fill(*this, Header);
    Fill.Identity();
    Fill.FillCommonFields();
    Fill.ParentEntries();
    if (Acl != NULL)
        Acl->ExportEntries(Header);
    if (Children != NULL)
        Children->ExportEntries(Header);
    if (Subscriptions != NULL)
        Subscriptions->ExportEntries(Header);
    // A type unknown to the table is retried with TypeNumber after BaseTypeStep. Identity has
    // already run, so the record keeps the item's own type and only the class fields follow the
    // other one. The second result is ignored: if that type is unknown too, the record is appended
    // without class fields.
    if (!Fill.FillClassFields(OwnHandle().ItemType)) {
        BaseTypeStep();
        Fill.FillClassFields(TypeNumber);
    }
    return Fill.CustomEntriesAndAppend(m_owner);
}

int CItemPropsDir::WriteContainerRecord(DWORD type, DWORD number, DWORD flag)
{
    return AppendContainer(*this, type, number, false);
}

int CItemPropsDir::CommitChildren()
{
    // A model that read no child list reports 26 and appends nothing.
    if (Children == NULL)
        return 26;
    return Children->EmitChildRecords(*this);
}

// A version that its listing names no title of its own (type 4, as the
// history lists them) is titled as its document, the first parent: 0, 23
// when the document's name cannot be decoded, 1 when it cannot be copied.
int TitleAsDocument(CItemProps& model)
{
    XPParentHandleList& Parents = model.Parents;
    // A different type, no parents or an unnamed first parent is no error: the version keeps the
    // title it has.
    if (model.OwnHandle().ItemType != ItemClassFileVersionRoot || Parents.Count() == 0 ||
        Parents.NameAt(0) == NULL || *Parents.NameAt(0) == 0)
        return 0;
    if (model.Owner().EscapeDecoding && !Parents.NamesDecoded && !model.DecodeText(Parents.NameCell(0)))
        return 23;
    return ReplaceGlobalText(&model.Texts[CItemProps::TextDisplayName], Parents.NameAt(0)) != 0 ? 0 : 1;
}

int CItemPropsVer::Commit()
{
    WCHAR* Name = Texts[TextDisplayName];
    // Noted before decoding, because DecodeEscapedTexts may put the placeholder title into an
    // empty name; afterwards the version would look as if it had a title of its own.
    bool Untitled = Name == NULL || *Name == 0;
    if (int Failed = NamedAndDecoded(*this))
        return Failed;
    if (int Failed = Untitled ? TitleAsDocument(*this) : 0)
        return Failed;
    // Missing parts of the handle are completed before the header is filled, since the type also
    // selects the class fields below.
    XPLvRef& Own = Refs[RefHandle];
    if (Own.ItemType == 0)
        Own.ItemType = ItemClassFileVersionRoot;
    if (Own.HandleNumber == 0)
        Own.HandleNumber = DocumentHandle;
    LvxItemInfoHeader Header = {};
    DirCommit Fill(*this, Header);
    Fill.Identity();
    Fill.FillCommonFields();
    Fill.FillClassFields(Own.ItemType);
    Fill.ParentEntries();
    // Has to follow ParentEntries, which replaces a missing parent type and cuts it to 16 bits. A
    // first parent that is neither a document nor a mail message has its handle added as a custom
    // property, in time for the export in the append step below.
    if (Header.ParentCount > 0 && Header.Parents != NULL && Header.Parents[0].Type != ItemClassFile &&
        Header.Parents[0].Type != ItemClassMailMessage) {
        WCHAR Document[96];
        LVXITEM_NumericHandleOfCustomClass((int)Header.Parents[0].Type, Header.Parents[0].Number)
            .Format(Document, NULL, 96);
        AddCustomProperty(u"LVClient CustomDoc", Document);
    }
    return Fill.CustomEntriesAndAppend(m_owner);
}

int CItemPropsVer::WriteContainerRecord(DWORD type, DWORD number, DWORD flag)
{
    return AppendContainer(*this, type, number, true);
}

// Returns 1 for success and 0 for failure, which NamedAndDecoded turns into 24. With escape
// decoding off, the texts stay as read.
int CItemPropsVer::DecodeEscapedTexts()
{
    if (!m_owner.EscapeDecoding)
        return 1;
    if (!CItemProps::DecodeEscapedTexts())
        return 0;
    // The HTML conversion works on the decoded title, so it has to come after the base class's
    // decoding.
    if (m_owner.HtmlConverter != NULL)
        ConvertHtmlText(&Texts[TextDisplayName], 1);
    WCHAR* Name = Texts[TextDisplayName];
    if (Name == NULL)
        return 0;
    // The first naming step passes over versions and renditions. An empty title is caught here,
    // where anyType makes the placeholder apply to them as well.
    if (*Name == 0)
        return NameMissingTitle(*this, true) ? 1 : 0;
    return 1;
}

// Takes the item's handle, and where allowed its title, from a reference element. It returns 12
// for an element that is neither a reference nor a HANDLE, 1 when the title cannot be copied, and
// 0 otherwise.
int CItemPropsVer::ReadOwnReference(CSafeXmlDomElement& element, bool keepEmptyName)
{
    XPLvRef& Own = Refs[RefHandle];
    int Result = Own.ReadElement(element);
    // A HANDLE element may wrap the reference, so its first child is tried if it is an LVREF.
    // Later children are not looked at.
    if (Result == 12) {
        if (!element.IsNamed(u"HANDLE"))
            return 12;
        CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
        int First = Children.HasElements();
        CSafeXmlDomElement Reference(Children.Next(&First));
        if (Reference.Element() != NULL && Reference.IsNamed(u"LVREF"))
            Result = Own.ReadElement(Reference);
    }
    // A reference that could not be read is passed over without an error, and title and custom
    // properties stay as they were. This includes a HANDLE without an LVREF as its first child.
    if (Result != 0)
        return 0;
    AddCustomProperty(u"LVXAttrib lvref", Own.HandleText != NULL ? Own.HandleText : u"");
    // With keepEmptyName, a reference without a name leaves the present title alone. Without it, a
    // NULL name removes the title and an empty one replaces it with an empty text.
    if (keepEmptyName && (Own.DisplayName == NULL || *Own.DisplayName == 0))
        return 0;
    if (Own.DisplayName == NULL) {
        FreeGlobalText(&Texts[TextDisplayName]);
        return 0;
    }
    return ReplaceGlobalText(&Texts[TextDisplayName], Own.DisplayName) != 0 ? 0 : 1;
}

int CItemPropsVer::ReadHandle(int row, CSafeXmlDomElement& element) { return ReadOwnReference(element, false); }

int CItemPropsVer::ReadVersionHandle(CSafeXmlDomElement& element) { return ReadOwnReference(element, true); }
