// The CGI listing end to end: a collection listed through the server's
// View page (read by the HTML filter) and listed by XML gives the same
// records, both equal to the repository.
#include "clienttesting.h"
#include "handlertesting.h"
#include "gateway/base/lvostatus.h"
#include "uploadtesting.h"

#include "xml/tests/xmltest.h"

#include <sstream>

namespace {

const WCHAR ListFile[] = u"C:\\list.dat";

class HandlerViewTest : public GatewayHandlerTest {
protected:
    // The folder's listing by the handler into the list file, dumped.
    std::string Listed(LONG number)
    {
        DeleteFileW(ListFile);
        LONG Status = 99;
        EXPECT_EQ(Handler->OpenCollection(number, &Status), S_OK);
        LONG Error = 0;
        Handler->GetLastError(&Error);
        EXPECT_EQ(Status, 0) << Error << " " << RequestLines().back();
        std::string Bytes = ReadLocal(ListFile);
        return Xml_DumpList((const BYTE*)Bytes.data(), (DWORD)Bytes.size());
    }
};

TEST_F(HandlerViewTest, ACollectionListedByItsViewPageAndByXmlEqualsTheRepository)
{
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(Handler->put_LVItemListFile(TestBstr(std::u16string(ListFile))), S_OK);
    std::string Repository = Root() + "/repository";
    std::istringstream Folders(ListingPeer({"folders", Repository}));
    std::string Folder;
    int Collections = 0;
    while (std::getline(Folders, Folder)) {
        // The collections below the root: OpenCollection lists collections.
        if (Folder == "Collection-1" || Folder.rfind("Collection-", 0) != 0)
            continue;
        LONG Number = std::stol(Folder.substr(Folder.find('-') + 1));
        SCOPED_TRACE(Folder);
        std::string Expected = ListingPeer({"expect", Repository, Folder});
        UseXmlInterface(false);
        EXPECT_EQ(Listed(Number), Expected) << Folder;
        EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/View/" + Folder + " HTTP/1.1");
        UseXmlInterface(true);
        EXPECT_EQ(Listed(Number), Expected) << Folder;
        EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/" + Folder + " HTTP/1.1");
        Collections++;
    }
    EXPECT_GE(Collections, 2);
}

}  // namespace

namespace {

TEST_F(HandlerViewTest, TheRootListedByTheCgiBasesPageEqualsItsXmlListing)
{
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(Handler->put_LVItemListFile(TestBstr(std::u16string(ListFile))), S_OK);
    UseXmlInterface(false);
    std::string ByPage = Listed(0);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/ HTTP/1.1");
    UseXmlInterface(true);
    std::string ByXml = Listed(0);
    EXPECT_EQ(ByPage, ByXml);
    // The server's record, then the root's members.
    EXPECT_EQ(ByPage.rfind("Server||0|-|-\n", 0), 0u) << ByPage;
    EXPECT_NE(ByPage.find("Collection-10|Projects|"), std::string::npos) << ByPage;
}

}  // namespace
