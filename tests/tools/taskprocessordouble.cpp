// The task processor plug-ins that upload and download helpers create by
// the ProgID an item property names, as test doubles: two classes,
// "PlvTaskProcessor.First" and "PlvTaskProcessor.Second", of one in-process
// server. Each notes its creation, every call with its arguments and its
// release as a line in C:\TaskProcessor.log:
//   "<class> Created"
//   "<class> Init compound=<flag> status=<in> handle=<item's handle>
//        file=<present|absent> named=<plug-in properties still set, or ->"
//   "<class> Run options=<I4:n|vt=n> status=<in>"
//   "<class> Released"
// "file" tells whether the item's local file exists, so that a test sees
// which side of the request a call came from; "named" lists the item's
// plug-in properties that hold a text, so that a test sees the one that
// named the plug-in was emptied first.
// Answers come from C:\TaskProcessor.answers, read at each call: a line
// "<class> <Init|Run> <status> [<HRESULT in hex>]" sets the status the call
// leaves and what it returns; without one the call leaves 0 and gives S_OK.
#include "outside.h"

#include "vtabledouble.h"

#include "support/classfactory.h"
#include "support/dispatch.h"
#include "support/wstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const CLSID FirstClass = {0x3C51E0B2, 0x7A4D, 0x4F19, {0x8E, 0x26, 0x5B, 0x90, 0x1D, 0xC4, 0x6A, 0x31}};
const CLSID SecondClass = {0x3C51E0B3, 0x7A4D, 0x4F19, {0x8E, 0x26, 0x5B, 0x90, 0x1D, 0xC4, 0x6A, 0x31}};

const WCHAR LogFile[] = u"C:\\TaskProcessor.log";
const WCHAR AnswersFile[] = u"C:\\TaskProcessor.answers";

// The item properties that name plug-ins, as the log shows them.
const WCHAR* const PlugInProperties[] = {
    u"LVClient LvTaskPreprocessorProgID",
    u"LVClient LvTaskPostprocessorProgID",
    u"LVClient LvDownloadPreprocessorProgID",
    u"LVClient LvDownloadPostprocessorProgID",
};

