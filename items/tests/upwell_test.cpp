// The hand-over to the background uploader: with none running its double
// is started in a process of its own, and its window receives the item's
// persisted form, which holds no password; a running uploader is used as
// it is; a program that cannot be started leaves the job undelivered; an
// upload or a create in the uploader's gateway mode is handed over.
#include "items/itemfields.h"
#include "items/itemstatus.h"
#include "items/upwell.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Hands items to a double of the uploader in another process and checks what arrived there. Locate
// stores the command line that a job starts, with the records file as its argument; the double
// writes each job it receives to that file and Records reads it back. Persisted saves an item the
// way the tests expect it to be sent, so the two can be compared byte by byte. TearDown closes the
// double, since one left running would take the jobs of the next test.
class UpwellTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // The double is found by its window class because it belongs to another process; a test
        // that started none finds no window. SendMessageW returns only after WM_CLOSE has been
        // handled, so the double has acted on it before the base class cleans up.
        HWND Uploader = FindWindowW(UpwellWindowClass, NULL);
        if (Uploader != NULL)
            SendMessageW(Uploader, WM_CLOSE, 0, 0);
        PlvRootTest::TearDown();
    }
    // Writes the uploader's command line to the Location key. A program path with blanks needs its
    // quotes here, as arguments may follow it.
    void Locate(const std::u16string& command)
    {
        LVClientRegistryKey Location(u"Location");
        Location.SetString(command.c_str(), u"Upwell");
    }
    std::string Records() const { return PlvTest_ReadFile(Root() + "/records"); }
    static std::string Persisted(IUnknown* item)
    {
        LvComPtr<IPersistStream> Persist;
        EXPECT_EQ(item->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
        LvComPtr<IStream> Stream;
        // TRUE ties the memory block to the stream: it is freed with the last reference, so the
        // bytes are copied to Out while Stream still lives.
        CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
        // FALSE leaves the item's changed mark as it is, so that looking at the persisted form
        // does not alter the item.
        EXPECT_EQ(Persist->Save(Stream.Get(), FALSE), S_OK);
        Persist.Reset();
        HGLOBAL Memory = NULL;
        GetHGlobalFromStream(Stream.Get(), &Memory);
        STATSTG Stat = {};
        // The length comes from the stream, since the memory block can be larger than what was
        // written. STATFLAG_NONAME saves a name that would have to be freed.
        Stream->Stat(&Stat, STATFLAG_NONAME);
        std::string Out((const char*)GlobalLock(Memory), (size_t)Stat.cbSize.QuadPart);
        GlobalUnlock(Memory);
        return Out;
    }
};

TEST_F(UpwellTest, TheStartedUploaderReceivesTheItemWithoutItsPassword)
{
    // Widens the path character by character, which holds for ASCII only.
    std::u16string RecordPath(Root().begin(), Root().end());
    Locate(u"\"C:\\Program Files\\Pelam\\LVDrive\\Upwell.exe\" " + RecordPath + u"/records");
    // With an uploader already running the job would go to it, and the "started" line expected
    // below would be missing.
    ASSERT_EQ(FindWindowW(UpwellWindowClass, NULL), (HWND)NULL);
    TestItem User;
    User.OfType(14);
    User.Item->put_HandleNum(5);
    LvBstr Title(u"alice");
    User.Item->put_Title(Title.Get());
    ASSERT_EQ(PutStringProp(User.Item, u"s3cret-pw", 0x10000100), S_OK);
    std::string Expected = Persisted(static_cast<IItemObj*>(User.Item));

    LvUpwellJob Create(static_cast<IItemObj*>(User.Item), GetCurrentProcessId());
    ASSERT_EQ(Create.SendItem(true), S_OK);
    HWND Window = FindWindowW(UpwellWindowClass, NULL);
    ASSERT_NE(Window, (HWND)NULL);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    EXPECT_NE(Owner, GetCurrentProcessId()) << "the uploader runs in a process of its own";

    // A second job goes to the running uploader.
    LvUpwellJob Upload(static_cast<IItemObj*>(User.Item), 77);
    ASSERT_EQ(Upload.SendItem(false), S_OK);

    // A record is the number given to the job's constructor, the job kind, the byte count and the
    // item's bytes. SendItem(true) arrives as kind 4 and SendItem(false) as kind 3. A single
    // "started" shows that both jobs reached the same process.
    std::string Head = "started\n" + std::to_string(GetCurrentProcessId()) + " 4 " + std::to_string(Expected.size()) + "\n";
    std::string Second = "77 3 " + std::to_string(Expected.size()) + "\n";
    EXPECT_EQ(Records(), Head + Expected + Second + Expected);
    EXPECT_EQ(Records().find("s3cret-pw"), std::string::npos);
    // The persisted form may hold text in two-byte characters, so the 9 characters are also
    // searched for as their 18 bytes.
    std::u16string Wide = u"s3cret-pw";
    EXPECT_EQ(Records().find(std::string((const char*)Wide.data(), Wide.size() * 2)), std::string::npos);
}

