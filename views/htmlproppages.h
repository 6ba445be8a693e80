// The property view's HTML pages: one text property of an item, as HTML
// or as preformatted text, and a preview of an item's content (the
// document itself, a server representation, the start of a text file, or
// a mail message laid out through its formatting file).
#pragma once

#include "views/htmltabpage.h"

#include "support/narrowstring.h"

class HTMLTabPageLvProp : public HTMLTabPage {
public:
    using HTMLTabPage::HTMLTabPage;

    HRESULT ShowItem(IItemObj* item) override;
};

class HTMLTabPageLvContents : public HTMLTabPageLvProp {
public:
    using HTMLTabPageLvProp::HTMLTabPageLvProp;

    void OnSelect() override;
    HRESULT ShowItem(IItemObj* item) override;
    void Refresh() override;
    // A jump within the address shown stays; any other link opens outside.
    BOOL OpensOutside(const WCHAR* url) override;
    void OnDocumentReady() override {}

    // The server's address of the document (servers of 3.0 and later).
    HRESULT BuildDocumentUrl(IItemObj* item, AStringW& url);
    // The item's "GetRepr" address of the kind ("html", "pdf", "thumb").
    HRESULT BuildRepresentationUrl(const WCHAR* kind, IItemObj* item, AStringW& url);
    // S_OK when an in-process viewer of the content type is installed.
    HRESULT HasInprocHandler(const WCHAR* contentType);
    // The start of the item's content as text, with a note of what is left.
    HRESULT LoadTextContent(IItemObj* item, AString& text);
    // The map's session cookies to the browser, for the server's own site.
    void UpdateBrowserCookies(IServer* server);

    const WCHAR* PendingUrl() { return m_pendingUrl.GetWide(); }
    const WCHAR* ShownUrl() { return m_shownUrl.GetWide(); }

private:
    // The mail message laid out through the formatting file of its type.
    void ShowMailMessage(IItemObj* item);
    // The preview when there is no address: the text and a blank page.
    void ShowNoPreview(UINT textId);
    void NavigatePending();

    AStringW m_pendingUrl;
    AStringW m_shownUrl;
};

// Whether the value matches an entry of the ";"-separated list: an entry
// without "*" is equal to it; one with "*" and the value, split at
// blanks, have as many parts, each equal without regard to case or "*".
bool ListMatches(const WCHAR* list, const WCHAR* value);
