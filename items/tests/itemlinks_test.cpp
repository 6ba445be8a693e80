// The related items an item makes and hands out, and the path of a linked
// file of an HTML document, which never leaves the item's folder.
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/itemcompound.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemlinks.h"
#include "items/itemobj.h"
#include "itemtesting.h"
#include "schematesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// A part whose save and task are the test's: the item operations that
// save on the server come with a later piece of the library.
class SavingPart : public CItemObj {
public:
    // The result goes out in two ways: the HRESULT is S_OK in each case, and success or failure
    // travels through pRes. A test that wants a failing save therefore sets SaveStatus and does
    // not touch the return value.
    HRESULT LVSaveProps(LONG* pRes) override
    {
        Saves++;
        // Mode and options are copied while the save runs, because the item operations change them
        // around the call. The resolving test finds 0x800 in OptionsAtSave but no longer in
        // m_options afterwards, which a look after the call alone could not show.
        ModeAtSave = m_gatewayMode;
        OptionsAtSave = m_options;
        *pRes = SaveStatus;
        return S_OK;
    }
    HRESULT get_TaskStatus(LONG* pVal) override
    {
        Polls++;
        *pVal = Polls <= RunningPolls ? 1 : FinalStatus;
        return S_OK;
    }
    // With these defaults a part saves at once with status 0, so a test that sets nothing gets a
    // plain, successful, synchronous save.
    int Saves = 0, Polls = 0, RunningPolls = 0;
    LONG SaveStatus = 0, FinalStatus = 0;
    DWORD ModeAtSave = 0, OptionsAtSave = 0;
};

// Fixture with the helpers the tests share. They read the item's fields directly instead of going
// through its getters, so that a check does not itself create the related item or list it is
// looking for.
class ItemLinksTest : public PlvRootTest {
protected:
    // Builds an item from two parallel lists of property names and texts. The count is taken from
    // Names, so Values must have at least as many entries; two empty lists give an item without
    // properties.
    static LvComPtr<CItemObj> NewItem(std::vector<const WCHAR*> Names, std::vector<const WCHAR*> Values)
    {
        BYTE* Block = NULL;
        // EXPECT is used because the ASSERT macros leave with a plain return, which does not
        // compile in a function that returns a value.
        EXPECT_EQ(LvxInfo_Build(Names.data(), Values.data(), (int)Names.size(), NULL, &Block), 0);
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Block);
        // The helper owns the block and frees it once the item is made, so the tests count on the
        // item needing nothing from this memory later.
        GlobalFree(Block);
        return Item;
    }
    // Reads the property straight from the item's record. A failed read gives "(none)", which
    // keeps a missing property apart from one that holds an empty text.
    static std::u16string Text(CItemObj* Item, DWORD Id)
    {
        WString Value;
        if (LvxInfo_GetPropertyText(Item->m_infoBlock, Id, Value) != 0)
            return u"(none)";
        return Value.GetText();
    }
    // Goes back from the interface pointer to the class in two unchecked steps, the reverse of the
    // cast the tests use to pass an item in. The argument must really be the IItemObj of a
    // CItemObj. No reference is added, so the result lasts no longer than the object the caller
    // holds.
    static CItemObj* Held(IDispatch* Object) { return static_cast<CItemObj*>(static_cast<IItemObj*>(Object)); }
    // Makes an empty file, or empties one that exists. Its folder must be there already. A failing
    // ASSERT leaves this helper but not the test that called it, which goes on without the file.
    static void Touch(const std::u16string& Path)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
};

// The getters are expected to fill their slot on the first call and to hand out the same object on
// the second. The table pairs each getter with its field through member pointers, so one loop can
// compare the object handed out with the one stored.
TEST_F(ItemLinksTest, RelatedItemsAreMadeOnceWithTheirTypeAndTheItemsBinding)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    // Set before any getter runs, since a related item takes over the number when it is made; the
    // last check of the loop looks for this 7.
    Item->m_serverMapId = 7;
    const struct {
        const char* What;
        HRESULT (CItemObj::*Get)(IDispatch**);
        CItemObj* CItemObj::*Slot;
        LONG Type;
    } Cases[] = {
        {"referrer", &CItemObj::get_ReferrerItemObject, &CItemObj::m_referrerItem, 0},
        {"view item", &CItemObj::get_ViewItemObject, &CItemObj::m_viewItem, 3},
        {"container", &CItemObj::get_CompoundContainer, &CItemObj::m_compoundContainer, 2},
    };
    for (const auto& Case : Cases) {
        LvComPtr<IDispatch> First;
        LvComPtr<IDispatch> Second;
        ASSERT_EQ((Item.Get()->*Case.Get)(First.Put()), S_OK) << Case.What;
        ASSERT_EQ((Item.Get()->*Case.Get)(Second.Put()), S_OK) << Case.What;
        EXPECT_EQ(First.Get(), Second.Get()) << Case.What;
        EXPECT_EQ(Held(First.Get()), Item.Get()->*Case.Slot) << Case.What;
        // The referrer is expected to have type 0, so the variable starts at -1. Starting at 0, a
        // getter that wrote nothing would pass for the referrer.
        LONG Type = -1;
        EXPECT_EQ(Held(First.Get())->get_TypeNum(&Type), S_OK);
        EXPECT_EQ(Type, Case.Type) << Case.What;
        EXPECT_EQ(Held(First.Get())->m_serverMapId, 7) << Case.What;
    }
}

// Each slot goes through its states in order: empty, filled with a copy, given its own content
// again, and emptied. The order matters, because the first put of NULL expects S_FALSE for an
// empty slot and the last one S_OK for a full one.
TEST_F(ItemLinksTest, PuttingARelatedItemCopiesItInOrLetsItGo)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    LvComPtr<CItemObj> Other = NewItem({u"title", u"summary"}, {u"Other", u"Copied"});
    const struct {
        const char* What;
        HRESULT (CItemObj::*Get)(IDispatch**);
        HRESULT (CItemObj::*Put)(IDispatch*);
        CItemObj* CItemObj::*Slot;
    } Cases[] = {
        {"referrer", &CItemObj::get_ReferrerItemObject, &CItemObj::put_ReferrerItemObject, &CItemObj::m_referrerItem},
        {"view item", &CItemObj::get_ViewItemObject, &CItemObj::put_ViewItemObject, &CItemObj::m_viewItem},
        {"container", &CItemObj::get_CompoundContainer, &CItemObj::put_CompoundContainer,
         &CItemObj::m_compoundContainer},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ((Item.Get()->*Case.Put)(NULL), S_FALSE) << Case.What;
        ASSERT_EQ((Item.Get()->*Case.Put)(static_cast<IItemObj*>(Other.Get())), S_OK) << Case.What;
        CItemObj* Related = Item.Get()->*Case.Slot;
        ASSERT_NE(Related, nullptr) << Case.What;
        // The slot holds an item of its own and not the one passed in. Only the properties are
        // taken over, as the copied summary shows; the copy has no referrer.
        EXPECT_NE(Related, Other.Get()) << Case.What;
        EXPECT_EQ(Text(Related, 0x4), u"Copied") << Case.What;
        EXPECT_EQ(Related->m_referrerItem, nullptr) << Case.What;
        LvComPtr<IDispatch> Current;
        ASSERT_EQ((Item.Get()->*Case.Get)(Current.Put()), S_OK);
        // Putting back the very object the slot holds must leave the slot's pointer as it is.
        // Otherwise an item could be let go while it is being copied from itself.
        EXPECT_EQ((Item.Get()->*Case.Put)(Current.Get()), S_OK) << Case.What;
        EXPECT_EQ(Item.Get()->*Case.Slot, Related) << Case.What;
        // The test gives up its own reference first, so that nothing here still holds the related
        // item when the slot is emptied.
        Current.Reset();
        EXPECT_EQ((Item.Get()->*Case.Put)(NULL), S_OK) << Case.What;
        EXPECT_EQ(Item.Get()->*Case.Slot, nullptr) << Case.What;
    }
}

