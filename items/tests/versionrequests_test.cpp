// A document's versions, a version's properties and renditions, the
// history list and the object trees of a document and a mail message, read
// from the emulated server seeded with every kind of object, as the
// current server and one before 4.0 answer them.
#include "seededserver.h"

#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemstatus.h"
#include "items/objecttree.h"
#include "items/versionrequests.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// Reads versions, renditions, histories and object trees from the emulated server and checks the
// items they turn into. A test starts the server with its seed, binds a TestItem to a type and
// handle number, passes it with the shared Handler to a loader, and walks the resulting list
// through Items. List entries come as IDispatch, so the static helpers query IItemObj before they
// read a value. DesignVersions fetches the handle numbers of the versions with a request of its
// own, so the server must be running before it is called.
class VersionRequestTest : public SeededServerTest {
protected:
    // Takes the getter as a member pointer, so one helper serves type, handle and version numbers.
    // The result stays -1, which no test expects, if the item has no IItemObj.
    static LONG Number(IDispatch* item, HRESULT (IItemObj::*get)(LONG*))
    {
        LvComPtr<IItemObj> Item;
        LONG Value = -1;
        if (SUCCEEDED(item->QueryInterface(IID_IItemObj, Item.PutVoid())))
            (Item.Get()->*get)(&Value);
        return Value;
    }
    static std::u16string Comment(CItemObj* item)
    {
        WString Text;
        GetStringProp(item, ItemPropComment, Text);
        // A string cannot be built from NULL, so a comment without text is given as an empty one.
        return Text.GetText() != NULL ? Text.GetText() : u"";
    }
    // Reads the lvref attribute in the LVXAttrib scope as a string. An empty result covers every
    // failure alike: no IItemObj, no such attribute, another value type or a NULL string.
    static std::u16string Reference(IDispatch* item)
    {
        LvComPtr<IItemObj> Item;
        std::u16string Out;
        if (FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())))
            return Out;
        LvBstr Name(u"lvref");
        LvVariant Scope, Value;
        *Scope.Get() = TestText(u"LVXAttrib");
        VARIANT Kind = TestLong(LvxTypeString);
        if (Item->get_LocalProp(Name.Get(), Scope.Value, Kind, Value.Get()) == S_OK && Value.Value.vt == VT_BSTR &&
            Value.Value.bstrVal != NULL)
            Out = Value.Value.bstrVal;
        return Out;
    }
    // The item's list of the flags (renditions, content elements).
    static std::vector<LvComPtr<IDispatch>> Below(IDispatch* item, LONG flags)
    {
        // A failed query or enumeration gives an empty vector, so the caller sees it as a wrong
        // count or missing contents.
        LvComPtr<IItemObj> Item;
        LvComPtr<IDispatch> List;
        if (FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())) || FAILED(Item->EnumObjects(flags, List.Put())))
            return {};
        return Items(List.Get());
    }
    // The handle numbers of Design.txt's versions, oldest first, from the
    // references of its history.
    std::vector<LONG> DesignVersions()
    {
        // The document is type 3 with handle number 20 in the seeded data. Each call asks the
        // server again and so adds to its log, which matters to tests that look at the last line.
        TestItem Design;
        Bind(Design, 3, 20);
        LONG Status = 99;
        EXPECT_EQ(LoadHistoryList(Design.Item, Handler.Get(), &Status), S_OK);
        std::vector<LvComPtr<IDispatch>> Listed = Items(Design.Item->m_childList);
        std::vector<LONG> Handles;
        for (const LvComPtr<IDispatch>& Version : Listed) {
            std::u16string Text = Reference(Version.Get());
            // The number stands after the last dash: v_Document-115 gives 115. An entry without a
            // dash gives 0 and is not skipped, so positions keep matching the versions.
            size_t Dash = Text.rfind(u'-');
            Handles.push_back(Dash == std::u16string::npos ? 0 : (LONG)_wtoi(Text.c_str() + Dash + 1));
        }
        return Handles;
    }
};

