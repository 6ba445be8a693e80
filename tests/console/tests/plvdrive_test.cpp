// The console program end to end, every piece a real process: plvdrive
// runs as plvtest2, an administrator without elevation, with the driver
// service PLVMRX registered to start on demand and stopped. Its mount
// command starts the service through an elevated re-run that plvelevate
// asks the scripted user's consent for; the elevated "-a -sc start" starts
// the real plvmrxd, and the console starts the real plvk2u for its user.
// Its log, saved by remote command 16 through the file-dialog script,
// shows what happened; the tray icon's tip shows its state. Stopping the
// service ends the reflector, which the console hears of; "-k" ends the
// console. A refused consent starts nothing, and plvtest3, no
// administrator, is not re-run at all.
//
// The user's driver set-up (UpdateMrxUserConfig) announces his logon to
// the driver, sends his folders and registers him, and his switches become
// his own driver values, not the machine's; the drives start (there
// is no map to mount) and the tray shows the running state. His reflector,
// told to start its workers again after the test's own logon record, has
// them park their calls. With the provider installed and an emulated
// server, the user's drive map of the store becomes his drive at start;
// with two servers (one behind an NTLM front) his two maps become Q: and
// R: and come back, with their visibility entries, when the console is
// started again; a map whose letter a local folder holds gets a free one.
// The tray's map command maps a server through the wizard and mounts it;
// its disconnect command takes it away again. A session the server ended
// is renewed through the console's logon dialog and the drive reads on.
// Setup's "-i" configures the user and "-x" removes what the console made
// for him, keeping his go-to-URL history for the next build's "-i".
#include "elevationbroker.h"
#include "tests/reflector/tests/reflectorhost.h"

#include "console/drivewindow.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "shell/notifyicon.h"
#include "shell/shell.h"
#include "svc/svc.h"
#include "svc/svctest.h"

#include "fs/sharedfolder.h"
#include "testing/peers.h"
#include "testing/waitfor.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

// The console's main window class.
const char16_t ConsoleClass[] = u"LumavaultDriveUI";
// The tray tips of the running and the driverless states.
const std::u16string TipRunning = u"Pelam Lumavault Drive";
const std::u16string TipNoDriver = u"Pelam Lumavault Drive (Treiber nicht geladen; Netzwerkzugriff nicht verfügbar)";
// The reflector's command that starts its workers again.
constexpr WPARAM ReflectorStartWorkers = 256;
// How many log saves the file-dialog script answers.
constexpr int ScriptedSaves = 400;
// The console's period of handing on queued records.
constexpr int DrainPeriodMs = 2000;

