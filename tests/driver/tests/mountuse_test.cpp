// A demanding user's programs on the real mount: calls on files whose
// name is gone, names the server holds, the errors programs test for, and
// what stat and listings show while and after a program writes.
#include "mountwritetest.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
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
    // Whether the disk of the work files holds a file of the size (a memory
    // file system holds any size, sparse).
    bool WorkDiskHoldsSize(off_t Size)
    {
        std::string Probe = Root() + "/size.probe";
        int Fd = open(Probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        bool Holds = Fd >= 0 && ftruncate(Fd, Size) == 0;
        if (Fd >= 0)
            close(Fd);
        unlink(Probe.c_str());
        return Holds;
    }

    Run Python(const std::string& Program, std::vector<std::string> Env = {})
    {
        return Shell("python3 - <<'PY'\n" + Program + "\nPY\n", std::move(Env));
    }

    // Writes a document holding the line "base" and waits until the server
    // holds it as its first version.
    void Base(const std::string& File)
    {
        ASSERT_EQ(Shell("printf 'base\\n' > " + File).Exit, 0);
        ASSERT_EQ(ServerItem(File, "1\nbase\n"), "1\nbase\n");
    }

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
        {"stat, chmod, times and fsync through the open after the removal",
         "import os\n"
         "fd = os.open('Docs/Kept.txt', os.O_RDWR | os.O_CREAT, 0o644)\n"
         "os.write(fd, b'kept')\n"
         "os.unlink('Docs/Kept.txt')\n"
         "print(os.fstat(fd).st_size)\n"
         "os.fchmod(fd, 0o644)\n"
         "os.utime(fd)\n"
         "os.fsync(fd)\n"
         "os.close(fd)\n"
         "print(os.path.exists('Docs/Kept.txt'))",
         "4\nFalse\n"},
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

// flock's and fcntl's locks are apart, as on a local file system: one
// process holds both kinds of one file at once, and each kind still
// conflicts with its own kind held through another open.
TEST_F(MountUseTest, FlockAndFcntlLocksAreApart)
{
    RunSteps({
        {"both kinds in one process, then each against another open",
         "import errno, fcntl, os, subprocess\n"
         "def outcome(call):\n"
         "    try:\n"
         "        call()\n"
         "        return 'ok'\n"
         "    except OSError as e:\n"
         "        return errno.errorcode[e.errno]\n"
         "fd = os.open('Docs/Notes.txt', os.O_RDWR)\n"
         "print(outcome(lambda: fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)),"
         " outcome(lambda: fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)),"
         " outcome(lambda: fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 5, 2)))\n"
         "other = os.open('Docs/Notes.txt', os.O_RDWR)\n"
         "print(outcome(lambda: fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)))\n"
         "probe = 'import fcntl, os\\nfd = os.open(\"Docs/Notes.txt\", os.O_RDWR)\\n' \\\n"
         "    'try:\\n    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\\n    print(\"ok\")\\n' \\\n"
         "    'except OSError as e:\\n    print(e.errno == 11)'\n"
         "print(subprocess.run(['python3', '-c', probe], capture_output=True, text=True).stdout, end='')\n"
         "os.close(other)\n"
         "os.close(fd)",
         "ok ok ok\nEAGAIN\nTrue\n"},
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

// Names the server holds and the errors programs test for: one limit for
// every name (the server's, 255 bytes), answered with ENAMETOOLONG beyond
// it, a name Windows cannot hold refused as invalid; a rename replaces an
// empty folder and never one with entries; a size no disk holds.
TEST_F(MountUseTest, NamesAndErrorsAreThoseProgramsTestFor)
{
    Run Done = Python(R"(
import errno, os
def outcome(call):
    try:
        call()
        return 'ok'
    except OSError as e:
        return errno.errorcode[e.errno]
def create(name):
    fd = os.open('Docs/' + name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b'x')
    os.close(fd)
def mkfile(path):
    with open(path, 'w') as f:
        f.write('x')
os.mkdir('Docs/Full'); mkfile('Docs/Full/in.txt'); os.mkdir('Docs/Bare'); os.mkdir('Docs/Moved')
mkfile('Docs/r.txt'); mkfile('Docs/s.txt')
cases = [
    ('a file of 190 characters', lambda: create('f' * 186 + '.txt')),
    ('a file of 255 characters', lambda: create('g' * 251 + '.txt')),
    ('a file of 254 bytes in characters of two', lambda: create('\u00e9' * 125 + '.txt')),
    ('a rename to 255 characters', lambda: os.rename('Docs/s.txt', 'Docs/' + 's' * 251 + '.txt')),
    ('a file of 256 characters', lambda: create('h' * 252 + '.txt')),
    ('a folder of 255 characters', lambda: os.mkdir('Docs/' + 'd' * 255)),
    ('a folder of 256 characters', lambda: os.mkdir('Docs/' + 'e' * 256)),
    ('a rename to 256 characters', lambda: os.rename('Docs/r.txt', 'Docs/' + 'r' * 256)),
    ('a name ending in a dot', lambda: create('ends.')),
    ('a name with a hash', lambda: create('a.txt#')),
    ('a name ending in a space', lambda: create('ends ')),
    ('a name with two dots inside', lambda: create('k..txt')),
    ('temporary-looking extensions', lambda: [create(n) for n in ('b.tmp#', 'd.tmp-1', 'g.TMP#')]),
    ('a folder onto a folder with entries', lambda: os.rename('Docs/Moved', 'Docs/Full')),
    ('a file onto a folder', lambda: os.rename('Docs/r.txt', 'Docs/Bare')),
    ('a folder onto an empty folder', lambda: os.rename('Docs/Moved', 'Docs/Bare')),
    ('a size no disk holds', lambda: os.truncate('Docs/Notes.txt', 999999999999999)),
    ('a negative size', lambda: os.truncate('Docs/Notes.txt', -1)),
]
for name, call in cases:
    print(name + ': ' + outcome(call))
print(sorted(n for n in os.listdir('Docs') if len(n) < 20))
print(open('Docs/a.txt#').read(), open('Docs/k..txt').read(), os.statvfs('Docs').f_namemax)
print(open('Docs/' + 'g' * 251 + '.txt').read(), open('Docs/' + 's' * 251 + '.txt').read())
)");
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "a file of 190 characters: ok\n"
                        "a file of 255 characters: ok\n"
                        "a file of 254 bytes in characters of two: ok\n"
                        "a rename to 255 characters: ok\n"
                        "a file of 256 characters: ENAMETOOLONG\n"
                        "a folder of 255 characters: ok\n"
                        "a folder of 256 characters: ENAMETOOLONG\n"
                        "a rename to 256 characters: ENAMETOOLONG\n"
                        "a name ending in a dot: EINVAL\n"
                        "a name with a hash: ok\n"
                        "a name ending in a space: EINVAL\n"
                        "a name with two dots inside: ok\n"
                        "temporary-looking extensions: ok\n"
                        "a folder onto a folder with entries: ENOTEMPTY\n"
                        "a file onto a folder: EISDIR\n"
                        "a folder onto an empty folder: ok\n"
                        + std::string(WorkDiskHoldsSize(999999999999999) ? "a size no disk holds: ok\n"
                                                                           : "a size no disk holds: EFBIG\n") +
                        "a negative size: EINVAL\n"
                        "['Bare', 'Draft.txt', 'Emptied.txt', 'Empty', 'Full', 'Letter.txt', 'Notes.txt', 'Old.txt', 'Twice.txt',"
                        " 'a.txt#', 'b.tmp#', 'd.tmp-1', 'g.TMP#', 'k..txt', 'r.txt']\n"
                        "x x 255\n"
                        "x x\n");
    for (const char* Name : {"a.txt#", "k..txt", "b.tmp#", "d.tmp-1", "g.TMP#"})
        EXPECT_EQ(ServerItem(std::string("Docs/") + Name, "1\nx"), "1\nx") << Name;
    EXPECT_EQ(ServerItem("Docs/Full/in.txt", "1\nx"), "1\nx");
    EXPECT_EQ(ServerItem("Docs/" + std::string(251, 'g') + ".txt", "1\nx"), "1\nx");
    EXPECT_EQ(ServerItem("Docs/" + std::string(251, 's') + ".txt", "1\nx"), "1\nx");
}

// What a file shows while a program writes it, and once it has closed
// it: the writer's size and the times it set for every stat (its own and
// other processes'), appends at the end of what it wrote, and a listing
// with the new file.
TEST_F(MountUseTest, StatAndListingsShowWhatAWriterWrote)
{
    RunSteps({
        {"appends with a stat between",
         "import os\n"
         "fd = os.open('Docs/Notes.txt', os.O_WRONLY | os.O_APPEND)\n"
         "os.write(fd, b'A1\\n')\n"
         "os.stat('Docs/Notes.txt')\n"
         "os.write(fd, b'A2\\n')\n"
         "print(os.stat('Docs/Notes.txt').st_size)\n"
         "os.close(fd)",
         "17\n"},
        {"another process's stat of a new file being written",
         "import os, subprocess\n"
         "fd = os.open('Docs/Growing.txt', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
         "os.write(fd, b'abc')\n"
         "print(subprocess.run(['stat', '-c', '%s', 'Docs/Growing.txt'], capture_output=True, text=True).stdout,"
         " end='')\n"
         "os.close(fd)",
         "3\n"},
        // Without the directory cache nothing would keep them past the
        // close: refused as the path call is, never answered as set.
        {"times a writer sets on its open file",
         "import errno, os\n"
         "old = 981173106123456700\n"
         "fd = os.open('Docs/Stamped.txt', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
         "os.write(fd, b'x')\n"
         "try:\n"
         "    os.utime(fd, ns=(old + 10**9, old))\n"
         "    print('set')\n"
         "except OSError as e:\n"
         "    print(errno.errorcode[e.errno])\n"
         "print(os.stat('Docs/Stamped.txt').st_mtime_ns != old)\n"
         "os.close(fd)",
         "EPERM\nTrue\n"},
        {"a listing right after the close of a new file",
         "import os\n"
         "with open('Docs/Listed.txt', 'w') as f:\n"
         "    f.write('listed')\n"
         "print('Listed.txt' in os.listdir('Docs'))",
         "True\n"},
    });
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "2\nfirst line\nA1\nA2\n"), "2\nfirst line\nA1\nA2\n");
    EXPECT_EQ(ServerItem("Docs/Growing.txt", "1\nabc"), "1\nabc");
}

// A logger keeps a document open in append mode while its folder is
// listed by each of the usual listers: every line it appended reaches the
// server, none written over by the next (a listing hands the kernel the
// writer's size, not the server's).
TEST_F(MountUseTest, AppendsAfterAListingKeepEveryLine)
{
    struct Lister {
        const char* Name;
        const char* Command;
    };
    const Lister Listers[] = {
        {"ls", "ls Docs >/dev/null"},
        {"ls -l", "ls -l Docs >/dev/null"},
        {"find", "find Docs >/dev/null"},
        {"du", "du -a Docs >/dev/null"},
        {"python's listdir", "python3 -c 'import os; os.listdir(\"Docs\")'"},
        {"python's scandir and stat", "python3 -c 'import os; [e.stat() for e in os.scandir(\"Docs\")]'"},
    };
    int N = 0;
    for (const Lister& L : Listers) {
        SCOPED_TRACE(L.Name);
        std::string File = "Docs/log" + std::to_string(N++) + ".txt";
        ASSERT_NO_FATAL_FAILURE(Base(File));
        Run Done = Python("import os, subprocess\n"
                          "fd = os.open('" + File + "', os.O_WRONLY | os.O_APPEND)\n"
                          "os.write(fd, b'A1\\n')\n"
                          "subprocess.run(['/bin/sh', '-c', os.environ['LISTER']], check=True)\n"
                          "os.write(fd, b'A2\\n')\n"
                          "subprocess.run(['/bin/sh', '-c', os.environ['LISTER']], check=True)\n"
                          "os.write(fd, b'A3\\n')\n"
                          "os.close(fd)\n"
                          "print(open('" + File + "').read(), end='')",
                          {std::string("LISTER=") + L.Command});
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
        EXPECT_EQ(Done.Out, "base\nA1\nA2\nA3\n");
        EXPECT_EQ(ServerItem(File, "2\nbase\nA1\nA2\nA3\n"), "2\nbase\nA1\nA2\nA3\n");
    }
}

// A reader that opened a log before its logger appended, as tail -f does,
// reads on once what the kernel keeps of the file has expired (its read
// then asks the file's size through the reader's open): it gets each line
// appended, and the logger's next append lands behind them, not at the
// size the reader's open was made with.
TEST_F(MountUseTest, AReaderOpenedBeforeALoggersAppendsLeavesEveryLine)
{
    ASSERT_NO_FATAL_FAILURE(Base("Docs/tailed.txt"));
    Run Done = Python("import os, time\n"
                      "F = 'Docs/tailed.txt'\n"
                      "r = os.open(F, os.O_RDONLY)\n"
                      "print(os.read(r, 100))\n"
                      "fd = os.open(F, os.O_WRONLY | os.O_APPEND)\n"
                      "os.write(fd, b'A1\\n')\n"
                      "time.sleep(1.5)\n"
                      "print(os.read(r, 100))\n"
                      "os.write(fd, b'A2\\n')\n"
                      "print(os.read(r, 100))\n"
                      "os.close(fd)\n"
                      "os.close(r)\n");
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "b'base\\n'\nb'A1\\n'\nb'A2\\n'\n");
    EXPECT_EQ(ServerItem("Docs/tailed.txt", "2\nbase\nA1\nA2\n"), "2\nbase\nA1\nA2\n");
}