TEST_F(VersionRequestTest, TheHistoryListsADocumentsVersionsOldestFirst)
{
    StartSeeded("kinds.json");
    TestItem Design;
    Bind(Design, 3, 20);
    // 99 is neither success nor an expected failure, so the later check shows that the call wrote
    // the status.
    LONG Status = 99;
    ASSERT_EQ(LoadHistoryList(Design.Item, Handler.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    // Each entry is the document at a version, with the version's own
    // reference.
    std::vector<LvComPtr<IDispatch>> Versions = Items(Design.Item->m_childList);
    ASSERT_EQ(Versions.size(), 3u);
    for (size_t n = 0; n < Versions.size(); n++) {
        SCOPED_TRACE(n);
        // A history entry is type 4 and keeps the document's handle number 20, so only VersionNum
        // tells the entries apart. The version objects read elsewhere are type 12 and have handle
        // numbers of their own.
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_TypeNum), 4);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_HandleNum), 20);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_VersionNum), (LONG)n + 1);
        EXPECT_EQ(TextOf(Versions[n].Get(), &IItemObj::get_Name), u"Design.txt");
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the text begins with the prefix.
        EXPECT_EQ(Reference(Versions[n].Get()).rfind(u"v_Document-", 0), 0u);
    }
    Versions.clear();

    // A document's children are its history.
    TestItem Listed;
    Bind(Listed, 3, 20);
    ASSERT_EQ(Listed.Item->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    // Here the handle text joins document and version: File-20/2 is version 2 of document 20.
    EXPECT_EQ(Texts(Listed.Item->m_childList, &IItemObj::get_Handle),
              (std::vector<std::u16string>{u"File-20/1", u"File-20/2", u"File-20/3"}));

    // A document the server does not have: its failure, no list.
    TestItem Missing;
    Bind(Missing, 3, 999);
    EXPECT_EQ(LoadHistoryList(Missing.Item, Handler.Get(), &Status), S_FALSE);
    // Status was 0 after the load before, so a nonzero value comes from this call.
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Missing.Item->m_childList, nullptr);
}

TEST_F(VersionRequestTest, AVersionReadsItsNumberCommentAndName)
{
    StartSeeded("kinds.json");
    std::vector<LONG> Handles = DesignVersions();
    ASSERT_EQ(Handles.size(), 3u);
    const std::u16string Comments[] = {u"first draft", u"reviewed", u"final"};
    for (size_t n = 0; n < Handles.size(); n++) {
        SCOPED_TRACE(n);
        TestItem Version;
        // Bound by the version's own handle number taken from the history, not by the document's
        // 20.
        Bind(Version, 12, Handles[n]);
        LONG Status = 99;
        ASSERT_EQ(LoadVersionInfo(Version.Item, Handler.Get(), &Status), S_OK);
        EXPECT_EQ(Status, 0);
        IDispatch* Self = static_cast<IItemObj*>(Version.Item);
        EXPECT_EQ(Number(Self, &IItemObj::get_TypeNum), 12);
        EXPECT_EQ(Number(Self, &IItemObj::get_VersionNum), (LONG)n + 1);
        EXPECT_EQ(Comment(Version.Item), Comments[n]);
        EXPECT_EQ(TextOf(Self, &IItemObj::get_Title), u"Design.txt");
        // The attributes the reply carried them in are gone.
        VARIANT Value;
        VariantInit(&Value);
        // The values were moved to VersionNum and to the comment property. S_FALSE means that no
        // such attribute is left, so they cannot be met twice or drift apart.
        EXPECT_EQ(GetCustomProp(Version.Item, 0, LvxTypeString, u"version_number", &Value), S_FALSE);
        EXPECT_EQ(GetCustomProp(Version.Item, 0, LvxTypeString, u"revision_comments", &Value), S_FALSE);
    }
    // The log now ends with the read of the third version. Depth 0 asks for the version alone,
    // without anything below it.
    std::string Last = Server.LogLines().back();
    EXPECT_NE(Last.find("Depth: 0"), std::string::npos) << Last;
    EXPECT_NE(Last.find("<revision_comments/>"), std::string::npos) << Last;
}

