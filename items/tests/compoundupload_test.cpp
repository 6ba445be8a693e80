// Compound uploads against the emulated server through items made by
// ProgID: an HTML page whose images lie in its companion folder goes up as
// one document with the images as content elements of its rendition, its
// links rewritten to the parts and its own file left as it was; the
// folder scan's rules; the helpers the selection gives.
#include "items/clientprops.h"
#include "items/compoundhelpers.h"
#include "items/enumobj.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemstatus.h"
#include "items/linkedhelpers.h"
#include "items/uploadhelper.h"
#include "operationtesting.h"
#include "plugintesting.h"

#include "support/comptr.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"

#include "support/tests/nameddispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

// Two links lead into the companion folder, one of them in capitals, and one leads elsewhere. The
// rewriting must change only the first two and leave the writing of the tags alone.
const std::string Page = "<html><body><p>Harbour</p><img src=\"Report_files/one.gif\">"
                         "<IMG SRC=\"Report_files/two.gif\"><img src=\"http://elsewhere/x.gif\"></body></html>";
// The length 13 (six characters and seven bytes) is given because the literal contains zero bytes,
// at which a conversion without a length would stop. The zero byte here and the ff bytes in Two
// would show any handling of the images as text.
const std::string One = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(1, '\0') + "one";
const std::string Two = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13) + std::string(3, '\xff') + "two";

// Adds the sample page to the fixture with the emulated server. Tests that only look at the folder
// scan or the choice of a helper build their own files and items and use just the local file
// functions.
class CompoundUploadTest : public ItemOperationTest {
protected:
    // The page and its two images in C:\w.
    void WritePage()
    {
        CreateDirectoryW(u"C:\\w", NULL);
        CreateDirectoryW(u"C:\\w\\Report_files", NULL);
        // Writes the page anew on each call, so a test that uploads in a loop starts every round
        // from the same file.
        WriteLocal(u"C:\\w\\Report.htm", Page);
        WriteLocal(u"C:\\w\\Report_files\\one.gif", One);
        WriteLocal(u"C:\\w\\Report_files\\two.gif", Two);
    }
    // The page as a new document of Collection-11 whose compound container
    // is the local folder.
    IItemObj* NewPage(const WCHAR* folder)
    {
        // Type 3 with handle 0 is a document the server does not know yet; the parent set below is
        // type 2, a collection.
        IItemObj* Item = Bound(3, 0);
        EXPECT_EQ(Item->put_ParentTypeNum(2), S_OK);
        EXPECT_EQ(Item->put_ParentHandleNum(11), S_OK);
        PutText(Item, &IItemObj::put_Name, u"C:\\w\\Report.htm");
        PutText(Item, &IItemObj::put_MimeType, u"text/html");
        LvVariant Content;
        Content.Value.vt = VT_BSTR;
        Content.Value.bstrVal = SysAllocString(u"C:\\w\\Report.htm");
        EXPECT_EQ(Item->put_Contents(Content.Value), S_OK);
        Content.Reset();
        // Pre-processed: with no plug-in named, its links are rewritten.
        EXPECT_EQ(Item->put_Options((LONG)(0x80000000 | 0x10000000)), S_OK);
        LvComPtr<IDispatch> Container;
        // The container is itself an item, handed out as IDispatch. Naming it after a local folder
        // is what turns the upload into a compound one.
        EXPECT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
        if (Container) {
            LvComPtr<IItemObj> Folder;
            EXPECT_EQ(Container->QueryInterface(IID_IItemObj, Folder.PutVoid()), S_OK);
            if (Folder)
                PutText(Folder.Get(), &IItemObj::put_Name, folder);
        }
        return Item;
    }
    // Expressions are Python over the stored record i of the item; r leads to the files of the
    // repository, so content can be read as well as properties.
    std::string Stored(const std::string& handle, const std::string& expression)
    {
        return Repository(handle, expression);
    }
};