// Another program cuts a log that a logger keeps open in append mode (a
// log rotation's truncation): the logger's next line lands at the new end,
// as on a local file, never behind a gap of NUL bytes at the end it knew,
// and reaches the server.
TEST_F(MountUseTest, AnAppendAfterAnotherOpensTruncationLandsAtTheNewEnd)
{
    struct Cut {
        const char* Name;
        const char* Step;    // of the file F, as Python
        const char* Holds;   // afterwards
    };
    const Cut Cuts[] = {
        {"an open that empties it", "open(F, 'w').close()", "l2\n"},
        {"a truncation by path", "os.truncate(F, 0)", "l2\n"},
        {"a truncation to part of it", "os.truncate(F, 2)", "bal2\n"},
    };
    int N = 0;
    for (const Cut& C : Cuts) {
        SCOPED_TRACE(C.Name);
        std::string File = "cut" + std::to_string(N++) + ".log";
        const std::string Body = "python3 - \"$DIR\" <<'PY'\n"
                                 "import os, sys\n"
                                 "F = os.path.join(sys.argv[1], '" + File + "')\n"
                                 "open(F, 'w').write('base\\n')\n"
                                 "a = os.open(F, os.O_WRONLY | os.O_APPEND)\n"
                                 "os.write(a, b'l1\\n')\n" +
                                 C.Step + "\n"
                                 "os.write(a, b'l2\\n')\n"
                                 "os.close(a)\n"
                                 "print(open(F).read(), end='')\n"
                                 "PY\n";
        ExpectAsOnALocalFolder(Body, C.Holds);
        std::string Held = ServerItem("Docs/" + File, [&](const std::string& H) {
            return H.size() > 2 && H.substr(H.find('\n') + 1) == C.Holds;
        });
        EXPECT_EQ(Held.substr(Held.find('\n') + 1), C.Holds);
    }
}

