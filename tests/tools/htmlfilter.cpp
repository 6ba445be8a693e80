// The outside HTML filter the gateway hands to its XML filter, as a test
// double: an in-process server of the filter's class whose converter keeps
// every text as it is, and which reads the emulated server's folder page
// (its "listing" table, tests/server/lvview.py) as a listing: the folder's
// record and its parent's bare record (at the top level one bare server
// record instead), then one record per member, back to back and ended by
// a zero word, as the XML filter writes listings; and the object's
// property page (its "properties" table) as the values of the names asked
// for. Other kinds of reply it does not read.
#include "gateway/base/htmlfilter.h"
#include "outside.h"

#include "support/classfactory.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/propertyvalue.h"
#include "support/texthelpers.h"

#include <string>
#include <vector>

namespace {


// Results of the filter.
constexpr LONG FilterDone = 0;
constexpr LONG FilterNoMemory = 1;
constexpr LONG FilterKept = 3;
constexpr LONG FilterNotRead = 9;
constexpr LONG FilterCannotWrite = 8;
constexpr LONG FilterMalformed = 10;

// One row of the page: its handle and the cells by class.
struct Row {
    std::string Handle;
    std::vector<std::pair<std::string, std::string>> Cells;
    std::string ParentHandle;

    std::string Cell(const char* name) const
    {
        for (const auto& C : Cells)
            if (C.first == name)
                return C.second;
        return "";
    }
};

std::string Unescaped(const std::string& text)
{
    static const std::pair<const char*, char> Entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}};
    std::string Out;
    for (size_t i = 0; i < text.size(); i++) {
        bool Replaced = false;
        for (const auto& E : Entities) {
            size_t N = strlen(E.first);
            if (text.compare(i, N, E.first) == 0) {
                Out += E.second;
                i += N - 1;
                Replaced = true;
                break;
            }
        }
        if (!Replaced)
            Out += text[i];
    }
    return Out;
}

// The value of the attribute in the tag text; false without it.
bool Attribute(const std::string& tag, const char* name, std::string& value)
{
    std::string Key = std::string(name) + "=\"";
    size_t At = tag.find(Key);
    if (At == std::string::npos)
        return false;
    size_t End = tag.find('"', At + Key.size());
    if (End == std::string::npos)
        return false;
    value = Unescaped(tag.substr(At + Key.size(), End - At - Key.size()));
    return true;
}

// The rows of the listing table; false for a page that has none or whose
// markup breaks off.
bool ReadRows(const std::string& page, std::vector<Row>& rows, const char* table = "listing")
{
    size_t Table = page.find("<table class=\"" + std::string(table) + "\">");
    if (Table == std::string::npos)
        return false;
    size_t TableEnd = page.find("</table>", Table);
    if (TableEnd == std::string::npos)
        return false;
    for (size_t At = page.find("<tr ", Table); At != std::string::npos && At < TableEnd;
         At = page.find("<tr ", At)) {
        size_t TagEnd = page.find('>', At), RowEnd = page.find("</tr>", At);
        if (TagEnd == std::string::npos || RowEnd == std::string::npos)
            return false;
        Row R;
        if (!Attribute(page.substr(At, TagEnd - At), "data-handle", R.Handle))
            return false;
        for (size_t Cell = page.find("<td ", TagEnd); Cell != std::string::npos && Cell < RowEnd;
             Cell = page.find("<td ", Cell)) {
            size_t CellTag = page.find('>', Cell), CellEnd = page.find("</td>", Cell);
            if (CellTag == std::string::npos || CellEnd == std::string::npos || CellEnd > RowEnd)
                return false;
            std::string Tag = page.substr(Cell, CellTag - Cell), Name;
            if (!Attribute(Tag, "class", Name))
                return false;
            if (Name == "parent")
                Attribute(Tag, "data-handle", R.ParentHandle);
            R.Cells.push_back({Name, Unescaped(page.substr(CellTag + 1, CellEnd - CellTag - 1))});
            Cell = CellEnd;
        }
        rows.push_back(R);
        At = RowEnd;
    }
    return !rows.empty();
}

