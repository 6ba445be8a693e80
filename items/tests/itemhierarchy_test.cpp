// Related items: what CreateObject makes of a handle, the chain of parents
// an item inside a document rebuilds from its records, and the container of
// an item among its parents.
#include "items/itemhierarchy.h"
#include "itemtesting.h"
#include "mapserver.h"

#include "items/enumobj.h"
#include "items/itemfind.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>

namespace {

// One reference of an item object made by the library.
struct Made {
    // Filled through its address by the calls under test, which overwrite the pointer without
    // releasing it. A Made therefore takes one object in its life.
    IDispatch* Object = NULL;
    Made() = default;
    // A copy would release the same reference a second time in its destructor.
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    ~Made()
    {
        if (Object != NULL)
            Object->Release();
    }
    // The item is borrowed: it stays valid while this Made lives, and callers do not release it.
    CItemObj* Item() const { return LvOwnItemOf(Object); }
};

LONG TypeOf(CItemObj* item) { return LvItemNumber(item, &CItemObj::get_TypeNum); }
LONG NumberOf(CItemObj* item) { return LvItemNumber(item, &CItemObj::get_HandleNum); }
std::u16string TitleOf(CItemObj* item) { return LvItemText(item, &CItemObj::get_Title); }
std::u16string HandleOf(CItemObj* item) { return LvItemText(item, &CItemObj::get_Handle); }

// Hands the result of CreateObject back unchanged, so that refusals can be tested as well as
// successes.
HRESULT Create(CItemObj* item, const char16_t* handle, Made& out)
{
    LvBstr Text(handle);
    return item->CreateObject(Text.Bstr, &out.Object);
}

void Name(CItemObj* item, const char16_t* title)
{
    LvBstr Text(title);
    item->put_Title(Text.Bstr);
}

TEST(ItemCreateTest, AHandleTextBecomesTheItemOfItsKind)
{
    struct Case {
        const char* What;
        WORD Type;
        // An empty text asks for the kind of child the item makes by default, such as a collection
        // for a server or an event for a calendar. A named handle has to fit the item: a version
        // accepts Version-3 but refuses Event-3.
        const char16_t* Handle;
        HRESULT Expected;
        LONG MadeType;
        // An object made from the empty text has the bare class name as its handle, without a
        // number; a named one gives back the text it was made from.
        const char16_t* MadeHandle;
    } Cases[] = {
        {"a server's collection", 1, u"", S_OK, 2, u"Collection"},
        {"a collection's named document", 2, u"File-77", S_OK, 3, u"File-77"},
        {"a calendar's event", 5, u"", S_OK, 10, u"Event"},
        {"a group's user", 15, u"", S_OK, 14, u"User"},
        {"a version's version object", 4, u"Version-3", S_OK, 12, u"Version-3"},
        {"a rendition's content element", 11, u"ContElem-4", S_OK, 18, u"ContElem-4"},
        {"a version with an event", 4, u"Event-3", E_INVALIDARG, 0, NULL},
        {"a document with a collection", 3, u"Collection-2", E_INVALIDARG, 0, NULL},
        {"a rendition with a version", 11, u"Version-1", E_INVALIDARG, 0, NULL},
        {"a URL", 7, u"", E_INVALIDARG, 0, NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        TestItem I;
        I.OfType(C.Type);
        // None of the expected handles contains 40, so a child that wrongly took over the number
        // of the item it was made from would be noticed.
        I.Item->put_HandleNum(40);
        Made Got;
        ASSERT_EQ(Create(I.Item, C.Handle, Got), C.Expected);
        if (C.Expected != S_OK) {
            // A refused call must leave no object behind, as a caller that sees the error would
            // not release one.
            EXPECT_EQ(Got.Object, nullptr);
            continue;
        }
        ASSERT_NE(Got.Item(), nullptr);
        EXPECT_EQ(TypeOf(Got.Item()), C.MadeType);
        EXPECT_EQ(HandleOf(Got.Item()), C.MadeHandle);
    }
    TestItem I;
    EXPECT_EQ(I.Item->CreateObject(NULL, NULL), E_POINTER);
}

TEST(ItemCreateTest, ADocumentGivesItsVersionWithItselfAsParent)
{
    TestItem Document;
    Document.OfType(3);
    Document.Item->put_HandleNum(9);
    Name(Document.Item, u"Report");
    Made Version;
    ASSERT_EQ(Create(Document.Item, u"", Version), S_OK);
    EXPECT_EQ(TypeOf(Version.Item()), 4);
    // The version shares the number of its document. Type 4 with number 9 and type 3 with number 9
    // are different items, so a number says little without its type.
    EXPECT_EQ(NumberOf(Version.Item()), 9);
    Made Parent;
    ASSERT_EQ(Version.Item()->get_ParentItemObject(&Parent.Object), S_OK);
    EXPECT_EQ(TypeOf(Parent.Item()), 3);
    EXPECT_EQ(NumberOf(Parent.Item()), 9);
    EXPECT_EQ(TitleOf(Parent.Item()), u"Report");
    LONG ParentType = 0;
    EXPECT_EQ(Version.Item()->get_ParentTypeNum(&ParentType), S_OK);
    EXPECT_EQ(ParentType, 3);

    // A rendition handle goes through a version object of this version.
    Made Rendition;
    ASSERT_EQ(Create(Version.Item(), u"Rendition-7", Rendition), S_OK);
    EXPECT_EQ(TypeOf(Rendition.Item()), 11);
    Made Between;
    ASSERT_EQ(Rendition.Item()->get_ParentItemObject(&Between.Object), S_OK);
    EXPECT_EQ(TypeOf(Between.Item()), 12);
}

TEST(ItemCreateTest, AMailMessageGivesItsAttachmentsAsDocuments)
{
    struct Case {
        // The name selects the kind of part. The empty name and NativeMessage both give a File
        // handle and differ only in the attachment type, 1 and 2. The lower-case mailmessage gives
        // the handle MailMessage, so the spelling need not match in case.
        const char16_t* Name;
        const char16_t* Handle;
        LONG AttachType;
    } Cases[] = {
        {u"", u"File", 1},
        {u"NativeMessage", u"File", 2},
        {u"mailmessage", u"MailMessage", 3},
    };
    for (const Case& C : Cases) {
        // Copying the characters into a narrow string works because the handles are ASCII.
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)));
        TestItem Mail;
        Mail.OfType(19);
        Mail.Item->put_HandleNum(30);
        Made Part;
        ASSERT_EQ(Create(Mail.Item, C.Name, Part), S_OK);
        EXPECT_EQ(HandleOf(Part.Item()), C.Handle);
        LvBstr Property(u"MailAttachType");
        LvVariant Scope;
        Scope.Value = TestText(u"LVXAttrib");
        VARIANT Kind = TestLong(5);
        LvVariant Value;
        EXPECT_EQ(Part.Item()->get_LocalProp(Property.Bstr, Scope.Value, Kind, Value.Get()), S_OK);
        // The type tag is checked along with the value, since lVal has a meaning only in a VT_I4
        // variant.
        EXPECT_EQ(Value.Value.vt, VT_I4);
        EXPECT_EQ(Value.Value.lVal, C.AttachType);
    }
}

