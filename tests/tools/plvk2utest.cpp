// plvk2utest: a test reflector. Each worker opens \\.\PLVMRXDN, keeps one
// K2UREQ call parked for a user and answers what the driver asks the way
// the reflector does: a login prompt with the map logged in, a certificate
// question with a certificate, an NTLM request with a message; change
// notices get no answer and are printed field by field. Answers go out in batches, the last request of a
// batch first, each on the handle that received it. Every request and
// every failure is printed, one line each. With --logon the program first
// announces its own user, as the console does at logon before a reflector
// may park for that user. --login-user and --login-password choose the
// credentials a login prompt is answered with; --login-status answers it
// with that status instead, as a user who cancels the prompt does. A
// single-sign-on login is answered as the web-login engine does it: a user
// HTTP session is opened on the request's map, a GET of --sm-target runs
// through it with --sm-cookie as its cookie, and the answer names the
// session; --sm-no-session answers without one, as a failed login does.
// A check-in dialog is answered with --checkin-name (a new name),
// --checkin-class and the property lines of --checkin-props ("a:1;b:2"),
// or with --checkin-status as a user who cancels or defers it does.
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string Key;
    std::string Logon;  // user name announced with MSLOGIN first, or empty
    int Workers = 1;
    ULONG OutLength = PLV_K2U_REFLECTOR_BUFFER;
    int Requests = 1;  // answered or noticed before the program ends
    int Batch = 1;
    std::string LoginUser = "k2u-user";
    std::string LoginPassword = "k2u-pass";
    NTSTATUS LoginStatus = 0;
    std::string SmTarget;  // relative to the map's server address
    std::string SmCookie = "SMSESSION=k2u-session";
    bool SmNoSession = false;
    std::string CheckinName;
    std::string CheckinClass;
    std::string CheckinProps;  // lines separated by ';'
    NTSTATUS CheckinStatus = 0;
};

struct Worker {
    HANDLE Device = INVALID_HANDLE_VALUE;
    std::vector<UCHAR> Request;
    std::vector<UCHAR> Response;
    bool Answered = false;
};

std::mutex Lock;
std::condition_variable Changed;
std::vector<Worker*> Pending;  // requests waiting for their batch
int Seen = 0;
bool Ending = false;  // a parked call ended without a request

void Print(const std::string& Line)
{
    std::lock_guard<std::mutex> Guard(Lock);
    printf("%s\n", Line.c_str());
    fflush(stdout);
}

std::string Narrow(const WCHAR* Text, size_t Chars)
{
    std::string Out;
    for (size_t i = 0; i < Chars && Text[i] != 0; i++)
        Out.push_back((char)Text[i]);
    return Out;
}

void SetWide(WCHAR* Slot, size_t Chars, const char* Text)
{
    memset(Slot, 0, Chars * sizeof(WCHAR));
    for (size_t i = 0; i + 1 < Chars && Text[i] != 0; i++)
        Slot[i] = (WCHAR)Text[i];
}

