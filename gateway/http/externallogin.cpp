/*
 * Decides whether external login is switched on for the machine and whether a reply's HTML body is
 * the self-posting SiteMinder form. The switch comes from two registry values. For a body,
 * IsSiteMinderLoginForm copies the bytes into an HtmlFormScan, FindForm picks one form and stores
 * its inner text, and Inputs collects the fields from that text, so FindForm has to succeed before
 * Inputs is called. The scan rests on plain substring searches, not on a document tree.
 */
#include "gateway/http/externallogin.h"

#include "gateway/http/contentdata.h"

#include "support/regkey.h"

#include <algorithm>
#include <new>

namespace {

const WCHAR DriverParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR SiteMinderKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway\\SM";
constexpr LONG SwitchOff = -1;
constexpr DWORD ExternalAuthOn = 0x1;

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; });
    return text;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; });
    return text;
}

BOOL SameNoCase(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

}  // namespace

LONG ExternalLoginSwitch_Read()
{
    DWORD Options = RegistryKey(HKEY_LOCAL_MACHINE, DriverParametersKey).QueryDword(u"ExternalAuthOptions", 0);
    if (!(Options & ExternalAuthOn))
        return SwitchOff;
    // The added bit keeps an enabled switch non-zero even when SmOptionFlags is missing: 0 | 0x1
    // gives 1.
    return (LONG)(RegistryKey(HKEY_LOCAL_MACHINE, SiteMinderKey).QueryDword(u"SmOptionFlags", 0) | ExternalAuthOn);
}

BOOL IsExternalLoginEnabled(const CClientRequest* request)
{
    // Computed without a lock: a second computation gives the same value.
    static LONG Switch = ExternalLoginSwitch_Read();
    return request != NULL && Switch != SwitchOff;
}

size_t HtmlFormScan::Find(const std::string& text, const char* pattern, size_t from)
{
    if (from > text.size())
        return std::string::npos;
    size_t At = text.find(pattern, from);
    if (At == std::string::npos)
        At = text.find(Upper(pattern), from);
    // Lower keeps the length, so an offset found in the copy is valid in the text itself. Patterns
    // have to be passed in lower case to match here; this last search is the one that finds a
    // mixed spelling such as "<Form ".
    if (At == std::string::npos)
        At = Lower(text).find(pattern, from);
    return At;
}

// For the tag text name = "AUTOSUBMIT" the scan skips the blank, requires '=', skips the next
// blank and takes the text between the quotes. An attribute without '=' counts as missing and
// leaves value empty.
BOOL HtmlFormScan::AttributeValue(const std::string& tag, const char* name, std::string& value)
{
    value.clear();
    size_t At = Find(tag, name, 0);
    if (At == std::string::npos)
        return FALSE;
    size_t Pos = At + strlen(name);
    while (Pos < tag.size() && (unsigned char)tag[Pos] <= ' ')
        Pos++;
    if (Pos >= tag.size() || tag[Pos] != '=')
        return FALSE;
    Pos++;
    while (Pos < tag.size() && (unsigned char)tag[Pos] <= ' ')
        Pos++;
    if (Pos < tag.size() && (tag[Pos] == '"' || tag[Pos] == '\'')) {
        size_t End = tag.find(tag[Pos], Pos + 1);
        value = tag.substr(Pos + 1, End == std::string::npos ? std::string::npos : End - Pos - 1);
        return TRUE;
    }
    // An unquoted value ends at the first blank or control character; it may be empty while the
    // result is still TRUE.
    size_t End = Pos;
    while (End < tag.size() && (unsigned char)tag[End] > ' ')
        End++;
    value = tag.substr(Pos, End - Pos);
    return TRUE;
}

BOOL HtmlFormScan::FindForm(const char* wantedName)
{
    for (size_t From = 0;;) {
        size_t Start = Find(m_body, "<form ", From);
        if (Start == std::string::npos)
            return FALSE;
        size_t Close = Find(m_body, "</form>", Start);
        if (Close == std::string::npos)
            return FALSE;
        size_t TagStart = Start + strlen("<form ");
        size_t TagEnd = m_body.find('>', TagStart);
        if (TagEnd == std::string::npos)
            return FALSE;
        std::string Tag = m_body.substr(TagStart, TagEnd - TagStart);
        std::string Name;
        // TagEnd < Close keeps the length below from wrapping round when the first '>' lies beyond
        // the start of "</form>".
        if (AttributeValue(Tag, "name", Name) && SameNoCase(Name, wantedName) && TagEnd < Close) {
            m_formTag = Tag;
            m_inner = m_body.substr(TagEnd + 1, Close - TagEnd - 1);
            return TRUE;
        }
        From = Close + strlen("</form>");
    }
}

const CppObjList<HtmlInputElement>& HtmlFormScan::Inputs()
{
    if (m_collected)
        return m_inputs;
    // Set before the scan, so a list that comes out empty is not collected again, and a later
    // FindForm does not refresh it.
    m_collected = TRUE;
    for (size_t Open = m_inner.find('<'); Open != std::string::npos; Open = m_inner.find('<', Open + 1)) {
        size_t End = m_inner.find('>', Open);
        if (End == std::string::npos)
            break;
        std::string Tag = m_inner.substr(Open + 1, End - Open - 1);
        // The blank is part of the match, so a tag such as "<inputs>" is passed over.
        if (Tag.size() < 6 || !SameNoCase(Tag.substr(0, 6), "INPUT "))
            continue;
        Tag.erase(0, 6);
        auto* Element = new (std::nothrow) HtmlInputElement;
        if (Element == NULL)
            break;
        AttributeValue(Tag, "type", Element->type);
        AttributeValue(Tag, "class", Element->class_);
        AttributeValue(Tag, "name", Element->name);
        Element->hasValue = AttributeValue(Tag, "value", Element->value);
        BOOL Kept = SameNoCase(Element->type, "TEXT") || SameNoCase(Element->type, "PASSWORD") ||
                    (SameNoCase(Element->type, "HIDDEN") && Element->hasValue);
        // The element belongs to this method until Add accepts it, so it is deleted when it is not
        // wanted or could not be added.
        if (!Kept || FAILED(m_inputs.Add(Element)))
            delete Element;
    }
    return m_inputs;
}

BOOL IsSiteMinderLoginForm(CHttpContentData* answer)
{
    if (answer == NULL)
        return FALSE;
    ULONGLONG Size = answer->GetSize();
    HGLOBAL Block = NULL;
    if (Size >= 0x100000000ull || FAILED(answer->GetGlobalMemory(&Block)) || Block == NULL)
        return FALSE;
    const char* Bytes = (const char*)GlobalLock(Block);
    if (Bytes == NULL) {
        GlobalFree(Block);
        return FALSE;
    }
    // The block's size and the stated content size may differ, so the smaller one bounds the read.
    // The scan copies the bytes, which is why the block can be released before the search begins.
    HtmlFormScan Scan(Bytes, std::min<SIZE_T>((SIZE_T)Size, GlobalSize(Block)));
    GlobalUnlock(Block);
    GlobalFree(Block);
    if (!Scan.FindForm("AUTOSUBMIT"))
        return FALSE;
    const CppObjList<HtmlInputElement>& Inputs = Scan.Inputs();
    for (int i = 0; i < Inputs.GetCapacity(); i++) {
        HtmlInputElement* Element = NULL;
        if (Inputs.GetAt(i, &Element) == S_OK && SameNoCase(Element->name, "SMPostPreserve"))
            return TRUE;
    }
    return FALSE;
}
