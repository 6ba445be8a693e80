/*
 * Maps property ids to names and value types, and server property names back to ids, by linear
 * search through constant tables. The two directions use separate tables: Properties is keyed by
 * id, while the name lists of the classes also hold aliases, so several names can lead to one id.
 * A name lookup walks Classes in order and skips the names that belong to the other mapping. An id
 * lookup for a name tries the flag-chosen names first and falls back to Properties. The class code
 * in an id's top four bits links the sides, and ClassCodes turns it into a class number or back.
 */
#include "support/records/lvxpropids.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

namespace {
// Code is the unshifted four-bit value, so 0x8 here stands for ids that begin 0x80000000.
struct ClassCode {
    DWORD Code;
    int ClassNumber;
};
// Codes 0x6 and 0xF have no row, so an id carrying one of them belongs to no class and
// LvxInfo_ClassOfId gives 0 for it.
const ClassCode ClassCodes[] = {
    {0x1, ItemClassUser},          {0x2, ItemClassCalendar}, {0x3, ItemClassEvent},
    {0x4, ItemClassCollection},    {0x5, ItemClassSavedQuery}, {0x7, ItemClassWorkspace},
    {0x8, ItemClassFile},          {0x9, ItemClassGroup},    {0xA, ItemClassURL},
    {0xB, ItemClassMailMessage},   {0xC, ItemClassBulletinBoard}, {0xD, ItemClassBulletin},
    {0xE, ItemClassServer},
};

// Id is the full id with its class code, and must be unique because FindProperty stops at the
// first match. Name need not be unique: "memberlength" stands under four classes with four ids.
struct PropertyEntry {
    DWORD Id;
    const WCHAR* Name;
    int Type;
};
// A property needs its row here for its name and type, and a separate row in a name list to be
// found by name. The two can differ: "lockdiscovery" leads to 0x80000800, whose name here is
// "locked_by". No row has bit 0 set, so the ids for other properties, such as 0x80000001, yield
// the defaults for unknown ids.
const PropertyEntry Properties[] = {
    {0x2, u"displayname", LvxTypeString},
    {0x4, u"summary", LvxTypeString},
    {0x8, u"description", LvxTypeText},
    {0x10, u"keywords", LvxTypeString},
    {0x20, u"handle", LvxTypeHandle},
    {0x40, u"entityowner", LvxTypePrincipal},
    {0x80, u"creationdate", LvxTypeDate},
    {0x100, u"getlastmodified", LvxTypeDate},
    {0x200, u"modified_by", LvxTypePrincipal},
    {0x400, u"parents", LvxTypeHandleList},
    {0x800, u"acl", LvxTypeAce},
    {0x1000, u"", LvxTypeAce},
    {0x2000, u"private", LvxTypeBoolean},
    {0x4000, u"subscriptions", LvxTypeHandleList},
    {0x8000, u"children", LvxTypeHandleList},
    {0x10000, u"client_data", LvxTypeText},
    {0x40000, u"expiration_date", LvxTypeDate},
    {0x80000, u"isRecord", LvxTypeBoolean},
    {0x100000, u"readyForDeclare", LvxTypeBoolean},
    {0x10000002, u"first_name", LvxTypeString},
    {0x10000004, u"last_name", LvxTypeString},
    {0x10000008, u"email", LvxTypeEmail},
    {0x10000010, u"mailstop", LvxTypeString},
    {0x10000020, u"phone", LvxTypeString},
    {0x10000040, u"use_upload_helper", LvxTypeMenu},
    {0x10000080, u"username", LvxTypeString},
    {0x10000100, u"password", LvxTypePassword},
    {0x10000200, u"last_login", LvxTypeDate},
    {0x10000400, u"homepage", LvxTypeUrl},
    {0x10000800, u"getrmrole", LvxTypeString},
    {0x10001000, u"can_declare", LvxTypeBoolean},
    {0x10002000, u"getclassificationdatalist", LvxTypeString},
    {0x20000002, u"default_scale", LvxTypeBoolean},
    {0x20000010, u"memberlength", LvxTypeInteger},
    {0x30000002, u"__year__", LvxTypeInteger},
    {0x30000004, u"__month__", LvxTypeInteger},
    {0x30000008, u"__day__", LvxTypeInteger},
    {0x30000010, u"__start__", LvxTypeInteger},
    {0x30000020, u"__end__", LvxTypeInteger},
    {0x30000040, u"__num_repeat__", LvxTypeInteger},
    {0x30000080, u"__repeat__", LvxTypeMenu},
    {0x30000100, u"has_time", LvxTypeBoolean},
    {0x40000002, u"logo", LvxTypeUrl},
    {0x40000004, u"bg_image", LvxTypeUrl},
    {0x40000008, u"sort_order", LvxTypeMenu},
    {0x40000010, u"memberlength", LvxTypeInteger},
    {0x70000002, u"memberlength", LvxTypeInteger},
    {0x80000002, u"document", LvxTypeFileName},
    {0x80000004, u"getcontenttype", LvxTypeString},
    {0x80000008, u"author", LvxTypeString},
    {0x80000010, u"max_versions", LvxTypeInteger},
    {0x80000040, u"getcontentlength", LvxTypeInteger},
    {0x80000080, u"abstract", LvxTypeString},
    {0x80000100, u"file1_comment", LvxTypeString},
    {0x80000200, u"lumavault_filename", LvxTypeFileName},
    {0x80000400, u"highest_version_used", LvxTypeInteger},
    {0x80000800, u"locked_by", LvxTypePrincipal},
    {0x80001000, u"isInteract", LvxTypeBoolean},
    {0x90000002, u"change_access", LvxTypeBoolean},
    {0xA0000002, u"url", LvxTypeUrl},
    {0xB0000040, u"getcontentlength", LvxTypeInteger},
    {0xC0000002, u"expire", LvxTypeMenu},
    {0xC0000010, u"memberlength", LvxTypeInteger},
    {0xE0000002, u"read_only", LvxTypeBoolean},
    {0xE0000004, u"site_access", LvxTypeString},
    {0xE0000008, u"http_protocol", LvxTypeString},
    {0xE0000010, u"schemata", LvxTypeBinary},
    {0xE0000020, u"auto_login", LvxTypeBoolean},
    {0xE0000040, u"domains", LvxTypeString},
    {0xE0000100, u"localeslicense", LvxTypeServerRecord},
    {0xE0000400, u"linkschema", LvxTypeBinary},
};

// Which mapping knows a name.
enum class Known { Both, Lenient, Strict };

// One spelling of a property. Aliases are further entries with the same Id, and By decides which
// mapping accepts each spelling.
struct NameEntry {
    const WCHAR* Name;
    DWORD Id;
    Known By;
};

// One class's names in the order they are tried, and the id of its other
// names under the strict mapping.
struct ClassNames {
    int ClassNumber;
    const NameEntry* Names;
    SIZE_T Count;
    DWORD Other;
};

// The last three are aliases for reading replies only: "title" gives 0x2 leniently, but counts as
// an unknown name under the strict mapping.
const NameEntry CommonNames[] = {
    {u"displayname", 0x2, Known::Both},       {u"summary", 0x4, Known::Both},
    {u"description", 0x8, Known::Both},       {u"keywords", 0x10, Known::Both},
    {u"handle", 0x20, Known::Both},           {u"entityowner", 0x40, Known::Both},
    {u"creationdate", 0x80, Known::Both},     {u"getlastmodified", 0x100, Known::Both},
    {u"modified_by", 0x200, Known::Both},     {u"parents", 0x400, Known::Both},
    {u"acl", 0x800, Known::Both},             {u"private", 0x2000, Known::Both},
    {u"subscriptions", 0x4000, Known::Both},  {u"children", 0x8000, Known::Both},
    {u"client_data", 0x10000, Known::Both},   {u"expiration_date", 0x40000, Known::Both},
    {u"isRecord", 0x80000, Known::Both},      {u"readyForDeclare", 0x100000, Known::Both},
    {u"title", 0x2, Known::Lenient},          {u"create_date", 0x80, Known::Lenient},
    {u"modified_date", 0x100, Known::Lenient},
};
// Id 0x80000200 has a different spelling in each mapping: "file1_name" is known only strictly and
// "lumavault_filename" only leniently.
const NameEntry FileNames[] = {
    {u"getcontentlength", 0x80000040, Known::Both},
    {u"document", 0x80000002, Known::Both},
    {u"getcontenttype", 0x80000004, Known::Both},
    {u"author", 0x80000008, Known::Both},
    {u"max_versions", 0x80000010, Known::Both},
    {u"lockdiscovery", 0x80000800, Known::Both},
    {u"abstract", 0x80000080, Known::Both},
    {u"file1_comment", 0x80000100, Known::Both},
    {u"highest_version_used", 0x80000400, Known::Both},
    {u"isInteract", 0x80001000, Known::Both},
    {u"file1_name", 0x80000200, Known::Strict},
    {u"content_type", 0x80000004, Known::Strict},
    {u"lumavault_filename", 0x80000200, Known::Lenient},
    {u"size", 0x80000040, Known::Lenient},
    {u"comment", 0x80000100, Known::Lenient},
};
// This list precedes the others that hold "memberlength", so a lenient search over all classes
// resolves that name to 0x40000010. To get the id of another class, the caller must pass its class
// number.
const NameEntry CollectionNames[] = {
    {u"memberlength", 0x40000010, Known::Both}, {u"logo", 0x40000002, Known::Both},
    {u"bg_image", 0x40000004, Known::Both},     {u"sort_order", 0x40000008, Known::Both},
    {u"n_items", 0x40000010, Known::Lenient},
};
const NameEntry BulletinBoardNames[] = {
    {u"expire", 0xC0000002, Known::Both},
    {u"memberlength", 0xC0000010, Known::Both},
};
const NameEntry CalendarNames[] = {
    {u"default_scale", 0x20000002, Known::Both},
    {u"memberlength", 0x20000010, Known::Both},
};
const NameEntry UrlNames[] = {{u"url", 0xA0000002, Known::Both}};
const NameEntry ServerNames[] = {
    {u"read_only", 0xE0000002, Known::Both},     {u"site_access", 0xE0000004, Known::Both},
    {u"http_protocol", 0xE0000008, Known::Both}, {u"schemata", 0xE0000010, Known::Both},
    {u"auto_login", 0xE0000020, Known::Both},    {u"domains", 0xE0000040, Known::Both},
    {u"linkschema", 0xE0000400, Known::Both},    {u"server.readonly", 0xE0000002, Known::Lenient},
    {u"siteaccess", 0xE0000004, Known::Lenient},
};
const NameEntry UserNames[] = {
    {u"first_name", 0x10000002, Known::Both},
    {u"last_name", 0x10000004, Known::Both},
    {u"email", 0x10000008, Known::Both},
    {u"mailstop", 0x10000010, Known::Both},
    {u"phone", 0x10000020, Known::Both},
    {u"use_upload_helper", 0x10000040, Known::Both},
    {u"username", 0x10000080, Known::Both},
    {u"password", 0x10000100, Known::Both},
    {u"last_login", 0x10000200, Known::Both},
    {u"homepage", 0x10000400, Known::Both},
    {u"getrmrole", 0x10000800, Known::Both},
    {u"can_declare", 0x10001000, Known::Both},
    {u"getclassificationdatalist", 0x10002000, Known::Both},
};
const NameEntry GroupNames[] = {{u"change_access", 0x90000002, Known::Both}};
// The lenient short forms are the same names that FlaggedNames gives out under LvxNamesShort, so a
// short name written that way can be read back to its id. "has_time" has a single form.
const NameEntry EventNames[] = {
    {u"__year__", 0x30000002, Known::Both},   {u"__month__", 0x30000004, Known::Both},
    {u"__day__", 0x30000008, Known::Both},    {u"__start__", 0x30000010, Known::Both},
    {u"__end__", 0x30000020, Known::Both},    {u"__num_repeat__", 0x30000040, Known::Both},
    {u"__repeat__", 0x30000080, Known::Both}, {u"has_time", 0x30000100, Known::Both},
    {u"year", 0x30000002, Known::Lenient},    {u"month", 0x30000004, Known::Lenient},
    {u"day", 0x30000008, Known::Lenient},     {u"start", 0x30000010, Known::Lenient},
    {u"end", 0x30000020, Known::Lenient},     {u"num_repeat", 0x30000040, Known::Lenient},
    {u"repeat", 0x30000080, Known::Lenient},
};
const NameEntry WorkspaceNames[] = {{u"memberlength", 0x70000002, Known::Both}};

// The count comes from sizeof, so the names argument must be the array itself and not a pointer to
// it.
#define CLASS_NAMES(number, names, other) {number, names, sizeof(names) / sizeof(names[0]), other}
// In the order a name is looked for when all classes are asked. The
// common names come first and answer the strict mapping's unknowns with 1.
const ClassNames Classes[] = {
    CLASS_NAMES(0, CommonNames, LvxNamedId),
    CLASS_NAMES(ItemClassFile, FileNames, 0x80000001),
    CLASS_NAMES(ItemClassCollection, CollectionNames, 0x40000001),
    CLASS_NAMES(ItemClassBulletinBoard, BulletinBoardNames, 0xC0000001),
    CLASS_NAMES(ItemClassCalendar, CalendarNames, 0x20000001),
    CLASS_NAMES(ItemClassURL, UrlNames, 0xA0000001),
    CLASS_NAMES(ItemClassServer, ServerNames, 0xE0000001),
    CLASS_NAMES(ItemClassUser, UserNames, 0x10000001),
    CLASS_NAMES(ItemClassGroup, GroupNames, 0x90000001),
    CLASS_NAMES(ItemClassEvent, EventNames, 0x30000001),
    CLASS_NAMES(ItemClassWorkspace, WorkspaceNames, 0x70000001),
};
#undef CLASS_NAMES

// An alternative name for Id, used in place of the one in Properties when the caller's flags
// contain Flag.
struct FlaggedName {
    DWORD Id;
    DWORD Flag;
    const WCHAR* Name;
};
// Names that the flags choose, the upload flag first.
const FlaggedName FlaggedNames[] = {
    {0x2, LvxNamesUpload, u"title"},          {0x80000200, LvxNamesUpload, u"file1_name"},
    {0x30000002, LvxNamesShort, u"year"},     {0x30000004, LvxNamesShort, u"month"},
    {0x30000008, LvxNamesShort, u"day"},      {0x30000010, LvxNamesShort, u"start"},
    {0x30000020, LvxNamesShort, u"end"},      {0x30000040, LvxNamesShort, u"num_repeat"},
    {0x30000080, LvxNamesShort, u"repeat"},   {0x80000004, LvxNamesShort, u"content_type"},
    {0x80000200, LvxNamesShort, u"document"},
};

// Compares the whole id, so a mask with several property bits set finds nothing. NULL means no
// row, and each caller supplies its own default.
const PropertyEntry* FindProperty(DWORD id)
{
    for (const PropertyEntry& P : Properties)
        if (P.Id == id)
            return &P;
    return NULL;
}
}