TEST_F(UpwellTest, AnUploadOrACreateInTheUploadersModeIsHandedOverWithoutThePassword)
{
    std::u16string RecordPath(Root().begin(), Root().end());
    const std::u16string Double = u"\"C:\\Program Files\\Pelam\\LVDrive\\Upwell.exe\" " + RecordPath + u"/records";
    // The order of the rows matters. Once a double runs, jobs go to its window whatever Location
    // says, so the two rows that need a failed start come first.
    const struct {
        const char* Case;
        HRESULT (IItemObj::*Operation)(LONG*);
        WORD Type;
        bool Startable;
        HRESULT Result;
        LONG Status;
        int Job;
    } Cases[] = {
        // No uploader to start: the job is not delivered.
        {"an upload nobody takes", &IItemObj::LVUpload, 3, false, S_FALSE, LVOSTR_E_FAIL, 0},
        {"a create nobody takes", &IItemObj::LVCreate, 14, false, S_FALSE, LVOSTR_E_FAIL, 0},
        // The uploader started for the first, running for the second.
        {"an upload", &IItemObj::LVUpload, 3, true, S_OK, 0, 3},
        {"a create", &IItemObj::LVCreate, 14, true, S_OK, 0, 4},
    };
    // Grows over the cases because all of them share one records file. It stays empty through the
    // undelivered ones.
    std::string Expected;
    for (const auto& Case : Cases) {
        Locate(Case.Startable ? Double : u"C:\\Nowhere\\Upwell.exe");
        TestItem Item;
        Item.OfType(Case.Type);
        Item.Item->put_HandleNum(Case.Type == 3 ? 0 : 5);
        LvBstr Title(u"alice");
        Item.Item->put_Title(Title.Get());
        ASSERT_EQ(PutStringProp(Item.Item, u"s3cret-pw", 0x10000100), S_OK);
        // 0x1000 must be gone after the call and 0x1 must stay, so 0x1001 is expected to become
        // 0x1, even where the job was not delivered.
        ASSERT_EQ(Item.Item->put_LVGatewayMode(0x1000 | 0x1), S_OK);
        LONG Status = 99;
        EXPECT_EQ((static_cast<IItemObj*>(Item.Item)->*Case.Operation)(&Status), Case.Result) << Case.Case;
        EXPECT_EQ(Status, Case.Status) << Case.Case;
        // The mode bit goes before the item does, so the uploader does not
        // hand it on again.
        LONG Mode = 0;
        Item.Item->get_LVGatewayMode(&Mode);
        EXPECT_EQ(Mode, 0x1) << Case.Case;
        if (Case.Job != 0) {
            // Saved after the call, when the mode has already changed, because that is the state
            // the uploader received.
            std::string Persisted = UpwellTest::Persisted(static_cast<IItemObj*>(Item.Item));
            // Only the first delivered job starts the double, so "started" stands just before the
            // first record.
            Expected += (Expected.empty() ? "started\n" : "") + std::to_string(GetCurrentProcessId()) + " " +
                        std::to_string(Case.Job) + " " + std::to_string(Persisted.size()) + "\n" + Persisted;
        }
        EXPECT_EQ(Records(), Expected) << Case.Case;
    }
    EXPECT_EQ(Records().find("s3cret-pw"), std::string::npos);
    std::u16string Wide = u"s3cret-pw";
    EXPECT_EQ(Records().find(std::string((const char*)Wide.data(), Wide.size() * 2)), std::string::npos);
}

TEST_F(UpwellTest, AnUploaderThatCannotStartLeavesTheJobUndelivered)
{
    Locate(u"C:\\Nowhere\\Upwell.exe");
    TestItem Item;
    Item.OfType(3);
    LvUpwellJob Job(static_cast<IItemObj*>(Item.Item), 1);
    // The job itself reports E_UNEXPECTED. LVUpload and LVCreate answer the same situation with
    // S_FALSE and LVOSTR_E_FAIL in the status.
    EXPECT_EQ(Job.SendItem(false), E_UNEXPECTED);
    EXPECT_EQ(Job.Window, (HWND)NULL);
}

TEST(UpwellPaths, TheSeparatorIsAppendedOnceAndOnlyWhereItFits)
{
    // The 7 characters and the terminator fill all 8 places, so the separator does not fit and the
    // result is 0.
    WCHAR Buffer[8] = u"C:\\Prog";
    EXPECT_EQ(LvPathAppendSeparator(Buffer, 8, u'\\'), 0);
    WCHAR Room[16] = u"C:\\Prog";
    EXPECT_EQ(LvPathAppendSeparator(Room, 16, u'\\'), 1);
    EXPECT_EQ(std::u16string(Room), u"C:\\Prog\\");
    // A separator already at the end counts as success, and the text stays unchanged.
    EXPECT_EQ(LvPathAppendSeparator(Room, 16, u'\\'), 1);
    EXPECT_EQ(std::u16string(Room), u"C:\\Prog\\");
}

}  // namespace