// Compare with LoadHistoryList: the same three versions in the same order, but get_Handle gives
// the v_Document reference instead of File-20/1 and so on.
TEST_F(VersionRequestTest, TheVersionListOfACurrentServerIsTheHistoryNamedByReference)
{
    StartSeeded("kinds.json");
    TestItem Design;
    Bind(Design, 3, 20);
    LONG Status = 99;
    ASSERT_EQ(LoadVersionList(Design.Item, Handler.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<LvComPtr<IDispatch>> Versions = Items(Design.Item->m_childList);
    ASSERT_EQ(Versions.size(), 3u);
    for (size_t n = 0; n < Versions.size(); n++) {
        SCOPED_TRACE(n);
        std::u16string Handle = TextOf(Versions[n].Get(), &IItemObj::get_Handle);
        EXPECT_EQ(Handle.rfind(u"v_Document-", 0), 0u) << std::string(Handle.begin(), Handle.end());
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_VersionNum), (LONG)n + 1);
    }
}

TEST_F(VersionRequestTest, TheVersionListOfAnOlderServerReadsEachVersionAfterOneListing)
{
    // With version 3.2 the server answers as one before 4.0, and LoadVersionList takes another
    // way: it lists the document once, then reads each version found. The entries are therefore
    // type 12 with comments, not history entries of type 4.
    StartSeeded("kinds.json", "version=3.2");
    TestItem Design;
    Bind(Design, 3, 20);
    LONG Status = 99;
    ASSERT_EQ(LoadVersionList(Design.Item, Handler.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    IDispatch* Self = static_cast<IItemObj*>(Design.Item);
    // The item must still be the document after the load, with its own type and title and not
    // those of a version read on the way.
    EXPECT_EQ(Number(Self, &IItemObj::get_TypeNum), 3);
    EXPECT_EQ(TextOf(Self, &IItemObj::get_Title), u"Design.txt");
    std::vector<LvComPtr<IDispatch>> Versions = Items(Design.Item->m_childList);
    ASSERT_EQ(Versions.size(), 3u);
    const std::u16string Comments[] = {u"first draft", u"reviewed", u"final"};
    for (size_t n = 0; n < Versions.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_TypeNum), 12);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_VersionNum), (LONG)n + 1);
        LvComPtr<IItemObj> Version;
        ASSERT_EQ(Versions[n]->QueryInterface(IID_IItemObj, Version.PutVoid()), S_OK);
        // The cast from the interface to the class holds only because the entries are CItemObj
        // objects in this process; it would not work on a proxy.
        EXPECT_EQ(Comment(static_cast<CItemObj*>(Version.Get())), Comments[n]);
    }
    Versions.clear();
    std::vector<std::string> Log = Server.LogLines();
    size_t Listings = 0, Reads = 0;
    for (const std::string& Line : Log) {
        // Depth 1 marks the listing of the document with its direct members, Depth 0 the read of a
        // single version. Three versions must cost one listing and three reads; listing again for
        // every version would raise the first count.
        if (Line.find("PROPFIND/File-20") != std::string::npos && Line.find("Depth: 1") != std::string::npos)
            Listings++;
        if (Line.find("PROPFIND/Version-") != std::string::npos && Line.find("Depth: 0") != std::string::npos)
            Reads++;
    }
    EXPECT_EQ(Listings, 1u);
    EXPECT_EQ(Reads, 3u);
}