// With a class number only that class's list is searched, not the common one: "displayname" asked
// for ItemClassFile gives 0 leniently and 0x80000001 strictly. Names compare without regard to
// case. The result 0 is the lenient mapping's answer for a missing or unknown name.
DWORD LvxInfo_NameToBitsInClass(const WCHAR* name, int classNumber, DWORD flags)
{
    bool Strict = (flags & LvxNamesStrict) != 0;
    if (name == NULL)
        return Strict ? LvxNamedId : 0;
    for (const ClassNames& C : Classes) {
        if (classNumber != C.ClassNumber && classNumber != LvxAllClasses)
            continue;
        for (SIZE_T i = 0; i < C.Count; i++) {
            const NameEntry& E = C.Names[i];
            // Skips the names reserved for the other mapping; entries marked Both pass either way.
            // "size" therefore gives 0x80000040 leniently, while a strict lookup in the file class
            // passes over it.
            if (E.By != (Strict ? Known::Lenient : Known::Strict) && _wcsicmp(name, E.Name) == 0)
                return E.Id;
        }
        // A strict lookup ends at the first list it searches. Asked for all classes, that is the
        // common list, so "author" gives LvxNamedId there and 0x80000008 only when the file class
        // is named.
        if (Strict)
            return C.Other;
    }
    // Reached strictly when the class number has no list in Classes, and leniently when no
    // searched list held the name.
    return Strict ? LvxNamedId : 0;
}

