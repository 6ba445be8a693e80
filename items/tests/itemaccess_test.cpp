// The item's property accessors on its record.
#include "items/itemfields.h"

#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"

#include "nls/nls.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "mapserver.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the accessors of CItemObj directly and compares what a getter answers with what lies in
// the item's record, m_infoBlock, read by GetStringProp, GetNumberProp, GetHeader or
// StoredReference. Item holds one object for a scope, Text lends a BSTR to a call and Take
// consumes a returned one. The tables mostly run the same steps on a fresh item for each row.
// Where one item serves a whole test, later steps build on the state left by earlier ones, so
// their order matters.
struct Item {
    CItemObj* Object = new CItemObj;
    ~Item() { Object->Release(); }
    CItemObj* operator->() const { return Object; }
};

// A BSTR for a call, freed with its holder.
struct Text {
    // NULL stays a NULL BSTR and does not become an empty text. The destructor frees Value, so
    // pass Value to calls and do not copy the holder.
    explicit Text(const WCHAR* text) : Value(text != NULL ? SysAllocString(text) : NULL) {}
    ~Text() { SysFreeString(Value); }
    BSTR Value;
};

// Frees the BSTR it converts, so the caller may reuse its variable for the next call but must not
// free it again. NULL comes out as "(null)", which keeps a getter that returned nothing apart from
// one that returned an empty text.
std::u16string Take(BSTR text)
{
    std::u16string Out = text != NULL ? text : u"(null)";
    SysFreeString(text);
    return Out;
}

// The stored reference of a property: type, number and name.
struct Reference {
    // No test stores -9, so a Number that is still -9 shows that the property is not in the
    // record.
    LONG Type = -9, Number = -9;
    std::u16string Name;
    // Compares all three members, so one expectation also proves that the parts a call should
    // leave alone are unchanged.
    bool operator==(const Reference&) const = default;
};

// Reads the record without going through the item's getters. The name is taken only when the
// lookup answers 0; otherwise the result keeps its starting values.
Reference StoredReference(CItemObj* item, DWORD id)
{
    Reference Out;
    WString Name;
    if (LvxInfo_GetUserRef(item->m_infoBlock, id, NULL, &Out.Type, &Out.Number, &Name) == 0)
        Out.Name = Name.GetText();
    return Out;
}

typedef HRESULT (CItemObj::*TextGet)(BSTR*);
typedef HRESULT (CItemObj::*TextPut)(BSTR);