TEST_F(CompoundUploadTest, APageGoesUpWithItsImagesAsItsPartsAndLinksToThem)
{
    StartWith("demo.json");
    WritePage();
    IItemObj* Item = NewPage(u"C:\\w\\Report_files");
    // A value the call does not give by itself: finding 0 afterwards shows that LVUpload wrote the
    // status.
    LONG Status = 99;
    ASSERT_EQ(Item->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // The item started with handle 0, so a positive number here is the one the server gave to the
    // new document.
    LONG Handle = Number(Item, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    std::string File = "File-" + std::to_string(Handle);
    // The stored page links to the parts by their own names, a link
    // elsewhere stays.
    std::string Expected = "<html><body><p>Harbour</p><img src=\"one.gif\"><IMG SRC=\"two.gif\">"
                           "<img src=\"http://elsewhere/x.gif\"></body></html>";
    EXPECT_EQ(Stored(File, "open(r+'/content/'+i['versions'][-1]['handle']).read()"), Expected);
    EXPECT_EQ(Stored(File, "i['name'], i['parent']"), "Report.htm Collection-11");
    // One rendition, the page, with the two images as its elements, bytes
    // as they were sent.
    EXPECT_EQ(Stored(File, "[(x['document'], [e['document'] for e in x['elements']]) for x in i['renditions']]"),
              "[('Report.htm', ['one.gif', 'two.gif'])]");
    // Pairs the index of an element in the rendition with the bytes it must hold; the order is
    // that of the element list checked above.
    for (const auto& Part : {std::make_pair(0, One), std::make_pair(1, Two)}) {
        // Read as hex because the images hold bytes that would not survive being passed back as
        // text.
        std::string Hex = Stored(File, "open(r+'/content/'+i['renditions'][0]['elements'][" +
                                           std::to_string(Part.first) + "]['handle'],'rb').read().hex()");
        std::string Want;
        // Must be unsigned: with a signed char the ff bytes of the second image would be widened
        // to ffffffff and the formatted text cut to the wrong digits.
        for (unsigned char C : Part.second) {
            // Two hex digits and the closing zero.
            char Pair[3];
            snprintf(Pair, sizeof Pair, "%02x", C);
            Want += Pair;
        }
        EXPECT_EQ(Hex, Want) << Part.first;
    }
    // The item names its parts in its link properties, numbered.
    EXPECT_EQ(Stored(File, "i['client_data']"),
              "LVClientAttachObject(ContElem-1,one.gif), LVClientAttachObject(ContElem-2,two.gif)");
    // The caller's page is as it was.
    EXPECT_EQ(ReadLocal(u"C:\\w\\Report.htm"), Page);
}

TEST_F(CompoundUploadTest, AFolderWithoutTheCompanionEndingGivesTheDocumentItsFile)
{
    CreateDirectoryW(u"C:\\w", NULL);
    // The three folders get the same two files, so a difference in the outcome can come only from
    // the name of the folder or from the hidden subfolder added to the first.
    for (const WCHAR* Folder : {u"C:\\w\\Report", u"C:\\w\\_files", u"C:\\w\\Report_files"}) {
        CreateDirectoryW(Folder, NULL);
        for (const WCHAR* Name : {u"\\a.gif", u"\\b.gif"})
            WriteLocal(std::u16string(Folder) + Name, "x");
    }
    CreateDirectoryW(u"C:\\w\\Report\\.hidden", NULL);
    WriteLocal(u"C:\\w\\Report\\.hidden\\c.gif", "x");
    const struct {
        const WCHAR* Folder;
        bool Companion;
    } Cases[] = {
        {u"C:\\w\\Report", false},
        // Exactly the suffix is no companion folder.
        {u"C:\\w\\_files", false},
        {u"C:\\w\\Report_files", true},
    };
    for (const auto& Case : Cases) {
        // Made directly and not bound to a server: the rules of the scan can be checked without an
        // upload.
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
        Item->put_TypeNum(3);
        PutStringProp(Item.Get(), u"C:\\w\\Report.htm", ItemPropName);
        LvComPtr<IDispatch> Container;
        ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
        // Must be set before the helper is made, because the helper reads the folder's name from
        // the container.
        PutStringProp(LvOwnItemOf(Container.Get()), Case.Folder, ItemPropName);
        Container.Reset();
        LvComPtr<IGatewayHandler> Gateway;
        // Attach takes over the reference that comes with the new handler, so it is released once,
        // at the end of the round.
        Gateway.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Gateway.Get(), nullptr);
        {
            // Making the helper scans the folder; no upload call is needed before the parts can be
            // looked at. The inner block ends the helper before the item and the handler it was
            // given.
            UploadHelper Helper(Gateway.Get(), Item.Get(), 3, true);
            EXPECT_EQ(Helper.IsCompanionFolder(), Case.Companion);
            // The list can be NULL when no part was added, which the loop below allows for.
            CEnumObj* Parts = Item->GetContentsOwnerList();
            std::u16string Names;
            for (CItemObj* Part = Parts != NULL ? Parts->FirstLive() : NULL; Part != NULL; Part = Parts->NextLive(Part))
                Names += LvLocalFileOf(Part) + u";";
            std::u16string Folder(Case.Folder);
            if (Case.Companion) {
                // Each file is a linked element; the document keeps its file.
                EXPECT_EQ(Names, Folder + u"\\a.gif;" + Folder + u"\\b.gif;");
                EXPECT_EQ(LvLocalFileOf(Item.Get()), u"C:\\w\\Report.htm");
            } else {
                // Each file in turn became the document's, the last stays;
                // a folder beginning with "." is not looked into.
                EXPECT_EQ(Names, u"");
                EXPECT_EQ(LvLocalFileOf(Item.Get()), Folder + u"\\b.gif");
            }
        }
    }
}

// A folder "_AltRenditions" in the compound folder gives the item's
// alternate rendition its first plain file: a new document gets a new one
// beside its contents, a compound item's own source object takes the file;
// a folder without a plain file gives none.
TEST_F(CompoundUploadTest, AnAltRenditionsFolderGivesTheAlternateRenditionItsFirstPlainFile)
{
    CreateDirectoryW(u"C:\\r", NULL);
    // Parents come before their subfolders, as CreateDirectoryW makes one level at a time. The two
    // spellings of the rendition folder check that upper and lower case do not matter.
    for (const WCHAR* Folder : {u"C:\\r\\Report_files", u"C:\\r\\Report_files\\_altrenditions",
                                u"C:\\r\\Report_files\\_altrenditions\\inner", u"C:\\r\\Bare_files",
                                u"C:\\r\\Bare_files\\_AltRenditions", u"C:\\r\\Bare_files\\_AltRenditions\\inner"})
        CreateDirectoryW(Folder, NULL);
    // Report_files has a plain file beside the inner folder, Bare_files has only the inner folder.
    // A search that went into subfolders would find deeper.pdf in both and fail the last case.
    WriteLocal(u"C:\\r\\Report_files\\one.gif", "1");
    WriteLocal(u"C:\\r\\Report_files\\_altrenditions\\Report.pdf", "%PDF");
    WriteLocal(u"C:\\r\\Report_files\\_altrenditions\\inner\\deeper.pdf", "%PDF");
    WriteLocal(u"C:\\r\\Bare_files\\one.gif", "1");
    WriteLocal(u"C:\\r\\Bare_files\\_AltRenditions\\inner\\deeper.pdf", "%PDF");
    const std::u16string Rendition = u"C:\\r\\Report_files\\_altrenditions\\Report.pdf";
    const struct {
        const char* What;
        const WCHAR* Folder;
        bool Linked;
        HRESULT Taken;
        // 0 stands for a rendition made new and not yet on the server, 21 for the existing object
        // that the item's link names.
        LONG SourceHandle;    // of the alternate rendition; -1 for none
    } Cases[] = {
        {"a new document", u"C:\\r\\Report_files", false, S_OK, 0},
        {"a compound item", u"C:\\r\\Report_files", true, S_OK, 21},
        {"no plain file", u"C:\\r\\Bare_files", false, E_INVALIDARG, -1},
    };
    LvComPtr<IGatewayHandler> Gateway;
    Gateway.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Gateway.Get(), nullptr);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
        Item->put_TypeNum(3);
        PutStringProp(Item.Get(), u"C:\\r\\Report.htm", ItemPropName);
        // Makes the item look like a compound that was uploaded before: it has a handle and a link
        // to its source object. The 21 in File-21 is the handle expected of the alternate
        // rendition below.
        if (Case.Linked) {
            Item->put_HandleNum(20);
            Item->m_options |= 0x4000000;
            ClientProps Links(Item.Get());
            ClientProp* Entry = NULL;
            ASSERT_GE(Links.Set(u"LVClientSourceObject", ClientPropBare, FALSE, &Entry), 0);
            ASSERT_TRUE(Entry->m_value.Assign(u"File-21,.pdf"));
            // Links is only a list in memory; the helper sees the link once it is stored with the
            // item.
            ASSERT_EQ(Links.Serialize(), S_OK);
        }
        LvComPtr<IDispatch> Container;
        ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
        PutStringProp(LvOwnItemOf(Container.Get()), Case.Folder, ItemPropName);
        Container.Reset();
        {
            UploadHelper Helper(Gateway.Get(), Item.Get(), 3, true);
            // The alternate rendition is the first item of the contents list, apart from the owner
            // list that holds the parts. The two lists are checked separately so that a file in
            // the wrong one is noticed.
            CItemObj* Alternate = Item->GetFirstContentsItem();
            if (Case.SourceHandle < 0) {
                EXPECT_EQ(Alternate, nullptr);
            } else {
                ASSERT_NE(Alternate, nullptr);
                EXPECT_TRUE(LvLocalFileOf(Alternate) == Rendition);
                EXPECT_EQ(LvItemNumber(Alternate, &CItemObj::get_HandleNum), Case.SourceHandle);
            }
            // The companion folder's file is a part as ever; the rendition is
            // none, nor the document's file.
            std::u16string Parts;
            // Expected to be the same in all three cases, since one.gif is a part whether or not a
            // rendition was found.
            CEnumObj* Owned = Item->GetContentsOwnerList();
            for (CItemObj* Part = Owned != NULL ? Owned->FirstLive() : NULL; Part != NULL; Part = Owned->NextLive(Part))
                Parts += LvLocalFileOf(Part) + u";";
            EXPECT_TRUE(Parts == std::u16string(Case.Folder) + u"\\one.gif;");
            EXPECT_TRUE(LvLocalFileOf(Item.Get()) == u"C:\\r\\Report.htm");
        }
        // The same step called directly, after the helper is gone, to see its result code. Where
        // the helper already gave the rendition its file, taking it again succeeds; a folder
        // without a plain file gives E_INVALIDARG.
        EXPECT_EQ(LvTakeAlternateRendition(Item.Get(), std::u16string(Case.Folder) + u"\\_AltRenditions"), Case.Taken);
    }
    // An item that has no contents has no rendition to take the file.
    LvComPtr<CItemObj> Folder = LvComPtr_Make<CItemObj>();
    Folder->put_TypeNum(2);
    EXPECT_EQ(LvTakeAlternateRendition(Folder.Get(), u"C:\\r\\Report_files\\_altrenditions"), E_FAIL);
    // The refusal must come before a contents list is made, or the item would be left with an
    // empty one.
    EXPECT_EQ(Folder->ContentsList(), nullptr);
}

