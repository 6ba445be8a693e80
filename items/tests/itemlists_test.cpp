// The lists an item hands out by EnumObjects: its child list, its parents,
// its filtered children and its version and document trees, and the flags
// that no list answers.
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The list an EnumObjects call hands out, released with the holder.
struct HandedList {
    // Stays NULL when a call hands out nothing, so the destructor has nothing to release. Pass a
    // holder by reference or address: a copy would release the same list a second time.
    IDispatch* Out = NULL;
    ~HandedList()
    {
        if (Out != NULL)
            Out->Release();
    }
    CEnumObj* List() const { return CEnumObj::FromList(static_cast<IEnumObj*>(Out)); }
};

// Type:handle of each item, children in brackets.
std::string Shape(CEnumObj* list)
{
    // Builds the text depth first, so a folder 11 holding document 21 reads 2:11[3:21]. The tests
    // compare these strings to check type, handle, order and nesting in one step.
    std::string Seen;
    for (CItemObj* Item = list->FirstLive(); Item != NULL; Item = list->NextLive(Item)) {
        Seen += (Seen.empty() ? "" : " ") + std::to_string(GetHeader(Item, LvxAtClass, 2)) + ":" +
                std::to_string(GetHeader(Item, LvxAtId, 4));
        CEnumObj* Children = CEnumObj::FromList(Item->m_childList);
        // An item with no child list and one with an empty list read the same, without brackets.
        if (Children != NULL && Children->FirstLive() != NULL)
            Seen += "[" + Shape(Children) + "]";
    }
    return Seen;
}

std::u16string NameOf(CItemObj* item)
{
    LvBstr Name;
    item->get_Name(Name.Put());
    // A string can't be built from a null pointer, so an unset name becomes an empty one.
    return Name.Get() != NULL ? Name.Get() : u"";
}

TEST(ItemListsTest, TheChildListIsMadeOnceAndTakenAwayOnRequest)
{
    TestItem Item;
    Item.OfType(2);
    HandedList Missing;
    // Bit 0x20000000 asks for a child list that exists already, and there is none yet, so the call
    // fails. 0x40000000 then makes the list, after which 0x20000000 finds the same one.
    EXPECT_EQ(Item.Item->EnumObjects((LONG)0xA0000000, &Missing.Out), E_POINTER);
    HandedList First, Again;
    ASSERT_EQ(Item.Item->EnumObjects(0x40000000, &First.Out), S_OK);
    ASSERT_EQ(Item.Item->EnumObjects(0x20000000, &Again.Out), S_OK);
    EXPECT_EQ(First.Out, Again.Out);
    EXPECT_EQ(First.List()->OwnerItem(), Item.Item);
    HandedList Taken;
    // 0x44000000 is 0x40000000 with 0x04000000 added, which takes the list away from the item. The
    // same object comes back, the item's pointer is cleared and the list forgets its owner. From
    // then on the holders' references keep it alive.
    ASSERT_EQ(Item.Item->EnumObjects(0x44000000, &Taken.Out), S_OK);
    EXPECT_EQ(Taken.Out, First.Out);
    EXPECT_EQ(Item.Item->m_childList, nullptr);
    EXPECT_EQ(Taken.List()->OwnerItem(), nullptr);
    // A missing out pointer gives E_INVALIDARG, not the E_POINTER of a missing list.
    EXPECT_EQ(Item.Item->EnumObjects(0x40000000, NULL), E_INVALIDARG);
}

TEST(ItemListsTest, FlagsThatNoListAnswersAreRefused)
{
    TestItem Item;
    Item.OfType(2);
    // Flag 1 alone is answered, with the parents, but not when joined to others as in 0x3, 0x9,
    // 0x201 and 0x401. A refused call must also leave the out pointer NULL.
    for (LONG Flags : {0x201, 0x3, 0x9, 0x600, 0x202, 0x401, 0x20, 0x100}) {
        HandedList L;
        EXPECT_EQ(Item.Item->EnumObjects(Flags, &L.Out), E_INVALIDARG) << std::hex << Flags;
        EXPECT_EQ(L.Out, nullptr);
    }
    HandedList Contents;
    EXPECT_EQ(Item.Item->EnumObjects(0x1000, &Contents.Out), E_POINTER);    // a collection has none
}

