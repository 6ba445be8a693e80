// Editing of a page: the caret lives in one text node at a byte offset of
// its UTF-8 text, the selection runs from the anchor to the caret in that
// node. A format wraps the selection in an element of its own (b, i, u,
// font, a); without a selection it waits for the text typed next, which
// goes into a new element at the caret.
#include "editing.h"

#include "ole/clipboard.h"

#include "win32/win32int.h"

#include <algorithm>
#include <tuple>

namespace {

constexpr int DefaultFontSize = 3;
// Counted in UTF-16 units with the terminator, so the dialog hands over at most 2047 of them.
constexpr int HyperlinkChars = 2048;

// Host goes NULL once the browser shows another page, so an abandoned page refuses edits even
// while objects still hold its tree.
bool Edited(const HtmlTree& Tree) { return Tree.Host != nullptr && Tree.Host->Editing(); }

// Climbs to the topmost ancestor. A linked node ends at the current document, while a detached
// one, or one of a replaced tree, ends somewhere else.
bool InPage(const HtmlTree& Tree, xmlNodePtr Node)
{
    while (Node != nullptr && Node->parent != nullptr)
        Node = Node->parent;
    return Node == (xmlNodePtr)Tree.Doc();
}

std::string ContentOf(xmlNodePtr Text)
{
    // A text node may hold a null content pointer, which counts here as empty text.
    return Text->content != nullptr ? std::string((const char*)Text->content) : std::string();
}

// Meant for text nodes: there libxml2 stores the string as it is, whereas for an element it would
// parse entities and replace the children. The old content is freed, so callers take a copy with
// ContentOf first.
void SetContent(xmlNodePtr Text, const std::string& Value) { xmlNodeSetContent(Text, (const xmlChar*)Value.c_str()); }

// The node belongs to the document but is linked nowhere yet; the caller has to put it in the
// tree.
xmlNodePtr NewText(HtmlTree& Tree, const std::string& Value)
{
    return xmlNewDocText(Tree.Doc(), (const xmlChar*)Value.c_str());
}

// The page's body, made when the page has none.
xmlNodePtr BodyOf(HtmlTree& Tree)
{
    xmlNodePtr Body = Html_FindFirst(Tree.Doc(), "body");
    if (Body != nullptr)
        return Body;
    xmlNodePtr Root = xmlDocGetRootElement(Tree.Doc());
    if (Root == nullptr) {
        Root = xmlNewDocNode(Tree.Doc(), nullptr, (const xmlChar*)"html", nullptr);
        xmlDocSetRootElement(Tree.Doc(), Root);
    }
    return xmlNewChild(Root, nullptr, (const xmlChar*)"body", nullptr);
}

// The caret, at the end of the body's last text when it has none in the
// page (a new text at the body's end when that ends in no text).
HtmlCaret& CaretOf(HtmlTree& Tree)
{
    HtmlCaret& Caret = Tree.Caret;
    // The caret outlives changes made to the page, so each use checks again that its node is still
    // a text and still linked. Functions here go through CaretOf rather than Tree.Caret when they
    // are about to edit.
    if (Caret.Text != nullptr && Caret.Text->type == XML_TEXT_NODE && InPage(Tree, Caret.Text))
        return Caret;
    // Starting afresh also drops the marks that waited for typed text at the lost place.
    Caret = HtmlCaret();
    xmlNodePtr Body = BodyOf(Tree);
    xmlNodePtr Last = Body->last;
    // Follows last children down to the deepest one. With "<p>ab</p>" at the body's end this
    // reaches "ab" and the caret gets offset 2; with a final "<br>" it stops at that childless
    // element, and an empty text is added to the body after it.
    while (Last != nullptr && Last->type == XML_ELEMENT_NODE && Last->last != nullptr)
        Last = Last->last;
    if (Last == nullptr || Last->type != XML_TEXT_NODE)
        Last = xmlAddChild(Body, NewText(Tree, ""));
    Caret.Text = Last;
    Caret.Offset = Caret.Anchor = ContentOf(Last).size();
    return Caret;
}

// The caret may stand before or after the anchor, depending on which way the selection was made,
// so ranges are taken through these two.
size_t SelectionStart(const HtmlCaret& Caret) { return std::min(Caret.Offset, Caret.Anchor); }
size_t SelectionEnd(const HtmlCaret& Caret) { return std::max(Caret.Offset, Caret.Anchor); }

// Byte offsets one character before and after, in UTF-8.
size_t Before(const std::string& Text, size_t At)
{
    if (At == 0)
        return 0;
    // Bytes of the form 10xxxxxx continue a character, so stepping goes on until a byte that
    // begins one. In "aé" (61 C3 A9) Before from 3 passes A9 at 2 and stops at 1.
    do
        At--;
    while (At > 0 && ((unsigned char)Text[At] & 0xC0) == 0x80);
    return At;
}

size_t After(const std::string& Text, size_t At)
{
    if (At >= Text.size())
        return Text.size();
    // The counterpart of Before: from 1 in "aé" it passes A9 at 2 and ends at 3, the text's size.
    do
        At++;
    while (At < Text.size() && ((unsigned char)Text[At] & 0xC0) == 0x80);
    return At;
}

// From must not exceed To or the text's size. Caret and anchor both land on From, so no selection
// is left pointing past the shortened text; an empty range just collapses the selection.
void DeleteRange(HtmlCaret& Caret, size_t From, size_t To)
{
    std::string Text = ContentOf(Caret.Text);
    SetContent(Caret.Text, Text.erase(From, To - From));
    Caret.Offset = Caret.Anchor = From;
}

// The result tells Backspace and Delete whether a selection was removed, in which case they take
// no further character.
bool DeleteSelection(HtmlCaret& Caret)
{
    if (Caret.Offset == Caret.Anchor)
        return false;
    DeleteRange(Caret, SelectionStart(Caret), SelectionEnd(Caret));
    return true;
}

xmlNodePtr NewMarkElement(HtmlTree& Tree, const HtmlMark& Mark)
{
    xmlNodePtr Element = xmlNewDocNode(Tree.Doc(), nullptr, (const xmlChar*)Mark.Tag.c_str(), nullptr);
    if (!Mark.Attribute.empty())
        xmlNewProp(Element, (const xmlChar*)Mark.Attribute.c_str(), (const xmlChar*)Mark.Value.c_str());
    return Element;
}

// The caret's node cut at From and To: the middle goes into Outer (whose
// innermost element is Inner) in the node's place, and becomes the
// caret's node, wholly selected.
void PutAround(HtmlTree& Tree, HtmlCaret& Caret, size_t From, size_t To, xmlNodePtr Outer, xmlNodePtr Inner)
{
    // Copied before the node is cut, since the middle and the tail both come from it. "abcdef" cut
    // at 2 and 4 becomes "ab", the element holding "cd", and "ef". With From 0 the original node
    // stays in the tree as an empty text.
    std::string Text = ContentOf(Caret.Text);
    xmlNodePtr Middle = xmlAddChild(Inner, NewText(Tree, Text.substr(From, To - From)));
    SetContent(Caret.Text, Text.substr(0, From));
    // Outer has to be linked first, because the tail is then placed right after it.
    xmlAddNextSibling(Caret.Text, Outer);
    if (To < Text.size())
        xmlAddNextSibling(Outer, NewText(Tree, Text.substr(To)));
    Caret.Text = Middle;
    Caret.Anchor = 0;
    Caret.Offset = To - From;
}

void InsertText(HtmlTree& Tree, const std::string& Value)
{
    HtmlCaret& Caret = CaretOf(Tree);
    // Typed or pasted text replaces the selection. This also makes Offset the single insertion
    // point for both ways below.
    DeleteSelection(Caret);
    if (!Caret.Pending.empty()) {
        // The first waiting mark becomes the outermost element and each later one is nested in the
        // one before: b then i gives "<b><i>".
        xmlNodePtr Outer = NewMarkElement(Tree, Caret.Pending.front()), Inner = Outer;
        for (size_t i = 1; i < Caret.Pending.size(); i++)
            Inner = xmlAddChild(Inner, NewMarkElement(Tree, Caret.Pending[i]));
        Caret.Pending.clear();
        std::string Text = ContentOf(Caret.Text);
        // The new text first goes into the caret's node, and PutAround then cuts exactly that
        // range out again. "X" typed at 2 in "abcd" gives "abXcd", cut at 2 and 3 into "ab", the
        // marked "X", and "cd".
        SetContent(Caret.Text, Text.substr(0, Caret.Offset) + Value + Text.substr(Caret.Offset));
        PutAround(Tree, Caret, Caret.Offset, Caret.Offset + Value.size(), Outer, Inner);
        // PutAround leaves the new text selected; without collapsing that, the next character
        // typed would replace it. The caret stays inside the new element, so further typing keeps
        // the format.
        Caret.Anchor = Caret.Offset;
        return;
    }
    std::string Text = ContentOf(Caret.Text);
    SetContent(Caret.Text, Text.insert(Caret.Offset, Value));
    Caret.Offset += Value.size();
    Caret.Anchor = Caret.Offset;
}

void BreakLine(HtmlTree& Tree)
{
    HtmlCaret& Caret = CaretOf(Tree);
    DeleteSelection(Caret);
    // "abcd" broken at 2 becomes "ab", br, "cd". The br is a sibling of the text, so both halves
    // stay within the same formatting elements, and marks that wait are kept for the new line.
    std::string Text = ContentOf(Caret.Text);
    SetContent(Caret.Text, Text.substr(0, Caret.Offset));
    xmlNodePtr Break = xmlNewDocNode(Tree.Doc(), nullptr, (const xmlChar*)"br", nullptr);
    xmlAddNextSibling(Caret.Text, Break);
    // The returned node is kept, not the one passed in, because libxml2 may merge neighbouring
    // texts and free the new one. A merged text begins with the moved part, so offset 0 is right
    // either way.
    Caret.Text = xmlAddNextSibling(Break, NewText(Tree, Text.substr(Caret.Offset)));
    Caret.Offset = Caret.Anchor = 0;
}

// The selection put in the mark's element; without a selection the text
// typed next is (a second time the same mark waits no more).
void Mark(HtmlTree& Tree, const HtmlMark& Wanted)
{
    HtmlCaret& Caret = CaretOf(Tree);
    // A selection is wrapped at once and stays selected, so several formats can be applied to it
    // one after the other.
    if (Caret.Offset != Caret.Anchor) {
        xmlNodePtr Element = NewMarkElement(Tree, Wanted);
        PutAround(Tree, Caret, SelectionStart(Caret), SelectionEnd(Caret), Element, Element);
        return;
    }
    // At the end of the mark's own element the text typed next goes after it.
    xmlNodePtr Parent = Caret.Text->parent;
    // With "<b>ab</b>" and the caret after "ab", asking for b again moves the caret to the text
    // following the element, which ends the bold. Marks already waiting rule this out, as they are
    // settled below.
    if (Caret.Pending.empty() && Parent != nullptr && Html_IsElement(Parent, Wanted.Tag.c_str()) &&
        (Wanted.Attribute.empty() || Html_HasAttribute(Parent, Wanted.Attribute.c_str())) &&
        Caret.Text == Parent->last && Caret.Offset == ContentOf(Caret.Text).size()) {
        xmlNodePtr Next = Parent->next;
        if (Next == nullptr || Next->type != XML_TEXT_NODE)
            Next = xmlAddNextSibling(Parent, NewText(Tree, ""));
        Caret.Text = Next;
        Caret.Offset = Caret.Anchor = 0;
        return;
    }
    // Tag and attribute together identify a mark, so a font size and a font color can wait side by
    // side.
    auto Same = std::find_if(Caret.Pending.begin(), Caret.Pending.end(), [&](const HtmlMark& M) {
        return M.Tag == Wanted.Tag && M.Attribute == Wanted.Attribute;
    });
    // Worked out before erase makes Same invalid. Size 5 after a waiting size 4 replaces it; size
    // 5 once more removes it and leaves no size waiting.
    bool Toggle = Same != Caret.Pending.end() && Same->Value == Wanted.Value;
    if (Same != Caret.Pending.end())
        Caret.Pending.erase(Same);
    if (!Toggle)
        Caret.Pending.push_back(Wanted);
}

std::string SelectedText(HtmlTree& Tree)
{
    HtmlCaret& Caret = CaretOf(Tree);
    return ContentOf(Caret.Text).substr(SelectionStart(Caret), SelectionEnd(Caret) - SelectionStart(Caret));
}

// The caret's font size: of the nearest font element that sets one.
int FontSize(HtmlTree& Tree)
{
    HtmlCaret& Caret = CaretOf(Tree);
    // A waiting size comes first, as it is what the next typed text will get; after that the
    // nearest enclosing element decides.
    for (const HtmlMark& Pending : Caret.Pending)
        if (Pending.Tag == "font" && Pending.Attribute == "size")
            return atoi(Pending.Value.c_str());
    for (xmlNodePtr Node = Caret.Text->parent; Node != nullptr; Node = Node->parent)
        if (Html_IsElement(Node, "font") && Html_HasAttribute(Node, "size"))
            return atoi(Html_Attribute(Node, "size").c_str());
    return DefaultFontSize;
}

std::string Narrow(const std::u16string& Text)
{
    // Three bytes for each UTF-16 unit are enough: a single unit needs at most three, and a
    // surrogate pair needs four for its two units. The resize then cuts the buffer to what was
    // written.
    std::string Out(Text.size() * 3, '\0');
    Out.resize((size_t)WideCharToMultiByte(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), (int)Out.size(),
                                           NULL, NULL));
    return Out;
}

