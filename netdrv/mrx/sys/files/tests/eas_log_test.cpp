// What the extended-attribute callbacks leave in the trace log: the refusal
// of a lock on a folder, and never the password of a credential record.
#include "eas.h"

#include "rxcontexttest.h"
#include "tracetest.h"

#include "mapsession.h"

#include <cstring>
#include <vector>

namespace {

// The test sends two set records through one request context, then reads the trace log back and
// searches it. Named builds a zeroed record with its name at offset 8, and Set passes it to the
// callback in place, so the test can also see what the callback did to the caller's bytes.
class EaLogTest : public TraceFixture {
protected:
    NTSTATUS Set(std::vector<UCHAR>& Buffer)
    {
        Request.Rx.Info.Buffer = Buffer.data();
        Request.Rx.Info.Length = (LONG)Buffer.size();
        return PlvMRxSetEaInfo(&Request.Rx);
    }
    static std::vector<UCHAR> Named(const char* Name, size_t Length)
    {
        std::vector<UCHAR> Buffer(Length, 0);
        memcpy(Buffer.data() + 8, Name, 10);
        return Buffer;
    }

    PlvServerMap Map{};
    PlvMapSession Session{};
    TestRxContext Request{&Session, u"\\Reports"};
};

}  // namespace

TEST_F(EaLogTest, FolderRefusalLoggedPasswordNever)
{
    Session.ServerMap = &Map;
    strcpy(Request.Open.NameUtf8, "Reports");
    Request.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::vector<UCHAR> Lock = Named("PLVEAATTR1", 28);
    // Byte 24 is the lock flag; 1 asks for the lock.
    Lock[24] = 1;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(Lock));

    std::vector<UCHAR> Cred = Named("PLVEACRED1", 104);
    // The user name field starts at 24 and the password field at 64, each 40 bytes long, which
    // gives 104 in all.
    memcpy(Cred.data() + 24, "bob", 3);
    memcpy(Cred.data() + 64, "Zq7-secret", 10);
    EXPECT_EQ(STATUS_SUCCESS, Set(Cred));
    // Neither the record's field nor the log keeps the text.
    EXPECT_EQ(std::vector<UCHAR>(40, 0), std::vector<UCHAR>(Cred.begin() + 64, Cred.end()));

    std::string Log = ReadLog();
    size_t At = Log.find("PLVEAATTR1 detected Non-LV-file: Reports");
    ASSERT_NE(std::string::npos, At) << Log;
    size_t Start = Log.rfind('\n', At);
    // Cuts out the start of the log line, up to the message's first letter: with Start 99 and At
    // 130 it takes 31 characters from 100. Without an earlier newline, npos wraps and the length
    // becomes At + 1.
    std::string Line = Log.substr(Start == std::string::npos ? 0 : Start + 1, At - Start);
    EXPECT_NE(std::string::npos, Line.find("-L1-")) << Line;
    EXPECT_EQ(std::string::npos, Log.find("Zq7-secret"));
    std::string Wide;
    // Repeats the search for the UTF-16 form, in which a zero byte follows each character.
    for (char C : std::string("Zq7-secret"))
        Wide += std::string(1, C) + '\0';
    EXPECT_EQ(std::string::npos, Log.find(Wide));
}
