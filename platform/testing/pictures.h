// A dialog a test raised through the code that shows it, looked at as a
// person would: its snapshot (tools/uishot renders it), each label and
// button in it showing the text its template gives it, and tools/uishot
// --lint finding nothing. The test target defines PLV_PYTHON3 and
// PLV_UISHOT.
#pragma once

#include "testing/peers.h"
#include "testing/uishot.h"
#include "win32/win32player.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// What is wrong with the dialog's picture written to File: "" when nothing
// is. A dialog made faulty on purpose stays out of the Gallery.
inline std::string PlvTest_PictureFaults(const Win32TestDialog& Dialog, const std::string& File, bool Gallery = true)
{
    if (!(Gallery ? Dialog.Snapshot(File) : Win32Test_Snapshot(Dialog.Window(), File)))
        return "no snapshot written to " + File;
    std::ifstream In(File);
    std::string Page((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The statics' and buttons' texts in the order the snapshot holds them,
    // found by a plain scan: an image a control shows may be long, which a
    // regular expression's backtracking would not survive.
    std::vector<std::string> Shown;
    static const std::string Open = "<div class=\"control ";
    for (size_t At = Page.find(Open); At != std::string::npos; At = Page.find(Open, At + 1)) {
        size_t Kind = At + Open.size();
        if (Page.compare(Kind, 6, "static") != 0 && Page.compare(Kind, 6, "button") != 0)
            continue;
        size_t TagEnd = Page.find('>', Kind);
        size_t Close = TagEnd == std::string::npos ? TagEnd : Page.find("</div>", TagEnd);
        if (Close == std::string::npos)
            break;
        std::string Text = Page.substr(TagEnd + 1, Close - TagEnd - 1);
        for (auto [Entity, Character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
            for (size_t At = Text.find(Entity); At != std::string::npos; At = Text.find(Entity, At + 1))
                Text.replace(At, strlen(Entity), Character);
        Shown.push_back(Text);
    }
    std::string Faults;
    const WIN32_DIALOG_TEMPLATE* T = Dialog.Template();
    size_t Next = 0;
    for (UINT i = 0; T != nullptr && i < T->ItemCount; i++) {
        const WIN32_DIALOG_ITEM& Item = T->Items[i];
        std::string Class;
        for (const char16_t* C = Item.Class != nullptr && !IS_INTRESOURCE(Item.Class) ? Item.Class : u""; *C != 0; C++)
            Class += (char)tolower((char)*C);
        bool Static = Class == "static";
        if (!Static && Class != "button")
            continue;
        size_t At = Next++;
        // A label (IDC_STATIC) and a button; a static of its own id is the program's to fill.
        if ((Static && Item.Id != 0xFFFF) || Item.Text == nullptr || IS_INTRESOURCE(Item.Text))
            continue;
        std::u16string Label;
        for (const char16_t* C = Item.Text; *C != 0; C++) {
            if (*C == u'&' && C[1] != 0 && !(Static && (Item.Style & SS_NOPREFIX)))
                C++;
            Label += *C;
        }
        std::string Expected(Label.size() * 3, '\0');
        Expected.resize(WideCharToMultiByte(CP_UTF8, 0, Label.data(), (int)Label.size(), Expected.data(),
                                            (int)Expected.size(), nullptr, nullptr));
        std::string Seen = At < Shown.size() ? Shown[At] : "(nothing)";
        if (Seen != Expected)
            Faults += "control " + std::to_string(Item.Id) + " shows \"" + Seen + "\", its template \"" + Expected +
                      "\"\n";
    }
    int Status = 0;
    Faults += PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status);
    if (Status != 0 && Faults.empty())
        Faults = "uishot --lint failed";
    return Faults;
}