class PlvDriveTest : public PlvReflectorHostTest {
protected:
    void SetUp() override
    {
        PlvReflectorHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!CanMount())
            GTEST_SKIP() << "needs root and /dev/fuse";
        SvcTest_SetValue(u"Type", SERVICE_KERNEL_DRIVER);
        SvcTest_SetValue(u"Start", 3);
        int Status;
        // The imaging component is the system's: the tray's menus draw their icons through it.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "windowscodecs.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        InstallProduct();
    }

    void TearDown() override
    {
        // The reflector the console started ends with the driver; one
        // still running after a failure is ended here, before the console:
        // it holds the console's output open, whose end the console's
        // finish reads to.
        DWORD ReflectorPid = 0;
        if (HWND Reflector = FindWindowExW(HWND_MESSAGE, nullptr, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector"))
            GetWindowThreadProcessId(Reflector, &ReflectorPid);
        if (ReflectorPid != 0)
            kill((pid_t)ReflectorPid, SIGKILL);
        if (Console.Pid() > 0 && kill(Console.Pid(), 0) == 0) {
            kill(Console.Pid(), SIGKILL);
            int Status;
            Console.Finish(&Status);
        }
        Host = (pid_t)SvcTest_Status().dwProcessId;
        if (Host == 0)
            Host = -1;
        Broker.Stop();
        PlvReflectorHostTest::TearDown();
    }

    // The user Name (PlvTest_ConsoleUser), his shared folders made.
    bool User(const char* Name, bool Administrator, passwd& Out)
    {
        if (!PlvTest_ConsoleUser(Name, Administrator, Out))
            return false;
        EXPECT_EQ(plvfs::PrepareUserFolders(Out.pw_uid), STATUS_SUCCESS);
        return true;
    }

    // The console as the user, his reflector's log lines sent to it, the
    // status step every second; returns once its main window exists.
    void StartConsole(const passwd& User, const std::vector<std::string>& Environment = {})
    {
        // The ground's windows, files and folders reach every user.
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        mkdir((Root() + "/win").c_str(), 01777);
        ASSERT_EQ(chmod((Root() + "/win").c_str(), 01777), 0);
        // His own temporary folder, unless the test names one.
        std::vector<std::string> Temp = {"TMP=" + UserProfile(User) + "\\AppData\\Local\\Temp"};
        for (const std::string& Variable : Environment)
            if (Variable.rfind("TEMP=", 0) == 0 || Variable.rfind("TMP=", 0) == 0)
                Temp = {Variable};
        // This build configured him before (setup's post-setup processing):
        // his start makes the quick run, which keeps the test's preferences
        // below and makes his folders where they are missing.
        for (const auto& [Name, Value] : {std::pair{u"ProductVersion", 0x10502}, std::pair{u"Build", 30},
                                          std::pair{u"LVDriveConfigResult", 0}})
            ASSERT_NO_FATAL_FAILURE(
                SetUserDword(User.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Install", Name, (ULONG)Value));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(User.pw_uid, PlvReflectorKey, u"EnableLog", 0x10001));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(User.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Console",
                                             u"UpdateSeconds", 1));
        // The driver calls' lines in the log too.
        ASSERT_NO_FATAL_FAILURE(SetUserDword(User.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Console",
                                             u"LogEventMask", 0x8000FFFF));
        std::string Folder = Root() + "/console";
        std::filesystem::create_directories(Folder);
        ASSERT_EQ(chown(Folder.c_str(), User.pw_uid, User.pw_gid), 0);
        Logs = Root() + "/C/logs";
        std::filesystem::create_directories(Logs);
        ASSERT_EQ(chown(Logs.c_str(), User.pw_uid, User.pw_gid), 0);
        // Each run of the console has a script and log names of its own.
        Runs++;
        Saves = 0;
        Script = Folder + "/savelog" + std::to_string(Runs);
        {
            std::ofstream Out(Script);
            for (int i = 1; i <= ScriptedSaves; i++)
                Out << "CHOOSE " << SavedName(i) << "\n";
        }
        ASSERT_EQ(chown(Script.c_str(), User.pw_uid, User.pw_gid), 0);
        std::vector<std::string> Variables = {"PLV_ROOT=" + Root(), "PLV_FILEDIALOG_SCRIPT=" + Script,
                                              Temp.front()};
        Variables.insert(Variables.end(), Environment.begin(), Environment.end());
        ASSERT_TRUE(Console.Start({PLV_DRIVE}, Variables, (int)User.pw_uid, (int)User.pw_gid, true));
        auto Found = [&] {
            Window = FindWindowW(ConsoleClass, nullptr);
            DWORD Pid = 0;
            return Window != nullptr && GetWindowThreadProcessId(Window, &Pid) != 0 && (int)Pid == Console.Pid();
        };
        ASSERT_TRUE(PlvTest_WaitFor(Found, 30)) << "the console made no window";
        Uid = User.pw_uid;
    }

    // The user's profile, where his configuration makes his folders, with
    // his temporary folder; its Windows path.
    std::string UserProfile(const passwd& User)
    {
        // By the uid: the passwd record's name may be another lookup's.
        const passwd* Named = getpwuid(User.pw_uid);
        std::string Name = Named != nullptr ? Named->pw_name : User.pw_name;
        std::string Profile = "Users/" + Name;
        std::filesystem::create_directories(Root() + "/C/" + Profile + "/AppData/Local/Temp");
        for (const char* Folder : {"", "/AppData", "/AppData/Local", "/AppData/Local/Temp"})
            EXPECT_EQ(chown((Root() + "/C/" + Profile + Folder).c_str(), User.pw_uid, User.pw_gid), 0);
        return "C:\\Users\\" + Name;
    }

    // plvdrive with Args as the user, run to its end: its exit code as the
    // program returned it, -1000 when it did not exit.
    int RunDrive(const passwd& User, const std::vector<std::string>& Args, std::string* Out = nullptr,
                 const std::vector<std::string>& Environment = {})
    {
        std::vector<std::string> Argv = {PLV_DRIVE};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        std::vector<std::string> Variables = {"PLV_ROOT=" + Root()};
        Variables.insert(Variables.end(), Environment.begin(), Environment.end());
        int Status;
        std::string Text = PlvTest_RunProgram(Argv, &Status, Variables, (int)User.pw_uid, (int)User.pw_gid, true);
        if (Out != nullptr)
            *Out = Text;
        return WIFEXITED(Status) ? (int)(signed char)WEXITSTATUS(Status) : -1000;
    }

    // The Windows path of the console's Number-th log save of this run.
    std::string SavedName(int Number) const
    {
        return "C:\\logs\\run" + std::to_string(Runs) + "-save" + std::to_string(Number) + ".log";
    }

    static std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }
    // plvmpr (the router's callers) as the user, Input on its standard input.
    Run MprAs(const passwd& User, std::vector<std::string> Args, const std::string& Input = "")
    {
        return ProgramAs(User, PLV_MPR, std::move(Args), Input);
    }
    // Program with Args as the user, Input on its standard input.
    Run ProgramAs(const passwd& User, const char* Program, std::vector<std::string> Args, const std::string& Input)
    {
        // The ground reaches every user; each user's drive letters are links
        // he makes below drives.
        chmod(Root().c_str(), 0755);
        mkdir((Root() + "/drives").c_str(), 01777);
        chmod((Root() + "/drives").c_str(), 01777);
        std::string In = Root() + "/program-input";
        std::ofstream(In) << Input;
        chmod(In.c_str(), 0644);
        std::vector<std::string> Argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$PROGRAM_INPUT\"", Program};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        int Status;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root(), "LC_ALL=C", "PROGRAM_INPUT=" + In},
                                             (int)User.pw_uid, (int)User.pw_gid, true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }
    // plvioctl as the user: Code with the input bytes In, an answer of up to
    // OutLength bytes.
    Run IoctlAs(const passwd& User, const char* Code, const std::vector<BYTE>& In, int OutLength)
    {
        std::string File = Root() + "/ioctl-input";
        std::ofstream(File, std::ios::binary).write((const char*)In.data(), (std::streamsize)In.size());
        chmod(File.c_str(), 0644);
        int Status;
        std::string Out = PlvTest_RunProgram(
            {PLV_IOCTL, "--write", "--in-file", File, "--out", std::to_string(OutLength), Code}, &Status,
            {"PLV_ROOT=" + Root()}, (int)User.pw_uid, (int)User.pw_gid, true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }
    // The selector of the first visibility entry of plvtest2's map Handle.
    static std::vector<BYTE> SelectorOf(ULONG Handle)
    {
        std::vector<BYTE> Selector(sizeof(PlvMapSelector));
        auto* Select = (PlvMapSelector*)Selector.data();
        memcpy(Select->SysuserId.Name, "PLVTEST2", 8);
        Select->LookupFlags = 0x100010;
        Select->Handle = Handle;
        return Selector;
    }
    // Text as plvioctl prints it in UTF-16.
    static std::string Hex(const char* Text)
    {
        std::string Out;
        char Pair[5];
        for (const char* At = Text; *At != 0; At++) {
            snprintf(Pair, sizeof Pair, "%02x00", (unsigned char)*At);
            Out += Pair;
        }
        return Out;
    }

    // His store's only map: "demo" of the server at Url, on Q:.
    void StoreDemoMap(const passwd& User, const std::string& Url, const std::vector<std::string>& Extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(
            SetUserDword(User.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 0));
        std::vector<std::string> Args = {"--name", "demo", "--url", Url, "--user", "alice", "--drive", "Q:", "--id", "31025"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        Run Saved = ProgramAs(User, PLV_STOREMAP, Args, "");
        ASSERT_EQ(Saved.Exit, 0) << Saved.Out;
    }
    // The service started at boot, and winlogon's news of his logon.
    void StartServiceAndLogOn(const passwd& User)
    {
        SvcTest_SetValue(u"Start", 2);
        ASSERT_NO_FATAL_FAILURE(StartService());
        Run Logon = MprAs(User, {"logon", "--user", User.pw_name, "--domain", "HOME"}, "windows password\n");
        ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    }
    // His answers to the provider's prompts, as a script of his.
    std::string PromptScript(const passwd& User, const std::string& Answers)
    {
        std::string Prompts = Root() + "/prompts/console";
        std::filesystem::create_directories(Root() + "/prompts");
        EXPECT_EQ(chown((Root() + "/prompts").c_str(), User.pw_uid, User.pw_gid), 0);
        std::ofstream(Prompts) << Answers;
        EXPECT_EQ(chown(Prompts.c_str(), User.pw_uid, User.pw_gid), 0);
        return Prompts;
    }
    // His folder C:\plvtest2-local, holding note.txt.
    std::string LocalFolder(const passwd& User)
    {
        std::string Local = Root() + "/C/plvtest2-local";
        std::filesystem::create_directories(Local);
        std::ofstream(Local + "/note.txt") << "kept locally\n";
        EXPECT_EQ(chown(Local.c_str(), User.pw_uid, User.pw_gid), 0);
        return Local;
    }

    // Starts PLVMRX as root, through the service control manager.
    void StartService()
    {
        SC_HANDLE Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(Manager, nullptr);
        SC_HANDLE Service = OpenServiceW(Manager, u"PLVMRX", SERVICE_ALL_ACCESS);
        ASSERT_NE(Service, nullptr);
        EXPECT_TRUE(StartServiceW(Service, 0, NULL));
        CloseServiceHandle(Service);
        CloseServiceHandle(Manager);
        ASSERT_TRUE(PlvTest_WaitFor([] { return SvcTest_Status().dwCurrentState == SERVICE_RUNNING; }, 30));
    }

    // The emulated server in its own folder Name below the root: the user
    // Account with the password "pw" (and the users of the JSON list More),
    // and Projects\Harbour bridge\Plan.txt holding the line Text. Its
    // address in *Url.
    void StartServer(PlvEmulatedServer& Server, const std::string& Name, const std::string& Account,
                     const std::string& Text, std::vector<std::string> Options, std::string* Url,
                     const std::string& More = "")
    {
        std::string Folder = Root() + "/servers/" + Name;
        std::filesystem::create_directories(Folder);
        std::string Seed = Folder + "/seed.json";
        std::ofstream(Seed) << R"({"users": [{"username": ")" << Account << R"(", "password": "pw", "handle": "User-5"})"
                            << More << "],"
                            << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
                            << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
                            << R"({"kind": "File", "name": "Plan.txt", "versions": [{"document": "Plan.txt", "content": ")"
                            << Text << "\\n" << R"("}]}]}]}]})";
        Options.insert(Options.end(), {"--seed", Seed, "--repository", Folder + "/repository"});
        ASSERT_TRUE(Server.Start(Folder, Options));
        *Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    }
    // What setup leaves on the machine: the installer keeps the users'
    // server lists, and the provider is the machine's only one (every
    // console start checks the provider order).
    void InstallProduct()
    {
        DWORD Import = 1;
        SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"ImportServermaps", REG_DWORD, &Import,
                        sizeof Import);
        // The client library's locations, from which each user's
        // configuration makes his client folders.
        std::filesystem::create_directories(Root() + "/C/ProgramData/Pelam/Lumavault Client");
        const std::u16string Client = u"SOFTWARE\\Pelam\\Lumavault Client\\Location";
        MachineText(Client + u"\\x64", u"Programs", u"C:\\Windows\\System32");
        MachineText(Client + u"\\x64", u"Data", u"C:\\ProgramData\\Pelam\\Lumavault Client");
        MachineText(Client, u"Programs", u"C:\\Windows\\System32");
        InstallProvider();
    }
    void InstallProvider()
    {
        auto MachineText = [&](const std::u16string& Path, const char16_t* Name, const std::u16string& Text) {
            SetMachineValue(Path, Name, REG_SZ, Text.c_str(), (ULONG)((Text.size() + 1) * sizeof(char16_t)));
        };
        MachineText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PLVMRX");
        MachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"ProviderPath",
                    u"C:\\Windows\\System32\\PLVNP.dll");
        MachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"Name",
                    u"Pelam Lumavault Network");
    }

    void MachineText(const std::u16string& Path, const char16_t* Name, const std::u16string& Text)
    {
        SetMachineValue(Path, Name, REG_SZ, Text.c_str(), (ULONG)((Text.size() + 1) * sizeof(char16_t)));
    }
    // The gateway and the modules its logons load, for the console's own
    // conversations with a server.
    void RegisterGateway()
    {
        int Status;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.DLL", "ConfKit.dll"},
                                                  &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    // The values setup leaves for the first map: alice's map Name of the
    // server on Drive.
    void SetFirstMap(const std::string& Address, const std::u16string& Name, const std::u16string& Drive)
    {
        const std::u16string Parameters = u"System\\CurrentControlSet\\Services\\PLVMRX\\Parameters";
        ULONG One = 1;
        SetMachineValue(Parameters, u"MapFirstServer", REG_DWORD, &One, sizeof One);
        MachineText(Parameters, u"FirstMap.ServerAddress", std::u16string(Address.begin(), Address.end()));
        MachineText(Parameters, u"FirstMap.ServerName", Name);
        MachineText(Parameters, u"FirstMap.Drive", Drive);
        MachineText(Parameters, u"FirstMap.UserName", u"alice");
    }
    // A file of Lines in a folder of the user's, where his programs also
    // write its ".log" sibling.
    std::string UserFile(const passwd& User, const std::string& Name, const std::string& Lines)
    {
        std::string Folder = Root() + "/scripts";
        std::filesystem::create_directories(Folder);
        EXPECT_EQ(chown(Folder.c_str(), User.pw_uid, User.pw_gid), 0);
        std::string Path = Folder + "/" + Name;
        std::ofstream(Path) << Lines;
        EXPECT_EQ(chown(Path.c_str(), User.pw_uid, User.pw_gid), 0);
        return Path;
    }
    // The user's driver parameter as GETPARAM answers a program of his, the
    // machine's with the key "*"; 0xDEAD when it gives none.
    ULONG UserParam(const passwd& User, ULONG Number, const char* Key = nullptr)
    {
        std::vector<BYTE> Request(36);
        auto* Param = (PlvDriverParam*)Request.data();
        if (Key == nullptr)
            Key = User.pw_name;
        for (size_t i = 0; Key[i] != 0 && i < sizeof Param->SysuserId.Name; i++)
            Param->SysuserId.Name[i] = (CHAR)toupper((unsigned char)Key[i]);
        Param->Number = Number;
        Run Answer = IoctlAs(User, "GETPARAM", Request, sizeof(PlvDriverParam));
        // "status 0x...", the length, then the bytes in hex: the value at 40.
        size_t Bytes = Answer.Out.rfind('\n', Answer.Out.size() - 2);
        if (Answer.Exit != 0 || Bytes == std::string::npos || Answer.Out.size() < Bytes + 1 + 2 * 44)
            return 0xDEAD;
        ULONG Value = 0;
        for (int i = 3; i >= 0; i--)
            Value = Value << 8 | (ULONG)std::stoul(Answer.Out.substr(Bytes + 1 + 2 * (40 + i), 2), nullptr, 16);
        return Value;
    }

    // The tip of the console's tray icon; empty while it has none.
    std::u16string Tip()
    {
        for (const SHELLTEST_TRAYICON& Icon : ShellTest_TrayIcons(Uid))
            if ((int)Icon.ProcessId == Console.Pid())
                return std::u16string(Icon.Data.szTip);
        return std::u16string();
    }
    bool AwaitTip(const std::u16string& Wanted) { return PlvTest_WaitFor([&] { return Tip() == Wanted; }, 30); }

    // The console's log as remote command 16 saves it (UTF-8 with its
    // byte-order mark); empty when no file came of it. The command is
    // posted, as a second instance posts it, so that the console's own
    // timers run between the saves; once the dialog has chosen the file,
    // a message sent to the console returns only after the file is written.
    std::string SaveLog()
    {
        if (Saves >= ScriptedSaves)
            return std::string();
        std::string Chosen = "RESULT " + SavedName(++Saves) + "\n";
        PostMessageW(Window, DRVUI_COMMAND, 16, 0);
        std::string Record = Script + ".log";
        if (!PlvTest_WaitFor([&] { return PlvTest_ReadFile(Record).find(Chosen) != std::string::npos; }, 30))
            return std::string();
        SendMessageW(Window, WM_NULL, 0, 0);
        std::string File = Logs + "/run" + std::to_string(Runs) + "-save" + std::to_string(Saves) + ".log";
        std::string Text = PlvTest_ReadFile(File);
        unlink(File.c_str());
        return Text;
    }
    // Saves the log until it holds Count lines with Wanted (at most Seconds);
    // the last log saved (a save the console did not write is passed over).
    std::string AwaitLog(const std::string& Wanted, size_t Count = 1, double Seconds = 30)
    {
        // The console hands on the records its messaging window queued
        // every two seconds (timer 3): a save more often shows nothing new.
        std::string Text;
        auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(Seconds * 1000));
        for (;;) {
            auto Next = std::chrono::steady_clock::now() + std::chrono::milliseconds(DrainPeriodMs);
            std::string Saved = SaveLog();
            if (!Saved.empty())
                Text = Saved;
            if (Occurrences(Text, Wanted) >= Count || std::chrono::steady_clock::now() > Until)
                return Text;
            std::this_thread::sleep_until(Next);
        }
    }
    static size_t Occurrences(const std::string& Text, const std::string& Wanted)
    {
        size_t Count = 0;
        for (size_t At = Text.find(Wanted); At != std::string::npos; At = Text.find(Wanted, At + Wanted.size()))
            Count++;
        return Count;
    }

    // curl and feedparser, which read the search pages (CI must have them),
    // the gateway and the crypt object that gives the map's password from
    // the driver: false when the programs are missing or a module failed.
    bool PrepareSearchPeers()
    {
        if (access("/usr/bin/curl", X_OK) != 0 ||
            system("/usr/bin/python3 -c 'import feedparser' 2>/dev/null") != 0) {
            if (getenv("CI") != nullptr)
                ADD_FAILURE() << "curl and python3-feedparser are needed";
            return false;
        }
        RegisterGateway();
        int Status;
        std::string Registered = PlvTest_RegisterModules({PLV_REGSVR, "CipherKit.dll"}, &Status);
        EXPECT_EQ(Status, 0) << Registered;
        return !HasFailure();
    }
    // His map "demo" of the server at Address on Q:, his logon and session,
    // his client cache folder (where the gateway writes its listings) and his
    // console with the search connector on a free port (Port, its address
    // Base), the logon dialogs of that many searches answered.
    void StartSearchConsole(const passwd& Admin, const std::string& Address, int Searches, int& Port, std::string& Base)
    {
        InstallProvider();
        const std::u16string Entry = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0";
        ASSERT_NO_FATAL_FAILURE(
            SetUserDword(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 1));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"Title", u"demo"));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"ServerName", u"demo"));
        ASSERT_NO_FATAL_FAILURE(
            SetUserText(Admin.pw_uid, Entry, u"BaseURL", std::u16string(Address.begin(), Address.end())));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"UserName", u"alice"));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"Handle", 0x7901));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"FolderType", 1));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"State", (DWORD)'Q' << 24));
        std::string Profile = UserProfile(Admin);
        std::string Cache = Root() + "/C/Users/" + Profile.substr(9) + "/AppData/Local/Cache";
        std::filesystem::create_directories(Cache);
        ASSERT_EQ(chown(Cache.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
        std::string Folder = Profile + "\\AppData\\Local\\Cache";
        ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\Location", u"Cache",
                                            std::u16string(Folder.begin(), Folder.end())));
        SvcTest_SetValue(u"Start", 2);
        ASSERT_NO_FATAL_FAILURE(StartService());
        Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
        ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
        Run Session = MprAs(Admin, {"add", "X:", "\\\\PLV@demo\\Home", "--user", "alice"}, "pw\n");
        ASSERT_EQ(Session.Exit, 0) << Session.Out;
        ASSERT_EQ(MprAs(Admin, {"cancel", "X:"}).Exit, 0);
        Port = PlvTest_FreePort();
        ASSERT_GT(Port, 0);
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Search",
                                             u"Port", (DWORD)Port));
        // Search integration wanted, without the port notice.
        const DWORD SearchIntegration = 0x1 | 0x10000;
        SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"SearchIntegration", REG_DWORD,
                        &SearchIntegration, sizeof SearchIntegration);
        // Each search's logon asks for alice's password: the pages of one
        // search go on with its logon.
        std::string Steps;
        for (int i = 0; i < Searches; i++)
            Steps += "Lumavault User Authentication\ttype 203 pw\tpress 1\n";
        std::string Dialogs = UserFile(Admin, "search-dialogs", Steps);
        ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_DIALOG_SCRIPT=" + Dialogs}));
        std::string Log = AwaitLog("SearchConnector initialized");
        ASSERT_NE(Log.find("SearchConnector initialized"), std::string::npos) << Log;
        Base = "http://127.0.0.1:" + std::to_string(Port);
    }

    std::string CurlAs(const passwd& Who, const std::vector<std::string>& Args, int* Status)
    {
        std::vector<std::string> Argv = {"/usr/bin/curl", "--http1.1", "-s", "--max-time", "60"};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        return PlvTest_RunProgram(Argv, Status, {}, (int)Who.pw_uid, (int)Who.pw_gid, true);
    }

    // feedparser's reading of the pages: per page the OpenSearch figures
    // ("page bozo total start count"), and each item's title with the mount
    // path its link names (feedparser gives the link as
    // file://\\PLV@demo\Home\...); Read is its whole output.
    void ReadFeeds(const std::string& Mount, const std::vector<std::string>& Pages, std::vector<std::string>& PageLines,
                   std::map<std::string, std::string>& Items, std::string& Read)
    {
        std::string Script = "import feedparser, sys\n"
                             "share = '\\\\\\\\PLV@demo\\\\Home\\\\'\n"
                             "for page in sys.argv[2:]:\n"
                             "    f = feedparser.parse(page)\n"
                             "    print('page', f.bozo, f.feed.get('opensearch_totalresults'),\n"
                             "          f.feed.get('opensearch_startindex'), f.feed.get('opensearch_itemsperpage'))\n"
                             "    for e in f.entries:\n"
                             "        unc = e.link[len('file:'):].lstrip('/')\n"
                             "        assert unc.startswith(share), e.link\n"
                             "        print('item', e.title, '|', sys.argv[1] + '/' + unc[2:].replace('\\\\', '/'))\n";
        std::vector<std::string> Argv = {"/usr/bin/python3", "-c", Script, Mount};
        Argv.insert(Argv.end(), Pages.begin(), Pages.end());
        int Parsed = -1;
        Read = PlvTest_RunProgram(Argv, &Parsed, {}, -1, -1, true);
        ASSERT_EQ(Parsed, 0) << Read;
        std::istringstream Lines(Read);
        std::string Line;
        while (std::getline(Lines, Line)) {
            if (Line.rfind("page ", 0) == 0) {
                PageLines.push_back(Line);
            } else if (Line.rfind("item ", 0) == 0) {
                size_t Bar = Line.find(" | ");
                Items[Line.substr(5, Bar - 5)] = Line.substr(Bar + 3);
            }
        }
    }

    // The end of the file dialogs' record, for a failure's message.
    std::string DialogLogTail()
    {
        std::string Text = PlvTest_ReadFile(Script + ".log");
        return Text.substr(Text.size() > 2000 ? Text.size() - 2000 : 0);
    }

    // The console's user's reflector window.
    HWND ReflectorWindow()
    {
        HWND At = nullptr;
        while ((At = FindWindowExW(HWND_MESSAGE, At, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector")) != nullptr) {
            DWORD Pid = 0;
            GetWindowThreadProcessId(At, &Pid);
            struct stat Info;
            if (Pid != 0 && stat(("/proc/" + std::to_string(Pid)).c_str(), &Info) == 0 && Info.st_uid == Uid)
                return At;
        }
        return nullptr;
    }

    // Stops PLVMRX as root, through the service control manager.
    void StopService()
    {
        SC_HANDLE Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(Manager, nullptr);
        SC_HANDLE Service = OpenServiceW(Manager, u"PLVMRX", SERVICE_ALL_ACCESS);
        ASSERT_NE(Service, nullptr);
        SERVICE_STATUS Status;
        EXPECT_TRUE(ControlService(Service, SERVICE_CONTROL_STOP, &Status));
        CloseServiceHandle(Service);
        CloseServiceHandle(Manager);
        EXPECT_TRUE(PlvTest_WaitFor([] { return SvcTest_Status().dwCurrentState == SERVICE_STOPPED; }, 20));
    }

    struct DeferredEdits;
    void StartDeferredEdits(const passwd& Admin, DeferredEdits& Edits, const std::vector<std::string>& Environment,
                            const std::vector<std::string>& Saves);

    PlvElevationBroker Broker;
    PlvClientProgram Console;
    std::string Logs;
    std::string Script;
    HWND Window = nullptr;
    uid_t Uid = 0;
    int Runs = 0;
    int Saves = 0;
};

TEST_F(PlvDriveTest, AFilteredAdministratorsConsoleStartsTheDriverElevatedAndItsReflector)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "YES"));
    // His switches that the console's start-up sends as his own values.
    const struct {
        ULONG Number;
        const char16_t* SubKey;
        const char16_t* Name;
    } Switches[] = {{85, u"DirQuery", u"AddLVHandle"},
                    {108, u"DirQuery", u"ExtendAddLVHandle"},
                    {87, u"Checkin", u"FilemanUsesUI"}};
    for (const auto& S : Switches)
        ASSERT_NO_FATAL_FAILURE(
            SetUserDword(Admin.pw_uid, std::u16string(u"Software\\Pelam\\LumavaultDrive\\Preferences\\") + S.SubKey,
                         S.Name, 1));
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin));
    // The service starts on demand: the console waits for the mount
    // command, its icon in the notification area.
    ASSERT_TRUE(PlvTest_WaitFor([&] { return !Tip().empty(); }, 30)) << "no tray icon";
    std::string Log = AwaitLog("Delaying initialization until mount command.");
    ASSERT_NE(Log.find("Delaying initialization until mount command."), std::string::npos) << Log;
    EXPECT_EQ(Log.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);

    // "-m" is handed to the running console, which asks for the service;
    // the manager refuses the filtered administrator, the console re-runs
    // itself elevated and the scripted user consents.
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-m"}, &Out), -2) << Out;
    ASSERT_TRUE(PlvTest_WaitFor([] { return SvcTest_Status().dwCurrentState == SERVICE_RUNNING; }, 30))
        << PlvTest_ReadFile(Root() + "/services/PLVMRX.log");
    EXPECT_EQ(Broker.Asked(), 1u);
    Log = AwaitLog("K2U started");
    EXPECT_NE(Log.find("OpenSCManager failed: code 5; "), std::string::npos) << Log;
    EXPECT_NE(Log.find("RunAsAdmin: executing -sc start"), std::string::npos) << Log;
    EXPECT_NE(Log.find("StartService (as admin) succeeded."), std::string::npos) << Log;
    EXPECT_NE(Log.find("K2U started"), std::string::npos) << Log;
    // The elevated run told the console (code 9).
    Log = AwaitLog("Mrx started");
    EXPECT_NE(Log.find("Mrx started"), std::string::npos) << Log;

    // The reflector is the user's, and after his logon is announced its
    // four workers park their calls.
    HWND Reflector = nullptr;
    ASSERT_TRUE(PlvTest_WaitFor([&] { return (Reflector = ReflectorWindow()) != nullptr; }, 30)) << Log;
    // The elevated run, as the system account, started none of its own.
    size_t Reflectors = 0;
    for (HWND At = nullptr;
         (At = FindWindowExW(HWND_MESSAGE, At, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector")) != nullptr;)
        Reflectors++;
    EXPECT_EQ(Reflectors, 1u);
    ASSERT_NO_FATAL_FAILURE(LogOn(&Admin));
    SendMessageW(Reflector, WM_COMMAND, ReflectorStartWorkers, 0);
    Log = AwaitLog("IoctlSetupRequestCall Pending", 4);
    EXPECT_EQ(Occurrences(Log, "IoctlSetupRequestCall Pending"), 4u) << Log << "saves " << Saves << "\n" << DialogLogTail();
    // The user's driver set-up found his folders and account; the driver
    // took his folders once the console had announced his logon.
    EXPECT_NE(Log.find("HOME=C:\\Users\\plvtest2\\AppData\\Local\\LVDrive\\LVClient"), std::string::npos) << Log;
    EXPECT_NE(Log.find("GetUserNameEx: "), std::string::npos) << Log;
    EXPECT_NE(Log.find("MrxAddMSLogonUser: HR=1; "), std::string::npos) << Log;
    EXPECT_NE(Log.find("IOCTL_PLVMRX_REGUSER: RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("UpdateMrxUserConfig completed: RES=0"), std::string::npos) << Log;
    for (const auto& S : Switches) {
        SCOPED_TRACE(S.Number);
        EXPECT_EQ(UserParam(Admin, S.Number), 1u);
        EXPECT_EQ(UserParam(Admin, S.Number, "*"), 0u);
    }
    // With the user set up the drives are started (the store holds no map
    // to mount), and the tray says so.
    EXPECT_TRUE(AwaitTip(TipRunning)) << Narrow(Tip());

    // The driver's end ends the reflector, which tells the console.
    DWORD ReflectorPid = 0;
    GetWindowThreadProcessId(Reflector, &ReflectorPid);
    ASSERT_NO_FATAL_FAILURE(StopService());
    Log = AwaitLog("K2U_TERMINATED");
    EXPECT_NE(Log.find("K2U_TERMINATED"), std::string::npos) << Log;
    EXPECT_TRUE(PlvTest_WaitFor([&] { return kill((pid_t)ReflectorPid, 0) != 0; }, 20));
    EXPECT_TRUE(AwaitTip(TipNoDriver));

    // "-k" ends the console, and says so by its exit code.
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Out = Console.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status)) << Status << Out;
    EXPECT_TRUE(PlvTest_WaitFor([&] { return Tip().empty(); }, 10));
    EXPECT_EQ(FindWindowW(ConsoleClass, nullptr), nullptr);
}

// The tray's program information (remote code 15, tray command 2): the
// about box is owned by the console's window and shows the console, since
// the SDK component has no version block.
TEST_F(PlvDriveTest, TheTraysProgramInformationShowsTheConsoleInTheAboutBox)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    int Registered = -1;
    std::string Registration =
        PlvTest_RegisterModules({PLV_REGSVR, "PlvAboutBox.dll", "PlvUtilityObject.dll"}, &Registered);
    ASSERT_EQ(Registered, 0) << Registration;
    std::string Shown = Root() + "/C/AboutBox.log";
    std::ofstream(Shown).close();
    ASSERT_EQ(chown(Shown.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin));
    ASSERT_TRUE(PlvTest_WaitFor([&] { return !Tip().empty(); }, 30)) << "no tray icon";
    PostMessageW(Window, DRVUI_COMMAND, 15, 0);
    ASSERT_TRUE(PlvTest_WaitFor([&] { return !PlvTest_ReadFile(Shown).empty(); }, 30)) << AwaitLog("ShowProgramInfo");
    char Owner[32];
    snprintf(Owner, sizeof Owner, "owner=%lX", (unsigned long)(ULONG_PTR)Window);
    EXPECT_EQ(PlvTest_ReadFile(Shown), std::string(Owner) + "|Lumavault Drive 10005 2 30\n");
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
}

TEST_F(PlvDriveTest, ARefusedConsentStartsNothingAndAnOrdinaryUserIsNotRerun)
{
    passwd Admin, Standard;
    if (!User("plvtest2", true, Admin) || !User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs root, plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "NO"));
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin));
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-m"}, &Out), -2) << Out;
    std::string Log = AwaitLog("RunAsAdmin: executing -sc start");
    ASSERT_NE(Log.find("RunAsAdmin: executing -sc start"), std::string::npos) << Log;
    EXPECT_NE(Log.find("OpenSCManager failed: code 5; "), std::string::npos) << Log;
    EXPECT_TRUE(PlvTest_WaitFor([&] { return Broker.Asked() == 1; }, 20));
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_EQ(Log.find("StartService (as admin) succeeded."), std::string::npos) << Log;
    EXPECT_EQ(Log.find("K2U started"), std::string::npos) << Log;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);

    // plvtest3 is refused by the manager too, and no re-run is tried: the
    // consent script sees nobody else.
    EXPECT_EQ(RunDrive(Standard, {"-sc", "start"}, &Out), ERROR_ACCESS_DENIED) << Out;
    EXPECT_NE(Out.find("OpenSCManager failed: code 5; "), std::string::npos) << Out;
    EXPECT_NE(Out.find("; UAC=0"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("RunAsAdmin"), std::string::npos) << Out;
    EXPECT_EQ(Broker.Asked(), 1u);
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
}