// A collection, a document in it, its version, a version object and a
// rendition: each made from the one above.
class ItemHierarchyTest : public ::testing::Test {
protected:
    // Gives the fixture its numbers: collection 5, document 9, version 9 like its document,
    // version object 3 and rendition 7. From the document down the types run 3, 4, 12, 11. The
    // tests below rely on these values.
    void SetUp() override
    {
        Collection.OfType(2);
        Collection.Item->put_HandleNum(5);
        Name(Collection.Item, u"Projects");
        Document.OfType(3);
        Document.Item->put_HandleNum(9);
        Name(Document.Item, u"Report");
        // The document gets its container before anything is made from it, since the tests expect
        // to reach the collection from the levels below as well.
        ASSERT_EQ(Document.Item->put_ContainerItemObject(static_cast<IItemObj*>(Collection.Item)), S_OK);
        ASSERT_EQ(Create(Document.Item, u"", Version), S_OK);
        ASSERT_EQ(Create(Version.Item(), u"Version-3", VersionObject), S_OK);
        ASSERT_EQ(Create(VersionObject.Item(), u"Rendition-7", Rendition), S_OK);
    }

    TestItem Collection, Document;
    Made Version, VersionObject, Rendition;
};

TEST_F(ItemHierarchyTest, ARenditionRebuildsItsAncestorsFromItsRecords)
{
    // The expected way up from the rendition: version object 3, version 9, document 9. An empty
    // title means that the title is not checked at that level.
    const struct {
        LONG Type, Number;
        const char16_t* Title;
    } Chain[] = {{12, 3, u""}, {4, 9, u""}, {3, 9, u"Report"}};
    // From the record alone, as an item read back from a stream holds it.
    TestItem Copy;
    LvVariant Record;
    ASSERT_EQ(Rendition.Item()->GetPropStruct(Record.Get()), S_OK);
    LONG Status = 0;
    ASSERT_EQ(Copy.Item->SetPropStruct(Record.Value, &Status), S_OK);
    // The variant is emptied before the walk begins, so the copy has to live on what it took over
    // and cannot lean on the caller's record.
    Record.Reset();
    CItemObj* At = Copy.Item;
    // Keeps every ancestor alive until the end of the test. At is only a borrowed pointer, and the
    // container checks below use the first two steps again.
    Made Steps[3];
    for (int I = 0; I < 3; I++) {
        SCOPED_TRACE(I);
        ASSERT_EQ(At->get_ParentItemObject(&Steps[I].Object), S_OK);
        At = Steps[I].Item();
        ASSERT_NE(At, nullptr);
        EXPECT_EQ(TypeOf(At), Chain[I].Type);
        EXPECT_EQ(NumberOf(At), Chain[I].Number);
        if (*Chain[I].Title != 0) {
            EXPECT_EQ(TitleOf(At), Chain[I].Title);
        }
    }
    // Every level keeps the collection as its container.
    for (CItemObj* Inside : {Copy.Item, Steps[0].Item(), Steps[1].Item()}) {
        Made Container;
        ASSERT_EQ(Inside->get_ContainerItemObject(&Container.Object), S_OK);
        EXPECT_EQ(TypeOf(Container.Item()), 2);
        EXPECT_EQ(NumberOf(Container.Item()), 5);
        EXPECT_EQ(TitleOf(Container.Item()), u"Projects");
    }
    // The document made from the records lies in the collection.
    Made Container;
    ASSERT_EQ(Steps[2].Item()->get_ContainerItemObject(&Container.Object), S_OK);
    EXPECT_EQ(NumberOf(Container.Item()), 5);
    EXPECT_EQ(TitleOf(Container.Item()), u"Projects");
}

