/*
 * Plays the steps of a test's script file against the object a page sees as window.external.
 * PageScript_Run matches the page's name with the file's lines, marks the chosen line used and
 * hands its steps in order to RunStep. That splits a step with Words, builds its VARIANTs with
 * Argument and walks the dotted names through IDispatch. A failure comes back as text, which
 * PageScript_Run logs before it stops. ScriptLock guards the record of used lines, which is shared
 * by the pages of the process.
 */
#include "pagescript.h"

#include "win32/answerscript.h"
#include "win32/win32int.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

const char ScriptVariable[] = "PLV_PAGE_SCRIPT";

// The lines used so far, of the script file they were read from: a test
// that names another file starts afresh.
std::mutex ScriptLock;
std::string UsedOf;
// One flag per index of the script's lines, skipped ones included, so it holds only for the file
// named in UsedOf.
std::vector<bool> Used;

// The last segment of the page's path, lower case.
std::string PageName(const std::u16string& Url)
{
    std::string Text = Win32_Narrow(Url);
    Text = Text.substr(0, Text.find_first_of("?#"));
    size_t Slash = Text.find_last_of("/\\");
    if (Slash != std::string::npos)
        Text = Text.substr(Slash + 1);
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return Text;
}

// A step's words: a text in double quotes is one word, its quotes kept.
bool Words(const std::string& Step, std::vector<std::string>& Out)
{
    for (size_t At = 0; At < Step.size();) {
        if (Step[At] == ' ') {
            At++;
            continue;
        }
        // A quoted word runs to the next quote, spaces included, and there is no escape for a
        // quote inside it. So put Title "a b" gives three words, the last with its quotes, by
        // which Argument tells a text from a number.
        size_t End = Step[At] == '"' ? Step.find('"', At + 1) : Step.find(' ', At);
        if (Step[At] == '"') {
            if (End == std::string::npos)
                return false;
            End++;
        }
        if (End == std::string::npos)
            End = Step.size();
        Out.push_back(Step.substr(At, End - At));
        At = End;
    }
    return true;
}

// One argument as its VARIANT; false when it is neither a number nor a text.
bool Argument(const std::string& Word, VARIANT& Value)
{
    VariantInit(&Value);
    // The size test keeps a lone quote from passing as both the opening and the closing one; "" is
    // a valid, empty text.
    if (Word.size() >= 2 && Word.front() == '"' && Word.back() == '"') {
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(Win32_Widen(Word.substr(1, Word.size() - 2)).c_str());
        return Value.bstrVal != NULL;
    }
    char* End = nullptr;
    long Number = strtol(Word.c_str(), &End, 10);
    // The whole word must be used up by strtol: "12" passes, "12px" and "1.5" do not.
    if (Word.empty() || End == nullptr || *End != 0)
        return false;
    Value.vt = VT_I4;
    Value.lVal = (LONG)Number;
    return true;
}

std::string Failure(HRESULT Hr, const std::string& Name)
{
    char Text[16];
    snprintf(Text, sizeof Text, "0x%08X", (unsigned)Hr);
    return std::string(Text) + " at " + Name;
}