// The parent as the record's parents value; the root's title is empty,
// which the record builder's parent texts cannot carry.
bool AddParent(BYTE** record, const std::u16string& title, const std::u16string& handle)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(*record);
    if (Editor == NULL)
        return false;
    LVXITEM_StringHandle Parent(handle.c_str());
    LvxValueList* Values = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, 0x400), LvxGroupValues);
    bool Good = Values != NULL &&
                LvxInfoEditor_AddText(Editor, Values, (WORD)Parent.GetType(), (DWORD)Parent.GetNumber(),
                                      title.c_str()) != 0 &&
                LvxInfoEditor_Serialise(Editor, record) == S_OK;
    LvxInfoEditor_Close(Editor);
    return Good;
}

// A record with the handle and count in its header, the named values and
// the parent, when it has one.
bool AppendRecord(std::string& out, const std::string& handle, DWORD count,
                  const std::vector<std::pair<const WCHAR*, std::u16string>>& values, const Row* parentOf = NULL)
{
    std::vector<const WCHAR*> Names, Texts;
    std::vector<DWORD> Flags;
    for (const auto& V : values) {
        Names.push_back(V.first);
        Texts.push_back(V.second.c_str());
        Flags.push_back(_wcsicmp(V.first, u"create_date") == 0 || _wcsicmp(V.first, u"modified_date") == 0
                            ? ValueFlagsIsoDate
                            : 0);
    }
    BYTE* Record = NULL;
    if (LvxInfo_NewEmpty(&Record) != S_OK)
        return false;
    BYTE* Built = Record;
    int Result = LvxInfo_Build(Names.data(), Texts.data(), (int)Names.size(), Flags.data(), &Built);
    if (Built != Record)
        GlobalFree(Record);
    if (Result != 0)
        return false;
    if (parentOf != NULL && !parentOf->ParentHandle.empty() &&
        !AddParent(&Built, Utf8_ToWide(parentOf->Cell("parent")), Utf8_ToWide(parentOf->ParentHandle))) {
        GlobalFree(Built);
        return false;
    }
    // No handle: the server's record, of the server class without a number.
    std::u16string HandleText = Utf8_ToWide(handle);
    LVXITEM_StringHandle Handle(HandleText.c_str());
    Lvx_Put16(Built + LvxAtClass, handle.empty() ? (WORD)ItemClassServer : (WORD)Handle.GetType());
    Lvx_Put32(Built + LvxAtId, handle.empty() ? ItemNoId : (DWORD)Handle.GetNumber());
    Lvx_Put32(Built + LvxAtCount, count);
    out.append((const char*)Built, LvxInfoBlock_Size(Built));
    GlobalFree(Built);
    return true;
}

bool AppendRow(std::string& out, const Row& row)
{
    std::vector<std::pair<const WCHAR*, std::u16string>> Values = {
        {u"title", Utf8_ToWide(row.Cell("title"))},
        {u"create_date", Utf8_ToWide(row.Cell("created"))},
        {u"modified_date", Utf8_ToWide(row.Cell("modified"))},
    };
    if (!row.Cell("type").empty())
        Values.push_back({u"content_type", Utf8_ToWide(row.Cell("type"))});
    if (!row.Cell("document").empty())
        Values.push_back({u"document", Utf8_ToWide(row.Cell("document"))});
    return AppendRecord(out, row.Handle, (DWORD)strtoul(row.Cell("size").c_str(), NULL, 10), Values, &row);
}

class CHtmlFilterDouble : public MyIUnknownImpl2<IHtmlFilter, IID_IHtmlFilter> {
public:
    ~CHtmlFilterDouble() override { FreeOutput(); }

