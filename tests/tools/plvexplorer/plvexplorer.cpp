// plvexplorer: a test host that plays the shell's file windows. It loads
// the shell extensions registered under HKEY_CLASSES_ROOT for a folder and
// a selection as the shell does and drives them as a user's clicks would,
// recording every call and its result on standard output (record.h).
//
//   plvexplorer SCRIPT
//
// SCRIPT holds one step a line, its fields separated by tabs:
//   open FOLDER | explore FOLDER   a window (CabinetWClass | ExploreWClass)
//   select NAME...                 the selection, names in the folder ("."
//                                  the folder itself)
//   menu normal|default|extended   the selection's context menu, listed
//                                  (extended: with the Shift key down)
//   list                           the menu listed again
//   menushot FILE                  the menu's picture, its submenus open
//                                  (tools/uishot renders it)
//   popup TEXT                     opens a submenu ("Parent\Item" names
//                                  items of submenus)
//   invoke item TEXT | invoke verb VERB
//   overlays NAME...               the overlay each item gets ("." the
//                                  folder's own)
//   properties                     the selection's property sheet, played
//                                  by the "sheet ..." lines after it
//                                  (sheet.h)
//   drop TARGET FILE...            a drop with the left button onto an
//   dropmenu TARGET FILE...        item ("." the folder), or with the right
//                                  button onto a folder (drop.h)
//   close                          the window goes
// Once the script ran, the host waits for the threads its commands started
// to end ("threads ended"). The exit status is 0 once the script ran, 1 for
// a bad command line or script, 2 when a step failed or such a thread still
// ran after four minutes.
#include "drop.h"
#include "menu.h"
#include "overlay.h"
#include "record.h"
#include "sheet.h"
#include "view.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {
typedef std::vector<std::string> Line;

std::vector<Line> ReadScript(const char* File, bool& Read)
{
    std::vector<Line> Lines;
    std::ifstream In(File);
    Read = In.good();
    std::string Text;
    while (std::getline(In, Text)) {
        if (!Text.empty() && Text.back() == '\r')
            Text.pop_back();
        if (Text.empty())
            continue;
        Line Fields;
        std::istringstream Split(Text);
        std::string Field;
        while (std::getline(Split, Field, '\t'))
            Fields.push_back(Field);
        Lines.push_back(Fields);
    }
    return Lines;
}

std::vector<std::u16string> WideFields(const Line& L, size_t From)
{
    std::vector<std::u16string> Out;
    for (size_t I = From; I < L.size(); I++)
        Out.push_back(Wide(L[I]));
    return Out;
}

class Host {
public:
    // False when the step could not be taken.
    bool Run(const std::vector<Line>& Script, size_t& At)
    {
        const Line& L = Script[At];
        const std::string& Step = L[0];
        if ((Step == "open" || Step == "explore") && L.size() == 2) {
            m_menu.Clear();
            m_explore = Step == "explore";
            if (!m_view.Open(Wide(L[1]), m_explore)) {
                Record({"window", L[1], "failed"});
                return false;
            }
            // The window as other programs find it.
            WCHAR Class[64] = {};
            HWND Found = FindWindowW(m_explore ? u"ExploreWClass" : u"CabinetWClass", Wide(L[1]).c_str());
            GetClassNameW(Found, Class, 64);
            Record({"window", Utf8(Class), L[1], Found == m_view.Window() ? "open" : "not found"});
            return true;
        }
        if (!m_view.IsOpen()) {
            Record({"bad step", Step, "no window open"});
            return false;
        }
        if (Step == "select") {
            bool Selected = m_view.Select(WideFields(L, 1));
            Record({"select", std::to_string(m_view.Selection().size()), Selected ? "ok" : "not in the folder"});
            return Selected;
        }
        if (Step == "menu" && L.size() == 2)
            return Menu(L[1]);
        if (Step == "list" && L.size() == 1) {
            m_menu.List();
            return !m_menu.Empty();
        }
        if (Step == "menushot" && L.size() == 2) {
            bool Written = m_menu.Snapshot(L[1]);
            Record({"menushot", L[1], Written ? "written" : "failed"});
            return Written;
        }
        if (Step == "popup" && L.size() == 2)
            return m_menu.OpenPopup(Wide(L[1]));
        if (Step == "invoke" && L.size() == 3 && (L[1] == "item" || L[1] == "verb"))
            return L[1] == "item" ? m_menu.InvokeItem(Wide(L[2])) : m_menu.InvokeVerb(L[2]);
        if (Step == "overlays") {
            m_overlays.Load();
            for (const std::u16string& Name : WideFields(L, 1))
                m_overlays.Show(Below(m_view.Path(), Name));
            return true;
        }
        if (Step == "properties" && L.size() == 1) {
            std::vector<SheetStep> Steps;
            while (At + 1 < Script.size() && Script[At + 1][0] == "sheet") {
                const Line& Next = Script[++At];
                Steps.emplace_back(Next.begin() + 1, Next.end());
            }
            ShowProperties(m_view, Steps);
            return true;
        }
        if ((Step == "drop" || Step == "dropmenu") && L.size() >= 3) {
            if (Step == "drop")
                DropOnto(m_view, Wide(L[1]), WideFields(L, 2));
            else
                DropMenuOnto(m_menu, m_view, Wide(L[1]), WideFields(L, 2));
            return true;
        }
        if (Step == "close" && L.size() == 1) {
            m_menu.Clear();
            m_view.Close();
            Record({"window", "closed"});
            return true;
        }
        Record({"bad step", Step});
        return false;
    }

private:
    bool Menu(const std::string& Mode)
    {
        UINT Flags = Mode == "normal" ? CMF_NORMAL : Mode == "default" ? CMF_DEFAULTONLY
                                                 : Mode == "extended" ? CMF_EXTENDEDVERBS
                                                                      : ~0u;
        const std::vector<SelectedItem>& Items = m_view.Selection();
        if (Flags == ~0u || Items.empty()) {
            Record({"bad step", "menu", Mode});
            return false;
        }
        if (m_explore)
            Flags |= CMF_EXPLORE;
        IDataObject* Data = NULL;
        HRESULT Hr = m_view.SelectionData(&Data);
        if (FAILED(Hr)) {
            Record({"menu", "no data object", HrText(Hr)});
            return false;
        }
        std::vector<std::u16string> Classes = ClassesOf(Items.front().Path, Items.front().Attributes);
        m_menu.Build(m_view.Window(), u"ContextMenuHandlers", HandlersOf(Classes, u"ContextMenuHandlers"),
                     m_view.List(), Data, Classes.front(), Flags);
        Data->Release();
        m_menu.List();
        return true;
    }

    FolderView m_view;
    ContextMenu m_menu;
    Overlays m_overlays;
    bool m_explore = false;
};
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("usage: plvexplorer SCRIPT\nPlays the shell's file windows over the steps of SCRIPT, one a line.\n");
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: plvexplorer SCRIPT\n");
        return 1;
    }
    bool Read = false;
    std::vector<Line> Script = ReadScript(argv[1], Read);
    if (!Read) {
        fprintf(stderr, "plvexplorer: cannot read %s\n", argv[1]);
        return 1;
    }
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    int Status = 0;
    {
        Host H;
        for (size_t At = 0; At < Script.size(); At++)
            if (!H.Run(Script, At))
                Status = 2;
        // A copy a drop menu's command left running ends while the host and
        // its window live on.
        if (!AwaitCommandThreads(240000))
            Status = 2;
    }
    CoUninitialize();
    return Status;
}