std::u16string Wide(const std::string& Text)
{
    // UTF-8 never yields more UTF-16 units than it has bytes, so the byte count is a sufficient
    // size.
    std::u16string Out(Text.size(), u'\0');
    Out.resize((size_t)MultiByteToWideChar(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), (int)Out.size()));
    return Out;
}

bool ClipboardHasText() { return IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(CF_TEXT); }

HGLOBAL GlobalCopy(const void* Bytes, size_t Size)
{
    // Clipboard data has to be in movable global memory. The caller owns the block until
    // SetClipboardData accepts it.
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Size);
    if (Memory != NULL) {
        memcpy(GlobalLock(Memory), Bytes, Size);
        GlobalUnlock(Memory);
    }
    return Memory;
}

// The text as CF_UNICODETEXT and, in the ANSI code page, CF_TEXT.
HRESULT CopyToClipboard(const std::string& Text, HWND Owner)
{
    std::u16string Unicode = Wide(Text);
    std::string Ansi(Unicode.size() * 3 + 1, '\0');
    Ansi.resize((size_t)WideCharToMultiByte(CP_ACP, 0, Unicode.data(), (int)Unicode.size(), Ansi.data(),
                                            (int)Ansi.size(), NULL, NULL));
    if (!OpenClipboard(Owner))
        return CLIPBRD_E_CANT_OPEN;
    EmptyClipboard();
    HRESULT Hr = S_OK;
    // Sizes are in bytes and include the terminator: "ab" takes 6 bytes as CF_UNICODETEXT and 3 as
    // CF_TEXT.
    for (auto [Format, Bytes, Size] : {std::tuple{CF_UNICODETEXT, (const void*)Unicode.c_str(),
                                                  (Unicode.size() + 1) * sizeof(char16_t)},
                                       std::tuple{CF_TEXT, (const void*)Ansi.c_str(), Ansi.size() + 1}}) {
        HGLOBAL Memory = GlobalCopy(Bytes, Size);
        // Once SetClipboardData succeeds the system owns the block, so it is freed here just on
        // failure. A failed format does not stop the other from being tried, but the call still
        // reports the error.
        if (Memory == NULL || SetClipboardData(Format, Memory) == NULL) {
            if (Memory != NULL)
                GlobalFree(Memory);
            Hr = CLIPBRD_E_CANT_SET;
        }
    }
    CloseClipboard();
    return Hr;
}

