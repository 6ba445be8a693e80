// The outside library's classic check-in dialog (class LvCheckin,
// ILvCheckin) as a test double: it keeps what it is given; DoModal notes
// the call in LvCheckin.log of the temporary folder ("DoModal owner=<h>
// options=0x<o> item=<TypeNum>-<HandleNum>") and answers from
// LvCheckin.answer there: the first line is the result (1 confirmed), a
// second line becomes the item's Comment and a third its Name (the local
// file the person chose). Without an answer file it answers 0, as a user
// who cancels.
#include "doublefiles.h"
#include "lvwebcheckinui.h"

#include "support/bstring.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>

namespace {

HRESULT GiveText(const WString& text, BSTR* out) { return out == NULL ? E_POINTER : text.ToBstr(out); }

// Clients have to call through the ILvCheckin method table, since GetIDsOfNames and Invoke are not
// implemented. What the put methods store stays in the object, and DoModal reads the owner,
// options and item from there, so these have to be set before it is called.
class CLvCheckinDouble : public MyIUnknownImpl2<ILvCheckin, IID_ILvCheckin> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // IDispatch needs its own case because the base is given IID_ILvCheckin alone.
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<ILvCheckin, IID_ILvCheckin>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT get_OwnerHwnd(LONG* pVal) override { return Give(m_owner, pVal); }
    HRESULT put_OwnerHwnd(LONG newVal) override { return Keep(m_owner, newVal); }
    HRESULT get_Server(IDispatch** pVal) override { return m_server.CopyTo(pVal); }
    HRESULT put_Server(IDispatch* newVal) override
    {
        m_server.Assign(newVal);
        return S_OK;
    }
    HRESULT get_ItemObject(IDispatch** pVal) override { return m_item.CopyTo(pVal); }
    HRESULT put_ItemObject(IDispatch* newVal) override
    {
        m_item.Assign(newVal);
        return S_OK;
    }
    HRESULT get_Options(LONG* pVal) override { return Give(m_options, pVal); }
    HRESULT put_Options(LONG newVal) override { return Keep(m_options, newVal); }
    HRESULT DoModal(LONG* plRes) override
    {
        // Checked first, so a call without a result pointer leaves no log line.
        if (plRes == NULL)
            return E_POINTER;
        WCHAR Folder[MAX_PATH + 1] = {};
        // GetTempPathW ends the path with a backslash, which is why the names below are appended
        // without one.
        GetTempPathW(MAX_PATH, Folder);
        WString Log, Answer;
        Log.Format(u"%sLvCheckin.log", Folder);
        Answer.Format(u"%sLvCheckin.answer", Folder);
        // Ample room: the fixed text is 33 characters and the rest is four numbers. snprintf would
        // cut the line rather than overrun the buffer.
        char Note[160];
        snprintf(Note, sizeof Note, "DoModal owner=%ld options=0x%lX item=%ld-%ld\n", (long)m_owner,
                 (unsigned long)m_options, (long)DoubleObject_Number(m_item.Get(), u"TypeNum"),
                 (long)DoubleObject_Number(m_item.Get(), u"HandleNum"));
        // Logged before the answer is read, so a cancelled call is on record too.
        DoubleFile_Append(Log.GetText(), Note);
        std::string Text = DoubleFile_Read(Answer.GetText());
        // With a single line End is npos, and substr takes the whole text. atol gives 0 for a line
        // that does not start with a number, which reads as a cancel.
        size_t End = Text.find('\n');
        *plRes = Text.empty() ? 0 : atol(Text.substr(0, End).c_str());
        // Any result other than 1 leaves the item untouched, even if more lines follow.
        if (*plRes == 1 && m_item) {
            // End stands on the line feed before the next value. For "1\nfixed\na.txt" it starts
            // at 1, Comment gets the five characters from 2, End moves to 7, and Name gets the
            // rest.
            for (const char16_t* Property : {u"Comment", u"Name"}) {
                // No further line means the property keeps its value. An empty line in the middle
                // is different: it sets an empty text.
                if (End == std::string::npos || End + 1 >= Text.size())
                    break;
                size_t Next = Text.find('\n', End + 1);
                // Lines are split at the line feed alone, so a carriage return in the answer file
                // would become part of the value.
                std::string Line = Text.substr(End + 1, Next == std::string::npos ? std::string::npos : Next - End - 1);
                End = Next;
                WString Value;
                Value.AssignUtf8(Line.c_str());
                LvBstr Held(Value.GetText());
                VARIANT Argument;
                VariantInit(&Argument);
                Argument.vt = VT_BSTR;
                // The VARIANT only borrows the string from Held, so it must not be passed to
                // VariantClear.
                Argument.bstrVal = Held.Get();
                Dispatch_PutProperty(m_item.Get(), Property, Argument);
            }
        }
        // Cancelling is a success as well; callers have to look at plRes.
        return S_OK;
    }
    HRESULT get_Title(BSTR* pVal) override { return GiveText(m_title, pVal); }
    HRESULT put_Title(BSTR newVal) override { return KeepText(m_title, newVal); }
    HRESULT get_Summary(BSTR* pVal) override { return GiveText(m_summary, pVal); }
    HRESULT put_Summary(BSTR newVal) override { return KeepText(m_summary, newVal); }
    HRESULT get_Description(BSTR* pVal) override { return GiveText(m_description, pVal); }
    HRESULT put_Description(BSTR newVal) override { return KeepText(m_description, newVal); }
    HRESULT get_Keywords(BSTR* pVal) override { return GiveText(m_keywords, pVal); }
    HRESULT put_Keywords(BSTR newVal) override { return KeepText(m_keywords, newVal); }
    HRESULT get_Filename(BSTR* pVal) override { return GiveText(m_filename, pVal); }
    HRESULT put_Filename(BSTR newVal) override { return KeepText(m_filename, newVal); }
    // Accepted and dropped; there is no getter for it.
    HRESULT put_Icon(LONG) override { return S_OK; }
    HRESULT get_ParentHandle(LONG* pVal) override { return Give(m_parent, pVal); }
    HRESULT put_ParentHandle(LONG newVal) override { return Keep(m_parent, newVal); }
    HRESULT get_FilePath(BSTR* pVal) override { return GiveText(m_path, pVal); }
    HRESULT put_FilePath(BSTR newVal) override { return KeepText(m_path, newVal); }
    HRESULT get_Author(BSTR* pVal) override { return GiveText(m_author, pVal); }
    HRESULT put_Author(BSTR newVal) override { return KeepText(m_author, newVal); }

private:
    // The shared body of the number getters, so each of them answers E_POINTER for a missing out
    // pointer.
    static HRESULT Give(LONG value, LONG* out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT Keep(LONG& slot, LONG value)
    {
        slot = value;
        return S_OK;
    }
    // Assign reports failure as false, which is passed on as lack of memory.
    static HRESULT KeepText(WString& slot, BSTR value) { return slot.Assign(value) ? S_OK : E_OUTOFMEMORY; }

    LONG m_owner = 0, m_options = 0, m_parent = 0;
    LvComPtr<IDispatch> m_server, m_item;
    WString m_title, m_summary, m_description, m_keywords, m_filename, m_path, m_author;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "LVCHECKINDOUBLE"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    // The class is served, registered and unregistered under CLSID_LvCheckin, so a client creating
    // that class by its CLSID gets the double once it is registered. The three uses have to stay
    // the same.
    return Module_GetClassObject<CLvCheckinDouble>(CLSID_LvCheckin, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_LvCheckin, u"Classic check-in (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_LvCheckin); }
