// Item-list files loaded into the item enumerator: load() of a listing of
// 10,000 and 50,000 members (a container and its members, 40-byte records
// each), every member becoming an item object appended to the
// chain. The time per item stays flat when appending keeps the chain's
// tail; peak_MiB is the process's resident peak afterwards.
#include "items/enumobj.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Record(WORD type, DWORD handle, DWORD parent)
{
    std::string Bytes(40, '\0');
    auto Put32 = [&](size_t at, DWORD value) {
        for (int I = 0; I < 4; I++)
            Bytes[at + I] = (char)(value >> (8 * I));
    };
    Put32(0, 40);
    Bytes[6] = (char)type;
    Put32(24, parent);
    Put32(32, handle);
    return Bytes;
}

// The listing file in the benchmark's root; its path.
std::u16string ListFile(int items)
{
    WCHAR Temp[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    std::u16string Folder(Temp, Length);
    for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
        CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
    std::string Number = std::to_string(items);
    std::u16string Path = Folder + u"bench-" + std::u16string(Number.begin(), Number.end()) + u".lvl";
    std::string Image = Record(2, 10, 1);
    for (int I = 0; I < items; I++)
        Image += Record(3, (DWORD)(100 + I), 10);
    Image.append(4, '\0');
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD Written = 0;
    if (File == INVALID_HANDLE_VALUE || !WriteFile(File, Image.data(), (DWORD)Image.size(), &Written, NULL))
        return u"";
    CloseHandle(File);
    return Path;
}

void BM_LoadList(benchmark::State& Run)
{
    std::u16string Path = ListFile((int)Run.range(0));
    BSTR Name = SysAllocString(Path.c_str());
    CEnumObj* List = new CEnumObj;
    for (auto _ : Run) {
        LONG Result = -1;
        LONG Length = 0;
        if (Path.empty() || List->load(0x10, Name, &Result) != S_OK || Result != 0 ||
            List->get_Length(&Length) != S_OK || Length != Run.range(0)) {
            Run.SkipWithError("the listing did not load");
            break;
        }
    }
    List->Release();
    SysFreeString(Name);
    PROCESS_MEMORY_COUNTERS Memory = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &Memory, sizeof Memory);
    Run.counters["peak_MiB"] = (double)Memory.PeakWorkingSetSize / (1 << 20);
    Run.counters["per_item"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LoadList)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
}

// The listing files live in a root of the benchmark's own.
int main(int argc, char** argv)
{
    char Root[] = "/tmp/plvbench.XXXXXX";
    if (mkdtemp(Root) == NULL)
        return 1;
    setenv("PLV_ROOT", Root, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string Remove = std::string("rm -rf ") + Root;
    return system(Remove.c_str()) == 0 ? 0 : 1;
}
