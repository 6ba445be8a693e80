// The host's one-shot driver calls against a control device of the test's
// own: each record byte for byte (offsets written down here, not taken from
// the driver's records), what each call makes of the driver's answers, and
// the paged cache listing.
#include "reflector/k2udriver.h"
#include "reflector/k2uwindow.h"

#include "testing/ctldevice.h"
#include "testing/recordbytes.h"
#include "testing/plvtest.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr ULONG ReportChangeCode = 0x14A350;
constexpr ULONG CacheFsPathCode = 0x14A35C;
constexpr ULONG CacheControlCode = 0x142518;
constexpr ULONG GetParamCode = 0x142354;
constexpr ULONG QueryVisMapCode = 0x1425B4;

using Bytes = PlvTestBytes;

class DriverQueriesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        WCHAR Name[64];
        DWORD Chars = 64;
        ASSERT_TRUE(GetUserNameW(Name, &Chars));
        for (const WCHAR* C = Name; *C != 0; C++)
            UserKey.push_back((char)(*C >= u'a' && *C <= u'z' ? *C - 32 : *C));
        Host = std::make_unique<k2uWindow>();
    }
    void TearDown() override
    {
        Host.reset();
        Device.Stop();
        PlvRootTest::TearDown();
    }
    // The record with the user's key at the offset.
    Bytes Keyed(size_t size, size_t keyAt) const
    {
        Bytes B(size);
        B.Text(keyAt, UserKey);
        return B;
    }
    PlvTestControlDevice::Call OnlyCall()
    {
        auto Calls = Device.Calls();
        EXPECT_EQ(Calls.size(), 1u);
        Device.ClearCalls();
        return Calls.empty() ? PlvTestControlDevice::Call{0, "", 0} : Calls[0];
    }

    PlvTestControlDevice Device;
    std::string UserKey;
    std::unique_ptr<k2uWindow> Host;
};