// A plain component is one name that cannot change the folder it is appended to. Empty text, one
// or two dots, either kind of slash and a colon all disqualify it, while a blank inside the name
// does not. NULL counts as not plain.
TEST_F(ItemLinksTest, ALinkNamesOnePlainComponent)
{
    const struct {
        const WCHAR* Name;
        bool Plain;
    } Cases[] = {
        {u"pic.gif", true}, {u"a b.gif", true}, {u"", false}, {u".", false}, {u"..", false},
        {u"..\\x", false},  {u"a/b", false},    {u"C:x", false}, {u"\\\\s\\x", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(IsLinkComponent(Case.Name), Case.Plain);
    EXPECT_FALSE(IsLinkComponent(NULL));
}

TEST_F(ItemLinksTest, ALinkedFileIsPlacedRelativeToItsReferrerAndStaysInItsFolder)
{
    // CreateDirectoryW makes one level at a time and fails for a folder that exists. The parents
    // therefore come first, and the test needs a start without C:\w.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\Report_files", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\Report_files\\images", NULL));
    Touch(u"C:\\w\\Report_files\\images\\pic.gif");
    Touch(u"C:\\w\\Report_files\\real.gif");
    // This file lies one level above Report_files and really exists. Two links below point at it,
    // so they are turned down because of where they lead and not because nothing is found there.
    Touch(u"C:\\w\\secret.txt");

    LvComPtr<CItemObj> Item = NewItem({u"document"}, {u"C:\\w\\Report_files\\images\\pic.gif"});
    LvBstr Path;
    EXPECT_EQ(Item->BuildLinkedFilePath(Path.Put(), u"images/pic.gif"), E_FAIL);    // no referrer
    // Detach hands the reference over to the field, so from here on the item holds the referrer
    // and the test does not release it.
    Item->m_referrerItem = NewItem({u"document"}, {u"C:\\w\\Report.htm"}).Detach();
    // Built is expected twice, as the path handed out and as property 0x80000200. LocalAfter is
    // the item's file name after the call. It differs from Local in the third row alone, where
    // gone.gif is missing and the link's last component, real.gif, is found in the same folder.
    const struct {
        const WCHAR* Local;
        const WCHAR* Link;
        const WCHAR* Built;
        const WCHAR* LocalAfter;
    } Cases[] = {
        {u"C:\\w\\Report_files\\images\\pic.gif", u"images/pic.gif", u"../images_pic.gif",
         u"C:\\w\\Report_files\\images\\pic.gif"},
        {u"C:\\w\\Report_files\\real.gif", u"real.gif", u"real.gif", u"C:\\w\\Report_files\\real.gif"},
        // A missing file is looked for by the link's last component in its folder.
        {u"C:\\w\\Report_files\\gone.gif", u"http://host/a/real.gif", u"real.gif", u"C:\\w\\Report_files\\real.gif"},
        // Never by a component that leaves the folder.
        {u"C:\\w\\Report_files\\gone.gif", u"x/..", u"gone.gif", u"C:\\w\\Report_files\\gone.gif"},
        {u"C:\\w\\Report_files\\gone.gif", u"x/..\\secret.txt", u"gone.gif", u"C:\\w\\Report_files\\gone.gif"},
        {u"C:\\w\\Report_files\\gone.gif", u"C:\\w\\secret.txt", u"gone.gif", u"C:\\w\\Report_files\\gone.gif"},
    };
    for (const auto& Case : Cases) {
        LvComPtr<CItemObj> Linked = NewItem({u"document"}, {Case.Local});
        Linked->m_referrerItem = Item->m_referrerItem;
        // The referrer is now held by two items through bare pointers, so the second one needs a
        // reference of its own. Without it the referrer would be released once too often.
        Linked->m_referrerItem->AddRef();
        ASSERT_EQ(Linked->BuildLinkedFilePath(&Path.Bstr, Case.Link), S_OK);
        EXPECT_EQ(std::u16string(Path.Get()), Case.Built);
        EXPECT_EQ(Text(Linked.Get(), 0x80000200), Case.Built);
        EXPECT_EQ(Text(Linked.Get(), ItemPropName), Case.LocalAfter);
        // The call above was given the address of the bare BSTR, so the holder is emptied by hand
        // before the next round stores another string there.
        Path.Reset();
    }
    // An item outside the referrer's folder has no relative path.
    LvComPtr<CItemObj> Outside = NewItem({u"document"}, {u"C:\\other\\pic.gif"});
    Outside->m_referrerItem = Item->m_referrerItem;
    Outside->m_referrerItem->AddRef();
    EXPECT_EQ(Outside->BuildLinkedFilePath(Path.Put(), u"pic.gif"), E_FAIL);
}
// The text is split at its first comma: "File-20,a,b.doc" gives the name File-20, the rest
// "a,b.doc" and the extension .doc, so later commas belong to the rest. The return value is 0 for
// a reference and 1 for text that is none, such as "File-20" without a comma.
TEST_F(ItemLinksTest, AContentElementReferenceSplitsIntoNameRestAndExtension)
{
    const struct {
        const WCHAR* Value;
        int Result;
        const WCHAR* Name;
        const WCHAR* Extension;
        const WCHAR* Rest;
    } Cases[] = {
        {u"ContElem-1,Report_files\\images\\pic.gif", 0, u"ContElem-1", u".gif", u"Report_files\\images\\pic.gif"},
        {u"File-20,.txt", 0, u"File-20", u".txt", u".txt"},
        {u"File-20,.", 0, u"File-20", u"", u"."},
        {u"File-20,a,b.doc", 0, u"File-20", u".doc", u"a,b.doc"},
        {u"plain,x.doc", 0, u"plain", u".doc", u"x.doc"},
        {u"plain,a.b c", 1},
        {u"plain,images.d\\pic", 1},
        {u"plain,.", 1},
        {u"File-20", 1},
        {u"", 1},
    };
    for (const auto& Case : Cases) {
        ClientProp Entry;
        Entry.m_value.Assign(Case.Value);
        WString Name, Extension, Rest;
        // Narrows the text character by character for the failure message. That loses nothing here
        // because the values in the table are ASCII.
        std::string What(Case.Value, Case.Value + std::char_traits<char16_t>::length(Case.Value));
        ASSERT_EQ(Entry.ParseContElemRef(Name, Extension, Rest), Case.Result) << What;
        // Rows with result 1 leave Name, Extension and Rest as null pointers. Building strings
        // from them below would be undefined, so the round must end here.
        if (Case.Result != 0)
            continue;
        EXPECT_EQ(std::u16string(Name.GetText()), Case.Name) << What;
        EXPECT_EQ(std::u16string(Extension.GetText()), Case.Extension) << What;
        EXPECT_EQ(std::u16string(Rest.GetText()), Case.Rest) << What;
    }
}

// With Number 0 the name is the item's own handle; above 0 it is ContElem- and that number. If the
// rest is wanted, a comma and the extension or the path follow. Document has type 3 and number 20,
// so it gives "File-20", or "File-20,.txt" with the extension of Plan.txt.
TEST_F(ItemLinksTest, AnItemsReferenceIsItsHandleOrItsNumberWithItsExtensionOrPath)
{
    LvComPtr<CItemObj> Document = NewItem({u"document"}, {u"Plan.txt"});
    Document->put_TypeNum(3);
    Document->put_HandleNum(20);
    // A content element below another: its path runs through the outer one.
    LvComPtr<CItemObj> Outer = NewItem({u"document"}, {u"C:\\Work\\images"});
    Outer->put_TypeNum(18);
    LvComPtr<CItemObj> Picture = NewItem({u"document"}, {u"C:\\Work\\pic.gif"});
    // Picture borrows Outer here without a reference of its own. Its path runs through Outer's
    // last component, so C:\Work\images and C:\Work\pic.gif give "images\pic.gif".
    Picture->m_referrerItem = Outer.Get();
    LvComPtr<CItemObj> Untyped = NewItem({u"document"}, {u"Notes.doc"});
    LvComPtr<CItemObj> Empty = NewItem({}, {});
    const struct {
        const char* What;
        CItemObj* Item;
        bool WithRest;
        int Number;
        HRESULT Result;
        const WCHAR* Value;
    } Cases[] = {
        {"a document with its extension", Document.Get(), true, 0, S_OK, u"File-20,.txt"},
        {"a document's name alone", Document.Get(), false, 0, S_OK, u"File-20"},
        {"a numbered element with its path", Picture.Get(), true, 2, S_OK, u"ContElem-2,images\\pic.gif"},
        {"a numbered element's name alone", Picture.Get(), false, 1, S_OK, u"ContElem-1"},
        {"an item without type keeps its extension", Untyped.Get(), true, 0, S_OK, u",.doc"},
        {"an item naming nothing", Empty.Get(), true, 0, E_INVALIDARG, u""},
        {"an item without handle", Empty.Get(), false, 0, E_INVALIDARG, u""},
    };
    for (const auto& Case : Cases) {
        ClientProp Entry;
        // The entry starts with a text so that the E_INVALIDARG rows prove something: a call that
        // fails must leave the value empty and not keep "old".
        Entry.m_value.Assign(u"old");
        EXPECT_EQ(Case.Item->GetContElemName(&Entry, Case.WithRest, Case.Number), Case.Result) << Case.What;
        EXPECT_EQ(std::u16string(Entry.m_value.GetText()), Case.Value) << Case.What;
    }
    // Takes back the borrowed pointer before the holders go out of scope. Otherwise Picture would
    // release a reference to Outer that it never had.
    Picture->m_referrerItem = NULL;
}
// Three client properties feed three slots: LVClientSourceCollectionOf the referrer,
// LVClientSourceObjectOf the view item and LVClientSourceCollection the container. The prefix of
// the handle gives the type: File- leads to 3 and Collection- to 2.
TEST_F(ItemLinksTest, LinkClientPropertiesNameTheRelatedItemsHandles)
{
    // The container's handle is read on first use; a refresh sets all three.
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    ASSERT_EQ(SetClientPropText(Item.Get(), u"LVClientSourceCollection", u"Collection-30"), S_OK);
    LvComPtr<IDispatch> Container;
    ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
    LONG Number = 0;
    Held(Container.Get())->get_HandleNum(&Number);
    EXPECT_EQ(Number, 30);
    Container.Reset();
    ASSERT_EQ(SetClientPropText(Item.Get(), u"LVClientSourceObjectOf", u"File-21"), S_OK);
    ASSERT_EQ(SetClientPropText(Item.Get(), u"LVClientSourceCollectionOf", u"File-20"), S_OK);
    // The container made above has number 30. The property now says 31, so a refresh that kept the
    // old number would be noticed in the last row of the table.
    ASSERT_EQ(SetClientPropText(Item.Get(), u"LVClientSourceCollection", u"Collection-31"), S_OK);
    // A zeroed VARIANT has the type VT_EMPTY, so the call passes no value of its own.
    VARIANT None = {};
    EXPECT_EQ(Item->UpdateLinks(None), S_OK);
    const struct {
        const char* What;
        CItemObj* CItemObj::*Slot;
        LONG Type, Number;
    } Cases[] = {
        {"referrer", &CItemObj::m_referrerItem, 3, 20},
        {"view item", &CItemObj::m_viewItem, 3, 21},
        {"container", &CItemObj::m_compoundContainer, 2, 31},
    };
    for (const auto& Case : Cases) {
        CItemObj* Related = Item.Get()->*Case.Slot;
        ASSERT_NE(Related, nullptr) << Case.What;
        LONG Type = 0, Number = 0;
        Related->get_TypeNum(&Type);
        Related->get_HandleNum(&Number);
        EXPECT_EQ(Type, Case.Type) << Case.What;
        EXPECT_EQ(Number, Case.Number) << Case.What;
    }
    Item.Reset();

    // Without links nothing is made.
    LvComPtr<CItemObj> Plain = NewItem({u"title"}, {u"Plain"});
    EXPECT_EQ(Plain->RefreshLinks(), S_OK);
    EXPECT_EQ(Plain->m_referrerItem, nullptr);
    EXPECT_EQ(Plain->m_viewItem, nullptr);
    EXPECT_EQ(Plain->m_compoundContainer, nullptr);
}
// One document resolves its links twice, with a new container each time. The options pick the
// wording of the summary: 0x1000000 selects the text for a mail message. The title appears in the
// summary as HTML, so & and < must come out as entities, and the anchor carries the item's handle,
// File-20.
TEST_F(ItemLinksTest, ResolvingTheLinksSavesEachPartWithItsBackLinkAndEscapedSummary)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Q&A <draft>"});
    Item->put_TypeNum(3);
    Item->put_HandleNum(20);
    const struct {
        const char* What;
        DWORD Options;
        const WCHAR* Summary;
    } Cases[] = {
        {"a document's container", 0,
         u"Diese Sammlung enthält mit dem Element <A NAME=LVClientSourceCollection_File-20 HREF=\"\">'Q&amp;A "
         u"&lt;draft&gt;'</A> verknüpfte Daten."},
        {"a mail message's container", 0x1000000,
         u"Diese Sammlung enthält die Quell- und Anlagendatei der Nachricht <A NAME=LVClientSourceCollection_File-20 "
         u"HREF=\"\">'Q&amp;A &lt;draft&gt;'</A>."},
    };
    for (const auto& Case : Cases) {
        LvComPtr<SavingPart> Container = LvComPtr_Make<SavingPart>();
        Container->put_TypeNum(2);
        Container->put_HandleNum(30);
        // Both parts of this mode are checked at the time of the save: 0x2000000 must be gone,
        // 0xCE must remain and 0x10001 must be added, which makes 0x100CF.
        Container->m_gatewayMode = 0x2000000 | 0xCE;
        // The slot borrows the container, whose reference stays with the LvComPtr. It is set to
        // NULL at the end of the round, before that holder releases the container.
        Item->m_compoundContainer = Container.Get();
        Item->m_options = ItemOptionsAtStart | Case.Options;
        // 99 is none of the expected results, so a call that never writes the status cannot pass.
        LONG Status = 99;
        EXPECT_EQ(Item->ResolveSourceObjects(&Status), S_OK) << Case.What;
        EXPECT_EQ(Status, 0) << Case.What;
        EXPECT_EQ(Container->Saves, 1) << Case.What;
        EXPECT_EQ(Container->ModeAtSave, 0xCEu | 0x10001) << Case.What;
        // The option 0x800 must be set while the container saves and cleared again afterwards, so
        // that it does not affect later saves of the same object.
        EXPECT_NE(Container->OptionsAtSave & 0x800, 0u) << Case.What;
        EXPECT_EQ(Container->m_options & 0x800, 0u) << Case.What;
        EXPECT_EQ(Text(Container.Get(), 0x4), Case.Summary) << Case.What;
        LvVariant Link;
        EXPECT_EQ(GetClientProp(Container.Get(), u"LVClientSourceCollectionOf", Link.Get()), S_OK) << Case.What;
        // bstrVal may be read only if the variant really holds a string, so another type is
        // compared as empty text and fails the check cleanly.
        EXPECT_EQ(std::u16string(Link.Value.vt == VT_BSTR ? Link.Value.bstrVal : u""), u"File-20") << Case.What;
        Link.Reset();
        Item->m_compoundContainer = NULL;
    }
}

// A SaveStatus of 1 means that the save is still running, and the item then asks for the task
// status until it is something else. In the first row polls one to three answer 1 and the fourth
// answers 0, which becomes the status.
TEST_F(ItemLinksTest, ResolvingTheLinksWaitsForAsynchronousSavesButNotForEver)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    Item->put_TypeNum(3);
    Item->put_HandleNum(20);
    // With this option on the item the container's save is expected to carry 0x2000000, the mode
    // bit that the saves of the test before must not have.
    Item->m_options |= 0x200;
    const struct {
        const char* What;
        int RunningPolls;
        LONG SaveStatus, FinalStatus;
        HRESULT Result;
        LONG Status;
        bool Saved;
    } Cases[] = {
        {"a save that ends", 3, 1, 0, S_OK, 0, true},
        {"a save that ends in failure", 2, 1, -201, S_OK, -201, true},
        {"a save that never ends", 1 << 30, 1, 0, HRESULT_FROM_WIN32(ERROR_TIMEOUT), -5, false},
        {"a save that fails at once", 0, -201, 0, S_FALSE, -201, false},
    };
    for (const auto& Case : Cases) {
        LvComPtr<SavingPart> Container = LvComPtr_Make<SavingPart>();
        Container->put_TypeNum(2);
        Container->put_HandleNum(30);
        Container->RunningPolls = Case.RunningPolls;
        Container->SaveStatus = Case.SaveStatus;
        Container->FinalStatus = Case.FinalStatus;
        // The container starts with an error code and the item with none, so the last check can
        // tell whether the code was handed over. The item is set back to 0 in each round, or a 404
        // from an earlier one would remain.
        Container->m_errorCode = 404;
        Item->m_errorCode = 0;
        Item->m_compoundContainer = Container.Get();
        LONG Status = 99;
        EXPECT_EQ(Item->ResolveSourceObjects(&Status, 50), Case.Result) << Case.What;
        EXPECT_EQ(Status, Case.Status) << Case.What;
        EXPECT_NE(Container->ModeAtSave & 0x2000000, 0u) << Case.What;
        // Option 0x100 on the part records a finished save. It is expected even when that save
        // ended in failure, but not after a timeout or a failure at once.
        EXPECT_EQ((Container->m_options & 0x100) != 0, Case.Saved) << Case.What;
        // Only a failing save hands its error state to the item.
        EXPECT_EQ(Item->m_errorCode, Case.Result == S_FALSE ? 404 : 0) << Case.What;
        Item->m_compoundContainer = NULL;
    }
    // An empty part is not saved.
    LvComPtr<SavingPart> Empty = LvComPtr_Make<SavingPart>();
    Item->m_compoundContainer = Empty.Get();
    LONG Status = 99;
    EXPECT_EQ(Item->ResolveSourceObjects(&Status), S_OK);
    EXPECT_EQ(Empty->Saves, 0);
    Item->m_compoundContainer = NULL;
}

