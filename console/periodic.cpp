// The window's recurring work: timer 3 hands the queued records to the
// frame, timer 4 counts down a delayed start or keeps the tray state and
// the driver's auto refresh in step, timer 9 shows the alerts collected
// during start-up one by one, timer 5 logs the driver's allocation
// counters while the allocation monitor is on. The start-delay operations are also called
// from the delay dialog's thread; the values are single words.
#include "console/drivewindow.h"

#include "console/driverservice.h"
#include "support/productkeys.h"

#include <cstring>

namespace {

constexpr UINT NextAlertDelay = 20000;
constexpr DWORD AlertRecordCollected = 3;

}

void DriveUiWindow::DrainMessageQueue()
{
    if (!(GetFlags() & DRVUIFLAG_DRIVERCALL)) {
        // Record owns the message until OnCopyData has returned, and a null pointer ends the loop.
        while (std::unique_ptr<PlvMessageData> Record = Messaging.GetNextMessage())
            OnCopyData(Record->Sender, &Record->Copy);
        if (size_t Dropped = Messaging.TakeDroppedCount())
            LogFormat(DRVUILOG_PROGRAM, u"PlvMessagingWindow: %d records dropped, the queue was full", (int)Dropped);
    }
    // Outside the driver-call test, so the log view is still repainted during a router call; many
    // new lines cost one repaint per tick.
    if (View.LinesSinceRepaint() != 0) {
        InvalidateRect(m_window, NULL, TRUE);
        View.ResetLinesSinceRepaint();
    }
}

void DriveUiWindow::OnStatusTick()
{
    // The delay dialog's object goes on the first tick that finds the flag cleared, whoever
    // cleared it; it is stopped before it is destroyed.
    if (Delay && !(GetFlags() & DRVUIFLAG_STARTDELAYED)) {
        Delay->Stop();
        Delay.reset();
    }
    if (GetFlags() & DRVUIFLAG_STARTDELAYED) {
        int Elapsed = (int)((GetTickCount() - StartTick) / 1000);
        LogFormat(DRVUILOG_PROGRAM, u"Initialization delayed %d seconds", Elapsed);
        // -1 waits without end. SetStartDelay may change the number during the wait, so it is
        // compared anew on each tick.
        if (StartDelaySeconds != -1 && Elapsed >= StartDelaySeconds) {
            // Cleared before the command is posted, so that the next tick cannot post it a second
            // time.
            ModifyFlags(DRVUIFLAG_STARTDELAYED, 0);
            PostMessageW(m_window, DRVUI_COMMAND, 5, 0);
        }
        // While the start is delayed, none of the tray, refresh and logon work below runs.
        return;
    }
    SuspendAutorefreshWhenInactive();
    if (Tray) {
        DWORD Flags = GetFlags();
        int State = 0;
        // An unavailable driver outranks the other conditions; 0 is left only when the driver is
        // there, the configuration was not refused and the drives have started.
        if (Flags & DRVUIFLAG_DRIVERUNAVAILABLE)
            State = 2;
        else if ((Flags & DRVUIFLAG_CONFIGREFUSED) || !(Flags & DRVUIFLAG_DRIVESSTARTED))
            State = 1;
        Tray->SetState(State);
    }
    if (Later) {
        Later->RenewExpiredLogons();
        if (GetFlags() & DRVUIFLAG_CLEANUPBIT16)
            Later->CleanUpWorkArea();
    }
}

