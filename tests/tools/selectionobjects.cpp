// The outside components an item's selection is made with, as test
// doubles in one in-process server: the document-management provider and
// the selection-dialog object. Each notes every call as a line of its log
// in the root and answers as its answer file says, read when the object
// is made:
//
// C:\LvOdma.answer, one entry a line (fields split by a tab):
//   result <n>            what SelectDoc and NewDoc give (0 when absent)
//   flags <hex>           the flag word SelectDoc gives back
//   doc <id>              the id SelectDoc and NewDoc give
//   saveas <id>           the id SaveAs gives
//   list <id>             the next id of a multiple selection (item 701)
//   item <id> <n> <text>  what GetDocInfo gives for the item of the id
//   block <id> <hex>      the record of items 310 and 311
// C:\LvOdma.log: "SelectDoc <flags>", "NewDoc <flags> <format>", "SaveAs
// <id> <format>", "Set <id> <n> <text>", "Get <id> <n>" (items 700 to 702
// only). Items set on the global block are given back by GetDocInfo.
//
// C:\SelectDialogObject.answer: "status <n>" and "<property> <text>" lines
// (TypeNum, HandleNum as numbers, other properties as texts) put into the
// item; C:\SelectDialogObject.log: "SelectItem <flags> <item's TypeNum>".
#include "items/selectcomponents.h"

#include "ole/odma.h"
#include "support/classfactory.h"
#include "support/comroot.h"
#include "support/dispatch.h"
#include "support/wstring.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

void AppendLog(const WCHAR* path, const std::string& line)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER End;
    End.QuadPart = 0;
    SetFilePointerEx(File, End, NULL, FILE_END);
    std::string Text = line + "\r\n";
    DWORD Written = 0;
    WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, NULL);
    CloseHandle(File);
}

// The answer file's lines, each split at its tabs.
std::vector<std::vector<std::string>> ReadAnswers(const WCHAR* path)
{
    std::vector<std::vector<std::string>> Lines;
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return Lines;
    std::string Text;
    char Buffer[4096];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read > 0)
        Text.append(Buffer, Read);
    CloseHandle(File);
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find('\n', Start);
        std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        Start = End == std::string::npos ? Text.size() : End + 1;
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.empty())
            continue;
        std::vector<std::string> Fields;
        size_t At = 0;
        for (;;) {
            size_t Tab = Line.find('\t', At);
            Fields.push_back(Line.substr(At, Tab == std::string::npos ? std::string::npos : Tab - At));
            if (Tab == std::string::npos)
                break;
            At = Tab + 1;
        }
        Lines.push_back(Fields);
    }
    return Lines;
}

std::string Hex(DWORD value)
{
    char Text[16];
    snprintf(Text, sizeof Text, "%X", value);
    return Text;
}

class COdmaProviderDouble : public MyIUnknownImpl2<IODMDocMan, IID_IODMDocMan> {
public:
    COdmaProviderDouble()
    {
        for (const auto& Fields : ReadAnswers(u"C:\\LvOdma.answer")) {
            const std::string& Kind = Fields[0];
            if (Kind == "result" && Fields.size() > 1)
                m_result = atoi(Fields[1].c_str());
            else if (Kind == "flags" && Fields.size() > 1)
                m_flags = (DWORD)strtoul(Fields[1].c_str(), NULL, 16);
            else if (Kind == "doc" && Fields.size() > 1)
                m_document = Fields[1];
            else if (Kind == "saveas" && Fields.size() > 1)
                m_savedAs = Fields[1];
            else if (Kind == "list" && Fields.size() > 1)
                m_list.push_back(Fields[1]);
            else if (Kind == "item" && Fields.size() > 2)
                m_items[Key(Fields[1], atoi(Fields[2].c_str()))] = Fields.size() > 3 ? Fields[3] : "";
            else if (Kind == "block" && Fields.size() > 2)
                m_blocks[Fields[1]] = Bytes(Fields[2]);
        }
    }

