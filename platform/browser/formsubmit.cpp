/*
 * Turns a form in the page's tree into the URL, method, header line and body of one request.
 * FormSubmit_Build resolves the action, has Fields walk the form for name and value pairs, and
 * writes these in one of three encodings; a GET ends with them in the query and an empty body.
 * Values keep the tree's line breaks until that last step, where CrLf runs ahead of any escaping.
 * File bytes travel with the pairs, but only multipart sends them; the other two encodings send
 * the bare file name.
 */
#include "formsubmit.h"

#include "fetch.h"

#include "fs/fsmap.h"
#include "win32/win32int.h"

#include <openssl/rand.h>

#include <fstream>
#include <sstream>

namespace {

// Makes a CR LF pair, a lone CR and a lone LF one CRLF each, so text that already has CRLF comes
// out unchanged: "a\r\nb\nc" gives "a\r\nb\r\nc".
std::string CrLf(const std::string& Text)
{
    std::string Out;
    for (size_t i = 0; i < Text.size(); i++) {
        if (Text[i] == '\r') {
            Out += "\r\n";
            // The LF of a pair is stepped over, or the next turn would write a second CRLF for it.
            if (i + 1 < Text.size() && Text[i + 1] == '\n')
                i++;
        } else if (Text[i] == '\n') {
            Out += "\r\n";
        } else {
            Out += Text[i];
        }
    }
    return Out;
}

// Works byte by byte, so a UTF-8 character beyond ASCII takes one escape per byte: C3 A9 becomes
// "%C3%A9". A blank becomes "+" and a real plus sign "%2B", which keeps the two apart.
std::string UrlEncode(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    // Unsigned, so that a byte from 80 hex up gives C >> 4 between 8 and 15 and not a negative
    // index.
    for (unsigned char C : Text) {
        if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '*' || C == '-' ||
            C == '.' || C == '_')
            Out += (char)C;
        else if (C == ' ')
            Out += '+';
        else
            Out += {'%', Hex[C >> 4], Hex[C & 15]};
    }
    return Out;
}

// A name or file name inside a multipart header's quotes.
std::string Quoted(const std::string& Text)
{
    // A quote would end the quoted text and a CR or LF the header line, so these three are
    // escaped; other bytes, the percent sign included, pass as they are.
    std::string Out;
    for (char C : Text)
        Out += C == '"' ? std::string("%22") : C == '\r' ? std::string("%0D") : C == '\n' ? std::string("%0A")
                                                                                          : std::string(1, C);
    return Out;
}

// Fields fills the first two members by position, so their order matters. For a file field Value
// holds the Windows path, and ReadFile derives FileName and Content from it.
struct Field {
    std::string Name, Value;
    bool IsFile = false;
    std::string FileName, Content;
};

std::string TypeOf(xmlNodePtr Control)
{
    std::string Type = Browser_Lower(Html_Attribute(Control, "type"));
    return Type.empty() ? std::string("text") : Type;
}

// The file a file field names, read as the calling user may.
void ReadFile(const std::string& WindowsPath, Field& Out)
{
    // Either kind of slash ends the folder part: "C:\docs\a.txt" gives "a.txt". The name is set
    // ahead of the checks below, so an unreadable file still sends its name, with empty content.
    size_t Slash = WindowsPath.find_last_of("\\/");
    Out.FileName = Slash == std::string::npos ? WindowsPath : WindowsPath.substr(Slash + 1);
    std::string Path;
    if (WindowsPath.empty() || plvfs::MapPath(Win32_Widen(WindowsPath), Path) != 0 || !Browser_MayRead(Path))
        return;
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    Out.Content = Bytes.str();
}

std::vector<Field> Fields(xmlNodePtr Form, xmlNodePtr Submitter)
{
    std::vector<Field> Out;
    for (xmlNodePtr Control : Html_Descendants(Form)) {
        std::string Name = Html_Attribute(Control, "name");
        // The owner is checked as well as the position in the tree: a descendant that Html_FormOf
        // gives to another form is left out. Without a name even the pressed button sends nothing.
        if (Name.empty() || Html_HasAttribute(Control, "disabled") || Html_FormOf(Control) != Form)
            continue;
        if (Html_IsElement(Control, "input")) {
            std::string Type = TypeOf(Control);
            if (Type == "submit" || Type == "image" || Type == "button" || Type == "reset") {
                // Buttons are told apart by node, not by name, so two submit buttons sharing a
                // name do not both count. A NULL Submitter matches none.
                if (Control == Submitter && Type != "button" && Type != "reset") {
                    if (Type == "image") {
                        // An image button sends a click position as two fields. No position
                        // reaches this function, so a button named "go" gives go.x=0 and go.y=0.
                        Out.push_back({Name + ".x", "0"});
                        Out.push_back({Name + ".y", "0"});
                    } else {
                        Out.push_back({Name, FormSubmit_Value(Control)});
                    }
                }
                continue;
            }
            if ((Type == "checkbox" || Type == "radio") && !Html_HasAttribute(Control, "checked"))
                continue;
            Field One{Name, FormSubmit_Value(Control)};
            if (Type == "file") {
                One.IsFile = true;
                // Value goes in by reference while One is filled; ReadFile writes only FileName
                // and Content, so the path does not change under it.
                ReadFile(One.Value, One);
            }
            Out.push_back(One);
        } else if (Html_IsElement(Control, "button")) {
            std::string Type = Browser_Lower(Html_Attribute(Control, "type"));
            if (Control == Submitter && (Type.empty() || Type == "submit"))
                Out.push_back({Name, Html_Attribute(Control, "value")});
        } else if (Html_IsElement(Control, "textarea")) {
            Out.push_back({Name, FormSubmit_Value(Control)});
        } else if (Html_IsElement(Control, "select")) {
            std::vector<xmlNodePtr> Options;
            for (xmlNodePtr Option : Html_Descendants(Control))
                if (Html_IsElement(Option, "option"))
                    Options.push_back(Option);
            bool Any = false;
            // Each selected option adds a pair of its own under the select's name: with 1 and 2
            // selected in "c", the URL encoding reads c=1&c=2.
            for (xmlNodePtr Option : Options)
                if (Html_HasAttribute(Option, "selected") && !Html_HasAttribute(Option, "disabled")) {
                    Out.push_back({Name, FormSubmit_Value(Option)});
                    Any = true;
                }
            if (!Any && !Html_HasAttribute(Control, "multiple") && !Options.empty())
                Out.push_back({Name, FormSubmit_Value(Options[0])});
        }
    }
    return Out;
}