// A log rotation renames a log that its logger keeps open, then makes a
// new file of the name: the logger's lines go on into the renamed log, all
// of them on the server. Until the logger closes, its work file still lies
// where the old name puts it, so the name is gone and a new file of it is
// refused as busy (not one that would empty the renamed log and never
// reach the server); once the logger has closed it is made as any file.
TEST_F(MountUseTest, ALogRenamedUnderItsLoggerKeepsEveryLine)
{
    Run Done = Python("import errno, os\n"
                      "F, T = 'Docs/app.log', 'Docs/app.log.1'\n"
                      "open(F, 'w').write('base\\n')\n"
                      "a = os.open(F, os.O_WRONLY | os.O_APPEND)\n"
                      "os.write(a, b'l1\\n')\n"
                      "os.rename(F, T)\n"
                      "print(os.path.exists(F), os.path.exists(T))\n"
                      "try:\n"
                      "    open(F, 'w').close()\n"
                      "except OSError as e:\n"
                      "    print(errno.errorcode[e.errno])\n"
                      "os.write(a, b'l2\\n')\n"
                      "os.close(a)\n"
                      "print(open(T).read(), end='')\n"
                      "with open(F, 'w') as f:\n"
                      "    f.write('fresh\\n')\n"
                      "print(open(F).read(), end='')\n");
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "False True\nEBUSY\nbase\nl1\nl2\nfresh\n");
    EXPECT_EQ(ServerItem("Docs/app.log.1", "2\nbase\nl1\nl2\n"), "2\nbase\nl1\nl2\n");
    EXPECT_EQ(ServerItem("Docs/app.log", "1\nfresh\n"), "1\nfresh\n");
}