// The item has a container but no contents, so only the container link may remain and the old
// attachment and source object links go. ShowInOutlookClient is no link and must survive. The
// second round shows that saving again does not add the link twice.
TEST_F(ItemLinksTest, SavingTheLinksReplacesTheOldOnesAndNamesTheContainer)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    for (const WCHAR* Old : {u"LVClientSourceCollection", u"LVClientAttachObject", u"LVClientSourceObject"})
        ASSERT_EQ(SetClientPropText(Item.Get(), Old, u"File-1,.txt"), S_OK);
    ASSERT_EQ(SetClientPropText(Item.Get(), u"ShowInOutlookClient", u"0"), S_OK);
    // Unlike the borrowed containers above, this one is detached and its reference passes to the
    // item, so the slot is not cleared at the end.
    CItemObj* Container = NewItem({}, {}).Detach();
    Container->put_TypeNum(2);
    Container->put_HandleNum(30);
    Item->m_compoundContainer = Container;
    for (int Round = 0; Round < 2; Round++) {
        ASSERT_EQ(Item->SaveLinkClientProps(false), S_OK);
        LvBstr Stored;
        ASSERT_EQ(ClientPropsText(Item.Get(), Stored.Put()), S_OK);
        EXPECT_EQ(std::u16string(Stored.Get()), u"LVClientSourceCollection(Collection-30), ShowInOutlookClient(0)") << Round;
    }
}
// A compound item: its contents list holds a first item, which holds the
// attachments, and the source object.
struct Compound {
    CItemObj* Item;
    CItemObj* Owner;
    CItemObj* Source;
    // Takes over the references to the item, the source and the attachments, so callers pass
    // detached pointers and do not release them. Owner must be appended before Source: the first
    // place of the list stands for the item that carries the attachments, the second for the
    // source object.
    Compound(CItemObj* item, CItemObj* source, std::vector<CItemObj*> attachments) : Item(item), Source(source)
    {
        Owner = new CItemObj;
        CEnumObj* Contents = CEnumObj::CEnumObjForItem(Item, false);
        Contents->AppendItem(Owner);
        Contents->AppendItem(Source);
        Item->m_contentsList = static_cast<IEnumObj*>(Contents);
        CEnumObj* Attached = CEnumObj::CEnumObjForItem(Owner, false);
        for (CItemObj* Attachment : attachments)
            Attached->AppendItem(Attachment);
        Owner->m_childList = static_cast<IEnumObj*>(Attached);
    }
    // Releasing the item is enough, since the parts hang from it through its lists. A copy of a
    // Compound would release the same item twice, so it must not be copied, and Owner and Source
    // must not be used after it is gone.
    ~Compound() { Item->Release(); }
};