HRESULT ClipboardText(HWND Owner, std::string& Text)
{
    if (!OpenClipboard(Owner))
        return CLIPBRD_E_CANT_OPEN;
    // Stands when the clipboard offers neither format.
    HRESULT Hr = CLIPBRD_E_BAD_DATA;
    if (HANDLE Unicode = GetClipboardData(CF_UNICODETEXT)) {
        // The handle remains the clipboard's: the text is copied while it is locked and before the
        // clipboard is closed, and the block is not freed.
        Text = Narrow((const char16_t*)GlobalLock(Unicode));
        GlobalUnlock(Unicode);
        Hr = S_OK;
    } else if (HANDLE Ansi = GetClipboardData(CF_TEXT)) {
        Text = (const char*)GlobalLock(Ansi);
        GlobalUnlock(Ansi);
        Hr = S_OK;
    }
    CloseClipboard();
    return Hr;
}

// ---- The hyperlink dialog ----
struct HyperlinkPrompt {
    std::u16string Address;
};

INT_PTR HyperlinkProc(HWND Dialog, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_INITDIALOG) {
        // lParam is the HyperlinkPrompt that AskHyperlink passed in; it is kept with the window
        // for the later IDOK message.
        SetWindowLongPtrW(Dialog, GWLP_USERDATA, lParam);
        return TRUE;
    }
    if (Message != WM_COMMAND || (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL))
        return FALSE;
    if (LOWORD(wParam) == IDOK) {
        auto* Prompt = (HyperlinkPrompt*)GetWindowLongPtrW(Dialog, GWLP_USERDATA);
        WCHAR Address[HyperlinkChars] = {};
        GetDlgItemTextW(Dialog, IDC_HYPERLINK_URL, Address, HyperlinkChars);
        Prompt->Address = Address;
    }
    // The button's id becomes the dialog's result, which AskHyperlink compares with IDOK.
    EndDialog(Dialog, LOWORD(wParam));
    return TRUE;
}

