// The link collection of compound HTML uploads.
#include "items/htmllinks.h"

#include "items/enumobj.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/textstream.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// A null item, a failed getter and a null string all give an empty text, so callers need only test
// for empty.
std::u16string TextOf(IItemObj* item, HRESULT (IItemObj::*getter)(BSTR*))
{
    LvBstr Text;
    std::u16string Result;
    if (item != NULL && SUCCEEDED((item->*getter)(Text.Put())) && Text.Get() != NULL)
        Result.assign(Text.Get(), SysStringLen(Text.Get()));
    return Result;
}

// Folds A to Z only and maps one character to one, so an offset found in a lowered text is also
// valid in the original; PartMatches depends on that.
char16_t LowerWide(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

std::u16string LowerText(std::u16string text)
{
    for (char16_t& c : text)
        c = LowerWide(c);
    return text;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return LowerText(a) == LowerText(b); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string Widened(const std::string& narrow)
{
    WString Text;
    if (!narrow.empty() && Text.AssignAnsi(narrow.c_str()) < 0)
        return {};
    return Text.GetText() != NULL ? std::u16string(Text.GetText()) : std::u16string();
}

std::string Narrowed(const WCHAR* wide)
{
    WString Text;
    Text.Assign(wide);
    const char* Narrow = Text.GetNarrow();
    return Narrow != NULL ? std::string(Narrow) : std::string();
}

// The part the URL names, given the compound container's Name and
// validated file name.
bool PartMatches(const std::u16string& url, const std::u16string& partName, const std::u16string& container,
                 const std::u16string& containerFile)
{
    if (EqualNoCase(partName, url))
        return true;
    // Inside a named container, only parts whose name begins with the container's name can match.
    if (!container.empty() &&
        (partName.size() < container.size() || !EqualNoCase(partName.substr(0, container.size()), container)))
        return false;
    // Without a container file name there is nothing to find in the URL.
    std::u16string Lower = LowerText(containerFile);
    if (Lower.empty())
        return false;
    size_t At = LowerText(url).find(Lower);
    if (At == std::u16string::npos)
        return false;
    // The + 1 skips the separator after the file name. With container "C:\page", file name
    // "page_files", URL "page_files/img.gif" and part "C:\page\img.gif", At is 0 and RestAt 11, so
    // Rest is "img.gif"; Tail starts at 7, moves past the backslash to 8 and is "img.gif" too. A
    // URL that ends with the file name leaves Rest empty.
    size_t RestAt = At + Lower.size() + 1;
    std::u16string Rest = RestAt <= url.size() ? url.substr(RestAt) : std::u16string();
    std::u16string Tail;
    if (container.empty()) {
        size_t Last = partName.find_last_of(u"\\/");
        // Without a container name, only the last segment of the part's name is compared.
        Tail = Last == std::u16string::npos ? partName : partName.substr(Last + 1);
    } else {
        size_t From = container.size();
        if (From < partName.size() && IsSeparator(partName[From]))
            ++From;
        Tail = partName.substr(std::min(From, partName.size()));
    }
    return EqualNoCase(Rest, Tail);
}

HRESULT StreamSize(IStream* stream, size_t* size)
{
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    STATSTG Stat{};
    HRESULT Hr = stream->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    *size = (size_t)Stat.cbSize.QuadPart;
    return S_OK;
}

}  // namespace

HRESULT LvMatchHtmlLink(CItemObj* item, CEnumObj* parts, HtmlElement& element)
{
    if (element.LinkValue.empty())
        return S_OK;
    if (element.Row != nullptr && element.Row->RequiredType != nullptr) {
        std::string Type = element.TypeValue;
        // Only the element's type is lowered, so a RequiredType has to be in lower case to match.
        for (char& c : Type)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (Type != element.Row->RequiredType)
            return S_OK;
    }
    if (parts == NULL)
        return E_UNEXPECTED;
    // Room for the whole link and a terminator, as unescaping turns "%20" into one character and
    // does not lengthen the text.
    std::vector<char> Unescaped(element.LinkValue.size() + 1);
    int Count = LvUnescapeUrl(element.LinkValue.c_str(), Unescaped.data(), (int)Unescaped.size());
    std::u16string Url = Widened(std::string(Unescaped.data(), Count > 0 ? (size_t)Count : 0));

    CItemObj* Container = item->m_compoundContainer;
    // An item without a container gives two empty texts here, and then only a part's full name can
    // match the URL.
    std::u16string ContainerName = TextOf(Container, &IItemObj::get_Name);
    std::u16string ContainerFile = TextOf(Container, &IItemObj::get_ValidatedFileName);
    // The link as it stands in the page.
    std::u16string AsWritten;
    if (element.PageStart != nullptr)
        AsWritten = Widened(std::string(element.PageStart + element.LinkPosition, element.LinkLength));

    for (CItemObj* Part = parts->FirstLive(); Part != NULL; Part = parts->NextLive(Part)) {
        if (!PartMatches(Url, TextOf(Part, &IItemObj::get_Name), ContainerName, ContainerFile))
            continue;
        LvBstr Reference;
        if (SUCCEEDED(Part->BuildLinkedFilePath(Reference.Put(), AsWritten.c_str())) && Reference.Get() != NULL) {
            element.Replacement = Narrowed(Reference.Get());
            element.Replaced = true;
        }
        // The first matching part settles the link. If it could build no reference, Replaced is
        // not set and the link stays as written.
        break;
    }
    return S_OK;
}

HRESULT LvCollectHtmlLinks(CItemObj* item, CEnumObj* parts, LONG* status)
{
    LONG Ignored = 0;
    if (status == NULL)
        status = &Ignored;
    *status = 0;
    if (parts == NULL || parts->FirstLive() == NULL)
        return S_OK;
    if (!EqualNoCase(TextOf(item, &IItemObj::get_MimeType), u"text/html"))
        return S_OK;

    HRESULT Hr = S_OK;
    // Turns a failure into S_FALSE with the HRESULT as status, unless a status is already set.
    // E_OUTOFMEMORY passes through unchanged.
    auto Result = [&](HRESULT hr) -> HRESULT {
        if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
            return hr;
        if (*status == 0)
            *status = (LONG)hr;
        return S_FALSE;
    };

    LvComPtr<IStream> Copy;
    {
        LvComPtr<IStream> Content;
        std::u16string File;
        Hr = item->OpenContent(Content.Put(), File);
        if (SUCCEEDED(Hr))
            Hr = LvTextStreamToAnsi(Content.Get(), Copy.Put(), TRUE);
    }
    if (FAILED(Hr) || !Copy) {
        *status = HtmlLinksNotCopied;
        return S_FALSE;
    }
    HGLOBAL Memory = NULL;
    // The size comes from the stream because the memory block behind it may be larger than the
    // text.
    size_t Length = 0;
    Hr = GetHGlobalFromStream(Copy.Get(), &Memory);
    if (SUCCEEDED(Hr))
        Hr = StreamSize(Copy.Get(), &Length);
    // Page points into the copy's memory, so Copy has to live and the block stay locked while the
    // scan and the matching use it. Each way out from here on must unlock it.
    const char* Page = SUCCEEDED(Hr) ? static_cast<const char*>(GlobalLock(Memory)) : nullptr;
    if (Page == nullptr) {
        *status = HtmlLinksNotCopied;
        return S_FALSE;
    }

    std::unique_ptr<HtmlElementCollection> Elements;
    HRESULT MatchHr = S_OK;
    {
        std::unique_ptr<HtmlElement> Root = HtmlRootElement(Page, Length);
        if (!Root) {
            GlobalUnlock(Memory);
            return E_OUTOFMEMORY;
        }
        Root->Owner = item;
        // Each element is matched during the scan. A failure does not stop it; the first one is
        // kept in MatchHr and reported at the end.
        Elements = HtmlScan(*Root, [&](HtmlElement& element) {
            HRESULT ElementHr = LvMatchHtmlLink(item, parts, element);
            if (FAILED(ElementHr) && SUCCEEDED(MatchHr))
                MatchHr = ElementHr;
        });
    }
    if (!Elements) {
        GlobalUnlock(Memory);
        return S_OK;
    }
    // Puts the elements in page order, which the backward walk below needs.
    std::stable_sort(Elements->Elements.begin(), Elements->Elements.end(),
                     [](const std::unique_ptr<HtmlElement>& a, const std::unique_ptr<HtmlElement>& b) {
                         return a->ElementPosition < b->ElementPosition;
                     });
    std::string Text;
    bool AnyReplaced = false;
    // Running out of memory is caught here so that the unlock below still happens.
    try {
        Text.assign(Page, Length);
        // Replacing from the end keeps the earlier offsets valid. With 5-character links at 10 and
        // 40, a 12-character replacement made at 10 first would move the second link to 47.
        for (auto At = Elements->Elements.rbegin(); At != Elements->Elements.rend(); ++At) {
            const HtmlElement& Element = **At;
            if (!Element.Replaced)
                continue;
            // A link reaching past the text abandons the rewrite; the item keeps its content, even
            // if later links were already replaced in Text.
            if (Element.LinkPosition + Element.LinkLength > Text.size()) {
                *status = HtmlLinksNotReplaced;
                break;
            }
            Text.replace(Element.LinkPosition, Element.LinkLength, Element.Replacement);
            AnyReplaced = true;
        }
    } catch (const std::bad_alloc&) {
        *status = HtmlLinksNotReplaced;
    }
    GlobalUnlock(Memory);
    Copy.Reset();
    if (*status == HtmlLinksNotReplaced)
        return S_FALSE;
    // With nothing replaced the item's content is not touched, and only a matching failure is left
    // to report.
    if (!AnyReplaced)
        return Result(MatchHr);

    LvComPtr<IStream> Rewritten;
    if (FAILED(CreateStreamOnHGlobal(NULL, TRUE, Rewritten.Put())) || !Rewritten) {
        *status = HtmlLinksNoStream;
        return S_FALSE;
    }
    ULONG Written = 0;
    Hr = Rewritten->Write(Text.data(), (ULONG)Text.size(), &Written);
    // A short write counts as a failure, so a truncated page never reaches the item.
    if (FAILED(Hr) || Written != Text.size()) {
        *status = HtmlLinksNotWritten;
        return S_FALSE;
    }
    LARGE_INTEGER Zero{};
    // Writing left the position at the end; a reader starting there would find no text.
    Rewritten->Seek(Zero, STREAM_SEEK_SET, NULL);
    // Lent to the item, which takes its own reference if it keeps it.
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_UNKNOWN;
    // No reference is added for the variant, so it must not be cleared with VariantClear, which
    // would release one too many.
    Value.punkVal = Rewritten.Get();
    Hr = item->put_Contents(Value);
    Rewritten.Reset();
    if (FAILED(Hr))
        return Result(Hr);
    *status = 0;
    // The new content is in place, yet an earlier matching failure still turns the answer into
    // S_FALSE, or E_OUTOFMEMORY.
    return Result(MatchHr);
}
