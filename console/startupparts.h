// The main window's start-up status window and start-delay dialog parts
// over NetdriveStartupStatusUI and StartupDelayAlertDlg.
#pragma once

#include "console/statusui.h"
#include "console/windowparts.h"

#include <memory>

// The start-up status object between Begin and End; the mounts hand it to
// the server objects they use.
class StartupStatusPart : public DriveUiStatusPart {
public:
    ~StartupStatusPart() override;
    // A silent object when not Visible. The window shows only when a
    // server's work asks for it (showRequested).
    void Begin(HWND Owner, BOOL Visible) override;
    // The step's text as the console's own progress text (code 26).
    void SetStep(UINT StringId) override;
    void SetServer(const WCHAR* MapName) override;
    // Hides the window while another one is up; back as it was.
    void Suspend(BOOL Suspended) override;
    // Stops the dialog, detaches the object from its site and releases it.
    void End() override;
    ILvAcessStatusUI* ShowForLogon() override;

    NetdriveStartupStatusUI* Object() const { return m_object; }

private:
    NetdriveStartupStatusUI* m_object = nullptr;
    bool m_wasShown = false;
};

std::unique_ptr<DriveUiStatusPart> CreateStartupStatusPart(ProtoFrame* Frame);
std::unique_ptr<DriveUiDelayPart> CreateStartupDelayPart(ProtoFrame* Frame);
