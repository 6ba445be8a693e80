// The check-out command's parts that need no drive: the editor verb of a
// file type, and the alert record the reflector's message-only window gets.
#include "shellext/checkout.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class CheckoutTest : public PlvRootTest {
protected:
    // A NULL name writes the key's default value, where a file extension names its class. Missing
    // parent keys are created on the way. The byte count includes the terminator: ".txt" is stored
    // as (4 + 1) * 2 = 10 bytes.
    static void SetText(HKEY Root, const std::u16string& Key, const WCHAR* Name, const std::u16string& Text)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(Root, Key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Handle, NULL), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
};

TEST_F(CheckoutTest, TheEditVerbComesFromTheUsersChoiceTheClassOrTheForcedList)
{
    SetText(HKEY_CLASSES_ROOT, u".xlsx", NULL, u"Sheet.Document");
    SetText(HKEY_CLASSES_ROOT, u"Sheet.Document\\shell\\edit\\command", NULL, u"sheet.exe \"%1\"");
    SetText(HKEY_CLASSES_ROOT, u".txt", NULL, u"txtfile");
    SetText(HKEY_CLASSES_ROOT, u"txtfile\\shell\\open\\command", NULL, u"notepad.exe \"%1\"");
    SetText(HKEY_CLASSES_ROOT, u".log", NULL, u"logfile");
    // The edit key exists but its command is empty, which must count as no edit verb.
    SetText(HKEY_CLASSES_ROOT, u"logfile\\shell\\edit\\command", NULL, u"");
    SetText(HKEY_CLASSES_ROOT, u".pdf", NULL, u"pdffile");
    // The class pdffile has no command of its own, so TRUE for .pdf can come only through the
    // user's choice of Sheet.Document.
    SetText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice",
            u"ProgID", u"Sheet.Document");
    // The upper-case .TXT must match Notes.txt. The list also names .csv, yet that stays FALSE
    // because the extension has no class.
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\WebCheckout", u"ForceEditVerb",
            u".csv;.TXT");
    struct Case {
        const WCHAR* Path;
        BOOL Edit;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Budget.xlsx", TRUE},    // the class's edit command
        {u"\\\\PLV@srv\\Home\\Notes.txt", TRUE},      // no edit command, but forced
        {u"\\\\PLV@srv\\Home\\Run.log", FALSE},       // an empty edit command
        {u"\\\\PLV@srv\\Home\\Manual.pdf", TRUE},     // the user's choice
        {u"\\\\PLV@srv\\Home\\Data.csv", FALSE},      // no class at all
        {u"\\\\PLV@srv\\Home.d\\README", FALSE},      // no extension
    };
    // In the last row the only dot belongs to the folder Home.d, which must not be taken for the
    // file's extension.
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + wcslen(C.Path)));
        EXPECT_EQ(HasEditVerb(C.Path), C.Edit);
    }
}

// A stand-in of the reflector's message-only window that keeps the records it gets.
std::vector<std::vector<BYTE>> Received;
HWND ReceivedFrom;
LRESULT ReflectorProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_COPYDATA) {
        auto* Copy = (const COPYDATASTRUCT*)lParam;
        // The bytes are copied because the sender's data is valid only while the message is being
        // handled.
        if (Copy->dwData == PlvCopyDataAlert)
            Received.emplace_back((const BYTE*)Copy->lpData, (const BYTE*)Copy->lpData + Copy->cbData);
        ReceivedFrom = (HWND)wParam;
        return TRUE;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

TEST_F(CheckoutTest, TheAlertGoesToTheMessageOnlyReflectorWindow)
{
    // The list outlives a single test, so records of an earlier run are dropped before the size is
    // checked.
    Received.clear();
    // No reflector: not sent.
    EXPECT_EQ(PostToReflector(u"*announce", NULL, 77, 0), E_FAIL);
    // A path that names no drive object is refused before any window is looked for.
    EXPECT_EQ(PostToReflector(u"C:\\nowhere.txt", NULL, 77, 0), E_INVALIDARG);

    WNDCLASSW Class = {};
    Class.lpfnWndProc = ReflectorProc;
    Class.lpszClassName = PLV_REFLECTOR_CLASS;
    ASSERT_NE(RegisterClassW(&Class), 0);
    HWND Reflector =
        CreateWindowExW(0, PLV_REFLECTOR_CLASS, PLV_REFLECTOR_TITLE, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_NE(Reflector, nullptr);
    // Owner has the reflector's class but another title. It serves as the sender, whose handle
    // must arrive in wParam.
    HWND Owner = CreateWindowExW(0, PLV_REFLECTOR_CLASS, u"owner", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_EQ(PostToReflector(u"*announce", Owner, 77, 9), S_OK);
    // WM_COPYDATA is sent, not queued, so the record is here without a message loop.
    ASSERT_EQ(Received.size(), 1u);
    const std::vector<BYTE>& Record = Received[0];
    const std::u16string Path = u"*announce";
    // The path closes the record without a terminator: "*announce" has 9 characters and adds 18
    // bytes, which makes the event size below 96 + 18 = 114.
    ASSERT_EQ(Record.size(), AlertFixedBytes + 2 * Path.size());
    // Copying avoids reading a ULONG through a pointer that may not be aligned for it.
    auto U32 = [&](size_t At) {
        ULONG Value;
        memcpy(&Value, &Record[At], 4);
        return Value;
    };
    EXPECT_EQ(U32(AlertEventSize), 96 + 2 * Path.size());
    EXPECT_EQ(U32(AlertChangeCode), AlertCheckedOut);
    EXPECT_EQ(U32(AlertProcessId), 77u);
    // The process id takes eight bytes, and its upper half must be zero.
    EXPECT_EQ(U32(AlertProcessId + 4), 0u);
    EXPECT_EQ(U32(AlertMapId), 9u);
    EXPECT_EQ(std::u16string((const WCHAR*)&Record[AlertProduct]), u"Lumavault");
    // The length is given because no terminator follows the path; the product text above is read
    // up to its own.
    EXPECT_EQ(std::u16string((const WCHAR*)&Record[AlertPath], Path.size()), Path);
    EXPECT_EQ(Record[AlertServerName], 0);
    EXPECT_EQ(ReceivedFrom, Owner);
    // Both windows must be gone first, as a class with open windows cannot be unregistered.
    DestroyWindow(Owner);
    DestroyWindow(Reflector);
    UnregisterClassW(PLV_REFLECTOR_CLASS, NULL);
}

}  // namespace