    // 3: the text stays as it is.
    LONG ConvertText(const WCHAR* text, HGLOBAL* converted, DWORD options) override
    {
        if (converted != NULL)
            *converted = NULL;
        return FilterKept;
    }
    LONG LoadInput(const BYTE* data, DWORD length) override
    {
        m_input.assign((const char*)data, length);
        return FilterDone;
    }
    LONG DetachOutput(HGLOBAL* out, DWORD* length) override
    {
        *out = m_output;
        *length = m_outputLength;
        m_output = NULL;
        m_outputLength = 0;
        return *out != NULL ? FilterDone : FilterNotRead;
    }
    LONG SaveOutputToFile(const WCHAR* path, DWORD* length) override
    {
        *length = 0;
        if (m_output == NULL)
            return FilterNotRead;
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return FilterCannotWrite;
        DWORD Written = 0;
        BOOL Good = WriteFile(File, GlobalLock(m_output), m_outputLength, &Written, NULL);
        GlobalUnlock(m_output);
        CloseHandle(File);
        if (!Good || Written != m_outputLength)
            return FilterCannotWrite;
        *length = Written;
        return FilterDone;
    }
    // Kinds 3 and 4: the folder page as a listing.
    LONG Parse(LONG kind, DWORD flags) override
    {
        FreeOutput();
        m_items = m_parentType = m_parentHandle = 0;
        if (kind != 3 && kind != 4)
            return FilterNotRead;
        std::vector<Row> Rows;
        if (!ReadRows(m_input, Rows))
            return FilterMalformed;
        // A folder's listing leads with the folder and its parent; the top
        // level (the root's page) with a bare server record.
        std::string List;
        bool Good = kind == 4 ? AppendRecord(List, "", 0, {}) : AppendRow(List, Rows[0]);
        if (Good && kind == 3 && !Rows[0].ParentHandle.empty())
            Good = AppendRecord(List, Rows[0].ParentHandle, 0, {});
        for (size_t i = 1; Good && i < Rows.size(); i++)
            Good = AppendRow(List, Rows[i]);
        List.append(4, '\0');
        if (!Good)
            return FilterNoMemory;
        m_output = GlobalAlloc(GMEM_FIXED, List.size());
        if (m_output == NULL)
            return FilterNoMemory;
        memcpy(m_output, List.data(), List.size());
        m_outputLength = (DWORD)List.size();
        std::u16string Folder = Utf8_ToWide(Rows[0].Handle);
        LVXITEM_StringHandle Handle(Folder.c_str());
        m_items = (DWORD)Rows.size();
        m_parentType = (DWORD)Handle.GetType();
        m_parentHandle = (DWORD)Handle.GetNumber();
        m_title = Utf8_ToWide(Rows[0].Cell("title"));
        return FilterDone;
    }
    LONG ParseListing(LONG kind, DWORD number1, DWORD number2, DWORD* handle) override { return FilterNotRead; }
    // The property page's cells as the values of the names (the record
    // builder's names where a cell has another), a global text each.
    LONG ConvertToLvxInfo(LONG count, const WCHAR* const* names, WCHAR** values, const DWORD* types,
                          const DWORD* counts) override
    {
        static const std::pair<const char*, const char*> Cells[] = {
            {"create_date", "created"}, {"modified_date", "modified"}, {"content_type", "type"}};
        std::vector<Row> Rows;
        if (!ReadRows(m_input, Rows, "properties"))
            return FilterMalformed;
        std::u16string Object = Utf8_ToWide(Rows[0].Handle);
        LVXITEM_StringHandle Handle(Object.c_str());
        m_parentType = (DWORD)Handle.GetType();
        m_parentHandle = (DWORD)Handle.GetNumber();
        for (LONG i = 0; i < count; i++) {
            std::string Name;
            for (const WCHAR* C = names[i]; C != NULL && *C != 0; C++)
                Name += (char)*C;
            for (const auto& Other : Cells)
                if (Name == Other.first)
                    Name = Other.second;
            bool Found = Name == "handle";
            std::string Value = Found ? Rows[0].Handle : "";
            for (const auto& Cell : Rows[0].Cells) {
                if (!Found && Cell.first == Name) {
                    Value = Cell.second;
                    Found = true;
                }
            }
            if (!Found)
                continue;
            std::u16string Text = Utf8_ToWide(Value);
            auto* Copy = (WCHAR*)GlobalAlloc(GPTR, (Text.size() + 1) * sizeof(WCHAR));
            if (Copy == NULL)
                return FilterNoMemory;
            memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
            values[i] = Copy;
        }
        return FilterDone;
    }
    DWORD GetItemCount() override { return m_items; }
    DWORD GetParentType() override { return m_parentType; }
    DWORD GetParentHandle() override { return m_parentHandle; }
    DWORD GetFirstItemHandle() override { return m_parentHandle; }
    const WCHAR* GetTitleText() override { return m_title.c_str(); }

private:
    void FreeOutput()
    {
        if (m_output != NULL)
            GlobalFree(m_output);
        m_output = NULL;
        m_outputLength = 0;
    }

    std::string m_input;
    HGLOBAL m_output = NULL;
    DWORD m_outputLength = 0;
    DWORD m_items = 0, m_parentType = 0, m_parentHandle = 0;
    std::u16string m_title;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "HTMLFILTER"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CHtmlFilterDouble>(CLSID_HtmlFilter, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_HtmlFilter, u"HTML filter (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_HtmlFilter); }
