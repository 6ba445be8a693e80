// The installer's recorder (msi.h): sessions and records are small numbered
// handles of one table.
#include "msi.h"

#include "nt/nttest.h"

#include <map>
#include <mutex>

namespace {
// Sessions and records share this type: a session uses Properties and Messages, a record uses
// Fields, and the Session flag tells them apart.
struct MsiObject {
    bool Session = false;
    std::vector<std::pair<std::u16string, std::u16string>> Properties;
    std::vector<std::pair<int, std::u16string>> Messages;
    std::vector<std::u16string> Fields;
};

std::mutex MsiLock;
std::map<MSIHANDLE, MsiObject> Objects;
// Counting starts at 1, which keeps 0 free as the null handle that MsiCloseHandle accepts.
MSIHANDLE NextHandle = 1;

void ResetMsi()
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    Objects.clear();
    NextHandle = 1;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetMsi), true);

// The caller must hold MsiLock for as long as it uses the pointer, since a close or reset destroys
// the object. A handle of the other kind gives null, just like an unknown one.
MsiObject* Find(MSIHANDLE Handle, bool Session)
{
    auto It = Objects.find(Handle);
    return It == Objects.end() || It->second.Session != Session ? nullptr : &It->second;
}
}

MSIHANDLE MsiTest_OpenSession(const std::vector<std::pair<std::u16string, std::u16string>>& Properties)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    MsiObject& O = Objects[NextHandle];
    O.Session = true;
    O.Properties = Properties;
    return NextHandle++;
}

std::vector<std::pair<int, std::u16string>> MsiTest_Messages(MSIHANDLE Session)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    MsiObject* O = Find(Session, true);
    // An unknown handle gives an empty list, the same as a session without messages.
    return O != nullptr ? O->Messages : std::vector<std::pair<int, std::u16string>>();
}

extern "C" {
MSIHANDLE MsiCreateRecord(UINT cParams)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    // Field 0 needs a slot besides the parameters: cParams 3 gives fields 0 to 3. Session keeps
    // its default false, which marks a record.
    Objects[NextHandle].Fields.resize(cParams + 1);
    return NextHandle++;
}

UINT MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    MsiObject* O = Find(hRecord, false);
    if (O == nullptr)
        return ERROR_INVALID_HANDLE;
    if (iField >= O->Fields.size())
        return ERROR_INVALID_PARAMETER;
    O->Fields[iField] = szValue != nullptr ? szValue : u"";
    return ERROR_SUCCESS;
}

int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    MsiObject* Session = Find(hInstall, true);
    MsiObject* Record = Find(hRecord, false);
    if (Session == nullptr || Record == nullptr)
        return -1;
    // The text is copied, so the record may be changed or closed afterwards.
    Session->Messages.push_back({eMessageType, Record->Fields.empty() ? u"" : Record->Fields[0]});
    return 1;    // IDOK
}

UINT MsiGetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPWSTR szValueBuf, LPDWORD pcchValueBuf)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    MsiObject* Session = Find(hInstall, true);
    if (Session == nullptr)
        return ERROR_INVALID_HANDLE;
    if (szName == nullptr || (szValueBuf != nullptr && pcchValueBuf == nullptr))
        return ERROR_INVALID_PARAMETER;
    // A missing property reads as an empty value, not an error; among duplicate names the last one
    // wins.
    std::u16string Value;
    for (auto& [Name, Text] : Session->Properties)
        if (Name == szName)
            Value = Text;
    if (pcchValueBuf == nullptr)
        return ERROR_SUCCESS;
    // The size excludes the terminator: "abc" with room for 3 fails as 3 <= 3, reports 3 and needs
    // a buffer of 4.
    if (szValueBuf == nullptr || *pcchValueBuf <= Value.size()) {
        if (szValueBuf != nullptr && *pcchValueBuf > 0)
            szValueBuf[0] = 0;
        *pcchValueBuf = (DWORD)Value.size();
        return ERROR_MORE_DATA;
    }
    memcpy(szValueBuf, Value.c_str(), (Value.size() + 1) * sizeof(WCHAR));
    *pcchValueBuf = (DWORD)Value.size();
    return ERROR_SUCCESS;
}

UINT MsiCloseHandle(MSIHANDLE hAny)
{
    std::lock_guard<std::mutex> Guard(MsiLock);
    // The erase runs first; closing 0 succeeds, while closing a handle twice fails.
    return Objects.erase(hAny) == 1 || hAny == 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
}
