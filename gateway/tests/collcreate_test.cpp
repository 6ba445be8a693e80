// The collection-creation task against the emulated server: an item
// object's title and summary become a new collection below its parent,
// read back by the property-reading task; an item without properties to
// send sends nothing.
#include "handlerinprocess.h"
#include "gateway/content/itemlibrary.h"
#include "itemprobe.h"
#include "gateway/tasks/lvtaskcollcreate.h"
#include "gateway/tasks/lvtaskgetprops.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"

namespace {

class CollectionCreateTest : public InProcessHandlerTest {
protected:
    // An item of the collection class holding a title and a summary.
    static LvComPtr<ItemProbe> NewFolderItem(LONG coreMask)
    {
        LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
        Item->AlsoAnswer(IID_IItemObj);
        Item->SetNumber(u"TypeNum", ItemClassCollection);
        Item->SetNumber(u"BaseTypeNum", ItemClassCollection);
        Item->SetNumber(u"CorePropIds", coreMask);
        Item->SetNumber(u"PropIds", 0x40000000);
        const WCHAR* Names[] = {u"title", u"summary"};
        const WCHAR* Values[] = {u"Site photos", u"from the March survey"};
        BYTE* Record = NULL;
        EXPECT_EQ(LvxInfo_Build(Names, Values, 2, NULL, &Record), 0);
        if (Record != NULL) {
            Item->Record.assign(Record, Record + LvxInfoBlock_Size(Record));
            GlobalFree(Record);
        }
        return Item;
    }
};

TEST_F(CollectionCreateTest, AnItemsPropertiesMakeANewCollection)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    LvComPtr<ItemProbe> Item = NewFolderItem(0x2 | 0x4);
    CLvTaskCollectionCreate Create(Handler.Get(), Handler.Get());
    Create.SetItem(Item.Get());
    EXPECT_EQ(Create.stepFlags, ((DWORD)ItemClassCollection << 16) | ItemClassCollection);
    ASSERT_EQ(Create.WaitForCompletion(11, ItemClassCollection), LVOSTR_SUCCESS);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/MKCOL/Collection-11 HTTP/1.1");
    // The settings do not ask for the item's defaults.
    EXPECT_TRUE(Item->Calls.empty());
    EXPECT_EQ(Create.resultType, ItemClassCollection);
    ASSERT_GT(Create.resultNumber, 11);
    Item.Reset();

    // The server keeps what was sent.
    LvComPtr<ItemProbe> Made = LvComPtr_Make<ItemProbe>();
    Made->SetNumber(u"TypeNum", ItemClassCollection);
    Made->SetNumber(u"BaseTypeNum", ItemClassCollection);
    Made->SetNumber(u"CorePropIds", 0x2 | 0x4);
    CLvTaskGetProps Read(Handler.Get(), Handler.Get());
    Read.SetItem(Made.Get());
    ASSERT_EQ(Read.WaitForCompletion(Create.resultNumber, ItemClassCollection), LVOSTR_SUCCESS);
    ASSERT_GE(Made->Record.size(), 40u);
    WString Summary;
    LvxInfo_ReadHeader(Made->Record.data(), NULL, &Summary, NULL, NULL, NULL, NULL);
    EXPECT_EQ(std::u16string(LvxInfo_GetTitle(Made->Record.data())), u"Site photos");
    EXPECT_EQ(std::u16string(Summary.GetText() != NULL ? Summary.GetText() : u""), u"from the March survey");
}

// With the settings asking for them, the item loads its defaults from the
// settings' store before its properties are collected.
TEST_F(CollectionCreateTest, TheItemsDefaultsAreLoadedWhenTheSettingsAsk)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    Handler->settings->LoadDefaultProps = 1;
    LvComPtr<ItemProbe> Item = NewFolderItem(0x2);
    Item->AcceptCall(u"LoadDefaultProps");
    CLvTaskCollectionCreate Create(Handler.Get(), Handler.Get());
    Create.SetItem(Item.Get());
    ASSERT_EQ(Create.WaitForCompletion(11, ItemClassCollection), LVOSTR_SUCCESS);
    // The two masks, the store, no excluded properties, the criteria.
    ASSERT_EQ(Item->Calls.size(), 1u);
    EXPECT_EQ(Item->Calls[0].first, u"LoadDefaultProps");
    EXPECT_EQ(Item->Calls[0].second, 5u);
}

TEST_F(CollectionCreateTest, AnItemWithoutPropertiesToSendSendsNothing)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    LvComPtr<ItemProbe> Item = NewFolderItem(0);
    CLvTaskCollectionCreate Create(Handler.Get(), Handler.Get());
    Create.SetItem(Item.Get());
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Create.WaitForCompletion(11, ItemClassCollection), LVOSTR_E_PARSEDATA);
    EXPECT_EQ(RequestLines().size(), Sent);
    EXPECT_EQ(Create.request, nullptr);
}

}  // namespace