// Other processes read a document while a program that keeps it open
// makes it longer (a logger's appends, a write past the end): each reads
// what the writer has written so far, as on a local file, and the
// writer's lines all reach the server.
TEST_F(MountUseTest, ReadersBesideALengtheningWriterSeeItsBytes)
{
    struct Reader {
        const char* Name;
        const char* Command;
        const char* Prints;    // after the writer's two steps
    };
    const Reader Readers[] = {
        {"cat", "cat", "base\nA1\n" "base\nA1\nA2\n"},
        {"head -c 3", "head -c 3", "bas" "bas"},
        {"tail -n 1", "tail -n 1", "A1\n" "A2\n"},
        {"python's read", "python3 -c 'import sys; print(open(sys.argv[1]).read(), end=\"\")'",
         "base\nA1\n" "base\nA1\nA2\n"},
    };
    int N = 0;
    for (const Reader& R : Readers) {
        SCOPED_TRACE(R.Name);
        std::string File = "Docs/read" + std::to_string(N++) + ".txt";
        ASSERT_NO_FATAL_FAILURE(Base(File));
        Run Done = Python("import os, subprocess, sys\n"
                          "def read():\n"
                          "    out = subprocess.run(['/bin/sh', '-c', os.environ['READER'] + ' \"$0\"', '" + File + "'],"
                          " capture_output=True, text=True)\n"
                          "    sys.stdout.write(out.stdout + out.stderr)\n"
                          "fd = os.open('" + File + "', os.O_WRONLY | os.O_APPEND)\n"
                          "os.write(fd, b'A1\\n')\n"
                          "read()\n"
                          "os.write(fd, b'A2\\n')\n"
                          "read()\n"
                          "os.close(fd)",
                          {std::string("READER=") + R.Command});
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
        EXPECT_EQ(Done.Out, R.Prints);
        EXPECT_EQ(ServerItem(File, "2\nbase\nA1\nA2\n"), "2\nbase\nA1\nA2\n");
    }
    // A write past the end by an open that does not append.
    ASSERT_NO_FATAL_FAILURE(Base("Docs/past.txt"));
    Run Past = Python("import os, subprocess\n"
                      "fd = os.open('Docs/past.txt', os.O_WRONLY)\n"
                      "os.pwrite(fd, b'end\\n', 8)\n"
                      "print(repr(subprocess.run(['cat', 'Docs/past.txt'], capture_output=True).stdout))\n"
                      "os.close(fd)");
    EXPECT_EQ(Past.Exit, 0) << Past.Out;
    EXPECT_EQ(Past.Out, "b'base\\n\\x00\\x00\\x00end\\n'\n");
    EXPECT_EQ(ServerItem("Docs/past.txt", std::string("2\nbase\n\0\0\0end\n", 14)), std::string("2\nbase\n\0\0\0end\n", 14));
}

