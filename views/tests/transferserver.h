// The fixture of the transfer tests: alice's logged-on map of a server
// seeded with a document of three versions of patterned bytes (one over
// 64 KiB) and two documents of one, and what the server's log shows of its ranged reads.
#pragma once

#include "propsctrl/tests/propsserver.h"

#include "lvgateway.h"

#include <regex>

class TransferServerTest : public PropsServerTest {
protected:
    // Bytes that differ at every offset and between versions.
    static std::string Pattern(size_t size, int salt)
    {
        std::string Out;
        for (size_t i = 0; Out.size() < size; i++) {
            char Line[32];
            snprintf(Line, sizeof Line, "v%d line %06zu\n", salt, i);
            Out += Line;
        }
        Out.resize(size);
        return Out;
    }
    const std::vector<std::string> Versions = {Pattern(10000, 1), Pattern(70000, 2), Pattern(5000, 3)};
    // Notes.txt (File-21) and Small.txt (File-22) beside it.
    const std::vector<std::string> Others = {Pattern(12288, 4), Pattern(300, 5)};

    std::string Seed() override
    {
        std::string Path = Root() + "/transfer.json";
        std::ofstream Out(Path);
        Out << "{\"users\": [{\"username\": \"alice\", \"password\": \"alice-demo\", \"displayname\": \"Alice\","
               " \"handle\": \"User-5\"}],\n \"items\": [{\"kind\": \"Collection\", \"name\": \"Projects\","
               " \"handle\": \"Collection-10\", \"children\": [\n  {\"kind\": \"File\", \"name\": \"Handbook.txt\","
               " \"handle\": \"File-20\", \"preferred\": 2, \"versions\": [";
        for (size_t n = 0; n < Versions.size(); n++)
            Out << (n ? ", " : "") << "{\"comment\": \"c" << n + 1 << "\", \"content\": \"" << Escaped(Versions[n])
                << "\", \"date\": \"2026-09-0" << n + 1 << "T08:00:00Z\"}";
        Out << "]}";
        const char* Names[] = {"Notes.txt", "Small.txt"};
        for (size_t n = 0; n < Others.size(); n++)
            Out << ",\n  {\"kind\": \"File\", \"name\": \"" << Names[n] << "\", \"handle\": \"File-" << 21 + n
                << "\", \"versions\": [{\"content\": \"" << Escaped(Others[n]) << "\"}]}";
        Out << "]}]}\n";
        return Path;
    }
    static std::string Escaped(const std::string& text)
    {
        std::string Out;
        for (char C : text)
            Out += C == '\n' ? std::string("\\n") : std::string(1, C);
        return Out;
    }

    // The byte ranges of the ranged GETs in the log, in order.
    std::vector<std::pair<long, long>> Ranges() const
    {
        std::vector<std::pair<long, long>> Out;
        static const std::regex Range("Range: bytes=([0-9]+)-([0-9]+)");
        for (const std::string& Line : m_peer.LogLines()) {
            std::smatch M;
            if (Line.find("\"GET ") != std::string::npos && std::regex_search(Line, M, Range))
                Out.emplace_back(std::stol(M[1]), std::stol(M[2]));
        }
        return Out;
    }
    // Faults for the next requests of the command.
    void QueueFault(const std::string& line)
    {
        std::ofstream Queue(Root() + "/faults", std::ios::app);
        Queue << line << "\n";
    }
    LvComPtr<IGatewayHandler> Gateway()
    {
        LvComPtr<IDispatch> Opened;
        LvComPtr<IGatewayHandler> Handler;
        EXPECT_EQ(m_server->Open(Opened.Put()), S_OK);
        if (Opened)
            Opened->QueryInterface(IID_IGatewayHandler, Handler.PutVoid());
        return Handler;
    }
};
