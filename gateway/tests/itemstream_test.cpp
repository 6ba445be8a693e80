// A file body's content replaced in the item library's file stream, which
// answers the id shared by all file streams but is not the gateway's class:
// the body writes it as an IStream, and the stream writes the file when it
// is closed.
#include "gateway/http/contentdata.h"

#include "items/memorystreamonfile.h"
#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/filestream.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>

namespace {

class ItemStreamTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        CreateDirectoryW(u"C:\\files", NULL);
    }
    std::string Get(const std::string& Name) const
    {
        std::ifstream In(Root() + "/C/files/" + Name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    }
};

TEST_F(ItemStreamTest, TheFileBodyWritesTheItemLibrarysStreamAsAStream)
{
    std::ofstream(Root() + "/C/files/body.dat", std::ios::binary) << "the first content, longer";
    CHttpMessageHeader Owner;
    CHttpContentDataFile Body(&Owner, FALSE, u"C:\\files\\received.dat");
    LvComPtr<items::CMemoryStreamOnFile> Theirs = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_EQ(Theirs->Open(u"C:\\files\\body.dat", items::StreamFileRead | items::StreamFileWrite), S_OK);
    LvComPtr<IUnknown> Own;
    EXPECT_EQ(Theirs->QueryInterface(SupportStreamOwnIid(), Own.PutVoid()), E_NOINTERFACE);
    ASSERT_EQ(Body.ReplaceContent(Theirs.Get(), "replaced", 8), S_OK);
    EXPECT_EQ(Body.GetSize(), 8u);
    EXPECT_EQ(Get("body.dat"), "the first content, longer") << "written when the stream closes";
    EXPECT_EQ(Theirs->Close(), S_OK);
    EXPECT_EQ(Get("body.dat"), "replaced");
    Theirs.Reset();

    // A stream opened for reading refuses, and the file stays.
    LvComPtr<items::CMemoryStreamOnFile> ReadOnly = LvComPtr_Make<items::CMemoryStreamOnFile>();
    ASSERT_EQ(ReadOnly->Open(u"C:\\files\\body.dat", 0), S_OK);
    EXPECT_EQ(Body.ReplaceContent(ReadOnly.Get(), "refused", 7), STG_E_ACCESSDENIED);
    EXPECT_EQ(ReadOnly->Close(), S_OK);
    ReadOnly.Reset();
    EXPECT_EQ(Get("body.dat"), "replaced");
}

}  // namespace