// A Server object of a given version.
class VersionedServer : public NamedDispatch<IID_IServer> {
public:
    // Names the two properties that can be asked for; NamedDispatch passes a use of either to Call
    // by its name.
    explicit VersionedServer(LONG version) : NamedDispatch({u"Version", u"Revision"}), m_version(version) {}

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS&, VARIANT* result) override
    {
        // Setting a property is accepted and ignored, so the version stays the one given at
        // construction.
        if (flags & DISPATCH_PROPERTYPUT)
            return S_OK;
        VariantInit(result);
        result->vt = VT_I4;
        // The revision is 0 whatever the version, so a row of a test is told apart by the version
        // alone.
        result->lVal = name == u"Version" ? m_version : 0;
        return S_OK;
    }

private:
    LONG m_version;
};

TEST_F(CompoundUploadTest, JobTicketsComeOnlyBesidePrintDocumentsOnNewServers)
{
    CreateDirectoryW(u"C:\\p", NULL);
    CreateDirectoryW(u"C:\\p\\Job.con", NULL);
    WriteLocal(u"C:\\p\\Job.con\\plan.jdf", "<JDF/>");
    WriteLocal(u"C:\\p\\Job.con\\press.WKR", "w");
    WriteLocal(u"C:\\p\\Job.con\\proof.pdf", "%PDF");
    // The document's ending and the server's version decide together. Job.rdo at 0x50000 splits
    // the folder into two tickets and one linked file; at 0x40005 all three are linked. The
    // capitals in Job.RDT and press.WKR check that case is ignored in both endings.
    const struct {
        const WCHAR* Document;
        LONG Version;
        const char16_t* Tickets;
        const char16_t* Linked;
    } Cases[] = {
        {u"C:\\p\\Job.rdo", 0x50000, u"plan.jdf application/vnd.cip4-jdf+xml;press.WKR application/x-vnd.pelam.wkr;",
         u"proof.pdf;"},
        {u"C:\\p\\Job.RDT", 0x50001, u"plan.jdf application/vnd.cip4-jdf+xml;press.WKR application/x-vnd.pelam.wkr;",
         u"proof.pdf;"},
        // Older servers: the tickets are linked files like the others.
        {u"C:\\p\\Job.rdo", 0x40005, u"", u"plan.jdf;press.WKR;proof.pdf;"},
        // Beside another document the folder is no companion folder: its
        // files become the document's own in turn.
        {u"C:\\p\\Job.doc", 0x50000, u"", u""},
    };
    // Gives the file name at the end of a path. Without a backslash, rfind gives npos, which plus
    // one is 0, so the whole text is returned.
    auto Last = [](const std::u16string& Path) { return Path.substr(Path.rfind(u'\\') + 1); };
    LvComPtr<IGatewayHandler> Gateway;
    Gateway.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Gateway.Get(), nullptr);
    for (const auto& Case : Cases) {
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
        Item->put_TypeNum(3);
        LvComPtr<VersionedServer> Map = LvComPtr_Make<VersionedServer>(Case.Version);
        // Attached before the helper is made, as the server's version decides which files become
        // tickets.
        Item->AttachServerMap(Map.Get(), VARIANT_TRUE);
        // The test gives up its own reference; from here on the item keeps the server object
        // alive.
        Map.Reset();
        PutStringProp(Item.Get(), Case.Document, ItemPropName);
        LvComPtr<IDispatch> Container;
        ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
        PutStringProp(LvOwnItemOf(Container.Get()), u"C:\\p\\Job.con", ItemPropName);
        Container.Reset();
        std::u16string Tickets, Linked;
        {
            UploadHelper Helper(Gateway.Get(), Item.Get(), 3, true);
            // Tickets are items too, but kept by the helper and not in the owner list. Their MIME
            // type follows from the file's ending.
            for (CItemObj* Ticket : Helper.JobTickets())
                Tickets += Last(LvLocalFileOf(Ticket)) + u" " + LvItemText(Ticket, &CItemObj::get_MimeType) + u";";
            // The other half of the split: a file reported as a ticket must not appear here again,
            // or it would go up twice.
            CEnumObj* Parts = Item->GetContentsOwnerList();
            for (CItemObj* Part = Parts != NULL ? Parts->FirstLive() : NULL; Part != NULL; Part = Parts->NextLive(Part))
                Linked += Last(LvLocalFileOf(Part)) + u";";
        }
        std::string Name(Case.Document, Case.Document + std::char_traits<char16_t>::length(Case.Document));
        EXPECT_EQ(Tickets, Case.Tickets) << Name;
        EXPECT_EQ(Linked, Case.Linked) << Name;
    }
}

