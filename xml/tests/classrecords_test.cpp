// Classes of a class schema: their numbers in the custom type registry,
// their labels and flags, and the records that describe them.
#include "xml/classrecords.h"
#include "xml/xmlparser.h"

#include "xmltest.h"

#include "support/regkey.h"

#include <set>
#include <thread>

namespace {
// Checks what class definitions leave behind in two places: the registry, where a new class gets
// its number, label and flags, and the record bytes that the reader collects. A test writes
// classes through WriteClassRecord or registers names directly. It then reads the registry with
// Registered, which takes the value name made by KeyOf, and the bytes with Records and Values.
// Records cuts the output into records, and Values turns one value group of one property into
// strings that can be compared whole. The order of writes matters, since a new class takes the
// number after the highest one in use.
class ClassRecordsTest : public PlvRootTest {
protected:
    static DWORD Registered(const WCHAR* Key, const WCHAR* Name)
    {
        // The second argument comes back when the value does not exist. No class number can be
        // 0xFFFFFFFF, so a test can tell "not registered" from a real number.
        return LVClientRegistryKey(Key).QueryDword(Name, 0xFFFFFFFF);
    }
    static std::u16string KeyOf(const WCHAR* ClassName)
    {
        WCHAR Key[CustomClassKeyChars];
        LVXITEM_StringHandleOfCustomClass::MakeKey(ClassName, Key);
        return Key;
    }
    // The records the reader holds, back to back.
    static std::vector<BYTE*> Records(CXmlParser& Reader)
    {
        std::vector<BYTE*> Out;
        // A record starts with its own 32-bit size, so four bytes must be left before one is read,
        // and that size leads to the next record. The pointers go into the reader's own buffer and
        // are no copies, so collect them after the last write and use them while the reader lives.
        for (DWORD At = 0; At + 4 <= Reader.OutputLength();) {
            DWORD Size = Lvx_Get32(Reader.OutputBytes() + At);
            Out.push_back((BYTE*)Reader.OutputBytes() + At);
            At += Size;
        }
        return Out;
    }
    // Values carry no type of their own: the caller says how to read them.
    enum Kind { Texts, Numbers, Dates };
    // Opens the record in an editor, finds the property by name and reads the values of one group.
    // A property that does not exist gives the single string "(missing)", while a property whose
    // group holds nothing gives an empty list; the tests rely on that difference.
    static std::vector<std::u16string> Values(BYTE* Record, const WCHAR* Name, LONG Group = LvxGroupValues,
                                              Kind As = Texts)
    {
        std::vector<std::u16string> Out;
        // The editor works on a private copy, so one record can be read many times and the
        // reader's bytes stay as they were written. The copy is declared before the editor is
        // opened and outlives it.
        std::vector<BYTE> Copy(Record, Record + LvxInfoBlock_Size(Record));
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Copy.data());
        LvxProperty* Property = LvxInfoEditor_FindProperty(Editor, Name);
        LvxValueList* List = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, Group) : NULL;
        for (int i = 0; List != NULL && i < LvxInfoEditor_ValueCount(List); i++) {
            const BYTE* Value = LvxInfoEditor_ValueAt(List, i);
            const WCHAR* Text = NULL;
            // Read as unsigned but printed through LONG, so a stored 0xFFFFFFFF would appear as
            // -1.
            DWORD Number = 0;
            FILETIME Time = {};
            SYSTEMTIME Date = {};
            char Line[32] = "?";
            // The wanted kind is tested before the conversion, so a value that fails its own
            // conversion matches no later branch and ends as "(unreadable)" instead of being tried
            // as something else.
            if (As == Texts && (Text = LvxInfoEditor_GetText(Value)) != NULL)
                Out.push_back(Text);
            else if (As == Numbers && LvxInfo_ValueDword(Value, &Number))
                Out.push_back(WString(std::to_string((LONG)Number).c_str()).GetText());
            else if (As == Dates && LvxInfo_PairFields(Value, &Time.dwHighDateTime, &Time.dwLowDateTime) &&
                     FileTimeToSystemTime(&Time, &Date)) {
                // Seconds are left out, so a text such as "2026-12-16 08:00" takes 16 characters
                // and its end mark, well within the 32 of Line.
                snprintf(Line, sizeof Line, "%04u-%02u-%02u %02u:%02u", Date.wYear, Date.wMonth, Date.wDay,
                         Date.wHour, Date.wMinute);
                Out.push_back(WString(Line).GetText());
            } else
                Out.push_back(u"(unreadable)");
        }
        if (Property == NULL)
            Out.push_back(u"(missing)");
        LvxInfoEditor_Close(Editor);
        return Out;
    }
};