void AppendLine(WString& line)
{
    HANDLE File = CreateFileW(LogFile, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER End;
    End.QuadPart = 0;
    SetFilePointerEx(File, End, NULL, FILE_END);
    const char* Bytes = line.GetNarrow();
    DWORD Written = 0;
    if (Bytes != NULL)
        WriteFile(File, Bytes, (DWORD)strlen(Bytes), &Written, NULL);
    CloseHandle(File);
}

// The answer of the answers file for the class's call.
void AnswerFor(const char* name, const char* call, LONG* status, HRESULT* result)
{
    *status = 0;
    *result = S_OK;
    HANDLE File = CreateFileW(AnswersFile, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    std::string Text;
    char Block[1024];
    DWORD Read = 0;
    while (ReadFile(File, Block, sizeof Block, &Read, NULL) && Read != 0)
        Text.append(Block, Read);
    CloseHandle(File);
    size_t At = 0;
    while (At < Text.size()) {
        size_t End = Text.find('\n', At);
        std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
        At = End == std::string::npos ? Text.size() : End + 1;
        char Name[32] = {}, Call[32] = {};
        long Status = 0;
        unsigned long Hr = 0;
        int Fields = sscanf(Line.c_str(), "%31s %31s %ld %lx", Name, Call, &Status, &Hr);
        if (Fields >= 3 && strcmp(Name, name) == 0 && strcmp(Call, call) == 0) {
            *status = (LONG)Status;
            *result = Fields == 4 ? (HRESULT)Hr : S_OK;
            return;
        }
    }
}

LONG HandleOf(IDispatch* item)
{
    VARIANT Value;
    VariantInit(&Value);
    LONG Handle = Dispatch_GetProperty(item, u"HandleNum", VT_I4, &Value) == S_OK ? Value.lVal : -1;
    VariantClear(&Value);
    return Handle;
}

bool LocalFileExists(IDispatch* item)
{
    BSTR Name = NULL;
    bool Exists = Dispatch_GetStringProperty(item, u"Name", &Name) == S_OK && Name != NULL && Name[0] != 0 &&
                  GetFileAttributesW(Name) != INVALID_FILE_ATTRIBUTES;
    SysFreeString(Name);
    return Exists;
}

// The plug-in properties of the item that hold a text, without their
// common "LVClient " start; "-" for none.
WString NamedBy(IDispatch* item)
{
    WString Names;
    for (const WCHAR* Property : PlugInProperties) {
        VARIANT Name, Value;
        VariantInit(&Name);
        VariantInit(&Value);
        Name.vt = VT_BSTR;
        Name.bstrVal = SysAllocString(Property);
        if (SUCCEEDED(Dispatch_CallByName(item, u"Prop", DISPATCH_PROPERTYGET, {Name}, &Value)) &&
            Value.vt == VT_BSTR && SysStringLen(Value.bstrVal) != 0) {
            if (!Names.IsEmpty())
                Names.Append(u",");
            Names.Append(Property + 9);
        }
        VariantClear(&Name);
        VariantClear(&Value);
    }
    if (Names.IsEmpty())
        Names.Assign(u"-");
    return Names;
}

template <const CLSID& Class> struct ClassName;
template <> struct ClassName<FirstClass> {
    static constexpr const char* Text = "First";
};
template <> struct ClassName<SecondClass> {
    static constexpr const char* Text = "Second";
};

// The plug-in has no type library: it is called through its vtable only.
template <const CLSID& Class>
class CTaskProcessorDouble : public VtableDouble<ILvTaskProcessorExtension, IID_ILvTaskProcessorExtension> {
public:
    CTaskProcessorDouble() { Note(u"Created"); }
    ~CTaskProcessorDouble() override { Note(u"Released"); }


    HRESULT Init(IDispatch* LvObject, LONG UseCompoundFormat, LONG* Result) override
    {
        if (LvObject == NULL || Result == NULL)
            return E_INVALIDARG;
        WString Line;
        Line.Format(u"Init compound=%d status=%d handle=%d file=%s named=%s", (int)UseCompoundFormat, (int)*Result,
                    (int)HandleOf(LvObject), LocalFileExists(LvObject) ? u"present" : u"absent",
                    NamedBy(LvObject).GetText());
        Note(Line.GetText());
        return Answer("Init", Result);
    }
    HRESULT Run(VARIANT Options, LONG* Result) override
    {
        if (Result == NULL)
            return E_INVALIDARG;
        WString Given, Line;
        if (Options.vt == VT_I4)
            Given.Format(u"I4:%d", (int)Options.lVal);
        else
            Given.Format(u"vt=%d", (int)Options.vt);
        Line.Format(u"Run options=%s status=%d", Given.GetText(), (int)*Result);
        Note(Line.GetText());
        return Answer("Run", Result);
    }

private:
    static void Note(const WCHAR* text)
    {
        WString Name, Line;
        Name.AssignAnsi(ClassName<Class>::Text);
        Line.Format(u"%s %s\r\n", Name.GetText(), text);
        AppendLine(Line);
    }
    static HRESULT Answer(const char* call, LONG* status)
    {
        HRESULT Hr = S_OK;
        AnswerFor(ClassName<Class>::Text, call, status, &Hr);
        return Hr;
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "TASKPROCESSORDOUBLE"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    HRESULT Hr = Module_GetClassObject<CTaskProcessorDouble<FirstClass>>(FirstClass, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CTaskProcessorDouble<SecondClass>>(SecondClass, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    const struct {
        const CLSID* Class;
        const WCHAR* ProgId;
        const WCHAR* Display;
    } Classes[] = {
        {&FirstClass, u"PlvTaskProcessor.First", u"Task processor plug-in (test double, first)"},
        {&SecondClass, u"PlvTaskProcessor.Second", u"Task processor plug-in (test double, second)"},
    };
    for (const auto& Entry : Classes) {
        HRESULT Hr = Module_RegisterServer(*Entry.Class, Entry.Display);
        if (FAILED(Hr))
            return Hr;
        WCHAR Text[40];
        StringFromGUID2(*Entry.Class, Text, 40);
        if (Module_SetClassesText(std::u16string(Entry.ProgId) + u"\\CLSID", NULL, Text) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    return S_OK;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT First = Module_UnregisterServer(FirstClass);
    HRESULT Second = Module_UnregisterServer(SecondClass);
    return FAILED(First) ? First : Second;
}