// Passes no flags, so this is the lenient mapping, and a name shared by classes takes the id of
// the earliest list in Classes.
DWORD LvxInfo_NameToBits(const WCHAR* name) { return LvxInfo_NameToBitsInClass(name, LvxAllClasses, 0); }

// Does not return NULL. An empty result does not prove that the id is unknown, because 0x1000 has
// a row with an empty name. The result is a constant string that the caller must not free.
const WCHAR* LvxInfo_NameTable(DWORD id, DWORD flags)
{
    // The first matching row wins, so the order of FlaggedNames matters: 0x80000200 with both
    // flags gives "file1_name", with LvxNamesShort alone "document", and with neither
    // "lumavault_filename" from Properties.
    for (const FlaggedName& F : FlaggedNames)
        if (F.Id == id && (flags & F.Flag) != 0)
            return F.Name;
    const PropertyEntry* P = FindProperty(id);
    return P != NULL ? P->Name : u"";
}

const WCHAR* LvxInfo_NameOf(DWORD id) { return LvxInfo_NameTable(id, 0); }

// The binary default cannot be told apart from a property that really is binary, such as
// "schemata".
int LvxInfo_PropertyType(DWORD id)
{
    const PropertyEntry* P = FindProperty(id);
    return P != NULL ? P->Type : LvxTypeBinary;
}

// The shift binds before the OR, so 0x2 for ItemClassFile becomes 0x2 | 0x80000000 = 0x80000002.
// The code is only added: a value that already carries another class code would end up with a
// mixture of both, so pass plain property bits.
DWORD LvxInfo_TypeBits(DWORD value, int classNumber)
{
    for (const ClassCode& C : ClassCodes)
        if (C.ClassNumber == classNumber)
            return value | C.Code << LvxClassCodeShift;
    return value;
}

// DWORD is unsigned, so the shift brings in zeros and leaves just the class code: 0xE0000040 gives
// 0xE, the server class.
int LvxInfo_ClassOfId(DWORD id)
{
    DWORD Code = id >> LvxClassCodeShift;
    for (const ClassCode& C : ClassCodes)
        if (C.Code == Code)
            return C.ClassNumber;
    return 0;
}
