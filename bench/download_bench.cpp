// Downloads a 256 MiB file from nginx on loopback through HttpClient_Exchange
// into a file sink, and the same URL with curl, in one run; prints both
// throughputs, their ratio and how far our download grew the peak resident
// set. Target: at least 0.9 of curl's throughput, memory flat at a few MiB.
#include "plvhttpclient.h"

#include "fshelp.h"

#include "nt/nttest.h"
#include "testing/peers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t FileBytes = 256u << 20;
constexpr int Rounds = 3;

double Seconds(std::chrono::steady_clock::duration Elapsed)
{
    return std::chrono::duration<double>(Elapsed).count();
}

double MiBPerSecond(double Seconds) { return (double)FileBytes / (1 << 20) / Seconds; }

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* Name)
{
    std::ifstream In("/proc/self/status");
    std::string Line;
    size_t Length = strlen(Name);
    while (std::getline(In, Line))
        if (Line.compare(0, Length, Name) == 0 && Line.size() > Length && Line[Length] == ':')
            return atol(Line.c_str() + Length + 1);
    return -1;
}

// The peak resident set starts again from the current one.
bool ResetPeak()
{
    std::ofstream Out("/proc/self/clear_refs");
    Out << "5";
    return (bool)Out;
}

bool WriteSource(const std::string& Path)
{
    std::ofstream Out(Path, std::ios::binary);
    std::string Block(1 << 20, '\0');
    unsigned long long State = 0x9E3779B97F4A7C15ull;
    for (size_t Done = 0; Done < FileBytes; Done += Block.size()) {
        for (size_t I = 0; I < Block.size(); I += 8) {
            State ^= State << 13;
            State ^= State >> 7;
            State ^= State << 17;
            memcpy(&Block[I], &State, 8);
        }
        Out.write(Block.data(), (std::streamsize)Block.size());
    }
    return (bool)Out;
}

bool SameFiles(const std::string& A, const std::string& B)
{
    std::ifstream Fa(A, std::ios::binary), Fb(B, std::ios::binary);
    std::string Ba(1 << 20, '\0'), Bb(1 << 20, '\0');
    for (;;) {
        Fa.read(Ba.data(), (std::streamsize)Ba.size());
        Fb.read(Bb.data(), (std::streamsize)Bb.size());
        if (Fa.gcount() != Fb.gcount() || memcmp(Ba.data(), Bb.data(), (size_t)Fa.gcount()) != 0)
            return false;
        if (Fa.gcount() == 0)
            return true;
    }
}

struct OurRun {
    bool Ok;
    double Seconds;
    long PeakGrowthKiB;
};

// One GET of big.bin built as the request functions build it, the body
// written to C:\ours.bin.
OurRun DownloadOurs(const std::string& BaseUrl)
{
    OurRun Run = {false, 0, 0};
    HttpExchange X = {};
    X.Config = HttpClientConfig_New();
    X.ConnectParams = HttpConnectParams_New();
    if (X.Config == NULL || X.ConnectParams == NULL)
        return Run;
    ANSI_STRING Url = {(USHORT)BaseUrl.size(), (USHORT)BaseUrl.size(), (PCHAR)BaseUrl.data()};
    URLString_Assign(&X.Config->Server, &Url);
    X.Config->ReadTimeout = 120;
    X.Config->WriteTimeout = 240;
    X.ConnectParams->HttpVersion = 0x10001;
    X.ConnectParams->ServerVersion = 0x60002;
    X.Request = PlvHttpRequest_New(X.Config, X.ConnectParams);
    X.Response = PlvHttpResponse_New();
    HttpRequestHeaderSet* Set = NULL;
    HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\ours.bin", FSOPEN_REPLACE);
    if (X.Request != NULL && X.Response != NULL && File != NULL && PlvHttpRequest_GetHeaders(X.Request, &Set) == 0 &&
        AString_Assign(&Set->Method, "GET", -1) && AString_Assign(&Set->Command, "big.bin", -1)) {
        X.RequestHeaders = Set;
        PlvHttpResponse_SetBodySink(X.Response, File);
        long Before = StatusKiB("VmRSS");
        ResetPeak();
        auto Start = std::chrono::steady_clock::now();
        NTSTATUS Status = HttpClient_Exchange(&X);
        Run.Seconds = Seconds(std::chrono::steady_clock::now() - Start);
        Run.PeakGrowthKiB = StatusKiB("VmHWM") - Before;
        ULONGLONG Length = 0;
        Run.Ok = Status == STATUS_SUCCESS && X.Response->Headers != NULL && X.Response->Headers->StatusCode == 200 &&
                 RequestBody_GetLength(X.Response->Body, &Length) == 0 && Length == FileBytes;
        if (!Run.Ok)
            fprintf(stderr, "our download failed: status %08X, %llu bytes\n", (unsigned)Status, (unsigned long long)Length);
    }
    if (File != NULL)
        Filesys_Close(File);
    HttpExchange_Free(&X);
    return Run;
}