// The address the user gives; false when she cancels.
bool AskHyperlink(HWND Owner, std::u16string& Address)
{
    // The label stands directly before the edit field because its Alt+A mnemonic moves the focus
    // to the next control that can take it.
    const WIN32_DIALOG_ITEM Items[] = {
        {u"Static", u"&Address:", 0xFFFF, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 7, 9, 40, 10},
        {u"Edit", u"http://", IDC_HYPERLINK_URL, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0,
         50, 7, 180, 12},
        {u"Button", u"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 126, 26, 50, 14},
        {u"Button", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 180, 26, 50, 14},
    };
    WIN32_DIALOG_TEMPLATE Template = {};
    Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    Template.Cx = 237;
    Template.Cy = 47;
    Template.Caption = u"Hyperlink";
    Template.FontName = u"MS Shell Dlg";
    Template.FontSize = 8;
    Template.Items = Items;
    Template.ItemCount = sizeof Items / sizeof Items[0];
    HyperlinkPrompt Prompt;
    // The dialog is modal, so Prompt on this stack frame outlives its use by HyperlinkProc.
    if (DialogBoxIndirectParamW(NULL, &Template, Owner, HyperlinkProc, (LPARAM)&Prompt) != IDOK)
        return false;
    Address = Prompt.Address;
    // An address left empty counts as a cancel, and InsertHyperlink then returns S_FALSE without
    // touching the page.
    return !Address.empty();
}

HRESULT InsertHyperlink(HtmlTree& Tree, DWORD Option, const VARIANT* In, HWND Owner)
{
    std::u16string Address;
    // An address from the caller wins over the prompt. Without one, a caller that forbids
    // prompting gets an error instead of a dialog.
    if (In != NULL && In->vt == VT_BSTR && In->bstrVal != NULL)
        Address = In->bstrVal;
    else if (Option == OLECMDEXECOPT_DONTPROMPTUSER)
        return E_INVALIDARG;
    else if (!AskHyperlink(Owner, Address))
        return S_FALSE;
    // Looked up after the dialog, whose message loop may have let the page change.
    HtmlCaret& Caret = CaretOf(Tree);
    std::string Target = Narrow(Address);
    // Without a selection the address is the link's text.
    if (Caret.Offset == Caret.Anchor) {
        // The address is inserted and then selected, so that Mark wraps it like a user's
        // selection: a 10-byte address at offset 2 gives anchor 2 and caret 12.
        std::string Text = ContentOf(Caret.Text);
        SetContent(Caret.Text, Text.insert(Caret.Offset, Target));
        Caret.Anchor = Caret.Offset;
        Caret.Offset += Target.size();
    }
    Mark(Tree, {"a", "href", Target});
    return S_OK;
}

struct EditCommand {
    DWORD Id;
    const char* Tag;    // a format's element, NULL for the others
};
// An entry without a tag needs its own case in Html_EditExec, as the default there builds a mark
// from Tag.
const EditCommand Commands[] = {
    {IDM_COPY, nullptr},  {IDM_CUT, nullptr},       {IDM_PASTE, nullptr},     {IDM_FONTSIZE, nullptr},
    {IDM_BOLD, "b"},      {IDM_ITALIC, "i"},        {IDM_UNDERLINE, "u"},     {IDM_FORECOLOR, nullptr},
    {IDM_HYPERLINK, nullptr},
};

const EditCommand* CommandOf(DWORD Id)
{
    for (const EditCommand& C : Commands)
        if (C.Id == Id)
            return &C;
    return nullptr;
}

bool Enabled(HtmlTree& Tree, DWORD Id)
{
    // Copying is possible in a page that is not edited. Tree.Caret is read directly because
    // CaretOf could add a body or a text, and asking about Copy must not alter a page that is
    // merely shown.
    if (Id == IDM_COPY)
        return Tree.Caret.Text != nullptr && InPage(Tree, Tree.Caret.Text) && Tree.Caret.Offset != Tree.Caret.Anchor;
    if (!Edited(Tree))
        return false;
    if (Id == IDM_CUT)
        return CaretOf(Tree).Offset != CaretOf(Tree).Anchor;
    if (Id == IDM_PASTE)
        return ClipboardHasText();
    // The formats need no selection, since Mark can let them wait for typed text.
    return true;
}

}  // namespace