TEST_F(CompoundUploadTest, TheSourceObjectListShowsNamesAndAddressesAsText)
{
    CreateDirectoryW(u"C:\\s", NULL);
    CreateDirectoryW(u"C:\\s\\Page_files", NULL);
    WriteLocal(u"C:\\s\\Page_files\\a.gif", "a");
    WriteLocal(u"C:\\s\\Page_files\\b.gif", "b");
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    Item->put_TypeNum(3);
    PutStringProp(Item.Get(), u"C:\\s\\Page.htm", ItemPropName);
    // Markup already in the description has to stay as it is; only the titles put into the list
    // are escaped.
    PutStringProp(Item.Get(), u"<p>Intro</p>", ItemPropDescription);
    LvComPtr<IDispatch> Container;
    ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
    PutStringProp(LvOwnItemOf(Container.Get()), u"C:\\s\\Page_files", ItemPropName);
    Container.Reset();
    LvComPtr<IGatewayHandler> Gateway;
    Gateway.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Gateway.Get(), nullptr);
    {
        UploadHelper Helper(Gateway.Get(), Item.Get(), 3, true);
        CEnumObj* Parts = Item->GetContentsOwnerList();
        ASSERT_NE(Parts, nullptr);
        // The list follows the order of the owner list, so the expected text below names A before
        // B.
        CItemObj* A = Parts->FirstLive();
        ASSERT_NE(A, nullptr);
        CItemObj* B = Parts->NextLive(A);
        ASSERT_NE(B, nullptr);
        // A title with markup in it; a part without a title shows its
        // handle. (Unbound, the parts have no address: their links are
        // empty.)
        PutText(A, &IItemObj::put_Handle, u"File-7");
        // Holds the four characters that must be replaced: both angle brackets, the quote and the
        // ampersand. Left as they are, they would become part of the page.
        PutStringProp(A, u"<script>alert(\"1\") & more</script>", ItemPropTitle);
        PutText(B, &IItemObj::put_Handle, u"File-8");
        // An empty title counts as none, so File-8 appears both in the anchor's name and as the
        // text shown.
        PutStringProp(B, u"", ItemPropTitle);
        EXPECT_EQ(LvAddSourceObjectList(Item.Get()), S_OK);
        WString Text;
        GetStringProp(Item.Get(), ItemPropDescription, Text);
        std::u16string Got = Text.IsEmpty() ? u"" : Text.GetText();
        std::u16string Want = u"<p>Intro</p><HR>"
                              u"<A NAME=LVClientSourceObject_File-7 HREF=\"\">"
                              u"/&lt;script&gt;alert(&quot;1&quot;) &amp; more&lt;/script&gt;</A><P>\r\n"
                              u"<A NAME=LVClientSourceObject_File-8 HREF=\"\">/File-8</A><P>\r\n";
        // Compared as narrow strings so that a failure prints readable text; both sides are plain
        // ASCII.
        EXPECT_EQ(std::string(Got.begin(), Got.end()), std::string(Want.begin(), Want.end()));
    }
    // Without parts the description stays.
    LvComPtr<CItemObj> Lone = LvComPtr_Make<CItemObj>();
    Lone->put_TypeNum(3);
    PutStringProp(Lone.Get(), u"kept", ItemPropDescription);
    // S_FALSE says that there was nothing to list.
    EXPECT_EQ(LvAddSourceObjectList(Lone.Get()), S_FALSE);
}

