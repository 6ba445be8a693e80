// Downloads a file (256 MiB unless --size-mib says otherwise) from nginx on
// loopback through HttpClient_Exchange into a file sink, and the same URL
// with curl into a file beside it, round after round (7 unless --rounds); each round writes fresh files and the side that goes first
// alternates. Prints both throughputs of each round and the minimum, median
// and maximum of the per-round ratio (the machine is shared, so one round
// proves little), and how far our download grew the peak resident set.
// Target: a median of at least 0.95 of curl's throughput, memory flat at a
// few MiB.
#include "plvhttpclient.h"

#include "fshelp.h"

#include "nt/nttest.h"
#include "testing/peers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set by ReadArguments before anything is transferred and only read afterwards. The size of the
// source, the length checks on both downloads and the throughput figures all rest on this one
// value, so it must not change once the source is written.
size_t FileBytes = 256u << 20;
int Rounds = 7;

// --size-mib N and --rounds N, each a whole number of at least 1.
bool ReadArguments(int Count, char** Arguments)
{
    // Options are taken in name and value pairs. The loop stops short of a lone last argument,
    // which the return at the end then rejects.
    for (int I = 1; I + 1 < Count; I += 2) {
        char* End = NULL;
        unsigned long Value = strtoul(Arguments[I + 1], &End, 10);
        // A value with trailing characters, such as 64k, leaves End short of the terminator. An
        // empty one parses as 0, and -1 wraps to a huge number above the limit, so both are
        // refused too.
        if (*End != 0 || Value == 0 || Value > 65536)
            return false;
        if (strcmp(Arguments[I], "--size-mib") == 0)
            FileBytes = (size_t)Value << 20;
        else if (strcmp(Arguments[I], "--rounds") == 0)
            Rounds = (int)Value;
        else
            return false;
    }
    // Count includes the program name, so complete pairs make it odd: "--rounds 3" gives 3 and
    // passes, while "--rounds" alone gives 2 and fails.
    return Count % 2 == 1;
}

double Seconds(std::chrono::steady_clock::duration Elapsed)
{
    return std::chrono::duration<double>(Elapsed).count();
}

// Uses the expected size, not the bytes received, so the figure holds only for a run whose length
// was checked. 256 MiB in 0.5 seconds gives 512.
double MiBPerSecond(double Seconds) { return (double)FileBytes / (1 << 20) / Seconds; }

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* Name)
{
    std::ifstream In("/proc/self/status");
    std::string Line;
    size_t Length = strlen(Name);
    // Requiring the colon right after the name keeps a longer field with the same beginning from
    // matching. atol skips the blanks before the number and stops at the unit.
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

// Fills the file from a xorshift generator with a fixed seed, so each run serves the same bytes.
// The state carries on from block to block, so a lost, repeated or swapped block shows up in
// SameFiles. The seed must not be zero, because xorshift never leaves zero. FileBytes is a whole
// number of MiB, so the last block ends exactly on it.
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
        // A short last read still reports its bytes through gcount, and the read after it reports
        // 0. Two equal files of 2.5 MiB compare blocks of 1, 1 and 0.5 MiB, then end on 0.
        Fa.read(Ba.data(), (std::streamsize)Ba.size());
        Fb.read(Bb.data(), (std::streamsize)Bb.size());
        if (Fa.gcount() != Fb.gcount() || memcmp(Ba.data(), Bb.data(), (size_t)Fa.gcount()) != 0)
            return false;
        if (Fa.gcount() == 0)
            return true;
    }
}

// The time and the growth mean something only when Ok is set; both stay 0 if the exchange was
// never reached.
struct OurRun {
    bool Ok;
    double Seconds;
    long PeakGrowthKiB;
};

// One GET of big.bin built as the request functions build it, the body
// written to the new file Target (a Windows path).
OurRun DownloadOurs(const std::string& BaseUrl, const std::u16string& Target)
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
    HANDLE File = Filesys_Open(Target.c_str(), FSOPEN_REPLACE);
    // The chain stops at the first step that fails. The exchange is then skipped, Ok stays false,
    // and the clean-up below still runs.
    if (X.Request != NULL && X.Response != NULL && File != NULL && PlvHttpRequest_GetHeaders(X.Request, &Set) == 0 &&
        AString_Assign(&Set->Method, "GET", -1) && AString_Assign(&Set->Command, "big.bin", -1)) {
        X.RequestHeaders = Set;
        PlvHttpResponse_SetBodySink(X.Response, File);
        // The resident size is noted and the peak reset before the clock starts, so neither is
        // timed. Without the reset, a later round would still carry the peak of an earlier one.
        long Before = StatusKiB("VmRSS");
        ResetPeak();
        auto Start = std::chrono::steady_clock::now();
        NTSTATUS Status = HttpClient_Exchange(&X);
        Run.Seconds = Seconds(std::chrono::steady_clock::now() - Start);
        Run.PeakGrowthKiB = StatusKiB("VmHWM") - Before;
        ULONGLONG Length = 0;
        // Headers is tested before its status code is read, and the length must match exactly, so
        // a cut body does not count as a fast download.
        Run.Ok = Status == STATUS_SUCCESS && X.Response->Headers != NULL && X.Response->Headers->StatusCode == 200 &&
                 RequestBody_GetLength(X.Response->Body, &Length) == 0 && Length == FileBytes;
        if (!Run.Ok)
            fprintf(stderr, "our download failed: status %08X, %llu bytes\n", (unsigned)Status, (unsigned long long)Length);
    }
    // Closed here whether or not the exchange ran, and before main reads the file back for
    // comparison.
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
        // The body goes to the file, so the pipe carries only the time printed by -w. With -f an
        // HTTP error becomes a nonzero exit status.
        execl("/usr/bin/curl", "curl", "-s", "-f", "-o", Output.c_str(), "-w", "%{time_total}", Url.c_str(),
              (char*)NULL);
        // Reached only if execl failed. _exit keeps the child from flushing its copy of the
        // parent's buffered output, which would print earlier rounds twice.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the pipe.
    close(Pipe[1]);
    std::string Text;
    char Buffer[256];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Text.append(Buffer, (size_t)N);
    close(Pipe[0]);
    int Status = 0;
    // A failed fork is caught here as well: with no child holding the write end, the loop above
    // ended at once.
    if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return false;
    *Seconds = atof(Text.c_str());
    return *Seconds > 0 && std::filesystem::file_size(Output) == FileBytes;
}

}

