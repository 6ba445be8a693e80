// A demanding user's programs on the real mount: calls on files whose
// name is gone, names the server holds, the errors programs test for, and
// what stat and listings show while and after a program writes.
#include "mountwritetest.h"

#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// Python steps of one program, run in the share: what they print, and
// whether plvmrxd still serves afterwards.
struct Steps {
    const char* Name;
    const char* Program;
    const char* Prints;
};

class MountUseTest : public MountWriteTest {
protected:
    Run Python(const std::string& Program) { return Shell("python3 - <<'PY'\n" + Program + "\nPY\n"); }

    void RunSteps(const std::vector<Steps>& Cases)
    {
        for (const Steps& C : Cases) {
            SCOPED_TRACE(C.Name);
            Run Done = Python(C.Program);
            EXPECT_EQ(Done.Exit, 0) << Done.Out;
            EXPECT_EQ(Done.Out, C.Prints);
            ASSERT_EQ(kill(Host, 0), 0) << "plvmrxd is gone";
            Run Listed = Shell("ls Docs >/dev/null");
            ASSERT_EQ(Listed.Exit, 0) << Listed.Out;
        }
    }
};

// A program that goes on using an open file after removing its name, as
// editors' swap files and sqlite's journals do: each call is answered and
// the drive goes on serving every user.
TEST_F(MountUseTest, AnOpenFileGoesOnAfterItsNameIsRemoved)
{
    RunSteps({
        {"write, remove, write and read back",
         "import os\n"
         "fd = os.open('Docs/Gone.txt', os.O_RDWR | os.O_CREAT, 0o644)\n"
         "os.write(fd, b'abc')\n"
         "os.unlink('Docs/Gone.txt')\n"
         "os.write(fd, b'def')\n"
         "print(os.pread(fd, 6, 0).decode())\n"
         "os.close(fd)\n"
         "print(os.path.exists('Docs/Gone.txt'))",
         "abcdef\nFalse\n"},
        {"append and truncate after the removal of a document",
         "import os\n"
         "fd = os.open('Docs/Old.txt', os.O_RDWR | os.O_APPEND)\n"
         "os.unlink('Docs/Old.txt')\n"
         "os.write(fd, b'more\\n')\n"
         "os.ftruncate(fd, 2)\n"
         "print(os.pread(fd, 100, 0).decode())\n"
         "os.close(fd)",
         "to\n"},
        {"locks after the removal",
         "import os, fcntl\n"
         "fd = os.open('Docs/Locked.txt', os.O_RDWR | os.O_CREAT, 0o644)\n"
         "os.unlink('Docs/Locked.txt')\n"
         "fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
         "fcntl.lockf(fd, fcntl.LOCK_UN)\n"
         "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
         "os.close(fd)\n"
         "print('locked')",
         "locked\n"},
    });
}

// sqlite takes a shared lock and then upgrades it to an exclusive one in
// the same range on every write: a database on the drive is written and
// read back.
TEST_F(MountUseTest, SqliteWritesADatabaseOnTheDrive)
{
    Run Done = Python("import sqlite3\n"
                      "db = sqlite3.connect('Docs/data.db')\n"
                      "db.execute('create table t (x text)')\n"
                      "db.execute(\"insert into t values ('one')\")\n"
                      "db.commit()\n"
                      "db.execute(\"insert into t values ('two')\")\n"
                      "db.commit()\n"
                      "db.close()\n"
                      "print([r[0] for r in sqlite3.connect('Docs/data.db').execute('select x from t')])");
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "['one', 'two']\n");
}

}  // namespace