TEST_F(CompoundUploadTest, TheSelectionGivesEachKindOfUploadItsHelper)
{
    CreateDirectoryW(u"C:\\h", NULL);
    CreateDirectoryW(u"C:\\h\\Page_files", NULL);
    WriteLocal(u"C:\\h\\Page.htm", "<html></html>");
    // One value for each class of helper the selection can give, and None for no helper.
    enum Made { None, Plain, V4, Linked, Alt };
    const struct {
        const char* Name;
        // The kind asked of the selection, not the type of the item, which stays 3 in every row.
        // Kind 5 gets no helper even with both a content file and a container.
        LONG Kind;
        DWORD Options;
        bool Content;
        bool Container;
        Made Want;
    } Cases[] = {
        {"nothing to send", 3, 0, false, false, None},
        {"a content file", 3, 0, true, false, Plain},
        {"a version with a content file", 4, 0, true, false, Plain},
        {"another kind", 5, 0, true, true, None},
        // The parts of the owner list, new ones, without a contents list.
        {"new parts of the owner list", 3, 0x4000 | 0x2000000, false, false, V4},
        {"new parts with a contents list", 3, 0x4000 | 0x2000000 | 0x2000, true, false, Plain},
        {"a compound container", 3, 0, true, true, Alt},
        {"a compound container on an old server", 3, 0x4000000, true, true, Linked},
    };
    // Logged in: the handler knows the server's version.
    StartWith("demo.json");
    // The fixture's own handler, usable here only because StartWith has logged it in.
    IGatewayHandler* Gateway = Handler.Get();
    for (const auto& Case : Cases) {
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
        Item->put_TypeNum(3);
        PutStringProp(Item.Get(), u"C:\\h\\Page.htm", ItemPropName);
        if (Case.Content) {
            LvVariant Content;
            Content.Value.vt = VT_BSTR;
            Content.Value.bstrVal = SysAllocString(u"C:\\h\\Page.htm");
            EXPECT_EQ(Item->put_Contents(Content.Value), S_OK);
        }
        if (Case.Container) {
            LvComPtr<IDispatch> Container;
            ASSERT_EQ(Item->get_CompoundContainer(Container.Put()), S_OK);
            PutStringProp(LvOwnItemOf(Container.Get()), u"C:\\h\\Page_files", ItemPropName);
        }
        // Assigned and not added, and done last: whatever options put_Contents and the container
        // set are replaced, so the selection sees exactly those of the row. That is why the row
        // with a contents list names 0x2000 itself.
        Item->m_options = Case.Options;
        UploadHelper* Helper = NULL;
        LONG Status = 0;
        // Having no helper to give is no error: the result is S_OK and Helper stays NULL.
        EXPECT_EQ(LvChooseUploadHelper(Item.Get(), Gateway, Case.Kind, &Helper, &Status), S_OK) << Case.Name;
        // typeid compares the exact class behind the pointer, so a derived helper is not taken for
        // the plain UploadHelper. The -1 matches no row and makes an unexpected class fail the
        // test.
        Made Got = Helper == NULL                                            ? None
                   : typeid(*Helper) == typeid(CompoundUploadHelperV4)       ? V4
                   : typeid(*Helper) == typeid(LinkedFileUploadHelper)       ? Linked
                   : typeid(*Helper) == typeid(AltCompoundUploadHelper)      ? Alt
                   : typeid(*Helper) == typeid(UploadHelper)                 ? Plain
                                                                             : (Made)-1;
        EXPECT_EQ(Got, Case.Want) << Case.Name;
        // The helper belongs to the caller. It is deleted while its item still exists; for the
        // rows without a helper, deleting NULL does nothing.
        delete Helper;
    }
}

