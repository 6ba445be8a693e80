// The start-up parts of the main window.
#include "console/startupparts.h"

#include "console/delaydlg.h"

namespace {
constexpr LONG ConsoleProgressText = 26;
constexpr UINT StringMountingServer = 1288;

class StartupDelayPart : public DriveUiDelayPart {
public:
    explicit StartupDelayPart(ProtoFrame* Frame) : m_dialog(Frame) {}
    BOOL Start(HWND) override { return SUCCEEDED(m_dialog.Start()); }
    void Stop() override { m_dialog.Stop(); }

private:
    StartupDelayAlertDlg m_dialog;
};
}

StartupStatusPart::~StartupStatusPart() { End(); }

void StartupStatusPart::Begin(HWND, BOOL Visible)
{
    // A second Begin stops and releases the earlier object first; End does nothing when there is
    // none.
    End();
    m_object = new NetdriveStartupStatusUI(!Visible);
    // The result is not needed: a silent object starts no thread, yet it still takes the texts set
    // below.
    m_object->Start();
}

void StartupStatusPart::SetStep(UINT StringId)
{
    if (m_object == nullptr)
        return;
    WString Text;
    Text.LoadResourceText(GetModuleHandleW(NULL), StringId);
    m_object->OnStatus(ConsoleProgressText, Text.GetText());
}

void StartupStatusPart::SetServer(const WCHAR* MapName)
{
    if (m_object == nullptr)
        return;
    WString Text;
    Text.FormatResource(StringMountingServer, MapName);
    m_object->OnStatus(ConsoleProgressText, Text.GetText());
}

void StartupStatusPart::Suspend(BOOL Suspended)
{
    if (m_object == nullptr)
        return;
    if (Suspended) {
        // The exchange reads and clears the request in one step, so a request made on another
        // thread cannot slip in between and be lost.
        m_wasShown = m_object->Dialog.ShowRequested.exchange(false);
    } else if (m_wasShown) {
        m_object->Dialog.ShowRequested = true;
        m_wasShown = false;
    }
}

void StartupStatusPart::End()
{
    if (m_object == nullptr)
        return;
    // The dialog thread works on the dialog inside this object, so it has to end before the
    // reference is given up.
    m_object->Stop();
    m_object->DetachSite();
    m_object->Release();
    m_object = nullptr;
}

ILvAcessStatusUI* StartupStatusPart::ShowForLogon()
{
    if (m_object == nullptr)
        return nullptr;
    // The dialog thread polls this flag and opens the window by itself. The pointer is returned
    // without AddRef, so it is good only until End.
    m_object->Dialog.ShowRequested = true;
    return m_object;
}

std::unique_ptr<DriveUiStatusPart> CreateStartupStatusPart(ProtoFrame*)
{
    return std::make_unique<StartupStatusPart>();
}

std::unique_ptr<DriveUiDelayPart> CreateStartupDelayPart(ProtoFrame* Frame)
{
    return std::make_unique<StartupDelayPart>(Frame);
}