bool Html_EditChar(HtmlTree& Tree, char16_t Char)
{
    if (!Edited(Tree))
        return false;
    if (Char == u'\b') {
        HtmlCaret& Caret = CaretOf(Tree);
        // At the start of the node nothing is deleted, yet the key still counts as handled.
        if (!DeleteSelection(Caret) && Caret.Offset > 0)
            DeleteRange(Caret, Before(ContentOf(Caret.Text), Caret.Offset), Caret.Offset);
        return true;
    }
    if (Char == u'\r') {
        BreakLine(Tree);
        return true;
    }
    // Other control characters, such as Tab, are left to the caller.
    if (Char < u' ')
        return false;
    InsertText(Tree, Narrow(std::u16string(1, Char)));
    return true;
}

bool Html_EditKey(HtmlTree& Tree, WPARAM Key)
{
    if (!Edited(Tree))
        return false;
    // Movement stays within the caret's text node: Home and End go to that node's ends, and the
    // arrows stop there.
    HtmlCaret& Caret = CaretOf(Tree);
    std::string Text = ContentOf(Caret.Text);
    size_t To;
    switch (Key) {
    case VK_LEFT:
        To = Before(Text, Caret.Offset);
        break;
    case VK_RIGHT:
        To = After(Text, Caret.Offset);
        break;
    case VK_HOME:
        To = 0;
        break;
    case VK_END:
        To = Text.size();
        break;
    case VK_DELETE:
        // At the end of the text After returns the caret's own offset, so the range is empty and
        // the text is unchanged.
        if (!DeleteSelection(Caret))
            DeleteRange(Caret, Caret.Offset, After(Text, Caret.Offset));
        return true;
    default:
        return false;
    }
    Caret.Offset = To;
    // GetKeyState is negative while the key is down. With Shift held the anchor stays and the
    // selection grows or shrinks; otherwise it collapses at the new place.
    if (GetKeyState(VK_SHIFT) >= 0)
        Caret.Anchor = To;
    return true;
}

