// The handler's object operations as another program drives them: the
// handler made by its ProgID renames, copies, moves and deletes documents
// and sets and removes properties on the emulated server, by the XML
// interface and by the forms; each step is read back from the repository
// and the request log.
#include "handlertesting.h"
#include "gateway/content/itemlibrary.h"
#include "itemprobe.h"
#include "gateway/base/lvostatus.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// Each test starts logged in and relies on the seeded items: File-20 "Plan.txt" and File-21
// "Budget.csv", both in Collection-11, with Collection-10 as the other folder to copy or move to.
class HandlerOpsTest : public GatewayHandlerTest {
protected:
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        // A failed assertion in SetUp keeps the test body from running, so no operation is tried
        // without a session.
        ASSERT_EQ(Login(), 0);
    }
    // The repository's first line for a handle (uploadcheck.py item):
    // "NAME in PARENT", or "missing".
    std::string Where(const std::string& handle) { return ItemLines(handle).substr(0, ItemLines(handle).find('\n')); }
    // Reads the repository on disk, not the server's replies, so an operation counts only once it
    // is stored. After the first line comes one indented line for each property.
    std::string ItemLines(const std::string& handle)
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py",
                                              "item", Root() + "/repository", handle},
                                             &Status, {}, -1, -1, true);
        // A handle that does not exist is no failure of the script: it prints "missing" and still
        // exits with 0.
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    // The operation's start: S_OK with Status 0, then its end awaited.
    // status is read after the call that fills it.
    LONG Finish(HRESULT started, const LONG& status)
    {
        // The reference matters because arguments are evaluated in no fixed order. Passed by
        // value, status could be copied as 99 before the Initiate call in the first argument has
        // written it.
        EXPECT_EQ(started, S_OK);
        EXPECT_EQ(status, 0);
        // A refused start has no end to wait for, so its status is returned in place of the
        // request's result.
        return started == S_OK ? Await() : status;
    }
    LONG ReplyHandle()
    {
        LONG Value = -1;
        // Value starts at -1, so a getter that wrote nothing is not mistaken for one that reported
        // handle 0.
        EXPECT_EQ(Handler->get_LVHandle(&Value), S_OK);
        return Value;
    }
};

