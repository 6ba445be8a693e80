// The check-in helper automation object of PLVSHEXT.DLL on the real drive:
// its refusals out of order, the objects it makes on first use, and the
// default-properties side file it writes for a destination folder and
// removes again afterwards.
#include "offlinedrive.h"

#include "plvshext.h"

#include <filesystem>

namespace {

// Drives the IFileCheckinHelper of PLVSHEXT.DLL in this process, through its interface pointer,
// against the offline server's drive. SetUp registers the DLL, logs the map on and only then
// creates the helper, so a test starts with a fresh object that has no destination yet. One test
// checks the error codes of calls made too early or with wrong arguments; the other follows a file
// on disk from Preprocess to Postprocess.
class CheckinHelperTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the drive is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PLVSHEXT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
        ASSERT_EQ(CoCreateInstance(CLSID_PLVShellExtension, NULL, CLSCTX_INPROC_SERVER, IID_IFileCheckinHelper,
                                   Helper.PutVoid()),
                  S_OK);
    }
    void TearDown() override
    {
        // The helper goes before the base class takes the drive down; the member's own destructor
        // would run only after TearDown.
        Helper.Reset();
        OfflineDriveTest::TearDown();
    }
    LvComPtr<IFileCheckinHelper> Helper;
};

// Automation passes an omitted optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND, so this
// value means "called without flags".
VARIANT Missing()
{
    VARIANT V = {};
    V.vt = VT_ERROR;
    V.scode = DISP_E_PARAMNOTFOUND;
    return V;
}

TEST_F(CheckinHelperTest, OutOfOrderCallsAreRefusedAndFirstUseMakesTheObjects)
{
    LONG Result = 0;
    EXPECT_EQ(Helper->Postprocess(Missing(), &Result), E_UNEXPECTED);
    LvComPtr<IDispatch> First, Again;
    ASSERT_EQ(Helper->get_DestinationObject(First.Put()), S_OK);
    ASSERT_EQ(Helper->get_DestinationObject(Again.Put()), S_OK);
    // Equal pointers show that the second call returned the object made by the first.
    EXPECT_EQ(First.Get(), Again.Get());
    LvComPtr<IItemObj> Destination;
    ASSERT_EQ(First.As(IID_IItemObj, &Destination), S_OK);
    LONG Type = 0;
    Destination->get_TypeNum(&Type);
    EXPECT_EQ(Type, 2);
    // A destination alone has nothing to check in.
    EXPECT_EQ(Helper->Preprocess(Missing(), &Result), E_UNEXPECTED);
    // The helper's state is the same as in the call above, so E_INVALIDARG instead of E_UNEXPECTED
    // shows that the argument's type is checked before the state.
    VARIANT Text = {};
    Text.vt = VT_BSTR;
    EXPECT_EQ(Helper->Preprocess(Text, &Result), E_INVALIDARG);
    EXPECT_EQ(Helper->put_EnumObject(NULL), E_INVALIDARG);
    // Its type information answers script callers.
    LvComPtr<ITypeInfo> Info;
    EXPECT_EQ(Helper->GetTypeInfo(1, 0, Info.Put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(Helper->GetTypeInfo(0, 0, Info.Put()), S_OK);
}

TEST_F(CheckinHelperTest, TheDefaultsSideFileLivesFromPreprocessToPostprocess)
{
    LvComPtr<IDispatch> Made;
    ASSERT_EQ(Helper->get_DestinationObject(Made.Put()), S_OK);
    LvComPtr<IItemObj> Destination;
    ASSERT_EQ(Made.As(IID_IItemObj, &Destination), S_OK);
    LvBstr Folder(u"\\\\PLV@srv\\Home\\Projects");
    Destination->put_Name(Folder.Get());
    LvComPtr<IDispatch> Defaults;
    // With this object requested, Preprocess has work to do; with a destination alone it refuses,
    // as the test above shows.
    ASSERT_EQ(Helper->get_DefaultPropsFileObject(Defaults.Put()), S_OK);
    // Starts at -1 so that the 0 checked below must have been written by Preprocess.
    LONG Result = -1;
    ASSERT_EQ(Helper->Preprocess(Missing(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    WCHAR Temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, Temp);
    std::string Handle = ItemValue("Projects", "i['handle']");
    // ItemValue prints a list, such as ['Collection-10']. The text starts at index 2 and the
    // closing quote is at 15, so 15 - 2 = 13 characters are kept: Collection-10.
    Handle = Handle.substr(2, Handle.find('\'', 2) - 2);
    // GetTempPathW ends its path with a backslash, so none is added before LVDrive.
    std::u16string SideFile = std::u16string(Temp) + u"LVDrive\\srv\\" + std::u16string(Handle.begin(), Handle.end()) +
                              u".props\\DefaultProps.File";
    EXPECT_NE(GetFileAttributesW(SideFile.c_str()), INVALID_FILE_ATTRIBUTES);
    VARIANT Cancelled = {};
    Cancelled.vt = VT_I4;
    Cancelled.lVal = PLVFILECHECKINHELPER_POSTPFLAG_OP_CANCELED;
    EXPECT_EQ(Helper->Postprocess(Cancelled, &Result), S_OK);
    EXPECT_EQ(GetFileAttributesW(SideFile.c_str()), INVALID_FILE_ATTRIBUTES);
    // Cutting at the last backslash leaves the path of the .props folder, which GetFileAttributesW
    // looks up just as it does a file.
    SideFile.resize(SideFile.rfind(u'\\'));
    EXPECT_EQ(GetFileAttributesW(SideFile.c_str()), INVALID_FILE_ATTRIBUTES) << "the .props folder is gone too";
}

}  // namespace