TEST_F(ClassRecordsTest, NewClassesGetTheNextNumbersAndTheirRecords)
{
    CXmlParser Reader(NULL, 0, 0, 0);
    // The flags are looked up at the end of this test under the same address, so the two strings
    // have to change together.
    Reader.SetSourceName(0x30000, u"http://srv/lvcgi/lv.py/");
    const WCHAR* Children[] = {u"Version", u"Rendition"};
    const WCHAR* Documents[] = {u"Document"};
    ASSERT_EQ(WriteClassRecord(Reader, u"Invoice", u"invoice", u"Document", Children, 2, NULL, 0), 1);
    ASSERT_EQ(WriteClassRecord(Reader, u"Contract", u"Signed contract", NULL, Documents, 1, NULL, 0), 1);
    ASSERT_EQ(WriteClassRecord(Reader, u"Memo", NULL, NULL, NULL, 0, NULL, 0), 1);
    ASSERT_EQ(WriteSchemaVersionRecord(Reader, u"7.1"), 1);
    std::vector<BYTE*> Out = Records(Reader);
    ASSERT_EQ(Out.size(), 4u);
    // The type of a custom class is 32 plus its number in Maps: Invoice has number 1 and type 33,
    // Contract has 2 and 34. Memo comes third and gets 35.
    EXPECT_EQ(Lvx_Get16(Out[0] + LvxAtClass), 33u);
    EXPECT_EQ(Lvx_Get16(Out[1] + LvxAtClass), 34u);
    EXPECT_EQ(Lvx_Get16(Out[2] + LvxAtClass), 35u);
    // The schema version is no class and takes no custom number. Its record carries 16, the same
    // type that a class gets when the numbers have run out.
    EXPECT_EQ(Lvx_Get16(Out[3] + LvxAtClass), 16u);
    EXPECT_EQ(Registered(u"LVSUP\\CustomTypes\\Maps", KeyOf(u"Invoice").c_str()), 1u);
    EXPECT_EQ(Registered(u"LVSUP\\CustomTypes\\Maps", KeyOf(u"Contract").c_str()), 2u);
    // A label that is the name in another case is not kept.
    WCHAR Label[64] = {};
    EXPECT_NE(LVClientRegistryKey(u"LVSUP\\CustomTypes\\Names").QueryString(KeyOf(u"Invoice").c_str(), 64, Label),
              ERROR_SUCCESS);
    EXPECT_EQ(LVClientRegistryKey(u"LVSUP\\CustomTypes\\Names").QueryString(KeyOf(u"Contract").c_str(), 64, Label),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Label), u"Signed contract");
    EXPECT_EQ(Values(Out[0], u"Base Name"), (std::vector<std::u16string>{u"Document"}));
    EXPECT_EQ(Values(Out[0], u"Class Name"), (std::vector<std::u16string>{u"(missing)"}));
    EXPECT_EQ(Values(Out[0], u"Legal Children"), (std::vector<std::u16string>{u"Version", u"Rendition"}));
    // Memo was written with no children. The property is still in the record but has no values,
    // hence an empty list and not "(missing)".
    EXPECT_EQ(Values(Out[2], u"Legal Children"), (std::vector<std::u16string>{}));
    EXPECT_EQ(Values(Out[3], u"Schema Version"), (std::vector<std::u16string>{u"7.1"}));
    // The flags differ with the definitions: Memo, written with neither base nor children, has 0,
    // Invoice with Version and Rendition has 2, and Contract with Document as its child has 3.
    struct FlagCase {
        const WCHAR* Class;
        DWORD Flags;
    } Flags[] = {{u"Invoice", 2}, {u"Contract", 3}, {u"Memo", 0}};
    for (const FlagCase& F : Flags) {
        CustomClassKeyPath Key;
        ASSERT_TRUE(LVXITEM_StringHandle::ClassKeyFromPath(Key, F.Class, u"http://srv/lvcgi/lv.py/"));
        EXPECT_EQ(Registered(Key.Path, u"Flags"), F.Flags);
    }
}

// Custom types end at 255: a class past the 223rd keeps type 16.
TEST_F(ClassRecordsTest, NumbersStopAtTheLastCustomType)
{
    LVClientRegistryKey Maps(u"LVSUP\\CustomTypes\\Maps");
    ASSERT_EQ(Maps.Create(), ERROR_SUCCESS);
    // Fills the numbers 1 to 222 by hand, under the same kind of value names that registration
    // uses, so that just one number is left. Last takes 223, and 32 + 223 gives 255.
    for (DWORD n = 1; n <= CustomTypeNumbers - 1; n++)
        Maps.SetDword(KeyOf(WString(("Class" + std::to_string(n)).c_str()).GetText()).c_str(), n);
    Maps.Close();
    int Type = 0;
    ASSERT_EQ(RegisterCustomType(u"Last", &Type), 1);
    EXPECT_EQ(Type, 255);
    // Running out of numbers is no failure: the call still returns 1, the type falls back to 16
    // and no value is written to Maps.
    ASSERT_EQ(RegisterCustomType(u"OneTooMany", &Type), 1);
    EXPECT_EQ(Type, 16);
    EXPECT_EQ(Registered(u"LVSUP\\CustomTypes\\Maps", KeyOf(u"OneTooMany").c_str()), 0xFFFFFFFFu);
    // A name that is already registered gets its old number back, even with all numbers taken.
    ASSERT_EQ(RegisterCustomType(u"Last", &Type), 1);
    EXPECT_EQ(Type, 255);
}