TEST_F(ItemLinksTest, ACompoundItemsLinksNameItsContainerSourceObjectAndAttachmentsOnce)
{
    // Returns a detached item whose reference the Compound takes over. Each document gets a
    // number, which shows up again as File-21 to File-23 in the expected links.
    auto Document = [&](const WCHAR* Path, LONG Number) {
        CItemObj* Made = NewItem({u"document"}, {Path}).Detach();
        Made->put_TypeNum(3);
        Made->put_HandleNum(Number);
        return Made;
    };
    // Numbered decides how attachments are named. If it is true they are counted by place and keep
    // their path, as in "ContElem-1,a.pdf"; if it is false the same file is "File-22,.pdf", its
    // handle and extension. The source object is named by its handle both times.
    const struct {
        bool Numbered;
        const WCHAR* Links;
    } Cases[] = {
        {true, u"LVClientSourceCollection(Collection-30), LVClientSourceObject(File-21,.msg), "
               u"LVClientAttachObject(ContElem-1,a.pdf), LVClientAttachObject(ContElem-2,b.doc), "
               u"LVClientViewContentsModified(0)"},
        {false, u"LVClientSourceCollection(Collection-30), LVClientSourceObject(File-21,.msg), "
                u"LVClientAttachObject(File-22,.pdf), LVClientAttachObject(File-23,.doc), "
                u"LVClientViewContentsModified(0)"},
    };
    for (const auto& Case : Cases) {
        Compound Mail(NewItem({u"title"}, {u"Mail"}).Detach(), Document(u"C:\\Work\\Mail.msg", 21),
                      {Document(u"C:\\Work\\a.pdf", 22), Document(u"C:\\Work\\b.doc", 23)});
        CItemObj* Container = NewItem({}, {}).Detach();
        Container->put_TypeNum(2);
        Container->put_HandleNum(30);
        Mail.Item->m_compoundContainer = Container;
        for (int Round = 0; Round < 2; Round++) {
            ASSERT_EQ(Mail.Item->SaveLinkClientProps(Case.Numbered), S_OK);
            LvBstr Stored;
            ASSERT_EQ(ClientPropsText(Mail.Item, Stored.Put()), S_OK);
            EXPECT_EQ(std::u16string(Stored.Get()), Case.Links) << Case.Numbered << " " << Round;
        }
    }
}

