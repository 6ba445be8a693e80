// The background uploader client: the item's persisted form handed to the
// uploader's window by WM_COPYDATA, the program started when it does not
// run.
#include "items/upwell.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "crt/crt.h"

#include <cstdlib>
#include <cstring>

const WCHAR UpwellWindowClass[] = u"LumavaultClientBackgroundUploader";

namespace {
constexpr DWORD IdleWait = 10000;
constexpr int CommandChars = 260;
}

LvUpwellJob::LvUpwellJob(IUnknown* item, DWORD senderValue)
    : SenderValue(senderValue), Item(item), Payload(NULL), Window(NULL)
{
    // The reference taken here lasts as long as the job, so the item stays valid across several
    // calls of SendItem.
    if (Item != NULL)
        Item->AddRef();
}

LvUpwellJob::~LvUpwellJob()
{
    if (Item != NULL)
        Item->Release();
    free(Payload);
}

int LvPathAppendSeparator(WCHAR* buffer, int capacity, WCHAR separator)
{
    size_t Length = wcslen(buffer);
    if (Length > 0 && buffer[Length - 1] == separator)
        return 1;
    // The separator and the terminator need two places beyond the text: with a capacity of 260, a
    // text of 258 characters fits, while one of 259 is left unchanged.
    if ((int)Length + 2 > capacity)
        return 0;
    buffer[Length] = separator;
    buffer[Length + 1] = 0;
    return 1;
}

int LvUpwellJob::FindOrStartUploader()
{
    Window = FindWindowW(UpwellWindowClass, NULL);
    if (Window != NULL)
        return 1;
    // A writable array, because CreateProcessW may alter the command line it is given.
    WCHAR Command[CommandChars] = {};
    LVClientRegistryKey Location(u"Location");
    if (Location.QueryString(u"Upwell", CommandChars, Command) != ERROR_SUCCESS || Command[0] == 0) {
        Command[0] = 0;
        LvsupModuleCore.CopyProgramsFolder(Command, CommandChars);
        // "Upwell.exe" counts as 11 with its terminator, so a folder path of up to 248 characters,
        // separator included, passes: 248 + 11 = 259.
        if (!LvPathAppendSeparator(Command, CommandChars, u'\\') || wcslen(Command) + 11 > (size_t)CommandChars - 1)
            return 0;
        wcscat(Command, u"Upwell.exe");
    }
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESHOWWINDOW;
    Startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION Process = {};
    if (!CreateProcessW(NULL, Command, NULL, NULL, TRUE, 0, NULL, NULL, &Startup, &Process))
        return 0;
    // A new process makes its window some time after CreateProcessW returns, so the second search
    // waits until it is idle or 10 seconds have passed.
    WaitForInputIdle(Process.hProcess, IdleWait);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    Window = FindWindowW(UpwellWindowClass, NULL);
    return Window != NULL ? 1 : 0;
}

int LvUpwellJob::Send(const void* data, DWORD length, DWORD code)
{
    if (Window == NULL)
        return 0;
    // The record and its copy of the data in one block.
    Payload = (COPYDATASTRUCT*)malloc(sizeof(COPYDATASTRUCT) + length);
    if (Payload == NULL)
        return 0;
    Payload->dwData = code;
    Payload->cbData = length;
    Payload->lpData = (void*)data;
    if (data != NULL) {
        Payload->lpData = Payload + 1;
        memcpy(Payload->lpData, data, length);
    }
    // SendMessageW returns only after the window has handled the record, so the block can be freed
    // at once; a posted message would leave the receiver with a freed pointer.
    SendMessageW(Window, WM_COPYDATA, (WPARAM)SenderValue, (LPARAM)Payload);
    free(Payload);
    Payload = NULL;
    return 1;
}

HRESULT LvUpwellJob::SendItem(bool create)
{
    LvComPtr<IStream> Stream;
    // TRUE ties the memory to the stream, so the handle fetched below is not freed here and is
    // unlocked before Stream goes.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    HRESULT Hr;
    {
        LvComPtr<IPersistStream> Persist;
        Hr = Item != NULL ? Item->QueryInterface(IID_IPersistStream, Persist.PutVoid()) : E_POINTER;
        if (SUCCEEDED(Hr))
            Hr = Persist->Save(Stream.Get(), FALSE);
    }
    STATSTG Stat = {};
    HGLOBAL Memory = NULL;
    // The length comes from the stream, because the memory block behind it can be larger than what
    // was saved.
    if (SUCCEEDED(Hr))
        Hr = Stream->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        Hr = GetHGlobalFromStream(Stream.Get(), &Memory);
    if (SUCCEEDED(Hr)) {
        void* Data = GlobalLock(Memory);
        if (Data == NULL)
            Hr = E_FAIL;
        else if (!FindOrStartUploader())
            Hr = E_UNEXPECTED;
        else
            Hr = Send(Data, (DWORD)Stat.cbSize.QuadPart, UpwellJobUpload + (create ? 1 : 0)) ? S_OK : E_UNEXPECTED;
        if (Data != NULL)
            GlobalUnlock(Memory);
    }
    return Hr;
}
