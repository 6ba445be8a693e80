// The edit sessions as the console asks the driver for them, played by a
// control device of the test: each map of the store listed page by page
// (at most sixteen calls, a refusal logged), and a balloon's check-in sent
// for the session of its item alone.
#include "console/ballooncommands.h"

#include "console/mrxman.h"
#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"
#include "testing/ctldevice.h"

#include <cstring>

namespace {

// The map's record as the driver takes it.
class RecordFrame : public LogFrame {
public:
    // Hands the work to a temporary MrxMan built on this same frame, so the request the device
    // sees carries a map record filled by the console's own code.
    HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out) override
    {
        return MrxMan(this).FillServerMapRecord(Server, Out);
    }
};

std::string EditRecord(ULONG MapHandle, const std::u16string& Handle, const std::u16string& Name)
{
    // Zero-filled, so the strings copied in below end in a NUL as long as they are shorter than
    // their fields; no length is checked here. The 8 bytes beyond the fixed part leave room for
    // the path.
    std::string Bytes(PLV_EDIT_RECORD_FIXED + 8, '\0');
    auto* R = (PlvEditRecord*)Bytes.data();
    R->RecordSize = (ULONG)Bytes.size();
    R->CloseCount = 1;
    R->MapHandle = MapHandle;
    std::memcpy(R->Handle, Handle.data(), Handle.size() * 2);
    std::memcpy(R->Name, Name.data(), Name.size() * 2);
    std::memcpy(R->Path, u"\\x", 4);
    return Bytes;
}

class EditSessionsDeviceTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The number 0x7501 comes back as the map handle in the test's edit records and balloon
        // commands, so it has to stay the same in all three places.
        ASSERT_EQ(SaveNewMap({u"demo", u"demo", u"http://demo.example/", u"Work"}, 0x7501), S_OK);
        ASSERT_TRUE(Device.Start());
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the device stops before the store goes.
        Device.Stop();
        StoreFixture::TearDown();
    }
    // The codes of the calls so far.
    std::vector<ULONG> Codes()
    {
        std::vector<ULONG> Out;
        for (const auto& C : Device.Calls())
            Out.push_back(C.Code);
        return Out;
    }

    PlvTestControlDevice Device;
    RecordFrame Frame;
};

TEST_F(EditSessionsDeviceTest, EachMapIsListedPageByPageAndARefusalIsLogged)
{
    // Two pages, then the end.
    int Page = 0;
    Device.SetHandler([&](const PlvTestControlDevice::Call& C) {
        PlvTestControlDevice::Answer A{STATUS_SUCCESS, std::string()};
        // Requests other than LISTEDITS succeed with an empty answer, so that only the listing is
        // played.
        if (C.Code != IOCTL_PLVMRX_LISTEDITS)
            return A;
        ULONG Start = 0;
        std::memcpy(&Start, C.In.data() + offsetof(PlvListWorksRequest, StartIndex), 4);
        EXPECT_EQ(Start, (ULONG)Page) << "the first index counts the records so far";
        // The field is read up to its NUL and cut to the four letters of "demo", the one map
        // stored by SetUp.
        EXPECT_EQ(std::u16string((const char16_t*)(C.In.data() + offsetof(PlvListWorksRequest, ServerName))).substr(0, 4),
                  u"demo");
        // Page has already been raised when the handle is built, so the two pages carry File-2 and
        // File-3. The third call gets the end mark alone, which is what stops the listing.
        if (Page++ < 2)
            A.Out = EditRecord(0x7501, u"File-" + std::u16string(1, u'1' + (char16_t)Page), u"Plan");
        A.Out.append(4, '\0');
        return A;
    });
    PlvEditSessions Sessions;
    EXPECT_EQ(Sessions.Load(&Frame), 2);
    // Three calls for two records: a page with a record is followed by another request, and only
    // an empty page ends the loop.
    EXPECT_EQ(Codes(), (std::vector<ULONG>(3, IOCTL_PLVMRX_LISTEDITS)));

    // A driver that always has one more stops being asked after sixteen calls.
    Device.ClearCalls();
    // This answer ignores the start index and never comes without a record, so nothing but the
    // limit on calls can end Load.
    Device.SetHandler([&](const PlvTestControlDevice::Call&) {
        return PlvTestControlDevice::Answer{STATUS_SUCCESS, EditRecord(0x7501, u"File-5", u"Same") + std::string(4, '\0')};
    });
    Sessions.Load(&Frame);
    EXPECT_EQ(Codes().size(), (size_t)EditListCalls);

    Device.ClearCalls();
    Device.SetHandler([&](const PlvTestControlDevice::Call&) {
        return PlvTestControlDevice::Answer{STATUS_ACCESS_DENIED, std::string()};
    });
    EXPECT_EQ(Sessions.Load(&Frame), 0);
    // A refusal is not tried again.
    EXPECT_EQ(Codes().size(), 1u);
    // STATUS_ACCESS_DENIED reaches the log as 80070005, the HRESULT form of Win32 error 5.
    EXPECT_TRUE(Frame.Logged("PlvEditSessions.Load failed for 'demo' (HR=80070005)")) << Frame.Log();
}