// NTSTATUS of one call on the worker's handle; Returned gets the byte count.
NTSTATUS Call(HANDLE Device, ULONG Code, const void* In, ULONG InLength, void* Out, ULONG OutLength,
              DWORD* Returned)
{
    OVERLAPPED Overlapped{};
    Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    *Returned = 0;
    if (!DeviceIoControl(Device, Code, (LPVOID)In, InLength, Out, OutLength, Returned, &Overlapped) &&
        GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(Device, &Overlapped, Returned, TRUE);
    CloseHandle(Overlapped.hEvent);
    return (NTSTATUS)(ULONG)Overlapped.Internal;
}

// The answer's head for Request; Data behind it.
void StartResponse(Worker* W, const PlvK2URequest& Request, const void* Data, ULONG DataLength)
{
    W->Response.assign(PLV_K2U_RESPONSE_HEAD + DataLength + 4, 0);
    auto* R = (PlvK2UResponse*)W->Response.data();
    R->Id = Request.Id;
    R->Type = Request.Type;
    R->DataLength = DataLength;
    // Answers without a map carry the setup's user in its place.
    R->ServerMap.SysuserId = Request.SysuserId;
    if (DataLength != 0)
        memcpy(W->Response.data() + PLV_K2U_RESPONSE_HEAD, Data, DataLength);
    W->Response.resize(PLV_K2U_RESPONSE_HEAD + DataLength < PLV_K2U_RESPONSE_MIN ? PLV_K2U_RESPONSE_MIN
                                                                                 : PLV_K2U_RESPONSE_HEAD + DataLength);
}

void AnswerLogin(Worker* W, const PlvK2URequest& Request, const Options& O)
{
    PlvServerMap Map;
    memcpy(&Map, W->Request.data() + PLV_K2U_REQUEST_HEAD, sizeof Map);
    Print("login id=" + std::to_string(Request.Id) + " server=" + Narrow(Map.ServerName, 56) +
          " owner=" + std::string(Map.SysuserId.Name, strnlen(Map.SysuserId.Name, 32)));
    SetWide(Map.UserName, 40, O.LoginUser.c_str());
    SetWide(Map.Password, 40, O.LoginPassword.c_str());
    Map.StateFlags = (Map.StateFlags & ~SERVERMAP_STATE_LOGIN_FAILED) | SERVERMAP_STATE_CREDENTIALS;
    StartResponse(W, Request, nullptr, 0);
    auto* R = (PlvK2UResponse*)W->Response.data();
    R->ServerMap = Map;
    R->Status = (ULONG)O.LoginStatus;
}

void AnswerCertificate(Worker* W, const PlvK2URequest& Request)
{
    const UCHAR* P = W->Request.data() + PLV_K2U_REQUEST_HEAD;
    PlvK2UCertQuery Query;
    memcpy(&Query, P, PLV_K2U_CERT_QUERY_HEAD);
    const char* Host = (const char*)P + PLV_K2U_CERT_QUERY_HEAD;
    const char* Names = Host + Query.HostLength;
    Print("cert id=" + std::to_string(Request.Id) + " kind=" + std::to_string(Query.Kind) + " host=" + Host +
          " names=" + Names + " data=" + std::to_string(Query.DataLength));
    std::string Answer = std::string("chosen for ") + Host;
    StartResponse(W, Request, Answer.data(), (ULONG)Answer.size());
}

void AnswerUserAuth(Worker* W, const PlvK2URequest& Request)
{
    const UCHAR* P = W->Request.data() + PLV_K2U_REQUEST_HEAD;
    PlvK2UAuth Head;
    memcpy(&Head, P, PLV_K2U_AUTH_HEAD);
    const char* Area = (const char*)P + PLV_K2U_AUTH_HEAD;
    auto Text = [&](const PlvTextRef& R) { return R.Length != 0 ? std::string(Area + R.Offset) : std::string(); };
    Print("auth id=" + std::to_string(Request.Id) + " kind=" + std::to_string(Head.Kind) + " user=" +
          Text(Head.Texts[2]) + " target=" + Text(Head.Target) + " challenge=" + std::to_string(Head.Challenge.Length));
    std::string Token = "message for " + Text(Head.Texts[2]);
    std::vector<UCHAR> Reply(PLV_K2U_AUTH_HEAD + Token.size() + 4, 0);
    PlvK2UAuth Out{};
    Out.Size = (USHORT)Reply.size();
    Out.Kind = Head.Kind;
    Out.Context = Head.Context;
    Out.Value2 = Head.Value2 + 1;
    Out.Token.Length = (USHORT)Token.size();
    memcpy(Reply.data(), &Out, PLV_K2U_AUTH_HEAD);
    memcpy(Reply.data() + PLV_K2U_AUTH_HEAD, Token.data(), Token.size());
    StartResponse(W, Request, Reply.data(), (ULONG)Reply.size());
}

// The web login of a SmAuth request on a session of its own; 0 when the
// session could not be opened.
ULONGLONG WebLogin(HANDLE Device, const PlvServerMap& Map, const Options& O, std::string* Outcome)
{
    PlvUserHttpSetup Setup{};
    Setup.Size = sizeof Setup;
    Setup.Map = Map;
    ULONGLONG Session = 0;
    DWORD Returned;
    NTSTATUS Status =
        Call(Device, IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, &Session, sizeof Session, &Returned);
    char Line[64];
    if (Status != 0) {
        snprintf(Line, sizeof Line, "open=0x%08X", (unsigned)Status);
        *Outcome = Line;
        return 0;
    }
    std::vector<UCHAR> In(PLV_HTTPREQ_TEXT_AREA + O.SmTarget.size() + O.SmCookie.size() + 8, 0);
    PlvUserHttpRequest R{};
    R.Size = (ULONG)In.size();
    R.Session = Session;
    R.Kind = PLV_HTTPREQ_PREPARED;
    R.Command = PLV_HTTPREQ_COMMAND_GET;
    R.Flags = PLV_HTTPREQ_HEADER_FIELDS;
    R.Target = {(ULONG)O.SmTarget.size(), 0};
    R.Cookie = {(ULONG)O.SmCookie.size(), (ULONG)O.SmTarget.size()};
    memcpy(In.data(), &R, PLV_HTTPREQ_TEXT_AREA);
    memcpy(In.data() + PLV_HTTPREQ_TEXT_AREA, O.SmTarget.data(), O.SmTarget.size());
    memcpy(In.data() + PLV_HTTPREQ_TEXT_AREA + O.SmTarget.size(), O.SmCookie.data(), O.SmCookie.size());
    std::vector<UCHAR> Out(4096, 0);
    Status = Call(Device, IOCTL_PLVMRX_HTTPREQUEST, In.data(), (ULONG)In.size(), Out.data(), (ULONG)Out.size(),
                  &Returned);
    PlvUserHttpReply Reply{};
    memcpy(&Reply, Out.data(), sizeof Reply);
    snprintf(Line, sizeof Line, "request=0x%08X http=%u", (unsigned)Status, (unsigned)Reply.HttpStatus);
    *Outcome = Line;
    return Session;
}

void AnswerSmAuth(Worker* W, const PlvK2URequest& Request, const Options& O)
{
    PlvServerMap Map;
    memcpy(&Map, W->Request.data() + PLV_K2U_REQUEST_HEAD, sizeof Map);
    // The login text ends with its NUL inside the request.
    const char* Form = (const char*)W->Request.data() + PLV_K2U_REQUEST_PAYLOAD;
    size_t FormRoom = Request.Length > sizeof Map ? Request.Length - sizeof Map : 0;
    std::string Outcome = "no session";
    ULONGLONG Session = O.SmNoSession ? 0 : WebLogin(W->Device, Map, O, &Outcome);
    Print("smauth id=" + std::to_string(Request.Id) + " server=" + Narrow(Map.ServerName, 56) +
          " owner=" + std::string(Map.SysuserId.Name, strnlen(Map.SysuserId.Name, 32)) +
          " form=" + std::string(Form, strnlen(Form, FormRoom)) + " " + Outcome);
    Map.StateFlags |= SERVERMAP_STATE_WWW_CREDENTIALS;
    StartResponse(W, Request, &Session, sizeof Session);
    ((PlvK2UResponse*)W->Response.data())->ServerMap = Map;
}

void AnswerCheckin(Worker* W, const PlvK2URequest& Request, const Options& O)
{
    const UCHAR* P = W->Request.data() + PLV_K2U_REQUEST_PAYLOAD;
    PlvK2UCheckin Head;
    memcpy(&Head, P, sizeof Head);
    const char* Name = (const char*)P + PLV_K2U_CHECKIN_HEAD;
    const char* Cookie = Name + Head.NameLength;
    Print("checkin id=" + std::to_string(Request.Id) + " size=" + std::to_string(Head.Size) + " texts=" +
          std::to_string(Head.TextCount) + ":" + std::to_string(Head.TextsLength) + " object=" +
          std::to_string(Head.HandleNumber) + ":" + std::to_string(Head.HandleType) + " user=" +
          std::to_string(Head.UserObjectKey) + " path=" + Narrow(Head.WorkPath, PLV_K2U_CHECKIN_PATH_CHARS) +
          " name=" + std::string(Name, strnlen(Name, Head.NameLength)) +
          " cookie=" + std::string(Cookie, strnlen(Cookie, Head.CookieLength)) +
          " length=" + std::to_string(Request.Length));
    std::vector<std::string> Lines;
    for (size_t At = 0; At < O.CheckinProps.size();) {
        size_t End = O.CheckinProps.find(';', At);
        if (End == std::string::npos)
            End = O.CheckinProps.size();
        Lines.push_back(O.CheckinProps.substr(At, End - At));
        At = End + 1;
    }
    PlvK2UCheckin Out{};
    std::string Texts;
    auto Add = [&](const std::string& Text) {
        if (Text.empty())
            return (USHORT)0;
        Texts += Text;
        Texts.push_back(0);
        return (USHORT)(Text.size() + 1);
    };
    Out.NameLength = Add(O.CheckinName);
    Out.ClassLength = Add(O.CheckinClass);
    for (const std::string& Line : Lines)
        Add(Line);
    Out.TextCount = (USHORT)(PLV_K2U_CHECKIN_ANSWER_TEXTS + Lines.size());
    Out.TextsLength = (ULONG)Texts.size();
    Out.Size = PLV_K2U_CHECKIN_HEAD + Out.TextsLength;
    // Short answers are padded to the least the driver takes.
    std::vector<UCHAR> Data(std::max<size_t>(Out.Size, PLV_K2U_CHECKIN_ANSWER_MIN), 0);
    memcpy(Data.data(), &Out, sizeof Out);
    memcpy(Data.data() + PLV_K2U_CHECKIN_HEAD, Texts.data(), Texts.size());
    StartResponse(W, Request, Data.data(), (ULONG)Data.size());
    ((PlvK2UResponse*)W->Response.data())->Status = (ULONG)O.CheckinStatus;
}

void PrintNotice(const Worker* W, const PlvK2URequest& Request)
{
    const UCHAR* P = W->Request.data() + PLV_K2U_REQUEST_PAYLOAD;
    PlvK2UEvent Event;
    memcpy(&Event, P, sizeof Event);
    const WCHAR* Text = (const WCHAR*)(P + PLV_K2U_EVENT_HEAD);
    Print("notice id=" + std::to_string(Request.Id) + " kind=" + std::to_string(Event.Kind) + " value1=" +
          std::to_string(Event.Value1) + " value2=" + std::to_string(Event.Value2) + " value3=" +
          std::to_string(Event.Value3) + " value4=" + std::to_string(Event.Value4) + " map=" +
          std::to_string(Event.MapHandle) + " object=" + std::to_string(Event.HandleNumber) + ":" +
          std::to_string(Event.HandleType) + " pid=" + std::to_string(Event.ProcessId) + " size=" +
          std::to_string(Event.Size) + " length=" + std::to_string(Request.Length) +
          " text=" + Narrow(Text, (Request.Length - sizeof(PlvServerMap)) / 2));
}

// Waits until the worker's batch is answered; false when the program ends.
bool AwaitBatch(Worker* W)
{
    std::unique_lock<std::mutex> Guard(Lock);
    W->Answered = false;
    Pending.push_back(W);
    Changed.notify_all();
    Changed.wait(Guard, [W] { return W->Answered || Ending; });
    return W->Answered;
}

void Count()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Seen++;
    Changed.notify_all();
}