// Each row reads the missing property, writes it, reads it through the getter and then from the
// record under the row's id. The last step matters: a getter and setter sharing a wrong id would
// agree with each other and fail only there.
TEST(ItemAccessTest, TextPropertiesReadBackWhatWasWritten)
{
    struct Case {
        const char* Name;
        TextGet Get;
        TextPut Put;
        DWORD Id;
        HRESULT Missing;    // the read of an item without the property
    } Cases[] = {
        {"Title", &CItemObj::get_Title, &CItemObj::put_Title, 0x2, S_FALSE},
        {"Summary", &CItemObj::get_Summary, &CItemObj::put_Summary, 0x4, S_FALSE},
        {"Description", &CItemObj::get_Description, &CItemObj::put_Description, 0x8, S_OK},
        {"Keywords", &CItemObj::get_Keywords, &CItemObj::put_Keywords, 0x10, S_FALSE},
        {"Author", &CItemObj::get_Author, &CItemObj::put_Author, 0x80000008, S_FALSE},
        {"Logo", &CItemObj::get_Logo, &CItemObj::put_Logo, 0x40000002, S_OK},
        {"BackgroundImage", &CItemObj::get_BackgroundImage, &CItemObj::put_BackgroundImage, 0x40000004, S_FALSE},
        {"SortOrder", &CItemObj::get_SortOrder, &CItemObj::put_SortOrder, 0x40000008, S_FALSE},
        {"Comment", &CItemObj::get_Comment, &CItemObj::put_Comment, 0x80000100, S_FALSE},
        {"Filename", &CItemObj::get_Filename, &CItemObj::put_Filename, 0x80000200, S_FALSE},
        {"Name", &CItemObj::get_Name, &CItemObj::put_Name, 0x80000002, S_FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Item I;
        BSTR Out = NULL;
        EXPECT_EQ((I.Object->*C.Get)(&Out), C.Missing);
        // A missing property still yields an empty BSTR and not NULL, whether the row expects S_OK
        // or S_FALSE.
        EXPECT_EQ(Take(Out), u"");
        Text Value(u"Harbour bridge");
        EXPECT_EQ((I.Object->*C.Put)(Value.Value), S_OK);
        EXPECT_EQ((I.Object->*C.Get)(&Out), S_OK);
        EXPECT_EQ(Take(Out), u"Harbour bridge");
        WString Stored;
        EXPECT_EQ(GetStringProp(I.Object, C.Id, Stored), 0);
        EXPECT_EQ(std::u16string(Stored.GetText()), u"Harbour bridge");
        // The value exists at this point, so the NULL out pointer alone causes the error.
        EXPECT_EQ((I.Object->*C.Get)(NULL), E_POINTER);
    }
}

TEST(ItemAccessTest, AnItemWithoutRecordAnswersUnexpectedOrFindsNothingToWrite)
{
    Item I;
    LONG Status = 0;
    // The first byte gives the record's size, here 8, which is too small for a record.
    // SetInfoBlock then leaves the item with none, and the assertion below makes sure of that
    // state before the calls that depend on it.
    BYTE Short[8] = {8};
    SetInfoBlock(I.Object, &Status, Short);
    ASSERT_EQ(I->m_infoBlock, nullptr);
    BSTR Out = NULL;
    LONG Number = 0;
    EXPECT_EQ(I->get_Title(&Out), E_UNEXPECTED);
    EXPECT_EQ(I->get_TypeNum(&Number), E_UNEXPECTED);
    EXPECT_EQ(I->get_Length(&Number), E_UNEXPECTED);
    Text Value(u"x");
    EXPECT_EQ(I->put_Title(Value.Value), E_UNEXPECTED);
    EXPECT_EQ(I->put_HandleNum(1), E_UNEXPECTED);
    // These setters answer S_FALSE where put_Title and put_HandleNum answer E_UNEXPECTED, so a
    // caller that tests only for failure does not notice that nothing was written.
    const TextPut Soft[] = {&CItemObj::put_Description, &CItemObj::put_Keywords, &CItemObj::put_Author,
                            &CItemObj::put_Logo, &CItemObj::put_BackgroundImage, &CItemObj::put_SortOrder,
                            &CItemObj::put_URL, &CItemObj::put_Abstract, &CItemObj::put_Comment};
    for (TextPut Put : Soft)
        EXPECT_EQ((I.Object->*Put)(Value.Value), S_FALSE);
}

TEST(ItemAccessTest, NumbersAndFlagsReadBackWhatWasWritten)
{
    Item I;
    struct Case {
        HRESULT (CItemObj::*Put)(LONG);
        HRESULT (CItemObj::*Get)(LONG*);
        LONG Value;
    } Cases[] = {
        {&CItemObj::put_TypeNum, &CItemObj::get_TypeNum, 3},
        {&CItemObj::put_HandleNum, &CItemObj::get_HandleNum, 12},
        {&CItemObj::put_VersionNum, &CItemObj::get_VersionNum, 4},
        {&CItemObj::put_MaxVersions, &CItemObj::get_MaxVersions, 9},
        {&CItemObj::put_HighestVersionUsed, &CItemObj::get_HighestVersionUsed, 7},
        {&CItemObj::put_ModifiedByNum, &CItemObj::get_ModifiedByNum, 21},
        {&CItemObj::put_UserNum, &CItemObj::get_UserNum, 22},
    };
    // All rows write to the same item, and each value is read back before the next write. Starting
    // Out at -1 shows that the getter filled it.
    for (const Case& C : Cases) {
        EXPECT_EQ((I.Object->*C.Put)(C.Value), S_OK);
        LONG Out = -1;
        EXPECT_EQ((I.Object->*C.Get)(&Out), S_OK);
        EXPECT_EQ(Out, C.Value);
    }
    // Type and number are one handle reference as well.
    EXPECT_EQ(StoredReference(I.Object, 0x20), (Reference{3, 12, u""}));
    // UserNum is the last row, so its 22 is what the reference holds now. The 14 is the type that
    // the user references in these tests carry.
    EXPECT_EQ(StoredReference(I.Object, 0x200), (Reference{14, 22, u""}));

    struct Flag {
        HRESULT (CItemObj::*Put)(VARIANT_BOOL);
        HRESULT (CItemObj::*Get)(VARIANT_BOOL*);
        DWORD Id;
    } Flags[] = {
        {&CItemObj::put_IsPrivate, &CItemObj::get_IsPrivate, 0x2000},
        {&CItemObj::put_IsRecord, &CItemObj::get_IsRecord, 0x80000},
        {&CItemObj::put_IsDeclareReady, &CItemObj::get_IsDeclareReady, 0x100000},
    };
    for (const Flag& F : Flags) {
        // Preset to the opposite of the expected answer, so the FALSE below must come from the
        // getter although it reports S_FALSE.
        VARIANT_BOOL Out = VARIANT_TRUE;
        EXPECT_EQ((I.Object->*F.Get)(&Out), S_FALSE);
        EXPECT_EQ(Out, VARIANT_FALSE);
        EXPECT_EQ((I.Object->*F.Put)(VARIANT_TRUE), S_OK);
        EXPECT_EQ((I.Object->*F.Get)(&Out), S_OK);
        EXPECT_EQ(Out, VARIANT_TRUE);
        LONG Stored = 0;
        EXPECT_EQ(GetNumberProp(I.Object, F.Id, &Stored), 0);
        // Only "not zero" is required; the exact number stored for a set flag is left open.
        EXPECT_NE(Stored, 0);
    }
}

TEST(ItemAccessTest, UsersAreWrittenAndReadAsDisplayTexts)
{
    {
        Item I;
        Text Smith(u"Smith (User-42)");
        EXPECT_EQ(I->put_Owner(Smith.Value), S_OK);
        // The display text is taken apart: "Smith (User-42)" becomes the name Smith and the number
        // 42, and get_Owner puts the two together again.
        EXPECT_EQ(StoredReference(I.Object, 0x40), (Reference{14, 42, u"Smith"}));
        BSTR Out = NULL;
        EXPECT_EQ(I->get_Owner(&Out), S_OK);
        EXPECT_EQ(Take(Out), u"Smith (User-42)");
        Text Plain(u"Jones");
        EXPECT_EQ(I->put_Owner(Plain.Value), S_OK);
        // A text without a number changes only the name of an owner already there, so 42 stays and
        // now belongs to Jones.
        EXPECT_EQ(StoredReference(I.Object, 0x40), (Reference{14, 42, u"Jones"}));
        // NULL removes the owner; the getter then answers S_FALSE with an empty text.
        EXPECT_EQ(I->put_Owner(NULL), S_OK);
        EXPECT_EQ(I->get_Owner(&Out), S_FALSE);
        EXPECT_EQ(Take(Out), u"");
    }
    {
        // A user without a name reads as one blank, and one blank writes the empty name.
        Item I;
        // Written straight into the record to get a user with neither name nor number. The blank
        // that get_User returns for it differs from the empty text that stands for no user at all.
        ASSERT_EQ(PutReferenceProp(I.Object, u"", 0, 0x200, 14), S_OK);
        BSTR Out = NULL;
        EXPECT_EQ(I->get_User(&Out), S_OK);
        EXPECT_EQ(Take(Out), u" ");
        Text Named(u"Ann");
        EXPECT_EQ(I->put_User(Named.Value), S_OK);
        EXPECT_EQ(StoredReference(I.Object, 0x200), (Reference{14, 0, u"Ann"}));
        Text Blank(u" ");
        EXPECT_EQ(I->put_User(Blank.Value), S_OK);
        EXPECT_EQ(StoredReference(I.Object, 0x200), (Reference{14, 0, u""}));
    }
    {
        Item I;
        Text None(u"[None]");
        // "[None]" is not stored as a name: the getter afterwards finds no user.
        EXPECT_EQ(I->put_ModifiedBy(None.Value), S_OK);
        BSTR Out = NULL;
        EXPECT_EQ(I->get_ModifiedBy(&Out), S_FALSE);
        EXPECT_EQ(Take(Out), u"");
        Text Bob(u"Bob (User-7)");
        EXPECT_EQ(I->put_ModifiedBy(Bob.Value), S_OK);
        EXPECT_EQ(I->get_ModifiedBy(&Out), S_OK);
        EXPECT_EQ(Take(Out), u"Bob (User-7)");
        // A plain name is a user of number 0.
        Text Plain(u"Carl");
        EXPECT_EQ(I->put_ModifiedBy(Plain.Value), S_OK);
        // Unlike put_Owner above, put_ModifiedBy does not keep the earlier number: Bob's 7 is
        // gone. The reference lies under 0x200, the same id that put_User writes.
        EXPECT_EQ(StoredReference(I.Object, 0x200), (Reference{14, 0, u"Carl"}));
    }
}

TEST(ItemAccessTest, LocksKeepTheDocumentsLockState)
{
    Item I;
    // The type has to be set first, because the lock state is mirrored in the header's version
    // word for a document but not for the collection at the end of this test.
    ASSERT_EQ(I->put_TypeNum(3), S_OK);
    VARIANT_BOOL Locked = VARIANT_TRUE;
    EXPECT_EQ(I->get_IsLocked(&Locked), S_OK);
    EXPECT_EQ(Locked, VARIANT_FALSE);
    EXPECT_EQ(I->put_IsLocked(VARIANT_TRUE), S_OK);
    // Locking without naming anyone stores a placeholder owner, number -2 and name "[UNKNOWN]", so
    // that the lock has a reference to stand on.
    EXPECT_EQ(StoredReference(I.Object, 0x80000800), (Reference{14, -2, u"[UNKNOWN]"}));
    EXPECT_EQ(I->get_IsLocked(&Locked), S_OK);
    EXPECT_EQ(Locked, VARIANT_TRUE);
    // A locked document has 0xFFFF in its version word, an unlocked one 0.
    EXPECT_EQ(GetHeader(I.Object, LvxAtVersion, 2), 0xFFFFu);

    struct Case {
        LONG Number;
        DWORD State;
    } Cases[] = {{0, 0}, {7, 0xFFFF}, {0, 0}};
    for (const Case& C : Cases) {
        EXPECT_EQ(I->put_LockedByNum(C.Number), S_OK);
        EXPECT_EQ(GetHeader(I.Object, LvxAtVersion, 2), C.State) << C.Number;
    }
    Text Owner(u"Dora (User-5)");
    EXPECT_EQ(I->put_LockedBy(Owner.Value), S_OK);
    BSTR Out = NULL;
    EXPECT_EQ(I->get_LockedBy(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Dora (User-5)");
    EXPECT_EQ(GetHeader(I.Object, LvxAtVersion, 2), 0xFFFFu);
    // The empty text unlocks and keeps an empty owner.
    Text Empty(u"");
    EXPECT_EQ(I->put_LockedBy(Empty.Value), S_OK);
    EXPECT_EQ(I->get_IsLocked(&Locked), S_OK);
    EXPECT_EQ(Locked, VARIANT_FALSE);
    EXPECT_EQ(GetHeader(I.Object, LvxAtVersion, 2), 0u);
    EXPECT_EQ(I->put_IsLocked(VARIANT_FALSE), S_OK);
    // put_IsLocked(VARIANT_FALSE) takes the whole reference out of the record, while the empty
    // text above kept one with an empty owner.
    EXPECT_EQ(StoredReference(I.Object, 0x80000800).Number, -9);

    // Other types keep their version word.
    Item Folder;
    ASSERT_EQ(Folder->put_TypeNum(2), S_OK);
    ASSERT_EQ(Folder->put_VersionNum(3), S_OK);
    EXPECT_EQ(Folder->put_IsLocked(VARIANT_TRUE), S_OK);
    // For type 2 the word is a real version number, so locking must leave the 3 as it is.
    EXPECT_EQ(GetHeader(Folder.Object, LvxAtVersion, 2), 3u);
}

// The top two bits of the argument choose the operation: 0x80000000 adds the other bits,
// 0x40000000 removes them, and with neither they replace the old options. So 0x80000010 on 0x6040
// gives 0x6050, and 0x40000010 takes that back to 0x6040.
TEST(ItemAccessTest, OptionsAreAddedRemovedOrReplaced)
{
    Item I;
    struct Case {
        DWORD Put, Before, After;
    } Cases[] = {
        {0x80000010, 0x6040, 0x6050},    // added
        {0x40000010, 0x6050, 0x6040},    // removed
        {0x00000010, 0x6043, 0x0010},    // replaced, AutoDelete and Reload dropped
        {0x80040003, 0x0000, 0x0000},    // bits only the item sets are never taken
    };
    for (const Case& C : Cases) {
        // Set directly, because the starting options of the third row include low bits that
        // put_Options does not take, as the last row shows.
        I->m_options = C.Before;
        EXPECT_EQ(I->put_Options((LONG)C.Put), S_OK);
        LONG Out = 0;
        EXPECT_EQ(I->get_Options(&Out), S_OK);
        EXPECT_EQ((DWORD)Out, C.After) << std::hex << C.Put;
    }
}

TEST(ItemAccessTest, LengthComesFromTheClassesLengthPropertyOrTheText)
{
    Item Bulletin;
    ASSERT_EQ(Bulletin->put_TypeNum(8), S_OK);
    Text Description(u"Nine char");
    ASSERT_EQ(Bulletin->put_Description(Description.Value), S_OK);
    LONG Length = -1;
    EXPECT_EQ(Bulletin->get_Length(&Length), S_OK);
    // "Nine char" has 4 + 1 + 4 = 9 characters. No length was written, so the number comes from
    // the description, and the header's count holds it too.
    EXPECT_EQ(Length, 9);
    EXPECT_EQ(GetHeader(Bulletin.Object, LvxAtCount, 4), 9u);

    struct Case {
        LONG Type;
        DWORD Id;
    } Cases[] = {{2, 0x40000010}, {15, 0x40000010}, {5, 0x20000010}, {6, 0xC0000010},
                 {19, 0xB0000040}, {20, 0x70000002}, {3, 0x80000040}};
    // The length is written through one accessor but lands under an id that depends on the type,
    // so the type must be set before the length. Types 2 and 15 share an id.
    for (const Case& C : Cases) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        EXPECT_EQ(I->put_Length(17), S_OK);
        LONG Stored = 0;
        EXPECT_EQ(GetNumberProp(I.Object, C.Id, &Stored), 0) << C.Type;
        EXPECT_EQ(Stored, 17);
        EXPECT_EQ(I->get_Length(&Length), S_OK);
        EXPECT_EQ(Length, 17);
        // A length of -1 removes the property; GetNumberProp answers 1 for one it does not find
        // and 0 for one it does.
        EXPECT_EQ(I->put_Length(-1), S_OK);
        EXPECT_EQ(GetNumberProp(I.Object, C.Id, &Stored), 1) << C.Type;
    }
}

TEST(ItemAccessTest, AccessControlGrantsKeepTheirOwnWord)
{
    Item I;
    ASSERT_EQ(I->put_TypeNum(2), S_OK);
    ASSERT_EQ(I->put_Length(5), S_OK);
    // Written after the length on purpose: if both shared one place, get_Length would now answer
    // 31 and not 5.
    EXPECT_EQ(I->put_AccessControlGrants(0x1F), S_OK);
    LONG Length = 0, Grants = 0;
    EXPECT_EQ(I->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 5);
    EXPECT_EQ(I->get_AccessControlGrants(&Grants), S_OK);
    EXPECT_EQ(Grants, 0x1F);
}

TEST(ItemAccessTest, RecordsAreTakenWholeAndGivenAsCopyOrByAddress)
{
    Item Source;
    ASSERT_EQ(Source->put_TypeNum(3), S_OK);
    ASSERT_EQ(Source->put_HandleNum(41), S_OK);
    Text Title(u"Plan.txt");
    ASSERT_EQ(Source->put_Title(Title.Value), S_OK);
    LvVariant Record;
    // The variant goes in empty and comes back as a byte array with a copy of the record, which
    // can then be given to another item.
    ASSERT_EQ(Source->GetPropStruct(Record.Get()), S_OK);
    ASSERT_EQ(Record.Value.vt, VT_ARRAY | VT_UI1);

    Item Target;
    LONG Result = -1;
    // Type, handle and title are not copied one by one; the target takes over the complete record,
    // and the three reads below sample it.
    EXPECT_EQ(Target->SetPropStruct(Record.Value, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Number = 0;
    EXPECT_EQ(Target->get_HandleNum(&Number), S_OK);
    EXPECT_EQ(Number, 41);
    EXPECT_EQ(Target->get_TypeNum(&Number), S_OK);
    EXPECT_EQ(Number, 3);
    BSTR Out = NULL;
    EXPECT_EQ(Target->get_Title(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Plan.txt");
    Record.Reset();

    // An array shorter than a record, or a record larger than its array.
    SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, 30);
    ((BYTE*)Array->pvData)[0] = 40;
    Record.Value.vt = VT_ARRAY | VT_UI1;
    Record.Value.parray = Array;
    EXPECT_EQ(Target->SetPropStruct(Record.Value, &Result), S_FALSE);
    EXPECT_EQ(Result, 87);
    Record.Reset();

    VARIANT Address;
    // The variant type set beforehand asks for the address in place of a copy. What comes back is
    // the item's own m_infoBlock, so it must not be freed and is good only as long as the item
    // keeps that block.
    Address.vt = VT_BYREF | VT_UI1;
    Address.byref = NULL;
    EXPECT_EQ(Source->GetPropStruct(&Address), S_OK);
    EXPECT_EQ(Address.byref, Source->m_infoBlock);
    BYTE Header[44] = {40};
    Address.byref = Header;
    // The form that GetPropStruct accepts for handing out an address is refused here as input,
    // although the buffer is 44 bytes long and its first byte says 40.
    EXPECT_EQ(Target->SetPropStruct(Address, &Result), E_INVALIDARG);
    VARIANT Other;
    Other.vt = VT_I4;
    Other.lVal = 0;
    // GetPropStruct reads the variant's type on entry, so a variant left over from another use can
    // make it fail.
    EXPECT_EQ(Target->GetPropStruct(&Other), E_INVALIDARG);
    EXPECT_EQ(Target->SetPropStruct(Other, &Result), E_INVALIDARG);
}

TEST(ItemAccessTest, DatesAreStoredAsGivenAndReadAsStoredUnderTheUtcOption)
{
    Item I;
    // With this option no conversion to local time takes place, so the result does not depend on
    // the time zone of the machine running the test.
    I->m_options |= ItemOptUtcDates;
    DATE Out = -1;
    EXPECT_EQ(I->get_TimeCreated(&Out), S_FALSE);
    EXPECT_EQ(Out, 0);
    const DATE When = 45000.5;    // 2023-03-15 12:00
    EXPECT_EQ(I->put_TimeCreated(When), S_OK);
    EXPECT_EQ(I->get_TimeCreated(&Out), S_OK);
    EXPECT_DOUBLE_EQ(Out, When);
    EXPECT_EQ(I->put_ExpirationDate(0), S_OK);
    // A date of 0 that was written counts as present and answers S_OK. A date never written reads
    // as 0 too, but with S_FALSE, so only the result tells them apart.
    EXPECT_EQ(I->get_ExpirationDate(&Out), S_OK);
    EXPECT_EQ(Out, 0);
}

TEST(ItemAccessTest, TheAccessTimeIsTheHeadersDosTimeInUtcShownInLocalTime)
{
    // One hour east of UTC, no daylight time.
    NLS_TIME_ZONE East = {-60, 0, 0, {}, {}};
    // Puts the zone back in its destructor, so that a failed ASSERT, which returns from the test
    // at once, does not leave the changed zone to later tests.
    struct ZoneReset {
        ~ZoneReset() { Nls_SetTimeZone(NULL); }
    } Reset;
    ASSERT_TRUE(Nls_SetTimeZone(&East));
    Item I;
    DATE Out = -1;
    EXPECT_EQ(I->get_TimeAccessed(&Out), S_FALSE);
    EXPECT_EQ(Out, 0);
    const DATE When = 45000.5;    // 2023-03-15 12:00, stored as given
    ASSERT_EQ(I->put_TimeAccessed(When), S_OK);
    // A DOS date packs years since 1980, month and day into 16 bits: 43 << 9 | 3 << 5 | 15 is
    // 22016 + 96 + 15 = 22127. The time has its hour from bit 11 up, with minutes and seconds 0
    // here.
    EXPECT_EQ(Lvx_Get16(I->m_infoBlock + LvxAtModifiedDate), (2023 - 1980) << 9 | 3 << 5 | 15);
    EXPECT_EQ(Lvx_Get16(I->m_infoBlock + LvxAtModifiedTime), 12 << 11);
    EXPECT_EQ(I->get_TimeAccessed(&Out), S_OK);
    // One hour is 1/24 of a DATE day, so the stored 12:00 reads as 13:00 in this zone.
    EXPECT_DOUBLE_EQ(Out, When + 1.0 / 24);
    I->m_options |= ItemOptUtcDates;
    EXPECT_EQ(I->get_TimeAccessed(&Out), S_OK);
    EXPECT_DOUBLE_EQ(Out, When);
}

TEST(ItemAccessTest, TitleFallsBackToTheLocalFileName)
{
    Item I;
    Text Path(u"C:\\Work\\Budget.csv");
    ASSERT_EQ(I->put_Name(Path.Value), S_OK);
    BSTR Out = NULL;
    // Only the part after the last backslash is used. S_FALSE says that the title was derived, and
    // this read changes the record, so the same call answers S_OK the next time.
    EXPECT_EQ(I->get_Title(&Out), S_FALSE);
    EXPECT_EQ(Take(Out), u"Budget.csv");
    // Stored as the title from then on.
    EXPECT_EQ(I->get_Title(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Budget.csv");
}

// A custom class holds items when the server's class list marked it so.
class ItemCustomContainerTest : public PlvRootTest {
};

TEST_F(ItemCustomContainerTest, ACustomClassIsAContainerWhenItsServerSaysSo)
{
    // "Matter" is custom class 8 (type 40), "Memo" class 9 (type 41).
    LVClientRegistryKey Maps(u"LVSUP\\CustomTypes\\Maps");
    Maps.SetDword(u"004D00610074007400650072", 8);
    Maps.SetDword(u"004D0065006D006F", 9);
    // The two classes differ in the lowest bit of Flags, 3 against 2, and only the one with that
    // bit is a container. The key also names the server, which is why an item without a server
    // object finds no entry, even for the container class.
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\https://srv/\\Matter").SetDword(u"Flags", 3);
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\https://srv/\\Memo").SetDword(u"Flags", 2);
    const struct {
        const char* Case;
        LONG Type;
        bool WithServer;
        HRESULT Result;
        VARIANT_BOOL Is;
    } Cases[] = {
        {"a container class of the server", 40, true, S_OK, VARIANT_TRUE},
        {"a class of the server that holds none", 41, true, S_FALSE, VARIANT_FALSE},
        {"a container class without a server object", 40, false, S_FALSE, VARIANT_FALSE},
        {"a custom class nobody registered", 42, true, S_FALSE, VARIANT_FALSE},
    };
    for (const auto& C : Cases) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        LvComPtr<MapServer> Server = LvComPtr_Make<MapServer>(5, 1, u"https://srv/lvcgi/lv.py/");
        if (C.WithServer) {
            ASSERT_EQ(I->AttachServerMap(Server.Get(), VARIANT_TRUE), S_OK);
        }
        // The function answers 0 for a container and 1 for anything else, the reverse of a truth
        // value.
        EXPECT_EQ(IsCustomClassContainer(I.Object), C.Is ? 0 : 1) << C.Case;
        // Starts as the opposite of the expected answer, so that a getter which leaves it alone
        // fails the test.
        VARIANT_BOOL Is = C.Is ? VARIANT_FALSE : VARIANT_TRUE;
        EXPECT_EQ(I->get_IsContainer(&Is), C.Result) << C.Case;
        EXPECT_EQ(Is, C.Is) << C.Case;
    }
}

// Object types are numbered apart from item types: 2 becomes 1 and 3 becomes 0, while custom type
// 40 keeps its own number. Type 1 gets 12 with S_FALSE.
TEST(ItemAccessTest, ObjectTypesAndCustomTypes)
{
    struct Case {
        LONG Type;
        LONG Object;
        HRESULT Result;
        VARIANT_BOOL Custom;
    } Cases[] = {{2, 1, S_OK, VARIANT_FALSE},
                 {3, 0, S_OK, VARIANT_FALSE},
                 {1, 12, S_FALSE, VARIANT_FALSE},
                 {40, 40, S_OK, VARIANT_TRUE}};
    for (const Case& C : Cases) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        LONG Object = -1;
        EXPECT_EQ(I->get_ObjectTypeNum(&Object), C.Result) << C.Type;
        EXPECT_EQ(Object, C.Object) << C.Type;
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so any value compared below
        // was set by the getter.
        VARIANT_BOOL Custom = 1;
        EXPECT_EQ(I->get_IsCustomType(&Custom), S_OK);
        EXPECT_EQ(Custom, C.Custom);
    }
    Item Folder;
    ASSERT_EQ(Folder->put_TypeNum(2), S_OK);
    LONG Base = 0;
    // A type that is not custom is its own base, reported with S_FALSE, and a base written to it
    // is turned down with S_FALSE as well.
    EXPECT_EQ(Folder->get_BaseTypeNum(&Base), S_FALSE);
    EXPECT_EQ(Base, 2);
    EXPECT_EQ(Folder->put_BaseTypeNum(3), S_FALSE);
}

}  // namespace

namespace {

TEST(ItemParentTest, ThePrimaryParentIsOneOfTheParents)
{
    Item I;
    ASSERT_EQ(I->put_TypeNum(3), S_OK);
    // Without parents the parent is made by the handle rules: a document's is a collection.
    EXPECT_EQ(I->put_Parent(12), S_OK);
    EXPECT_EQ(StoredReference(I.Object, 0x400), (Reference{2, 12, u""}));
    LONG Number = 0;
    EXPECT_EQ(I->get_ParentCount(&Number), S_OK);
    EXPECT_EQ(Number, 1);
    EXPECT_EQ(I->get_Parent(&Number), S_OK);
    EXPECT_EQ(Number, 12);
    // The parent already has this number, so there is nothing to change and the answer is S_FALSE.
    EXPECT_EQ(I->put_Parent(12), S_FALSE);
    // One parent: its number is replaced.
    EXPECT_EQ(I->put_Parent(13), S_OK);
    EXPECT_EQ(StoredReference(I.Object, 0x400), (Reference{2, 13, u""}));
    EXPECT_EQ(I->get_ParentHandleNum(&Number), S_OK);
    EXPECT_EQ(Number, 13);
    EXPECT_EQ(I->get_ParentTypeNum(&Number), S_OK);
    EXPECT_EQ(Number, 2);
    BSTR Out = NULL;
    EXPECT_EQ(I->get_ParentHandle(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Collection-13");
    EXPECT_EQ(I->get_ParentType(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Collection");

    Text Handle(u"Workspace-40");
    // A handle text carries a type as well, so the single parent changes from collection 13 to
    // type 20, number 40. put_Parent above changed only the number.
    EXPECT_EQ(I->put_ParentHandle(Handle.Value), S_OK);
    EXPECT_EQ(StoredReference(I.Object, 0x400), (Reference{20, 40, u""}));
    EXPECT_EQ(I->get_Parent(&Number), S_OK);
    EXPECT_EQ(Number, 40);
    Text Bad(u"");
    EXPECT_EQ(I->put_ParentHandle(Bad.Value), E_INVALIDARG);
}

TEST(ItemParentTest, AmongSeveralParentsOnlyAKnownOneIsPrimary)
{
    Item I;
    ASSERT_EQ(I->put_TypeNum(3), S_OK);
    ASSERT_EQ(PutReferenceProp(I.Object, u"", 5, 0x400, 2), S_OK);
    // A second value of the list, as a listing gives it.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(I->m_infoBlock);
    ASSERT_NE(Editor, nullptr);
    LvxInfoEditor_AddText(Editor,
                          LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x400), LvxGroupValues),
                          2, 6, u"");
    // The editor's result goes back into the item through the address of m_infoBlock; until this
    // call the second parent exists only in the editor.
    ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &I->m_infoBlock), S_OK);
    LvxInfoEditor_Close(Editor);
    // With parents 5 and 6 in the list, put_Parent selects among them and refuses 7. A lone parent
    // would have been renumbered instead.
    EXPECT_EQ(I->put_Parent(7), E_INVALIDARG);
    EXPECT_EQ(I->put_Parent(6), S_OK);
    LONG Number = 0;
    EXPECT_EQ(I->get_Parent(&Number), S_OK);
    EXPECT_EQ(Number, 6);
}

TEST(ItemParentTest, TypeNamesNameTheTypes)
{
    Item I;
    Text Name(u"Calendar");
    EXPECT_EQ(I->put_typeId(Name.Value), S_OK);
    LONG Type = 0;
    EXPECT_EQ(I->get_TypeNum(&Type), S_OK);
    EXPECT_EQ(Type, 5);
    BSTR Out = NULL;
    EXPECT_EQ(I->get_typeId(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Calendar");
    EXPECT_EQ(I->get_BaseType(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Calendar");
    // A name of no class is the unknown class.
    Text Unknown(u"nothing of ours");
    EXPECT_EQ(I->put_typeId(Unknown.Value), S_OK);
    EXPECT_EQ(I->get_TypeNum(&Type), S_OK);
    // An unknown name is accepted here and becomes type 16, while put_BaseType refuses the same
    // name.
    EXPECT_EQ(Type, 16);
    EXPECT_EQ(I->put_BaseType(Unknown.Value), E_INVALIDARG);
}

}  // namespace

namespace {

// A match needs both type and number of the parent: collection 12 holds the document and 13 does
// not. Items without a parent lie directly on the server, type 1, but only if they have a handle,
// as the rows with handles 4 and 0 show.
TEST(ItemRelationTest, AnItemLiesInTheItemItsParentNames)
{
    struct Case {
        const char* What;
        LONG Type, Handle, Parent;
        LONG OtherType, OtherHandle;
        SHORT Lies;
    } Cases[] = {
        {"a document in its collection", 3, 9, 12, 2, 12, 1},
        {"a document in another collection", 3, 9, 12, 2, 13, 0},
        {"a server below the client", 1, 1, 0, 0, 0, 1},
        {"a top item on the server", 2, 4, 0, 1, 0, 1},
        {"an item without handle on the server", 2, 0, 0, 1, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Item I, Other;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        ASSERT_EQ(I->put_HandleNum(C.Handle), S_OK);
        // A parent of 0 in the table means that none is written, so the record has no parent
        // reference at all.
        if (C.Parent != 0) {
            ASSERT_EQ(I->put_Parent(C.Parent), S_OK);
        }
        ASSERT_EQ(Other->put_TypeNum(C.OtherType), S_OK);
        ASSERT_EQ(Other->put_HandleNum(C.OtherHandle), S_OK);
        SHORT Lies = -1;
        EXPECT_EQ(I->IsChildOf(Other.Object, &Lies), S_OK);
        EXPECT_EQ(Lies, C.Lies);
    }
    Item I;
    SHORT Lies = 0;
    EXPECT_EQ(I->IsChildOf(NULL, &Lies), E_INVALIDARG);
    EXPECT_EQ(I->IsChildOf(I.Object, NULL), E_POINTER);
}

TEST(ItemRelationTest, NoParentsListLeavesNoParent)
{
    Item I;
    ASSERT_EQ(I->put_TypeNum(3), S_OK);
    ASSERT_EQ(I->put_Parent(12), S_OK);
    LONG Result = -1;
    // A NULL list clears the parents. get_Parent then answers S_OK with 0, so a caller has to look
    // at the number or at get_ParentCount to see that there is none.
    EXPECT_EQ(I->AttachParents(NULL, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Number = -1;
    EXPECT_EQ(I->get_ParentCount(&Number), S_OK);
    EXPECT_EQ(Number, 0);
    EXPECT_EQ(I->get_Parent(&Number), S_OK);
    EXPECT_EQ(Number, 0);
    EXPECT_EQ(StoredReference(I.Object, 0x400).Number, -9);
}

TEST(ItemRelationTest, ContainersAreTheTypesThatHoldItems)
{
    for (LONG Type : {0, 1, 2, 5, 6, 9, 15, 20}) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(Type), S_OK);
        VARIANT_BOOL Is = VARIANT_FALSE;
        EXPECT_EQ(I->get_IsContainer(&Is), S_OK);
        EXPECT_EQ(Is, VARIANT_TRUE) << Type;
    }
    struct Case {
        LONG Type;
        HRESULT Result;
    } Cases[] = {{3, S_OK}, {8, S_OK}, {14, S_OK}, {16, S_FALSE}, {40, S_FALSE}};
    for (const Case& C : Cases) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        VARIANT_BOOL Is = VARIANT_TRUE;
        EXPECT_EQ(I->get_IsContainer(&Is), C.Result) << C.Type;
        EXPECT_EQ(Is, VARIANT_FALSE) << C.Type;
    }
    Item I;
    EXPECT_EQ(I->put_AutoDelete(VARIANT_TRUE), S_OK);
    EXPECT_EQ(I->put_Reload(VARIANT_TRUE), S_OK);
    // Both options are added to those a new item starts with. Clearing AutoDelete below must then
    // leave Reload set.
    EXPECT_EQ(I->m_options, ItemOptionsAtStart | ItemOptAutoDelete | ItemOptReload);
    VARIANT_BOOL On = VARIANT_FALSE;
    EXPECT_EQ(I->get_AutoDelete(&On), S_OK);
    EXPECT_EQ(On, VARIANT_TRUE);
    EXPECT_EQ(I->put_AutoDelete(VARIANT_FALSE), S_OK);
    EXPECT_EQ(I->get_AutoDelete(&On), S_OK);
    EXPECT_EQ(On, VARIANT_FALSE);
    EXPECT_EQ(I->get_Reload(&On), S_OK);
    EXPECT_EQ(On, VARIANT_TRUE);
}

}  // namespace

namespace {

// A handle text is a class name, a number after "-" and a version after "/". A missing number or
// version reads as 0 and is left out again when the handle is written back. "File-7/3", with its
// version, is type 4, and the unknown class of "Invoice-4" gives type 16 without losing its name.
TEST(ItemHandleTest, HandleTextsSetTypeNumberAndVersion)
{
    struct Case {
        const WCHAR* Handle;
        LONG Type, Number, Version;
        const WCHAR* Back;
    } Cases[] = {
        {u"Collection-12", 2, 12, 0, u"Collection-12"},
        {u"File-7/3", 4, 7, 3, u"File-7/3"},
        {u"Calendar", 5, 0, 0, u"Calendar"},
        {u"Invoice-4", 16, 4, 0, u"Invoice-4"},
    };
    for (const Case& C : Cases) {
        Item I;
        Text Handle(C.Handle);
        ASSERT_EQ(I->put_Handle(Handle.Value), S_OK) << (int)C.Type;
        LONG Number = -1;
        EXPECT_EQ(I->get_TypeNum(&Number), S_OK);
        EXPECT_EQ(Number, C.Type);
        EXPECT_EQ(I->get_HandleNum(&Number), S_OK);
        EXPECT_EQ(Number, C.Number);
        EXPECT_EQ(I->get_VersionNum(&Number), S_OK);
        EXPECT_EQ(Number, C.Version);
        EXPECT_EQ(StoredReference(I.Object, 0x20), (Reference{C.Type, C.Number, u""}));
        BSTR Out = NULL;
        EXPECT_EQ(I->get_Handle(&Out), S_OK);
        EXPECT_EQ(Take(Out), C.Back);
    }
}

TEST(ItemHandleTest, TypesAreNamedWithoutAServerByTheirNumbers)
{
    Item Folder, Unknown;
    ASSERT_EQ(Folder->put_TypeNum(2), S_OK);
    BSTR Out = NULL;
    EXPECT_EQ(Folder->get_Type(&Out), S_OK);
    EXPECT_EQ(Take(Out), u"Collection");
    ASSERT_EQ(Unknown->put_TypeNum(16), S_OK);
    // The answer 2 is not negative, so it counts as success although no name was found; compare
    // the value or check for the empty text.
    EXPECT_EQ(Unknown->get_Type(&Out), (HRESULT)2);
    EXPECT_EQ(Take(Out), u"");
}

}  // namespace

namespace {

// Each forbidden character is replaced by one "^", so "A/B: c?" becomes "A^B^ c^" with its blank
// kept. Type 19 gets the ending ".msg" only when the title lacks it.
TEST(ItemFileNameTest, TheFileNameComesFromTheLocalFileOrTheTitle)
{
    struct Case {
        LONG Type;
        const WCHAR* Title;
        const WCHAR* Path;
        const WCHAR* Name;
    } Cases[] = {
        {3, NULL, u"C:\\Work\\Budget.csv", u"Budget.csv"},    // the local file's own name
        {2, u"Harbour bridge", NULL, u"Harbour bridge"},
        {2, u"A/B: c?", NULL, u"A^B^ c^"},                    // characters a file name cannot hold
        {19, u"Minutes", NULL, u"Minutes.msg"},
        {19, u"Minutes.msg", NULL, u"Minutes.msg"},
    };
    for (const Case& C : Cases) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        if (C.Title != NULL) {
            Text Title(C.Title);
            ASSERT_EQ(I->put_Title(Title.Value), S_OK);
        }
        if (C.Path != NULL) {
            Text Path(C.Path);
            ASSERT_EQ(I->put_Name(Path.Value), S_OK);
        }
        BSTR Out = NULL;
        EXPECT_EQ(I->get_ValidatedFileName(&Out), S_OK);
        EXPECT_EQ(Take(Out), C.Name);
    }
    // A container's title in markup is named by its plain text.
    const struct {
        WORD Type;
        const WCHAR* Title;
        const WCHAR* Name;
    } Markup[] = {
        {2, u"<b>A/B</b>", u"A^B"},
        {20, u"<i>Fish &amp; chips</i>.", u"Fish & chips^"},
        {2, u"&#65;&#x42;<b>C</b> &lt;D&gt;", u"ABC ^D^"},
    };
    for (const auto& C : Markup) {
        Item I;
        ASSERT_EQ(I->put_TypeNum(C.Type), S_OK);
        Text Title(C.Title);
        ASSERT_EQ(I->put_Title(Title.Value), S_OK);
        BSTR Out = NULL;
        EXPECT_EQ(I->get_ValidatedFileName(&Out), S_OK);
        EXPECT_EQ(Take(Out), C.Name);
    }
}

}  // namespace
