// Dialog templates written in a test, as the resource compiler writes
// them from a script: a caption, a size in dialog units, controls.
#pragma once

#include "win32/win32.h"

#include <memory>
#include <string>
#include <vector>

class TestTemplate {
public:
    TestTemplate(WORD Id, const char16_t* Caption, short Cx, short Cy,
                 DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
    {
        m_record.Id = Id;
        m_record.Style = Style;
        m_record.Cx = Cx;
        m_record.Cy = Cy;
        m_record.Caption = Keep(Caption);
        m_record.FontName = u"MS Shell Dlg";
        m_record.FontSize = 8;
    }

    TestTemplate& Add(const char16_t* Class, const char16_t* Text, WORD Id, DWORD Style, short X, short Y, short Cx,
                      short Cy)
    {
        WIN32_DIALOG_ITEM Item = {};
        Item.Class = Keep(Class);
        Item.Text = Keep(Text);
        Item.Id = Id;
        Item.Style = WS_CHILD | WS_VISIBLE | Style;
        Item.X = X;
        Item.Y = Y;
        Item.Cx = Cx;
        Item.Cy = Cy;
        m_items.push_back(Item);
        return *this;
    }

    const WIN32_DIALOG_TEMPLATE* Record()
    {
        m_record.Items = m_items.data();
        m_record.ItemCount = (UINT)m_items.size();
        return &m_record;
    }

private:
    LPCWSTR Keep(const char16_t* Text)
    {
        if (Text == nullptr)
            return nullptr;
        m_texts.push_back(std::make_unique<std::u16string>(Text));
        return m_texts.back()->c_str();
    }
    // Held apart so that the record's pointers stay when the template moves.
    std::vector<std::unique_ptr<std::u16string>> m_texts;
    std::vector<WIN32_DIALOG_ITEM> m_items;
    WIN32_DIALOG_TEMPLATE m_record = {};
};