TEST_F(HandlerOpsTest, ADocumentIsRenamedCopiedMovedAndDeletedByTheXmlInterface)
{
    LONG Status = 99;
    TestBstr Title(u"Plan (final).txt");
    // The first two NULLs stand where HandlesComeFromTheServerAddress passes an address and a
    // token; without them the session from SetUp is used.
    EXPECT_EQ(Finish(Handler->InitiateRename(OBJTYPE_DOCUMENT, 20, Title, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1");
    EXPECT_EQ(Where("File-20"), "\"Plan (final).txt\" in Collection-11");
    EXPECT_EQ(ReplyHandle(), 20);

    // The object comes first, then the destination: File-20 into Collection-10.
    EXPECT_EQ(Finish(Handler->InitiateCopy(OBJTYPE_DOCUMENT, 20, 10, NULL, NULL, NULL, &Status), Status), 0);
    std::string Sent = Requests().back();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/COPY/File-20 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("\r\nDESTINATION: Collection-10\r\n"), std::string::npos) << Sent;
    // The lines every request carries.
    for (const std::string& Line : {"Host: 127.0.0.1:" + std::to_string(Server.Port()), std::string("Lumavault-Version: "),
                                    std::string("User-Agent: LvOstra/4.1"), std::string("Accept: */*, text/xml")})
        EXPECT_NE(Sent.find("\r\n" + Line), std::string::npos) << Line << "\n" << Sent;
    // The copy leaves the original in its folder, which the form interface does not do; see
    // WithoutTheXmlInterfaceTheFormsAreSent.
    EXPECT_EQ(Where("File-20"), "\"Plan (final).txt\" in Collection-11");

    // The destination (10) is passed before the source (11), while the request names SOURCE first.
    // Swapping the two arguments would reverse the move.
    EXPECT_EQ(Finish(Handler->InitiateMove(OBJTYPE_DOCUMENT, 21, 10, 11, NULL, NULL, NULL, &Status), Status), 0);
    Sent = Requests().back();
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/MOVE/File-21 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("\r\nSOURCE: Collection-11\r\nDESTINATION: Collection-10\r\n"), std::string::npos) << Sent;
    EXPECT_EQ(Where("File-21"), "\"Budget.csv\" in Collection-10");

    // A single document is deleted by a plain GET even with the XML interface; the collection in
    // the form test goes by POST.
    EXPECT_EQ(Finish(Handler->InitiateDelete(OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Delete/File-20 HTTP/1.1");
    EXPECT_EQ(Where("File-20"), "missing");
}

TEST_F(HandlerOpsTest, PropertiesAreSetAndRemovedByName)
{
    LONG Status = 99;
    // Two lists of NUL-separated texts, each ended by an empty text.
    TestBstr Names(std::u16string(u"status\0summary\0link.related.target\0", 36));
    // The explicit length keeps the inner NULs: 6 + 11 + 8 = 25 characters, and the literal's own
    // NUL as the 26th is the empty text that ends the list.
    TestBstr Values(std::u16string(u"final\0Kurz & gut\0File-21\0", 26));
    // The count of 3 covers both lists, and names and values pair up by position: "status" gets
    // "final", and so on.
    EXPECT_EQ(Finish(Handler->InitiateSetProps(3, Names, Values, OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
                     Status),
              0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1");
    // "reviewer" was not sent; it comes from the seed and shows that setting some properties
    // leaves the others alone. The "&" is stored as itself, not as markup.
    EXPECT_EQ(ItemLines("File-20"), "\"Plan.txt\" in Collection-11\n"
                                    "  property \"link.related.target\"=\"File-21\"\n"
                                    "  property \"reviewer\"=\"bob\"\n"
                                    "  property \"status\"=\"final\"\n"
                                    "  property \"summary\"=\"Kurz & gut\"\n");

    LvVariant Object, PropNames;
    VARIANT NoValues, NoType;
    VariantInit(&NoValues);
    VariantInit(&NoType);
    Object.Value.vt = VT_BSTR;
    Object.Value.bstrVal = SysAllocString(u"File-20");
    PropNames.Value.vt = VT_BSTR;
    // These 16 characters are 7 + 9, each name with its NUL. SysAllocStringLen puts one more NUL
    // behind them.
    PropNames.Value.bstrVal = SysAllocStringLen(u"status\0reviewer\0", 16);
    // NoType stays empty, so the object is identified by the text "File-20" alone.
    EXPECT_EQ(
        Finish(Handler->InitiateRemoveProps(Object.Value, 2, PropNames.Value, NoValues, NoType, &Status), Status), 0);
    EXPECT_NE(LastBody().find("<remove>\r\n<prop>\r\n<status></status>\r\n<reviewer></reviewer>\r\n"),
              std::string::npos)
        << LastBody();
    // "status", set above, and the seeded "reviewer" are both gone; the two properties not named
    // remain.
    EXPECT_EQ(ItemLines("File-20"), "\"Plan.txt\" in Collection-11\n"
                                    "  property \"link.related.target\"=\"File-21\"\n"
                                    "  property \"summary\"=\"Kurz & gut\"\n");
}

// A server before 2.0 has no XML interface.
class HandlerFormOpsTest : public HandlerOpsTest {
protected:
    std::vector<std::string> ServerOptions() override { return {"--switches", "version=1.5"}; }
};

TEST_F(HandlerFormOpsTest, WithoutTheXmlInterfaceTheFormsAreSent)
{
    LONG Status = 99;
    EXPECT_EQ(Finish(Handler->InitiateCopy(OBJTYPE_DOCUMENT, 20, 10, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyLocation/File-20 HTTP/1.1");
    EXPECT_EQ(LastBody(), "parents=Collection-10&handle=File-20\r\n");
    // The form carries Collection-10 as the only parent, so File-20 itself now lies there and has
    // left Collection-11.
    EXPECT_EQ(Where("File-20"), "\"Plan.txt\" in Collection-10");
    // A move sends the same form as a copy. The old parent, 10, does not appear in the body, since
    // the new parent list replaces it.
    EXPECT_EQ(Finish(Handler->InitiateMove(OBJTYPE_DOCUMENT, 20, 11, 10, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(LastBody(), "parents=Collection-11&handle=File-20\r\n");
    EXPECT_EQ(Where("File-20"), "\"Plan.txt\" in Collection-11");
    // This also takes File-20, moved back just before, out of use for the rest of the test; what
    // follows names File-21.
    EXPECT_EQ(Finish(Handler->InitiateDelete(OBJTYPE_COLLECTION, 11, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplyDeleteAll HTTP/1.1");
    EXPECT_EQ(Where("Collection-11"), "missing");

    // Renaming and setting properties need the XML interface.
    size_t Sent = RequestLines().size();
    TestBstr Title(u"Other");
    // The refusal comes from the Initiate call itself, so there is nothing to await and the
    // request log must not grow.
    EXPECT_EQ(Handler->InitiateRename(OBJTYPE_DOCUMENT, 21, Title, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
    TestBstr Names(std::u16string(u"status\0", 7)), Values(std::u16string(u"x\0", 2));
    EXPECT_EQ(Handler->InitiateSetProps(1, Names, Values, OBJTYPE_DOCUMENT, 21, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerOpsTest, HandlesComeFromTheServerAddress)
{
    LONG Status = 99;
    // The session goes with the address, which names the server again.
    TestBstr Token(AuthToken());
    // The handle -3 tells the handler to look in the address, where each part follows a "?" of its
    // own: SOURCE and DESTINATION for a move, LVOBJECT for a delete.
    TestBstr Moved(ServerUrl() + "?SOURCE=Collection-11?DESTINATION=Collection-10");
    EXPECT_EQ(Finish(Handler->InitiateMove(OBJTYPE_DOCUMENT, 21, -3, -3, Moved, Token, NULL, &Status), Status), 0);
    EXPECT_NE(Requests().back().find("\r\nSOURCE: Collection-11\r\nDESTINATION: Collection-10\r\n"),
              std::string::npos)
        << Requests().back();
    EXPECT_EQ(Where("File-21"), "\"Budget.csv\" in Collection-10");
    TestBstr Deleted(ServerUrl() + "?LVOBJECT=File-21");
    // The type in the address wins over the argument: OBJTYPE_COLLECTION is passed, yet File-21 is
    // deleted as a document.
    EXPECT_EQ(Finish(Handler->InitiateDelete(OBJTYPE_COLLECTION, -3, Deleted, Token, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Delete/File-21 HTTP/1.1");
    EXPECT_EQ(Where("File-21"), "missing");
    // A handle the address does not hold sends nothing.
    size_t Sent = RequestLines().size();
    // The bare server address lacks LVOBJECT here, and DESTINATION in the copy below.
    EXPECT_EQ(Handler->InitiateDelete(OBJTYPE_DOCUMENT, -3, TestBstr(ServerUrl()), Token, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Handler->InitiateCopy(OBJTYPE_DOCUMENT, 20, -3, TestBstr(ServerUrl()), Token, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerOpsTest, ArgumentFaultsAndABusyHandlerStartNothing)
{
    LONG Status = 99;
    // An unknown object type is refused before the busy check.
    ASSERT_EQ(Handler->InitiateDelete(OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status), S_OK);
    // The delete of File-20 is still pending, so getting BADPARAM and not BUSY shows which check
    // comes first.
    EXPECT_EQ(Handler->InitiateDelete(OBJTYPE_UNKNOWN, 21, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    // These arguments are valid, so the call gets as far as the busy check.
    EXPECT_EQ(Handler->InitiateMove(OBJTYPE_DOCUMENT, 21, 10, 11, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BUSY);
    // The pending delete has to end before the calls below, which would otherwise be refused as
    // busy. Its result of 0 shows the refused calls did not disturb it.
    EXPECT_EQ(Await(), 0);
    EXPECT_EQ(Where("File-21"), "\"Budget.csv\" in Collection-11");

    // Nothing to set: no request, only the connection is taken over.
    size_t Sent = RequestLines().size();
    // With a count of 0 the lists may be NULL. Nothing runs, so there is no end to await.
    EXPECT_EQ(Handler->InitiateSetProps(0, NULL, NULL, OBJTYPE_DOCUMENT, 21, NULL, NULL, NULL, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    // Removing from the client root, or naming the object by something else, is refused.
    LvVariant Root, Names;
    VARIANT Empty;
    VariantInit(&Empty);
    Root.Value.vt = VT_BSTR;
    Root.Value.bstrVal = SysAllocString(u"Server");
    Names.Value.vt = VT_BSTR;
    Names.Value.bstrVal = SysAllocStringLen(u"status\0", 7);
    EXPECT_EQ(Handler->InitiateRemoveProps(Root.Value, 1, Names.Value, Empty, Empty, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    // Set again so that the check below can tell that a call failing with E_INVALIDARG does not
    // write the status, unlike the S_FALSE refusals.
    Status = 99;
    VARIANT Number;
    Number.vt = VT_I4;
    Number.lVal = 21;
    EXPECT_EQ(Handler->InitiateRemoveProps(Number, 1, Names.Value, Empty, Empty, &Status), E_INVALIDARG);
    EXPECT_EQ(Status, 99);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerOpsTest, ACopyEmptiesTheHandleList)
{
    TestBstr List(u"File-20,File-21");
    ASSERT_EQ(Handler->put_LVHandleList(List), S_OK);
    LONG Status = 99;
    // Even one that cannot start.
    EXPECT_EQ(Handler->InitiateCopy(OBJTYPE_DOCUMENT, 20, -3, TestBstr(ServerUrl()), NULL, NULL, &Status), S_FALSE);
    LvBstr Now;
    ASSERT_EQ(Handler->get_LVHandleList(Now.Put()), S_OK);
    // SysStringLen gives 0 for a NULL BSTR too, so either form of an empty list passes.
    EXPECT_EQ(SysStringLen(Now.Get()), 0u);
}

// An item in Collection-11 and, as its parents say, in other's folder.
LvComPtr<ItemProbe> ItemInTwoParents(int otherType, int otherNumber)
{
    LvComPtr<ItemProbe> Item = LvComPtr_Make<ItemProbe>();
    // Without this interface InitiateDisown answers E_POINTER, as it does for the plain probe in
    // DisowningTakesAnItemOutOfOneOfItsParents.
    Item->AlsoAnswer(IID_IItemObj);
    Item->SetNumber(u"TypeNum", 3);
    Item->SetNumber(u"HandleNum", 20);
    std::vector<IDispatch*> Parents;
    // Type 2 is a collection, so (2, 10) adds Collection-10 as the second parent. A number of 0
    // adds none and leaves Collection-11 alone.
    for (auto [Type, Number] : {std::pair<int, int>{2, 11}, {otherType, otherNumber}}) {
        if (Number == 0)
            continue;
        ItemProbe* Parent = new ItemProbe;
        Parent->SetNumber(u"TypeNum", Type);
        Parent->SetNumber(u"HandleNum", Number);
        Parents.push_back(Parent);
    }
    Item->SetEnumerated(Parents);
    // Gives up the references from new; the item's list must hold its own for the parents to live
    // on.
    for (IDispatch* Parent : Parents)
        Parent->Release();
    return Item;
}

TEST_F(HandlerOpsTest, DisowningTakesAnItemOutOfOneOfItsParents)
{
    LONG Status = 99;
    // An item with only the parent it leaves stays.
    LvComPtr<ItemProbe> Alone = ItemInTwoParents(2, 0);
    size_t Sent = RequestLines().size();
    // Leaving its only parent would leave the item nowhere, so the call is refused before a
    // request is sent.
    EXPECT_EQ(Handler->InitiateDisown(Alone.Get(), 11, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
    EXPECT_EQ(RequestLines().size(), Sent);
    Alone.Reset();
    // A server of version 5.0 or later deletes it from that parent alone.
    LvComPtr<ItemProbe> Shared = ItemInTwoParents(2, 10);
    EXPECT_EQ(Finish(Handler->InitiateDisown(Shared.Get(), 11, NULL, NULL, NULL, &Status), Status), 0);
    std::string Last = Requests().back();
    EXPECT_EQ(Last.rfind("GET /lvcgi/lv.py/Delete/File-20 HTTP/1.1\r\n", 0), 0u) << Last;
    // FROM is what limits the delete to one parent; the request line is that of an ordinary
    // delete.
    EXPECT_NE(Last.find("\r\nFROM: Collection-11\r\n"), std::string::npos) << Last;
    // The second parent exists only in the probe. In the repository File-20 lies in Collection-11
    // alone, so taking it out there removes it altogether.
    EXPECT_EQ(Where("File-20"), "missing");
    Shared.Reset();
    // Something that is no item object of the library is refused outright.
    LvComPtr<ItemProbe> Plain = LvComPtr_Make<ItemProbe>();
    EXPECT_EQ(Handler->InitiateDisown(Plain.Get(), 11, NULL, NULL, NULL, &Status), E_POINTER);
}

// A server before 5.0 cannot take an item out of one parent alone.
class HandlerV4OpsTest : public HandlerOpsTest {
protected:
    std::vector<std::string> ServerOptions() override { return {"--switches", "version=4.0"}; }
};

TEST_F(HandlerV4OpsTest, DisowningMovesTheItemToItsOtherParent)
{
    LONG Status = 99;
    TestBstr Token(AuthToken());
    // SOURCE beside LVOBJECT asks for a delete from that parent alone, which this server version
    // cannot do, so the handler refuses it without a request.
    TestBstr FromOne(ServerUrl() + "?LVOBJECT=File-20?SOURCE=Collection-11");
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Handler->InitiateDelete(OBJTYPE_DOCUMENT, -3, FromOne, Token, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(RequestLines().size(), Sent);

    LvComPtr<ItemProbe> Shared = ItemInTwoParents(2, 10);
    // The same call as against the newer server becomes a move here: from the parent being left,
    // 11, to the other one the item lists, 10.
    EXPECT_EQ(Finish(Handler->InitiateDisown(Shared.Get(), 11, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_NE(Requests().back().find("\r\nSOURCE: Collection-11\r\nDESTINATION: Collection-10\r\n"),
              std::string::npos)
        << Requests().back();
    EXPECT_EQ(Where("File-20"), "\"Plan.txt\" in Collection-10");
}

TEST_F(HandlerOpsTest, ACollectionIsCreatedInItsParent)
{
    LONG Status = 99;
    TestBstr Title(u"Tender"), Summary(u"Bids"), None(u"");
    EXPECT_EQ(Finish(Handler->InitiateCollectionCreate(10, Title, Summary, None, None, NULL, NULL, NULL, &Status),
                     Status),
              0);
    // The new collection's number is not known beforehand, so it is taken from the reply and used
    // to look the item up.
    LONG Made = ReplyHandle();
    ASSERT_NE(Made, 0);
    // Only the summary is stored as a property; the two empty texts passed after it leave none
    // behind.
    EXPECT_EQ(ItemLines("Collection-" + std::to_string(Made)),
              "\"Tender\" in Collection-10\n  property \"summary\"=\"Bids\"\n");
}

}  // namespace
