// Item objects of ITEMCAT against the emulated server while plvmrxd serves
// the same repository on the real mount: a delete, lock and unlock made
// through item objects alone, and the mounted drive learning of each at
// once through the item-change control sent to the item's file.
#include "itemnotices.h"
#include "itemobj.h"

#include "items/tests/gatewaylogin.h"
#include "support/tests/nameddispatch.h"
#include "tests/driver/tests/mountwritetest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace {

// The Server object of alice's map: its network name, her handle number
// and the Home share.
class MapServer : public NamedDispatch<IID_IServer> {
public:
    explicit MapServer(LONG userHandle)
        : NamedDispatch({u"LumavaultAddress", u"UserHandle", u"Name", u"Options", u"FolderType", u"FolderHandle",
                         u"UserName"}),
          m_userHandle(userHandle)
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS&, VARIANT* result) override
    {
        if (flags & DISPATCH_PROPERTYPUT)
            return S_OK;
        VariantInit(result);
        if (name == u"LumavaultAddress" || name == u"Name" || name == u"UserName") {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(name == u"Name" ? u"srv" : name == u"UserName" ? u"alice" : u"");
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = name == u"UserHandle" ? m_userHandle : 0;
        return S_OK;
    }

private:
    LONG m_userHandle;
};

class ItemOperationsTest : public MountWriteTest {
protected:
    // The item-change control updates the driver's cached entries.
    void SetParameters() override { SetParameter(u"DirectoryCacheLevel", 3); }

    void SetUp() override
    {
        MountWriteTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* Module : {"msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "ITEMCAT.DLL"}) {
            int Status = -1;
            std::string Out = PlvTest_RunProgram({PLV_REGSVR, Module}, &Status, {}, -1, -1, true);
            ASSERT_EQ(Status, 0) << Out;
        }
        Handler = GatewayLogin_NewHandler();
        ASSERT_NE(Handler, nullptr);
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
        BSTR User = SysAllocString(u"alice"), Password = SysAllocString(u"pw");
        BSTR Address = SysAllocString(std::u16string(Url.begin(), Url.end()).c_str());
        LONG Status = 99;
        if (Handler->InitiateUserAuth(User, Password, Address, NULL, &Status) == S_OK)
            Handler->AwaitCompletion(&Status);
        SysFreeString(User);
        SysFreeString(Password);
        SysFreeString(Address);
        ASSERT_EQ(Status, 0);
    }
    void TearDown() override
    {
        if (Handler != nullptr)
            Handler->Release();
        CoFreeUnusedLibraries();
        MountWriteTest::TearDown();
    }

    // The mount's inode numbers are the items' handle numbers with their
    // type numbers in the high half.
    LONG HandleOf(const std::string& below)
    {
        struct stat St;
        EXPECT_EQ(stat((Home + "/" + below).c_str(), &St), 0) << below;
        return (LONG)(St.st_ino & 0xFFFFFFFF);
    }
    std::set<std::string> Listed(const std::string& folder)
    {
        std::set<std::string> Names;
        DIR* D = opendir((Home + "/" + folder).c_str());
        if (D == nullptr)
            return Names;
        while (dirent* E = readdir(D))
            Names.insert(E->d_name);
        closedir(D);
        return Names;
    }
    // A document of Docs as ITEMCAT makes it for its callers, bound to
    // alice's handler and her map.
    IItemObj* Document(const std::string& name)
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        IItemObj* Item = nullptr;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Item), S_OK);
        if (Item == nullptr)
            return nullptr;
        Item->put_TypeNum(3);
        Item->put_HandleNum(HandleOf("Docs/" + name));
        Item->put_Parent(HandleOf("Docs"));
        Item->put_ParentTypeNum(2);
        std::u16string Title(name.begin(), name.end());
        BSTR Text = SysAllocString(Title.c_str());
        Item->put_Title(Text);
        SysFreeString(Text);
        Item->put_LVGatewayMode(0xCE | 0x1 | 0x10000);
        Item->AttachGateway(Handler, VARIANT_TRUE);
        auto* Map = new MapServer(5);
        Item->AttachServerMap(Map, VARIANT_TRUE);
        Map->Release();
        return Item;
    }

    IGatewayHandler* Handler = nullptr;
};

TEST_F(ItemOperationsTest, ADeletedDocumentLeavesTheDrivesListingAtOnce)
{
    ASSERT_EQ(Listed("Docs").count("Old.txt"), 1u);
    IItemObj* Old = Document("Old.txt");
    ASSERT_NE(Old, nullptr);
    LONG Status = 99;
    ASSERT_EQ(Old->LVDelete(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    Old->Release();
    // Long before the folder's cached listing would expire.
    std::set<std::string> Names = Listed("Docs");
    EXPECT_EQ(Names.count("Old.txt"), 0u);
    EXPECT_EQ(Names.count("Letter.txt"), 1u);
    EXPECT_EQ(ServerItem("Docs/Old.txt", ""), "");
}

TEST_F(ItemOperationsTest, TheDriveTakesTheRecordsOfALockAndAnUnlock)
{
    IItemObj* Letter = Document("Letter.txt");
    ASSERT_NE(Letter, nullptr);
    LONG Status = 99;
    ASSERT_EQ(Letter->LVLock(1, &Status), S_OK) << Status;
    ASSERT_EQ(Letter->LVLock(0, &Status), S_OK) << Status;
    Letter->Release();

    // The same records, sent by this program to the file: the driver
    // answers each.
    auto* Item = new CItemObj;
    Item->put_TypeNum(3);
    Item->put_HandleNum(HandleOf("Docs/Letter.txt"));
    Item->put_Parent(HandleOf("Docs"));
    Item->put_ParentTypeNum(2);
    BSTR Title = SysAllocString(u"Letter.txt");
    Item->put_Title(Title);
    SysFreeString(Title);
    auto* Map = new MapServer(5);
    Item->AttachServerMap(Map, VARIANT_TRUE);
    Map->Release();
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, true), S_OK);
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, false), S_OK);
    // A file the drive does not have is not found by its id.
    Item->put_HandleNum(987654);
    EXPECT_EQ(LvNotifyRedirectorOfItemChange(Item, ItemChangeLock, true), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Item->Release();
}

}  // namespace