TEST_F(DriverQueriesTest, ChangeReportsCarryTheUsersKeyAt32)
{
    // Without a record: the 96-byte reset of the interactive applications.
    EXPECT_EQ(Host->ReportChange(NULL), S_OK);
    auto Sent = OnlyCall();
    EXPECT_EQ(Sent.Code, ReportChangeCode);
    EXPECT_EQ(Sent.In, Keyed(96, 32).U32(0, 96).U32(4, 4).Data);
    EXPECT_EQ(Sent.OutLength, 0u);

    // The caller's record goes as it is, its length its own, the key put in.
    Bytes App(616);
    App.U32(0, 616).U32(4, 9).Wide(88, u"winword.exe");
    std::string Record = App.Data;
    EXPECT_EQ(Host->ReportChange((BYTE*)Record.data()), S_OK);
    EXPECT_EQ(OnlyCall().In, App.Text(32, UserKey).Data);

    // A record too short for the key is not sent; the driver's refusal
    // comes back as its Win32 error.
    Bytes Short(35);
    Short.U32(0, 35);
    EXPECT_EQ(Host->ReportChange((BYTE*)Short.Data.data()), E_INVALIDARG);
    EXPECT_TRUE(Device.Calls().empty());
    Device.Queue("", STATUS_ACCESS_DENIED);
    EXPECT_EQ(Host->ReportChange(NULL), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST_F(DriverQueriesTest, ParametersAndTheVisibilityStateAreReadFromTheirAnswers)
{
    // Parameter 63 without a name: 36 bytes; the value at 40 of 48.
    Device.Queue(Bytes(48).U32(32, 63).U32(40, 7).Data);
    ULONG Value = 0;
    EXPECT_EQ(Host->GetMrxParam(63, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 7u);
    auto Sent = OnlyCall();
    EXPECT_EQ(Sent.Code, GetParamCode);
    EXPECT_EQ(Sent.In, Keyed(36, 0).U32(32, 63).Data);
    EXPECT_EQ(Sent.OutLength, 48u);
    // A name follows the number at 36 with its NUL: 38 + 2 x its length.
    Device.Queue(Bytes(48).U32(40, 1).Data);
    EXPECT_EQ(Host->GetMrxParam(40, &Value, u".ppt"), S_OK);
    EXPECT_EQ(OnlyCall().In, Keyed(46, 0).U32(32, 40).Wide(36, u".ppt").Data);
    // A refused parameter leaves the value as it was.
    Value = 99;
    Device.Queue("", STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Host->GetMrxParam(5, &Value, NULL), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Value, 99u);
    Device.ClearCalls();

    // QUERYVISMAP: the selector with lookup flags 0x100014, the map handle
    // and the handle text; the answer's bits decide.
    struct Case {
        const char* What;
        NTSTATUS Status;
        std::string Answer;
        HRESULT Result;
    } Cases[] = {
        {"valid and listed", STATUS_SUCCESS, Bytes(4).U32(0, 0x10001).Data, 1},
        {"valid, not listed", STATUS_SUCCESS, Bytes(4).U32(0, 0x1).Data, 0},
        {"irrelevant", STATUS_SUCCESS, Bytes(4).Data, E_FAIL},
        {"not valid", STATUS_SUCCESS, Bytes(4).U32(0, 0x10000).Data, E_UNEXPECTED},
        {"refused", STATUS_ACCESS_DENIED, "", E_ACCESSDENIED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Device.Queue(C.Answer, C.Status);
        EXPECT_EQ(Host->QueryDriverState(0x1234, u"File-12"), C.Result);
        Sent = OnlyCall();
        EXPECT_EQ(Sent.Code, QueryVisMapCode);
        EXPECT_EQ(Sent.In, Keyed(62, 0).U32(36, 0x100014).U32(40, 0x1234).Wide(44, u"File-12").Data);
        EXPECT_EQ(Sent.OutLength, 4u);
    }
}

// The entry record of a cached object: the head of 88 bytes, then the
// object handle in UTF-8.
std::string EntryRecord(ULONG attributes, ULONG lockOwner, SHORT version, const std::string& handle)
{
    Bytes E(88 + handle.size() + 13);
    E.U16(0, (USHORT)E.Data.size()).U16(4, 3).U16(6, 2).U16(8, (USHORT)version);
    E.U64(16, 0x1111).U64(32, 0x3333).U64(40, 0x4444).U64(56, 5000);
    E.U32(72, attributes).U32(76, 21).U32(80, 22).U32(84, lockOwner).Text(88, handle);
    return E.Data;
}

TEST_F(DriverQueriesTest, CachePathRecordsTakeTheEntrysFieldsOnlyForFullChanges)
{
    struct Case {
        const char* What;
        ULONG Kind;
        std::string Entry;
        ULONG Flags;
        bool Fields;
        USHORT Version;
        ULONG LockOwner;
    } Cases[] = {
        {"kind 1", 1, EntryRecord(0, 0, 0, "File-12"), 0x80000001, true, 0, 0},
        {"kind 3 with a version", 3, EntryRecord(0, 0, 4, "File-12"), 0x80040001, true, 4, 0},
        {"locked by the sender", 1, EntryRecord(0, 77, 0, "File-12"), 0x80010001, true, 0, 77},
        {"locked by another", 1, EntryRecord(0, 78, 0, "File-12"), 0x80000001, true, 0, 78},
        {"hidden", 1, EntryRecord(0x4000000, 0, 0, "File-12"), 0x80020001, true, 0, 0},
        {"removed", 2, EntryRecord(0, 77, 4, "File-12"), 0x11, false, 0, 0},
        {"another kind", 5, EntryRecord(0, 77, 4, "File-12"), 0x1, false, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Host->CacheFsPath(9, 77, u"Collection-1\\Collection-5", u"Report.txt", (const BYTE*)C.Entry.data(),
                                     C.Kind),
                  S_OK);
        auto Sent = OnlyCall();
        EXPECT_EQ(Sent.Code, CacheFsPathCode);
        EXPECT_EQ(Sent.OutLength, 0u);
        Bytes Want = Keyed(444, 20);
        Want.U32(0, 444).U32(4, C.Flags).U32(16, 9).Wide(96, u"Collection-1\\Collection-5").Wide(256, u"File-12");
        Want.Wide(416, u"Report.txt");
        if (C.Fields) {
            Want.U16(52, 2).U16(54, 3).U16(58, C.Version).U32(60, 21).U32(64, 22).U32(68, C.LockOwner);
            Want.U64(72, 0x4444).U64(80, 0x3333).U64(88, 5000);
        }
        EXPECT_EQ(Sent.In, Want.Data);
    }

    // No entry and no text: the smallest record; without a device the
    // call fails plainly.
    EXPECT_EQ(Host->CacheFsPath(0, 0, u"", NULL, NULL, 1), S_OK);
    EXPECT_EQ(OnlyCall().In, Keyed(424, 20).U32(0, 424).U32(4, 1).Data);
    Device.Stop();
    EXPECT_EQ(Host->CacheFsPath(0, 0, u"", NULL, NULL, 1), E_FAIL);
}

// One list entry: length, flag word, then filler up to the length.
std::string Entry(USHORT length, USHORT flags)
{
    Bytes E(length < 4 ? 4 : length);
    E.U16(0, length).U16(2, flags);
    for (size_t i = 4; i < E.Data.size(); i++)
        E.Data[i] = (char)('a' + i % 26);
    return E.Data;
}

TEST_F(DriverQueriesTest, APartialListingIsAskedForAgainFromItsTokenOverTheLastEntry)
{
    // The first part stops at the third entry and names 2 as where to go
    // on; the second part ends with the terminator.
    std::string First = Entry(100, 0x4000) + Entry(200, 0) + Entry(300, 0x8000 | 2);
    std::string Second = Entry(300, 0) + Entry(700, 0) + Entry(0, 0);
    Device.Queue(First);
    Device.Queue(Second);
    BYTE* List = NULL;
    ASSERT_EQ(Host->CacheControl(6, u"Collection-7", &List), S_OK);
    ASSERT_NE(List, nullptr);
    auto Sent = Device.Calls();
    ASSERT_EQ(Sent.size(), 2u);
    Bytes Request = Keyed(200, 4);
    Request.U32(0, 16).U32(36, 6).Wide(40, u"Collection-7");
    EXPECT_EQ(Sent[0].Code, CacheControlCode);
    EXPECT_EQ(Sent[0].In, Request.Data);
    EXPECT_EQ(Sent[0].OutLength, 1024u);
    EXPECT_EQ(Sent[1].In, Request.U32(0, (2 << 16) + 16).Data);
    EXPECT_EQ(Sent[1].OutLength, 2048u - 300);
    std::string Want = Entry(100, 0) + Entry(200, 0) + Second;
    EXPECT_EQ(std::string((const char*)List, Want.size()), Want);
    free(List);
}

TEST_F(DriverQueriesTest, AListingThatRunsPastItsBufferEndsWhereItStopsFitting)
{
    struct Case {
        const char* What;
        std::vector<std::string> Parts;
        std::string Want;
        size_t Calls;
    } Cases[] = {
        {"an entry longer than the rest", {Entry(100, 0) + Entry(2000, 0)},
         Entry(100, 0) + Bytes(4).U16(2, 0x8000).Data, 1},
        {"an entry shorter than its head", {Entry(100, 0) + Entry(2, 0)}, Entry(100, 0) + Bytes(4).U16(2, 0x8000).Data,
         1},
        {"a token that does not move on",
         {Entry(100, 0x4000) + Entry(50, 0x8000 | 3), Entry(60, 0x4000) + Entry(40, 0x8000 | 3)},
         Entry(100, 0) + Entry(60, 0) + Bytes(4).Data, 2},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Device.ClearCalls();
        for (const std::string& Part : C.Parts)
            Device.Queue(Part);
        BYTE* List = NULL;
        ASSERT_EQ(Host->CacheControl(1, u"", &List), S_OK);
        EXPECT_EQ(Device.Calls().size(), C.Calls);
        EXPECT_EQ(std::string((const char*)List, C.Want.size()), C.Want);
        free(List);
    }

    // A refused listing gives no buffer; no device, E_FAIL.
    BYTE* List = (BYTE*)1;
    Device.Queue("", STATUS_ACCESS_DENIED);
    EXPECT_EQ(Host->CacheControl(1, u"", &List), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(List, nullptr);
    Device.Stop();
    EXPECT_EQ(Host->CacheControl(1, u"", &List), E_FAIL);
    EXPECT_EQ(Host->QueryDriverState(1, u""), E_ACCESSDENIED);
    EXPECT_EQ(Host->ReportChange(NULL), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}
}
