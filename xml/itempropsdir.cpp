// Listing records: the directory model fills an item info header from its
// fields and has the reader append it.
#include "itemprops.h"
#include "packing.h"
#include "textcells.h"
#include "xmlparser.h"

#include "support/itemhandle.h"

#include <memory>
#include <new>

namespace {
// The module's string, or its text when the module carries none.
void LoadString(WString& out, UINT id, const WCHAR* fallback)
{
    if (!out.LoadModuleResourceText(id) || out.IsEmpty())
        out.Assign(fallback);
}

void FreeArrays(LvxItemInfoHeader& header)
{
    delete[] header.Aces;
    delete[] header.Children;
    delete[] header.Subscriptions;
    delete[] header.Related;
    FreeCustomProperties(header);
}

void Slot(LvxItemInfoHeader& header, DWORD code, int slot, ULONG_PTR value)
{
    header.ClassBits |= code;
    header.ClassSlots[slot - 1] = value;
}
}

namespace {
class DirCommit {
public:
    DirCommit(CItemProps& model, LvxItemInfoHeader& header) : M(model), H(header) {}

    void Identity()
    {
        H.TypeNumber = M.OwnHandle().ItemType;
        H.HandleNumber = M.OwnHandle().HandleNumber;
    }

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
            if (M.Texts[T.Row] != NULL) {
                H.*T.Field = M.Texts[T.Row];
                H.PropertyBits |= T.Bit;
            }
        }
        if (M.Dates[CItemProps::DateCreation].wYear != 0) {
            H.CreationDate = &M.Dates[CItemProps::DateCreation];
            H.PropertyBits |= 0x80;
        }
        if (M.Dates[CItemProps::DateLastModified].wYear != 0) {
            H.LastModifiedDate = &M.Dates[CItemProps::DateLastModified];
            H.PropertyBits |= 0x100;
        }
        if (M.Dates[CItemProps::DateExpiration].wYear != 0 || (M.EmptyMask & 0x40000)) {
            H.ExpirationDate = &M.Dates[CItemProps::DateExpiration];
            H.PropertyBits |= 0x40000;
        }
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
        if (Owner.DisplayName != NULL) {
            H.OwnerType = Owner.ItemType & 0xFFFF;
            H.OwnerNumber = Owner.HandleNumber;
            H.OwnerName = Owner.DisplayName;
            H.PropertyBits |= 0x40;
        }
        const XPLvRef& Modifier = M.Refs[CItemProps::RefModifiedBy];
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
        auto Number = [&](DWORD code, int slot, int row) {
            if (M.Numbers[row] != -1)
                Slot(H, code, slot, (DWORD)M.Numbers[row]);
        };
        auto Flag = [&](DWORD code, int slot, int row, bool positive) {
            LONG N = M.Numbers[row];
            if (N != -1)
                Slot(H, code, slot, positive ? (N > 0 ? 1 : 0) : (N != 0 ? 1 : 0));
        };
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
        case 4:
        case 12:
            H.VersionNumber = (DWORD)M.Numbers[CItemProps::NumberVersion];
            [[fallthrough]];
        case 11:
            Text(0x80000004, 2, CItemProps::TextContentType);
            Text(0x80000002, 1, CItemProps::TextDocument);
            Number(0x80000040, 8, CItemProps::NumberMemberLength);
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

    // For a type the class table does not know: the model's type from the
    // own handle's class, its name as "LVClient BaseType".
    void BaseTypeStep()
    {
        XPLvRef& Own = M.Refs[CItemProps::RefHandle];
        if (Own.HandleText == NULL)
            XPLvRef_MakeHandleText(Own);
        if (M.TypeNumber == 0 && Own.HandleText != NULL) {
            if (Own.ItemType < 33 || Own.ItemType > 255) {
                M.TypeNumber = Own.ItemType;
            } else {
                LVXITEM_StringHandleOfCustomClass Handle(Own.HandleText);
                int Base = Handle.GetBaseType();
                M.TypeNumber = Base == 16 || Base == -1 ? 0 : (DWORD)Base;
            }
        }
        if (M.TypeNumber != 0 && M.TypeNumber != Own.ItemType) {
            WCHAR Name[96];
            LVXITEM_NumericHandleOfCustomClass((int)M.TypeNumber, ItemNoId).Format(Name, NULL, 96);
            M.AddCustomProperty(u"LVClient BaseType", Name);
        }
    }

    void FillCustomEntries()
    {
        if (M.Custom == NULL || M.Custom->GetCount() == 0)
            return;
        LvxCustomValue* Entries = new LvxCustomValue[M.Custom->GetCount()];
        DWORD n = 0;
        for (int i = 0; i < M.Custom->GetCapacity(); i++) {
            XPCustomProp* Property = NULL;
            if (M.Custom->GetAt(i, &Property) == S_OK)
                Property->ExportEntry(Entries[n++]);
        }
        H.CustomProps = Entries;
        H.CustomCount = n;
        H.PropertyBits |= 0x1;
    }

    void ParentEntries()
    {
        DWORD Count = M.Parents.Count();
        if (Count > 0) {
            Parents.reset(new (std::nothrow) LvxHandleEntry[Count]);
            if (Parents == nullptr)
                return;
            for (DWORD i = 0; i < Count; i++) {
                DWORD Type = M.Parents.TypeAt(i);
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

// The "[INVALID TITLE]" name of an item without one: false when it cannot
// be made.
bool NameMissingTitle(CItemProps& model)
{
    WCHAR*& Name = model.Texts[CItemProps::TextDisplayName];
    DWORD Own = model.OwnHandle().ItemType;
    if ((Name != NULL && *Name != 0) || Own == ItemClassVersion || Own == ItemClassRendition)
        return true;
    XPLvRef& Handle = model.Refs[CItemProps::RefHandle];
    XPLvRef_MakeHandleText(Handle);
    WString Format, Text;
    LoadString(Format, 9665, u"[INVALID TITLE]%s");
    if (!Text.Format(Format.GetText(), Handle.HandleText != NULL ? Handle.HandleText : u""))
        return false;
    return ReplaceGlobalText(&Name, Text.GetText()) != 0;
}
}

int CItemPropsDir::Commit()
{
    if (!NameMissingTitle(*this))
        return 23;
    if (!DecodeEscapedTexts())
        return 24;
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
    if (!Fill.FillClassFields(OwnHandle().ItemType)) {
        Fill.BaseTypeStep();
        Fill.FillClassFields(TypeNumber);
    }
    Fill.FillCustomEntries();
    int Appended = m_owner.AppendRecord(Header);
    FreeArrays(Header);
    return Appended ? 0 : 1;
}

int CItemPropsDir::WriteContainerRecord(DWORD type, DWORD number, DWORD flag)
{
    DWORD Index = 0;
    if (number != 0 && !Parents.Find(type, number, &Index))
        return 11;
    if (m_owner.EscapeDecoding && !Parents.NamesDecoded && number != 0 && !DecodeText(Parents.NameCell(Index)))
        return 23;
    if (type == 0) {
        if (number == 0)
            type = ItemClassServer;
        else if (TypeNumber == ItemClassBulletin)
            type = ItemClassBulletinBoard;
        else if (TypeNumber == ItemClassEvent)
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
    return m_owner.AppendRecord(Header) ? 0 : 1;
}

int CItemPropsDir::CommitChildren()
{
    if (Children == NULL)
        return 26;
    return Children->EmitChildRecords(*this);
}