TEST_F(EditSessionsDeviceTest, ABalloonChecksInTheSessionOfItsItemAlone)
{
    Device.SetHandler([&](const PlvTestControlDevice::Call& C) {
        PlvTestControlDevice::Answer A{STATUS_SUCCESS, std::string()};
        // Both records go out on the first page only. Later start indexes get the bare end mark,
        // as otherwise the same two would be listed again until the limit on calls.
        if (C.Code == IOCTL_PLVMRX_LISTEDITS && C.In.substr(offsetof(PlvListWorksRequest, StartIndex), 4) ==
                                                    std::string(4, '\0'))
            A.Out = EditRecord(0x7501, u"File-1206", u"Other") + EditRecord(0x7501, u"File-1207", u"Plan") +
                    std::string(4, '\0');
        else if (C.Code == IOCTL_PLVMRX_LISTEDITS)
            A.Out = std::string(4, '\0');
        return A;
    });
    // The failing cases each change one value of the first: the map handle, the class or the item
    // number. Only 1207 with class 3 on map 0x7501 names the listed File-1207.
    struct Case {
        const char* What;
        BalloonCommand Command;
        bool CheckedIn;
    } Cases[] = {
        {"its item", {BalloonCheckin, 0, 1207, 3, 0x7501, 0}, true},
        {"another map's item", {BalloonCheckin, 0, 1207, 3, 0x7502, 0}, false},
        {"another class", {BalloonCheckin, 0, 1207, 2, 0x7501, 0}, false},
        {"an ended session", {BalloonCheckin, 0, 1299, 3, 0x7501, 0}, false},
    };
    for (const Case& C : Cases) {
        Device.ClearCalls();
        // The list starts empty, so a check-in can only happen if RunBalloonCommand asks the
        // driver for the sessions itself.
        PlvEditSessions Sessions;
        RunBalloonCommand(&Frame, Sessions, C.Command);
        std::vector<std::string> Checkins;
        for (const auto& Call : Device.Calls())
            if (Call.Code == IOCTL_PLVMRX_CHECKINWORK)
                Checkins.push_back(Call.In);
        // An assertion and not an expectation, because Checkins[0] is read below. File-1206 is
        // listed as well, so sending more than the matching session would show here as a count of
        // 2.
        ASSERT_EQ(Checkins.size(), C.CheckedIn ? 1u : 0u) << C.What;
        if (C.CheckedIn) {
            // The check-in request starts with the edit record, whose handle tells which session
            // was sent.
            auto* Sent = (const PlvEditRecord*)Checkins[0].data();
            EXPECT_EQ(std::u16string(Sent->Handle), u"File-1207");
            EXPECT_TRUE(Frame.Logged("PlvEditSession.Checkin returned 0 for 'Plan'")) << Frame.Log();
        }
    }
}

}