// "--help" prints the switches for anyone; a start as the system account
// (root here) says why nothing starts.
TEST_F(PlvDriveTest, TheHelpIsPrintedAndTheSystemAccountIsToldWhyNothingStarts)
{
    passwd Standard;
    if (!User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs root and plvtest3 (tools/setup)";
    std::string Out;
    EXPECT_EQ(RunDrive(Standard, {"--help"}, &Out), 0) << Out;
    EXPECT_EQ(Out.rfind("Usage: plvdrive [switch]\n", 0), 0u) << Out;
    EXPECT_NE(Out.find("  -k                    end the running console\n"), std::string::npos) << Out;
    EXPECT_EQ(FindWindowW(ConsoleClass, nullptr), nullptr);

    passwd System = {};
    System.pw_uid = 0;
    System.pw_gid = 0;
    EXPECT_EQ(RunDrive(System, {}, &Out), -1) << Out;
    EXPECT_NE(Out.find("plvdrive: the console runs for a logged-on user, not as the system account"),
              std::string::npos)
        << Out;
    EXPECT_EQ(FindWindowW(ConsoleClass, nullptr), nullptr);
}

// The user's drive map becomes his drive of the real mount at the
// console's start, through the router and PLVNP: his programs read the
// server's bytes on it, and another user has no such drive.
TEST_F(PlvDriveTest, TheUsersDriveMapBecomesHisDriveAtStart)
{
    passwd Admin, Standard;
    if (!User("plvtest2", true, Admin) || !User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs root, plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first, then the deck.", {}, &Url));
    // His server list: the map "demo" on Q:.
    const std::u16string Entry = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0";
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 1));
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"Title", u"demo"));
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"ServerName", u"demo"));
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"BaseURL", std::u16string(Url.begin(), Url.end())));
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, Entry, u"UserName", u"alice"));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"Handle", 0x7901));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"FolderType", 1));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Entry, u"State", (DWORD)'Q' << 24));

    // The service runs; winlogon tells the providers of his logon, and
    // his logon to the server (as the provider's prompt makes it) leaves
    // its session for the console's connection.
    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    Run Session = MprAs(Admin, {"add", "X:", "\\\\PLV@demo\\Home", "--user", "alice"}, "pw\n");
    ASSERT_EQ(Session.Exit, 0) << Session.Out << PlvTest_ReadFile(Root() + "/services/PLVMRX.log");
    ASSERT_EQ(MprAs(Admin, {"cancel", "X:"}).Exit, 0);
    // Setup's "-i" configured him before his console starts; its window
    // never registered him at the driver, so its end leaves him there.
    std::string Out;
    ASSERT_EQ(RunDrive(Admin, {"-i"}, &Out, {"TMP=" + UserProfile(Admin) + "\\AppData\\Local\\Temp"}), 0) << Out;

    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin));
    std::string Log = AwaitLog("Drive mount succeeded");
    ASSERT_NE(Log.find("Mounting net share '\\\\PLV@demo\\Home' as drive Q:"), std::string::npos) << Log;
    ASSERT_NE(Log.find("Drive mount succeeded"), std::string::npos) << Log;
    EXPECT_TRUE(AwaitTip(TipRunning)) << Narrow(Tip());
    Run Read = MprAs(Admin, {"read", "Q:\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "Pillars first, then the deck.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(Root() + "/drives/" + std::to_string(Admin.pw_uid) + "/Q:"));
    EXPECT_NE(MprAs(Standard, {"read", "Q:\\Projects\\Harbour bridge\\Plan.txt"}).Exit, 0);

    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
    Server.Stop();
}