TEST_F(CompoundUploadTest, APlugInNamedByACompoundItemRunsOnlyWhenTheMachineAllowsIt)
{
    StartWith("demo.json");
    RegisterPlugInDouble();
    const std::string Rewritten = "<html><body><p>Harbour</p><img src=\"one.gif\"><IMG SRC=\"two.gif\">"
                                  "<img src=\"http://elsewhere/x.gif\"></body></html>";
    const std::string FirstRan = "First Created\r\n"
                                 "First Init compound={compound} status=0 handle=0 file=present named=-\r\n"
                                 "First Run options=I4:0 status=0\r\n"
                                 "First Released\r\n";
    const struct {
        const char* Case;
        DWORD Options;
        // The arrays behind these lists live as long as Cases, because the rows are initialised
        // directly in braces.
        std::initializer_list<const WCHAR*> Allowed;
        const WCHAR* PlugIn;
        std::string Answers;
        HRESULT Result;
        LONG Status;
        bool Compound;
        bool Ran;
        // The page as stored; NULL: not looked at.
        const std::string* Stored;
    } Cases[] = {
        // Off the list: skipped as though none were named, the page goes up
        // with its links rewritten.
        {"compound, not on the list", 0, {}, FirstPlugIn, "", S_OK, 0, true, false, &Rewritten},
        // On the list: it runs told that the item goes as a compound, and
        // its pre-processing stands for the library's own.
        {"compound, on the list", 0, {FirstPlugIn}, FirstPlugIn, "", S_OK, 0, true, true, &Page},
        {"compound, on the list, nothing to do", 0, {FirstPlugIn}, FirstPlugIn, "First Run 5\n", S_OK, 0, true, true,
         &Rewritten},
        {"compound, allowed but not installed", 0, {AbsentPlugIn}, AbsentPlugIn, "", S_FALSE, LVOSTR_E_PLUGIN, true,
         false, NULL},
        // The linked-file helper of old servers asks the same list, and its
        // item does not go as a compound.
        {"linked files, not on the list", 0x4000000, {}, FirstPlugIn, "", S_OK, 0, false, false, NULL},
        {"linked files, on the list", 0x4000000, {FirstPlugIn}, FirstPlugIn, "", S_OK, 0, false, true, NULL},
        {"linked files, allowed but not installed", 0x4000000, {AbsentPlugIn}, AbsentPlugIn, "", S_FALSE,
         LVOSTR_E_PLUGIN, false, false, NULL},
    };
    for (const auto& Case : Cases) {
        // Each round starts from a fresh page, whatever the round before did to the files.
        WritePage();
        AllowPlugIns(Case.Allowed);
        AnswerPlugIns(Case.Answers);
        IItemObj* Item = NewPage(u"C:\\w\\Report_files");
        // Given after NewPage has set its own options; a row with 0 keeps those.
        if (Case.Options != 0) {
            ASSERT_EQ(Item->put_Options((LONG)(0x80000000 | Case.Options)), S_OK);
        }
        NamePlugIn(Item, u"LVClient LvTaskPreprocessorProgID", Case.PlugIn);
        // Captures only the upload's messages. It has to be ended before the next round starts
        // another capture, so the check in between is an EXPECT, which does not leave the test.
        testing::internal::CaptureStderr();
        LONG Status = 99;
        EXPECT_EQ(Item->LVUpload(&Status), Case.Result) << Case.Case;
        std::string Logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Status, Case.Status) << Case.Case;
        std::string Ran = FirstRan;
        // Ten is the length of "{compound}" with its braces.
        Ran.replace(Ran.find("{compound}"), 10, Case.Compound ? "1" : "0");
        EXPECT_EQ(PlugInLog(), Case.Ran ? Ran : "") << Case.Case;
        // A skip is logged just when an installed plug-in was named but is not on the list. An
        // allowed one that is not installed is a failed upload and not a skip. The names are
        // compared as pointers, which works because the rows use the constants themselves.
        EXPECT_EQ(SkipLogged(Logged, Case.PlugIn, u"LVClient LvTaskPreprocessorProgID"),
                  Case.PlugIn == FirstPlugIn && !Case.Ran)
            << Case.Case << Logged;
        LONG Handle = Number(Item, &IItemObj::get_HandleNum);
        // A failed upload must leave the item without a handle, so nothing was created on the
        // server for it.
        EXPECT_EQ(Handle > 0, Case.Result == S_OK) << Case.Case;
        if (Case.Stored != NULL && Handle > 0) {
            EXPECT_EQ(Stored("File-" + std::to_string(Handle), "open(r+'/content/'+i['versions'][-1]['handle']).read()"),
                      *Case.Stored)
                << Case.Case;
        }
    }
}

