// plvdrive's "-c": a prompt in the text console it was started from (here
// the test's pipes), reading lines until "exit" or the end of its input.
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <cstdlib>

namespace {

class DrivePromptTest : public PlvRootTest {
protected:
    // plvdrive -c fed Input; what it wrote once it ended by itself.
    std::string Prompt(const std::string& Input)
    {
        setenv("PLV_ROOT", Root().c_str(), 1);
        std::string Output = Root() + "/prompt." + std::to_string(++Runs);
        PlvPeerProcess Drive;
        EXPECT_TRUE(Drive.StartWithInput({PLV_DRIVE, "-c"}, Output));
        EXPECT_TRUE(Drive.Write(Input));
        if (!PlvTest_WaitFor([&] { return Drive.Exited(); }, 20)) {
            ADD_FAILURE() << "plvdrive -c did not end on " << Input;
            return std::string();
        }
        return PlvTest_ReadFile(Output);
    }

    int Runs = 0;
};

TEST_F(DrivePromptTest, ThePromptReadsLinesUntilExit)
{
    EXPECT_EQ(Prompt("dir\r\nEXIT\r\nnever read\n"), "PLV> PLV> ");
    EXPECT_EQ(Prompt("exit\n"), "PLV> ");
}

}
