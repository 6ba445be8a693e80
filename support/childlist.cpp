/*
 * Reads nested, length-prefixed text into a tree: LvxChildList holds DocVersion elements, these
 * hold DocRendition elements, and those hold DocContElem leaves. Each element's Parse starts at
 * its "<" and reports through consumed how many characters it took; the caller steps on by that
 * number, so a wrong count spoils all that follows. New elements pass to the list through Add, and
 * one that fails to parse or to be added is deleted at once.
 */
#include "support/childlist.h"

#include <new>

using childlist::DocContElem;
using childlist::DocRendition;
using childlist::DocVersion;

namespace {
const WCHAR ListPrefix[] = u"dt1<";
// Compared with "<=", so a list needs at least six characters.
constexpr SIZE_T ShortestList = 5;

// An element's head "<N\COUNT:<LEN:" and the LEN characters after it.
struct ElementHead {
    // One more than the number of children: 1 means none.
    int Count;
    const WCHAR* Content;
    int Length;
    const WCHAR* FirstChild;
};

// The content, when LEN characters stay inside the text and its header's
// ">" follows them.
bool ReadContent(const WCHAR* at, ElementHead& head)
{
    const WCHAR* Colon = wcschr(at, u':');
    if (Colon == NULL)
        return false;
    head.Length = _wtoi(at);
    head.Content = Colon + 1;
    // The wcsnlen test comes first, as it proves that the text doesn't end before Content[Length],
    // which is read next.
    return head.Length >= 0 && wcsnlen(head.Content, (SIZE_T)head.Length) == (SIZE_T)head.Length &&
           head.Content[head.Length] == u'>';
}

bool ReadHead(const WCHAR* text, ElementHead& head)
{
    if (text[0] != u'<')
        return false;
    const WCHAR* Slash = wcschr(text, u'\\');
    if (Slash == NULL)
        return false;
    const WCHAR* Colon = wcschr(Slash, u':');
    if (Colon == NULL || Colon[1] != u'<')
        return false;
    head.Count = _wtoi(Slash + 1);
    if (!ReadContent(Colon + 2, head))
        return false;
    head.FirstChild = head.Content + head.Length + 1;
    return true;
}

// The next backslash inside [from, end).
const WCHAR* Separator(const WCHAR* from, const WCHAR* end)
{
    // Bounded by end, because a plain search for a backslash would run on into the children.
    for (const WCHAR* P = from; P < end; P++)
        if (*P == u'\\')
            return P;
    return NULL;
}

// COUNT - 1 children after the head, then the closing ">".
template <typename List, typename Child> HRESULT ParseChildren(List& list, const WCHAR* text, const ElementHead& head,
                                                               int* consumed)
{
    const WCHAR* P = head.FirstChild;
    for (int i = 1; i < head.Count; i++) {
        Child* Element = new (std::nothrow) Child();
        if (Element == NULL)
            return E_OUTOFMEMORY;
        int Taken = 0;
        if (Element->Parse(P, &Taken) != S_OK) {
            delete Element;
            return E_FAIL;
        }
        if (FAILED(list.Add(Element))) {
            delete Element;
            return E_OUTOFMEMORY;
        }
        P += Taken;
    }
    // The ">" has to follow the last child directly. It is counted in consumed, so the next
    // sibling starts right after it.
    if (*P != u'>')
        return E_INVALIDARG;
    *consumed = (int)(P - text) + 1;
    return S_OK;
}
}

HRESULT DocContElem::Parse(const WCHAR* text, int* consumed)
{
    ElementHead Head;
    // A leaf has no count, just "<LEN:text>". For "<3:abc>" the content starts at offset 3, and
    // consumed becomes 3 + 3 + 1 = 7.
    if (text[0] != u'<' || !ReadContent(text + 1, Head))
        return E_INVALIDARG;
    if (!Text.AssignCount(Head.Content, Head.Length))
        return E_OUTOFMEMORY;
    *consumed = (int)(Head.Content + Head.Length - text) + 1;
    return S_OK;
}

HRESULT DocRendition::Parse(const WCHAR* text, int* consumed)
{
    ElementHead Head;
    if (!ReadHead(text, Head))
        return E_INVALIDARG;
    const WCHAR* End = Head.Content + Head.Length;
    // Three separators make four fields, and further backslashes stay in the last: "a\2\b\c\d"
    // gives First "a", Number 2, Second "b" and Rest "c\d".
    const WCHAR* S1 = Separator(Head.Content, End);
    const WCHAR* S2 = S1 != NULL ? Separator(S1 + 1, End) : NULL;
    const WCHAR* S3 = S2 != NULL ? Separator(S2 + 1, End) : NULL;
    if (S3 == NULL)
        return E_INVALIDARG;
    if (!First.AssignCount(Head.Content, (int)(S1 - Head.Content)) || !Second.AssignCount(S2 + 1, (int)(S3 - S2 - 1)) ||
        !Rest.AssignCount(S3 + 1, (int)(End - S3 - 1)))
        return E_OUTOFMEMORY;
    Number = _wtoi(S1 + 1);
    return ParseChildren<DocRendition, DocContElem>(*this, text, Head, consumed);
}

HRESULT DocVersion::Parse(const WCHAR* text, int* consumed)
{
    ElementHead Head;
    if (!ReadHead(text, Head))
        return E_INVALIDARG;
    const WCHAR* Slash = Separator(Head.Content, Head.Content + Head.Length);
    if (Slash == NULL)
        return E_INVALIDARG;
    if (!Name.AssignCount(Head.Content, (int)(Slash - Head.Content)))
        return E_OUTOFMEMORY;
    // _wtoi stops at the first character that is no digit, here at the latest the ">" that
    // ReadContent found after the content.
    Number = _wtoi(Slash + 1);
    return ParseChildren<DocVersion, DocRendition>(*this, text, Head, consumed);
}

HRESULT LvxChildList::Parse(const WCHAR* text)
{
    SIZE_T Length = text != NULL ? wcslen(text) : 0;
    if (Length <= ShortestList || wcsncmp(text, ListPrefix, 4) != 0 || text[Length - 1] != u'>')
        return E_INVALIDARG;
    const WCHAR* Slash = wcschr(text, u'\\');
    const WCHAR* Colon = Slash != NULL ? wcschr(Slash, u':') : NULL;
    if (Colon == NULL)
        return E_INVALIDARG;
    // Here the count is the number of versions itself, so the loop starts at 0 and not at 1 as in
    // ParseChildren.
    int Count = _wtoi(Slash + 1);
    const WCHAR* P = Colon + 1;
    for (int i = 0; i < Count; i++) {
        DocVersion* Version = new (std::nothrow) DocVersion();
        if (Version == NULL)
            return E_OUTOFMEMORY;
        int Taken = 0;
        // Versions added before a failure stay in the list; only the current one is deleted.
        if (Version->Parse(P, &Taken) != S_OK || FAILED(Add(Version))) {
            delete Version;
            return E_FAIL;
        }
        P += Taken;
    }
    return S_OK;
}