void DriveUiWindow::SuspendAutorefreshWhenInactive()
{
    ULONG AutoRefresh = 0, Extended = 0, Suspended = 0;
    // Only the upper 16 bits are tested: 0x0000FFFF ends here, 0x00010000 goes on.
    if (FAILED(GetMrxParam(MRXPARAM_AUTOREFRESH | MRXPARAM_QUIET, &AutoRefresh, NULL)) || (AutoRefresh >> 16) == 0)
        return;
    // With extended auto refresh on, an existing suspension is lifted and no new one is made,
    // whether Explorer is open or not.
    if (SUCCEEDED(GetMrxParam(MRXPARAM_EXTENDEDAUTOREFRESH | MRXPARAM_QUIET, &Extended, NULL)) && Extended != 0) {
        if (SUCCEEDED(GetMrxParam(MRXPARAM_AUTOREFRESHSUSPENDED | MRXPARAM_QUIET, &Suspended, NULL)) && Suspended != 0)
            UpdateMrxParam(MRXPARAM_AUTOREFRESHSUSPENDED, 1, 0, NULL);
        return;
    }
    if (FAILED(GetMrxParam(MRXPARAM_AUTOREFRESHSUSPENDED | MRXPARAM_QUIET, &Suspended, NULL)))
        return;
    if (PreferencesKey().QueryDword(u"DontSuspendAutorefresh", 0) != 0)
        return;
    BOOL Explorer = FindWindowW(u"CabinetWClass", NULL) != NULL || FindWindowW(u"ExploreWClass", NULL) != NULL;
    // The driver is called only when its state and Explorer's presence disagree, so a steady state
    // costs no update and no log line.
    if (Suspended != 0 && Explorer) {
        UpdateMrxParam(MRXPARAM_AUTOREFRESHSUSPENDED, 1, 0, NULL);
        LogText(DRVUILOG_PROGRAM, u"REACTIVATE AUTOREFRESH");
    } else if (Suspended == 0 && !Explorer) {
        UpdateMrxParam(MRXPARAM_AUTOREFRESHSUSPENDED, 1, 1, NULL);
        LogText(DRVUILOG_PROGRAM, u"SUSPEND AUTOREFRESH");
    }
}

void DriveUiWindow::ShowNextCollectedAlert()
{
    // Stopped first and set again only while alerts remain, so the timer ends by itself after the
    // last one. An alert the tray cannot show yet stays at the front and is tried again after 20
    // seconds.
    KillTimer(m_window, DRVUITIMER_ALERTS);
    if (Alerts.empty())
        return;
    if (Tray && Tray->CanShowCollectedAlert()) {
        BYTE Record[24] = {};
        Record[0] = (BYTE)AlertRecordCollected;
        Tray->ShowBalloon(Alerts.front().second.c_str(), Alerts.front().first.c_str(), Record);
        Alerts.erase(Alerts.begin());
    }
    if (!Alerts.empty())
        SetTimer(m_window, DRVUITIMER_ALERTS, NextAlertDelay, NULL);
}

BOOL DriveUiWindow::GetStartDelayStatus(int* SecondsLeft, int* SecondsElapsed)
{
    int Elapsed = (int)((GetTickCount() - StartTick) / 1000);
    if (SecondsElapsed)
        *SecondsElapsed = Elapsed;
    // Read once into a local, so that a change from the dialog's thread cannot mix two values in
    // one answer. With 30 set and 12 elapsed, 18 are left and the result is FALSE; -1 is passed on
    // as -1.
    int Seconds = StartDelaySeconds;
    if (Seconds == -1 || Elapsed < Seconds) {
        if (SecondsLeft)
            *SecondsLeft = Seconds == -1 ? -1 : Seconds - Elapsed;
        return FALSE;
    }
    if (SecondsLeft)
        *SecondsLeft = 0;
    return TRUE;
}

int DriveUiWindow::GetStartDelaySeconds()
{
    return StartDelaySeconds;
}

void DriveUiWindow::SetStartDelay(int Seconds)
{
    // Once the delay is over, a new number is ignored.
    if (GetFlags() & DRVUIFLAG_STARTDELAYED)
        StartDelaySeconds = Seconds;
}

void DriveUiWindow::LogAllocStats()
{
    BYTE Answer[160] = {};
    if (FAILED(DriverServiceControl(this).MrxGetAllocStats(Answer)))
        return;
    // The counters are copied out of the byte buffer by offset, which needs no alignment; the
    // furthest read, Word(84), ends at byte 88 of 160.
    auto Word = [&](size_t At) {
        DWORD Value;
        std::memcpy(&Value, Answer + At, sizeof Value);
        return (int)Value;
    };
    auto Bytes = [&](size_t At) {
        ULONGLONG Value;
        std::memcpy(&Value, Answer + At, sizeof Value);
        return Value;
    };
    LogFormat(DRVUILOG_PROGRAM,
              u"ALLOC: NP=%I64p (%d), PG=%I64p (%d); PSNP=%I64p (%d), PSPG=%I64p (%d); SO=%d, SK=%d; FCB=%d, FOBX=%d, "
              u"CACHE=%d/%d/%d/%d",
              Bytes(72), Word(40), Bytes(64), Word(36), Bytes(48), Word(28), Bytes(56), Word(32), Word(80), Word(84),
              Word(20), Word(24), Word(0), Word(4), Word(8), Word(12));
}