// Without the directory cache the times are the server's and the open's:
// a folder takes the time of an entry created, removed or renamed in it
// (of a new file at its create, while it is open and not yet on the
// server, not at its upload after the close), and a file the time of its truncation through an open at once (for its
// open and for stat), as the same steps on a local folder show. Server
// times are whole seconds: each step waits until the clock has left the
// second of the time it is to change (and a little more: a local file
// system dates by a clock that lags a tick behind).
TEST_F(MountUseTest, FolderAndFileTimesFollowWhatChangedThem)
{
    const std::string Body = "python3 - \"$DIR\" <<'PY'\n" R"(
import os, sys, time
os.chdir(sys.argv[1])
os.mkdir('T')
def create(name):
    with open(name, 'w') as f:
        f.write('y')
create('T/a.txt')
create('T/t.txt')
still_open = []
def truncated():
    fd = os.open('T/t.txt', os.O_RDWR)
    os.ftruncate(fd, 0)
    return fd
for step, path, call in [('create', 'T', lambda: create('T/new.txt')),
                         ('create still open', 'T', lambda: still_open.append(os.open('T/open.txt', os.O_WRONLY | os.O_CREAT))),
                         ('remove', 'T', lambda: os.remove('T/new.txt')),
                         ('rename', 'T', lambda: os.rename('T/a.txt', 'T/b.txt')), ('ftruncate', 'T/t.txt', truncated)]:
    changed = os.stat(path).st_mtime
    while time.time() < int(changed) + 1.1:
        time.sleep(0.01)
    kept = call()
    print(step, os.stat(path).st_mtime > changed)
    if kept is not None:
        print(step, 'through the open', os.fstat(kept).st_mtime > changed)
        os.close(kept)
os.close(still_open[0])
)" "\nPY\n";
    const char* Expected = "create True\ncreate still open True\n"
                           "remove True\nrename True\nftruncate True\nftruncate through the open True\n";
    ExpectAsOnALocalFolder(Body, Expected);
}

