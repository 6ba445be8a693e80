// A worker's check-in parts: the answer as the driver reads it, properties
// prepared in a named section, and the outside check-in program (its
// double PLVCHKIN.exe) with its exchange files.
#include "loginframe.h"

#include "reflector/checkinreply.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr ULONG MapHandle = 0x21;

// The answer's texts after the head: the class (when given) and the lines.
struct Answer {
    PlvK2UCheckin Head;
    std::string Class;
    std::vector<std::string> Lines;
};
Answer ReadAnswer(const BYTE* Data)
{
    Answer Out;
    memcpy(&Out.Head, Data, sizeof Out.Head);
    const char* Texts = (const char*)Data + PLV_K2U_CHECKIN_HEAD;
    size_t At = Out.Head.NameLength + Out.Head.CookieLength;
    if (Out.Head.ClassLength != 0)
        Out.Class = std::string(Texts + At);
    At += Out.Head.ClassLength;
    for (ULONG i = PLV_K2U_CHECKIN_ANSWER_TEXTS; i < Out.Head.TextCount; i++) {
        Out.Lines.emplace_back(Texts + At);
        At += Out.Lines.back().size() + 1;
    }
    return Out;
}

// A request as the driver sends it: the head, the file name and the token.
struct RequestRecord {
    RequestRecord(const std::string& Name, const std::string& Token, const std::u16string& Path = u"")
        : Bytes(PLV_K2U_CHECKIN_HEAD + Name.size() + 1 + Token.size() + 1, 0)
    {
        Head()->NameLength = (USHORT)(Name.size() + 1);
        Head()->CookieLength = (USHORT)(Token.size() + 1);
        Head()->TextCount = 2;
        Head()->TextsLength = Head()->NameLength + Head()->CookieLength;
        Head()->Size = (ULONG)Bytes.size();
        Head()->HandleNumber = 20;
        Head()->HandleType = 3;
        memcpy(Head()->WorkPath, Path.data(), Path.size() * 2);
        memcpy(Bytes.data() + PLV_K2U_CHECKIN_HEAD, Name.c_str(), Name.size());
        memcpy(Bytes.data() + PLV_K2U_CHECKIN_HEAD + Name.size() + 1, Token.c_str(), Token.size());
    }
    PlvK2UCheckin* Head() { return (PlvK2UCheckin*)Bytes.data(); }
    std::vector<UCHAR> Bytes;
};

// ---- The answer ----

TEST(CheckinReplyTest, AnswersAreLaidOutAsTheDriverReadsThem)
{
    std::vector<BYTE> Data(PLV_K2U_REFLECTOR_BUFFER, 0xCC);
    k2uCheckinReply Reply(Data.data());
    Reply.Clear();
    // A short answer still has the least length the driver takes.
    EXPECT_EQ(Reply.Finish(), PLV_K2U_CHECKIN_ANSWER_MIN);
    Answer Empty = ReadAnswer(Data.data());
    EXPECT_EQ(Empty.Head.TextCount, PLV_K2U_CHECKIN_ANSWER_TEXTS);
    EXPECT_EQ(Empty.Head.TextsLength, 0u);

    ASSERT_TRUE(Reply.SetClass("Contract", 8));
    ASSERT_TRUE(Reply.AddLine("status:review", 13));
    const char* Comment = "comment:Gr\xC3\xBC\xC3\x9F" "e";
    ASSERT_TRUE(Reply.AddLine(Comment, strlen(Comment)));
    ULONG Length = Reply.Finish();
    EXPECT_EQ(Length, PLV_K2U_CHECKIN_HEAD + 9 + 14 + strlen(Comment) + 1);
    Answer Full = ReadAnswer(Data.data());
    EXPECT_EQ(Full.Head.Size, Length);
    EXPECT_EQ(Full.Head.ClassLength, 9u);
    EXPECT_EQ(Full.Head.NameLength + Full.Head.CookieLength, 0);
    EXPECT_EQ(Full.Class, "Contract");
    EXPECT_EQ(Full.Lines, (std::vector<std::string>{"status:review", "comment:Gr\xC3\xBC\xC3\x9F" "e"}));

    // A line that does not fit is left out whole; a shorter one still fits.
    std::string Long(K2UCHECKIN_REPLY_TEXTS, 'x');
    EXPECT_FALSE(Reply.AddLine(Long.data(), Long.size()));
    EXPECT_EQ(Reply.Lines(), 2u);
    EXPECT_TRUE(Reply.AddLine("a:b", 3));
    EXPECT_LE(Reply.Finish(), PLV_K2U_DATA_ANSWER);
}