// curl's own transfer time (process start-up not counted).
bool DownloadCurl(const std::string& Url, const std::string& Output, double* Seconds)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return false;
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Pipe[1], 1);
        close(Pipe[0]);
        close(Pipe[1]);
        execl("/usr/bin/curl", "curl", "-s", "-f", "-o", Output.c_str(), "-w", "%{time_total}", Url.c_str(),
              (char*)NULL);
        _exit(127);
    }
    close(Pipe[1]);
    std::string Text;
    char Buffer[256];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Text.append(Buffer, (size_t)N);
    close(Pipe[0]);
    int Status = 0;
    if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return false;
    *Seconds = atof(Text.c_str());
    return *Seconds > 0 && std::filesystem::file_size(Output) == FileBytes;
}

}

int main()
{
    if (!PlvNginx::Installed() || access("/usr/bin/curl", X_OK) != 0) {
        fprintf(stderr, "needs %s and /usr/bin/curl\n", PlvNginx::Program);
        return 2;
    }
    const char* Tmp = getenv("TMPDIR");
    std::string Root = std::string(Tmp != NULL && *Tmp != 0 ? Tmp : "/tmp") + "/plvbench.XXXXXX";
    if (mkdtemp(Root.data()) == NULL)
        return 2;
    setenv("PLV_ROOT", Root.c_str(), 1);
    NtTest_ResetPlatform();

    int Result = 1;
    PlvNginx Nginx;
    PsockStartParams Params = {};
    Params.ConnectTimeout = 100;
    Params.ReceiveTimeout = 600;
    Params.SendTimeout = 600;
    if (!Nginx.Start(Root)) {
        fprintf(stderr, "nginx did not start\n");
    } else if (!WriteSource(Nginx.Folder() + "/big.bin")) {
        fprintf(stderr, "cannot write the source file\n");
    } else if (PSOCK_Startup(&Params) != 1) {
        fprintf(stderr, "the socket layer did not start\n");
    } else {
        std::string Source = Nginx.Folder() + "/big.bin";
        double Ours = 0, Curl = 0;
        long PeakKiB = 0;
        bool Ok = true;
        for (int Round = 0; Round < Rounds && Ok; Round++) {
            OurRun Run = DownloadOurs(Nginx.Url());
            double CurlSeconds = 0;
            Ok = Run.Ok && SameFiles(Source, Root + "/C/ours.bin") &&
                 DownloadCurl(Nginx.Url() + "big.bin", Root + "/curl.bin", &CurlSeconds);
            if (!Ok)
                break;
            printf("round %d: HttpClient_Exchange %.1f MiB/s, curl %.1f MiB/s, peak RSS growth %.1f MiB\n", Round + 1,
                   MiBPerSecond(Run.Seconds), MiBPerSecond(CurlSeconds), Run.PeakGrowthKiB / 1024.0);
            Ours = std::max(Ours, MiBPerSecond(Run.Seconds));
            Curl = std::max(Curl, MiBPerSecond(CurlSeconds));
            PeakKiB = std::max(PeakKiB, Run.PeakGrowthKiB);
        }
        if (Ok) {
            printf("256 MiB from nginx on loopback into a file, best of %d:\n", Rounds);
            printf("  HttpClient_Exchange  %8.1f MiB/s\n", Ours);
            printf("  curl                 %8.1f MiB/s\n", Curl);
            printf("  ratio                %8.2f (target >= 0.90)\n", Ours / Curl);
            printf("  peak RSS growth      %8.1f MiB (target: a few MiB)\n", PeakKiB / 1024.0);
            Result = 0;
        } else {
            fprintf(stderr, "a download failed or differs from the source\n");
        }
        PSOCK_Cleanup();
    }
    Nginx.Stop();
    std::error_code Error;
    std::filesystem::remove_all(Root, Error);
    return Result;
}
