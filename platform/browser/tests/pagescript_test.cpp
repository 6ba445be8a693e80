// The page script a program a test runs plays on its pages: each line's
// steps reach the host's window.external as the page's own script would
// reach it, once the page is shown, each line once and only on its page.
#include "browserfixture.h"

#include "fs/fsmap.h"
#include "win32/win32int.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// window.external as a host gives it: every name is a member, but those
// refused; reading one gives the object itself, and each call is written
// down as "get NAME", "put NAME ARGS" or "call NAME ARGS".
class RecordingExternal final : public IDispatch {
public:
    std::vector<std::string> Calls;
    // Names that GetIDsOfNames turns down, to be filled before a page is shown.
    std::set<std::string> Refused;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Never deletes: the object lives on the test's stack, and the count starts at 1 for that
    // owner.
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* Names, UINT Count, LCID, DISPID* Ids) override
    {
        std::string Name = Win32_Narrow(Names[0]);
        if (Count != 1 || Refused.count(Name) != 0)
            return DISP_E_UNKNOWNNAME;
        // The id is the name's position counted from 1, so the first name asked for gets 1 and
        // Invoke finds it at index 0. A name asked for again gets a new entry and id, and the
        // older id stays valid.
        m_names.push_back(Name);
        *Ids = (DISPID)m_names.size();
        return S_OK;
    }
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result, EXCEPINFO*,
                   UINT*) override
    {
        // Flags are compared whole, so a call that combines method and property get is written as
        // "flags 3" and fails the comparison.
        std::string Call = Flags == DISPATCH_PROPERTYGET   ? "get"
                           : Flags == DISPATCH_PROPERTYPUT ? "put"
                           : Flags == DISPATCH_METHOD      ? "call"
                                                           : "flags " + std::to_string(Flags);
        Call += " " + m_names.at((size_t)Id - 1);
        // A property put must pass its new value as the one named argument DISPID_PROPERTYPUT;
        // anything else leaves a mark in the recorded call.
        if (Flags == DISPATCH_PROPERTYPUT &&
            (Params->cNamedArgs != 1 || Params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            Call += " (no named value)";
        // Arguments arrive last first, so counting down restores the written order. For
        // CustomProp, rgvarg holds "under review", 1, "status" and is recorded as "status" 1
        // "under review". With no arguments the loop does not run.
        for (UINT i = Params->cArgs; i-- > 0;) {
            const VARIANT& Arg = Params->rgvarg[i];
            Call += Arg.vt == VT_I4     ? " " + std::to_string(Arg.lVal)
                    : Arg.vt == VT_BSTR ? " \"" + Win32_Narrow(Arg.bstrVal) + "\""
                                        : " (type " + std::to_string(Arg.vt) + ")";
        }
        Calls.push_back(Call);
        if (Flags == DISPATCH_PROPERTYGET && Result != nullptr) {
            Result->vt = VT_DISPATCH;
            Result->pdispVal = this;
            // The result carries a reference for the caller to release. Returning the object
            // itself lets a path such as Request.Item.Comment be walked to any depth.
            AddRef();
        }
        return S_OK;
    }

private:
    std::vector<std::string> m_names;
    ULONG m_refs = 1;
};

class PageScriptTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        for (const char* Name : {"form.htm", "other.htm"}) {
            std::string Path;
            ASSERT_EQ(plvfs::MapPath(u"C:\\Pages\\" + std::u16string(Name, Name + strlen(Name)), Path), 0);
            std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
            std::ofstream(Path) << "<html><head><title>" << Name << "</title></head><body></body></html>";
        }
    }
    void TearDown() override
    {
        // The environment outlives the fixture, so the script is taken out again before another
        // test in this process shows pages.
        unsetenv("PLV_PAGE_SCRIPT");
        BrowserTest::TearDown();
    }
};

struct ScriptCase {
    const char* What;
    // A line is a page's name followed by its steps, separated by tabs.
    std::vector<std::string> Script;
    // The pages shown in turn, below file:///C:/Pages/.
    std::vector<std::string> Pages;
    std::vector<std::string> Calls;
    // The script's log, each PAGE line's address below file:///C:/Pages/.
    std::vector<std::string> Log;
    // True by default, so only the row without a host has to spell it out.
    bool Hosted = true;
};

