// Item records from the flat description of an item that the property
// models fill: the packer lays the description's properties out and writes
// the record straight where it goes, as the record editor would write it.
#pragma once

#include "support/records/lvxinfoeditor.h"

#include <vector>

struct LvxHandleEntry {
    DWORD Type;    // low 16 bits used
    DWORD Number;
    const WCHAR* Name;
};

struct LvxAceEntry {
    DWORD PrincipalType;
    DWORD PrincipalNumber;
    const WCHAR* PrincipalName;
    DWORD Rights;
};

struct LvxCustomValue {
    const WCHAR* Name;
    DWORD Type;    // the property type number
    DWORD Count;
    const WCHAR** Values;
    BOOL MultiValued;
};

// Zero-filled by its maker; the texts stay the maker's.
struct LvxItemInfoHeader {
    DWORD PropertyBits;    // name bits; bit 0: the custom properties
    DWORD ClassBits;       // class group in the top four bits, class bits below
    DWORD TypeNumber;
    DWORD HandleNumber;
    DWORD VersionNumber;
    const WCHAR* DisplayName;
    const WCHAR* Summary;
    const WCHAR* Description;
    const WCHAR* Keywords;
    DWORD OwnerType;    // not read: the owner is written as a user
    DWORD OwnerNumber;
    const WCHAR* OwnerName;
    const SYSTEMTIME* CreationDate;
    const SYSTEMTIME* LastModifiedDate;
    const SYSTEMTIME* ExpirationDate;    // year 0: no date
    DWORD ModifiedByType;
    DWORD ModifiedByNumber;
    const WCHAR* ModifiedByName;
    DWORD ParentCount;
    LvxHandleEntry* Parents;
    DWORD ContainerNumber;
    DWORD ContainerType;
    DWORD Reserved[2];
    LONG IsRecord;
    LONG ReadyForDeclare;
    DWORD AceCount;
    LvxAceEntry* Aces;
    LONG Private;
    DWORD SubscriptionCount;
    LvxHandleEntry* Subscriptions;
    DWORD ChildCount;
    LvxHandleEntry* Children;
    DWORD RelatedCount;
    LvxHandleEntry* Related;
    DWORD CustomCount;
    LvxCustomValue* CustomProps;
    ULONG_PTR ClassSlots[13];    // slot k is ClassSlots[k - 1]; a number or a text
};

// One record from a header without an editor's allocations: Lay collects
// the values in a scratch kept from record to record, Write puts the record
// in the caller's memory. A listing packs thousands of records.
class LvxRecordPacker {
public:
    // The record's size in bytes; 0 when it would not fit a size field.
    DWORD Lay(const LvxItemInfoHeader& header);
    // Writes the record Lay measured into block (its size at least).
    void Write(const LvxItemInfoHeader& header, BYTE* block);

private:
    // A numbered property's id, or LvxNamedId with the name and value type;
    // its values' bytes in the scratch.
    struct Property {
        DWORD Id;
        const WCHAR* Name;
        LONG Type;
        size_t From;
        size_t To;
        WORD Count;
    };
    void Begin(DWORD id, const WCHAR* name, LONG type);
    BYTE* NewValue(DWORD length);
    void AddString(const WCHAR* text);
    void AddInt(LONG value);
    void AddDouble(double value);
    void AddHandle(WORD classNumber, DWORD id, const WCHAR* text);
    void AddDate(const SYSTEMTIME* date);
    void AddReferences(const LvxHandleEntry* entries, DWORD count);
    // The decimal text of the value when the condition holds, else "".
    void AddNumberText(LONG value, bool condition);
    void GeneralProperty(const LvxItemInfoHeader& header, DWORD bit);
    void ClassProperty(const LvxItemInfoHeader& header, DWORD code);
    void CustomProperties(const LvxItemInfoHeader& header);

    std::vector<Property> m_properties;
    std::vector<BYTE> m_values;
};

// Packs the header into a new record that replaces *block (a previous one
// freed): 1, or 0 with *block as it was.
int LvxInfo_PackHeader(const LvxItemInfoHeader& header, BYTE** block);
// Sets a property from texts converted by its type: 1, or 0 for no editor.
int LvxInfo_SetPropertyFromTexts(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* texts);
void LvxInfo_AddValueFromText(LvxInfoEditor* editor, LvxValueList* list, DWORD propertyNumber, int type,
                              const WCHAR* text);

// "attachment", "nativemessage", "mailmessage", else "".
const WCHAR* MailAttachTypeName(int kind);
// The header's custom properties become "LVXAttrib MailAttachType" with the text.
int SetMailAttachTypeProperty(LvxItemInfoHeader& header, const WCHAR* text);
void FreeCustomProperties(LvxItemInfoHeader& header);
