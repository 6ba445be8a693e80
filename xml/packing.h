// Item records from the flat description of an item that the property
// models fill: LvxInfo_PackHeader writes the description's properties into
// an item-record editor and serialises it as a new record.
#pragma once

#include "support/records/lvxinfoeditor.h"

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

// Packs the header into a new record that replaces *block (a record given
// in *block is the starting point): 1, or 0 with *block as it was.
int LvxInfo_PackHeader(const LvxItemInfoHeader& header, BYTE** block);
void LvxInfo_WriteGeneralProperty(LvxInfoEditor* editor, const LvxItemInfoHeader& header, DWORD bit);
void LvxInfo_WriteClassProperty(LvxInfoEditor* editor, const LvxItemInfoHeader& header, DWORD code);
void LvxInfo_WriteCustomProperties(LvxInfoEditor* editor, const LvxItemInfoHeader& header);
// Sets a property from texts converted by its type: 1, or 0 for no editor.
int LvxInfo_SetPropertyFromTexts(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* texts);
void LvxInfo_AddValueFromText(LvxInfoEditor* editor, LvxValueList* list, DWORD propertyNumber, int type,
                              const WCHAR* text);

// "attachment", "nativemessage", "mailmessage", else "".
const WCHAR* MailAttachTypeName(int kind);
// The header's custom properties become "LVXAttrib MailAttachType" with the text.
int SetMailAttachTypeProperty(LvxItemInfoHeader& header, const WCHAR* text);
void FreeCustomProperties(LvxItemInfoHeader& header);
