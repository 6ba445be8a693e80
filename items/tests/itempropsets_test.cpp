// The masks of the properties an item holds or can hold.
#include "itemobj.h"
#include "tests/itemtesting.h"

#include <gtest/gtest.h>

namespace {
VARIANT Flag(bool on)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BOOL;
    V.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

LONG Core(CItemObj* item, VARIANT want)
{
    LONG Mask = -1;
    EXPECT_EQ(item->get_CorePropIds(want, &Mask), S_OK);
    return Mask;
}

TEST(ItemPropSetsTest, CoreIdsFollowTheServersVersionAndTheCustomProperties)
{
    TestItem Document;
    Document.OfType(3);
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFE);
    VARIANT Value = TestText(u"4000");
    ASSERT_EQ(CItemObj::PutCustomProp(Document.Item, 0, 1, u"Budget", &Value), S_OK);
    VariantClear(&Value);
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFF);
    EXPECT_EQ(Core(Document.Item, TestLong(255)), 0x1DFFFF);
    Document.Item->put_ExcludedCoreProps(0xD801);
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFE);

    // A server older than client_data has no such property.
    TestItem Old;
    Old.OfType(3);
    Old.Item->m_server = new VersionedServer(0x20001);
    Old.Item->m_options |= ItemOptHoldsServer;
    EXPECT_EQ(Core(Old.Item, Flag(true)), 0x1CFFFE);
    TestItem Server;
    Server.OfType(1);
    EXPECT_EQ(Core(Server.Item, Flag(true)), 0);
}

TEST(ItemPropSetsTest, HeldCoreIdsAddReferencesAndDatesOnlyInFull)
{
    TestItem H;
    H.OfType(3);
    ASSERT_EQ(CItemObj::PutStringProp(H.Item, u"Plan", 0x2), S_OK);
    ASSERT_EQ(CItemObj::PutStringProp(H.Item, u"A plan", 0x4), S_OK);
    ASSERT_EQ(CItemObj::PutStringProp(H.Item, u"LVC3_A(b)", 0x10000), S_OK);
    ASSERT_EQ(CItemObj::PutNumberProp(H.Item, 0x2000, 1), S_OK);
    ASSERT_EQ(CItemObj::PutReferenceProp(H.Item, u"ann", 7, 0x40, 14), S_OK);
    ASSERT_EQ(CItemObj::PutDateProp(H.Item, 0x80, 46373.5), S_OK);
    // client_data is a named property, yet not a custom one.
    EXPECT_EQ(Core(H.Item, Flag(false)), 0x2 | 0x4 | 0x2000 | 0x10000);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Core(H.Item, Empty), 0x2 | 0x4 | 0x2000 | 0x10000 | 0x40 | 0x80);
}

TEST(ItemPropSetsTest, ClassIdsByTheItemsType)
{
    LONG Mask = -1;
    TestItem Version;
    Version.OfType(12);
    EXPECT_EQ(Version.Item->get_PropIds(Flag(true), &Mask), S_OK);
    EXPECT_EQ(Mask, 0);
    VARIANT Text = TestText(u"all");
    EXPECT_EQ(Version.Item->get_PropIds(Text, &Mask), E_INVALIDARG);
    VariantClear(&Text);

    TestItem Document;
    Document.OfType(3);
    EXPECT_EQ(Document.Item->get_PropIds(Flag(true), &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x80001CDEu);
    ASSERT_EQ(CItemObj::PutStringProp(Document.Item, u"text/plain", 0x80000004), S_OK);
    ASSERT_EQ(CItemObj::PutStringProp(Document.Item, u"", 0x80000008), S_OK);
    ASSERT_EQ(CItemObj::PutStringProp(Document.Item, u"Plan.txt", 0x80000002), S_OK);
    ASSERT_EQ(CItemObj::PutNumberProp(Document.Item, 0x80000040, 12), S_OK);
    EXPECT_EQ(Document.Item->get_PropIds(Flag(false), &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x80000004u);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Document.Item->get_PropIds(Empty, &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x80000004u | 0x80000002u | 0x80000040u);

    TestItem Collection;
    Collection.OfType(2);
    ASSERT_EQ(CItemObj::PutStringProp(Collection.Item, u"logo.png", 0x40000002), S_OK);
    EXPECT_EQ(Collection.Item->get_PropIds(Flag(false), &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x40000002u);
}
}