// A program holds a file open while another rewrites it (O_TRUNC): while
// the rewriter holds it, each read through the first open gives the
// version the file then has, whole, as on a local file (the same steps on
// a local folder give the expected lines), never the old bytes under the
// new size; and an open made after both closed reads the new version.
TEST_F(MountUseTest, AReaderBesideARewriteReadsOneVersionWhole)
{
    const std::string Body = "python3 - \"$DIR\" <<'PY'\n" R"(
import os, sys
os.chdir(sys.argv[1])
with open('Rewritten.txt', 'w') as f:
    f.write('the old version\n')
r = os.open('Rewritten.txt', os.O_RDONLY)
before = os.pread(r, 100, 0)
w = os.open('Rewritten.txt', os.O_WRONLY | os.O_TRUNC)
os.write(w, b'NEW\n')
print(before, os.pread(r, 100, 0), os.pread(r, 100, 2))
os.close(w)
os.close(r)
print(open('Rewritten.txt', 'rb').read())
)" "\nPY\n";
    const char* Expected = "b'the old version\\n' b'NEW\\n' b'W\\n'\nb'NEW\\n'\n";
    ExpectAsOnALocalFolder(Body, Expected);
    EXPECT_EQ(ServerItem("Docs/Rewritten.txt", "2\nNEW\n"), "2\nNEW\n");
}