TEST_F(CompoundUploadTest, MailClientPropertiesAreTheXpNamesWithoutBlanks)
{
    // The name has to begin with "xp" in small letters, and those two letters alone are enough.
    // NULL and an empty name are allowed and answer false.
    const struct {
        const WCHAR* Name;
        bool Mail;
    } Cases[] = {
        {u"xps_0x00170003", true}, {u"xpFolder", true}, {u"xp", true},
        // A blank makes an attribute name, not a property of the client.
        {u"xp folder", false},     {u"x", false},       {u"Xps_1", false},
        {u"title", false},         {u"", false},        {NULL, false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(LvIsMailClientProp(Case.Name), Case.Mail)
            << (Case.Name != NULL ? std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name))
                                  : std::string("(none)"));

    // Removed from the item's record, the others stay.
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    Item->put_TypeNum(3);
    // The name to be kept stands between the two to be removed, so a removal that loses its place
    // after the first hit would show.
    for (const WCHAR* Name : {u"xps_0x00170003", u"keep_me", u"xpFolder"}) {
        LvVariant Named;
        LvVariant Value;
        Named.Value.vt = Value.Value.vt = VT_BSTR;
        Named.Value.bstrVal = SysAllocString(Name);
        Value.Value.bstrVal = SysAllocString(u"v");
        EXPECT_EQ(Item->put_Prop(Named.Value, Value.Value), S_OK);
    }
    // The result is the number of properties removed.
    EXPECT_EQ(LvRemoveMailClientProps(Item.Get()), 2);
    // 0 means that the name was found, anything else that it is missing.
    EXPECT_EQ(LvxInfo_HasNamedProp(Item->m_infoBlock, u"keep_me"), 0);
    EXPECT_NE(LvxInfo_HasNamedProp(Item->m_infoBlock, u"xpFolder"), 0);
    EXPECT_NE(LvxInfo_HasNamedProp(Item->m_infoBlock, u"xps_0x00170003"), 0);
}