// The user's two drive maps of his store (one server with form logins, one
// whose NTLM front takes his Windows logon) become his drives Q: and R: at
// the console's start,
// once he has answered the provider's prompt for each, and read each
// server's bytes. The console's end unregisters him, which takes his
// server logons from the driver, and keeps the drives' visibility entries
// in files; a console started again gets both letters and the entries
// back, the logons from the credentials his prompts left (the machine lets
// the provider try them first), with no prompt.
TEST_F(PlvDriveTest, TheUsersTwoMapsComeBackWithTheirLettersAndEntriesAfterARestart)
{
    passwd Admin, Standard;
    if (!User("plvtest2", true, Admin) || !User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs root, plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    PlvEmulatedServer Form, Ntlm;
    std::string FormUrl, NtlmUrl;
    ASSERT_NO_FATAL_FAILURE(StartServer(Form, "form", "alice", "Pillars first, then the deck.", {}, &FormUrl));
    // The NTLM front takes his Windows account of the machine's workgroup;
    // behind it the server's own logon is bob's.
    ASSERT_NO_FATAL_FAILURE(StartServer(
        Ntlm, "ntlm", "bob", "Bore first, then the lining.", {"--logins", "ntlm"}, &NtlmUrl,
        R"(, {"username": "plvtest2", "domain": "WORKGROUP", "password": "windows password", "handle": "User-6"})"));
    struct DriveMap {
        const char* Name;
        const char* Letter;
        ULONG Handle;
        const char* Account;
        std::string Url;
        const char* Text;
        const char* Shown;
    };
    const DriveMap Maps[] = {
        {"demo", "Q:", 0x7901, "alice", FormUrl, "Pillars first, then the deck.\n", "Harbour notes"},
        {"tunnel", "R:", 0x7902, "bob", NtlmUrl, "Bore first, then the lining.\n", "Tunnel notes"},
    };
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 0));
    for (const DriveMap& M : Maps) {
        Run Saved = ProgramAs(Admin, PLV_STOREMAP,
                              {"--name", M.Name, "--url", M.Url, "--user", M.Account, "--drive", M.Letter, "--id",
                               std::to_string(M.Handle)},
                              "");
        ASSERT_EQ(Saved.Exit, 0) << M.Name << ": " << Saved.Out;
    }
    DWORD StoredFirst = 0x2000;
    SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"NetworkProviderOptions", REG_DWORD,
                    &StoredFirst, sizeof StoredFirst);
    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    // His answers to the provider's prompts, the save box ticked.
    std::string Prompts = Root() + "/prompts/console";
    std::filesystem::create_directories(Root() + "/prompts");
    ASSERT_EQ(chown((Root() + "/prompts").c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    {
        std::ofstream Out(Prompts);
        for (const DriveMap& M : Maps)
            Out << "ANSWER " << M.Account << "\tpw\tSAVE\n";
    }
    ASSERT_EQ(chown(Prompts.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    // His own temporary folder, where the console keeps the visibility files.
    std::string Temp = Root() + "/C/plvtest2-temp";
    std::filesystem::create_directories(Temp);
    ASSERT_EQ(chown(Temp.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    const std::vector<std::string> Environment = {"PLV_CREDUI_SCRIPT=" + Prompts, "TEMP=C:\\plvtest2-temp"};
    auto PromptCount = [&] { return Occurrences(PlvTest_ReadFile(Prompts + ".log"), "PROMPT "); };

    // What one console run must show: both drives mounted at start, each
    // reading its own server's bytes, as a link of his own.
    auto ExpectDrives = [&](const char* Stage) {
        SCOPED_TRACE(Stage);
        std::string Log = AwaitLog("Drive mount succeeded", 2);
        EXPECT_EQ(Occurrences(Log, "Drive mount succeeded"), 2u) << Log;
        EXPECT_EQ(Log.find("WNetAddConnection3 failed"), std::string::npos) << Log;
        for (const DriveMap& M : Maps) {
            std::string Letter = M.Letter;
            EXPECT_NE(Log.find("Mounting net share '\\\\PLV@" + std::string(M.Name) + "\\Home' as drive " + Letter),
                      std::string::npos)
                << Log;
            Run Read = MprAs(Admin, {"read", Letter + "\\Projects\\Harbour bridge\\Plan.txt"});
            EXPECT_EQ(Read.Exit, 0) << Read.Out;
            EXPECT_EQ(Read.Out, M.Text);
            // His own namespace of the mount, which only he may enter.
            Run Mounted = ProgramAs(Admin, "/bin/cat",
                                    {Root() + "/mount/" + std::to_string(Admin.pw_uid) + "/PLV@" + M.Name +
                                     "/Home/Projects/Harbour bridge/Plan.txt"},
                                    "");
            EXPECT_EQ(Mounted.Out, M.Text);
            EXPECT_TRUE(std::filesystem::is_symlink(Root() + "/drives/" + std::to_string(Admin.pw_uid) + "/" + Letter));
            EXPECT_NE(MprAs(Standard, {"read", Letter + "\\Projects\\Harbour bridge\\Plan.txt"}).Exit, 0);
        }
        EXPECT_TRUE(AwaitTip(TipRunning)) << Narrow(Tip());
    };
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, Environment));
    ExpectDrives("first run");
    EXPECT_NE(PlvTest_ReadFile(Root() + "/servers/ntlm/server-log.jsonl").find("Authorization: NTLM [type 3"),
              std::string::npos);
    EXPECT_EQ(PromptCount(), 2u) << PlvTest_ReadFile(Prompts + ".log");

    // One visibility entry per map, as the shell extension adds them.
    for (const DriveMap& M : Maps) {
        std::u16string Shown(M.Shown, M.Shown + strlen(M.Shown));
        std::vector<BYTE> Record(PLV_VISMAP_FIXED_SIZE + Shown.size() * sizeof(WCHAR));
        auto* Entry = (PlvHandleVisMap*)Record.data();
        Entry->Size = (ULONG)Record.size();
        memcpy(Entry->SysuserId.Name, "PLVTEST2", 8);
        Entry->MapHandle = M.Handle;
        memcpy(Entry->ObjectHandle, u"Document-77", sizeof u"Document-77");
        memcpy(Entry->DisplayName, Shown.c_str(), Shown.size() * sizeof(WCHAR));
        EXPECT_EQ(IoctlAs(Admin, "ADDVISMAP", Record, 4).Exit, 0) << M.Name;
    }
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
    // His letters are without connection now, and the driver holds no
    // entry of his maps: each map's entry is in its file only.
    for (const DriveMap& M : Maps) {
        EXPECT_NE(MprAs(Admin, {"read", std::string(M.Letter) + "\\Projects\\Harbour bridge\\Plan.txt"}).Exit, 0);
        // The router answers as for a letter without connection, so that
        // the next console connects it again.
        EXPECT_EQ(MprAs(Admin, {"get", M.Letter}).Out, "error 2250\n") << M.Letter;
        EXPECT_NE(PlvTest_ReadFile(Temp + "/LVDriveHandleVisMaps/HVMAP~" + M.Name + ".xml").find(std::string("<![CDATA[") + M.Shown + "]]>"),
                  std::string::npos)
            << M.Name;
        EXPECT_NE(IoctlAs(Admin, "GETVISMAP", SelectorOf(M.Handle), 728).Exit, 0) << M.Name;
    }

    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, Environment));
    ExpectDrives("after the restart");
    EXPECT_EQ(PromptCount(), 2u) << PlvTest_ReadFile(Prompts + ".log");
    // The driver holds each map's entry again.
    for (const DriveMap& M : Maps) {
        Run Entry = IoctlAs(Admin, "GETVISMAP", SelectorOf(M.Handle), 728);
        EXPECT_EQ(Entry.Exit, 0) << M.Name << ": " << Entry.Out;
        EXPECT_NE(Entry.Out.find(Hex(M.Shown)), std::string::npos) << M.Name << ": " << Entry.Out;
    }
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    Console.Finish(&Status);
}

// The first map from setup's values: the server-map dialog asks for what
// setup did not give, the script's person types the password, and the map is made, logged on and mounted on
// setup's letter, where his programs read the server's bytes.
TEST_F(PlvDriveTest, SetupsFirstMapIsMadeThroughTheServerMapDialogAndMountedAtStart)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    // The address without its "/".
    ASSERT_NO_FATAL_FAILURE(SetFirstMap(Url.substr(0, Url.size() - 1), u"demo", u"q"));
    std::string Dialogs = UserFile(Admin, "dialogs", "Pelam Lumavault Drive\ttype 2412 pw\tpress 1\n");

    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_DIALOG_SCRIPT=" + Dialogs}));
    std::string Log = AwaitLog("Drive mount succeeded");
    EXPECT_NE(Log.find("LVServerMapDlg"), std::string::npos) << Log;
    EXPECT_NE(Log.find("URL: " + Url), std::string::npos) << Log;
    EXPECT_NE(Log.find("Server.Logon: RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Login succeeded"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Mounting net share '\\\\PLV@demo\\Home' as drive Q:"), std::string::npos) << Log;
    EXPECT_NE(PlvTest_ReadFile(Dialogs + ".log").find("STEP Pelam Lumavault Drive"), std::string::npos);
    Run Read = MprAs(Admin, {"read", "Q:\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "Pillars first.\n");
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
    Server.Stop();
}

// The reflector's notice that the server ended the session of the mounted
// map: at its next status step the console alerts, its logon dialog is
// answered by the script, the real driver takes the new token and the
// password, and the drive keeps reading. A second notice, cancelled, hands
// nothing over.
TEST_F(PlvDriveTest, AnEndedSessionIsRenewedThroughTheLogonDialogAndTheDriveKeepsReading)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    ASSERT_NO_FATAL_FAILURE(SetFirstMap(Url, u"demo", u"Q"));
    std::string Dialogs = UserFile(Admin, "dialogs",
                                   "Pelam Lumavault Drive\ttype 2412 pw\tpress 1\n"
                                   "Please Login Again\ttype 203 pw\tpress 1\n"
                                   "Please Login Again\tpress 2\n");
    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_DIALOG_SCRIPT=" + Dialogs}));
    std::string Log = AwaitLog("Drive mount succeeded");
    size_t Created = Log.find("Map created: InstanceId=");
    ASSERT_NE(Created, std::string::npos) << Log;
    DWORD MapId = (DWORD)std::stoul(Log.substr(Created + 24, 8), nullptr, 16);

    // The notice as the reflector sends it.
    auto Notify = [&] {
        BYTE Record[128] = {};
        DWORD Head[4] = {3, 120, 0, MapId};
        std::memcpy(Record, Head, sizeof Head);
        std::memcpy(Record + sizeof Head, u"demo", 8);
        COPYDATASTRUCT Copy = {5, sizeof Record, Record};
        SendMessageW(Window, WM_COPYDATA, 0, (LPARAM)&Copy);
    };
    Notify();
    Log = AwaitLog("SaveLVAuthToken: RES=");
    EXPECT_NE(Log.find("K2U_AUTOLOGOUT: demo"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Der Benutzer wurde von demo abgemeldet. Bitte erneut anmelden."), std::string::npos) << Log;
    EXPECT_NE(Log.find("Login successful"), std::string::npos) << Log;
    EXPECT_NE(Log.find("SaveLVAuthToken: RES=0"), std::string::npos) << Log;
    Run Read = MprAs(Admin, {"read", "Q:\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "Pillars first.\n");

    Notify();
    Log = AwaitLog("Login canceled");
    EXPECT_NE(Log.find("Login canceled"), std::string::npos) << Log;
    EXPECT_EQ(Occurrences(Log, "SaveLVAuthToken: RES="), 1u) << Log;
    std::string Steps = PlvTest_ReadFile(Dialogs + ".log");
    EXPECT_EQ(Occurrences(Steps, "STEP Please Login Again\tLumavault User Authentication"), 2u) << Steps;

    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
    Server.Stop();
}

// Setup's encrypted password (FirstMap.Cred, the driver's text of it): the
// dialog has all it needs and accepts itself, without a person's step.
TEST_F(PlvDriveTest, SetupsEncryptedPasswordLogsTheFirstMapOnByItself)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    ASSERT_NO_FATAL_FAILURE(SetFirstMap(Url, u"demo", u"Q"));
    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Setup, as the machine's administrator, had the driver encrypt it.
    int Exit = -1;
    std::string Encrypted = PlvTest_RunProgram({PLV_DRIVE, "-encrypt", "pw"}, &Exit, {"PLV_ROOT=" + Root()});
    ASSERT_TRUE(WIFEXITED(Exit) && WEXITSTATUS(Exit) == 0) << Encrypted;
    ASSERT_FALSE(Encrypted.empty());
    Encrypted.pop_back();
    MachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\Parameters", u"FirstMap.Cred",
                std::u16string(Encrypted.begin(), Encrypted.end()));
    // No dialog step: a dialog that waited for one would end cancelled.
    std::string Dialogs = UserFile(Admin, "dialogs", "");
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_DIALOG_SCRIPT=" + Dialogs}));
    std::string Log = AwaitLog("Drive mount succeeded");
    EXPECT_NE(Log.find("Server.Logon: RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Mounting net share '\\\\PLV@demo\\Home' as drive Q:"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("User canceled mapping dialog"), std::string::npos) << Log;
    EXPECT_EQ(Log.find(Encrypted), std::string::npos) << "the setup's credential is not logged";
    EXPECT_EQ(PlvTest_ReadFile(Dialogs + ".log"), "") << "no dialog waited for a step";
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
    Server.Stop();
}

// A server whose certificate no authority of the user vouches for: the
// dialog's question, answered Retry, trusts that server's certificate on
// its host and port, and the map is made over TLS. A second such server,
// with the very certificate on another port, is still refused at the next
// start, and the driver's switch that skips certificate checks stays off.
TEST_F(PlvDriveTest, ACertificateRetryTrustsThatServerAlone)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvTestCa Ca;
    ASSERT_TRUE(Ca.Make(Root() + "/ca", {"localhost"}));
    PlvEmulatedServer First, Second;
    First.UseTls(Ca);
    Second.UseTls(Ca);
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(First, "first", "alice", "One.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(StartServer(Second, "second", "alice", "Two.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    ASSERT_NO_FATAL_FAILURE(SetFirstMap(First.TlsUrl(), u"docs", u"R"));
    std::string Dialogs = UserFile(Admin, "dialogs", "Pelam Lumavault Drive\ttype 2412 pw\tpress 1\n");
    std::string Boxes =
        UserFile(Admin, "boxes", "RETRY '" + First.TlsUrl() + "'\nCANCEL '" + Second.TlsUrl() + "'\n");
    const std::vector<std::string> Scripts = {"PLV_DIALOG_SCRIPT=" + Dialogs, "PLV_MESSAGEBOX_SCRIPT=" + Boxes};

    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, Scripts));
    std::string Log = AwaitLog("Server.Logon: RES=");
    EXPECT_NE(Log.find("Server certificate trusted for " + First.TlsUrl()), std::string::npos) << Log;
    EXPECT_NE(Log.find("Server.Logon: RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Login succeeded"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("EnableSkipSSLCertVerifyOption"), std::string::npos) << Log;
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);

    // The next start's first map is the second server's.
    ASSERT_NO_FATAL_FAILURE(SetFirstMap(Second.TlsUrl(), u"other", u"S"));
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, Scripts));
    Log = AwaitLog("Mapping could not be started.");
    EXPECT_NE(Log.find("SSL server cert is invalid"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Server certificate trusted for " + Second.TlsUrl()), std::string::npos) << Log;
    std::string Shown = PlvTest_ReadFile(Boxes + ".log");
    EXPECT_NE(Shown.find(Second.TlsUrl()), std::string::npos) << Shown;
    EXPECT_EQ(UserParam(Admin, 28), 0u);
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    Console.Finish(&Status);
    First.Stop();
    Second.Stop();
}

// A local folder of the user holds his map's letter Q: at the console's
// start: the map moves to the highest free letter and its drive is
// mounted there, and Q: keeps showing the folder.
TEST_F(PlvDriveTest, AMapWhoseLetterALocalFolderHoldsIsMountedOnAFreeOne)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first, then the deck.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(StoreDemoMap(Admin, Url));
    // His folder C:\plvtest2-local as his drive Q:.
    std::string Local = LocalFolder(Admin);
    std::string Drives = Root() + "/drives/" + std::to_string(Admin.pw_uid);
    std::filesystem::create_directories(Drives);
    ASSERT_EQ(chown(Drives.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    ASSERT_EQ(symlink(Local.c_str(), (Drives + "/Q:").c_str()), 0);
    ASSERT_EQ(MprAs(Admin, {"read", "Q:\\note.txt"}).Out, "kept locally\n");

    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    std::string Prompts = PromptScript(Admin, "ANSWER alice\tpw\tSAVE\n");
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_CREDUI_SCRIPT=" + Prompts}));
    std::string Log = AwaitLog("Drive mount succeeded");
    EXPECT_NE(Log.find("SMAP0: demo --> Drive Z (RE-ASSIGNED)"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Mounting net share '\\\\PLV@demo\\Home' as drive Z:"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("as drive Q:"), std::string::npos) << Log;
    EXPECT_EQ(MprAs(Admin, {"read", "Z:\\Projects\\Harbour bridge\\Plan.txt"}).Out, "Pillars first, then the deck.\n");
    EXPECT_EQ(MprAs(Admin, {"read", "Q:\\note.txt"}).Out, "kept locally\n");
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    Console.Finish(&Status);
}

// Opening a server from the tray's list (remote command 28, the tray's
// command 200) while its drive is not connected mounts it first: the
// letter becomes the user's link to his mount of the map's share, and the
// drive's root opens. While a local folder of his holds the letter, he is
// asked: declining opens the share by its UNC path, never the letter the
// folder holds; agreeing mounts the map on the highest free letter, which
// it keeps, and tells him so.
TEST_F(PlvDriveTest, OpeningAnUnmountedServerFromTheTrayMountsItsDriveFirst)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "form", "alice", "Pillars first, then the deck.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network",
                                         u"ProxyType", 0));
    ASSERT_NO_FATAL_FAILURE(StoreDemoMap(Admin, Url));
    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    std::string Prompts = PromptScript(Admin, "ANSWER alice\tpw\tSAVE\n");
    std::string Boxes = UserFile(Admin, "open-boxes",
                                 "CANCEL ist nicht '\\PLV@demo\\Home' zugewiesen\n"
                                 "OK ist nicht '\\PLV@demo\\Home' zugewiesen\n"
                                 "OK jetzt Laufwerk Z: zugewiesen\n");
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_CREDUI_SCRIPT=" + Prompts, "PLV_MESSAGEBOX_SCRIPT=" + Boxes}));
    ASSERT_NE(AwaitLog("Drive mount succeeded").find("as drive Q:"), std::string::npos);

    std::string Drives = Root() + "/drives/" + std::to_string(Admin.pw_uid);
    std::string Share = Root() + "/mount/" + std::to_string(Admin.pw_uid) + "/PLV@demo/Home";
    std::string Local = LocalFolder(Admin);
    struct Opening {
        const char* Stage;
        bool LocalFolderOnQ;    // a folder of his holds Q: when the tray opens the map
        std::string Opened;     // the path the shell is asked to open
        const char* Letter;     // where the map's drive is mounted then, if anywhere
        size_t Questions;       // the letter questions shown so far
    };
    const Opening Openings[] = {
        {"its own letter free", false, "Q:\\", "Q:", 0},
        {"the letter held, the question declined", true, "\\\\PLV@demo\\Home", nullptr, 1},
        {"the letter held, a free letter taken", true, "Z:\\", "Z:", 2},
        {"the new letter kept", false, "Z:\\", "Z:", 2},
    };
    size_t Opened = 0;
    for (const Opening& O : Openings) {
        SCOPED_TRACE(O.Stage);
        // The map's drive is not connected: no letter is his link to the share.
        for (const char* Letter : {"Q:", "Z:"})
            MprAs(Admin, {"cancel", Letter});
        ASSERT_FALSE(std::filesystem::is_symlink(Drives + "/Q:"));
        if (O.LocalFolderOnQ) {
            ASSERT_EQ(symlink(Local.c_str(), (Drives + "/Q:").c_str()), 0);
        }
        PostMessageW(Window, DRVUI_COMMAND, 28, 0);
        std::string Log = AwaitLog("ShellExecute: RES=", ++Opened);
        ASSERT_EQ(Occurrences(Log, "ShellExecute: RES="), Opened) << Log;
        EXPECT_NE(Log.find("Path=" + O.Opened + " "), std::string::npos) << Log;
        std::vector<std::string> Shell = ShellTest_Executions();
        ASSERT_FALSE(Shell.empty());
        EXPECT_EQ(Shell.back().substr(0, Shell.back().find('\t', 1)), "\t" + O.Opened) << Shell.back();
        if (O.Letter != nullptr) {
            std::error_code Error;
            EXPECT_EQ(std::filesystem::read_symlink(Drives + "/" + O.Letter, Error).string(), Share) << Error.message();
            EXPECT_EQ(MprAs(Admin, {"read", std::string(O.Letter) + "\\Projects\\Harbour bridge\\Plan.txt"}).Out,
                      "Pillars first, then the deck.\n");
        }
        if (O.LocalFolderOnQ) {
            EXPECT_EQ(MprAs(Admin, {"read", "Q:\\note.txt"}).Out, "kept locally\n") << "Q: still shows his folder";
            unlink((Drives + "/Q:").c_str());
        }
        EXPECT_EQ(Occurrences(PlvTest_ReadFile(Boxes + ".log"), "ist nicht '\\PLV@demo\\Home' zugewiesen"),
                  O.Questions);
    }
    EXPECT_NE(PlvTest_ReadFile(Boxes + ".log").find("jetzt Laufwerk Z: zugewiesen"), std::string::npos);
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << Output;
}

// The documents' server state: "versions <n> <bytes of the preferred
// version>" from the repository, and the holder of the lock as a PROPFIND
// of lockdiscovery answers it to alice ("none" without a lock).
const char DocumentStateScript[] = R"(
import http.client, json, sys, xml.etree.ElementTree as ET
port, repository, handle = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = json.load(open(repository + '/repository.json'))
items = data['items'] if isinstance(data['items'], list) else list(data['items'].values())
item = next(i for i in items if i['handle'] == handle)
version = next(v for v in item['versions'] if v['videntifier'] == item['preferred'])
content = open(repository + '/content/' + version['handle'], 'rb').read().decode()
c = http.client.HTTPConnection('127.0.0.1', port)
c.request('POST', '/lvcgi/lv.py/Login', '<?xml version="1.0" encoding="utf-8" ?>\r\n<authorization>'
          '<username><![CDATA[alice]]></username><password><![CDATA[pw]]></password>'
          '<domain><![CDATA[Lumavault]]></domain></authorization>\r\n', {'Content-Type': 'text/xml'})
r = c.getresponse()
r.read()
cookie = r.getheader('set-cookie').split(';')[0]
c.request('POST', '/lvcgi/lv.py/PROPFIND/' + handle, '<?xml version="1.0" encoding="utf-8" ?>\r\n<propfind><prop>'
          '<lockdiscovery/></prop></propfind>\r\n', {'Content-Type': 'text/xml', 'Cookie': cookie, 'Depth': '0'})
r = c.getresponse()
owner = ET.fromstring(r.read()).find('.//lockdiscovery/activelock/owner/lvref')
print('versions %d %s| lock %s' % (len(item['versions']), content, 'none' if owner is None else owner.get('handle')))
)";

// The state of the document Handle of the server seeded in Folder.
std::string DocumentState(const PlvEmulatedServer& Server, const std::string& Folder, const char* Handle)
{
    int Status;
    return PlvTest_RunProgram({"/usr/bin/python3", "-c", DocumentStateScript, std::to_string(Server.Port()),
                               Folder + "/repository", Handle},
                              &Status, {}, -1, -1, true);
}

// The ground of the deferred-edit cases: the emulated server in Folder,
// whose Plan.txt (File-20) and Budget.txt (File-21) are at version 1, and
// plveditor, which stays until Marker is removed.
struct PlvDriveTest::DeferredEdits {
    std::string Folder;
    PlvEmulatedServer Server;
    std::string Marker;
    PlvClientProgram Editor;

    std::string State(const char* Handle) { return DocumentState(Server, Folder, Handle); }
};

// His check-ins wait for the editor's end and go up without the dialog; the
// editor is one of his interactive applications, and a registered
// application (command 149 lets them) writes documents he has not locked.
// The console runs with Environment; plveditor saves each path and text of
// Saves, and the driver keeps each save in an edit session.
void PlvDriveTest::StartDeferredEdits(const passwd& Admin, DeferredEdits& Edits,
                                      const std::vector<std::string>& Environment,
                                      const std::vector<std::string>& Saves)
{
    Edits.Folder = Root() + "/servers/edits";
    std::filesystem::create_directories(Edits.Folder);
    std::ofstream(Edits.Folder + "/seed.json")
        << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
        << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
        << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
        << R"({"kind": "File", "name": "Plan.txt", "handle": "File-20",)"
        << R"( "versions": [{"document": "Plan.txt", "content": "Pillars first.\n"}]},)"
        << R"({"kind": "File", "name": "Budget.txt", "handle": "File-21",)"
        << R"( "versions": [{"document": "Budget.txt", "content": "Two million.\n"}]}]}]}]})";
    ASSERT_TRUE(Edits.Server.Start(Edits.Folder, {"--seed", Edits.Folder + "/seed.json", "--repository",
                                                  Edits.Folder + "/repository"}));
    ASSERT_EQ(Edits.State("File-20"), "versions 1 Pillars first.\n| lock none\n");
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());

    const std::u16string Checkin = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin";
    for (const char16_t* Name : {u"InteractiveCheckin", u"DeferUntilAppExits", u"SkipUI"})
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Checkin, Name, 1));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Checkin + u"\\InteractiveApps", u"plveditor", 1));
    MachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\Parameters", u"ListWriteEnabledApps", u"plveditor");
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network",
                                         u"ProxyType", 0));
    ASSERT_NO_FATAL_FAILURE(
        StoreDemoMap(Admin, "http://127.0.0.1:" + std::to_string(Edits.Server.Port()) + "/"));
    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    std::vector<std::string> Variables = Environment;
    Variables.push_back("PLV_CREDUI_SCRIPT=" + PromptScript(Admin, "ANSWER alice\tpw\tSAVE\n"));
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, Variables));
    ASSERT_NE(AwaitLog("Drive mount succeeded").find("as drive Q:"), std::string::npos);
    PostMessageW(Window, WM_COMMAND, 149, 0);
    ASSERT_TRUE(PlvTest_WaitFor([&] { return UserParam(Admin, 47) == 1; }, 30));
    EXPECT_EQ(UserParam(Admin, 25), 1u);

    // plveditor makes its marker, as him, in a folder of his.
    Edits.Marker = Root() + "/scripts/editor-saved";
    std::filesystem::create_directories(Root() + "/scripts");
    ASSERT_EQ(chown((Root() + "/scripts").c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    std::vector<std::string> Argv = {PLV_EDITOR, Edits.Marker};
    Argv.insert(Argv.end(), Saves.begin(), Saves.end());
    ASSERT_TRUE(Edits.Editor.Start(Argv, {"PLV_ROOT=" + Root()}, (int)Admin.pw_uid, (int)Admin.pw_gid, true));
    // An editor that failed a save ends at once, with its error.
    auto Saved = [&] {
        siginfo_t Ended{};
        return std::filesystem::exists(Edits.Marker) ||
               (waitid(P_PID, (id_t)Edits.Editor.Pid(), &Ended, WEXITED | WNOHANG | WNOWAIT) == 0 && Ended.si_pid != 0);
    };
    ASSERT_TRUE(PlvTest_WaitFor(Saved, 30));
    if (!std::filesystem::exists(Edits.Marker)) {
        int Status = 0;
        FAIL() << "the editor did not save: " << Edits.Editor.Finish(&Status);
    }
    // The close's decision follows the kernel's release of the open.
    auto Listed = [&] {
        std::vector<BYTE> Request(sizeof(PlvListWorksRequest));
        auto* List = (PlvListWorksRequest*)Request.data();
        List->Size = sizeof(PlvListWorksRequest);
        std::memcpy(List->ServerName, u"demo", 10);
        return IoctlAs(Admin, "LISTEDITS", Request, 15936).Out;
    };
    auto ListsAll = [&] {
        std::string Answer = Listed();
        for (size_t i = 0; i < Saves.size(); i += 2) {
            std::string Name = Saves[i].substr(Saves[i].rfind('\\') + 1);
            if (Answer.find(Hex(Name.c_str())) == std::string::npos)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(PlvTest_WaitFor(ListsAll, 30)) << Listed();
    EXPECT_EQ(Edits.State("File-20"), "versions 1 Pillars first.\n| lock none\n");
    EXPECT_EQ(Edits.State("File-21"), "versions 1 Two million.\n| lock none\n");
}

// An editor that keeps running after it saved two documents of his drive,
// one with new bytes and one as it was, with his check-ins put off until
// the editor ends: the driver keeps both in edit sessions and uploads
// nothing. The tray's check-in submenu lists both; checking in the changed
// one makes the server's next version of its bytes, and the lock submenu
// locks the other for him on the server.
TEST_F(PlvDriveTest, TheTraysSubmenusCheckInOneOpenEditAndLockAnother)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    std::string Boxes = UserFile(Admin, "lock-boxes", "OK jetzt gesperrt\n");
    const std::string CheckinPlan = "Datei in Warteschlange einchecken\\plveditor - Plan.txt (File-20)";
    const std::string LockBudget = "Geöffnete Datei sperren\\plveditor - Budget.txt (File-21)";
    std::string Menus = UserFile(Admin, "tray-menus", CheckinPlan + "\n" + LockBudget + "\n");
    // The lock's own logon asks for alice's password.
    std::string Dialogs = UserFile(Admin, "lock-dialogs", "Lumavault User Authentication\ttype 203 pw\tpress 1\n");
    DeferredEdits Edits;
    ASSERT_NO_FATAL_FAILURE(StartDeferredEdits(
        Admin, Edits, {"PLV_MESSAGEBOX_SCRIPT=" + Boxes, "PLV_MENU_SCRIPT=" + Menus, "PLV_DIALOG_SCRIPT=" + Dialogs},
        {"Q:\\Projects\\Harbour bridge\\Plan.txt", "Deck before pillars.\n", "Q:\\Projects\\Harbour bridge\\Budget.txt",
         "Two million.\n"}));

    std::string Choices = Menus + ".log";
    PostMessageW(Window, DRVUI_TRAYNOTIFY, 0, WM_RBUTTONUP);
    auto Chose = [&](const std::string& Choice) {
        return PlvTest_ReadFile(Choices).find("MENU " + Choice) != std::string::npos;
    };
    ASSERT_TRUE(PlvTest_WaitFor([&] { return Chose(CheckinPlan); }, 30));
    auto CheckedIn = [&] { return Edits.State("File-20").rfind("versions 2 Deck before pillars.\n", 0) == 0; };
    ASSERT_TRUE(PlvTest_WaitFor(CheckedIn, 30)) << Edits.State("File-20");
    // Both edits in both submenus, the check-ins' ids from 400, the locks' from 500.
    std::string Shown = PlvTest_ReadFile(Choices);
    for (const char* Item : {"\"plveditor - Plan.txt (File-20)\" 40", "\"plveditor - Budget.txt (File-21)\" 40",
                             "\"plveditor - Plan.txt (File-20)\" 50", "\"plveditor - Budget.txt (File-21)\" 50",
                             "\"Geöffnete Datei sperren\" bitmap\n", "\"Datei in Warteschlange einchecken\" bitmap\n"})
        EXPECT_NE(Shown.find(Item), std::string::npos) << Item << "\n" << Shown;

    PostMessageW(Window, DRVUI_TRAYNOTIFY, 0, WM_RBUTTONUP);
    std::string Log = AwaitLog("PlvEditSession.Lock returned");
    EXPECT_NE(Log.find("PlvEditSession.Lock returned 0 for 'Budget.txt'"), std::string::npos) << Log;
    EXPECT_EQ(Edits.State("File-21"), "versions 1 Two million.\n| lock User-5\n");
    // The checked-in edit waits no longer: the second menu shows the other alone.
    Shown = PlvTest_ReadFile(Choices);
    Shown = Shown.substr(Shown.find("MENU " + LockBudget));
    EXPECT_NE(Shown.find("\"plveditor - Budget.txt (File-21)\" 500"), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find("Plan.txt"), std::string::npos) << Shown;
    EXPECT_NE(PlvTest_ReadFile(Boxes + ".log").find("jetzt gesperrt"), std::string::npos);

    unlink(Edits.Marker.c_str());
    int Status = 0;
    std::string Out = Edits.Editor.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("popup menu"), std::string::npos) << Output;
}

// The same deferred edit without the tray: when the editor ends, the driver
// checks its changed document in by itself as the server's next version of
// the bytes it saved.
TEST_F(PlvDriveTest, AnEditorsEndChecksInTheEditItsCheckInWaitedFor)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    DeferredEdits Edits;
    ASSERT_NO_FATAL_FAILURE(
        StartDeferredEdits(Admin, Edits, {}, {"Q:\\Projects\\Harbour bridge\\Plan.txt", "Deck before pillars.\n"}));

    unlink(Edits.Marker.c_str());
    int Status = 0;
    std::string Out = Edits.Editor.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    auto CheckedIn = [&] { return Edits.State("File-20").rfind("versions 2 Deck before pillars.\n", 0) == 0; };
    EXPECT_TRUE(PlvTest_WaitFor(CheckedIn, 30)) << Edits.State("File-20");
    EXPECT_EQ(Edits.State("File-20"), "versions 2 Deck before pillars.\n| lock none\n");
    EXPECT_EQ(Edits.State("File-21"), "versions 1 Two million.\n| lock none\n");
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << Output;
}

