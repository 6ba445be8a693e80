// Logon sessions as Linux sessions: a session lives while the process that
// began it (its leader) runs.
#include "credint.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {
// The start time of a process (field 22 of its stat line, clock ticks since
// boot); 0 when there is no such process or it has ended (a zombie).
unsigned long long StartTime(pid_t Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks and parentheses.
    size_t Close = Text.rfind(')');
    if (Close == std::string::npos)
        return 0;
    std::istringstream Fields(Text.substr(Close + 1));
    std::string Field;
    for (int Number = 3; Number <= 22 && Fields >> Field; Number++) {
        if (Number == 3 && (Field == "Z" || Field == "X"))
            return 0;
        if (Number == 22)
            return std::stoull(Field);
    }
    return 0;
}
}

std::string CredSession_Current()
{
    pid_t Leader = getsid(0);
    if (Leader <= 0)
        return "0-0";
    return std::to_string(Leader) + "-" + std::to_string(StartTime(Leader));
}

bool CredSession_Ended(const std::string& Session)
{
    size_t Dash = Session.find('-');
    if (Dash == std::string::npos || Dash == 0)
        return true;
    char* End = nullptr;
    unsigned long long Leader = strtoull(Session.c_str(), &End, 10);
    unsigned long long Started = strtoull(Session.c_str() + Dash + 1, nullptr, 10);
    if (End != Session.c_str() + Dash)
        return true;
    if (Leader == 0)
        return false;
    unsigned long long Now = StartTime((pid_t)Leader);
    return Now == 0 || Now != Started;
}