// The part's pre-processed file is read back by the shared custom-text
// reader (the compound helpers' own copy preset the variant and so never
// found it); a text given by a setter arrives.
TEST(CompoundPartTextTest, ACustomTextIsReadBackAndASetterGetsTheWholeText)
{
    LvComPtr<CItemObj> Part = LvComPtr_Make<CItemObj>();
    Part->put_TypeNum(3);
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"C:\\w\\Report_files\\inner.htm");
    ASSERT_EQ(PutCustomProp(Part.Get(), 0, LvxTypeString, u"LVClient PreprocessedPath", Value.Get()), S_OK);
    // Cleared before reading back, so the text found below is the item's own copy and not the
    // caller's.
    Value.Reset();
    EXPECT_TRUE(LvCustomText(Part.Get(), u"LVClient PreprocessedPath") == u"C:\\w\\Report_files\\inner.htm");
    // A text that was never set reads as empty, so a caller need not handle an error.
    EXPECT_TRUE(LvCustomText(Part.Get(), u"LVClient Absent").empty());

    // Setter and getter are passed as member pointers; the helpers do the BSTR handling around
    // them, and the path must come back whole.
    EXPECT_EQ(LvPutItemText(Part.Get(), &CItemObj::put_Name, u"C:\\w\\inner.htm"), S_OK);
    EXPECT_TRUE(LvItemText(Part.Get(), &CItemObj::get_Name) == u"C:\\w\\inner.htm");
}

}  // namespace