TEST_F(PageScriptTest, EachLineRunsOnItsPageOnceThroughWindowExternal)
{
    // The expected log has a PAGE line only where a script line ran: in the third case four pages
    // are shown, but the second visits to form.htm and other.htm add neither a call nor a log
    // line. In the fourth, 0x80020006 is the DISP_E_UNKNOWNNAME that External returns for Missing,
    // and the Close step after it is not played.
    const ScriptCase Cases[] = {
        {"a property is set through the objects on its way, then a method is called",
         {"form.htm\tput Request.Item.Comment \"Gr\xC3\xBC\xC3\x9F" "e\"\tcall Window.Close 2"},
         {"form.htm"},
         {"get Request", "get Item", "put Comment \"Gr\xC3\xBC\xC3\x9F" "e\"", "get Window", "call Close 2"},
         {"PAGE form.htm"}},
        {"a property's index comes before its value, in order; the page's name ignores case and the query",
         {"FORM.HTM\tput Item.CustomProp \"status\" 1 \"under review\""},
         {"form.htm?task=new"},
         {"get Item", "put CustomProp \"status\" 1 \"under review\""},
         {"PAGE form.htm?task=new"}},
        {"each line runs once, on its own page only; notes and empty lines are skipped",
         {"# the form is cancelled", "", "form.htm\tcall Close -1", "other.htm\tcall Close 3"},
         {"other.htm", "form.htm", "form.htm", "other.htm"},
         {"call Close 3", "call Close -1"},
         {"PAGE other.htm", "PAGE form.htm"}},
        {"a step that fails ends its line",
         {"form.htm\tcall Missing.Close 2\tcall Close 2"},
         {"form.htm"},
         {},
         {"PAGE form.htm", "FAILED call Missing.Close 2: 0x80020006 at Missing"}},
        {"a word that is neither a number nor a text is no argument",
         {"form.htm\tput Comment bare\tcall Close 2", "other.htm\tput Comment \"open"},
         {"form.htm", "other.htm"},
         {},
         {"PAGE form.htm", "FAILED put Comment bare: bad argument bare", "PAGE other.htm",
          "FAILED put Comment \"open: not a step"}},
        {"a page without a host has no window.external",
         {"form.htm\tcall Close 2"},
         {"form.htm"},
         {},
         {"PAGE form.htm", "FAILED call Close 2: no window.external"},
         false},
    };
    int Number = 0;
    for (const ScriptCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // A number of its own gives each case a fresh script file, and with it a fresh log, as the
        // log's name is built from the script's.
        std::string Script = Root() + "/page" + std::to_string(Number++) + ".script";
        std::ofstream Out(Script);
        for (const std::string& Line : Case.Script)
            Out << Line << "\n";
        // Out lives until the end of the loop body, so without this the lines could still sit in
        // its buffer when the browser reads the script.
        Out.close();
        setenv("PLV_PAGE_SCRIPT", Script.c_str(), 1);
        // Declared before Site, which points to it, so it is destroyed after Site.
        RecordingExternal External;
        External.Refused.insert("Missing");
        HostSite Site(&External);
        IWebBrowser2* Control = NewBrowser(u"Shell.Explorer.2");
        ASSERT_NE(Control, nullptr);
        IOleObject* Embedded = nullptr;
        ASSERT_EQ(Control->QueryInterface(IID_IOleObject, (void**)&Embedded), S_OK);
        // Without a client site the control has no host to take window.external from, which is
        // what the last case checks.
        if (Case.Hosted) {
            ASSERT_EQ(Embedded->SetClientSite(&Site), S_OK);
        }
        for (const std::string& Page : Case.Pages)
            ASSERT_EQ(Go(Control, "file:///C:/Pages/" + Page), S_OK);
        EXPECT_EQ(External.Calls, Case.Calls);
        std::vector<std::string> Log;
        std::ifstream In(Script + ".log");
        for (std::string Line; std::getline(In, Line);)
            Log.push_back(Line.rfind("PAGE file:///C:/Pages/", 0) == 0 ? "PAGE " + Line.substr(22) : Line);
        EXPECT_EQ(Log, Case.Log);
        // Site and External go away at the end of this round, so the control is closed and
        // released while they still exist.
        Embedded->Close(OLECLOSE_NOSAVE);
        Embedded->Release();
        Control->Release();
    }
}

}  // namespace