// A deferred edit checked in from the tray without SkipUI: the job asks
// his reflector, which asks whether to check the document in and then
// shows the server's version form, asked for in the session. The page's
// script enters the comment and closes the form; the server's new version
// holds the editor's bytes and the comment.
TEST_F(PlvDriveTest, TheTraysCheckInOfAnOpenEditRunsTheServersVersionFormAndItsCommentReachesTheNewVersion)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    std::string Folder = Root() + "/servers/form";
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder + "/seed.json")
        << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
        << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
        << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
        << R"({"kind": "File", "name": "Plan.txt", "handle": "File-20",)"
        << R"( "versions": [{"document": "Plan.txt", "content": "Pillars first.\n"}]}]}]}]})";
    std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", Folder,
                          std::filesystem::copy_options::recursive);
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Folder, {"--seed", Folder + "/seed.json", "--repository", Folder + "/repository"}));
    auto State = [&](const char* Handle) { return DocumentState(Server, Folder, Handle); };
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    int Registered = -1;
    std::string Out = PlvTest_RegisterModules(
        {PLV_REGSVR, "LVSvrMap.dll", "ieframe.dll", "LvWebCheckinUI.dll"}, &Registered);
    ASSERT_EQ(Registered, 0) << Out;

    const std::u16string Checkin = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin";
    for (const char16_t* Name : {u"InteractiveCheckin", u"DeferUntilAppExits"})
        ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Checkin, Name, 1));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, Checkin + u"\\InteractiveApps", u"plveditor", 1));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings",
                                         u"UseHtmlVersionCheckin", 1));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network",
                                         u"ProxyType", 0));
    // The map as the map dialog leaves it, with the version its query of
    // the server learnt: a map of unknown version takes the client's own
    // forms.
    ASSERT_NO_FATAL_FAILURE(StoreDemoMap(Admin, Url, {"--version", "0x60005"}));
    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    std::string Prompts = PromptScript(Admin, "ANSWER alice\tpw\tSAVE\n");
    std::string Boxes = UserFile(Admin, "form-boxes", "YES Die ge\xC3\xA4nderte Datei\n");
    const std::string CheckinPlan = "Datei in Warteschlange einchecken\\plveditor - Plan.txt (File-20)";
    std::string Menus = UserFile(Admin, "form-menus", CheckinPlan + "\n");
    const std::string Form = "DocVersionCheckin.htm";
    std::string Pages = UserFile(Admin, "form-pages",
                                 Form + "\tput ServiceRequest.RequestData.SourceItem.Comment \"Gr\xC3\xBC\xC3\x9F" "e\""
                                        "\tcall FormWindow.Close 2\n");
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_CREDUI_SCRIPT=" + Prompts, "PLV_MESSAGEBOX_SCRIPT=" + Boxes,
                                                 "PLV_MENU_SCRIPT=" + Menus, "PLV_PAGE_SCRIPT=" + Pages}));
    ASSERT_NE(AwaitLog("Drive mount succeeded").find("as drive Q:"), std::string::npos);

    std::string Marker = Root() + "/scripts/editor-saved";
    PlvClientProgram Editor;
    ASSERT_TRUE(Editor.Start({PLV_EDITOR, Marker, "Q:\\Projects\\Harbour bridge\\Plan.txt", "Deck before pillars.\n"},
                             {"PLV_ROOT=" + Root()}, (int)Admin.pw_uid, (int)Admin.pw_gid, true));
    ASSERT_TRUE(PlvTest_WaitFor([&] { return std::filesystem::exists(Marker); }, 30));
    PostMessageW(Window, DRVUI_TRAYNOTIFY, 0, WM_RBUTTONUP);
    ASSERT_TRUE(PlvTest_WaitFor(
        [&] { return PlvTest_ReadFile(Menus + ".log").find("MENU " + CheckinPlan) != std::string::npos; }, 30))
        << PlvTest_ReadFile(Menus + ".log");
    // The repository's JSON escapes what is not ASCII.
    std::string Repository = Folder + "/repository/repository.json";
    ASSERT_TRUE(PlvTest_WaitFor(
        [&] { return PlvTest_ReadFile(Repository).find("\"comment\": \"Gr\\u00fc\\u00dfe\"") != std::string::npos; },
        30))
        << PlvTest_ReadFile(Repository) << PlvTest_ReadFile(Pages + ".log") << PlvTest_ReadFile(Boxes + ".log");
    EXPECT_EQ(State("File-20").rfind("versions 2 Deck before pillars.\n", 0), 0u) << State("File-20");
    EXPECT_NE(PlvTest_ReadFile(Boxes + ".log").find("Die ge\xC3\xA4nderte Datei"), std::string::npos);
    const std::string FormPath = "en/LVClient/Forms/LvWebCheckinUI/" + Form;
    EXPECT_EQ(PlvTest_ReadFile(Pages + ".log"), "PAGE " + Url + FormPath + "\n");
    std::vector<std::string> Asked;
    for (const std::string& Line : Server.LogLines())
        if (Line.find("GET /" + FormPath) != std::string::npos)
            Asked.push_back(Line);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_NE(Asked[0].find("Cookie: VelinUser="), std::string::npos) << "the form is asked for in the session";

    unlink(Marker.c_str());
    int Status = 0;
    Out = Editor.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << Output;
}