// The body is not searched for the mark; 12 random bytes, written as 24 hex digits, make a match
// inside a field's content improbable.
std::string Boundary()
{
    unsigned char Random[12];
    RAND_bytes(Random, sizeof Random);
    static const char Hex[] = "0123456789abcdef";
    std::string Out = "----PlvFormBoundary";
    for (unsigned char B : Random)
        Out += {Hex[B >> 4], Hex[B & 15]};
    return Out;
}

}  // namespace

// A select is answered through its options by calling this function again: the first selected one,
// else the first of all, else empty text. Fields goes through a select's options itself, since
// several may count there.
std::string FormSubmit_Value(xmlNodePtr Control)
{
    if (Html_IsElement(Control, "textarea"))
        return Html_Text(Control);
    // Presence is tested, not emptiness: an option with an empty value attribute sends empty text,
    // not its label.
    if (Html_IsElement(Control, "option"))
        return Html_HasAttribute(Control, "value") ? Html_Attribute(Control, "value") : Html_Text(Control);
    if (Html_IsElement(Control, "select")) {
        for (xmlNodePtr Option : Html_Descendants(Control))
            if (Html_IsElement(Option, "option") && Html_HasAttribute(Option, "selected"))
                return FormSubmit_Value(Option);
        for (xmlNodePtr Option : Html_Descendants(Control))
            if (Html_IsElement(Option, "option"))
                return FormSubmit_Value(Option);
        return std::string();
    }
    std::string Type = TypeOf(Control);
    if ((Type == "checkbox" || Type == "radio") && !Html_HasAttribute(Control, "value"))
        return "on";
    return Html_Attribute(Control, "value");
}

// When no URL can be made, Out.Url is left empty and the other members keep what they held, so the
// caller must look at the result first.
HRESULT FormSubmit_Build(xmlNodePtr Form, xmlNodePtr Submitter, const std::u16string& PageUrl, FormSubmission& Out)
{
    std::string Action = Html_Attribute(Form, "action");
    Out.Url = Action.empty() ? PageUrl : Browser_ResolveUrl(PageUrl, Win32_Widen(Action));
    if (Out.Url.empty())
        return INET_E_INVALID_URL;
    // A missing or unknown method counts as GET. Both special encodings below ask for POST, so a
    // GET form's enctype has no effect.
    Out.Method = Browser_Lower(Html_Attribute(Form, "method")) == "post" ? "POST" : "GET";
    std::string Type = Browser_Lower(Html_Attribute(Form, "enctype"));
    std::vector<Field> All = Fields(Form, Submitter);
    Out.Body.clear();
    Out.Headers.clear();
    if (Out.Method == "POST" && Type == "multipart/form-data") {
        std::string Mark = Boundary();
        for (const Field& F : All) {
            Out.Body += "--" + Mark + "\r\nContent-Disposition: form-data; name=\"" + Quoted(F.Name) + "\"";
            if (F.IsFile)
                Out.Body += "; filename=\"" + Quoted(F.FileName) + "\"\r\nContent-Type: application/octet-stream";
            // The blank line ends the part's headers, and the closing CRLF belongs to the next
            // delimiter, not to the content. File bytes bypass CrLf, which would alter binary
            // data.
            Out.Body += "\r\n\r\n" + (F.IsFile ? F.Content : CrLf(F.Value)) + "\r\n";
        }
        Out.Body += "--" + Mark + "--\r\n";
        Out.Headers = "Content-Type: multipart/form-data; boundary=" + Mark + "\r\n";
    } else if (Out.Method == "POST" && Type == "text/plain") {
        for (const Field& F : All)
            Out.Body += F.Name + "=" + (F.IsFile ? F.FileName : CrLf(F.Value)) + "\r\n";
        Out.Headers = "Content-Type: text/plain\r\n";
    } else {
        // Serves GET, and POST with a missing or other enctype. After one pair Body holds at least
        // "=", so its emptiness marks the first pair. Line breaks are made CRLF before escaping
        // and come out as %0D%0A; q with "a b&c" gives q=a+b%26c.
        for (const Field& F : All)
            Out.Body += (Out.Body.empty() ? "" : "&") + UrlEncode(CrLf(F.Name)) + "=" +
                        UrlEncode(F.IsFile ? F.FileName : CrLf(F.Value));
        if (Out.Method == "POST") {
            Out.Headers = "Content-Type: application/x-www-form-urlencoded\r\n";
        } else {
            // The action's own query and fragment give way to the fields: "/p?x=1#t" with q=a
            // becomes "/p?q=a". Without either mark find_first_of returns npos and substr keeps
            // the whole URL.
            std::u16string Url = Out.Url.substr(0, Out.Url.find_first_of(u"?#"));
            Out.Url = Url + u"?" + Win32_Widen(Out.Body);
            Out.Body.clear();
        }
    }
    return S_OK;
}