TEST_F(ItemHierarchyTest, AContentElementOfARenditionInAListKeepsTheRecordsAbove)
{
    // The rendition lies in a list, as an entry of a document's tree does.
    LvComPtr<CEnumObj> Tree = LvComPtr_Make<CEnumObj>();
    // The top bit alone. The cast is needed because 0x80000000 does not fit a LONG as a positive
    // number.
    VARIANT ByReference = TestLong((LONG)0x80000000);
    Made Attached;
    // The list and the object it hands back both stay alive to the end of the test, so the
    // rendition is still an entry of the list when it becomes the element's parent.
    ASSERT_EQ(Tree->Attach2(Rendition.Object, ByReference, &Attached.Object), S_OK);
    TestItem Element;
    Element.OfType(18);
    Element.Item->put_HandleNum(2);
    ASSERT_EQ(Element.Item->put_ParentItemObject(Rendition.Object), S_OK);
    // The document's record, which the content path is built from.
    LvBstr Name(u"LvxHier 1");
    LvVariant Record;
    ASSERT_EQ(Element.Item->get_CustomProp(Name.Bstr, 0, Record.Get()), S_OK);
    TestItem Owner;
    LONG Status = 0;
    // Loading the record into an empty item lets the ordinary getters read it. It turns out to be
    // the document, type 3 with number 9, although the element was given only the rendition.
    ASSERT_EQ(Owner.Item->SetPropStruct(Record.Value, &Status), S_OK);
    Record.Reset();
    EXPECT_EQ(TypeOf(Owner.Item), 3);
    EXPECT_EQ(NumberOf(Owner.Item), 9);
    // The chain up from the element.
    Made Up, Above;
    ASSERT_EQ(Element.Item->get_ParentItemObject(&Up.Object), S_OK);
    EXPECT_EQ(TypeOf(Up.Item()), 11);
    EXPECT_EQ(NumberOf(Up.Item()), 7);
    ASSERT_EQ(Up.Item()->get_ParentItemObject(&Above.Object), S_OK);
    EXPECT_EQ(TypeOf(Above.Item()), 12);
    EXPECT_EQ(NumberOf(Above.Item()), 3);
}