// When the item's schema defines clientFileLink, the attachments go into that property and no
// LVClientAttachObject is written. The source object stays among the client properties. A value
// holds handle and file name, as in "File-22;;a.pdf".
TEST_F(ItemLinksTest, AClassWithFileLinksNamesEachAttachmentThereOnce)
{
    auto Document = [&](const WCHAR* Path, LONG Number) {
        CItemObj* Made = NewItem({u"document"}, {Path}).Detach();
        Made->put_TypeNum(3);
        Made->put_HandleNum(Number);
        return Made;
    };
    SchemaRecord Record;
    LvxProperty* Links = Record.Definition(u"clientFileLink", 1, u"File links");
    Record.Int(Links, 0x1000, 1);
    LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
    ASSERT_NE(Schemas.Get(), nullptr);
    Compound Mail(NewItem({u"title"}, {u"Mail"}).Detach(), Document(u"C:\\Work\\Mail.msg", 21),
                  {Document(u"C:\\Work\\a.pdf", 22), Document(u"C:\\Work\\b.doc", 23)});
    ASSERT_EQ(Mail.Item->put_SchemaEnumerator(Schemas.Get()), S_OK);
    Schemas.Reset();
    Mail.Item->m_options |= ItemOptSchemaHolder;
    // The property takes several values, so a save that appended without looking at what is there
    // would give four in the second round instead of two.
    for (int Round = 0; Round < 2; Round++) {
        ASSERT_EQ(Mail.Item->SaveLinkClientProps(false), S_OK);
        LvBstr Stored;
        ASSERT_EQ(ClientPropsText(Mail.Item, Stored.Put()), S_OK);
        EXPECT_EQ(std::u16string(Stored.Get()), u"LVClientSourceObject(File-21,.msg), LVClientViewContentsModified(0)");
        LvVariant Values;
        LvBstr Name(u"clientFileLink");
        ASSERT_EQ(Mail.Item->get_CustomProp(Name.Get(), (LONG)0x80000001, Values.Get()), S_OK);
        EXPECT_EQ(TestValueTexts(Values.Value), u"File-22;;a.pdf,File-23;;b.doc") << Round;
    }
}

// The same resolving as for a container, now for the second item of the contents list. The mail
// has no container, so the source object alone is saved. The quotes of the title must become
// &quot; in the summary.
TEST_F(ItemLinksTest, ResolvingTheLinksSavesTheSourceObjectWithItsBackLinkAndSummary)
{
    // Held by a bare pointer because the Compound below takes over the reference. The checks after
    // it may use Source as long as Mail is in scope.
    SavingPart* Source = new SavingPart;
    Source->put_TypeNum(3);
    Source->put_HandleNum(21);
    Compound Mail(NewItem({u"title"}, {u"Re: \"plan\""}).Detach(), Source, {});
    Mail.Item->put_TypeNum(3);
    Mail.Item->put_HandleNum(20);
    LONG Status = 99;
    EXPECT_EQ(Mail.Item->ResolveSourceObjects(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Source->Saves, 1);
    EXPECT_EQ(Text(Source, 0x4), u"Diese Datei enthält die ursprüngliche Nachricht aus <A "
                                 u"NAME=LVClientSourceObject_File-20 HREF=\"\">'Re: &quot;plan&quot;'</A>.");
    LvVariant Link;
    EXPECT_EQ(GetClientProp(Source, u"LVClientSourceObjectOf", Link.Get()), S_OK);
    EXPECT_EQ(std::u16string(Link.Value.vt == VT_BSTR ? Link.Value.bstrVal : u""), u"File-20");
}
}  // namespace

