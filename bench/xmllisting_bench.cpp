// Folder listings read by the XML filter: Parse(3) of a multistatus reply
// with 1,000, 10,000 and 50,000 items, each with the properties a folder
// listing asks for. The time per item stays flat when the output block
// grows geometrically; peak_MiB is the process's resident peak afterwards.
#include "xml/xmlfilter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {
std::string Listing(int Items)
{
    std::string Reply = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<multistatus>\r\n";
    auto Response = [&](const std::string& Handle, const std::string& Name, const std::string& Parent,
                        const std::string& Extra) {
        Reply += "<response>\r\n<href>http://srv/lvweb/View/" + Handle + "</href>\r\n<propstat>\r\n<prop>\r\n"
                 "<displayname><![CDATA[" + Name + "]]></displayname>\r\n"
                 "<creationdate>2026-12-16T08:30:00Z</creationdate>\r\n"
                 "<getlastmodified>Wed, 16 Dec 2026 08:30:00 GMT</getlastmodified>\r\n"
                 "<entityowner><lvref handle=\"User-5\"><username><![CDATA[alice]]></username>"
                 "<displayname><![CDATA[Alice Archer]]></displayname></lvref></entityowner>\r\n"
                 "<parents><lvref handle=\"" + Parent + "\"/></parents>\r\n" + Extra +
                 "</prop>\r\n<status>HTTP/1.1 200 OK</status>\r\n</propstat>\r\n</response>\r\n";
    };
    Response("Collection-10", "Projects", "Collection-1", "<memberlength>" + std::to_string(Items) + "</memberlength>\r\n");
    for (int I = 0; I < Items; I++)
        Response("File-" + std::to_string(100 + I), "Report " + std::to_string(I) + ".txt", "Collection-10",
                 "<getcontentlength>1234</getcontentlength>\r\n<getcontenttype>text/plain</getcontenttype>\r\n"
                 "<document><![CDATA[Report.txt]]></document>\r\n<lockdiscovery/>\r\n");
    return Reply + "</multistatus>\r\n";
}

void BM_ParseListing(benchmark::State& Run)
{
    std::string Reply = Listing((int)Run.range(0));
    HGLOBAL Input = GlobalAlloc(GHND, Reply.size());
    memcpy(GlobalLock(Input), Reply.data(), Reply.size());
    GlobalUnlock(Input);
    CXmlFilter* Filter = new CXmlFilter;
    for (auto _ : Run) {
        Filter->SetInputBuffer(Input, (DWORD)Reply.size(), 0x30000, u"http://srv/");
        if (Filter->Parse(3, 0) != 0 || Filter->GetItemCount() != (DWORD)Run.range(0) + 1) {
            Run.SkipWithError("the listing did not parse");
            break;
        }
    }
    Filter->Release();
    GlobalFree(Input);
    PROCESS_MEMORY_COUNTERS Memory = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &Memory, sizeof Memory);
    Run.counters["peak_MiB"] = (double)Memory.PeakWorkingSetSize / (1 << 20);
    Run.counters["per_item"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ParseListing)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
}

// The DOM is registered in a root of the benchmark's own.
int main(int argc, char** argv)
{
    char Root[] = "/tmp/plvbench.XXXXXX";
    if (mkdtemp(Root) == NULL)
        return 1;
    setenv("PLV_ROOT", Root, 1);
    HMODULE Dom = LoadLibraryW(u"msxml3.dll");
    auto Register = Dom != NULL ? (HRESULT(*)())GetProcAddress(Dom, "DllRegisterServer") : NULL;
    if (Register == NULL || Register() != S_OK)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string Remove = std::string("rm -rf ") + Root;
    return system(Remove.c_str()) == 0 ? 0 : 1;
}