// Runs one step on External; empty when it succeeded, else why not.
std::string RunStep(IDispatch* External, const std::string& Step)
{
    std::vector<std::string> Parts;
    if (!Words(Step, Parts) || Parts.size() < 2 || (Parts[0] != "put" && Parts[0] != "call") ||
        (Parts[0] == "put" && Parts.size() < 3))
        return "not a step";
    bool Put = Parts[0] == "put";
    // The elements start as zeroes, which is VT_EMPTY, so the VariantClear loop at the end may
    // also run over those Argument did not reach.
    std::vector<VARIANT> Args(Parts.size() - 2);
    std::string Reason;
    // DISPPARAMS takes the arguments last first.
    for (size_t i = 0; i < Args.size() && Reason.empty(); i++)
        if (!Argument(Parts[Parts.size() - 1 - i], Args[i]))
            Reason = "bad argument " + Parts[Parts.size() - 1 - i];
    std::vector<std::string> Names = Win32_SplitScriptLine(Parts[1], '.');
    IDispatch* Object = External;
    // The walk owns a reference to whichever object it stands on, so each Release below is matched
    // and the caller's own reference to External stays.
    Object->AddRef();
    for (size_t i = 0; i < Names.size() && Reason.empty(); i++) {
        std::u16string Name = Win32_Widen(Names[i]);
        LPOLESTR NameText = Name.data();
        DISPID Id = 0;
        HRESULT Hr = Object->GetIDsOfNames(IID_NULL, &NameText, 1, 0, &Id);
        VARIANT Result;
        VariantInit(&Result);
        DISPID Named = DISPID_PROPERTYPUT;
        DISPPARAMS Params = {NULL, NULL, 0, 0};
        bool Last = i + 1 == Names.size();
        if (SUCCEEDED(Hr) && Last) {
            Params.rgvarg = Args.data();
            Params.cArgs = (UINT)Args.size();
            // A property's new value must be passed as the named argument DISPID_PROPERTYPUT, and
            // named arguments come first in rgvarg. The reversed order has already put it there:
            // put Item 2 "x" gives "x" in Args[0] and the index 2 in Args[1].
            if (Put) {
                Params.rgdispidNamedArgs = &Named;
                Params.cNamedArgs = 1;
            }
            Hr = Object->Invoke(Id, IID_NULL, 0, Put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD, &Params, &Result,
                                NULL, NULL);
        } else if (SUCCEEDED(Hr)) {
            Hr = Object->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &Params, &Result, NULL, NULL);
            if (SUCCEEDED(Hr) && (Result.vt != VT_DISPATCH || Result.pdispVal == NULL))
                Hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(Hr)) {
            Reason = Failure(Hr, Names[i]);
        } else if (!Last) {
            Object->Release();
            Object = Result.pdispVal;
            // The next object needs its own reference before VariantClear drops the one that
            // Result holds.
            Object->AddRef();
        }
        VariantClear(&Result);
    }
    Object->Release();
    for (VARIANT& Arg : Args)
        VariantClear(&Arg);
    return Reason;
}

}  // namespace

void PageScript_Run(const std::u16string& Url, HtmlHost& Host)
{
    std::vector<std::string> Lines = Win32_AnswerScriptLines(ScriptVariable);
    if (Lines.empty())
        return;
    std::string Page = PageName(Url);
    std::vector<std::string> Steps;
    bool Found = false;
    {
        // The lock covers the choice of a line but not its steps: a step may lead to another page
        // that comes back here, and std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> Hold(ScriptLock);
        std::string File = getenv(ScriptVariable);
        if (File != UsedOf) {
            UsedOf = File;
            Used.clear();
        }
        Used.resize(Lines.size());
        for (size_t i = 0; i < Lines.size() && !Found; i++) {
            if (Used[i] || Lines[i].empty() || Lines[i][0] == '#')
                continue;
            std::vector<std::string> Parts = Win32_SplitScriptLine(Lines[i], '\t');
            std::string Fits = Parts[0];
            for (char& C : Fits)
                if (C >= 'A' && C <= 'Z')
                    C = (char)(C - 'A' + 'a');
            if (Fits != Page)
                continue;
            // The line is spent before its steps run, so one that fails is not tried again.
            Used[i] = Found = true;
            Steps.assign(Parts.begin() + 1, Parts.end());
            Win32_LogToAnswerScript(ScriptVariable, "PAGE " + Win32_Narrow(Url));
        }
    }
    if (!Found)
        return;
    IDispatch* External = NULL;
    Host.External(&External);
    // As a script's error ends it, a failed step ends the line.
    for (const std::string& Step : Steps) {
        std::string Reason = External != NULL ? RunStep(External, Step) : "no window.external";
        if (!Reason.empty()) {
            Win32_LogToAnswerScript(ScriptVariable, "FAILED " + Step + ": " + Reason);
            break;
        }
    }
    if (External != NULL)
        External->Release();
}