TEST_F(ItemHierarchyTest, AncestorsAndDescendantsAreFoundByType)
{
    // A plain pointer instead of a Made, because it is reused for several searches. Each
    // successful search hands over a reference that must be released before the next one
    // overwrites it.
    IItemObj* Found = NULL;
    ASSERT_EQ(FindAncestorOfType(Rendition.Item(), 3, &Found), S_OK);
    EXPECT_EQ(NumberOf(LvOwnItemOf(Found)), 9);
    EXPECT_EQ(TitleOf(LvOwnItemOf(Found)), u"Report");
    Found->Release();
    // The search begins with the item itself: asking a rendition for type 11 returns the very same
    // object, not its parent.
    ASSERT_EQ(FindAncestorOfType(Rendition.Item(), 11, &Found), S_OK);
    EXPECT_EQ(LvOwnItemOf(Found), Rendition.Item());
    Found->Release();
    EXPECT_EQ(FindAncestorOfType(Collection.Item, 3, &Found), E_FAIL);
    // Found still held the released pointer of the search before, so NULL here shows that a failed
    // search clears the output.
    EXPECT_EQ(Found, nullptr);

    // Type 12 lies two levels below the document, past the version, so the search must go further
    // than the first child.
    ASSERT_EQ(FindDescendantOfType(Document.Item, 12, &Found), S_OK);
    EXPECT_EQ(TypeOf(LvOwnItemOf(Found)), 12);
    Found->Release();
    // The document of the fixture names this collection as its container, yet looking down from
    // the collection for a version fails.
    EXPECT_EQ(FindDescendantOfType(Collection.Item, 4, &Found), E_FAIL);
}

TEST_F(ItemHierarchyTest, AParentOfTheWrongLevelIsRefused)
{
    // A version lies in a document, not in a collection.
    EXPECT_EQ(Version.Item()->put_ParentItemObject(static_cast<IItemObj*>(Collection.Item)), E_INVALIDARG);
    // A document is above a rendition, but not directly: the level in between is the version
    // object, and a parent that skips it is refused.
    EXPECT_EQ(Rendition.Item()->put_ParentItemObject(static_cast<IItemObj*>(Document.Item)), E_INVALIDARG);
    // NULL is an invalid argument, so this setter cannot be used to take a parent away.
    EXPECT_EQ(Version.Item()->put_ParentItemObject(NULL), E_INVALIDARG);
}

// The parents' numbers in their order.
std::string ParentNumbers(CItemObj* item)
{
    Made List;
    std::string Out;
    // A text that no list of numbers can equal, so a failed enumeration appears as such in the
    // comparison.
    if (FAILED(item->EnumObjects(1, &List.Object)))
        return "failed";
    LvComPtr<IEnumObj> Parents;
    List.Object->QueryInterface(IID_IEnumObj, Parents.PutVoid());
    LONG Result = 0;
    Parents->reset(&Result);
    while (Result == 0) {
        // A fresh holder for each turn releases the parent just read before the next one is
        // fetched. The loop also ends on a failed call or an empty object, whatever Result says.
        Made Got;
        if (FAILED(Parents->Next(&Result, &Got.Object)) || Got.Object == NULL)
            break;
        // The blank is put in front of every number but the first, so the parents 6 and 5 give "6
        // 5".
        Out += (Out.empty() ? "" : " ") + std::to_string(NumberOf(Got.Item()));
    }
    return Out;
}

