// The ground of the console's end-to-end tests with an elevated re-run:
// the elevation broker plvelevate serving the test's root, the scripted
// user's consent answered with a fixed answer, and the test users by their
// membership of plvadmins. PLV_ELEVATE names the broker.
#pragma once

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

class PlvElevationBroker {
public:
    ~PlvElevationBroker() { Stop(); }

    // plvelevate on Root, every consent answered with Answer ("YES", "NO");
    // returns once it serves its socket.
    void Start(const std::string& Root, const char* Answer)
    {
        std::string Boxes = Root + "/boxes";
        ASSERT_EQ(mkdir(Boxes.c_str(), 0777), 0);
        ASSERT_EQ(chmod(Boxes.c_str(), 0777), 0);
        m_script = Boxes + "/consent";
        std::ofstream(m_script) << Answer << "\n";
        chmod(m_script.c_str(), 0644);
        std::string PidFile = Root + "/plvelevate.pid";
        ASSERT_TRUE(m_broker.Start({"/bin/sh", "-c", "echo $$ > " + PidFile + "; exec " + PLV_ELEVATE + " --root " + Root},
                                   {"PLV_MESSAGEBOX_SCRIPT=" + m_script}, -1, -1, true));
        std::string Line;
        ASSERT_TRUE(PlvTest_WaitForFileLine(PidFile, 20, &Line));
        m_pid = (pid_t)std::stol(Line);
        std::string Socket = Root + "/plvelevate.sock";
        ASSERT_TRUE(PlvTest_WaitFor([&] { return access(Socket.c_str(), F_OK) == 0; }, 10)) << "plvelevate did not serve";
    }

    // Ends the broker (before the test's root goes).
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int Exit;
        m_broker.Finish(&Exit);
        m_pid = -1;
    }

    // The consent script; its ".log" sibling records every consent asked.
    const std::string& Script() const { return m_script; }
    // How many consents were asked so far.
    size_t Asked() const
    {
        std::string Log = PlvTest_ReadFile(m_script + ".log");
        size_t Count = 0;
        for (size_t At = Log.find("Elevation\t"); At != std::string::npos; At = Log.find("Elevation\t", At + 1))
            Count++;
        return Count;
    }

private:
    PlvClientProgram m_broker;
    pid_t m_pid = -1;
    std::string m_script;
};

// The user Name as root finds him, with Administrator his membership of
// plvadmins; false (a failure under CI) when this host lacks him so or the
// test does not run as root.
inline bool PlvTest_ConsoleUser(const char* Name, bool Administrator, passwd& Out)
{
    const passwd* P = getpwnam(Name);
    const group* Admins = getgrnam("plvadmins");
    bool Member = false;
    for (char** M = Admins != nullptr ? Admins->gr_mem : nullptr; M != nullptr && *M != nullptr; M++)
        Member = Member || strcmp(*M, Name) == 0;
    if (getuid() != 0 || P == nullptr || Member != Administrator) {
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with " << Name << (Administrator ? " in" : " outside")
                          << " plvadmins (tools/setup)";
        return false;
    }
    Out = *P;
    return true;
}