HRESULT Html_EditQueryStatus(HtmlTree& Tree, const GUID* Group, ULONG Count, OLECMD* List)
{
    if (Group == NULL || *Group != CGID_MSHTML)
        return OLECMDERR_E_UNKNOWNGROUP;
    if (List == NULL)
        return E_POINTER;
    // An unknown command gets 0, a known one is supported, and it is enabled as well when
    // Html_EditExec would go on to run it.
    for (ULONG i = 0; i < Count; i++)
        List[i].cmdf = CommandOf(List[i].cmdID) == nullptr ? 0
                       : Enabled(Tree, List[i].cmdID)     ? OLECMDF_SUPPORTED | OLECMDF_ENABLED
                                                          : OLECMDF_SUPPORTED;
    return S_OK;
}

HRESULT Html_EditExec(HtmlTree& Tree, const GUID* Group, DWORD Id, DWORD Option, VARIANT* In, VARIANT* Out,
                      HWND Owner)
{
    if (Group == NULL || *Group != CGID_MSHTML)
        return OLECMDERR_E_UNKNOWNGROUP;
    const EditCommand* Command = CommandOf(Id);
    if (Command == nullptr)
        return OLECMDERR_E_NOTSUPPORTED;
    // The size is read before a new one is applied, so a caller passing both variants gets the
    // previous size back. Without an input value the call is a pure query.
    if (Id == IDM_FONTSIZE && Out != NULL && Edited(Tree)) {
        VariantInit(Out);
        Out->vt = VT_I4;
        Out->lVal = FontSize(Tree);
        if (In == NULL || In->vt == VT_EMPTY)
            return S_OK;
    }
    if (!Enabled(Tree, Id))
        return OLECMDERR_E_DISABLED;
    switch (Id) {
    case IDM_COPY:
        return CopyToClipboard(SelectedText(Tree), Owner);
    case IDM_CUT: {
        HRESULT Hr = CopyToClipboard(SelectedText(Tree), Owner);
        // The selection is deleted only after a successful copy, so a busy clipboard loses no
        // text.
        if (SUCCEEDED(Hr))
            DeleteSelection(CaretOf(Tree));
        return Hr;
    }
    case IDM_PASTE: {
        std::string Text;
        HRESULT Hr = ClipboardText(Owner, Text);
        if (SUCCEEDED(Hr))
            InsertText(Tree, Text);
        return Hr;
    }
    case IDM_FONTSIZE: {
        VARIANT Size;
        VariantInit(&Size);
        // Conversion also accepts a number given as text, such as "5". An empty variant converts
        // to 0 and is refused by the range check.
        if (In == NULL || FAILED(VariantChangeType(&Size, In, 0, VT_I4)) || Size.lVal < 1 || Size.lVal > 7)
            return E_INVALIDARG;
        Mark(Tree, {"font", "size", std::to_string(Size.lVal)});
        return S_OK;
    }
    case IDM_FORECOLOR:
        if (In == NULL || In->vt != VT_BSTR || In->bstrVal == NULL || In->bstrVal[0] == 0)
            return E_INVALIDARG;
        Mark(Tree, {"font", "color", Html_Utf8(In->bstrVal)});
        return S_OK;
    case IDM_HYPERLINK:
        return InsertHyperlink(Tree, Option, In, Owner);
    default:
        Mark(Tree, {Command->Tag, "", ""});
        return S_OK;
    }
}