void Run(Worker* W, ULONG Number, const Options& O)
{
    PlvK2USetup Setup{};
    strncpy(Setup.SysuserId.Name, O.Key.c_str(), sizeof Setup.SysuserId.Name - 1);
    for (;;) {
        Setup.Id = Number;
        Number += 1000;
        W->Request.assign(O.OutLength, 0);
        DWORD Returned;
        NTSTATUS Status = Call(W->Device, IOCTL_PLVMRX_K2UREQ, &Setup, sizeof Setup, W->Request.data(), O.OutLength,
                               &Returned);
        PlvK2URequest Request{};
        if (Returned >= sizeof Request)
            memcpy(&Request, W->Request.data(), sizeof Request);
        if (Status != 0 || Request.Type == 0) {
            char Line[64];
            snprintf(Line, sizeof Line, "ended status=0x%08X", (unsigned)Status);
            Print(Line);
            std::lock_guard<std::mutex> Guard(Lock);
            Ending = true;
            Changed.notify_all();
            return;
        }
        switch (Request.Type) {
        case PLV_K2U_CHANGE_NOTIFICATION:
            PrintNotice(W, Request);
            Count();
            continue;
        case PLV_K2U_LOGIN_DLG:
            AnswerLogin(W, Request, O);
            break;
        case PLV_K2U_SSL_CERT_QUERY:
            AnswerCertificate(W, Request);
            break;
        case PLV_K2U_USER_AUTH:
            AnswerUserAuth(W, Request);
            break;
        case PLV_K2U_SM_AUTH:
            AnswerSmAuth(W, Request, O);
            break;
        case PLV_K2U_CHECKIN_DLG:
            AnswerCheckin(W, Request, O);
            break;
        default:
            Print("unknown type=" + std::to_string(Request.Type));
            return;
        }
        if (!AwaitBatch(W))
            return;
        Count();
    }
}