int main(int Count, char** Arguments)
{
    if (!ReadArguments(Count, Arguments)) {
        fprintf(stderr, "usage: %s [--size-mib N] [--rounds N]\n", Arguments[0]);
        return 2;
    }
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

    // Stays 1 through each failing branch below; only a complete set of rounds makes it 0. Usage
    // and set-up problems have already returned 2.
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
        std::vector<double> Ratios;
        long PeakKiB = 0;
        bool Ok = true;
        // Both sinks are new files in the same folder C:\ (<root>/C).
        std::filesystem::create_directories(Root + "/C");
        for (int Round = 0; Round < Rounds && Ok; Round++) {
            std::string Name = "round" + std::to_string(Round + 1);
            // One file under two names: the client opens \DosDevices\C:\round1-ours.bin, while the
            // comparison and removal use <root>/C/round1-ours.bin.
            std::u16string OursPath = u"\\DosDevices\\C:\\";
            for (char C : Name + "-ours.bin")
                OursPath += (char16_t)C;
            std::string OursFile = Root + "/C/" + Name + "-ours.bin";
            std::string CurlFile = Root + "/C/" + Name + "-curl.bin";
            OurRun Run = {};
            double CurlSeconds = 0;
            bool CurlOk = true;
            // Round counts from 0, so the printed rounds 1, 3 and 5 start with ours and 2, 4 and 6
            // with curl.
            bool CurlFirst = Round % 2 == 1;
            if (CurlFirst)
                CurlOk = DownloadCurl(Nginx.Url() + "big.bin", CurlFile, &CurlSeconds);
            Run = DownloadOurs(Nginx.Url(), OursPath);
            if (!CurlFirst)
                CurlOk = DownloadCurl(Nginx.Url() + "big.bin", CurlFile, &CurlSeconds);
            // Our file is compared byte by byte with the source; curl's is checked only by exit
            // status and size.
            Ok = Run.Ok && CurlOk && SameFiles(Source, OursFile);
            std::error_code Error;
            // Removed before the break, so a failed round leaves none behind and the disk never
            // holds more than one pair beside the source.
            std::filesystem::remove(OursFile, Error);
            std::filesystem::remove(CurlFile, Error);
            if (!Ok)
                break;
            // The size cancels out, leaving curl's seconds over ours: 0.45 against 0.50 gives
            // 0.90, and above 1 ours was faster.
            double Ratio = MiBPerSecond(Run.Seconds) / MiBPerSecond(CurlSeconds);
            printf("round %d (%s first): HttpClient_Exchange %.1f MiB/s, curl %.1f MiB/s, ratio %.2f, peak RSS "
                   "growth %.1f MiB\n",
                   Round + 1, CurlFirst ? "curl" : "ours", MiBPerSecond(Run.Seconds), MiBPerSecond(CurlSeconds), Ratio,
                   Run.PeakGrowthKiB / 1024.0);
            Ratios.push_back(Ratio);
            PeakKiB = std::max(PeakKiB, Run.PeakGrowthKiB);
        }
        if (Ok) {
            std::sort(Ratios.begin(), Ratios.end());
            printf("%zu MiB from nginx on loopback into a file, %d rounds, ratio HttpClient_Exchange / curl:\n",
                   FileBytes >> 20, Rounds);
            // Rounds is at least 1 and each good round added a ratio, so the list is not empty.
            // With 7 rounds the median is index 3; with 4 it is index 2, the upper of the middle
            // pair.
            printf("  min %.2f  median %.2f  max %.2f (target: median >= 0.95)\n", Ratios.front(),
                   Ratios[Ratios.size() / 2], Ratios.back());
            printf("  peak RSS growth %.1f MiB (target: a few MiB)\n", PeakKiB / 1024.0);
            Result = 0;
        } else {
            fprintf(stderr, "a download failed or differs from the source\n");
        }
        PSOCK_Cleanup();
    }
    // The server is stopped before the root is deleted. A failed removal goes into Error and
    // leaves the result as it is.
    Nginx.Stop();
    std::error_code Error;
    std::filesystem::remove_all(Root, Error);
    return Result;
}