// A program reads part of a document, then a new version of it is checked
// in: the program's open goes on reading the version it began, whole and
// by its length, from the copies it read it into, as a program reads a
// file that a save replaced; the next open reads the new version.
TEST_F(MountUseTest, AnOpenReadsItsVersionToTheEndAfterTheNextCheckIn)
{
    struct Rewrite {
        const char* Name;
        const char* Steps;    // of the file F, as Python
        const char* Reads;    // the next open, as Python prints its bytes
    };
    const Rewrite Rewrites[] = {
        {"a shorter text over it", "with open(F, 'w') as w:\n    w.write('NEW\\n')\n", "b'NEW\\n'"},
        {"a longer text over it", "with open(F, 'w') as w:\n    w.write('a much longer new version\\n')\n",
         "b'a much longer new version\\n'"},
        {"a text of the same length over it", "with open(F, 'w') as w:\n    w.write('SAME LENGTH TEXT')\n",
         "b'SAME LENGTH TEXT'"},
        {"a file renamed over it", "with open(F + '.tmp', 'w') as w:\n    w.write('renamed in\\n')\n"
         "os.rename(F + '.tmp', F)\n", "b'renamed in\\n'"},
    };
    int N = 0;
    for (const Rewrite& W : Rewrites) {
        SCOPED_TRACE(W.Name);
        std::string File = "Docs/reread" + std::to_string(N++) + ".txt";
        ASSERT_EQ(Shell("printf 'the old version\\n' > " + File).Exit, 0);
        ASSERT_EQ(ServerItem(File, "1\nthe old version\n"), "1\nthe old version\n");
        Run Done = Python(std::string("import json, os, time\n"
                                      "F = '") + File + "'\n"
                          "def versions():\n"
                          "    try:\n"
                          "        items = json.load(open(os.environ['REPO'] + '/repository.json'))['items']\n"
                          "    except ValueError:\n"
                          "        return 0\n"
                          "    items = items if isinstance(items, list) else list(items.values())\n"
                          "    return max(len(i.get('versions', [])) for i in items if i.get('name') == '"
                          + File.substr(5) + "')\n"
                          "r = os.open(F, os.O_RDONLY)\n"
                          "print(os.pread(r, 4, 0))\n" + W.Steps +
                          "for _ in range(200):\n"
                          "    if versions() >= 2:\n"
                          "        break\n"
                          "    time.sleep(0.05)\n"
                          "print(os.pread(r, 100, 4), os.pread(r, 100, 0))\n"
                          "os.close(r)\n"
                          "print(open(F, 'rb').read())\n",
                          {"REPO=" + Repository});
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
        EXPECT_EQ(Done.Out, std::string("b'the '\nb'old version\\n' b'the old version\\n'\n") + W.Reads + "\n");
    }
}