// His map of the emulated server's TLS listener, whose authority only his
// ROOT store holds: with the driver set to trust the certificates the
// console exports, the connection refresh writes the authority into his
// cache and the tray's opening of the map mounts it through the driver.
TEST_F(PlvDriveTest, TheExportedAuthorityLetsTheDriverMountATlsServer)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    PlvTestCa Ca;
    ASSERT_TRUE(Ca.Make(Root() + "/ca", {"localhost"}));
    PlvEmulatedServer Server;
    Server.UseTls(Ca);
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "secure", "alice", "Cables before the deck.", {}, &Url));
    std::string Crypt;
    ASSERT_EQ(plvfs::UserFolder(plvfs::UserArea::Crypt, Admin.pw_uid, Crypt), STATUS_SUCCESS);
    std::string Roots = Crypt + "/ROOT.store";
    std::ofstream(Roots) << PlvTest_ReadFile(Ca.Path("ca.pem"));
    ASSERT_EQ(chown(Roots.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    ASSERT_EQ(chmod(Roots.c_str(), 0600), 0);
    // His client cache as setup configures it: in the client folder that the
    // provider hands the driver at his logon.
    std::string Profile = UserProfile(Admin);
    std::string Client = Profile + "\\AppData\\Local\\LVDrive\\LVClient\\Cache";
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\Location", u"Cache",
                                        std::u16string(Client.begin(), Client.end())));
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\SSL",
                                        u"IncludedCerts", u"Plv Server Test CA"));
    ULONG Exported = 0x8000000;
    SetMachineValue(u"System\\CurrentControlSet\\Services\\PLVMRX\\Parameters", u"TransportOptions", REG_DWORD,
                    &Exported, sizeof Exported);
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network",
                                         u"ProxyType", 0));
    ASSERT_NO_FATAL_FAILURE(StoreDemoMap(Admin, Server.TlsUrl()));
    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    // He is asked again after the refused first connection.
    std::string Prompts = PromptScript(Admin, "ANSWER alice\tpw\tSAVE\nANSWER alice\tpw\tSAVE\n");
    std::string Boxes = UserFile(Admin, "tls-boxes", "OK WNet-Fehler: 65\nNO Hiermit werden\n");
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_CREDUI_SCRIPT=" + Prompts, "PLV_MESSAGEBOX_SCRIPT=" + Boxes}));
    // Nothing is exported yet, so the driver trusts no authority at start.
    ASSERT_NE(AwaitLog("Drive mount of map").find("deferred (65)"), std::string::npos);
    ASSERT_TRUE(PlvTest_WaitFor(
        [&] { return PlvTest_ReadFile(Boxes + ".log").find("WNet-Fehler: 65") != std::string::npos; }, 30));
    PostMessageW(Window, DRVUI_COMMAND, 19, 0);
    ASSERT_NE(AwaitLog("==> CACHED (cert-0.x509)").find("ROOT CERT #0: 'Plv Server Test CA'"), std::string::npos);
    std::string Certs = Root() + "/C/Users/" + Profile.substr(9) + "/AppData/Local/LVDrive/LVClient/Cache/Certs";
    EXPECT_EQ(PlvTest_ReadFile(Certs + "/cert-0.x509"), Ca.CaDer());
    PostMessageW(Window, DRVUI_COMMAND, 28, 0);
    std::string Log = AwaitLog("ShellExecute: RES=");
    EXPECT_NE(Log.find("Path=Q:\\ "), std::string::npos) << Log;
    EXPECT_EQ(MprAs(Admin, {"read", "Q:\\Projects\\Harbour bridge\\Plan.txt"}).Out, "Cables before the deck.\n");
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << Output;
    Server.Stop();
}

