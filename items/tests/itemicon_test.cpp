// The item's icon index and icon picture, from the library's icon table.
#include "items/itemfields.h"
#include "items/itemicons.h"
#include "itemtesting.h"

#include "gdi/picture.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Checks that an item's type, its open state and the wanted size lead to the right entry of the
// icon table. get_TypeIndex gives the number and get_Icon the picture, whose handle is traced back
// to the resource it was loaded from. The base fixture supplies what the icons need, so nothing is
// added here.
class ItemIconTest : public ItemResourcesTest {};

TEST_F(ItemIconTest, AnItemsIndexAndPictureComeFromTheIconTableInTheAskedSizeAndForm)
{
    const struct {
        const char* What;
        WORD Type;
        // Open is more than a flag: 0 is closed, 1 is open, and 1234 asks for the containers'
        // form.
        LONG Open, Small;
        // The index ignores the size: the small workspace has index 6912 but the picture 6902. An
        // open item lies 34 above its closed one, as with 3 and 37 for a document.
        LONG Index;
        WORD Resource;
    } Cases[] = {
        {"a document, large", 3, 0, 0, 3, 5015},
        {"an open document, small", 3, 1, 1, 37, 5017},
        {"an open mail message, large", 19, 1, 0, 64, 5091},
        {"a mail message, small", 19, 0, 1, 30, 5093},
        // The containers' own form names its icon resource.
        {"a collection in the containers' form, large", 2, 1234, 0, 6911, 6911},
        {"a workspace in the containers' form, small", 20, 1234, 1, 6912, 6902},
        {"a weblog in the containers' form, large", 22, 1234, 0, 6915, 6915},
        {"a document in the containers' form is an open document", 3, 1234, 0, 37, 5016},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TestItem Item;
        Item.OfType(Case.Type);
        // A name without extension and a type nobody knows: the table's own
        // document icons.
        ASSERT_EQ(PutStringProp(Item.Item, u"Budget", ItemPropTitle), S_OK);
        ASSERT_EQ(PutStringProp(Item.Item, u"application/x-unheard-of", ItemPropContentType), S_OK);
        LONG Index = -1;
        EXPECT_EQ(Item.Item->get_TypeIndex(Case.Open, &Index), S_OK);
        EXPECT_EQ(Index, Case.Index);
        LvComPtr<IDispatch> Shown;
        ASSERT_EQ(Item.Item->get_Icon(Case.Open, Case.Small, Shown.Put()), S_OK);
        ASSERT_NE(Shown.Get(), nullptr);
        LvComPtr<IPicture> Picture;
        ASSERT_EQ(Shown->QueryInterface(IID_IPicture, Picture.PutVoid()), S_OK);
        SHORT Kind = 0;
        OLE_HANDLE Handle = 0;
        EXPECT_EQ(Picture->get_Type(&Kind), S_OK);
        EXPECT_EQ(Kind, PICTYPE_ICON);
        EXPECT_EQ(Picture->get_Handle(&Handle), S_OK);
        // OLE_HANDLE has 32 bits, so it is widened through ULONG_PTR before it becomes a handle of
        // pointer size.
        EXPECT_EQ(Win32_IconSource((HICON)(ULONG_PTR)Handle, NULL), Case.Resource);
    }
}

TEST_F(ItemIconTest, ACustomClassNamesItsBaseTypeForTheTable)
{
    TestItem Item;
    Item.OfType(40);
    // The base type is given as a number and stored as the class name in the item's record, 2
    // becoming Collection. The index then follows that base and not type 40.
    ASSERT_EQ(Item.Item->put_BaseTypeNum(2), S_OK);
    LONG Index = -1;
    EXPECT_EQ(Item.Item->get_TypeIndex(0, &Index), S_OK);
    const WCHAR* Base = NULL;
    ASSERT_EQ(LvxInfo_GetString(Item.Item->m_infoBlock, u"LVClient BaseType", &Base), S_OK);
    EXPECT_EQ(std::u16string(Base), u"Collection");
    EXPECT_EQ(Index, IconCollection);
    EXPECT_EQ(Item.Item->get_TypeIndex(0, NULL), E_POINTER);
}

}  // namespace
