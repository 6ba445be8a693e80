// The reflector window as the host of the event dispatcher, with a drive
// console and a control device of the test's own; events as the driver
// sends them, and a real program to play an editor.
#pragma once

#include "reflector/k2uevents.h"
#include "reflector/k2uwindow.h"
#include "reflector/tests/consoledouble.h"

#include "support/regkey.h"

#include "testing/ctldevice.h"
#include "testing/plvtest.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

constexpr ULONG MapHandle = 0x21;

// An event record: the head and the path behind it.
struct EventRecord {
    explicit EventRecord(const std::u16string& Path, ULONG ChangeCode = 0)
        : Bytes(PLV_K2U_EVENT_HEAD + (Path.size() + 1) * 2, 0)
    {
        Head()->Size = (ULONG)Bytes.size() + 12;
        Head()->Kind = ChangeCode;
        Head()->MapHandle = MapHandle;
        memcpy(Bytes.data() + PLV_K2U_EVENT_HEAD, Path.c_str(), (Path.size() + 1) * 2);
    }
    PlvK2UEvent* Head() { return (PlvK2UEvent*)Bytes.data(); }
    std::vector<UCHAR> Bytes;
};

// A program that runs until the test lets it end.
class Editor {
public:
    Editor()
    {
        if (pipe(m_pipe) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            char Byte;
            close(m_pipe[1]);
            _exit(read(m_pipe[0], &Byte, 1) == 1 ? 0 : 1);
        }
        close(m_pipe[0]);
    }
    ~Editor() { End(); }
    DWORD Pid() const { return (DWORD)m_pid; }
    void End()
    {
        if (m_pid <= 0)
            return;
        (void)!write(m_pipe[1], "x", 1);
        close(m_pipe[1]);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // The image the platform tells for it: the test's own program.
    static std::u16string Image()
    {
        char Exe[4096];
        ssize_t N = readlink("/proc/self/exe", Exe, sizeof Exe - 1);
        std::string Path(Exe, N > 0 ? (size_t)N : 0);
        return std::u16string(Path.begin(), Path.end());
    }

private:
    int m_pipe[2] = {-1, -1};
    pid_t m_pid = 0;
};

inline std::u16string Wide(const char* Text) { return std::u16string(Text, Text + strlen(Text)); }

class ReflectorHostTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector")
            .SetDword(u"EnableLog", 1);
        Console.Create();
        Window = std::make_unique<k2uWindow>();
        Window->m_console.Attach(NULL);
        memcpy(Map.ServerName, u"srv", 8);
        memcpy(Map.ServerAddress, u"http://srv/", 24);
        Map.Handle = MapHandle;
    }
    void TearDown() override
    {
        Window.reset();
        Device.Stop();
        PlvRootTest::TearDown();
    }

    PlvTestControlDevice Device;
    ConsoleDouble Console;
    std::unique_ptr<k2uWindow> Window;
    PlvServerMap Map = {};
};