// The tray's map command: the script's person maps the server through the
// wizard, and the new map is mounted on the letter he chose, where his
// programs read the server's bytes. The disconnect command, with that map
// chosen in the store's selection, takes its drive, its place in the
// store, its stored password and its search-connector file away.
TEST_F(PlvDriveTest, TheMapCommandMountsTheWizardsMapAndDisconnectRemovesItWithWhatBelongsToIt)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    // The server's information is read before anyone logs on; the map's
    // completion caches its class schema.
    std::string Seed = Root() + "/wizard-seed.json";
    std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
                        << R"( "schema": {"version": "3", "classes": [{"name": "Invoice", "base_class": "Document",)"
                        << R"( "label": "Invoice", "props": [{"name": "amount", "label": "Amount", "type": "Float"}]}]},)"
                        << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
                        << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
                        << R"({"kind": "File", "name": "Plan.txt", "versions": [{"document": "Plan.txt",)"
                        << R"( "content": "Pillars first.\n"}]}]}]}]})";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--seed", Seed, "--repository", Root() + "/repository"}));
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    int RegisterStatus;
    std::string Registered =
        PlvTest_RegisterModules({PLV_REGSVR, "CipherKit.dll", "PlvOutsideObjects.dll"}, &RegisterStatus);
    ASSERT_EQ(RegisterStatus, 0) << Registered;
    ASSERT_NO_FATAL_FAILURE(
        SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network", u"ProxyType", 0));
    ASSERT_NO_FATAL_FAILURE(
        SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network", u"LogonMode", 5));
    // The wizard's pages, then the selection of the disconnect command.
    std::string Dialogs = UserFile(Admin, "map-dialogs",
                                   "Map Server\ttype 325 " + Url + "\tpress 0x3024\n"
                                   "Map Server\ttype 209 alice\ttype 203 pw\tpress 0x3024\n"
                                   "Map Server\ttype 214 WizDocs\tcheck 339\tchoose 341 R:\tpress 0x3024\n"
                                   "Map Server\tpress 0x3025\n"
                                   "Lumavault Drive\tchoose 225 WizDocs (alice)\tpress 1\n");
    std::string Boxes = UserFile(Admin, "map-boxes", "OK Keine Server sind zugewiesen.\n");
    SvcTest_SetValue(u"Start", 2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    Run Logon = MprAs(Admin, {"logon", "--user", "plvtest2", "--domain", "HOME"}, "windows password\n");
    ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_DIALOG_SCRIPT=" + Dialogs, "PLV_MESSAGEBOX_SCRIPT=" + Boxes}));
    ASSERT_NE(AwaitLog("OnStartup").find("OnStartup"), std::string::npos);

    // Remote command 26 is the tray's command 17.
    PostMessageW(Window, DRVUI_COMMAND, 26, 0);
    std::string Log = AwaitLog("Mounting net share '\\\\PLV@WizDocs\\Home' as drive R:");
    EXPECT_NE(Log.find("Wiz.Run: HR=0, RES=0"), std::string::npos) << Log << PlvTest_ReadFile(Dialogs + ".log");
    EXPECT_NE(Log.find("Store.Add: HR=0, RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Store.Save: HR=0, RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Mounting net share '\\\\PLV@WizDocs\\Home' as drive R:"), std::string::npos) << Log;
    Run Read = MprAs(Admin, {"read", "R:\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "Pillars first.\n");

    // The map's search connector, as the tray's search command leaves it.
    std::string Searches = Root() + "/C/Users/plvtest2/Searches";
    std::filesystem::create_directories(Searches);
    ASSERT_EQ(chown(Searches.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    std::string Connector = Searches + "/WizDocs.searchconnector-ms";
    std::ofstream(Connector) << "<searchConnectorDescription/>\n";
    ASSERT_EQ(chown(Connector.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    ASSERT_NO_FATAL_FAILURE(SetUserText(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Install\\SearchConnectors",
                                        u"WizDocs", u"C:\\Users\\plvtest2\\Searches\\WizDocs.searchconnector-ms"));

    // Remote command 27 is the tray's command 18.
    PostMessageW(Window, DRVUI_COMMAND, 27, 0);
    Log = AwaitLog("DELMAP HR=");
    EXPECT_NE(Log.find("ServerMap: WizDocs"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Store.Remove: HR=0, RES=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("DELMAP HR=0"), std::string::npos) << Log;
    EXPECT_NE(Log.find("CredDelete returned 0 for LV cred 'PLV@WizDocs'"), std::string::npos) << Log;
    EXPECT_FALSE(std::filesystem::exists(Connector)) << "the map's connector file is gone";
    EXPECT_NE(MprAs(Admin, {"read", "R:\\Projects\\Harbour bridge\\Plan.txt"}).Exit, 0) << "R: is no drive now";
    // The map is no longer in the store: a second disconnect finds none.
    PostMessageW(Window, DRVUI_COMMAND, 27, 0);
    Log = AwaitLog("Store.Length: 0");
    EXPECT_NE(Log.find("Store.Length: 0"), std::string::npos) << Log;
    EXPECT_NE(PlvTest_ReadFile(Boxes + ".log").find("Keine Server sind zugewiesen."), std::string::npos);
    EXPECT_NE(PlvTest_ReadFile(Dialogs + ".log").find("STEP Lumavault Drive"), std::string::npos);
    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Status = 0;
    std::string Output = Console.Finish(&Status);
    EXPECT_EQ(Output.find("message box not answered"), std::string::npos) << "no other message was shown";
    if (HasFailure())
        ADD_FAILURE() << "the console's output:\n" << Output << PlvTest_ReadFile(Dialogs + ".log");
    Server.Stop();
}

// Explorer's search of the map, played by curl and feedparser on the
// console's loopback port: two pages of one search on one connection, the
// OpenSearch totals, every link a file of the real mount whose bytes are
// the document's, a title with "]]>", "<" and "&" intact. Another user's
// connection, a foreign Host, a web page's request, HTTP/1.0 and an
// oversized head are refused.
TEST_F(PlvDriveTest, TheSearchPortAnswersTheUsersSearchesAsRssAndRefusesOthers)
{
    passwd Admin, Standard;
    if (!User("plvtest2", true, Admin) || !User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs root, plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    if (!PrepareSearchPeers()) {
        if (HasFailure())
            return;
        GTEST_SKIP() << "needs curl and python3-feedparser";
    }
    // Three reports, one of them with a title the RSS must escape.
    const std::vector<std::pair<std::string, std::string>> Reports = {
        {"Report north.txt", "North pier measured.\n"},
        {"Report south.txt", "South pier measured.\n"},
        {"Report R&D <draft> ]]> end.txt", "Escaping matters.\n"},
    };
    std::string Seed = Root() + "/seed.json";
    {
        std::ofstream Out(Seed);
        Out << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
            << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
            << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)";
        for (size_t i = 0; i < Reports.size(); i++)
            Out << (i ? "," : "") << R"({"kind": "File", "name": ")" << Reports[i].first
                << R"(", "versions": [{"document": ")" << Reports[i].first << R"(", "content": ")"
                << Reports[i].second.substr(0, Reports[i].second.size() - 1) << R"(\n"}]})";
        Out << "]}]}]}";
    }
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--seed", Seed, "--repository", Root() + "/repository"}));
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    int Port = 0;
    std::string Base;
    ASSERT_NO_FATAL_FAILURE(StartSearchConsole(Admin, Address, 3, Port, Base));
    std::string Pages = Root() + "/pages";
    mkdir(Pages.c_str(), 0777);
    chmod(Pages.c_str(), 0777);
    // Both pages on one connection: the second transfer makes no connection.
    int Status = -1;
    std::string Query = "/plvdrive/demo/?query=Report&start=";
    std::string Connects = CurlAs(Admin, {"-w", "%{http_code} %{num_connects}\n", "-o", Pages + "/1.xml",
                                          Base + Query + "0&cnt=2", "-o", Pages + "/2.xml", Base + Query + "2&cnt=2"},
                                  &Status);
    EXPECT_EQ(Status, 0) << Connects << AwaitLog("QUERY-", 1, 5);
    EXPECT_EQ(Connects, "200 1\n200 0\n");
    for (const char* Page : {"/1.xml", "/2.xml"}) {
        int Lint = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/xmllint", "--noout", Pages + Page}, &Lint, {}, -1, -1, true);
        EXPECT_EQ(Lint, 0) << Out << PlvTest_ReadFile(Pages + Page);
    }
    std::string Mount = Root() + "/mount/" + std::to_string(Admin.pw_uid);
    std::vector<std::string> PageLines;
    std::map<std::string, std::string> Items;
    std::string Read;
    ASSERT_NO_FATAL_FAILURE(ReadFeeds(Mount, {Pages + "/1.xml", Pages + "/2.xml"}, PageLines, Items, Read));
    EXPECT_EQ(PageLines, (std::vector<std::string>{"page False 2 0 2", "page False 1 2 2"})) << Read;
    ASSERT_EQ(Items.size(), Reports.size()) << Read << PlvTest_ReadFile(Pages + "/1.xml");
    // The hit's name is its validated file name, in which "<" and ">" are
    // "^"; the mount lists the title as it stands, so that document's link
    // is checked for its folder only.
    const std::string Folder = Mount + "/PLV@demo/Home/Projects/Harbour bridge/";
    for (const auto& Report : Reports) {
        auto It = Items.find(Report.first);
        ASSERT_NE(It, Items.end()) << Report.first << "\n" << Read;
        EXPECT_EQ(It->second.rfind(Folder, 0), 0u) << It->second;
        if (Report.first.find_first_of("<>") != std::string::npos)
            continue;
        int Cat = -1;
        std::string Bytes =
            PlvTest_RunProgram({"/bin/cat", It->second}, &Cat, {}, (int)Admin.pw_uid, (int)Admin.pw_gid, true);
        EXPECT_EQ(Cat, 0) << It->second;
        EXPECT_EQ(Bytes, Report.second) << It->second;
    }

    // Refusals, each answered with its status before any search.
    struct Refusal {
        const char* What;
        const passwd* Who;
        std::vector<std::string> Args;
        const char* Code;
    };
    std::string Url = Base + Query + "0&cnt=2";
    std::string Huge = "X-Filler: " + std::string(20 * 1024, 'x');
    const Refusal Refusals[] = {
        {"another user", &Standard, {Url}, "403"},
        {"a foreign Host", &Admin, {"-H", "Host: attacker.example", Url}, "403"},
        {"a web page's request", &Admin, {"-H", "Origin: http://example.test", Url}, "403"},
        {"HTTP/1.0", &Admin, {"--http1.0", Url}, "405"},
        {"a 20 KiB head", &Admin, {"-H", Huge, Url}, "431"},
        {"another path", &Admin, {Base + "/favicon.ico"}, "404"},
    };
    for (const Refusal& R : Refusals) {
        std::vector<std::string> Args = {"-o", "/dev/null", "-w", "%{http_code}"};
        Args.insert(Args.end(), R.Args.begin(), R.Args.end());
        std::string Code = CurlAs(*R.Who, Args, &Status);
        EXPECT_EQ(Code, R.Code) << R.What;
    }
    // A search kept open while 300 connections come and go gets its second
    // page; a folder outside the map's share is no search at all.
    auto Searches = [&] {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("POST /lvcgi/lv.py/Search ") != std::string::npos;
        return Count;
    };
    size_t SearchesBefore = Searches();
    std::string Client = "import http.client, sys, urllib.parse\n"
                         "port = int(sys.argv[1])\n"
                         "def ask(c, path):\n"
                         "    c.request('GET', path)\n"
                         "    r = c.getresponse()\n"
                         "    return r.status, r.read().count(b'<item>')\n"
                         "search = http.client.HTTPConnection('127.0.0.1', port)\n"
                         "print('first', *ask(search, '/plvdrive/demo/?query=Report&start=0&cnt=2'))\n"
                         "for i in range(300):\n"
                         "    other = http.client.HTTPConnection('127.0.0.1', port)\n"
                         "    assert ask(other, '/favicon.ico')[0] == 404\n"
                         "    other.close()\n"
                         "print('second', *ask(search, '/plvdrive/demo/?query=Report&start=2&cnt=2'))\n"
                         "q = urllib.parse.quote('folderpath:\\\\\\\\127.0.0.2\\\\share Report')\n"
                         "print('elsewhere', *ask(http.client.HTTPConnection('127.0.0.1', port),\n"
                         "                         '/plvdrive/demo/?query=' + q + '&start=0&cnt=2'))\n";
    int Clients = -1;
    std::string Answers = PlvTest_RunProgram({"/usr/bin/python3", "-c", Client, std::to_string(Port)}, &Clients, {},
                                             (int)Admin.pw_uid, (int)Admin.pw_gid, true);
    EXPECT_EQ(Clients, 0) << Answers;
    EXPECT_EQ(Answers, "first 200 2\nsecond 200 1\nelsewhere 200 0\n");
    EXPECT_EQ(Searches(), SearchesBefore + 2);

    std::string Log = AwaitLog("a connection of another user refused");
    EXPECT_NE(Log.find("SearchConnector: a connection of another user refused"), std::string::npos) << Log;
    EXPECT_NE(Log.find("QUERY-STARTED"), std::string::npos) << Log;
    EXPECT_NE(Log.find("QUERY-PAUSED"), std::string::npos) << Log;

    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Ended = 0;
    Console.Finish(&Ended);
    Server.Stop();
}

// A server that gives its hits no paths to the root: each hit is named from
// its parent folder's lineage listing, asked once per folder (the folder's
// other hits are named from the first one's, in this search and the next),
// and every link opens the document on the real mount. A folderpath on the
// share narrows the search to the server folder the drive says it is; the
// share root names none and leaves the search whole.
TEST_F(PlvDriveTest, HitsWithoutPathsToTheRootAreNamedFromOneLineageListingPerFolder)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    if (!PrepareSearchPeers()) {
        if (HasFailure())
            return;
        GTEST_SKIP() << "needs curl and python3-feedparser";
    }
    const std::vector<std::pair<std::string, std::string>> Reports = {
        {"Harbour bridge/Report north.txt", "North pier measured.\n"},
        {"Harbour bridge/Report south.txt", "South pier measured.\n"},
        {"Tunnel/Report west.txt", "West portal bored.\n"},
    };
    std::string Seed = Root() + "/seed.json";
    std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
                        << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
                        << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
                        << R"({"kind": "File", "name": "Report north.txt", "versions": [{"document": "north.txt",)"
                        << R"( "content": "North pier measured.\n"}]},)"
                        << R"({"kind": "File", "name": "Report south.txt", "versions": [{"document": "south.txt",)"
                        << R"( "content": "South pier measured.\n"}]}]},)"
                        << R"({"kind": "Collection", "name": "Tunnel", "children": [)"
                        << R"({"kind": "File", "name": "Report west.txt", "versions": [{"document": "west.txt",)"
                        << R"( "content": "West portal bored.\n"}]}]}]}]})";
    PlvEmulatedServer Server;
    ASSERT_TRUE(
        Server.Start(Root(), {"--seed", Seed, "--repository", Root() + "/repository", "--switches", "paths=none"}));
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    int Port = 0;
    std::string Base;
    ASSERT_NO_FATAL_FAILURE(StartSearchConsole(Admin, Address, 4, Port, Base));
    std::string Pages = Root() + "/pages";
    mkdir(Pages.c_str(), 0777);
    chmod(Pages.c_str(), 0777);
    std::string Mount = Root() + "/mount/" + std::to_string(Admin.pw_uid);
    // Each search on a connection of its own: its page and feedparser's reading.
    auto Search = [&](const std::string& Query, const std::string& Page, std::vector<std::string>& PageLines,
                      std::map<std::string, std::string>& Items, std::string& Read) {
        int Status = -1;
        std::string Code = CurlAs(Admin, {"-G", "-w", "%{http_code}", "-o", Pages + Page, "--data-urlencode",
                                          "query=" + Query, "-d", "start=0", "-d", "cnt=10", Base + "/plvdrive/demo/"},
                                  &Status);
        EXPECT_EQ(Status, 0) << Code << AwaitLog("QUERY-", 1, 5);
        EXPECT_EQ(Code, "200") << Query;
        ASSERT_NO_FATAL_FAILURE(ReadFeeds(Mount, {Pages + Page}, PageLines, Items, Read));
    };
    std::vector<std::string> PageLines;
    std::map<std::string, std::string> Items;
    std::string Read;
    ASSERT_NO_FATAL_FAILURE(Search("Report", "/1.xml", PageLines, Items, Read));
    EXPECT_EQ(PageLines, std::vector<std::string>{"page False 3 0 10"}) << Read;
    ASSERT_EQ(Items.size(), Reports.size()) << Read << PlvTest_ReadFile(Pages + "/1.xml");
    for (const auto& Report : Reports) {
        std::string Title = Report.first.substr(Report.first.find('/') + 1);
        auto It = Items.find(Title);
        ASSERT_NE(It, Items.end()) << Title << "\n" << Read;
        EXPECT_EQ(It->second, Mount + "/PLV@demo/Home/Projects/" + Report.first);
        int Cat = -1;
        std::string Bytes =
            PlvTest_RunProgram({"/bin/cat", It->second}, &Cat, {}, (int)Admin.pw_uid, (int)Admin.pw_gid, true);
        EXPECT_EQ(Cat, 0) << It->second;
        EXPECT_EQ(Bytes, Report.second) << It->second;
    }
    // Two folders, two listings: the second report of the bridge was named
    // from the first one's.
    std::string Log = AwaitLog("QUERY-PAGE-RECEIVED");
    EXPECT_EQ(Occurrences(Log, "Querying lineage: "), 2u) << Log;

    // A folder below the share as the scope: the tunnel's report alone,
    // named from the folder found before; the share root as the scope, and
    // a top-level folder, whose parent is the repository's root.
    struct Scoped {
        const char* Query;
        std::map<std::string, std::string> Found;    // title, path below the share
    };
    const Scoped Scopes[] = {
        {"Report folderpath:Projects\\Tunnel", {{"Report west.txt", "Projects/Tunnel/Report west.txt"}}},
        {"Report folderpath:\\\\PLV@demo\\Home",
         {{"Report north.txt", "Projects/Harbour bridge/Report north.txt"},
          {"Report south.txt", "Projects/Harbour bridge/Report south.txt"},
          {"Report west.txt", "Projects/Tunnel/Report west.txt"}}},
        {"Projects", {{"Projects", "Projects"}}},
    };
    int Page = 2;
    for (const Scoped& S : Scopes) {
        std::vector<std::string> Lines;
        std::map<std::string, std::string> Found, Expected;
        std::string Text;
        ASSERT_NO_FATAL_FAILURE(Search(S.Query, "/" + std::to_string(Page++) + ".xml", Lines, Found, Text));
        for (const auto& Item : S.Found)
            Expected[Item.first] = Mount + "/PLV@demo/Home/" + Item.second;
        EXPECT_EQ(Found, Expected) << S.Query << "\n" << Text;
    }
    Log = AwaitLog("QUERY-PAGE-RECEIVED", 4);
    EXPECT_EQ(Occurrences(Log, "Querying lineage: "), 3u) << Log;

    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Ended = 0;
    std::string Output = Console.Finish(&Ended);
    if (HasFailure())
        ADD_FAILURE() << "the console's output:\n" << Output;
    Server.Stop();
}

}

// Setup's switches as the installer runs them, each in a console of its
// own: "-i" configures the user (his drive folders, this build's record,
// the defaults, the offline library, the set-up log) and keeps the server
// list the installer imports; "-x" removes what the console made for him
// (the check-in forms marker, his search connectors, the library) and
// saves his go-to-URL history, which
// the next build's "-i" brings back with its gap where it was.
TEST_F(PlvDriveTest, SetupsSwitchesConfigureTheUserAndUninstallSavesWhatTheNextBuildRestores)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    mkdir((Root() + "/win").c_str(), 01777);
    ASSERT_EQ(chmod((Root() + "/win").c_str(), 01777), 0);
    const std::string Profile = Root() + "/C/Users/plvtest2";
    const std::vector<std::string> Temp = {"TMP=" + UserProfile(Admin) + "\\AppData\\Local\\Temp"};
    const std::u16string Install = u"Software\\Pelam\\LumavaultDrive\\Install";
    const std::u16string History = u"Software\\Pelam\\LumavaultDrive\\Preferences\\GotoUrl";
    auto Text = [&](const std::u16string& Path, const char16_t* Name) -> std::u16string {
        ULONG Type = 0;
        std::string Data;
        if (!QueryUserValue(Admin.pw_uid, Path, Name, &Type, &Data))
            return u"(none)";
        std::u16string Wide(Data.size() / 2, u'\0');
        memcpy(Wide.data(), Data.data(), Wide.size() * 2);
        while (!Wide.empty() && Wide.back() == 0)
            Wide.pop_back();
        return Type == REG_SZ ? Wide : u"(not a text)";
    };
    auto Number = [&](const std::u16string& Path, const char16_t* Name) -> long long {
        ULONG Type = 0;
        std::string Data;
        if (!QueryUserValue(Admin.pw_uid, Path, Name, &Type, &Data) || Type != REG_DWORD || Data.size() != 4)
            return -1;
        DWORD Value;
        memcpy(&Value, Data.data(), 4);
        return Value;
    };
    const std::u16string First = u"https://harbour.example/lvweb/View/Collection-12";
    const std::u16string Third = u"https://pier.example/lvweb/View/Workspace-7";
    auto WriteHistory = [&](const std::u16string& A, const std::u16string& B, DWORD Count) {
        SetUserText(Admin.pw_uid, History, u"URL-0", A);
        SetUserText(Admin.pw_uid, History, u"URL-2", B);
        SetUserDword(Admin.pw_uid, History, u"Count", Count);
        SetUserText(Admin.pw_uid, History + u"\\NameMaps", First.c_str(), u"Jahresbericht <2025> & \u00C4");
        SetUserText(Admin.pw_uid, History + u"\\NameMaps", Third.c_str(), u"Pier");
    };
    // His history with a gap where URL-1 was removed, the server list, the
    // forms marker and a search connector as the console leaves them.
    WriteHistory(First, Third, 3);
    SetUserDword(Admin.pw_uid, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 1);
    SetUserDword(Admin.pw_uid, Install, u"CheckinForms.Installed", 1);
    std::filesystem::create_directories(Profile + "/Searches");
    ASSERT_EQ(chown((Profile + "/Searches").c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    std::string Connector = Profile + "/Searches/demo.searchconnector-ms";
    std::ofstream(Connector) << "<searchConnectorDescription/>\n";
    ASSERT_EQ(chown(Connector.c_str(), Admin.pw_uid, Admin.pw_gid), 0);
    SetUserText(Admin.pw_uid, Install + u"\\SearchConnectors", u"demo",
                u"C:\\Users\\plvtest2\\Searches\\demo.searchconnector-ms");
    // The installer enables the offline library, which the shell's classes keep.
    int Registered;
    std::string Registration = PlvTest_RegisterModules({PLV_REGSVR, "shellclasses.dll"}, &Registered);
    ASSERT_EQ(Registered, 0) << Registration;
    DWORD Libraries = 1;
    SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LibrariesIntegration", REG_DWORD,
                    &Libraries, sizeof Libraries);
    const std::string Library = Profile + "/AppData/Roaming/Microsoft/Windows/Libraries/Lumavault Offline.library-ms";
    const std::string Shortcut = Profile + "/Lumavault Offline Library.lnk";

    std::string Out;
    ASSERT_EQ(RunDrive(Admin, {"-i"}, &Out, Temp), 0) << Out;
    const std::string Drive = Profile + "/AppData/Local/LVDrive";
    for (const std::string& Folder : {Drive + "/WorkFiles", Drive + "/OfflineFiles", Drive + "/SubmissionBoxes",
                                      Profile + "/AppData/Local/Temp/LVDrive"})
        EXPECT_TRUE(std::filesystem::is_directory(Folder)) << Folder;
    const std::u16string Location = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
    EXPECT_EQ(Text(Location, u"LVDrive"), u"C:\\Users\\plvtest2\\AppData\\Local\\LVDrive");
    EXPECT_EQ(Text(Location, u"WorkFiles"), u"C:\\Users\\plvtest2\\AppData\\Local\\LVDrive\\WorkFiles");
    EXPECT_EQ(Text(Location, u"TempFiles"), u"C:\\Users\\plvtest2\\AppData\\Local\\Temp\\LVDrive");
    EXPECT_EQ(Number(Install, u"ProductVersion"), 0x10502);
    EXPECT_EQ(Number(Install, u"Build"), 30);
    EXPECT_EQ(Number(Install, u"LVDriveConfigResult"), 0);
    EXPECT_EQ(Number(u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin", u"SafeSave"), 1);
    EXPECT_EQ(Number(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count"), 1) << "the list is imported";
    std::string Log = PlvTest_ReadFile(Profile + "/AppData/Local/Temp/LVDrivePostSetup.log");
    EXPECT_EQ(Log.rfind("Pelam Lumavault Drive Log for Post-Setup Processing\n", 0), 0u) << Log;
    EXPECT_TRUE(std::filesystem::is_regular_file(Library)) << Library;
    EXPECT_TRUE(std::filesystem::is_regular_file(Shortcut)) << Shortcut;
    for (const char* Line : {"] StartLVDrive started\n", "ImportServermaps: 1\n", "CreateLVLibrary returned 0\n",
                             "ConfigLVDrivePerUser returned 0x0\n", "] StartLVDrive stopped\n"})
        EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;

    ASSERT_EQ(RunDrive(Admin, {"-x"}, &Out, Temp), 0) << Out;
    EXPECT_EQ(Number(Install, u"CheckinForms.Installed"), -1);
    EXPECT_FALSE(std::filesystem::exists(Connector)) << "the connector file is gone";
    EXPECT_EQ(Text(Install + u"\\SearchConnectors", u"demo"), u"(none)");
    EXPECT_FALSE(std::filesystem::exists(Library)) << "the library is gone";
    EXPECT_FALSE(std::filesystem::exists(Shortcut)) << "its shortcut is gone";
    const std::string Saved = Profile + "/AppData/Local/Temp/LVDriveUninstall";
    Log = PlvTest_ReadFile(Saved + "/LVDriveUninstall.log");
    EXPECT_EQ(Log.rfind("Pelam Lumavault Drive Log for Product Uninstallation Processing\n", 0), 0u) << Log;
    for (const char* Line : {"] StopLVDrive started\n", "DeleteEntry(CheckinForms.Installed) returned 0\n",
                             "RemoveSearchConnectors returned 3\n", "DeleteLVLibrary returned 0x0\n",
                             "GotoUrlMaps::Export stopped",
                             "] StopLVDrive stopped\n"})
        EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
    std::string Maps = PlvTest_ReadFile(Saved + "/gotourl.xml");
    EXPECT_NE(Maps.find("<name>URL-1</name><url></url>"), std::string::npos) << Maps;
    EXPECT_NE(Maps.find("<title><![CDATA[Jahresbericht <2025> & \xC3\x84]]></title>"), std::string::npos) << Maps;

    // The next build reinstalled: his history was lost meanwhile.
    WriteHistory(u"https://other.example/a", u"https://other.example/b", 1);
    SetUserText(Admin.pw_uid, History + u"\\NameMaps", First.c_str(), u"changed");
    SetUserDword(Admin.pw_uid, Install, u"Build", 29);
    ASSERT_EQ(RunDrive(Admin, {"-i"}, &Out, Temp), 0) << Out;
    EXPECT_EQ(Number(Install, u"Build"), 30);
    EXPECT_EQ(Text(History, u"URL-0"), First);
    EXPECT_EQ(Text(History, u"URL-1"), u"(none)") << "the gap stays";
    EXPECT_EQ(Text(History, u"URL-2"), Third);
    EXPECT_EQ(Number(History, u"Count"), 3);
    EXPECT_EQ(Text(History + u"\\NameMaps", First.c_str()), u"Jahresbericht <2025> & \u00C4");
    EXPECT_EQ(Text(History + u"\\NameMaps", Third.c_str()), u"Pier");
}

// The go-to-URL command with a document's View address, answered by the
// dialog script: the map's drive Q: is there, and the document's folder on
// the real mount opens with it selected.
TEST_F(PlvDriveTest, GoToUrlOpensAViewAddresssDocumentInItsFolderOnTheDrive)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs root and plvtest2 in plvadmins (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(RegisterGateway());
    PlvEmulatedServer Server;
    std::string Url;
    ASSERT_NO_FATAL_FAILURE(StartServer(Server, "goto", "alice", "Pillars first.", {}, &Url));
    ASSERT_NO_FATAL_FAILURE(SetUserDword(Admin.pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network",
                                         u"ProxyType", 0));
    ASSERT_NO_FATAL_FAILURE(StoreDemoMap(Admin, Url));
    ASSERT_NO_FATAL_FAILURE(StartServiceAndLogOn(Admin));
    std::string Prompts = PromptScript(Admin, "ANSWER alice\tpw\tSAVE\nANSWER alice\tpw\tSAVE\n");
    // Plan.txt is the seed's third object.
    std::string View = Url + "lvweb/View/Document-102/Plan.txt";
    // The lookup's logon asks for alice's password.
    std::string Dialogs = UserFile(Admin, "goto-dialogs",
                                   "Gehe zu Lumavault-URL\ttype 2415 " + View + "\tpress 1\n"
                                   "Lumavault User Authentication\ttype 203 pw\tpress 1\n");
    ASSERT_NO_FATAL_FAILURE(StartConsole(Admin, {"PLV_CREDUI_SCRIPT=" + Prompts, "PLV_DIALOG_SCRIPT=" + Dialogs}));
    ASSERT_NE(AwaitLog("Drive mount succeeded").find("as drive Q:"), std::string::npos);

    // Remote command 22 is the tray's command 13.
    PostMessageW(Window, DRVUI_COMMAND, 22, 0);
    std::string Log = AwaitLog("SHOpenFolderAndSelectItems: HR=");
    EXPECT_NE(Log.find("Target Item: Plan.txt"), std::string::npos) << Log;
    EXPECT_NE(Log.find("SHOpenFolderAndSelectItems: HR=0"), std::string::npos) << Log;
    std::vector<std::string> Opened = ShellTest_OpenedFolders();
    ASSERT_EQ(Opened.size(), 1u) << Log << PlvTest_ReadFile(Dialogs + ".log");
    // The map's drive is Q:, so the path is on its letter.
    const std::string Folder = "Q:\\Projects\\Harbour bridge";
    EXPECT_EQ(Opened[0], Folder + "\t" + Folder + "\\Plan.txt");
    Run Read = MprAs(Admin, {"read", Folder + "\\Plan.txt"});
    EXPECT_EQ(Read.Out, "Pillars first.\n") << "the selected document is the server's";

    std::string Out;
    EXPECT_EQ(RunDrive(Admin, {"-k"}, &Out), -2) << Out;
    int Ended = 0;
    std::string Output = Console.Finish(&Ended);
    if (HasFailure())
        ADD_FAILURE() << "the console's output:\n" << Output << PlvTest_ReadFile(Dialogs + ".log");
    Server.Stop();
}
