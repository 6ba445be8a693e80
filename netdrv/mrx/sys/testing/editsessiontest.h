// Alice's document \Reports\q1.txt (File-20 in Collection-12) changed in
// WINWORD.EXE and closed: the edit session that keeps its work file, for
// the tests of what the check-in does with it.
#pragma once

#include "editsession.h"
#include "workfiletest.h"

#include <filesystem>
#include <fstream>
#include <string>

// The work file's path as the driver names it, and on the test root.
inline const std::u16string EditSessionTest_Work = u"\\DosDevices\\C:\\work\\q1.txt";
inline std::string EditSessionTest_WorkDisk(const std::string& Root) { return Root + "/C/work/q1.txt"; }

// The work file holds Content and the document was closed Closes times.
inline void EditSessionTest_ChangedAndClosed(PlvDeviceState* State, WorkShare& Alice, const std::string& Root,
                                             const std::string& Content, int Closes)
{
    std::filesystem::create_directories(Root + "/C/work");
    std::ofstream(EditSessionTest_WorkDisk(Root), std::ios::binary) << Content;
    Alice.SetFile(u"\\Reports\\q1.txt");
    TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"File-20");
    UNICODE_STRING Path = Alice.PathView(), Handle = TestView(u"File-20"), Folder = TestView(u"Collection-12");
    ASSERT_EQ(PlvEditSessionList_AddForClose(State, &Alice.Rx, &Folder, &Handle, &Path, u"WINWORD.EXE", 7),
              STATUS_SUCCESS);
    for (int I = 0; I < Closes; I++)
        ASSERT_EQ(PlvEditSessionList_UpdateFromClose(State, &Alice.Rx, &Alice.Open, EditSessionTest_Work.c_str(), NULL),
                  STATUS_SUCCESS);
}
