// A property set made from arrays of names and values, its names handed to
// a property table, and the values read into the table taken back.
#include "gateway/content/propsettable.h"

#include "support/bstring.h"
#include "support/records/propertyvalue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A set of the names, each with the value "old" and type 1.
void FillSet(LvxPropertySet& set, const std::vector<std::u16string>& names)
{
    // A failed assertion leaves only FillSet, not the test that called it; the caller goes on with
    // a shorter set, and its own check of the count then fails.
    for (const std::u16string& Name : names)
        ASSERT_TRUE(set.AddValue(LvxPropertyValue{1, Name.c_str(), u"old", FALSE}));
}

TEST(PropertySetTableTest, TheTableTakesTheSetsNamesInOrder)
{
    // Sizes 0, 1 and 5. The empty set must copy with result 1 as well and leave a table without
    // entries.
    for (const std::vector<std::u16string>& Names :
         {std::vector<std::u16string>{}, {u"title"}, {u"title", u"summary", u"link.parent.target", u"a", u"b"}}) {
        SCOPED_TRACE(Names.size());
        LvxPropertySet Set;
        FillSet(Set, Names);
        PropertyTable Table;
        // Seven entries are more than any of the sets has, so the EntryCount check after the copy
        // shows that the table is resized to the set and does not keep its earlier size.
        ASSERT_TRUE(Table.Allocate(7));
        ASSERT_EQ(LvxPropertySet_CopyTo(&Set, &Table), 1);
        ASSERT_EQ(Table.EntryCount, Names.size());
        for (size_t i = 0; i < Names.size(); i++) {
            EXPECT_EQ(std::u16string(Table.Names[i]), Names[i]);
            // Only the names cross over: the set's values are all "old", yet the table's slots
            // stay null until something is read into them.
            EXPECT_EQ(Table.Values[i], nullptr);
        }
    }
}

TEST(PropertySetTableTest, StoredValuesReplaceTheSetsAndMarkMultiValues)
{
    struct {
        const char* What;
        // Stored and Flags run in parallel and describe the storage, with one to four entries;
        // Values and Types always have three, the size of the set after the merge.
        std::vector<const char16_t*> Stored;  // nullptr: no value read
        std::vector<DWORD> Flags;
        std::vector<std::u16string> Values;
        std::vector<DWORD> Types;
    } const Cases[] = {
        {"every value read", {u"Plan", u"two"}, {0, ValueFlagsMultiValued}, {u"Plan", u"two", u"old"},
         {1, 1 | LvxEntryMultiValued, 1}},
        {"an entry without a value keeps its own", {nullptr, u"x"}, {ValueFlagsMultiValued, 0}, {u"old", u"x", u"old"},
         {1, 1, 1}},
        {"a storage longer than the set", {u"a", u"b", u"c", u"d"}, {0, 0, 0, ValueFlagsMultiValued},
         {u"a", u"b", u"c"}, {1, 1, 1}},
        {"an empty value is a value", {u""}, {0}, {u"", u"old", u"old"}, {1, 1, 1}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        LvxPropertySet Set;
        FillSet(Set, {u"title", u"keywords", u"summary"});
        PropertyTable Storage;
        ASSERT_TRUE(Storage.Allocate((DWORD)C.Stored.size()));
        for (size_t i = 0; i < C.Stored.size(); i++) {
            // Skipping SetValue leaves the slot null, which the merge takes as "keep the old
            // value". An empty string is different: it replaces "old" with "".
            if (C.Stored[i] != nullptr) {
                ASSERT_TRUE(Storage.SetValue((DWORD)i, C.Stored[i], 0));
            }
            // The flag is set even where no value is. In the second case entry 0 is flagged but
            // has no value, and its type must stay 1.
            Storage.Flags[i] = C.Flags[i];
        }
        // Entries pair up by index, as the storage gets no names here. In the first case entry 1
        // becomes "two" with the multi-value bit added to type 1, while entry 2 lies past the
        // storage's end and keeps "old".
        ASSERT_EQ(LvxPropertySet_Merge(&Set, &Storage), 1);
        ASSERT_EQ(Set.Count, 3);
        for (int i = 0; i < Set.Count; i++) {
            EXPECT_EQ(std::u16string(Set.Values[i]), C.Values[i]);
            EXPECT_EQ(Set.Types[i], C.Types[i]);
        }
    }
}

// A vector of BSTRs; NULL for none.
SAFEARRAY* Texts(const std::vector<std::u16string>& texts)
{
    SAFEARRAY* Array = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)texts.size());
    for (LONG i = 0; Array != NULL && i < (LONG)texts.size(); i++) {
        // SafeArrayPutElement stores its own copy of a BSTR, so Text may end with each pass of the
        // loop.
        LvBstr Text(texts[(size_t)i].c_str());
        EXPECT_EQ(SafeArrayPutElement(Array, &i, Text.Get()), S_OK);
    }
    return Array;
}

TEST(PropertySetTableTest, NamesAndValuesFromArrays)
{
    struct {
        const char* What;
        std::vector<std::u16string> Names;
        std::vector<std::u16string> Values;
        int Count;
        int Result;
        std::vector<DWORD> Types;
    } const Cases[] = {
        {"links become references", {u"title", u"LINK.parent.target"}, {u"Plan", u"File-3"}, 2, 0,
         {1, LvxEntryLink}},
        {"a count other than the arrays' adds nothing", {u"title", u"summary"}, {u"Plan", u"x"}, 3, 0, {}},
        {"arrays of different lengths add nothing", {u"title", u"summary"}, {u"Plan"}, 2, 0, {}},
        {"no names", {}, {u"Plan"}, 1, -222, {}},
        {"no values", {u"title"}, {}, 1, -222, {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        SAFEARRAY* Names = Texts(C.Names);
        SAFEARRAY* Values = Texts(C.Values);
        LvxPropertySet Set;
        // Result 0 covers both success and a mismatch of lengths, so only the count checked next
        // tells them apart. An array without elements gives -222.
        EXPECT_EQ(LvxPropertySet_AddFromSafeArrays(&Set, Names, Values, C.Count), C.Result);
        ASSERT_EQ(Set.Count, (int)C.Types.size());
        for (int i = 0; i < Set.Count; i++) {
            // The link name keeps its upper-case spelling, although its prefix was recognised
            // without regard to case.
            EXPECT_EQ(std::u16string(Set.Names[i]), C.Names[(size_t)i]);
            EXPECT_EQ(std::u16string(Set.Values[i]), C.Values[(size_t)i]);
            EXPECT_EQ(Set.Types[i], C.Types[(size_t)i]);
        }
        SafeArrayDestroy(Names);
        SafeArrayDestroy(Values);
    }
    LvxPropertySet Set;
    SAFEARRAY* Values = Texts({u"Plan"});
    // A missing array gives the same -222 as one without elements.
    EXPECT_EQ(LvxPropertySet_AddFromSafeArrays(&Set, NULL, Values, 1), -222);
    SafeArrayDestroy(Values);
}

}