TEST(ItemListsTest, ParentsComeBackAsTheyWereAttached)
{
    TestItem Item;
    Item.OfType(3);
    Item.Item->put_HandleNum(20);
    // The parents are built in a list of their own, with two entries so that order and count can
    // both be checked.
    LvComPtr<CEnumObj> Parents = LvComPtr_Make<CEnumObj>();
    const struct {
        LONG Type;
        LONG Handle;
        const WCHAR* Title;
    } Given[] = {{2, 11, u"Projects"}, {2, 12, u"Archive"}};
    for (const auto& G : Given) {
        CItemObj* Parent = Parents->NewItem(false);
        Parent->put_TypeNum(G.Type);
        Parent->put_HandleNum(G.Handle);
        LvBstr Title(G.Title);
        Parent->put_Title(Title.Get());
    }
    LONG Result = -1;
    ASSERT_EQ(Item.Item->AttachParents(static_cast<IEnumObj*>(Parents.Get()), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // Let go before reading back, so the item has to answer from what it kept itself and not from
    // the test's reference.
    Parents.Reset();
    // The item's own header records the number of parents and the handle of the first, here 2 and
    // 11.
    EXPECT_EQ(GetHeader(Item.Item, LvxAtParentCount, 4), 2u);
    EXPECT_EQ(GetHeader(Item.Item, LvxAtFirstParent, 4), 11u);
    HandedList Back;
    ASSERT_EQ(Item.Item->EnumObjects(1, &Back.Out), S_OK);
    EXPECT_EQ(Shape(Back.List()), "2:11 2:12");
    WString Title;
    // Read from the second parent, because the header names just the first: the titles must
    // survive for the later parents as well.
    GetStringProp(Back.List()->SecondItem(), ItemPropTitle, Title);
    EXPECT_EQ(std::u16string(Title.GetText()), u"Archive");

    // Attaching NULL removes the parents. Asking for them afterwards still succeeds and gives an
    // empty list, not an error.
    ASSERT_EQ(Item.Item->AttachParents(NULL, &Result), S_OK);
    EXPECT_EQ(GetHeader(Item.Item, LvxAtParentCount, 4), 0u);
    HandedList None;
    ASSERT_EQ(Item.Item->EnumObjects(1, &None.Out), S_OK);
    EXPECT_EQ(Shape(None.List()), "");
    TestItem NoList;
    // An object that isn't a list is turned down with S_FALSE, and the reason, 14, comes through
    // the result.
    EXPECT_EQ(Item.Item->AttachParents(static_cast<IItemObj*>(NoList.Item), &Result), S_FALSE);
    EXPECT_EQ(Result, 14);
}

TEST(ItemListsTest, KindBitsKeepTheChildrenOfTheirKind)
{
    TestItem Folder;
    Folder.OfType(2);
    Folder.Item->put_HandleNum(11);
    HandedList Children;
    ASSERT_EQ(Folder.Item->EnumObjects(0x40000000, &Children.Out), S_OK);
    // One child of each type, numbered 100 plus its type, so 3:103 in a result names the document.
    // Their parent is the folder's own handle, 11, which the filter checks along with the type.
    for (LONG Type : {2, 3, 4, 7}) {
        CItemObj* Child = Children.List()->NewItem(false);
        Child->put_TypeNum(Type);
        Child->put_HandleNum(100 + Type);
        Child->put_Parent(11);
        Child->put_ParentTypeNum(2);
    }
    // A document like 103 except that its parent is 12. It sits in the child list, yet no filtered
    // result may contain 200.
    CItemObj* Elsewhere = Children.List()->NewItem(false);
    Elsewhere->put_TypeNum(3);
    Elsewhere->put_HandleNum(200);
    Elsewhere->put_Parent(12);
    Elsewhere->put_ParentTypeNum(2);
    // For a folder, 0x02 keeps type 2, 0x04 type 3 and 0x08 type 7. 0x0E joins the three, and 0
    // means the same. The type 4 child never appears, even when 0x10 asks for it.
    const struct {
        LONG Flags;
        const char* Kept;
    } Cases[] = {
        {0x10, ""}, {0x0E, "2:102 3:103 7:107"}, {0x02, "2:102"}, {0x04, "3:103"}, {0x08, "7:107"}, {0, "2:102 3:103 7:107"},
    };
    for (const auto& C : Cases) {
        HandedList Kept;
        ASSERT_EQ(Folder.Item->EnumObjects(C.Flags, &Kept.Out), S_OK) << C.Flags;
        EXPECT_EQ(Shape(Kept.List()), C.Kept) << C.Flags;
        // Filtering hands out a new list and leaves the child list whole, as the 0x20000000 call
        // below confirms by returning the original object.
        EXPECT_NE(Kept.Out, Children.Out);
    }
    HandedList Whole;
    ASSERT_EQ(Folder.Item->EnumObjects(0x20000000, &Whole.Out), S_OK);
    EXPECT_EQ(Whole.Out, Children.Out);

    // A document's versions: flags 0 ask for them alone.
    TestItem Document;
    Document.OfType(3);
    Document.Item->put_HandleNum(11);
    HandedList Versions;
    ASSERT_EQ(Document.Item->EnumObjects(0x40000000, &Versions.Out), S_OK);
    // The type 11 child has the right parent but isn't a version, so it must be missing from both
    // results. The same 0x10 that gave a folder nothing gives a document its versions.
    for (LONG Type : {4, 11}) {
        CItemObj* Child = Versions.List()->NewItem(false);
        Child->put_TypeNum(Type);
        Child->put_HandleNum(100 + Type);
        // A version's parent type is stored through its parent item object,
        // which names the version's own number: the number comes after it.
        Child->put_ParentTypeNum(3);
        Child->put_Parent(11);
    }
    for (LONG Flags : {0, 0x10}) {
        HandedList Kept;
        ASSERT_EQ(Document.Item->EnumObjects(Flags, &Kept.Out), S_OK);
        EXPECT_EQ(Shape(Kept.List()), "4:104") << Flags;
    }
}

TEST(ItemListsTest, TheDocumentTreeBecomesVersionsRenditionsAndElements)
{
    // Shape is tested just for being empty or not, and its words are for the reader. A tree that
    // is cut short counts as an empty one: the call still returns S_OK, and nothing of the part
    // that could be read is listed.
    const struct {
        const WCHAR* Tree;
        const char* Shape;
    } Cases[] = {
        {u"dt1<0\\0:>", ""},
        {u"dt1<9\\1:<9\\3:<8:Ver-40\\2><9\\2:<25:Ren-41\\1\\text/plain\\a.txt><5:a.txt>><9\\2:<24:Ren-42\\2\\text/html\\b.htm><5:b.htm>>>>",
         "one version of two renditions"},
        {u"dt1<9\\1:<9\\1:<8:Ver-40\\2>", ""},    // cut short
    };
    for (const auto& C : Cases) {
        TestItem Document;
        Document.OfType(3);
        // The tree is stored as a property in the document's info block, and EnumObjects builds
        // the items from that text.
        ASSERT_EQ(LvxInfo_SetProperty(u"LVXAttrib DocumentTree", C.Tree, 1, &Document.Item->m_infoBlock), S_OK);
        HandedList Tree;
        ASSERT_EQ(Document.Item->EnumObjects(0x2000000, &Tree.Out), S_OK);
        if (*C.Shape == 0) {
            EXPECT_EQ(Tree.List()->FirstLive(), nullptr);
            continue;
        }
        CItemObj* Version = Tree.List()->FirstLive();
        ASSERT_NE(Version, nullptr);
        EXPECT_EQ(Tree.List()->SecondItem(), nullptr);
        // The levels hang together by child lists: the version's holds the renditions, and each
        // rendition's holds its elements.
        CEnumObj* Renditions = CEnumObj::FromList(Version->m_childList);
        ASSERT_NE(Renditions, nullptr);
        CItemObj* First = Renditions->FirstLive();
        ASSERT_NE(First, nullptr);
        ASSERT_NE(Renditions->SecondItem(), nullptr);
        EXPECT_EQ(NameOf(First), u"a.txt");
        EXPECT_EQ(NameOf(Renditions->SecondItem()), u"b.htm");
        // The element under the first rendition has type 18 and handle 1, and bears the same name
        // as its rendition, a.txt.
        CItemObj* Element = CEnumObj::FromList(First->m_childList)->FirstLive();
        ASSERT_NE(Element, nullptr);
        EXPECT_EQ(GetHeader(Element, LvxAtClass, 2), 18u);
        EXPECT_EQ(GetHeader(Element, LvxAtId, 4), 1u);
        EXPECT_EQ(NameOf(Element), u"a.txt");
    }
}

TEST(ItemListsTest, AMailPartTakesItsNameAndTypeFromItsTitle)
{
    TestItem Mail;
    Mail.OfType(19);
    Mail.Item->put_HandleNum(30);
    // The attached parts: one reference per part.
    ASSERT_EQ(PutReferenceProp(Mail.Item, u"AttachType-2::body.txt", 31, 0x8000, 3), S_OK);
    HandedList Parts;
    ASSERT_EQ(Mail.Item->EnumObjects(0x1000000 | 0x04, &Parts.Out), S_OK);
    // The checks go through the mail's own child list, not the list handed out, because the call
    // must also leave the parts attached to the mail and set the count in its header.
    CEnumObj* Children = CEnumObj::FromList(Mail.Item->m_childList);
    ASSERT_NE(Children, nullptr);
    CItemObj* Part = Children->FirstLive();
    ASSERT_NE(Part, nullptr);
    EXPECT_EQ(GetHeader(Part, LvxAtId, 4), 31u);
    EXPECT_EQ(NameOf(Part), u"body.txt");
    const WCHAR* Type = NULL;
    ASSERT_EQ(LvxInfo_GetString(Part->m_infoBlock, u"LVXAttrib MailAttachType", &Type), S_OK);
    EXPECT_EQ(std::u16string(Type), u"nativemessage");
    EXPECT_EQ(GetHeader(Mail.Item, LvxAtCount, 4), 1u);
}

}  // namespace