TEST_F(VersionRequestTest, AVersionListsItsRenditionsThePreferredOneAll)
{
    StartSeeded("kinds.json");
    std::vector<LONG> Handles = DesignVersions();
    ASSERT_EQ(Handles.size(), 3u);
    // The first rendition is the version's own content (numbered as the
    // version); the preferred version also holds those uploads gave.
    const struct {
        size_t Version;
        size_t Renditions;
    } Cases[] = {{0, 1}, {1, 1}, {2, 3}};
    // Version is an index into Handles, so 2 is the newest version. Its own content and two
    // uploaded renditions make 3, while the older versions have just their own content.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Version);
        TestItem Version;
        Bind(Version, 12, Handles[C.Version]);
        LONG Status = 99;
        ASSERT_EQ(LoadRenditions(Version.Item, Handler.Get(), &Status), S_OK);
        EXPECT_EQ(Status, 0);
        IDispatch* Self = static_cast<IItemObj*>(Version.Item);
        EXPECT_EQ(Number(Self, &IItemObj::get_TypeNum), 12);
        // Loading the renditions must leave the item the version it was bound as, and only fill
        // its list.
        EXPECT_EQ(Number(Self, &IItemObj::get_HandleNum), Handles[C.Version]);
        std::vector<LvComPtr<IDispatch>> Renditions = Items(Version.Item->m_childList);
        ASSERT_EQ(Renditions.size(), C.Renditions);
        EXPECT_EQ(Number(Renditions[0].Get(), &IItemObj::get_HandleNum), Handles[C.Version]);
        for (const LvComPtr<IDispatch>& Rendition : Renditions)
            EXPECT_EQ(Number(Rendition.Get(), &IItemObj::get_TypeNum), 11);
    }
    std::string Last = Server.LogLines().back();
    // Depth 1 brings the renditions below the version in the same reply as the version itself.
    EXPECT_NE(Last.find("Depth: 1"), std::string::npos) << Last;
    EXPECT_NE(Last.find("<rendition_type/>"), std::string::npos) << Last;
}

// Shows the order of calls for LvObjectTree: the constructor works out the request from the item,
// Submit sends it, ReadReply fills Enumerator. Status is checked after both calls, as each can
// fail on its own.
TEST_F(VersionRequestTest, AMailsTreeListsItsPartsInOrder)
{
    StartSeeded("kinds.json");
    TestItem Mail;
    Bind(Mail, 19, 23);
    LvObjectTree Tree(Handler.Get(), Mail.Item);
    // The reply kind follows from the item's type: 14 for a mail of type 19, 16 for a document of
    // type 3. It is settled before anything is sent.
    EXPECT_EQ(Tree.ReplyKind, 14);
    EXPECT_EQ(Tree.HandleText, u"MailMessage-23");
    ASSERT_EQ(Tree.Submit(), S_OK);
    EXPECT_EQ(Tree.Status, 0);
    ASSERT_EQ(Tree.ReadReply(), S_OK);
    EXPECT_EQ(Tree.Status, 0);
    EXPECT_EQ(Texts(Tree.Enumerator.Get()), (std::vector<std::u16string>{u"message.eml", u"budget.csv", u"Fwd: survey"}));
    std::vector<LvComPtr<IDispatch>> Parts = Items(Tree.Enumerator.Get());
    std::vector<LONG> Types;
    for (const LvComPtr<IDispatch>& Part : Parts)
        Types.push_back(Number(Part.Get(), &IItemObj::get_TypeNum));
    Parts.clear();
    // The forwarded message is itself a mail, type 19, and not a document like the two parts
    // before it.
    EXPECT_EQ(Types, (std::vector<LONG>{3, 3, 19}));
    std::string Last = Server.LogLines().back();
    // The method stands in the path of a POST, so the log is searched for it there. Depth 0 is
    // enough, as all parts come in the reply for the mail itself.
    EXPECT_NE(Last.find("POST /lvcgi/lv.py/PROPFIND/MailMessage-23"), std::string::npos) << Last;
    EXPECT_NE(Last.find("Depth: 0"), std::string::npos) << Last;
}

