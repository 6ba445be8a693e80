// The console starts the real plvk2u as the user it serves, beside the
// driver in plvmrxd: the reflector's message-only window is found once it
// is idle, while the console's own messages are still dispatched; a second
// start finds it running; the stop closes it and it ends.
#include "console/driverservice.h"
#include "console/tests/logframe.h"

#include "tests/reflector/tests/reflectorhost.h"
#include "testing/waitfor.h"
#include "win32/tests/inchild.h"

#include <sys/prctl.h>

namespace {
bool Dispatched = false;

LRESULT ConsoleProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_APP + 7)
        Dispatched = true;
    return DefWindowProcW(Window, Message, WParam, LParam);
}

using ReflectorStartTest = PlvReflectorGroundTest;

TEST_F(ReflectorStartTest, StartedFoundAgainAndStopped)
{
    auto Body = [] {
        // As a program the user started: others of his may read its start
        // environment (a process that changed its user may not be read),
        // which tells the reflector the sender's integrity.
        prctl(PR_SET_DUMPABLE, 1);
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = ConsoleProc;
        Class.lpszClassName = u"ConsoleTestWindow";
        RegisterClassExW(&Class);
        HWND Console = CreateWindowExW(0, u"ConsoleTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        // Waiting in the queue when the start begins.
        PostMessageW(Console, WM_APP + 7, 0, 0);
        LogFrame Frame;
        DriverServiceControl Control(&Frame);
        bool Ok = Control.StartReflectorProcess() == 0 && Control.ReflectorWindow != NULL && Dispatched &&
                  Frame.Logged("Starting K2U: C:\\Program Files\\Pelam\\LVDrive\\plvk2u.exe") &&
                  Frame.Log().find("K2U started (") != std::string::npos &&
                  (Frame.GetFlags() & DRVUIFLAG_DRIVERCALL) == 0;
        HWND Started = Control.ReflectorWindow;
        Ok = Ok && Control.StartReflectorProcess() == 0 && Control.ReflectorWindow == Started &&
             Frame.Log().find("K2U already running: HWND=") != std::string::npos;
        Ok = Ok && Control.StopReflectorProcess() == 1 && PlvTest_WaitFor([] {
                 return FindWindowExW(HWND_MESSAGE, NULL, u"PLVK2UMessageWnd", NULL) == NULL;
             }, 20);
        Ok = Ok && Control.StopReflectorProcess() == 0;
        if (!Ok)
            fprintf(stderr, "dispatched %d\n%s", Dispatched, Frame.Log().c_str());
        return Ok;
    };
    EXPECT_EQ(Win32Test_InChild(Body, (int)User->pw_uid, (int)User->pw_gid), 0);
    EXPECT_TRUE(AwaitLines(u"StartReflector", 1)) << "the reflector never logged its start";
}
}
