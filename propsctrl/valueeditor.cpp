/*
 * Creates the window that edits one value of a property row, fills it, and later reads it back as
 * a variant. CreateValueEditor picks the control by the row's type and records the choice in the
 * host's m_kind. EditorProc and ReadEditorValue both go by that kind, so it has to match the
 * window that is open. Choices are tied to list entries by item data, since sorting and left-out
 * entries shift positions. The rest turns values into display texts, steps the real-number spin
 * and reports a row's limits.
 */
#include "propsctrl/valueeditor.h"

#include "propsctrl/dateeditor.h"
#include "propsctrl/propstexts.h"
#include "propsctrl/valuecheck.h"
#include "propsctrl/valuetext.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include "gdi/gdi.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Window property that keeps the control's own window procedure, to which EditorProc passes what
// it doesn't handle.
constexpr WCHAR OriginalProcProperty[] = u"LvEditorProc";

// The choice index a value names, as the boolean and menu editors read it.
bool ChoiceIndexOf(const VARIANT& value, LONG& index)
{
    switch (value.vt) {
    case VT_BOOL:
        // The first choice stands for false and the second for true.
        index = value.boolVal != VARIANT_FALSE ? 1 : 0;
        return true;
    case VT_I4:
        index = value.lVal;
        return true;
    case VT_BSTR: {
        // A missing or empty text names the blank choice, which AddChoices marks with -1.
        if (value.bstrVal == NULL || *value.bstrVal == 0) {
            index = -1;
            return true;
        }
        LvVariant Number;
        // A menu value is a number written as text: "2" gives 2, while "x" doesn't convert and
        // names no choice.
        if (FAILED(VariantChangeType(&Number.Value, &value, 0, VT_I4)))
            return false;
        index = Number.Value.lVal;
        return true;
    }
    default:
        return false;
    }
}

// The editors' own keys: Up and Down move the tree's selection; the number
// edits take only the characters of a number.
LRESULT EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both pointers are read before anything else. The original procedure has to be in hand before
    // WM_DESTROY removes the property below, because the message is still passed on to it.
    auto Original = (WNDPROC)GetPropW(window, OriginalProcProperty);
    auto* Tree = (ValueEditorHost*)GetWindowLongPtrW(window, GWLP_USERDATA);
    if (Tree != NULL) {
        // The key is swallowed only if the host reports that it used it; otherwise the control
        // handles it as usual.
        if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_RETURN) &&
            Tree->OnEditorKey(wParam))
            return 0;
        // In a dialog, Enter would go to the default button. Asking for all keys brings it here as
        // a WM_KEYDOWN when the host wants it.
        if (message == WM_GETDLGCODE && Tree->TakesEnter())
            return (Original != NULL ? CallWindowProcW(Original, window, message, wParam, lParam) : 0) |
                   DLGC_WANTALLKEYS;
        // This judges single typed characters only: "+-3" can still be typed, and pasted text
        // doesn't come through WM_CHAR one by one. ReadNumberText therefore checks the whole text
        // again.
        if (message == WM_CHAR && (Tree->Kind() == EditorInteger || Tree->Kind() == EditorReal)) {
            WCHAR C = (WCHAR)wParam;
            bool Allowed = (C >= u'0' && C <= u'9') || C == u'+' || C == u'-' || C == VK_BACK || C == 0x16;
            if (Tree->Kind() == EditorReal)
                Allowed = Allowed || C == u'.' || C == u'D' || C == u'E' || C == u'd' || C == u'e';
            if (!Allowed)
                return 0;
        }
        // Long texts and several values are edited in their dialogs, which
        // a click opens (a long text's also a character, which goes on into
        // the dialog's field).
        if ((Tree->Kind() == EditorLongText && (message == WM_LBUTTONDOWN || message == WM_CHAR)) ||
            (Tree->Kind() == EditorMultiValue && message == WM_LBUTTONDOWN)) {
            Tree->OpenEditorDialog();
            // Once the dialog is open the focus is in its field, and the character that opened it
            // is sent there so that it isn't lost. If the focus is still on this window, the
            // character is dropped, as sending it here would open the dialog again.
            if (message == WM_CHAR && GetFocus() != window)
                SendMessageW(GetFocus(), WM_CHAR, wParam, lParam);
            // Not passing the click on keeps the combo box from dropping its own list.
            return 0;
        }
        // Window properties have to be removed before their window is gone.
        if (message == WM_DESTROY)
            RemovePropW(window, OriginalProcProperty);
    }
    return Original != NULL ? CallWindowProcW(Original, window, message, wParam, lParam)
                            : DefWindowProcW(window, message, wParam, lParam);
}