TEST_F(VersionRequestTest, ADocumentsTreeListsItsVersionsByReference)
{
    StartSeeded("kinds.json");
    TestItem Design;
    Bind(Design, 3, 20);
    LvObjectTree Tree(Handler.Get(), Design.Item);
    EXPECT_EQ(Tree.ReplyKind, 16);
    // Unlike a mail's tree, which is asked for with Depth 0, a document's needs the level below.
    EXPECT_EQ(Tree.Depth, 1);
    EXPECT_EQ(Tree.TreeProperties, u"versions,document_tree");
    ASSERT_EQ(Tree.Submit(), S_OK);
    EXPECT_EQ(Tree.Status, 0);
    ASSERT_EQ(Tree.ReadReply(), S_OK);
    EXPECT_EQ(Tree.Status, 0);
    // Asked for only after the tree was read, as an independent source: the references in the tree
    // must carry the same numbers as those in the history.
    std::vector<LONG> Handles = DesignVersions();
    ASSERT_EQ(Handles.size(), 3u);
    std::vector<LvComPtr<IDispatch>> Versions = Items(Tree.Enumerator.Get());
    ASSERT_EQ(Versions.size(), 3u);
    for (size_t n = 0; n < Versions.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_TypeNum), 4);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_VersionNum), (LONG)n + 1);
        std::string Digits = std::to_string(Handles[n]);
        EXPECT_EQ(Reference(Versions[n].Get()), u"v_Document-" + std::u16string(Digits.begin(), Digits.end()));
    }
}

TEST_F(VersionRequestTest, TheFileTreeLeavesADocumentsVersionsWithTheirNamesAndTypesInItsListFile)
{
    StartSeeded("kinds.json");
    TestItem Design;
    Bind(Design, 3, 20);
    CreateDirectoryW(u"C:\\Trees", NULL);
    const WCHAR ListFile[] = u"C:\\Trees\\IVW-1-2.dat";
    {
        // The block ends the tree's life before the list is loaded, so the file must be complete
        // without the object that wrote it.
        LvObjectTree2 Tree(Handler.Get(), ListFile);
        // Status is 5 until a request has run; a successful one sets it to 0. InitFromItem has its
        // own result, 0 for accepted and 1 for refused.
        EXPECT_EQ(Tree.Status, 5);
        EXPECT_EQ(Tree.InitFromItem(static_cast<IItemObj*>(Design.Item)), 0);
        EXPECT_EQ(Tree.Request(), S_OK);
        EXPECT_EQ(Tree.Status, 0);
    }
    std::string Last = Server.LogLines().back();
    EXPECT_NE(Last.find("PROPFIND/File-20"), std::string::npos) << Last;
    LvComPtr<IEnumObj> List;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, List.PutVoid()), S_OK);
    LvBstr Path(ListFile);
    LONG Result = -1;
    // The file is read back by a new list object under kind 16, the reply kind LvObjectTree has
    // for a document.
    ASSERT_EQ(List->load(16, Path.Get(), &Result), S_OK);
    ASSERT_EQ(Result, 0);
    std::vector<LvComPtr<IDispatch>> Versions = Items(List.Get());
    ASSERT_EQ(Versions.size(), 3u);
    for (size_t n = 0; n < Versions.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Number(Versions[n].Get(), &IItemObj::get_VersionNum), (LONG)n + 1);
        EXPECT_EQ(TextOf(Versions[n].Get(), &IItemObj::get_Name), u"Design.txt");
        EXPECT_EQ(TextOf(Versions[n].Get(), &IItemObj::get_MimeType), u"text/plain");
        // Each rendition lists its content, the version's own one too.
        std::vector<std::u16string> Contents;
        // The two flag values name two levels: 0x200000E lists the renditions of a version, 0xE
        // the contents of a rendition.
        for (const LvComPtr<IDispatch>& Rendition : Below(Versions[n].Get(), 0x200000E)) {
            EXPECT_EQ(Number(Rendition.Get(), &IItemObj::get_TypeNum), 11);
            for (const LvComPtr<IDispatch>& Content : Below(Rendition.Get(), 0xE))
                Contents.push_back(TextOf(Content.Get(), &IItemObj::get_Name) + u" " +
                                   TextOf(Content.Get(), &IItemObj::get_MimeType));
        }
        std::vector<std::u16string> Expected = {u"Design.txt text/plain"};
        // Only the third version has uploaded renditions. Each adds one content with a name and
        // type of its own, after the version's own text file.
        if (n == 2)
            Expected.insert(Expected.end(), {u"Design.pdf application/pdf", u"Design.html text/html"});
        EXPECT_EQ(Contents, Expected);
    }

    // An item without a tree: refused before anything is sent.
    TestItem Projects;
    Bind(Projects, 2, 10);
    // The request for the tree above is already in the log, so the count is compared before and
    // after and not with 0.
    size_t Sent = Requests("PROPFIND");
    LvObjectTree2 Refused(Handler.Get(), ListFile);
    EXPECT_EQ(Refused.InitFromItem(static_cast<IItemObj*>(Projects.Item)), 1);
    EXPECT_EQ(Refused.Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Requests("PROPFIND"), Sent);
}

