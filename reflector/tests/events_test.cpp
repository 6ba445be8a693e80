// Driver and shell-extension events through the reflector window's
// dispatcher, as the console sees them (log lines, alerts, records and
// posted events) and as the driver hears of them (REPORTCHANGE records);
// the programs editing drive files are watched until they end, with a real
// process playing the editor.
#include "reflector/tests/hostfixture.h"

namespace {

// Each test hands an event record straight to the window's HandleEvent and then reads what came
// out on two recording sides: Console for lines, alerts, notices and posted events, Device for the
// control calls made to the driver. Time moves by explicit PollAll calls, so a test decides when
// the end of a program is noticed. Console is cleared between cases that count its entries, while
// the device's calls add up over a whole test, so Reports counts from the test's start.
constexpr ULONG ReportChangeCode = 0x14A350;

class EventsTest : public ReflectorHostTest {
protected:
    // Takes the list's own lock around the count, so the number is read while the list holds
    // still.
    int Watched()
    {
        Window->m_deferredCheckins.Lock();
        int Count = Window->m_deferredCheckins.GetCount();
        Window->m_deferredCheckins.Unlock();
        return Count;
    }
    // Walks the list to its end even after a match, because the callback has no way to stop the
    // walk. The result is null for an index past the end, and it points at the list's own entry,
    // which can leave the list on a PollAll, so read it before the next one.
    PlvDeferredCheckin* Entry(int Index)
    {
        PlvDeferredCheckin* Found = nullptr;
        int Seen = 0;
        k2uForEach(Window->m_deferredCheckins, [&](PlvDeferredCheckin* E) {
            if (Seen++ == Index)
                Found = E;
        });
        return Found;
    }
    // Picks the report calls out of the calls recorded so far, in their order. Nothing here
    // empties the device, so a second report makes the size 2, not 1 again.
    std::vector<PlvTestControlDevice::Call> Reports()
    {
        std::vector<PlvTestControlDevice::Call> Found;
        for (const auto& C : Device.Calls())
            if (C.Code == ReportChangeCode)
                Found.push_back(C);
        return Found;
    }
    // The closed-editor notice the driver is to get for a path.
    static std::string ClosedEditorNotice(DWORD Pid, const std::u16string& Path)
    {
        // The path starts at byte 88 and the record is 96 bytes plus the path, which leaves eight
        // zero bytes behind it. For the 17 characters of \Home\report.docx that is 96 + 34 = 130
        // bytes, with the path ending at 122.
        std::string Record(96 + Path.size() * 2, '\0');
        ULONG Size = (ULONG)Record.size(), Command = 0x802;
        memcpy(&Record[0], &Size, 4);
        memcpy(&Record[4], &Command, 4);
        // The fields not copied here stay zero, and a comparison of whole records therefore also
        // proves that the driver gets zeros there.
        memcpy(&Record[8], &Pid, 4);
        memcpy(&Record[88], Path.data(), Path.size() * 2);
        return Record;
    }
};

TEST_F(EventsTest, AnEditorThatChecksOutAndSavesIsWatchedOnceUntilItEnds)
{
    Editor Program;
    ASSERT_GT(Program.Pid(), 0u);
    std::u16string Image = Editor::Image();
    EventRecord CheckedOut(u"\\Home\\report.docx", 1);
    CheckedOut.Head()->ProcessId = Program.Pid();
    Window->HandleEvent(K2UEVT_CHECKEDOUT, CheckedOut.Head(), &Map);
    Window->HandleEvent(K2UEVT_CHECKEDOUT, CheckedOut.Head(), &Map);
    // The same record was sent twice, so one entry means that the second event was matched to the
    // first by program and file.
    ASSERT_EQ(Watched(), 1);
    EXPECT_EQ(Entry(0)->Count, 2) << "a second event of the same program and file counts on its entry";
    EXPECT_EQ(Entry(0)->ProcessImage.GetText(), Image);
    std::u16string Pid = Wide(std::to_string(Program.Pid()).c_str());
    EXPECT_TRUE(Console.HasLine(u"Checked out file."));
    EXPECT_TRUE(Console.HasLine(u"'" + Image + u"' (); \\Home\\report.docx (PID " + Pid + u")"));

    // The shell extension's editor event names the program by a '*' path.
    EventRecord Active(u"*", 1);
    Active.Head()->ProcessId = Program.Pid();
    Window->HandleEvent(K2UEVT_EDITORACTIVE, Active.Head(), &Map);
    EXPECT_TRUE(Console.HasLine(u"Editor process is UI active."));
    EXPECT_TRUE(Console.HasLine(u"'" + Image + u"' (PID " + Pid + u")"));
    // The '*' path differs from the document's, so the same program now has a second entry of its
    // own.
    ASSERT_EQ(Watched(), 2);

    // While the program runs its files stay watched and the driver hears nothing.
    Window->m_deferredCheckins.PollAll();
    EXPECT_EQ(Watched(), 2);
    EXPECT_TRUE(Reports().empty());

    // Both end before the same tick, and leave on two ticks.
    DWORD Ended = Program.Pid();
    // End waits for the child to exit, so the process is gone before the next poll and the test
    // does not race with it.
    Program.End();
    Window->m_deferredCheckins.PollAll();
    // One poll takes one ended entry off the list and sends one report, although both entries
    // belong to the same ended program.
    EXPECT_EQ(Watched(), 1);
    auto Sent = Reports();
    ASSERT_EQ(Sent.size(), 1u);
    // The user's key is the host's; the rest is the notice.
    std::string First = Sent[0].In;
    // Must hold before the replace below, which throws on a string shorter than 32 bytes.
    ASSERT_EQ(First.size(), 96u + 17 * 2);
    // Blanks bytes 32 to 63, which ClosedEditorNotice leaves zero, so that the rest can be
    // compared as one string.
    First.replace(32, 32, 32, '\0');
    EXPECT_EQ(First, ClosedEditorNotice(Ended, u"\\Home\\report.docx"));
    EXPECT_TRUE(Console.HasLine(u"Process terminated"));
    EXPECT_TRUE(Console.HasLine(u"NotifyMrxOfClosedEditorProcess: " + Image + u" (PID " + Pid + u")"));
    Window->m_deferredCheckins.PollAll();
    EXPECT_EQ(Watched(), 0);
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(EventsTest, AProgramThatCannotBeOpenedIsNotWatchedAndTheDriverIsToldSo)
{
    Editor Gone;
    // Read while the child still runs; after End the number belongs to no running child of the
    // test, and the window's query for it is to fail.
    DWORD Pid = Gone.Pid();
    Gone.End();
    // Change code 0x400: the event goes to the driver as it stands, with
    // the mark that no program is known.
    EventRecord Saved(u"\\Home\\a.txt", 0x400 | 0x10);
    Saved.Head()->ProcessId = Pid;
    Saved.Head()->HandleNumber = 7;
    Saved.Head()->HandleType = 2;
    Window->HandleEvent(K2UEVT_SAVED, Saved.Head(), &Map);
    EXPECT_EQ(Watched(), 0);
    EXPECT_TRUE(Console.HasLine(u"Query for PID " + Wide(std::to_string(Pid).c_str()) + u" failed."));
    auto Sent = Reports();
    ASSERT_EQ(Sent.size(), 1u);
    const std::string& Record = Sent[0].In;
    // \Home\a.txt has 11 characters, 12 with its NUL, so the record is 88 + 24 = 112 bytes. Unlike
    // the closed-editor notice, it has no eight bytes added.
    ASSERT_EQ(Record.size(), 88u + 12 * 2) << "the head and the path with its NUL";
    ULONG Size, Code, Number, Class;
    memcpy(&Size, &Record[0], 4);
    memcpy(&Code, &Record[4], 4);
    memcpy(&Number, &Record[24], 4);
    memcpy(&Class, &Record[28], 4);
    EXPECT_EQ(Size, Record.size());
    // The event's own code is 0x400 | 0x10 = 0x410; the 0x4000000 on top is the mark that the host
    // adds.
    EXPECT_EQ(Code, 0x4000410u);
    EXPECT_EQ(Number, 7u);
    EXPECT_EQ(Class, 2u);
    // Reads up to the first NUL, which the size checked above leaves room for.
    EXPECT_EQ(std::u16string((const char16_t*)&Record[88]), u"\\Home\\a.txt");
}

// Each alert as the console shows it: caption, text and context.
TEST_F(EventsTest, AlertsTakeTheirTextsFromTheStringTable)
{
    struct Case {
        const char* What;
        ULONG Kind;
        // Tells the upload-in-progress rows apart: 0 is progress, 1 the expired write and 2 the
        // time-out.
        ULONG EventCode;    // at 64
        // Its meaning goes with the kind. In the lock rows 0x80 gives the locking text and 0x40
        // the unlocking one, in the time-out row 512 is the byte count, and in the failed upload
        // 0xC00000B5 is shown by name as IO_TIMEOUT.
        ULONG Status;       // at 68
        // The bytes done in the progress rows: 300 of 1200 shows as 25%. In the expired write and
        // the time-out it is the offset, shown in hex without a prefix, so 0x1F00 reads 1F00.
        ULONGLONG Value72;
        // The total in the progress rows, where 0 gives no alert rather than a percentage. In the
        // refresh rows it is the error code, and 0x103 is shown with its prefix.
        ULONGLONG Value80;
        bool RefreshAlerts;
        const char16_t* Caption;    // NULL: no alert
        const char16_t* Text;
    } Cases[] = {
        {"saved and closed", K2UEVT_SAVEDANDCLOSED, 0, 0, 0, 0, false, u"Eingecheckte Lumavault-Datei:",
         u"\"b.docx\"\n\nZur Anzeige der Lumavault-Eigenschaften hier klicken."},
        {"upload progress", K2UEVT_UPLOADINPROGRESS, 0, 0, 300, 1200, false,
         u"Dateiübertragung in Verarbeitung (25%) Nicht abbrechen.", u"b.docx"},
        {"upload progress of an empty file", K2UEVT_UPLOADINPROGRESS, 0, 0, 0, 0, false, nullptr, nullptr},
        {"expired write", K2UEVT_UPLOADINPROGRESS, 1, 0, 0x1F00, 0, false, u"Abgelaufener Datenschreibvorgang",
         u"bei Offset 1F00 in Datei 'b.docx'."},
        {"transfer time-out", K2UEVT_UPLOADINPROGRESS, 2, 512, 0x2A, 0, false,
         u"Zeitüberschreitungsfehler bei Netzwerkdateiübertragung", u"für 512 Byte bei Offset 2A in Datei \"b.docx\"."},
        {"lock failed", K2UEVT_LOCKFAILED, 0, 0x80, 0, 0, false, u"Fehler beim Sperren der Datei",
         u"Datei: \"b.docx\" (Collection-9)\n\nFehler: NTSTATUS 0x00000080."},
        {"unlock failed", K2UEVT_LOCKFAILED, 0, 0x40, 0, 0, false, u"Fehler beim Entsperren der Datei",
         u"Datei: \"b.docx\" (Collection-9)\n\nFehler: NTSTATUS 0x00000040."},
        {"upload failed", K2UEVT_UPLOADFAILED, 0, 0xC00000B5, 0, 500, false, u"Fehler beim Übertragen der Datei",
         u"Datei: \"b.docx\"\nZiel: \\Home\\Docs (Collection-9)\n\nFehler: IO_TIMEOUT."},
        {"refresh stopped, alerts off", K2UEVT_FOLDERREFRESH, 0, 0, 0, 0x103, false, nullptr, nullptr},
        {"refresh stopped, alerts on", K2UEVT_FOLDERREFRESH, 0, 0, 0, 0x103, true, u"b.docx",
         u"Automatische Aktualisierung des Ordners abgebrochen.\nFehlercode: 0x103"},
        {"private key missing", K2UEVT_PRIVATEKEYMISSING, 0, 0, 0, 0, false,
         u"Private Key Missing from Digital Certificate",
         u"Use Network tab of Preferences to import a correct client certificate."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Without this the alerts of earlier rows would still be there and the count of one below
        // would fail.
        Console.Clear();
        // Set or cleared for each row, because one window serves the whole table and a flag left
        // on would reach the next row.
        if (C.RefreshAlerts)
            Window->m_flags |= K2UFRAME_ALERTREFRESHSTOP;
        else
            Window->m_flags &= ~(DWORD)K2UFRAME_ALERTREFRESHSTOP;
        // The texts show the last part, b.docx; the failed upload also shows the folder before it,
        // \Home\Docs, as its target.
        EventRecord E(u"\\Home\\Docs\\b.docx");
        // Number 9 with type 2 is what the texts print as Collection-9.
        E.Head()->HandleNumber = 9;
        E.Head()->HandleType = 2;
        E.Head()->Value1 = C.EventCode;
        E.Head()->Value2 = C.Status;
        E.Head()->Value3 = C.Value72;
        E.Head()->Value4 = C.Value80;
        // The editor's process is none: nothing is watched.
        Window->HandleEvent(C.Kind, E.Head(), &Map);
        auto Alerts = Console.Alerts();
        if (C.Caption == nullptr) {
            EXPECT_TRUE(Alerts.empty());
            continue;
        }
        // An assertion, since the next lines read the first alert; a failure here ends the test
        // and the later rows do not run.
        ASSERT_EQ(Alerts.size(), 1u);
        EXPECT_EQ(Alerts[0].Caption, C.Caption);
        EXPECT_EQ(Alerts[0].Text, C.Text);
        // Six 32-bit fields, zero except for the saved and closed alert. That one carries the item
        // at bytes 8 and 12 and the map's handle at 16.
        std::string Context(24, '\0');
        if (C.Kind == K2UEVT_SAVEDANDCLOSED) {
            ULONG Fields[6] = {1, 0, 9, 2, MapHandle, 0};
            memcpy(&Context[0], Fields, 24);
        }
        EXPECT_EQ(Alerts[0].Context, Context);
    }
}

TEST_F(EventsTest, LoginEventsAndFolderFailuresReachTheConsole)
{
    struct Case {
        ULONG Kind;
        DWORD Code;
    } Cases[] = {{K2UEVT_AUTOLOGOUT, 3}, {K2UEVT_PASSWORDEXPIRED, 2}, {K2UEVT_AUTORELOGIN, 4}};
    for (const Case& C : Cases) {
        Console.Clear();
        // No path, and a change code that must come back unaltered as the third field of the
        // notice.
        EventRecord E(u"", 0x80000000);
        Window->HandleEvent(C.Kind, E.Head(), &Map);
        auto Notices = Console.Notices();
        ASSERT_EQ(Notices.size(), 1u) << C.Kind;
        // The notice has 132 bytes and its second field says 120, twelve less than the whole.
        std::string Expected(132, '\0');
        DWORD Head[4] = {C.Code, 120, 0x80000000, MapHandle};
        memcpy(&Expected[0], Head, 16);
        // Copies the three characters without their NUL; the zero fill behind them ends the name.
        memcpy(&Expected[16], u"srv", 6);
        EXPECT_EQ(Notices[0], Expected) << C.Kind;
    }

    Console.Clear();
    EventRecord Failed(u"\\Home\\Docs");
    Failed.Head()->HandleNumber = 12;
    Failed.Head()->HandleType = 2;
    Failed.Head()->Value2 = 0xC0000034;
    Window->HandleEvent(K2UEVT_RENAMEFAILED, Failed.Head(), &Map);
    auto Events = Console.Events();
    // One failed rename is posted as three events, one after the other: the map's handle, the item
    // and the status.
    ASSERT_EQ(Events.size(), 3u);
    // The low word is 3 in the three events, while the high word steps 0x13, 0x14, 0x15 to tell
    // which part the event carries.
    EXPECT_EQ(Events[0].WParam, 0x130003u);
    EXPECT_EQ(Events[0].LParam, (LPARAM)MapHandle);
    EXPECT_EQ(Events[1].WParam, 0x140003u);
    // The shift binds before the or: number 12 fills the low 32 bits and type 2 the high ones,
    // giving 0x20000000C.
    EXPECT_EQ(Events[1].LParam, (LPARAM)(12 | 2ULL << 32));
    EXPECT_EQ(Events[2].WParam, 0x150003u);
    EXPECT_EQ(Events[2].LParam, (LPARAM)0xC0000034);
}

// A queued check-in's alert waits; the end of its program, or the
// check-in of its file, drops it.
TEST_F(EventsTest, QueuedCheckinAlertsGoWithTheirProgramOrTheirCheckin)
{
    // Queues one check-in for a program. The pids are plain numbers here, as this event does not
    // need a running process to leave its alert.
    auto Queue = [&](ULONGLONG Pid, ULONG Number, const std::u16string& Path) {
        EventRecord E(Path);
        E.Head()->ProcessId = Pid;
        E.Head()->HandleNumber = Number;
        E.Head()->HandleType = 3;
        Window->HandleEvent(K2UEVT_CHECKINQUEUED, E.Head(), &Map);
    };
    Queue(500, 1, u"\\Home\\one.txt");
    Queue(501, 2, u"\\Home\\two.txt");
    // Number 0 stands for a file without an item, which is found again by its path in the last
    // step.
    Queue(502, 0, u"C:\\Work\\three.txt");
    ASSERT_EQ(Window->m_pendedAlerts.GetCount(), 3);
    k2uPendedAlert* First = nullptr;
    // The list keeps the order of arrival, so index 0 is one.txt. The entry leaves the list when
    // program 500 ends, so it is read before that.
    Window->m_pendedAlerts.GetAt(0, &First);
    EXPECT_EQ(std::u16string(First->Message.GetText()),
              u"Die Datei schließen, wenn sie eingecheckt werden kann. Zum schrittweisen Einchecken der Datei "
              u"\"Datei in Warteschlange einchecken\" auswählen. \n\nDatei: one.txt");
    EXPECT_EQ(std::u16string(First->Caption.GetText()), u"Datei gespeichert und zum Einchecken in Warteschlange gestellt.");
    EXPECT_TRUE(Console.HasLine(u"Checkin queued."));

    Window->OnProcessTerminated(500);
    EXPECT_EQ(Window->m_pendedAlerts.GetCount(), 2);

    PlvK2UCheckin Job = {};
    Job.HandleNumber = 2;
    Job.HandleType = 3;
    // A copy that differs in its handle alone, 0x22 against 0x21, with the same item asked for, so
    // the map must be part of the match.
    PlvServerMap Other = Map;
    Other.Handle = MapHandle + 1;
    Window->RemoveChangeNotification(&Other, &Job);
    EXPECT_EQ(Window->m_pendedAlerts.GetCount(), 2) << "another map's check-in leaves them";
    Window->RemoveChangeNotification(&Map, &Job);
    EXPECT_EQ(Window->m_pendedAlerts.GetCount(), 1);
    // Clears the item, so that a match by number is ruled out and the path has to decide.
    Job = {};
    // 36 bytes are the 17 characters of the path and its NUL, two bytes each.
    memcpy(Job.WorkPath, u"c:\\work\\THREE.txt", 36);
    Window->RemoveChangeNotification(&Map, &Job);
    EXPECT_EQ(Window->m_pendedAlerts.GetCount(), 0) << "without an item the path decides, case ignored";
}
}