// The same with a document larger than what the first reads bring into the
// local copies: the rest of the open's version is no longer the server's
// current one, and the open still reads it, wherever it reads, while the
// next open reads the new version. An O_DIRECT open reads each range from
// the server; a buffered one reads through the range maps.
TEST_F(MountUseTest, AnOpenReadsTheRestOfALargeVersionAfterTheNextCheckIn)
{
    const std::string Old = "bytes(i * 7 % 251 for i in range(1 << 20))";
    for (const char* Flags : {"os.O_RDONLY | os.O_DIRECT", "os.O_RDONLY"}) {
        SCOPED_TRACE(Flags);
        ASSERT_EQ(Python("with open('Docs/large.bin', 'wb') as w:\n    w.write(" + Old + ")\n").Exit, 0);
        ASSERT_EQ(ServerItem("Docs/large.bin",
                             [](const std::string& Held) { return Held.size() == 2 + (1u << 20); })
                      .size(),
                  2u + (1u << 20));
        Run Done = Python("import json, mmap, os, time\n"
                          "F = 'Docs/large.bin'\n"
                          "old = " + Old + "\n"
                          "def versions():\n"
                          "    try:\n"
                          "        items = json.load(open(os.environ['REPO'] + '/repository.json'))['items']\n"
                          "    except ValueError:\n"
                          "        return 0\n"
                          "    items = items if isinstance(items, list) else list(items.values())\n"
                          "    return max(len(i.get('versions', [])) for i in items if i.get('name') == 'large.bin')\n"
                          "before = versions()\n"
                          "buf = mmap.mmap(-1, 4096)\n"
                          "r = os.open(F, " + std::string(Flags) + ")\n"
                          "def at(offset):\n"
                          "    n = os.preadv(r, [buf], offset)\n"
                          "    return n == 4096 and buf[:n] == old[offset:offset + 4096]\n"
                          "first = at(0)\n"
                          "with open(F, 'wb') as w:\n"
                          "    w.write(b'n' * (1 << 19))\n"
                          "for _ in range(200):\n"
                          "    if versions() > before:\n"
                          "        break\n"
                          "    time.sleep(0.05)\n"
                          // The server holds the new version while the writer's
                          // release still runs, and until it ends the kernel keeps
                          // the writer's size for the file; an open of the path
                          // waits for that release.
                          "os.close(os.open(F, os.O_RDONLY))\n"
                          "print(first, [at(o) for o in (1 << 19, 983040, 8192)])\n"
                          "os.close(r)\n"
                          "print(open(F, 'rb').read() == b'n' * (1 << 19))\n",
                          {"REPO=" + Repository});
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
        EXPECT_EQ(Done.Out, "True [True, True, True]\nTrue\n");
    }
}

// The lines of Text, sorted.
std::vector<std::string> SortedLines(const std::string& Text)
{
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    std::sort(Lines.begin(), Lines.end());
    return Lines;
}

// Two shells append lines to one new log at once, each line an open, a
// write and a close of its own, as two programs logging to one file do:
// the folder then holds one document of that name, with every line whose
// append was reported done. An append may be refused as busy; none is
// reported done and dropped.
TEST_F(MountUseTest, TwoWritersOfOneNewFileMakeOneDocument)
{
    Run Done = Shell("for w in a b; do (for i in $(seq 30); do"
                     " if echo $w$i 2>/dev/null >> Docs/log.txt; then echo $w$i; fi; done) & done; wait");
    ASSERT_EQ(Done.Exit, 0) << Done.Out;
    std::vector<std::string> Reported = SortedLines(Done.Out);
    EXPECT_FALSE(Reported.empty());
    std::string Held = ServerItem("Docs/log.txt", [&Reported](const std::string& Held) {
        size_t Head = Held.find('\n');
        return Head != std::string::npos && SortedLines(Held.substr(Head + 1)) == Reported;
    });
    size_t Head = Held.find('\n');
    ASSERT_NE(Head, std::string::npos) << "the server holds " << Held;
    EXPECT_EQ(SortedLines(Held.substr(Head + 1)), Reported) << "reported done:\n" << Done.Out;
    EXPECT_EQ(SortedLines(Shell("cat Docs/log.txt").Out), Reported);
}

// What df shows for the drive is never more than the disk that holds the
// work files has free: every byte written lands there first.
TEST_F(MountUseTest, FreeSpaceIsNoMoreThanTheWorkFoldersDisk)
{
    struct statvfs Drive, Disk;
    ASSERT_EQ(statvfs((Home + "/Docs").c_str(), &Drive), 0) << strerror(errno);
    ASSERT_EQ(statvfs(Root().c_str(), &Disk), 0) << strerror(errno);
    double DriveFree = (double)Drive.f_bavail * Drive.f_frsize, DiskFree = (double)Disk.f_bavail * Disk.f_frsize;
    // Other programs write to the disk meanwhile.
    EXPECT_NEAR(DriveFree, DiskFree, 256.0 * 1024 * 1024);
    EXPECT_LE((double)Drive.f_bfree * Drive.f_frsize, (double)Disk.f_bfree * Disk.f_frsize + 256.0 * 1024 * 1024);
}

}  // namespace