struct SoundCase {
    const char* Name;
    ULONG Bytes;      // of the reply
    ULONG Size;       // its head's TotalLength
    ULONG Texts;      // its head's StringsLength
    USHORT Class;     // its head's ClassNameLength
    bool Sound;
};
void PrintTo(const SoundCase& Case, std::ostream* Out) { *Out << Case.Name; }
class CheckinReplySoundTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(CheckinReplySoundTest, LengthsMustAgreeWithTheBytes)
{
    const SoundCase& C = GetParam();
    std::vector<BYTE> Data(C.Bytes + sizeof(PlvK2UCheckin), 0);
    PlvK2UCheckin Head = {};
    Head.Size = C.Size;
    Head.TextsLength = C.Texts;
    Head.ClassLength = C.Class;
    memcpy(Data.data(), &Head, sizeof Head);
    EXPECT_EQ(k2uCheckinReplyIsSound(Data.data(), C.Bytes) != FALSE, C.Sound);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckinReplySoundTest,
    ::testing::Values(SoundCase{"least", 560, 560, 0, 0, true}, SoundCase{"with_texts", 600, 600, 48, 9, true},
                      SoundCase{"shorter_than_head", 551, 551, 0, 0, false},
                      SoundCase{"size_past_bytes", 600, 601, 0, 0, false},
                      SoundCase{"texts_past_bytes", 600, 600, 49, 0, false},
                      SoundCase{"class_past_texts", 600, 600, 8, 9, false},
                      SoundCase{"more_than_the_driver_takes", PLV_K2U_DATA_ANSWER + 1, 560, 0, 0, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class CheckinTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Worker = std::make_unique<k2uReflector>(&Host, 0, GetCurrentThreadId());
        memcpy(Worker->m_setup.SysuserId.Name, "PLVTEST", 7);
        memcpy(Map.ServerName, u"srv", 6);
        Map.Handle = MapHandle;
    }
    PlvK2UResponse& Answered() { return *Worker->Response(); }

    LoginFrame Host;
    std::unique_ptr<k2uReflector> Worker;
    PlvServerMap Map{};
};

// ---- Prepared properties ----

class SharedCheckinTest : public CheckinTest {
protected:
    // The section another program prepares for the request's file.
    HANDLE Prepare(const std::string& Block)
    {
        HANDLE Section = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, (DWORD)Block.size(),
                                            u"PLvChkinData_PLVTEST@0x21:3-20;Plan.txt");
        EXPECT_NE(Section, nullptr);
        void* View = MapViewOfFile(Section, FILE_MAP_WRITE, 0, 0, 0);
        memcpy(View, Block.data(), Block.size());
        UnmapViewOfFile(View);
        return Section;
    }
    static std::string Block(USHORT Start, USHORT Count, USHORT Flags, USHORT End, const std::string& Texts)
    {
        USHORT Words[4] = {Start, Count, Flags, End};
        return std::string((const char*)Words, sizeof Words) + Texts;
    }
    BOOL Take()
    {
        RequestRecord Request("Plan.txt", "");
        k2uCheckinTexts Texts;
        EXPECT_TRUE(Texts.Read(Request.Head(), (ULONG)Request.Bytes.size()));
        return Worker->TakeSharedCheckinData(&Map, Request.Head(), Texts);
    }
};

TEST_F(SharedCheckinTest, PreparedPropertiesAreTakenAndTheProducerHearsOfIt)
{
    HANDLE Taken = CreateEventW(NULL, TRUE, FALSE, u"_LvChkinData_PLVTEST@0x21:3-20;Plan.txt");
    HANDLE Section = Prepare(Block(10, 3, 0x2, 2, std::string("Contract\0status:review\0owner:bob\0", 33)));
    Answered().Status = 0xC00000E5;
    ASSERT_TRUE(Take());
    EXPECT_EQ(Answered().Status, 0u);
    EXPECT_EQ(memcmp(Answered().ServerMap.SysuserId.Name, "PLVTEST", 8), 0);
    Answer Got = ReadAnswer(Worker->ResponseData());
    EXPECT_EQ(Got.Class, "Contract");
    EXPECT_EQ(Got.Lines, (std::vector<std::string>{"status:review", "owner:bob"}));
    EXPECT_EQ(Answered().DataLength, PLV_K2U_CHECKIN_HEAD + 9 + 14 + 10);
    EXPECT_EQ(WaitForSingleObject(Taken, 0), WAIT_OBJECT_0) << "the producer is told";
    CloseHandle(Section);
    CloseHandle(Taken);
}

TEST_F(SharedCheckinTest, MalformedOrMissingBlocksAreNotTaken)
{
    EXPECT_FALSE(Take()) << "no section";
    {
        // The header's first word is not 8 more than its fourth.
        HANDLE Section = Prepare(Block(9, 1, 0, 2, std::string("status:review\0", 14)));
        EXPECT_FALSE(Take());
        CloseHandle(Section);
    }
    {
        // The texts run to the end of the view without their NUL: a page
        // of text and nothing behind it.
        HANDLE Section = Prepare(Block(8, 2, 0, 0, std::string("a:b\0", 4) + std::string(4096 - 12, 'x')));
        EXPECT_FALSE(Take());
        CloseHandle(Section);
    }
    EXPECT_EQ(Answered().DataLength, 0u);
}

// ---- The outside check-in program ----

