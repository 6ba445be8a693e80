// HTML snapshots of what a dialog shows: its frame and caption, and each
// control at its place in pixels with its own text and state, as
// tools/uishot renders and checks them. Controls carry their template
// values in data- attributes (id, class, style, position and size in
// pixels) and the dialog its client size and dialog base units, so a check
// of the boxes needs no renderer. Text is set in the dialog's font, scaled
// where it is shown so that its average character is the dialog's
// horizontal base unit: the box a template gives a text then holds it as
// it does on Windows, whatever face stands in for the template's.
#include "dialogint.h"
#include "snapshotint.h"
#include "gdi/decode.h"
#include "win32player.h"
#include "win32test.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

// Turns a live window into one HTML page by questioning the window and its controls with messages
// and joining the answers as strings. Win32Test_Snapshot chooses the route: a window with a dialog
// template gets that template's font and the fitting script, and another valid window goes through
// WindowSnapshot. Both routes list child windows through Controls, which calls ControlHtml for
// each child; ControlHtml calls Controls again for pages and for controls with children of their
// own. Window text passes through Snapshot_Escape before it enters the page. GDI objects and font
// metrics are read under Gdi_Lock, which is released before the HTML is put together.
const char* const Snapshot_Style = R"(
body { margin: 0; background: #fff; font: 8pt "MS Shell Dlg", Tahoma, "DejaVu Sans", sans-serif; }
.dialog { position: relative; background: #f0f0f0; border: 1px solid #888; box-sizing: content-box; }
.caption { height: 20px; line-height: 19px; box-sizing: border-box; padding: 0 6px; background: #fff; border-bottom: 1px solid #ccc;
  white-space: nowrap; overflow: hidden; }
.client { position: relative; overflow: hidden; }
.control { position: absolute; box-sizing: border-box; overflow: hidden; white-space: pre; }
.wrap { white-space: pre-wrap; overflow-wrap: break-word; }
.center { text-align: center; }
.right { text-align: right; }
.ellipsis { text-overflow: ellipsis; }
.page { position: absolute; }
.button.push { border: 1px solid #adadad; background: #e1e1e1; text-align: center; display: flex;
  align-items: center; justify-content: center; }
.button.check, .button.radio { display: flex; align-items: center; }
.button.default { border: 1px solid #0078d7; }
.button.shield::before { content: "\25c8\00a0"; }
.button.check::before { content: "\2610\00a0"; }
.button.check[data-checked="1"]::before { content: "\2611\00a0"; }
.button.check[data-checked="2"]::before { content: "\25a3\00a0"; }
.button.radio::before { content: "\25cb\00a0"; }
.button.radio[data-checked="1"]::before { content: "\25c9\00a0"; }
.button.group { border: 1px solid #dcdcdc; padding: 0 4px; }
.edit, .combobox, .listbox, .syslistview32, .systreeview32 { border: 1px solid #7a7a7a; background: #fff;
  padding: 1px 2px; }
.combobox::after { content: "\25be"; position: absolute; right: 3px; top: 1px; }
.sysdatetimepick32 { border: 1px solid #7a7a7a; background: #fff; padding: 1px 18px 1px 2px; }
.sysdatetimepick32::after { content: "\25be"; position: absolute; right: 3px; top: 1px; }
.sysdatetimepick32.time::after { content: "\2195"; }
.sysdatetimepick32.shownone::before { content: "\2610\00a0"; }
.sysdatetimepick32.shownone[data-checked="1"]::before { content: "\2611\00a0"; }
.sysdatetimepick32[data-checked="0"] { color: #888; }
.disabled { color: #888; }
.hidden { display: none !important; }
ul { margin: 0; padding: 0; list-style: none; }
li.selected { background: #0078d7; color: #fff; }
table { border-collapse: collapse; width: 100%; }
th { font-weight: normal; text-align: left; border-right: 1px solid #e5e5e5; border-bottom: 1px solid #e5e5e5; }
.systabcontrol32 { border-bottom: 1px solid #adadad; }
.systabcontrol32 span { display: inline-block; padding: 2px 6px; border: 1px solid #adadad; border-bottom: 0; }
.systabcontrol32 span.selected { background: #fff; }
.msctls_progress32 { border: 1px solid #bcbcbc; background: #e6e6e6; }
.msctls_progress32 div { height: 100%; background: #06b025; }
)";

// Scales each font that carries its dialog's base units until the average
// of the 52 letters is as wide as the horizontal unit, as Windows derives
// the units from the font.
const char* const Snapshot_FitFont = R"(
for (const box of document.querySelectorAll("[data-base-units]")) {
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  probe.textContent = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  box.appendChild(probe);
  const average = probe.getBoundingClientRect().width / 52;
  if (average > 0)
    box.style.fontSize = parseFloat(getComputedStyle(box).fontSize) * parseInt(box.dataset.baseUnits) / average + "px";
  probe.remove();
}
)";

// Works on the narrowed bytes, one at a time; bytes that match no case pass through unchanged. The
// double quote is replaced because results also go inside double-quoted attributes, such as
// data-class and the title of a font. Carriage returns are dropped, so a CR LF pair leaves one
// line feed, which the pre and pre-wrap rules show as one line break.
std::string Snapshot_Escape(const std::u16string& Text)
{
    std::string Out;
    for (char C : Win32_Narrow(Text)) {
        switch (C) {
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '&':
            Out += "&amp;";
            break;
        case '"':
            Out += "&quot;";
            break;
        case '\r':
            break;
        default:
            Out += C;
        }
    }
    return Out;
}

// Embeds an icon file in the page as base64, so the snapshot needs no second file. An empty File
// gives a picture character instead of an image. A Size of zero or less leaves out width and
// height, and the image then shows at its own size.
std::string Snapshot_IconImage(const std::vector<uint8_t>& File, int Size)
{
    if (File.empty())
        return "&#x1F5BC;";
    // Base64 gives four characters for each started group of three bytes, and EVP_EncodeBlock adds
    // a terminating NUL, hence the one extra. Ten bytes need 4 * (12 / 3) + 1 = 17 characters; the
    // call returns 16, and the resize cuts the NUL off.
    std::string Text(4 * ((File.size() + 2) / 3) + 1, '\0');
    Text.resize((size_t)EVP_EncodeBlock((unsigned char*)Text.data(), File.data(), (int)File.size()));
    std::string Sized = Size > 0 ? " width=\"" + std::to_string(Size) + "\" height=\"" + std::to_string(Size) + "\"" : "";
    return "<img alt=\"\"" + Sized + " src=\"data:image/x-icon;base64," + Text + "\">";
}

// Writes the bitmap as a 32-bit BMP in memory and embeds it as base64. Behind, when given, is the
// colour that a bitmap with alpha is blended over; NULL turns blending off. A null handle, one
// that is not found as a bitmap, or an empty size leaves File empty and gives the placeholder.
std::string Snapshot_BitmapImage(HBITMAP Bitmap, const uint32_t* Behind)
{
    std::vector<uint8_t> File;
    {
        // Held for the lookup and for every pixel read, since Found points at the shared object.
        // The encoding below needs nothing but File and runs after the lock is released.
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        auto* Found = Bitmap != nullptr ? Gdi_Get<GdiBitmap>(Bitmap, GdiKind::Bitmap) : nullptr;
        if (Found != nullptr && Found->Width > 0 && Found->Height > 0) {
            // Blending needs a backdrop, a 32-bit DIB and at least one pixel with a nonzero top
            // byte; the scan stops at the first such pixel. A 32-bit DIB whose top bytes are all
            // zero is taken as having no alpha. Blended as fully transparent, each of its pixels
            // would have the whole backdrop added to it.
            bool Blend = false;
            for (int Y = 0; Behind != nullptr && Found->Dib && Found->BitCount == 32 && !Blend && Y < Found->Height; Y++)
                for (int X = 0; X < Found->Width && !Blend; X++)
                    Blend = (Found->Get(X, Y) >> 24) != 0;
            GdiPixel Back = Behind != nullptr ? Gdi_FromColorRef(*Behind) : 0;
            // Four bytes per pixel make each row a multiple of four, which is what BMP asks for,
            // so rows need no padding.
            uint32_t Pixels = (uint32_t)(Found->Width * Found->Height * 4);
            // The BMP file header after its two-letter mark, then the 40-byte info header. The
            // mark is kept apart because its two bytes would put the 32-bit fields out of line: 2
            // + 52 bytes make the pixel offset of 54. Planes (1) and bits per pixel (32) share one
            // word, low half first, so this relies on little-endian order. A 16 by 16 bitmap has
            // 1024 bytes of pixels and a file size of 1078.
            uint32_t Head[13] = {14 + 40 + Pixels, 0, 14 + 40, 40, (uint32_t)Found->Width,
                                 (uint32_t)Found->Height, 1 | 32 << 16, 0, Pixels, 0, 0, 0, 0};
            File.assign({'B', 'M'});
            File.insert(File.end(), (const uint8_t*)Head, (const uint8_t*)Head + sizeof Head);
            // The positive height in the header means that the bottom row comes first, so the rows
            // are written from last to first.
            for (int Y = Found->Height - 1; Y >= 0; Y--)
                for (int X = 0; X < Found->Width; X++) {
                    GdiPixel Pixel = Found->Get(X, Y);
                    if (Blend) {
                        uint32_t Alpha = Pixel >> 24;
                        GdiPixel Mixed = 0;
                        for (int Shift = 0; Shift < 24; Shift += 8) {
                            // The colour is taken as already multiplied by its alpha, so only the
                            // backdrop is weighted. With alpha 128, channel 100 and backdrop 240
                            // the sum is 100 + 240 * 127 / 255 = 219. The limit of 255 on the next
                            // line keeps a channel brighter than its alpha from spilling into the
                            // neighbouring one.
                            uint32_t Channel = ((Pixel >> Shift) & 0xFF) + ((Back >> Shift) & 0xFF) * (255 - Alpha) / 255;
                            Mixed |= std::min<uint32_t>(Channel, 255) << Shift;
                        }
                        Pixel = Mixed;
                    }
                    // Makes each pixel opaque in the file, so a zero top byte in the source cannot
                    // be read as transparency by the renderer.
                    Pixel |= 0xFF000000;
                    File.insert(File.end(), (const uint8_t*)&Pixel, (const uint8_t*)&Pixel + 4);
                }
        }
    }
    if (File.empty())
        return "&#x1F5BC;";
    std::string Text(4 * ((File.size() + 2) / 3) + 1, '\0');
    Text.resize((size_t)EVP_EncodeBlock((unsigned char*)Text.data(), File.data(), (int)File.size()));
    return "<img alt=\"\" src=\"data:image/bmp;base64," + Text + "\">";
}

// Builds a static's element from plain values, without a window. The arguments are pasted in as
// they stand: Classes follows the word static directly and so starts with a space, Css follows the
// height and so starts with a semicolon, and Inner is markup that the caller has already escaped.
std::string Snapshot_Static(int Id, uint32_t Style, int X, int Y, int Cx, int Cy, const std::string& Classes,
                            const std::string& Inner, const std::string& Css)
{
    char Head[320];
    snprintf(Head, sizeof Head,
             "<div class=\"control static%s\" data-id=\"%d\" data-class=\"Static\" data-style=\"0x%08X\" data-x=\"%d\" "
             "data-y=\"%d\" data-cx=\"%d\" data-cy=\"%d\" style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx%s\">",
             Classes.c_str(), Id, (unsigned)Style, X, Y, Cx, Cy, X, Y, Cx, Cy, Css.c_str());
    // Inner is joined here and not formatted into Head, so a long text or an embedded image does
    // not have to fit the fixed buffer.
    return Head + Inner + "</div>\n";
}

namespace {
// Must equal the height in the .caption rule of Snapshot_Style: the outer box is made this much
// taller than the client area, and the caption has to fill exactly that part.
constexpr int CaptionHeight = 20;

// A label as shown: "&&" is an ampersand, a lone '&' marks the mnemonic.
std::u16string Label(const std::u16string& Text)
{
    std::u16string Out;
    for (size_t i = 0; i < Text.size(); i++) {
        // Skips the ampersand and takes the next character whatever it is, so "&Save" becomes
        // "Save" and "A && B" becomes "A & B". An ampersand at the very end has nothing to mark
        // and is kept.
        if (Text[i] == u'&' && i + 1 < Text.size())
            i++;
        Out += Text[i];
    }
    return Out;
}

std::string Px(LONG Value) { return std::to_string(Value) + "px"; }

std::string Color(COLORREF C)
{
    // Room for the hash sign, six digits and the NUL. A COLORREF has red in its low byte, the
    // reverse of the HTML order, so 0x000000FF has to come out as #ff0000.
    char Buffer[8];
    snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x", GetRValue(C), GetGValue(C), GetBValue(C));
    return Buffer;
}

std::string Hex(DWORD Value)
{
    char Buffer[16];
    snprintf(Buffer, sizeof Buffer, "0x%08X", Value);
    return Buffer;
}

// Writes the rectangle twice, as data- attributes for checks and as the style that places the
// element. It starts with a space and closes the style attribute itself. Css is given without a
// leading semicolon, which is added here, unlike the Css of Snapshot_Static.
std::string Box(const RECT& R, const std::string& Css = "")
{
    return " data-x=\"" + std::to_string(R.left) + "\" data-y=\"" + std::to_string(R.top) + "\" data-cx=\"" +
           std::to_string(R.right - R.left) + "\" data-cy=\"" + std::to_string(R.bottom - R.top) +
           "\" style=\"left:" + Px(R.left) + ";top:" + Px(R.top) + ";width:" + Px(R.right - R.left) +
           ";height:" + Px(R.bottom - R.top) + (Css.empty() ? "" : ";" + Css) + "\"";
}

// A window's rectangle in its parent's client area.
RECT PlaceOf(HWND Window)
{
    // Only the corner is converted; the size is carried over from the screen rectangle. A window
    // from 110 to 160 across, in a parent whose client area starts at 100, gets left 10 and right
    // 60.
    RECT R;
    GetWindowRect(Window, &R);
    POINT Origin = {R.left, R.top};
    ScreenToClient(GetParent(Window), &Origin);
    return {Origin.x, Origin.y, Origin.x + (R.right - R.left), Origin.y + (R.bottom - R.top)};
}

// An icon control's icon as the image it shows, its pixels in an icon
// file; a placeholder for a control without one.
std::string IconHtml(HICON Icon)
{
    // File is cleared when the icon is not found or cannot be converted, so that
    // Snapshot_IconImage falls back to the placeholder whatever a failed conversion left in it.
    std::vector<uint8_t> File;
    {
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        GdiIcon* Found = Icon != nullptr ? Gdi_FindIcon(Icon) : nullptr;
        if (Found == nullptr || !Gdi_IconFile(*Found, File))
            File.clear();
    }
    return Snapshot_IconImage(File);
}


// Declared ahead because ControlHtml and Controls call each other.
std::string Controls(HWND Dialog);
// Defined in the second unnamed namespace below, which is the same namespace within one source
// file.
std::string Drawn(HWND Window);

// A template's font: its face before the stand-ins, its size, weight and
// base units, and a line as tall as the vertical unit.
struct Font {
    // Starts with a space, ready to follow another attribute's closing quote.
    std::string Attributes;
    // Declarations without a semicolon at either end; Box or the caller supplies the one before
    // them.
    std::string Css;
};

Font FontOf(const WIN32_DIALOG_TEMPLATE* T)
{
    int X = 0;
    int Y = 0;
    Win32_DialogBaseUnits(T, &X, &Y);
    bool Named = T->FontName != nullptr;
    int Points = Named ? T->FontSize : 8;
    Font F;
    // Snapshot_FitFont picks out elements by data-base-units and reads the value with parseInt,
    // which stops at the comma. The horizontal unit must therefore come first: from "6,13" it
    // takes 6.
    F.Attributes = " data-base-units=\"" + std::to_string(X) + "," + std::to_string(Y) + "\" data-font=\"" +
                   std::to_string(Points) + "," + (Named ? Snapshot_Escape(T->FontName) : std::string("System")) + "\"";
    F.Css = "font-family:" + (Named ? "'" + Snapshot_Escape(T->FontName) + "', " : std::string()) +
            "Tahoma, 'DejaVu Sans', sans-serif;font-size:" + std::to_string(Points) + "pt;line-height:" + Px(Y);
    if (T->FontWeight != 0)
        F.Css += ";font-weight:" + std::to_string(T->FontWeight);
    if (T->FontItalic)
        F.Css += ";font-style:italic";
    return F;
}

// A static's text as Windows draws it: SS_LEFT, SS_CENTER and SS_RIGHT
// break lines between words within the box (and a word longer than a line
// inside it), SS_SIMPLE, SS_LEFTNOWORDWRAP and the ellipsis styles keep
// one line.
std::string StaticClasses(DWORD Style)
{
    DWORD Type = Style & SS_TYPEMASK;
    std::string Out;
    // Tested before the type, because an ellipsis style keeps one line even on an SS_LEFT static.
    // Alignment is decided separately below, so a centred static gets both wrap and center, or
    // ellipsis and center.
    if (Style & SS_ELLIPSISMASK)
        Out += " ellipsis";
    else if (Type == SS_LEFT || Type == SS_CENTER || Type == SS_RIGHT)
        Out += " wrap";
    if (Type == SS_CENTER)
        Out += " center";
    else if (Type == SS_RIGHT)
        Out += " right";
    return Out;
}

std::string ControlHtml(HWND C)
{
    std::u16string Class = Ctl_ClassOf(C);
    // A child with a template of its own is a dialog inside this one. It becomes a container with
    // its own font and base units, so the fitting script scales it by its own values, and its
    // controls are placed relative to it.
    if (const WIN32_DIALOG_TEMPLATE* Page = Dlg_TemplateOf(C)) {
        Font F = FontOf(Page);
        return "<div class=\"page" + std::string(IsWindowVisible(C) ? "" : " hidden") + "\"" + F.Attributes +
               Box(PlaceOf(C), F.Css) + ">" + Controls(C) + "</div>\n";
    }
    DWORD Style = (DWORD)GetWindowLongW(C, GWL_STYLE);
    std::string Lower;
    for (char Ch : Win32_Narrow(Class))
        Lower += (char)tolower(Ch);
    // The lower-case class name is what the selectors in Snapshot_Style match, such as
    // .syslistview32; the comparisons below use the upper-case form.
    std::string Classes = "control " + Lower;
    Win32TestDialog View(GetParent(C));
    int Id = GetDlgCtrlID(C);
    std::string Extra;
    std::string Look;    // the control's own colours
    std::string Inner;
    // Its own text: statics share the id IDC_STATIC.
    std::u16string Text(GetWindowTextLengthW(C) + 1, u'\0');
    // GetWindowTextW returns the length without the terminator, so this drops the extra cell that
    // the buffer needed for it.
    Text.resize(GetWindowTextW(C, Text.data(), (int)Text.size()));
    if (Class == u"BUTTON") {
        DWORD Type = Style & BS_TYPEMASK;
        bool Push = Type == BS_PUSHBUTTON || Type == BS_DEFPUSHBUTTON;
        // Types that are neither push buttons, group boxes nor radio buttons end up as check
        // boxes.
        Classes += Push ? " push" : Type == BS_GROUPBOX ? " group"
                                 : Type == BS_RADIOBUTTON || Type == BS_AUTORADIOBUTTON ? " radio"
                                                                                          : " check";
        if (Type == BS_DEFPUSHBUTTON)
            Classes += " default";
        if (Style & BS_MULTILINE)
            Classes += " wrap";
        if (Push && Ctl_ButtonShowsShield(C))
            Classes += " shield";
        // The number selects the glyph in Snapshot_Style: for a check box 0 is empty, 1 ticked and
        // 2 the third state.
        if (!Push && Type != BS_GROUPBOX)
            Extra += " data-checked=\"" + std::to_string(SendMessageW(C, BM_GETCHECK, 0, 0)) + "\"";
        Inner = Snapshot_Escape(Label(Text));
    } else if (Class == u"EDIT" && (Style & ES_PASSWORD)) {
        // Repeats the mask character once per character of the text, so the page shows the length
        // of a password and not its content.
        Inner = Snapshot_Escape(std::u16string(Text.size(), (WCHAR)SendMessageW(C, EM_GETPASSWORDCHAR, 0, 0)));
    } else if (Class == u"EDIT" || Class == u"COMBOBOX") {
        Inner = Snapshot_Escape(Text);
    } else if (Class == u"STATIC") {
        Classes += StaticClasses(Style);
        // The icon and bitmap branches return finished markup and must not be escaped again. For
        // text, SS_NOPREFIX decides whether ampersands are literal: "R&D" stays as it is with the
        // style and shows as "RD" without it.
        Inner = (Style & SS_TYPEMASK) == SS_ICON     ? IconHtml((HICON)SendMessageW(C, STM_GETICON, 0, 0))
                : (Style & SS_TYPEMASK) == SS_BITMAP ? Snapshot_BitmapImage((HBITMAP)SendMessageW(C, STM_GETIMAGE, IMAGE_BITMAP, 0))
                : Style & SS_NOPREFIX                ? Snapshot_Escape(Text)
                                                     : Snapshot_Escape(Label(Text));
    } else if (Class == u"SYSTREEVIEW32") {
        // The visible items, each on its line at its label's place.
        auto Selected = (HTREEITEM)SendMessageW(C, TVM_GETNEXTITEM, TVGN_CARET, 0);
        Inner = "<ul>";
        for (auto Item = (HTREEITEM)SendMessageW(C, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0); Item != nullptr;
             Item = (HTREEITEM)SendMessageW(C, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, (LPARAM)Item)) {
            // Inside this loop the name hides the function Label, so item texts go out with their
            // ampersands.
            RECT Label;
            // TVM_GETITEMRECT takes the item's handle in the first bytes of the rectangle that it
            // then overwrites. TRUE asks for the label's rectangle rather than the whole line; an
            // item without one is skipped.
            memcpy(&Label, &Item, sizeof Item);
            if (!SendMessageW(C, TVM_GETITEMRECT, TRUE, (LPARAM)&Label))
                continue;
            // A line height equal to the item's height centres the text vertically in its row.
            Inner += std::string("<li") + (Item == Selected ? " class=\"selected\"" : "") +
                     " style=\"position:absolute;white-space:pre;left:" + Px(Label.left) + ";top:" + Px(Label.top) +
                     ";height:" + Px(Label.bottom - Label.top) + ";line-height:" + Px(Label.bottom - Label.top) +
                     "\">" + Snapshot_Escape(Ctl_TreeItemText(C, Item)) + "</li>";
        }
        Inner += "</ul>";
    } else if (Class == u"SYSHEADER32") {
        // The columns side by side at their widths.
        LRESULT Count = SendMessageW(C, HDM_GETITEMCOUNT, 0, 0);
        for (LRESULT Column = 0; Column < Count; Column++) {
            // Buffer and H start zeroed, so a column that the control does not fill in comes out
            // empty and with no width. The size given in cchTextMax has to follow this array's.
            WCHAR Buffer[260] = {};
            HDITEMW H = {};
            H.mask = HDI_TEXT | HDI_WIDTH;
            H.pszText = Buffer;
            H.cchTextMax = 260;
            SendMessageW(C, HDM_GETITEMW, (WPARAM)Column, (LPARAM)&H);
            Inner += "<span style=\"display:inline-block;box-sizing:border-box;overflow:hidden;white-space:nowrap;"
                     "padding:0 4px;border-right:1px solid #e5e5e5;width:" +
                     Px(H.cxy) + "\">" + Snapshot_Escape(Buffer) + "</span>";
        }
    } else if (Class == u"LISTBOX") {
        int Selected = View.Selected(Id);
        Inner = "<ul>";
        std::vector<std::u16string> Items = View.Items(Id);
        for (size_t i = 0; i < Items.size(); i++)
            Inner += std::string("<li") + ((int)i == Selected ? " class=\"selected\"" : "") + ">" + Snapshot_Escape(Items[i]) +
                     "</li>";
        Inner += "</ul>";
    } else if (Class == u"SYSLISTVIEW32") {
        int Selected = View.Selected(Id);
        bool Checks = (SendMessageW(C, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
        // The list's own colours; its items' text background where it has one.
        COLORREF TextBack = (COLORREF)SendMessageW(C, LVM_GETTEXTBKCOLOR, 0, 0);
        // Goes into the element's style through Box, where it overrides the background that the
        // style sheet gives lists.
        Look = "background:" + Color((COLORREF)SendMessageW(C, LVM_GETBKCOLOR, 0, 0)) +
               ";color:" + Color((COLORREF)SendMessageW(C, LVM_GETTEXTCOLOR, 0, 0));
        // CLR_NONE is tested first because Color would turn it into white and hide the list's own
        // background.
        Inner = TextBack == CLR_NONE ? "<table><tr>"
                                     : "<table style=\"background:" + Color(TextBack) + "\"><tr>";
        for (auto& Column : View.Columns(Id))
            Inner += "<th>" + Snapshot_Escape(Column) + "</th>";
        Inner += "</tr>";
        auto Rows = View.Rows(Id);
        for (size_t i = 0; i < Rows.size(); i++) {
            Inner += std::string("<tr") + ((int)i == Selected ? " class=\"selected\"" : "") + ">";
            // The box glyph goes before the first column's text, and only when the list has the
            // check box style.
            for (size_t Sub = 0; Sub < Rows[i].size(); Sub++)
                Inner += "<td>" + std::string(Sub == 0 && Checks ? (View.ItemChecked(Id, (int)i) ? "&#x2611; " : "&#x2610; ") : "") +
                         Snapshot_Escape(Rows[i][Sub]) + "</td>";
            Inner += "</tr>";
        }
        Inner += "</table>";
    } else if (Class == u"SYSTABCONTROL32") {
        int Selected = View.Selected(Id);
        std::vector<std::u16string> Items = View.Items(Id);
        for (size_t i = 0; i < Items.size(); i++)
            Inner += std::string("<span") + ((int)i == Selected ? " class=\"selected\"" : "") + ">" +
                     Snapshot_Escape(Label(Items[i])) + "</span>";
    } else if (Class == u"SYSDATETIMEPICK32") {
        // Its text, with the "no value" check box at the left and the
        // calendar's (or, for a time, the arrows') button at the right.
        if ((Style & 0xD) == DTS_TIMEFORMAT)
            Classes += " time";
        if (Style & DTS_SHOWNONE) {
            SYSTEMTIME Ignored;
            Classes += " shownone";
            // GDT_NONE means that the box is not ticked, which the style sheet shows in grey. A
            // picker without DTS_SHOWNONE gets no data-checked at all and so keeps its normal
            // colour.
            Extra += std::string(" data-checked=\"") +
                     (SendMessageW(C, DTM_GETSYSTEMTIME, 0, (LPARAM)&Ignored) == GDT_NONE ? "0" : "1") + "\"";
        }
        Inner = Snapshot_Escape(Text);
    } else if (Class == u"MSCTLS_PROGRESS32") {
        PBRANGE Range = {};
        SendMessageW(C, PBM_GETRANGE, 0, (LPARAM)&Range);
        LRESULT Pos = SendMessageW(C, PBM_GETPOS, 0, 0);
        // At least 1, so an empty range cannot divide by zero. For a range of 100 to 300 and
        // position 150 the bar is 50 * 100 / 200 = 25 percent wide; multiplying first keeps the
        // integer division from losing the fraction.
        long Span = std::max(1, Range.iHigh - Range.iLow);
        Inner = "<div style=\"width:" + std::to_string((Pos - Range.iLow) * 100 / Span) + "%\"></div>";
        Extra += " data-pos=\"" + std::to_string(Pos) + "\"";
    } else {
        // A window of the program's own class: its text and what it drew.
        Inner = Snapshot_Escape(Text);
        // Left to the block further down when the window has children, as that block adds the
        // drawn text itself; without this test the text would appear twice.
        if (GetWindow(C, GW_CHILD) == nullptr)
            Inner += Drawn(C);
    }
    if (Style & WS_DISABLED)
        Classes += " disabled";
    // Looks at the control's own style bit, not at whether its parents are visible. A hidden
    // control stays in the page, marked for checks, and the style sheet keeps it from being
    // displayed.
    if (!(Style & WS_VISIBLE)) {
        Classes += " hidden";
        Extra += " data-hidden=\"1\"";
    }
    // A hosted control's own windows and what it drew lie inside it; its
    // child windows cover what it drew, as they do on the screen.
    if (GetWindow(C, GW_CHILD) != nullptr)
        Inner += Drawn(C) + Controls(C);
    // The name the window was registered with goes into data-class, while Class, as Ctl_ClassOf
    // gives it, chose the branch above.
    WCHAR Name[64];
    std::u16string RealName(Name, GetClassNameW(C, Name, 64));
    return "<div class=\"" + Classes + "\" data-id=\"" + std::to_string(Id) + "\" data-class=\"" + Snapshot_Escape(RealName) +
           "\" data-style=\"" + Hex(Style) + "\"" + Extra + Box(PlaceOf(C), Look) + ">" + Inner + "</div>\n";
}

std::string Controls(HWND Dialog)
{
    std::string Out;
    // Visits direct children only; ControlHtml goes deeper where a child has windows of its own.
    for (HWND C = GetWindow(Dialog, GW_CHILD); C != nullptr; C = GetWindow(C, GW_HWNDNEXT))
        Out += ControlHtml(C);
    return Out;
}
}

namespace {

// The text the window's DCs drew, each run where it was drawn in its colours
// and a line as tall as its font.
std::string Drawn(HWND Window)
{
    std::string Out;
    for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(Window)) {
        TEXTMETRICW M;
        {
            // The lock covers the metrics lookup alone; M is a copy and is used after it is
            // released.
            std::lock_guard<std::mutex> Guard(Gdi_Lock());
            M = Gdi_MetricsOf(Run.Font);
        }
        std::u16string Face(Run.Font.lfFaceName);
        // The low two bits hold the pitch, the rest the font family. A fixed pitch falls back to
        // monospace so that columns stay aligned when the named face is missing.
        bool Fixed = (Run.Font.lfPitchAndFamily & 3) == FIXED_PITCH;
        Out += "<div class=\"drawn\" data-x=\"" + std::to_string(Run.X) + "\" data-y=\"" + std::to_string(Run.Y) +
               "\" data-color=\"" + Hex(Run.Color) + "\" style=\"position:absolute;white-space:pre;left:" + Px(Run.X) +
               ";top:" + Px(Run.Y) + ";color:" + Color(Run.Color) +
               (Run.Background != CLR_INVALID ? ";background:" + Color(Run.Background) : std::string()) +
               ";font-family:" + (Face.empty() ? std::string() : "'" + Snapshot_Escape(Face) + "', ") +
               (Fixed ? "monospace" : "sans-serif") + ";font-size:" + Px(M.tmHeight) + ";line-height:" +
               Px(M.tmHeight) + "\">" + Snapshot_Escape(Run.Text) + "</div>\n";
    }
    return Out;
}

std::string ScrollBars(HWND Window)
{
    std::string Out;
    for (int Bar : {SB_HORZ, SB_VERT}) {
        WIN32TEST_SCROLLBAR S;
        // S is filled by the call, so its success has to be tested before S.Shown. A bar that is
        // shown with range 0 to 99, page 10 and position 5 gives "0,99,10,5".
        if (Win32Test_ScrollBar(Window, Bar, &S) && S.Shown)
            Out += std::string(Bar == SB_HORZ ? " data-hscroll=\"" : " data-vscroll=\"") + std::to_string(S.Min) +
                   "," + std::to_string(S.Max) + "," + std::to_string(S.Page) + "," + std::to_string(S.Pos) + "\"";
    }
    return Out;
}

// A window made without a template: its frame and caption, its child
// controls, the text it drew and its scroll bars.
bool WindowSnapshot(HWND Window, const std::string& File)
{
    RECT Client;
    // Checked before the file is opened, so a window without a client area leaves an existing file
    // as it was.
    if (!GetClientRect(Window, &Client) || Client.right <= 0 || Client.bottom <= 0)
        return false;
    std::u16string Caption(GetWindowTextLengthW(Window) + 1, u'\0');
    Caption.resize(GetWindowTextW(Window, Caption.data(), (int)Caption.size()));
    // WS_CAPTION is made of two bits, one of which is WS_BORDER. Comparing with the whole mask
    // keeps a window that has just a border from getting a caption.
    bool Framed = ((DWORD)GetWindowLongW(Window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    WCHAR ClassName[64];
    std::u16string Class(ClassName, GetClassNameW(Window, ClassName, 64));
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << Snapshot_Escape(Caption) << "</title><style>"
        << Snapshot_Style << "</style></head>\n<body><div class=\"dialog window\" data-window-class=\""
        << Snapshot_Escape(Class) << "\" data-width=\"" << Client.right << "\" data-height=\"" << Client.bottom
        << "\" data-caption-height=\"" << (Framed ? CaptionHeight : 0) << "\"" << ScrollBars(Window)
        << " style=\"width:" << Client.right << "px;height:" << Client.bottom + (Framed ? CaptionHeight : 0)
        << "px;background:#fff\">\n";
    if (Framed)
        Out << "<div class=\"caption\">" << Snapshot_Escape(Caption) << "</div>\n";
    // What the window drew comes before its controls, so the controls lie over it.
    Out << "<div class=\"client\" style=\"width:" << Client.right << "px;height:" << Client.bottom << "px\">\n"
        << Drawn(Window) << Controls(Window) << "</div></div></body></html>\n";
    return Out.good();
}
}

bool Win32Test_Snapshot(HWND Dialog, const std::string& File)
{
    const WIN32_DIALOG_TEMPLATE* T = Dlg_TemplateOf(Dialog);
    // The window test makes an invalid handle return false before WindowSnapshot uses it.
    if (T == nullptr)
        return IsWindow(Dialog) && WindowSnapshot(Dialog, File);
    RECT Client;
    GetClientRect(Dialog, &Client);
    int Width = Client.right;
    int Height = Client.bottom;
    std::u16string Caption;
    Caption.resize(GetWindowTextLengthW(Dialog) + 1);
    Caption.resize(GetWindowTextW(Dialog, Caption.data(), (int)Caption.size()));
    // Taken from the template's style, whereas WindowSnapshot reads the live window's.
    bool Framed = (T->Style & WS_CAPTION) == WS_CAPTION;
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Font F = FontOf(T);
    Out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << Snapshot_Escape(Caption) << "</title><style>"
        << Snapshot_Style << "</style></head>\n<body><div class=\"dialog\" data-template=\"" << T->Id << "\" data-width=\""
        << Width << "\" data-height=\"" << Height << "\" data-caption-height=\"" << (Framed ? CaptionHeight : 0)
        << "\"" << F.Attributes << " style=\"width:" << Width << "px;height:" << Height + (Framed ? CaptionHeight : 0)
        << "px;" << F.Css << "\">\n";
    if (Framed)
        Out << "<div class=\"caption\">" << Snapshot_Escape(Caption) << "</div>\n";
    // The script stands after the elements because it runs as soon as it is read and has to find
    // every box that carries base units, the nested pages included.
    Out << "<div class=\"client\" style=\"width:" << Width << "px;height:" << Height << "px\">\n"
        << Controls(Dialog) << "</div></div><script>" << Snapshot_FitFont << "</script></body></html>\n";
    return Out.good();
}