// Reading the highest number and writing the next is one step for all
// threads and processes of the user.
TEST_F(ClassRecordsTest, ConcurrentRegistrationsNeverShareANumber)
{
    std::vector<std::thread> Threads;
    // Sized before the threads start, so the vector does not move and each thread writes only its
    // own element without a lock.
    std::vector<int> Types(24, 0);
    for (int t = 0; t < 24; t++) {
        // The index is captured by value because the loop goes on changing t while the threads
        // run.
        Threads.emplace_back([&Types, t] {
            WString Name(("Parallel" + std::to_string(t)).c_str());
            RegisterCustomType(Name.GetText(), &Types[t]);
        });
    }
    for (std::thread& T : Threads)
        T.join();
    std::set<int> Distinct(Types.begin(), Types.end());
    // 24 different types with 33 as the lowest and 56 as the highest leave no gap: they are
    // exactly 32 + 1 to 32 + 24.
    EXPECT_EQ(Distinct.size(), 24u);
    EXPECT_EQ(*Distinct.begin(), 33);
    EXPECT_EQ(*Distinct.rbegin(), 56);
}

TEST_F(ClassRecordsTest, DefinitionLinesBecomeTypedValueGroups)
{
    CXmlParser Reader(NULL, 0, 0, 0);
    // A line has 17 fields parted by commas. A tab stands for a comma inside a field, and a
    // semicolon parts the values of a field that takes several.
    const WCHAR* Lines[] = {
        u"1F,due,Due\tdate,Date,Help,0,1,0,1,2026-12-16T08:00:00Z;2026-12-17T08:00:00Z,,,,1,0,1,3",
        u"0,getlastmodified,Changed,Date,,,,,,Wed\t 16 Dec 2026 08:30:00 GMT,,,,,,,",
        u"0,amount,Amount,BigDecimal,,0,,,,,1.5,99,,,,,",
        u"0,big,Big,BigDecimal,,1,,,,,1.5,99,,,,,",
        u"0,other,Other,Unheard,,,,,,,1,2,a;;b,,,,",
        NULL,
    };
    // The count of six includes the NULL entry, so an empty place among the lines must not make
    // the call fail.
    ASSERT_EQ(WriteClassRecord(Reader, u"File", NULL, NULL, NULL, 0, Lines, 6), 1);
    std::vector<BYTE*> Out = Records(Reader);
    ASSERT_EQ(Out.size(), 1u);
    // File is known by name and keeps type 3; a custom class would get a type above 32.
    EXPECT_EQ(Lvx_Get16(Out[0] + LvxAtClass), 3u);
    using V = std::vector<std::u16string>;
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupLabel), (V{u"Due,date"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupType, Numbers), (V{u"8"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupHelp), (V{u"Help"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupSystem, Numbers), (V{u"0"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupRequired, Numbers), (V{u"1"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupMultiValuedFlag, Numbers), (V{u"1"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupDefault, Dates), (V{u"2026-12-16 08:00", u"2026-12-17 08:00"}));
    EXPECT_EQ(Values(Out[0], u"due", LvxGroupMinimum), (V{}));
    // These four groups are read by number and give back the last four fields of the line, 1, 0, 1
    // and 3. The last of them is kept as text.
    EXPECT_EQ(Values(Out[0], u"due", 0x2000, Numbers), (V{u"1"}));
    EXPECT_EQ(Values(Out[0], u"due", 0x4000, Numbers), (V{u"0"}));
    EXPECT_EQ(Values(Out[0], u"due", 0x8000, Numbers), (V{u"1"}));
    EXPECT_EQ(Values(Out[0], u"due", 0x10000), (V{u"3"}));
    // This default uses the HTTP form of a date, with a tab for the comma after the weekday, and
    // is read like the ISO form above.
    EXPECT_EQ(Values(Out[0], u"getlastmodified", LvxGroupDefault, Dates), (V{u"2026-12-16 08:30"}));
    EXPECT_EQ(Values(Out[0], u"amount", LvxGroupType, Numbers), (V{u"0"}));
    EXPECT_EQ(Values(Out[0], u"amount", LvxGroupMinimum), (V{u"1.5"}));
    EXPECT_EQ(Values(Out[0], u"amount", LvxGroupMaximum), (V{u"99"}));
    // The lines of amount and big differ, apart from the names, only in the sixth field: with 0
    // the limits 1.5 and 99 are kept, with 1 they are dropped.
    EXPECT_EQ(Values(Out[0], u"big", LvxGroupMinimum), (V{}));
    EXPECT_EQ(Values(Out[0], u"other", LvxGroupMaximum), (V{}));
    // The text "a;;b" gives two items, because the empty piece between the semicolons is left out.
    // The limits 1 and 2 of this unknown type are not kept either.
    EXPECT_EQ(Values(Out[0], u"other", LvxGroupMenuItems), (V{u"a", u"b"}));
    EXPECT_EQ(PropTypeFromName(u"integer"), 5);
    EXPECT_EQ(PropTypeFromName(u"Long"), 0);
}
}
