// The loop of the operation wrappers with the real re-login against the
// emulated server: an operation failing for its password twice is run twice
// and logs in twice; one failing otherwise is run once and logs in never.
#include "reloginwrap.h"

#include "servertest.h"

#include "k2u.h"

#include <string>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}]})";

struct Attempts {
    NTSTATUS Answer;
    int Count;
};

NTSTATUS Attempt(PRX_CONTEXT, PVOID Context)
{
    auto* A = (Attempts*)Context;
    A->Count++;
    return A->Answer;
}

int Dialogs;
NTSTATUS AnswerDialog(PlvDeviceState*, PlvMapSession*)
{
    Dialogs++;
    return STATUS_SUCCESS;
}

class ReloginLoopTest : public ServerTest {
protected:
    size_t Logins()
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += ServerTest_LogField(Line, "request_line").find("/Login") != std::string::npos;
        return Count;
    }
};

TEST_F(ReloginLoopTest, OperationRunsAtMostTwiceAndLogsInAfterEachRefusal)
{
    StartServer(Seed);
    if (!Started)
        return;
    ReloginThroughDialog(AnswerDialog);
    struct Case {
        NTSTATUS Answer;
        int Count;
        int Dialogs;
        size_t Logins;
        BOOLEAN Retried;
    } Cases[] = {
        // The re-login runs after the second refusal too, but a third run never comes.
        {STATUS_PASSWORD_EXPIRED, 2, 2, 2, TRUE},
        {STATUS_ACCESS_DENIED, 1, 0, 0, FALSE},
    };
    size_t LoginsBefore = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Answer);
        Dialogs = 0;
        TestRxContext Context(&Session);
        Attempts A{C.Answer, 0};
        BOOLEAN Retried = !C.Retried;
        EXPECT_EQ(C.Answer, PlvRelogin_RunOperation(&Context.Rx, Attempt, &A, &Retried));
        EXPECT_EQ(C.Count, A.Count);
        EXPECT_EQ(C.Dialogs, Dialogs);
        EXPECT_EQ(C.Retried, Retried);
        size_t Now = Logins();
        EXPECT_EQ(C.Logins, Now - LoginsBefore);
        LoginsBefore = Now;
    }
}

}  // namespace