class CheckinProgramTest : public CheckinTest {
protected:
    void SetUp() override
    {
        CheckinTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tmp", NULL));
        setenv("TEMP", "C:\\tmp", 1);
        RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\LumavaultDrive\\Installer")
            .SetString(u"C:\\Program Files\\Pelam\\LVDrive", u"Programs");
        CLSID Class;
        ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Class), S_OK);
        ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
        Server->put_InstanceId(MapHandle);
        LvComPtr<IItemObj> Item;
        ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        Item->put_TypeNum(3);
        Item->put_HandleNum(20);
        Item.As(IID_IDispatch, &Parent);
    }
    void TearDown() override
    {
        Parent.Reset();
        Server.Reset();
        unsetenv("TEMP");
        CoFreeUnusedLibraries();
        CheckinTest::TearDown();
    }
    static void SetControlFlags(DWORD Flags)
    {
        RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration\\CheckinUI")
            .SetDword(u"ControlFlags", Flags);
    }
    void SetAnswer(const std::string& Text) { std::ofstream(Root() + "/C/tmp/PLVCHKIN.answer") << Text; }
    HRESULT Run(ULONG Hint = 0)
    {
        RequestRecord Request("Plan.txt", "SESSION=s3cret", u"\\DosDevices\\C:\\work\\Plan.txt");
        return Worker->RunCheckinDialogEx(4, Parent.Get(), Server.Get(), Request.Head(), Hint);
    }
    std::string ProgramLog()
    {
        std::ifstream In(Root() + "/C/tmp/PLVCHKIN.log");
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    std::vector<std::string> ExchangeFiles()
    {
        std::vector<std::string> Names;
        WIN32_FIND_DATAW Found;
        HANDLE Search = FindFirstFileW(u"C:\\tmp\\LVDrive\\~exchkin~\\*", &Found);
        if (Search == INVALID_HANDLE_VALUE)
            return Names;
        do {
            std::u16string Name = Found.cFileName;
            if (Name != u"." && Name != u"..")
                Names.emplace_back(Name.begin(), Name.end());
        } while (FindNextFileW(Search, &Found));
        FindClose(Search);
        return Names;
    }

    LvComPtr<IServer> Server;
    LvComPtr<IDispatch> Parent;
};

TEST_F(CheckinProgramTest, TheProgramsReplyIsTheAnswerAndItsFilesAreTheUsersOwn)
{
    SetControlFlags(0x3001);
    SetAnswer("class:Contract\nstatus:review\n");
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(Answered().Status, 0u);
    Answer Got = ReadAnswer(Worker->ResponseData());
    EXPECT_EQ(Got.Class, "Contract");
    EXPECT_EQ(Got.Lines, std::vector<std::string>{"status:review"});
    EXPECT_EQ(memcmp(Answered().ServerMap.SysuserId.Name, "PLVTEST", 8), 0);
    std::string Log = ProgramLog();
    EXPECT_NE(Log.find("args=/f=0x3001 /t=4 /sm=0x21 /ob=3-20 /rs=0x0 /dp=\"C:\\tmp\\LVDrive\\~exchkin~\\21~3-14@"),
              std::string::npos)
        << Log;
    EXPECT_NE(Log.find("name=Plan.txt token=15"), std::string::npos) << Log;
    // Kept for inspection (0x3000): both files, the user's alone.
    std::vector<std::string> Files = ExchangeFiles();
    ASSERT_EQ(Files.size(), 2u);
    struct stat Info;
    std::string Folder = Root() + "/C/tmp/LVDrive/~exchkin~";
    ASSERT_EQ(stat(Folder.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
    for (const std::string& Name : Files) {
        ASSERT_EQ(stat((Folder + "/" + Name).c_str(), &Info), 0);
        if (Name.find(".reqdata") != std::string::npos) {
            EXPECT_EQ(Info.st_mode & 0777, 0600u) << Name;
        }
    }
    for (const std::u16string& Line : Host.Lines())
        EXPECT_EQ(Line.find(u"s3cret"), std::u16string::npos) << std::string(Line.begin(), Line.end());
}

TEST_F(CheckinProgramTest, NoReplyOrALyingOneCancelsAndTheFilesGo)
{
    SetControlFlags(0x1);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(Answered().Status, 0x103u) << "the editor still runs";
    EXPECT_TRUE(Host.Logged(u"RunCheckinDialogEx cancelled"));
    ASSERT_EQ(Run(0xC000010A), S_OK);
    EXPECT_EQ(Answered().Status, 0xC0000120u) << "the editor ended";
    SetAnswer("status:review\nlying-lengths\n");
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(Answered().Status, 0x103u);
    EXPECT_EQ(Answered().DataLength, 0u);
    EXPECT_TRUE(ExchangeFiles().empty());
}

TEST_F(CheckinProgramTest, WithoutItsSettingsTheWebInterfaceIsUsed)
{
    SetAnswer("status:review\n");
    EXPECT_EQ(Run(), 1) << "no ControlFlags";
    SetControlFlags(0x1000);
    EXPECT_EQ(Run(), 1) << "no show command";
    SetControlFlags(0x1);
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin")
        .SetDword(u"FlashTaskbar", 0);
    EXPECT_EQ(Run(), 1) << "FlashTaskbar 0";
    EXPECT_TRUE(ProgramLog().empty());
}

}  // namespace
