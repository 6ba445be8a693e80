// The window's and the text console's driver-service and reflector control,
// over DriverServiceControl.
#include "console/programparts.h"

#include "console/drivemappingpart.h"
#include "console/driverservice.h"
#include "console/savelog.h"
#include "console/startupparts.h"

namespace {

// Adapts the control object to the interface the window expects. The object is held by value, so
// it lives exactly as long as the part.
class ServiceControlPart : public DriveUiControlPart {
public:
    explicit ServiceControlPart(ProtoFrame* Frame) : m_control(Frame) {}

    DWORD StartMrxService() override { return m_control.StartMrxService(); }
    DWORD StopMrxService() override { return m_control.StopMrxService(); }
    DWORD StartReflectorProcess() override { return m_control.StartReflectorProcess(); }
    int StopReflectorProcess() override { return m_control.StopReflectorProcess(); }
    int FixupNetProviderOrder(int FromCommandLine) override { return m_control.FixupNetProviderOrder(FromCommandLine); }
    // The leading :: is needed, because inside the class the plain name would find this member and
    // not the free function.
    void SaveLogAs(DriveUiView& View) override { ::SaveLogAs(m_control.Frame, View); }

private:
    DriverServiceControl m_control;
};

}

// Hands out factories, not parts: nothing is built until the window calls them with its frame.
DriveUiWindowParts DriveUiProgramParts()
{
    DriveUiWindowParts Parts;
    Parts.Tray = CreateSysTrayPart;
    Parts.Status = CreateStartupStatusPart;
    Parts.Delay = CreateStartupDelayPart;
    Parts.Later = CreateDriveMappingPart;
    // Each call makes a new part, which the caller then owns.
    Parts.Control = [](ProtoFrame* Frame) { return std::make_unique<ServiceControlPart>(Frame); };
    return Parts;
}
