// The process's console (win32console.h): attached to the inherited
// standard handles, or a console of its own over the file PLV_CONSOLE names.
#include "win32/win32console.h"

#include "win32int.h"

#include "nt/nttest.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

enum class ConsoleKind { None, Attached, Own };

std::mutex ConsoleLock;
ConsoleKind Kind = ConsoleKind::None;
std::u16string Title;

void ResetConsole()
{
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    Kind = ConsoleKind::None;
    Title.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetConsole), true);

// Points the three standard descriptors at the console's file, or at nothing.
void PointStandardHandles(const char* Path)
{
    // Append mode keeps what earlier runs wrote to the file; a path that cannot be opened falls
    // back to /dev/null like no path at all.
    int Out = Path ? open(Path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    if (Out < 0)
        Out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int In = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (In >= 0) {
        // dup2 leaves close-on-exec off on the copies, so child processes inherit 0, 1 and 2.
        // Input is always empty, as the console file takes output only.
        dup2(In, 0);
        close(In);
    }
    if (Out >= 0) {
        dup2(Out, 1);
        dup2(Out, 2);
        close(Out);
    }
}

}

BOOL AttachConsole(DWORD dwProcessId)
{
    if (dwProcessId != ATTACH_PARENT_PROCESS)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    if (Kind != ConsoleKind::None)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    // A closed standard output means that there is no inherited console to attach to.
    if (fcntl(1, F_GETFD) == -1)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Kind = ConsoleKind::Attached;
    return TRUE;
}

BOOL AllocConsole()
{
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    if (Kind != ConsoleKind::None)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    const char* Path = getenv("PLV_CONSOLE");
    // An empty PLV_CONSOLE counts as unset, and output is then discarded.
    PointStandardHandles(Path && *Path ? Path : nullptr);
    Kind = ConsoleKind::Own;
    return TRUE;
}

BOOL FreeConsole()
{
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    if (Kind == ConsoleKind::None)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Only a console of its own is taken off the descriptors; an attached one uses the inherited
    // handles, which must stay usable.
    if (Kind == ConsoleKind::Own)
        PointStandardHandles(nullptr);
    Kind = ConsoleKind::None;
    Title.clear();
    return TRUE;
}

BOOL SetConsoleTitleW(LPCWSTR lpConsoleTitle)
{
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    if (Kind == ConsoleKind::None)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Title = lpConsoleTitle ? lpConsoleTitle : u"";
    return TRUE;
}

DWORD GetConsoleTitleW(LPWSTR lpConsoleTitle, DWORD nSize)
{
    std::lock_guard<std::mutex> Guard(ConsoleLock);
    if (Kind == ConsoleKind::None) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer the length is returned without the terminator. Handling nSize 0 here also
    // keeps nSize - 1 below from wrapping round.
    if (lpConsoleTitle == nullptr || nSize == 0)
        return (DWORD)Title.size();
    // With nSize 4 the title Build is cut to Bui, and 3 is returned.
    size_t Copied = Title.size() < nSize - 1 ? Title.size() : nSize - 1;
    Title.copy(lpConsoleTitle, Copied);
    lpConsoleTitle[Copied] = 0;
    return (DWORD)Copied;
}
