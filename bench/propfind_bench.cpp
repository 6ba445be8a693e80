// A folder's PROPFIND reply of 1,000 to 50,000 documents parsed into its
// directory entries, as a listing of the mount parses it. Each response
// carries what a listing asks for, in the form the emulated server writes
// it (CDATA names, user references, a lock discovery, client data). The time
// per entry stays flat when every response is read in one pass.
#include "devstate.h"
#include "propparse.h"
#include "replytest.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::string User(const char* Handle, const char* Name)
{
    return std::string("<lvref handle=\"") + Handle + "\"><username><![CDATA[" + Name +
           "]]></username><displayname><![CDATA[" + Name + " Example]]></displayname></lvref>";
}

std::string Document(int Number)
{
    std::string Handle = "File-" + std::to_string(1000 + Number);
    std::string Name = "Report " + std::to_string(Number);
    return "<response>\r\n<href>http://127.0.0.1/lvcgi/lv.py/lvweb/View/" + Handle +
           "</href>\r\n<propstat>\r\n<prop>\r\n"
           "<displayname><![CDATA[" + Name + "]]></displayname>\r\n"
           "<creationdate>2021-03-04T05:06:07Z</creationdate>\r\n"
           "<getlastmodified>2022-11-12T13:14:15Z</getlastmodified>\r\n"
           "<entityowner>" + User("User-7", "alice") + "</entityowner>\r\n"
           "<modified_by>" + User("User-8", "bob") + "</modified_by>\r\n"
           "<parents><lvref handle=\"Collection-45\"/></parents>\r\n"
           "<document><![CDATA[" + Name + ".pdf]]></document>\r\n"
           "<getcontentlength>" + std::to_string(4096 + Number) + "</getcontentlength>\r\n"
           "<getcontenttype>application/pdf</getcontenttype>\r\n"
           "<highest_version_used>3</highest_version_used>\r\n"
           "<lockdiscovery/>\r\n"
           "<client_data><![CDATA[W32FAArchive(1)]]></client_data>\r\n"
           "</prop>\r\n<status>HTTP/1.1 200 OK</status>\r\n</propstat>\r\n</response>\r\n";
}

std::string Listing(int Entries)
{
    std::string Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<multistatus>\r\n"
                       "<response>\r\n<href>http://127.0.0.1/lvcgi/lv.py/lvweb/View/Collection-45</href>\r\n"
                       "<propstat>\r\n<prop>\r\n<displayname><![CDATA[Listing]]></displayname>\r\n"
                       "<creationdate>2021-03-04T05:06:07Z</creationdate>\r\n"
                       "<getlastmodified>2022-11-12T13:14:15Z</getlastmodified>\r\n"
                       "<memberlength>" + std::to_string(Entries) + "</memberlength>\r\n"
                       "</prop>\r\n<status>HTTP/1.1 200 OK</status>\r\n</propstat>\r\n</response>\r\n";
    for (int I = 0; I < Entries; I++)
        Body += Document(I);
    return Body + "</multistatus>\r\n";
}

void ParseListing(benchmark::State& Run)
{
    const int Count = (int)Run.range(0);
    TestReply Reply(Listing(Count));
    auto State = std::make_unique<PlvDeviceState>();
    PlvDeviceState_Init(State.get());
    PlvDevice = State.get();
    PlvServerMap Map{};
    PlvMapSession Session{};
    Session.ServerMap = &Map;
    PlvDirectoryMaxItems = (ULONG)Count + 1;
    UNICODE_STRING Target;
    RtlInitUnicodeString(&Target, u"Collection-45");
    for (auto _ : Run) {
        PtrVector* Entries = NULL;
        NTSTATUS Status =
            PlvHttp_NRExParsePropfindChildrenResponse(State.get(), &Session, 1, 0, &Target, 7, *Reply, &Entries);
        if (Status != STATUS_SUCCESS || Entries == NULL || Entries->Count != Count) {
            PlvHttp_FreeEntries(Entries);
            Run.SkipWithError("the listing did not parse whole");
            break;
        }
        PlvHttp_FreeEntries(Entries);
    }
    Run.SetItemsProcessed(Run.iterations() * Count);
    PlvDevice = nullptr;
}

}

BENCHMARK(ParseListing)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
