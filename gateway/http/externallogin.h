// A server behind a SiteMinder agent may answer with a page that posts
// the login form back by itself; the client recognises it in a 200 HTML
// reply and turns the request into an external login instead of handing
// the page to the caller.
#pragma once

#include "support/objlist.h"
#include "win32/win32.h"

#include <string>

class CClientRequest;
class CHttpContentData;

// The machine's switch: with bit 0x1 of the driver's ExternalAuthOptions
// the gateway's SmOptionFlags with bit 0x1 set, otherwise -1 (off).
LONG ExternalLoginSwitch_Read();
// Whether the switch (read once per process) is on; FALSE without a request.
BOOL IsExternalLoginEnabled(const CClientRequest* request);

struct HtmlInputElement {
    std::string type, class_, name, value;
    BOOL hasValue = FALSE;
};

// A form of an HTML page by name, and the input elements it keeps: text
// and password fields, and hidden fields that carry a value.
class HtmlFormScan {
public:
    HtmlFormScan(const char* body, size_t length) : m_body(body, length) {}

    // Finds the form of that name (case ignored) and keeps its opening
    // tag's text and its inner text.
    BOOL FindForm(const char* wantedName);
    // The kept inputs of the found form; collected once.
    const CppObjList<HtmlInputElement>& Inputs();

    const std::string& FormTag() const { return m_formTag; }

    // The pattern as given, else upper-cased, else in a lower-cased copy of
    // the text; npos when absent.
    static size_t Find(const std::string& text, const char* pattern, size_t from);
    // The value of a tag's attribute; FALSE when the attribute is missing.
    static BOOL AttributeValue(const std::string& tag, const char* name, std::string& value);

private:
    std::string m_body;
    std::string m_formTag;
    std::string m_inner;
    CppObjList<HtmlInputElement> m_inputs;
    BOOL m_collected = FALSE;
};

// TRUE when the body holds a form named "AUTOSUBMIT" with a kept input
// named "SMPostPreserve" (case ignored). Only the body's own bytes are read.
BOOL IsSiteMinderLoginForm(CHttpContentData* answer);
