// The SDK's sample client run against the emulated server with the demo
// repository: every step succeeds, the search's hits come back as items
// and the versions carry their document's title.
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test starts its own server, runs the sample as a separate process through Run, and judges
// it by the numbered step lines it prints, its exit status and, after a full run, the repository
// file on disk. The server's folder, the repository, the password file and the sample's PLV_ROOT
// all lie under Root(). The server has to be up before Run, which builds the address from its
// port, and it is stopped before the base class tears down.
class SdkSampleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    }
    void TearDown() override
    {
        Server.Stop();
        PlvRootTest::TearDown();
    }
    // The sample's output lines and its exit status.
    std::vector<std::string> Run(const std::string& password, int* status)
    {
        std::string Secret = Root() + "/password";
        std::ofstream(Secret) << password << "\n";
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
        // The words after the script become the shell's $0, $1 and $2: the sample, the address and
        // the password file, so the password arrives on standard input and not as an argument. The
        // exec puts the sample in the shell's place, so status is the sample's own.
        std::string Out = PlvTest_RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" alice < \"$2\"", PLV_SDKSAMPLE, Url,
                                              Secret},
                                             status, {"PLV_ROOT=" + Root(), "LC_ALL=C"}, -1, -1, true);
        std::vector<std::string> Lines;
        std::istringstream Text(Out);
        for (std::string Line; std::getline(Text, Line);)
            Lines.push_back(Line);
        return Lines;
    }

    PlvEmulatedServer Server;
};

TEST_F(SdkSampleTest, EveryStepSucceeds)
{
    int Status = -1;
    std::vector<std::string> Lines = Run("alice-demo", &Status);
    std::string All;
    for (const std::string& Line : Lines)
        All += Line + "\n";
    EXPECT_EQ(Status, 0) << All;
    // These lines hold for a freshly seeded repository only: step 7 uploads a version that step 11
    // then counts among its three.
    const char* Expected[] = {
        "1. ok: registered msxml3.dll XmlKit.dll PlvHtmlFilter.dll LVGateway.dll ITEMCAT.DLL",
        "2. ok: gateway handler made by ProgID 0x00000000",
        "3. ok: a wrong password is refused",
        "4. ok: logged in as alice, status 0",
        "5. ok: folder Collection-11 lists Plan.txt (3-20), Budget.csv (3-21)",
        "6. ok: downloaded File-20, 50 bytes",
        "7. ok: uploaded a new version with keywords and summary, status 0",
        "8. ok: downloaded again: 68 bytes, the same",
        "9. ok: search for \"Plan\" finds Plan.txt (3-20)",
        "10. ok: ServerResponse.ContentData.ItemDescriptorArray.Enumerator by name gives Plan.txt (3-20)",
        "11. ok: File-20 has 3 versions: Plan.txt (4-20/1), Plan.txt (4-20/2), Plan.txt (4-20/3)",
        "12. ok: GetStatus called by name answers 0",
    };
    // Asserted before the loop, which indexes Expected by the output's line numbers and would run
    // past its end on extra lines.
    ASSERT_EQ(Lines.size(), std::size(Expected)) << All;
    for (size_t I = 0; I < Lines.size(); I++)
        EXPECT_EQ(Lines[I].substr(0, strlen(Expected[I])), Expected[I]) << All;
    // The upload's two properties are the document's on the server.
    std::string Repository = PlvTest_ReadFile(Root() + "/repository/repository.json");
    EXPECT_NE(Repository.find("edited by the SDK sample"), std::string::npos);
    EXPECT_NE(Repository.find("\"sample\""), std::string::npos);
}

// A wrong password stops the sample at the login, with its step's number.
TEST_F(SdkSampleTest, AWrongPasswordStopsAtTheLogin)
{
    int Status = -1;
    std::vector<std::string> Lines = Run("not-alices", &Status);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines.back().substr(0, 14), "4. FAILED: log") << Lines.back();
    // Status is a wait status and not the bare exit code, so the 4 has to be taken out with the
    // macros.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 4) << Status;
}

}  // namespace
