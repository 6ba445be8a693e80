// The container-browse library (LVCMS32.DLL) as a test double. Each call
// of its browse export takes the next line of C:\LVCMS.answer (the calls
// so far are the lines of C:\LVCMS.log, one "BrowseFolder" each):
// "<status>" alone, or "<status><TAB><type><TAB><handle><TAB><title>" for
// a chosen folder, an object whose TypeNum is the type and whose CopyTo
// puts its handle, type and title into the item it is given. No line
// left: -1, the user cancelled.
#include "items/selectcomponents.h"

#include "support/classfactory.h"
#include "support/comroot.h"
#include "support/dispatch.h"
#include "support/wstring.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A file that can't be opened reads as empty text. LVCMS_BrowseFolder relies on this: no log means
// no calls so far, and no answer file means the user cancelled.
std::string ReadAll(const WCHAR* path)
{
    std::string Text;
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return Text;
    char Buffer[4096];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read > 0)
        Text.append(Buffer, Read);
    CloseHandle(File);
    return Text;
}

// Gives at least one part, even for empty text, so callers may use the first without a check.
// Empty parts are kept: "0\r\n" split at the line feed gives "0" and "".
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (;;) {
        size_t End = text.find(separator, Start);
        std::string Part = text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        // Lets the files have either line ending.
        if (!Part.empty() && Part.back() == '\r')
            Part.pop_back();
        Parts.push_back(Part);
        if (End == std::string::npos)
            return Parts;
        Start = End + 1;
    }
}

// A chosen folder, late-bound: TypeNum and CopyTo(item, flags).
class CFolderDouble : public MyIUnknownImpl<IDispatch> {
public:
    CFolderDouble(LONG type, const std::string& handle, const std::string& title)
        : m_type(type), m_handle(handle.c_str()), m_title(title.c_str())
    {
    }
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        // Names are matched without regard to case, as is usual for late-bound calls.
        if (_wcsicmp(names[0], u"TypeNum") == 0)
            ids[0] = 1;
        else if (_wcsicmp(names[0], u"CopyTo") == 0)
            ids[0] = 2;
        else
            return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (id == 1) {
            if (result != NULL) {
                result->vt = VT_I4;
                result->lVal = m_type;
            }
            return S_OK;
        }
        // Beyond this point the call is CopyTo with at least one argument.
        if (id != 2 || params == NULL || params->cArgs < 1)
            return DISP_E_MEMBERNOTFOUND;
        // Arguments come last first: the item is the first of the call.
        const VARIANT& Target = params->rgvarg[params->cArgs - 1];
        // For CopyTo(item, flags) cArgs is 2, so the item is rgvarg[1]; the flags in rgvarg[0] are
        // not read.
        if (Target.vt != VT_DISPATCH || Target.pdispVal == NULL)
            return E_INVALIDARG;
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_I4;
        Value.lVal = m_type;
        Dispatch_PutProperty(Target.pdispVal, u"TypeNum", Value);
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(m_handle.GetText());
        Dispatch_PutProperty(Target.pdispVal, u"Handle", Value);
        // Frees the string and leaves Value empty for the next one. The number before it owned no
        // memory and could simply be overwritten.
        VariantClear(&Value);
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(m_title.GetText());
        Dispatch_PutProperty(Target.pdispVal, u"Title", Value);
        VariantClear(&Value);
        // The caller may pass no result if it does not want the 0.
        if (result != NULL) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }

private:
    LONG m_type;
    WString m_handle, m_title;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "LVCMS"); }

WIN32_EXPORT LONG LVCMS_BrowseFolder(IDispatch** folder, HWND, LONG)
{
    if (folder == NULL)
        return -222;
    *folder = NULL;
    // Has to be read before this call adds its own line: the line feeds counted are the earlier
    // calls, so the first call gets 0 and with it the first answer line.
    std::string Log = ReadAll(u"C:\\LVCMS.log");
    size_t Call = 0;
    for (char C : Log)
        Call += C == '\n';
    HANDLE File = CreateFileW(u"C:\\LVCMS.log", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER End;
        End.QuadPart = 0;
        // OPEN_ALWAYS opens an existing log at its start; without the move to the end the earlier
        // lines would be overwritten and the count would stand still.
        SetFilePointerEx(File, End, NULL, FILE_END);
        DWORD Written = 0;
        // 14 is the 12 letters plus carriage return and line feed.
        WriteFile(File, "BrowseFolder\r\n", 14, &Written, NULL);
        CloseHandle(File);
    }
    std::vector<std::string> Lines = Split(ReadAll(u"C:\\LVCMS.answer"), '\n');
    // An empty line cancels too, which covers the empty last part after a closing line feed.
    if (Call >= Lines.size() || Lines[Call].empty())
        return -1;
    std::vector<std::string> Fields = Split(Lines[Call], '\t');
    LONG Status = atoi(Fields[0].c_str());
    // "0", "5", "77" and "Docs" give status 0 and a folder of type 5 with handle 77 and title
    // Docs. With fewer than four fields the folder stays NULL and only the status is returned.
    if (Fields.size() >= 4)
        *folder = new CFolderDouble(atoi(Fields[1].c_str()), Fields[2], Fields[3]);
    return Status;
}