// Needs no server, as the item is changed by the text of the reference alone.
TEST(ObjectTreeTopTest, AVersionObjectsReferenceMakesTheItemThatVersionObject)
{
    const struct {
        const char16_t* Handle;
        LONG Type, Number;
        const char16_t* Shown;
    } Cases[] = {
        // Not a numeric handle: the version object has no number of its own.
        {u"v_Document-115", 12, 0, u"Version"},
        {u"Rendition-4", 11, 4, u"Rendition-4"},
        {u"x_Other-3", 16, 3, u"x_Other-3"},
    };
    // The part before the dash decides the type: v_Document gives 12, Rendition 11, and the
    // unknown x_Other 16. The digits become the handle number, so Rendition-4 gives 4. For
    // v_Document-115 the number stays 0 and the handle text reads "Version", so 115 must be taken
    // from the reference and not from HandleNum.
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)));
        TestItem Top;
        LvBstr Handle(C.Handle);
        ASSERT_EQ(Top.Item->put_Handle(Handle.Get()), S_OK);
        EXPECT_EQ(LvTakeVersionReference(Top.Item, Handle.Get()), S_OK);
        EXPECT_EQ(LvItemNumber(Top.Item, &CItemObj::get_TypeNum), C.Type);
        EXPECT_EQ(LvItemNumber(Top.Item, &CItemObj::get_HandleNum), C.Number);
        LvBstr Shown;
        Top.Item->get_Handle(Shown.Put());
        EXPECT_EQ(std::u16string(Shown.Get() != NULL ? Shown.Get() : u""), C.Shown);
    }
}

TEST_F(VersionRequestTest, OnlyItemsOfTheirKindsAreAsked)
{
    StartSeeded("kinds.json");
    // The loaders share one signature, so the table can hold them as plain function pointers
    // beside the type each must refuse.
    const struct {
        const char* What;
        WORD Type;
        HRESULT (*Load)(CItemObj*, IGatewayHandler*, LONG*);
    } Cases[] = {
        {"the versions of a collection", 2, &LoadVersionList},
        {"the versions of a version", 12, &LoadVersionList},
        {"the renditions of a document", 3, &LoadRenditions},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        TestItem Item;
        Bind(Item, C.Type, 10);
        LONG Status = 99;
        // The refusal comes as S_FALSE with the reason in Status. It depends on the item's type
        // alone and is made before a request is built, as the count at the end confirms.
        EXPECT_EQ(C.Load(Item.Item, Handler.Get(), &Status), S_FALSE);
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    }
    TestItem Projects;
    Bind(Projects, 2, 10);
    LvObjectTree Tree(Handler.Get(), Projects.Item);
    // The constructor cannot return a failure, so it leaves it in Status, and Submit then refuses
    // to send. A caller that skips the check still causes no request.
    EXPECT_EQ(Tree.Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Tree.Submit(), S_FALSE);
    // Covers the loaders and the tree together: not one of the refused calls reached the server.
    EXPECT_EQ(Requests("PROPFIND"), 0u);
}

}  // namespace