namespace {

// An item whose client properties hold the entries, in their order.
void StoreLinks(CItemObj* item, std::vector<std::pair<const WCHAR*, const WCHAR*>> entries)
{
    ClientProps Links(item);
    for (const auto& [Name, Value] : entries) {
        ClientProp* Entry = NULL;
        // The same name may come more than once: the tests store two LVClientAttachObject entries
        // and expect to count two. Set must therefore add an entry here and not replace the
        // earlier one.
        ASSERT_GE(Links.Set(Name, ClientPropBare, FALSE, &Entry), 0);
        ASSERT_TRUE(Entry->m_value.Assign(Value));
    }
    // The entries are collected in Links and reach the item with this call, so it must come after
    // the last value is assigned.
    ASSERT_EQ(Links.Serialize(), S_OK);
}

// "handle name" of each item of a list.
std::u16string Parts(CEnumObj* list)
{
    std::u16string Out;
    if (list == NULL)
        return u"(none)";
    // Walks the live items in list order. An item that was given no number still has a handle
    // text, so the first item of a contents list appears as "LVClient" and its path in the
    // expected strings.
    for (CItemObj* Part = list->FirstLive(); Part != NULL; Part = list->NextLive(Part)) {
        LvBstr Handle;
        Part->get_Handle(Handle.Put());
        WString Name;
        GetStringProp(Part, ItemPropName, Name);
        Out += (Out.empty() ? u"" : u", ") + std::u16string(Handle.Get() != NULL ? Handle.Get() : u"") + u" " +
               (Name.IsEmpty() ? u"" : Name.GetText());
    }
    return Out;
}

// The names of the parts are derived from the item's own file: Mail.eml and "File-21,.msg" give
// Mail.msg for the source object, while "File-22,.pdf" gives "Mail Attachment.pdf". Two
// attachments may differ in their extension alone.
TEST_F(ItemLinksTest, ACompoundItemRebuildsItsContentsFromItsLinks)
{
    LvComPtr<CItemObj> Item = NewItem({u"document"}, {u"C:\\Work\\Mail.eml"});
    Item->put_TypeNum(3);
    Item->put_HandleNum(20);
    // Lets the item make new parts for its contents. Documents without this option get E_FAIL in
    // the tests further down.
    Item->m_options |= 0x4000000;
    StoreLinks(Item.Get(), {{u"LVClientSourceObject", u"File-21,.msg"},
                      {u"LVClientAttachObject", u"File-22,.pdf"},
                      {u"LVClientAttachObject", u"File-23,.doc"}});
    ClientProps Links(Item.Get());
    ASSERT_EQ(Links.Parse(), S_OK);
    // Before the contents exist, the count comes from the parsed links passed in. Once they are
    // built, the call with NULL below counts what the item holds and must agree.
    EXPECT_EQ(Item->CountAttachments(&Links), 2);
    ASSERT_EQ(Item->UpdateLinks(VARIANT{}), S_OK);
    // The first item shows the item's own file and carries the attachments,
    // each named after the item; the second is the source object.
    CItemObj* Owner = Item->GetContentsOwner();
    ASSERT_NE(Owner, nullptr);
    EXPECT_EQ(Parts(Item->GetContentsOwnerList()),
              u"File-22 C:\\Work\\Mail Attachment.pdf, File-23 C:\\Work\\Mail Attachment.doc");
    EXPECT_EQ(Text(Owner, ItemPropName), u"C:\\Work\\Mail.eml");
    CItemObj* Source = Item->GetFirstContentsItem();
    ASSERT_NE(Source, nullptr);
    EXPECT_EQ(Parts(Item->ContentsList()), u"LVClient C:\\Work\\Mail.eml, File-21 C:\\Work\\Mail.msg");
    EXPECT_EQ(Item->CountAttachments(NULL), 2);

    // What the rebuilt contents save is what was read.
    ASSERT_EQ(Item->SaveLinkClientProps(false), S_OK);
    LvBstr Stored;
    ASSERT_EQ(ClientPropsText(Item.Get(), Stored.Put()), S_OK);
    EXPECT_EQ(std::u16string(Stored.Get()), u"LVClientSourceObject(File-21,.msg), LVClientAttachObject(File-22,.pdf), "
                                      u"LVClientAttachObject(File-23,.doc), LVClientViewContentsModified(0)");
}

// The folder in front of the file name is looked up among the items of the list. A match ignores
// case, so IMAGES finds images, and makes that item the referrer; a folder not in the list, such
// as other, falls back to the owner. The element itself is named by the last component.
TEST_F(ItemLinksTest, AnAttachmentInAFolderOfTheDocumentTakesThatFolderAsReferrer)
{
    LvComPtr<CItemObj> Owner = NewItem({u"document"}, {u"C:\\Work\\Report.htm"});
    LvComPtr<CEnumObj> List = LvComPtr_Make<CEnumObj>();
    CItemObj* Images = NewItem({u"document"}, {u"C:\\Work\\Report_files\\images"}).Detach();
    // The file name is the property the folder is expected to be found by, so it is set here in
    // addition to the full path in the document property.
    ASSERT_EQ(PutStringProp(Images, u"images", ItemPropFilename), S_OK);
    List->AppendItem(Images);    // the list takes the reference
    const struct {
        const WCHAR* Path;
        CItemObj* Referrer;
        const WCHAR* File;
    } Cases[] = {
        {u"Report_files\\images\\pic.gif", Images, u"pic.gif"},
        {u"Report_files\\IMAGES\\pic.gif", Images, u"pic.gif"},
        {u"Report_files\\pic.gif", Owner.Get(), u"pic.gif"},
        {u"pic.gif", Owner.Get(), u"pic.gif"},
        {u"Report_files\\other\\pic.gif", Owner.Get(), u"pic.gif"},
    };
    for (const auto& Case : Cases) {
        LvComPtr<CItemObj> Element = NewItem({}, {});
        SetReferrerByPath(Case.Path, Element.Get(), List.Get(), Owner.Get());
        EXPECT_EQ(Element->m_referrerItem, Case.Referrer) << std::string(Case.Path, Case.Path + std::char_traits<char16_t>::length(Case.Path));
        EXPECT_EQ(Text(Element.Get(), ItemPropName), Case.File);
    }
}

// The arguments exclude each other for a mail item: a source object together with given
// attachments is E_UNEXPECTED, nothing at all is E_FAIL, and attachments alone are kept. The item
// then holds the very list passed in and no copy of it.
TEST_F(ItemLinksTest, AMailMessageKeepsTheGivenAttachmentsAsItsContents)
{
    LvComPtr<CItemObj> Mail = NewItem({}, {});
    Mail->put_TypeNum(19);
    LvComPtr<CItemObj> Source = NewItem({}, {});
    LvComPtr<CEnumObj> Attached = LvComPtr_Make<CEnumObj>();
    EXPECT_EQ(Mail->LoadCompoundContents(NULL, Source.Get(), Attached.Get()), E_UNEXPECTED);
    EXPECT_EQ(Mail->LoadCompoundContents(NULL, NULL, NULL), E_FAIL);
    EXPECT_EQ(Mail->LoadCompoundContents(NULL, NULL, Attached.Get()), S_OK);
    EXPECT_EQ(Mail->ContentsList(), Attached.Get());
    // A document that lies in no rendition and makes no new parts has no
    // item to show its contents.
    LvComPtr<CItemObj> Document = NewItem({}, {});
    Document->put_TypeNum(3);
    EXPECT_EQ(Document->LoadCompoundContents(NULL, Source.Get(), NULL), E_FAIL);
    EXPECT_EQ(Document->ContentsList(), nullptr);
}

// The state answers a replication asks of a document: its contents built
// from its links, the compound container made from its link, both let go
// again when asked.
TEST_F(ItemLinksTest, TheStateOfACompoundItemComesFromItsLinksAndGoesAgainWhenAsked)
{
    auto Flags = [](DWORD value) {
        VARIANT Out;
        Out.vt = VT_I4;
        // Flag values with bit 31 do not fit a positive LONG, so the cast carries the bits over
        // unchanged and the number becomes negative.
        Out.lVal = (LONG)value;
        return Out;
    };
    LvComPtr<CItemObj> Item = NewItem({u"document"}, {u"C:\\Work\\Report.doc"});
    Item->put_TypeNum(3);
    Item->put_HandleNum(20);
    Item->m_options |= 0x4000000;
    StoreLinks(Item.Get(), {{u"LVClientSourceObject", u"File-21,.pdf"},
                      {u"LVClientAttachObject", u"File-22,.png"},
                      {u"LVClientSourceCollection", u"Collection-30"}});
    LONG State = -1;
    // Only what the item holds answers without bit 31.
    ASSERT_EQ(Item->GetStateInfo(Flags(0x3700), &State), S_OK);
    EXPECT_EQ(State, 0);
    EXPECT_EQ(Item->ContentsList(), nullptr);

    // With bit 31 the same question may load what is missing. The answer has all the bits that
    // were asked for, 0x1700, and contents and container exist afterwards.
    ASSERT_EQ(Item->GetStateInfo(Flags(0x80001700), &State), S_OK);
    EXPECT_EQ(State, 0x1700);
    EXPECT_EQ(Parts(Item->ContentsList()), u"LVClient C:\\Work\\Report.doc, File-21 C:\\Work\\Report.pdf");
    EXPECT_EQ(Parts(Item->GetContentsOwnerList()), u"File-22 C:\\Work\\Report Attachment.png");
    ASSERT_NE(Item->m_compoundContainer, nullptr);
    EXPECT_EQ(LvItemNumber(Item->m_compoundContainer, &CItemObj::get_HandleNum), 30);
    // Held now: answered as they are (the first item holds the parts).
    ASSERT_EQ(Item->GetStateInfo(Flags(0x7B00), &State), S_OK);
    EXPECT_EQ(State, 0x7300);

    // Bit 30 lets go of what the answers loaded.
    ASSERT_EQ(Item->GetStateInfo(Flags(0x40000200), &State), S_OK);
    EXPECT_EQ(State, 0x200);
    EXPECT_EQ(Parts(Item->ContentsList()), u"LVClient C:\\Work\\Report.doc");
    // 0x400 is answered a last time for the container. After this call neither the container nor
    // the contents list is left, and both fields are null again.
    ASSERT_EQ(Item->GetStateInfo(Flags(0x40001400), &State), S_OK);
    EXPECT_EQ(State, 0x400);
    EXPECT_EQ(Item->ContentsList(), nullptr);
    EXPECT_EQ(Item->m_compoundContainer, nullptr);
    Item.Reset();

    // A document without links has none of them.
    LvComPtr<CItemObj> Plain = NewItem({u"document"}, {u"C:\\Work\\Plain.doc"});
    Plain->put_TypeNum(3);
    Plain->put_HandleNum(24);
    // Even with leave to load, a document without links answers 0 to the question that gave 0x1700
    // above.
    ASSERT_EQ(Plain->GetStateInfo(Flags(0x80001700), &State), S_OK);
    EXPECT_EQ(State, 0);
}

// The two rendition properties: the places of the contents list they stand
// for, their getter and their setter.
struct RenditionPlace {
    const char* What;
    int Place;
    HRESULT (CItemObj::*Get)(IDispatch**);
    HRESULT (CItemObj::*Put)(IDispatch*);
};
const RenditionPlace RenditionPlaces[] = {
    {"preferred", 0, &CItemObj::get_PreferredRendition, &CItemObj::put_PreferredRendition},
    {"alternate", 1, &CItemObj::get_AlternateRendition, &CItemObj::put_AlternateRendition},
};

// The item at a place of the contents list; NULL when it is shorter.
CItemObj* AtPlace(CItemObj* item, int place)
{
    // Place 0 is the first live item and each step goes one further, so place 1 needs one step.
    // The pointer belongs to the list and carries no reference of its own.
    CEnumObj* List = item->ContentsList();
    CItemObj* At = List != NULL ? List->FirstLive() : NULL;
    for (int Step = 0; At != NULL && Step < place; Step++)
        At = List->NextLive(At);
    return At;
}

// The titles of the contents list in its order.
std::u16string Titles(CItemObj* item)
{
    std::u16string Out;
    CEnumObj* List = item->ContentsList();
    for (CItemObj* At = List != NULL ? List->FirstLive() : NULL; At != NULL; At = List->NextLive(At)) {
        WString Title;
        GetStringProp(At, ItemPropTitle, Title);
        // An item without title appears as "-", so it still takes up a visible place in the order.
        Out += (Out.empty() ? u"" : u", ") + std::u16string(Title.IsEmpty() ? u"-" : Title.GetText());
    }
    return Out;
}

TEST_F(ItemLinksTest, TheRenditionsAreTheContentsFirstAndSecondItemsMadeWhenMissing)
{
    // A compound item whose links name its source object: the first item
    // shows the item's own file, the second is that object.
    LvComPtr<CItemObj> Linked = NewItem({u"document"}, {u"C:\\Work\\Mail.eml"});
    Linked->put_TypeNum(3);
    Linked->put_HandleNum(20);
    Linked->m_options |= 0x4000000;
    StoreLinks(Linked.Get(), {{u"LVClientSourceObject", u"File-21,.msg"}});
    // One that makes new parts but names none: its second place is a new
    // Document bound like the item.
    LvComPtr<CItemObj> Unlinked = NewItem({u"document"}, {u"C:\\Work\\Report.doc"});
    Unlinked->put_TypeNum(3);
    Unlinked->m_options |= 0x4000000;
    Unlinked->m_serverMapId = 7;
    // The two entries of each array are the places of the list. The first item shows the item's
    // own file and has neither handle nor type; the second is a document of type 3, with handle 21
    // and a name when a link gives them, and without both otherwise.
    const struct {
        CItemObj* Item;
        const WCHAR* Names[2];
        LONG Handles[2];
        LONG Types[2];
    } Cases[] = {
        {Linked.Get(), {u"C:\\Work\\Mail.eml", u"C:\\Work\\Mail.msg"}, {0, 21}, {0, 3}},
        {Unlinked.Get(), {u"C:\\Work\\Report.doc", u"(none)"}, {0, 0}, {0, 3}},
    };
    for (const auto& Case : Cases) {
        for (const auto& Slot : RenditionPlaces) {
            SCOPED_TRACE(Slot.What);
            // Cleared before each getter, so that the check at the end of the round proves that
            // this getter set the option and not an earlier one.
            Case.Item->m_options &= ~0x2000000u;
            LvComPtr<IDispatch> First;
            LvComPtr<IDispatch> Again;
            ASSERT_EQ((Case.Item->*Slot.Get)(First.Put()), S_OK);
            ASSERT_EQ((Case.Item->*Slot.Get)(Again.Put()), S_OK);
            EXPECT_EQ(First.Get(), Again.Get());
            EXPECT_EQ(Held(First.Get()), AtPlace(Case.Item, Slot.Place));
            EXPECT_EQ(Text(Held(First.Get()), ItemPropName), Case.Names[Slot.Place]);
            EXPECT_EQ(LvItemNumber(Held(First.Get()), &CItemObj::get_HandleNum), Case.Handles[Slot.Place]);
            EXPECT_EQ(LvItemNumber(Held(First.Get()), &CItemObj::get_TypeNum), Case.Types[Slot.Place]);
            // Asking for a rendition lets the item's file fall back to the
            // preferred one's.
            EXPECT_TRUE(Case.Item->m_options & 0x2000000);
        }
        EXPECT_EQ(Case.Item->ContentsList()->m_count, 2);
    }
    EXPECT_EQ(AtPlace(Unlinked.Get(), 1)->m_serverMapId, 7);

    // A document that lies in no rendition and makes no new parts has no
    // contents to stand in.
    LvComPtr<CItemObj> Plain = NewItem({u"document"}, {u"C:\\Work\\Plain.doc"});
    Plain->put_TypeNum(3);
    for (const auto& Slot : RenditionPlaces) {
        // Starts as a pointer that is not null and is never followed, so the check shows that the
        // getter itself writes NULL when it fails.
        IDispatch* Out = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ((Plain.Get()->*Slot.Get)(&Out), E_FAIL) << Slot.What;
        EXPECT_EQ(Out, nullptr) << Slot.What;
        EXPECT_EQ((Plain.Get()->*Slot.Get)(NULL), E_POINTER) << Slot.What;
    }
    EXPECT_EQ(Plain->ContentsList(), nullptr);
    EXPECT_FALSE(Plain->m_options & 0x2000000);

    // An emptied list gets new Documents again; the alternate rendition
    // never stands first.
    ASSERT_EQ(Unlinked->put_PreferredRendition(NULL), S_OK);
    EXPECT_EQ(Unlinked->ContentsList()->m_count, 0);
    LvComPtr<IDispatch> Alternate;
    // Asking for the second place of an empty list must make the first as well, so the count goes
    // from 0 to 2. Both are new documents of type 3 this time, while the first item built from the
    // item's own file had type 0.
    ASSERT_EQ(Unlinked->get_AlternateRendition(Alternate.Put()), S_OK);
    EXPECT_EQ(Unlinked->ContentsList()->m_count, 2);
    EXPECT_EQ(Held(Alternate.Get()), AtPlace(Unlinked.Get(), 1));
    for (int Place : {0, 1})
        EXPECT_EQ(LvItemNumber(AtPlace(Unlinked.Get(), Place), &CItemObj::get_TypeNum), 3) << Place;
}

// The place goes from no list to a copy, keeps its item through two more puts and is emptied at
// the end. Other serves both rounds, so its m_inUse must be back at 0 after a put, or the next
// user would find it still marked.
TEST_F(ItemLinksTest, PuttingARenditionCopiesItInOrTakesItOut)
{
    LvComPtr<CItemObj> Other = NewItem({u"title", u"summary"}, {u"Other", u"Copied"});
    for (const auto& Slot : RenditionPlaces) {
        SCOPED_TRACE(Slot.What);
        LvComPtr<CItemObj> Item = NewItem({u"document"}, {u"C:\\Work\\Report.doc"});
        Item->put_TypeNum(3);
        Item->m_options |= 0x4000000;
        // Nothing to take out before there is a list.
        EXPECT_EQ((Item.Get()->*Slot.Put)(NULL), S_FALSE);
        EXPECT_EQ(Item->ContentsList(), nullptr);

        ASSERT_EQ((Item.Get()->*Slot.Put)(static_cast<IItemObj*>(Other.Get())), S_OK);
        CItemObj* Filled = AtPlace(Item.Get(), Slot.Place);
        ASSERT_NE(Filled, nullptr);
        EXPECT_NE(Filled, Other.Get());
        EXPECT_EQ(Text(Filled, ItemPropSummary), u"Copied");
        EXPECT_EQ(Other->m_inUse, 0u);
        // The item in its place already stays as it is.
        ASSERT_EQ(PutStringProp(Filled, u"Kept", ItemPropSummary), S_OK);
        EXPECT_EQ((Item.Get()->*Slot.Put)(static_cast<IItemObj*>(Filled)), S_OK);
        EXPECT_EQ(AtPlace(Item.Get(), Slot.Place), Filled);
        EXPECT_EQ(Text(Filled, ItemPropSummary), u"Kept");
        // A second copy goes into the same item.
        ASSERT_EQ((Item.Get()->*Slot.Put)(static_cast<IItemObj*>(Other.Get())), S_OK);
        EXPECT_EQ(AtPlace(Item.Get(), Slot.Place), Filled);
        EXPECT_EQ(Text(Filled, ItemPropSummary), u"Copied");
        // A preferred rendition fills the first place, giving one item. An alternate one needs
        // something in front of it, so the list has two.
        EXPECT_EQ(Item->ContentsList()->m_count, Slot.Place + 1);

        // None: the alternate rendition leaves the list, the preferred one
        // takes the whole list with it; then the place is empty.
        EXPECT_EQ((Item.Get()->*Slot.Put)(NULL), S_OK);
        EXPECT_EQ(Item->ContentsList()->m_count, Slot.Place == 0 ? 0 : 1);
        EXPECT_EQ(AtPlace(Item.Get(), Slot.Place), nullptr);
        EXPECT_EQ((Item.Get()->*Slot.Put)(NULL), S_FALSE);
    }
    EXPECT_EQ(Other->m_inUse, 0u);
}

TEST_F(ItemLinksTest, APreferredRenditionFurtherDownMovesToTheFrontTheOthersKeepingTheirOrder)
{
    LvComPtr<CItemObj> Item = NewItem({u"title"}, {u"Main"});
    // Inside this test the array hides the helper function of the same name. Its bare pointers
    // stay valid because the list keeps the references, and they identify the items after their
    // order has changed.
    CItemObj* Parts[3];
    CEnumObj* Contents = CEnumObj::CEnumObjForItem(Item.Get(), false);
    const WCHAR* Names[] = {u"One", u"Two", u"Three"};
    for (int At = 0; At < 3; At++) {
        Parts[At] = NewItem({u"title", u"summary"}, {Names[At], Names[At]}).Detach();
        Contents->AppendItem(Parts[At]);    // the list takes the reference
    }
    Item->m_contentsList = static_cast<IEnumObj*>(Contents);
    // The moves build on each other. From One, Two, Three, giving the third item leads to Three,
    // One, Two, and then giving Two leads to Two, Three, One: the given item goes to the front and
    // the others close up.
    const struct {
        int Given;
        const WCHAR* Order;
    } Moves[] = {
        {2, u"Three, One, Two"},
        {1, u"Two, Three, One"},
        {1, u"Two, Three, One"},    // the first already
        {0, u"One, Two, Three"},
    };
    for (const auto& Move : Moves) {
        EXPECT_EQ(Item->put_PreferredRendition(static_cast<IItemObj*>(Parts[Move.Given])), S_OK);
        EXPECT_EQ(Titles(Item.Get()), Move.Order);
        EXPECT_EQ(Contents->m_count, 3);
    }
    // Moved, not copied: each item keeps what it holds.
    for (int At = 0; At < 3; At++)
        EXPECT_EQ(Text(Parts[At], ItemPropSummary), Names[At]);
    // The alternate rendition takes a copy of an item further down
    // instead, in its place.
    EXPECT_EQ(Item->put_AlternateRendition(static_cast<IItemObj*>(Parts[2])), S_OK);
    EXPECT_EQ(Titles(Item.Get()), u"One, Three, Three");
    EXPECT_EQ(AtPlace(Item.Get(), 1), Parts[1]);
}

}  // namespace
