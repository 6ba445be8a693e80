// The advance check-in dialog over a double of the user-mode channel: what
// the dialog is shown, and which answers the open keeps for its upload.
#include "objectops.h"

#include "rxcontexttest.h"

#include "checkinanswer.h"
#include "devstate.h"
#include "pool.h"
#include "serveropshooks.h"

#include "testing/plvtest.h"

#include <string>

namespace {

struct DialogDouble {
    NTSTATUS Answer;
    const char* ClassName;  // put in ExtraPath with a property "comment" = the name
    int Calls;
    LONG VersionMode;
    PlvMapSession* Session;
};
DialogDouble D;

NTSTATUS Dialog(PlvMapSession* Session, PlvFobxExtension*, PlvServerOp* Op)
{
    D.Calls++;
    D.VersionMode = Op->VersionMode;
    D.Session = Session;
    if (D.ClassName != nullptr) {
        NameValue* Property = NameValue_New();
        EXPECT_NE(nullptr, Property);
        EXPECT_TRUE(AString_Assign(&Property->Name, "comment", -1) &&
                    AString_Assign(&Property->Value, D.ClassName, -1));
        EXPECT_EQ(S_OK, PtrVector_Add(&Op->PropertyList, Property, nullptr));
        Op->ExtraPath = static_cast<PCSTR>(Pool_Duplicate(D.ClassName, strlen(D.ClassName) + 1, PLV_TAG_MISC));
    }
    return D.Answer;
}

class AdvanceCheckinTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        PlvServerOpHooks.CheckinDlg = Dialog;
        D = DialogDouble{};
    }
    void TearDown() override
    {
        PlvCheckinAnswer_Free(Context.Open.CheckinAnswer);
        PlvServerOpHooks = {};
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    std::string KeptClass()
    {
        PlvCheckinAnswer* A = Context.Open.CheckinAnswer;
        return A != nullptr && A->ClassName != nullptr ? A->ClassName : "<none>";
    }
    PlvDeviceState State{};
    PlvMapSession Session{};
    TestRxContext Context{&Session, u"\\Reports\\log.txt"};
};

}  // namespace

// An accepted dialog's properties and class stay on the open, a later
// answer replacing an earlier one; a put-off or failed dialog leaves the
// kept answer alone. The dialog learns whether a new version is meant.
TEST_F(AdvanceCheckinTest, AcceptedAnswerIsKeptForTheUpload)
{
    struct Case {
        NTSTATUS Answer;
        const char* ClassName;
        bool FcbHasObject;
        std::string Kept;
        LONG VersionMode;
    } Cases[] = {
        {STATUS_SUCCESS, "Memo", false, "Memo", PLV_VERSION_MODE_NEW_OBJECT},
        {STATUS_SUCCESS, "Report", true, "Report", PLV_VERSION_MODE_REPLACE},
        {STATUS_PENDING, "Other", false, "Report", PLV_VERSION_MODE_NEW_OBJECT},
        {STATUS_REQUEST_ABORTED, nullptr, false, "Report", PLV_VERSION_MODE_NEW_OBJECT},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.ClassName != nullptr ? C.ClassName : "none");
        D.Answer = C.Answer;
        D.ClassName = C.ClassName;
        Context.FcbExt.ObjectHandle[0] = 0;
        if (C.FcbHasObject)
            std::u16string(u"File-20").copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
        D.Calls = 0;
        EXPECT_EQ(C.Answer, PlvRunAdvanceCheckinUI(&Context.Rx, &Context.Open));
        EXPECT_EQ(1, D.Calls);
        EXPECT_EQ(&Session, D.Session);
        EXPECT_EQ(C.VersionMode, D.VersionMode);
        EXPECT_EQ(C.Kept, KeptClass());
        ASSERT_NE(nullptr, Context.Open.CheckinAnswer);
        ASSERT_EQ(1, Context.Open.CheckinAnswer->Properties.Count);
        auto* Property = static_cast<NameValue*>(Context.Open.CheckinAnswer->Properties.Items[0]);
        EXPECT_EQ(C.Kept, Property->Value.Buffer);
    }
}

TEST_F(AdvanceCheckinTest, NoListenerKeepsNothing)
{
    PlvServerOpHooks.CheckinDlg = nullptr;
    EXPECT_EQ(STATUS_NOT_FOUND, PlvRunAdvanceCheckinUI(&Context.Rx, &Context.Open));
    EXPECT_EQ(nullptr, Context.Open.CheckinAnswer);
}
