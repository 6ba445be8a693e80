// The parents cache file: its name, the structured storage it is (read
// back by an independent reader, python3-olefile), and the enumerator and
// child lists it gives back.
#include "items/parentsfile.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Saves an enumerator to a cache file, lists it with an outside reader, loads it back and deletes
// it, then checks the file name built for an item. Both tests run with the module-wide cache
// folder pointed at C:\Cache, which the fixture sets after the base SetUp and puts back before the
// base TearDown. Handle and HandleOf carry the handle text in and out of items as a BSTR.
class ParentsFileTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memcpy(m_saved, LvsupModuleCore.CacheFolder, sizeof m_saved);
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
        CreateDirectoryW(u"C:\\Cache", NULL);
    }
    void TearDown() override
    {
        memcpy(LvsupModuleCore.CacheFolder, m_saved, sizeof m_saved);
        PlvRootTest::TearDown();
    }
    static void Handle(CItemObj* Item, const WCHAR* Text)
    {
        LvBstr Value(Text);
        EXPECT_EQ(Item->put_Handle(Value.Get()), S_OK);
    }
    static std::u16string HandleOf(CItemObj* Item)
    {
        LvBstr Value;
        Item->get_Handle(Value.Put());
        return Value.Get() != NULL ? Value.Get() : u"";
    }

private:
    WCHAR m_saved[MAX_PATH];
};

TEST_F(ParentsFileTest, TheFileHoldsTheEnumeratorItsItemsAndTheirChildListsAndComesBack)
{
    LvComPtr<CEnumObj> Parents = LvComPtr_Make<CEnumObj>();
    Handle(Parents->NewItem(false), u"Collection-5");
    Handle(Parents->NewItem(false), u"Collection-77");
    const WCHAR* File = u"C:\\Cache\\1_Collection-5.parents";
    ASSERT_EQ(LvSaveParents(Parents.Get(), File), S_OK);
    // Lets go of the enumerator before the file is read, so the load below has to rebuild it from
    // the file.
    Parents.Reset();

    int Status = -1;
    std::string Listed = PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import olefile, sys\n"
         "f = olefile.OleFileIO(sys.argv[1])\n"
         "print(' '.join(sorted('/'.join(e) for e in f.listdir())))\n",
         Root() + "/C/Cache/1_Collection-5.parents"},
        &Status);
    ASSERT_EQ(Status, 0) << Listed;
    // Two items give five streams: one per handle, one per handle for its child list, and Enum1.
    // The script sorts the names, so their order here tells nothing of the order in the file.
    EXPECT_EQ(Listed, "Collection-5 Collection-5_children Collection-77 Collection-77_children Enum1\n");

    CEnumObj* Back = NULL;
    ASSERT_EQ(LvLoadParents(File, &Back), S_OK);
    ASSERT_NE(Back, nullptr);
    std::u16string Handles;
    for (CItemObj* Item = Back->FirstLive(); Item != NULL; Item = Back->NextLive(Item)) {
        Handles += HandleOf(Item) + u";";
        EXPECT_NE(Item->m_childList, nullptr);
    }
    EXPECT_EQ(Handles, u"Collection-5;Collection-77;");
    Back->Release();

    EXPECT_EQ(LvDeleteParentsFile(File), S_OK);
    EXPECT_EQ(LvDeleteParentsFile(File), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Back still holds the pointer released above, so the null check shows that a failed load
    // clears its output.
    EXPECT_TRUE(FAILED(LvLoadParents(File, &Back)));
    EXPECT_EQ(Back, nullptr);
}

TEST_F(ParentsFileTest, TheNameHasTheServerMapIdAndTheParentHandleInTheCacheFolder)
{
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    Item->m_serverMapId = 0x2A;
    LvBstr Parent(u"Collection-12");
    ASSERT_EQ(Item->put_ParentHandle(Parent.Get()), S_OK);
    WCHAR Name[TempNameChars];
    ASSERT_GT(LvParentsCacheFile(Item.Get(), Name), 0);
    // The map id is written in hexadecimal, 0x2A as 2A and not as 42.
    EXPECT_EQ(std::u16string(Name), u"C:\\Cache\\2A_Collection-12.parents");
}

}  // namespace