// Sends the answers of each full batch, the newest first, until the
// requests are all in; false when a parked call ended without a request.
bool AnswerBatches(const Options& O)
{
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
        Changed.wait(Guard, [&] { return Ending || Seen >= O.Requests || (int)Pending.size() >= O.Batch; });
        if (Ending || Seen >= O.Requests)
            return !Ending;
        std::vector<Worker*> Batch(Pending.rbegin(), Pending.rend());
        Pending.clear();
        Guard.unlock();
        for (Worker* W : Batch) {
            DWORD Returned;
            auto* R = (const PlvK2UResponse*)W->Response.data();
            NTSTATUS Status = Call(W->Device, IOCTL_PLVMRX_K2URESP, W->Response.data(), (ULONG)W->Response.size(),
                                   nullptr, 0, &Returned);
            char Line[64];
            snprintf(Line, sizeof Line, "answered id=%u status=0x%08X", (unsigned)R->Id, (unsigned)Status);
            Print(Line);
        }
        Guard.lock();
        for (Worker* W : Batch)
            W->Answered = true;
        Changed.notify_all();
    }
}

void Usage()
{
    fprintf(stderr,
            "Usage: plvk2utest --key SYSUSERID [--logon USER] [--workers N] [--out LENGTH] [--requests N] [--batch N]\n"
            "                  [--login-user NAME] [--login-password TEXT] [--login-status NTSTATUS]\n"
            "                  [--sm-target PATH] [--sm-cookie TEXT] [--sm-no-session 1]\n"
            "                  [--checkin-name NAME] [--checkin-class CLASS] [--checkin-props LINES]\n"
            "                  [--checkin-status NTSTATUS]\n"
            "Parks one K2UREQ call per worker for SYSUSERID and answers the driver's requests,\n"
            "N of them in all, in batches answered newest first. --logon announces USER\n"
            "(domain HOME) with MSLOGIN before the calls are parked. A login prompt is answered\n"
            "with NAME and TEXT (k2u-user, k2u-pass), or refused with NTSTATUS. A single-sign-on\n"
            "login GETs PATH (the server address) with the cookie TEXT (SMSESSION=k2u-session) on a new user HTTP\n"
            "session and answers with that session, or with none. A check-in dialog is answered\n"
            "with a new NAME, a CLASS and the property LINES (name:value;...), or refused with NTSTATUS.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Options O;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string Arg = argv[i];
        long Value = strtol(argv[i + 1], nullptr, 0);
        if (Arg == "--key")
            O.Key = argv[i + 1];
        else if (Arg == "--logon")
            O.Logon = argv[i + 1];
        else if (Arg == "--workers")
            O.Workers = (int)Value;
        else if (Arg == "--out")
            O.OutLength = (ULONG)Value;
        else if (Arg == "--requests")
            O.Requests = (int)Value;
        else if (Arg == "--batch")
            O.Batch = (int)Value;
        else if (Arg == "--login-user")
            O.LoginUser = argv[i + 1];
        else if (Arg == "--login-password")
            O.LoginPassword = argv[i + 1];
        else if (Arg == "--sm-target")
            O.SmTarget = argv[i + 1];
        else if (Arg == "--sm-cookie")
            O.SmCookie = argv[i + 1];
        else if (Arg == "--sm-no-session")
            O.SmNoSession = Value != 0;
        else if (Arg == "--checkin-name")
            O.CheckinName = argv[i + 1];
        else if (Arg == "--checkin-class")
            O.CheckinClass = argv[i + 1];
        else if (Arg == "--checkin-props")
            O.CheckinProps = argv[i + 1];
        else if (Arg == "--checkin-status")
            O.CheckinStatus = (NTSTATUS)strtoul(argv[i + 1], nullptr, 0);
        else if (Arg == "--login-status")
            O.LoginStatus = (NTSTATUS)strtoul(argv[i + 1], nullptr, 0);
        else {
            Usage();
            return 2;
        }
    }
    if (O.Key.empty() || O.Workers < 1 || O.Batch < 1 || O.Batch > O.Workers || (argc - 1) % 2 != 0) {
        Usage();
        return 2;
    }
    std::vector<Worker> Workers(O.Workers);
    for (Worker& W : Workers) {
        W.Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (W.Device == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "plvk2utest: cannot open \\\\.\\PLVMRXDN: error %u\n", (unsigned)GetLastError());
            return 1;
        }
    }
    if (!O.Logon.empty()) {
        PlvLogonUser Record{};
        SetWide(Record.Domain, 40, "HOME");
        SetWide(Record.UserName, 40, O.Logon.c_str());
        DWORD Returned;
        NTSTATUS Status = Call(Workers[0].Device, IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record, nullptr, 0, &Returned);
        if (Status != 0) {
            char Line[64];
            snprintf(Line, sizeof Line, "logon status=0x%08X", (unsigned)Status);
            Print(Line);
            return 1;
        }
    }
    std::vector<std::thread> Threads;
    for (int i = 0; i < O.Workers; i++)
        Threads.emplace_back(Run, &Workers[i], (ULONG)i + 1, std::cref(O));
    bool Done = AnswerBatches(O);
    // The calls still parked end with the process, as the reflector's do
    // when it is stopped.
    fflush(stdout);
    std::_Exit(Done ? 0 : 1);
}