    ODMSTATUS SelectDoc(LPSTR docId, DWORD* flags) override
    {
        AppendLog(u"C:\\LvOdma.log", "SelectDoc " + Hex(*flags));
        if (m_result == ODM_SUCCESS) {
            Copy(docId, m_document);
            *flags = m_flags;
        }
        return m_result;
    }
    ODMSTATUS NewDoc(LPSTR docId, DWORD flags, LPCSTR format, LPCSTR) override
    {
        AppendLog(u"C:\\LvOdma.log", "NewDoc " + Hex(flags) + " " + (format != NULL ? format : ""));
        if (m_result == ODM_SUCCESS)
            Copy(docId, m_document);
        return m_result;
    }
    ODMSTATUS SaveAs(LPCSTR docId, LPSTR newDocId, LPCSTR format) override
    {
        AppendLog(u"C:\\LvOdma.log", std::string("SaveAs ") + docId + " " + (format != NULL ? format : ""));
        Copy(newDocId, m_savedAs);
        return ODM_SUCCESS;
    }
    ODMSTATUS GetDocInfo(LPCSTR docId, WORD item, LPSTR data, WORD dataLen) override
    {
        std::string Id = docId != NULL ? docId : "";
        if (item >= 700 && item <= 702) {
            AppendLog(u"C:\\LvOdma.log", "Get " + Id + " " + std::to_string(item));
            if (item == 700)
                m_next = 0;
            if (item != 701)
                return ODM_SUCCESS;
            if (m_next >= m_list.size())
                return ODM_E_FAIL;
            Copy(data, m_list[m_next++], dataLen);
            return ODM_SUCCESS;
        }
        auto Block = m_blocks.find(Id);
        if (Block != m_blocks.end() && (item == 310 || item == 311)) {
            if (item == 310) {
                Copy(data, std::to_string(Block->second.size()), dataLen);
            } else {
                if (dataLen < Block->second.size())
                    return ODM_E_FAIL;
                memcpy(data, Block->second.data(), Block->second.size());
            }
            return ODM_SUCCESS;
        }
        auto Found = m_items.find(Key(Id, item));
        if (Found == m_items.end())
            return ODM_E_FAIL;
        Copy(data, Found->second, dataLen);
        return ODM_SUCCESS;
    }
    ODMSTATUS SetDocInfo(LPCSTR docId, WORD item, LPCSTR data) override
    {
        std::string Id = docId != NULL ? docId : "";
        std::string Text = data != NULL ? data : "";
        AppendLog(u"C:\\LvOdma.log", "Set " + Id + " " + std::to_string(item) + " " + Text);
        m_items[Key(Id, item)] = Text;
        return ODM_SUCCESS;
    }

private:
    static std::string Key(const std::string& id, int item) { return id + "\t" + std::to_string(item); }
    // An answer longer than the buffer is written whole when asked: the
    // double plays a provider that fills its buffer to the last byte.
    static void Copy(LPSTR target, const std::string& text, size_t size = ODM_DOCID_MAX)
    {
        if (target == NULL || size == 0)
            return;
        size_t Length = text.size() < size ? text.size() : size;
        memcpy(target, text.data(), Length);
        if (Length < size)
            target[Length] = 0;
    }
    static std::vector<BYTE> Bytes(const std::string& hex)
    {
        std::vector<BYTE> Out;
        for (size_t At = 0; At + 1 < hex.size(); At += 2)
            Out.push_back((BYTE)strtoul(hex.substr(At, 2).c_str(), NULL, 16));
        return Out;
    }

    ODMSTATUS m_result = ODM_SUCCESS;
    DWORD m_flags = 0;
    std::string m_document, m_savedAs;
    std::vector<std::string> m_list;
    size_t m_next = 0;
    std::map<std::string, std::string> m_items;
    std::map<std::string, std::vector<BYTE>> m_blocks;
};

class CSelectDialogDouble : public MyIUnknownImpl2<ISelectDialogObject, IID_ISelectDialogObject> {
public:
    HRESULT SelectItem(HWND, IDispatch* item, LONG flags, LONG* status) override
    {
        if (item == NULL || status == NULL)
            return E_POINTER;
        VARIANT Type;
        VariantInit(&Type);
        Dispatch_GetProperty(item, u"TypeNum", &Type);
        VariantChangeType(&Type, &Type, 0, VT_I4);
        AppendLog(u"C:\\SelectDialogObject.log", "SelectItem " + Hex((DWORD)flags) + " " +
                                                     std::to_string(Type.vt == VT_I4 ? Type.lVal : -1));
        *status = 0;
        for (const auto& Fields : ReadAnswers(u"C:\\SelectDialogObject.answer")) {
            if (Fields.size() < 2)
                continue;
            if (Fields[0] == "status") {
                *status = atoi(Fields[1].c_str());
                continue;
            }
            WString Name(Fields[0].c_str());
            VARIANT Value;
            VariantInit(&Value);
            if (Fields[0] == "TypeNum" || Fields[0] == "HandleNum") {
                Value.vt = VT_I4;
                Value.lVal = atoi(Fields[1].c_str());
            } else {
                WString Text(Fields[1].c_str());
                Value.vt = VT_BSTR;
                Value.bstrVal = SysAllocString(Text.GetText());
            }
            Dispatch_PutProperty(item, Name.GetText(), Value);
            VariantClear(&Value);
        }
        return S_OK;
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "SELECTIONOBJECTS"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    HRESULT Hr = Module_GetClassObject<COdmaProviderDouble>(CLSID_LvOdmaProvider, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CSelectDialogDouble>(CLSID_SelectDialogObject, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
// The provider is found by its key as well as by its class.
WIN32_EXPORT HRESULT DllRegisterServer()
{
    HRESULT Hr = Module_RegisterServer(CLSID_LvOdmaProvider, u"Document-management provider (test double)");
    if (SUCCEEDED(Hr) && Module_SetClassesText(LVODMA_PROVIDER_KEY, NULL, u"LVODMA") != ERROR_SUCCESS)
        Hr = E_ACCESSDENIED;
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_SelectDialogObject, u"Selection-dialog object (test double)");
    return Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT First = Module_UnregisterServer(CLSID_LvOdmaProvider);
    HRESULT Hr = Module_UnregisterServer(CLSID_SelectDialogObject);
    return FAILED(First) ? First : Hr;
}