// Creates a visible child control at the place given, in the parent's client coordinates, and ties
// it to the host through GWLP_USERDATA. Only a subclassed window gets EditorProc. Returns NULL if
// the window can't be created.
HWND MakeEditor(ValueEditorHost* tree, HWND parent, UINT id, const WCHAR* className, DWORD style, const RECT& place,
                bool subclass)
{
    HWND Editor = CreateWindowExW(WS_EX_CLIENTEDGE, className, u"", WS_CHILD | WS_VISIBLE | style, place.left,
                                  place.top, place.right - place.left, place.bottom - place.top, parent,
                                  (HMENU)(UINT_PTR)id, NULL, NULL);
    if (Editor == NULL)
        return NULL;
    SendMessageW(Editor, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
    SetWindowLongPtrW(Editor, GWLP_USERDATA, (LONG_PTR)tree);
    if (subclass) {
        // The property and the host pointer are set before the procedure is exchanged, so that
        // EditorProc finds both from its first message on.
        SetPropW(Editor, OriginalProcProperty, (HANDLE)GetWindowLongPtrW(Editor, GWLP_WNDPROC));
        SetWindowLongPtrW(Editor, GWLP_WNDPROC, (LONG_PTR)EditorProc);
    }
    return Editor;
}

// The value an editor starts from: the row's, else under mode bit 0x40 its default.
void StartValue(const ValueEditorHost* tree, const PropertyRow& row, VARIANT* out)
{
    // A result of 0 from GetValue is taken to mean that the row holds no value.
    if (row.GetValue(out) == 0 && (tree->Mode() & 0x40))
        row.GetDefaultValue(out);
}

// Adds the row's choices to a combo box or list box and stores each one's choice index as item
// data. The index is the entry number less one: entry 0, the blank choice, gets -1, and entry 1
// gets 0. The messages are parameters because the two controls have different ones for the same
// job.
void AddChoices(HWND editor, const PropertyRow& row, UINT addMessage, UINT dataMessage, bool nonEmptyOnly)
{
    const std::vector<std::u16string>& Choices = row.Choices();
    for (size_t Entry = 0; Entry < Choices.size(); Entry++) {
        // Entry 0 is the blank choice, offered only when the row has it.
        if (Entry == 0 && (!row.BlankChoice || nonEmptyOnly))
            continue;
        if (nonEmptyOnly && Choices[Entry].empty())
            continue;
        // The returned position can differ from Entry, because a sorted box inserts by label and
        // skipped entries leave no gap. The item data must go to that position; a negative result
        // is an error.
        LRESULT At = SendMessageW(editor, addMessage, 0, (LPARAM)Choices[Entry].c_str());
        if (At >= 0)
            SendMessageW(editor, dataMessage, (WPARAM)At, (LPARAM)((LONG)Entry - 1));
    }
}

// The entry whose item data is the index, -1 for none.
int EntryOfData(HWND editor, UINT countMessage, UINT dataMessage, LONG index)
{
    LRESULT Count = SendMessageW(editor, countMessage, 0, 0);
    for (LRESULT Entry = 0; Entry < Count; Entry++)
        if ((LONG)SendMessageW(editor, dataMessage, (WPARAM)Entry, 0) == index)
            return (int)Entry;
    return -1;
}

std::u16string WindowText(HWND editor)
{
    int Length = GetWindowTextLengthW(editor);
    // One unit more for the terminating zero. The reported length can be larger than the text, so
    // the string is then cut to the count really copied.
    std::u16string Text((size_t)Length + 1, u'\0');
    Text.resize((size_t)GetWindowTextW(editor, Text.data(), Length + 1));
    return Text;
}

// An edit control sends its parent EN_CHANGE from within SetWindowTextW. m_notify is FALSE for
// just that time, so that the host can tell this text from one a user types.
void SetEditorText(ValueEditorHost* tree, HWND editor, const std::u16string& text)
{
    tree->m_notify = FALSE;
    SetWindowTextW(editor, text.c_str());
    tree->m_notify = TRUE;
}

// Builds a VT_ARRAY|VT_VARIANT of strings, lower bound 0. No texts give an array without elements,
// not an empty variant. The out variant is overwritten without being cleared, so it must come in
// empty.
HRESULT TextArray(const std::vector<std::u16string>& texts, VARIANT* out)
{
    SAFEARRAY* Array = SafeArrayCreateVector(VT_VARIANT, 0, (ULONG)texts.size());
    if (Array == NULL)
        return E_OUTOFMEMORY;
    for (LONG I = 0; I < (LONG)texts.size(); I++) {
        LvVariant Element;
        Element.Value.vt = VT_BSTR;
        Element.Value.bstrVal = SysAllocString(texts[(size_t)I].c_str());
        // The array stores its own copy of the element, so the string made for this turn can go
        // with Element.
        SafeArrayPutElement(Array, &I, &Element.Value);
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = Array;
    return S_OK;
}

constexpr int SpinWidth = 16;
// Stands in on a side where the row has no VT_I4 limit.
constexpr LONG WidestRange = 2147483647;

// The spin button of a number editor, at its right end as its buddy; an
// integer one counts within the row's limits and writes the editor's text.
HWND MakeSpin(ValueEditorHost* tree, HWND parent, UINT id, HWND editor, bool integer, const PropertyRow& row,
              const VARIANT& start)
{
    RECT Place;
    // GetWindowRect gives screen coordinates, but a child window is placed in those of its parent,
    // hence the conversion.
    GetWindowRect(editor, &Place);
    POINT Corner = {Place.right - SpinWidth, Place.top};
    ScreenToClient(parent, &Corner);
    // Without UDS_NOTHOUSANDS the spin would write separators into the text, which ReadNumberText
    // refuses. Only an integer spin writes its buddy's text; the steps of a real one are worked
    // out by RealSpinText.
    DWORD Style = WS_CHILD | WS_VISIBLE | WS_BORDER | UDS_WRAP | UDS_ALIGNRIGHT | UDS_NOTHOUSANDS |
                  (integer ? UDS_SETBUDDYINT : 0);
    HWND Spin = CreateWindowExW(0, UPDOWN_CLASSW, u"", Style, Corner.x, Corner.y, SpinWidth, Place.bottom - Place.top,
                                parent, (HMENU)(UINT_PTR)id, NULL, NULL);
    if (Spin == NULL)
        return NULL;
    if (integer) {
        LONG Low = row.MinimumValue().vt == VT_I4 ? row.MinimumValue().lVal : -WidestRange;
        LONG High = row.MaximumValue().vt == VT_I4 ? row.MaximumValue().lVal : WidestRange;
        // The range goes in before the position, because the control holds a position to the range
        // it has at that time.
        SendMessageW(Spin, UDM_SETRANGE32, (WPARAM)Low, (LPARAM)High);
    }
    SendMessageW(Spin, UDM_SETBUDDY, (WPARAM)editor, 0);
    if (integer && start.vt == VT_I4) {
        // Setting the position writes the number into the buddy, so the host's change handling is
        // held off as in SetEditorText.
        tree->m_notify = FALSE;
        SendMessageW(Spin, UDM_SETPOS32, 0, start.lVal);
        tree->m_notify = TRUE;
    }
    return Spin;
}

// "%f" of the value cut after its first decimal.
std::u16string OneDecimal(double value)
{
    char Text[64];
    snprintf(Text, sizeof Text, "%f", value);
    std::string Cut = Text;
    size_t Point = Cut.find('.');
    if (Point != std::string::npos && Point + 2 < Cut.size())
        Cut.resize(Point + 2);
    return std::u16string(Cut.begin(), Cut.end());
}

}  // namespace

// Lets other editor code make a subclassed editor window. It doesn't set the host's m_kind, which
// EditorProc goes by, so that is left to the caller.
HWND CreateValueEditorWindow(ValueEditorHost* tree, HWND parent, UINT id, const WCHAR* className, DWORD style,
                             const RECT& place)
{
    return MakeEditor(tree, parent, id, className, style, place, true);
}

// Gives the text after one step of the real-number spin. A negative delta is a step up: MakeSpin
// sets no range for a real spin, and the default range of an up-down control runs downwards. A
// limit counts only if it is a VT_R8.
std::u16string RealSpinText(const WCHAR* text, int delta, const PropertyRow& row)
{
    std::string Narrow;
    // NULL counts as an empty text, and only the first 63 characters are used.
    for (const WCHAR* P = text; P != NULL && *P != 0 && Narrow.size() < 63; P++)
        Narrow += (char)*P;
    // strtod reads as far as the text is a number, so an empty text is 0 and a step up from it
    // gives "0.1".
    double Value = strtod(Narrow.c_str(), NULL);
    double Result;
    bool Limited = false;
    if (delta < 0) {
        Result = Value + 0.1;
        if (row.MaximumValue().vt == VT_R8 && Result > row.MaximumValue().dblVal) {
            Result = row.MaximumValue().dblVal;
            Limited = true;
        }
    } else {
        double Tenfold = Value * 10;
        // A value with more than one decimal first drops the extra ones: 1.25 * 10 is 12.5, cut to
        // 12, which gives 1.2. For 1.2 the tenfold is whole, so a tenth comes off and gives 1.1.
        Result = Tenfold == std::floor(Tenfold) ? Value - 0.1 : std::trunc(Tenfold) / 10;
        if (row.MinimumValue().vt == VT_R8 && Result < row.MinimumValue().dblVal) {
            Result = row.MinimumValue().dblVal;
            Limited = true;
        }
    }
    // A limit is written out in full, because cutting it to one decimal could show another number:
    // a maximum of 2.75 would read "2.7".
    return Limited ? FormatRealText(Result) : OneDecimal(Result);
}

// Opens the editor for the host's current row and returns it, or NULL if there is no row, no
// editor for the type or no window. A given start value means that one value of a multi-valued row
// is edited, so the row itself isn't asked for its value. The cases are tried in order: several
// values, read-only, then by type. *second gets the companion window where there is one, such as
// the spin.
HWND CreateValueEditor(ValueEditorHost* tree, HWND parent, UINT id, LONG typeNumber, const RECT& cell, HWND* second,
                       const VARIANT* start)
{
    *second = NULL;
    PropertyRow* Row = tree->m_currentRow;
    if (Row == NULL)
        return NULL;
    // Two pixels more above and below leave room for the control's border around the text.
    RECT Place = {cell.left, cell.top - 2, cell.right, cell.bottom + 2};
    LvVariant Start;
    if (start != NULL)
        VariantCopy(&Start.Value, start);
    else
        StartValue(tree, *Row, &Start.Value);
    // One of several values has the editor of a single one.
    bool Several = Row->MultiValued && start == NULL;
    HWND Editor = NULL;
    // Several menu values are picked in a list box that reaches below the cell. It isn't
    // subclassed, so the keys handled in EditorProc don't apply to it.
    if (Several && typeNumber == PropertyTypeMenu) {
        RECT List = {cell.left, cell.top - 2, cell.right, cell.top - 2 + 66};
        Editor = MakeEditor(tree, parent, id, u"LISTBOX", WS_VSCROLL | LBS_NOTIFY | LBS_MULTIPLESEL | 0x1000, List,
                            false);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = EditorMultiSelect;
        // The blank choice is left out here: having no value is shown by selecting nothing.
        AddChoices(Editor, *Row, LB_ADDSTRING, LB_SETITEMDATA, true);
        if (Start.Value.vt & VT_ARRAY) {
            for (int I = 0;; I++) {
                LvVariant Value;
                // The values are read from the row one by one until it has no more. One that names
                // no choice in the list is passed over and stays unselected.
                if (Row->GetValueAt(I, &Value.Value) == 0)
                    break;
                LONG Index;
                if (ChoiceIndexOf(Value.Value, Index)) {
                    int Entry = EntryOfData(Editor, LB_GETCOUNT, LB_GETITEMDATA, Index);
                    if (Entry >= 0)
                        SendMessageW(Editor, LB_SETSEL, TRUE, Entry);
                }
            }
        }
        return Editor;
    }
    // Other multi-valued rows get a combo box that only displays: the one value, or a common text
    // if there are more. EditorProc opens the dialog on a click.
    if (Several) {
        Editor = MakeEditor(tree, parent, id, u"COMBOBOX", CBS_DROPDOWNLIST, Place, true);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = EditorMultiValue;
        std::u16string Text = Row->ValueCount() > 1 ? PropsText(PropsTextMixedValues)
                                                    : FormatRowValueText(Start.Value, *Row);
        SendMessageW(Editor, CB_ADDSTRING, 0, (LPARAM)Text.c_str());
        SendMessageW(Editor, CB_SETCURSEL, 0, 0);
        return Editor;
    }
    // A read-only row shows its column text whatever its type, so the switch below isn't reached.
    // The multi-valued cases above come first and don't look at ReadOnly.
    if (Row->ReadOnly) {
        Editor = MakeEditor(tree, parent, id, u"EDIT", ES_AUTOHSCROLL | ES_READONLY, Place, true);
        if (Editor != NULL) {
            tree->m_kind = EditorText;
            SetEditorText(tree, Editor, Row->GetColumnText(1));
        }
        return Editor;
    }
    switch (typeNumber) {
    case 1:
    case 3:
    case 9:
    case 14: {
        Editor = MakeEditor(tree, parent, id, u"EDIT", ES_AUTOHSCROLL, Place, true);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = EditorText;
        // For the text types the row's maximum is a length in characters, not a value.
        if (Row->MaximumValue().vt == VT_I4)
            SendMessageW(Editor, EM_LIMITTEXT, (WPARAM)Row->MaximumValue().lVal, 0);
        if (Start.Value.vt == VT_BSTR)
            SetEditorText(tree, Editor, Start.Value.bstrVal != NULL ? Start.Value.bstrVal : u"");
        return Editor;
    }
    case PropertyTypeLongText: {
        Editor = MakeEditor(tree, parent, id, u"COMBOBOX", CBS_DROPDOWNLIST, Place, true);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = EditorLongText;
        // The host keeps the whole text, and the combo box only shows it. ReadEditorValue returns
        // m_longText and never asks the window.
        tree->m_longText = Start.Value.vt == VT_BSTR && Start.Value.bstrVal != NULL ? Start.Value.bstrVal : u"";
        SendMessageW(Editor, CB_ADDSTRING, 0, (LPARAM)tree->m_longText.c_str());
        SendMessageW(Editor, CB_SETCURSEL, 0, 0);
        return Editor;
    }
    case PropertyTypeBoolean:
    case PropertyTypeMenu: {
        // The height of a combo box includes its dropped list, hence the 80 pixels more than the
        // cell.
        RECT Drop = {Place.left, Place.top, Place.right, Place.bottom + 80};
        Editor = MakeEditor(tree, parent, id, u"COMBOBOX",
                            CBS_DROPDOWNLIST | WS_VSCROLL | (Row->KeepMenuOrder ? 0 : CBS_SORT), Drop, true);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = typeNumber == PropertyTypeBoolean ? EditorBoolean : EditorMenu;
        tree->m_notify = FALSE;
        AddChoices(Editor, *Row, CB_ADDSTRING, CB_SETITEMDATA, false);
        LONG Index;
        // A start value is used only in the form its type is stored in: VT_BOOL for a boolean, a
        // number as text for a menu. Anything else leaves the box without a selection.
        if ((typeNumber == PropertyTypeBoolean && Start.Value.vt == VT_BOOL) ||
            (typeNumber == PropertyTypeMenu && Start.Value.vt == VT_BSTR)) {
            if (ChoiceIndexOf(Start.Value, Index)) {
                int Entry = EntryOfData(Editor, CB_GETCOUNT, CB_GETITEMDATA, Index);
                // If no entry carries the index, Entry is -1, which clears the selection.
                SendMessageW(Editor, CB_SETCURSEL, (WPARAM)Entry, 0);
            }
        }
        tree->m_notify = TRUE;
        return Editor;
    }
    case PropertyTypeInteger:
    case PropertyTypeReal: {
        Editor = MakeEditor(tree, parent, id, u"EDIT", ES_AUTOHSCROLL, Place, true);
        if (Editor == NULL)
            return NULL;
        tree->m_kind = typeNumber == PropertyTypeInteger ? EditorInteger : EditorReal;
        if (Start.Value.vt == VT_I4 || Start.Value.vt == VT_R8) {
            std::u16string Text;
            if (typeNumber == PropertyTypeInteger && Start.Value.vt == VT_I4) {
                WCHAR Buffer[16];
                // 16 units are enough: the longest LONG, "-2147483648", takes 11 and the zero.
                swprintf_s(Buffer, 16, u"%d", Start.Value.lVal);
                Text = Buffer;
            } else if (Start.Value.vt == VT_R8) {
                Text = FormatRealText(Start.Value.dblVal);
            }
            SetEditorText(tree, Editor, Text);
        }
        *second = MakeSpin(tree, parent, id + 1, Editor, typeNumber == PropertyTypeInteger, *Row, Start.Value);
        return Editor;
    }
    case PropertyTypeDate:
    case 15:
    case 16:
        return CreateDateEditors(tree, parent, id, typeNumber, cell, Start.Value, second);
    case 12:
    case 19:
        // Sets the kind as well as returning no window, so that ReadEditorValue falls to its
        // default and leaves the variant alone.
        tree->m_kind = EditorNone;
        return NULL;
    default:
        return NULL;
    }
}

// Reads the open editor according to the host's kind. The result is 0 only for a number text that
// was refused; 1 with out untouched means that there was nothing to read, such as no selection.
// The variant must come in empty, because strings and arrays are put into it without clearing it.
int ReadEditorValue(ValueEditorHost* tree, const PropertyRow& row, VARIANT* out)
{
    HWND Editor = tree->EditorWindow();
    switch (tree->Kind()) {
    case EditorBoolean: {
        LRESULT Entry = SendMessageW(Editor, CB_GETCURSEL, 0, 0);
        if (Entry >= 0) {
            out->vt = VT_BOOL;
            out->boolVal = Entry != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return 1;
    }
    case EditorText:
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(WindowText(Editor).c_str());
        return 1;
    case EditorReal:
    case EditorInteger: {
        int Check = ValueInRange;
        // An emptied number field is NoValue, which counts as success and leaves out empty. The
        // range result goes no further than this call.
        return ReadNumberText(WindowText(Editor).c_str(), tree->Kind() == EditorReal, row, out, &Check) !=
               NumberReading::Refused;
    }
    case EditorMenu: {
        LRESULT Entry = SendMessageW(Editor, CB_GETCURSEL, 0, 0);
        if (Entry < 0)
            return 1;
        LONG Data = (LONG)SendMessageW(Editor, CB_GETITEMDATA, (WPARAM)Entry, 0);
        // The buffer starts as zeros, so the blank choice with its -1 becomes an empty text, while
        // index 2 becomes "2". ChoiceIndexOf reads both forms back.
        WCHAR Buffer[16] = {};
        if (Data >= 0)
            swprintf_s(Buffer, 16, u"%d", Data);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(Buffer);
        return 1;
    }
    case EditorLongText:
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(tree->m_longText.c_str());
        return 1;
    case EditorMultiValue: {
        const std::vector<VARIANT>* Values = tree->MultiValueResults();
        // Without results from the dialog, out stays empty and the call still succeeds.
        if (Values == NULL)
            return 1;
        SAFEARRAY* Array = SafeArrayCreateVector(VT_VARIANT, 0, (ULONG)Values->size());
        if (Array == NULL)
            return 1;
        for (LONG I = 0; I < (LONG)Values->size(); I++)
            SafeArrayPutElement(Array, &I, (void*)&(*Values)[(size_t)I]);
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = Array;
        return 1;
    }
    case EditorDateGmt:
    case EditorDateLocal:
        ReadDateEditors(tree, out);
        return 1;
    case EditorMultiSelect: {
        std::vector<std::u16string> Selected;
        LRESULT Count = SendMessageW(Editor, LB_GETCOUNT, 0, 0);
        for (LRESULT Entry = 0; Entry < Count; Entry++) {
            // LB_GETSEL is positive for a selected entry, 0 for an unselected one and negative on
            // error.
            if (SendMessageW(Editor, LB_GETSEL, (WPARAM)Entry, 0) <= 0)
                continue;
            WCHAR Buffer[16];
            swprintf_s(Buffer, 16, u"%d", (int)SendMessageW(Editor, LB_GETITEMDATA, (WPARAM)Entry, 0));
            Selected.push_back(Buffer);
        }
        // With nothing selected this is an array of no elements, which a caller can tell from an
        // empty variant.
        TextArray(Selected, out);
        return 1;
    }
    default:
        return 1;
    }
}

// Tells the user the row's limits in a message box, with wording for two limits, only a lower one
// or only an upper one. If either limit is a VT_R8 the real texts are used, and a VT_I4 on the
// other side then counts as no limit.
void ShowRangeMessage(const PropertyRow& row, HWND owner, const VARIANT& value)
{
    const VARIANT& Low = row.MinimumValue();
    const VARIANT& High = row.MaximumValue();
    bool Real = Low.vt == VT_R8 || High.vt == VT_R8;
    bool HasLow = Low.vt == (Real ? VT_R8 : VT_I4);
    bool HasHigh = High.vt == (Real ? VT_R8 : VT_I4);
    PropsTextId Id = HasLow && HasHigh ? (Real ? PropsTextRealBetween : PropsTextIntegerBetween)
                     : HasLow          ? (Real ? PropsTextRealAtLeast : PropsTextIntegerAtLeast)
                                       : (Real ? PropsTextRealAtMost : PropsTextIntegerAtMost);
    // With no limit at all, Id has fallen through to an "at most" text, so this return must come
    // before it is used.
    if (!HasLow && !HasHigh)
        return;
    // The text is a format string: its placeholders have to be the label first, then one or two
    // numbers, doubles in the real texts and LONGs in the integer ones. A changed text that
    // doesn't match these arguments breaks the call.
    std::u16string Format = PropsText(Id);
    std::u16string Label = row.GetColumnText(0);
    WCHAR Message[1024] = {};
    if (Real) {
        if (HasLow && HasHigh)
            swprintf_s(Message, 1024, Format.c_str(), Label.c_str(), Low.dblVal, High.dblVal);
        else
            swprintf_s(Message, 1024, Format.c_str(), Label.c_str(), HasLow ? Low.dblVal : High.dblVal);
    } else {
        if (HasLow && HasHigh)
            swprintf_s(Message, 1024, Format.c_str(), Label.c_str(), Low.lVal, High.lVal);
        else
            swprintf_s(Message, 1024, Format.c_str(), Label.c_str(), HasLow ? Low.lVal : High.lVal);
    }
    MessageBoxW(owner, Message, NULL, MB_ICONEXCLAMATION);
}

namespace {

// The label of the row's choice the value names, a number included.
HRESULT ChoiceText(const VARIANT& value, const PropertyRow& row, std::u16string* out)
{
    LONG Index;
    // A value that names no choice fails here, and out is left as it was.
    if (!ChoiceIndexOf(value, Index))
        return E_INVALIDARG;
    LvBstr Label;
    HRESULT Hr = row.GetChoiceText(Index, Label.Put());
    if (SUCCEEDED(Hr))
        *out = Label.Get() != NULL ? Label.Get() : u"";
    return Hr;
}

}  // namespace

// Refuses a VT_I4, which ListValueText accepts: for a menu row the number 2 is an error here,
// while the text "2" gives the label of choice 2.
HRESULT ChoiceLabelOfValue(const VARIANT& value, const PropertyRow& row, std::u16string* out)
{
    return value.vt == VT_I4 ? E_INVALIDARG : ChoiceText(value, row, out);
}

// Choice rows show the label and can fail if there is none; values of other types are formatted
// without a schema and succeed.
HRESULT ListValueText(const VARIANT& value, const PropertyRow& row, std::u16string* out)
{
    if (row.TypeNumber == PropertyTypeBoolean || row.TypeNumber == PropertyTypeMenu)
        return ChoiceText(value, row, out);
    *out = FormatValueText(value, NULL);
    return S_OK;
}

// Gives the display text of a row's value and, unlike the two functions above, has no error
// result: what can't be labelled becomes an empty text.
std::u16string FormatRowValueText(const VARIANT& value, const PropertyRow& row)
{
    bool Choices = row.TypeNumber == PropertyTypeBoolean || row.TypeNumber == PropertyTypeMenu;
    if (Choices && row.MultiValued && row.TypeNumber == PropertyTypeMenu && (value.vt & VT_ARRAY)) {
        std::u16string Text;
        // The upper bound starts below the lower one, so the loop doesn't run if the bounds can't
        // be read.
        LONG Lower = 0, Upper = -1;
        SafeArrayGetLBound(value.parray, 1, &Lower);
        SafeArrayGetUBound(value.parray, 1, &Upper);
        for (LONG I = Lower; I <= Upper; I++) {
            LvVariant Element;
            // An element that can't be read or has no label is skipped, and the others are still
            // joined: "0" and "2" give the first and third labels with a comma between them.
            if (FAILED(SafeArrayGetElement(value.parray, &I, &Element.Value)))
                continue;
            std::u16string Label;
            if (SUCCEEDED(ChoiceLabelOfValue(Element.Value, row, &Label)))
                Text += (Text.empty() ? u"" : u", ") + Label;
        }
        return Text;
    }
    if (Choices) {
        std::u16string Label;
        return SUCCEEDED(ChoiceLabelOfValue(value, row, &Label)) ? Label : std::u16string();
    }
    return FormatValueText(value, NULL);
}