TEST(ItemContainerTest, TheGivenContainerComesFirstAmongTheParents)
{
    TestItem Document, First, Second;
    Document.OfType(3);
    Document.Item->put_HandleNum(9);
    First.OfType(2);
    First.Item->put_HandleNum(5);
    Name(First.Item, u"First");
    Second.OfType(2);
    Second.Item->put_HandleNum(6);
    Name(Second.Item, u"Second");
    // The steps build on each other, as they all change the same document. First gives "5"; Second
    // goes in front and gives "6 5"; First again is moved and not added twice, giving "5 6";
    // setting it once more changes nothing. The primary parent is the first number each time.
    const struct {
        TestItem* Given;
        const char* Parents;
        LONG Primary;
    } Steps[] = {{&First, "5", 5}, {&Second, "6 5", 6}, {&First, "5 6", 5}, {&First, "5 6", 5}};
    for (const auto& S : Steps) {
        SCOPED_TRACE(S.Parents);
        ASSERT_EQ(Document.Item->put_ContainerItemObject(static_cast<IItemObj*>(S.Given->Item)), S_OK);
        EXPECT_EQ(ParentNumbers(Document.Item), S.Parents);
        LONG Primary = 0;
        EXPECT_EQ(Document.Item->get_Parent(&Primary), S_OK);
        EXPECT_EQ(Primary, S.Primary);
    }
    Made Container;
    ASSERT_EQ(Document.Item->get_ContainerItemObject(&Container.Object), S_OK);
    // Number and title together show that the container is the collection given last, with its own
    // data.
    EXPECT_EQ(NumberOf(Container.Item()), 5);
    EXPECT_EQ(TitleOf(Container.Item()), u"First");
    EXPECT_EQ(Document.Item->put_ContainerItemObject(NULL), E_INVALIDARG);
}

TEST(ItemContainerTest, AnItemWithoutParentLiesOnItsServer)
{
    // The parent number -1 of a collection names the server's top level.
    TestItem Document;
    Document.OfType(3);
    Document.Item->put_HandleNum(9);
    ASSERT_EQ(Document.Item->put_ParentTypeNum(2), S_OK);
    ASSERT_EQ(Document.Item->put_Parent(-1), S_OK);
    Made Container;
    ASSERT_EQ(Document.Item->get_ContainerItemObject(&Container.Object), S_OK);
    EXPECT_EQ(TypeOf(Container.Item()), 1);
    EXPECT_EQ(NumberOf(Container.Item()), 0);
    // Both start values differ from what is expected. The parent was recorded as -1 of type 2 and
    // reads back as 0 of type 1, the same server that the container call returned.
    LONG Number = -1, Type = 0;
    Document.Item->get_Parent(&Number);
    Document.Item->get_ParentTypeNum(&Type);
    EXPECT_EQ(Number, 0);
    EXPECT_EQ(Type, 1);
}

TEST(ItemContainerTest, AServersTopLevelMadeForAnItemCarriesTheServersUser)
{
    // No parents recorded: the container is made, the server's top
    // collection named after it, with the map's user by name and number.
    TestItem Document;
    Document.OfType(3);
    Document.Item->put_HandleNum(9);
    // The first argument returns as the number in "alice (User-5)", and the host name of the
    // address as the title of the collection.
    LvComPtr<MapServer> Server = LvComPtr_Make<MapServer>(5, 1, u"https://srv/lvcgi/lv.py/");
    ASSERT_EQ(Document.Item->AttachServerMap(Server.Get(), VARIANT_TRUE), S_OK);
    Made Container;
    ASSERT_EQ(Document.Item->get_ContainerItemObject(&Container.Object), S_OK);
    // The container is a collection here, while the recorded parent -1 in the test above led to
    // the server item of type 1.
    EXPECT_EQ(TypeOf(Container.Item()), 2);
    EXPECT_EQ(NumberOf(Container.Item()), 0);
    EXPECT_EQ(TitleOf(Container.Item()), u"srv");
    EXPECT_EQ(LvItemText(Container.Item(), &CItemObj::get_User), u"alice (User-5)");
}

}  // namespace
