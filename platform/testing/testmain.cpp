#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

// Tests of the driver hand the TLS library the socket layer's allocator
// before anything allocates; tests that do not link the socket layer leave
// the library's own.
int PSOCK_SetTlsMemoryFunctions() __attribute__((weak));

namespace {

constexpr std::string_view FileOption = "--plv_test_file=";

// A program that holds the tests of several files runs one file's tests
// when its ctest entry names the file (CMakeLists.txt, plv_tests_of_kind):
// the filter lists each of that file's tests by its full name.
bool SelectTestsOfFile(std::string_view Name)
{
    if (GTEST_FLAG_GET(filter) != "*") {
        fprintf(stderr, "%.*s picks the tests itself; run the program without it to filter them\n",
                static_cast<int>(FileOption.size() - 1), FileOption.data());
        return false;
    }
    // A name that another file's test has too would run that test here as well.
    std::set<std::string> Ours;
    std::set<std::string> Others;
    const testing::UnitTest& Tests = *testing::UnitTest::GetInstance();
    for (int Suite = 0; Suite < Tests.total_test_suite_count(); ++Suite) {
        const testing::TestSuite& Cases = *Tests.GetTestSuite(Suite);
        for (int Case = 0; Case < Cases.total_test_count(); ++Case) {
            const testing::TestInfo& Test = *Cases.GetTestInfo(Case);
            std::string_view File = Test.file();
            size_t Slash = File.rfind('/');
            if (Slash != std::string_view::npos)
                File.remove_prefix(Slash + 1);
            std::string FullName = std::string(Cases.name()) + '.' + Test.name();
            (File == Name ? Ours : Others).insert(FullName);
        }
    }
    std::string Filter;
    for (const std::string& FullName : Ours) {
        if (Others.count(FullName) != 0) {
            fprintf(stderr, "%s is the name of a test of another file of this program too\n", FullName.c_str());
            return false;
        }
        if (!Filter.empty())
            Filter += ':';
        Filter += FullName;
    }
    if (Filter.empty()) {
        fprintf(stderr, "this program has no tests of %.*s\n", static_cast<int>(Name.size()), Name.data());
        return false;
    }
    GTEST_FLAG_SET(filter, Filter);
    return true;
}

}

int main(int argc, char** argv)
{
    if (PSOCK_SetTlsMemoryFunctions != nullptr)
        PSOCK_SetTlsMemoryFunctions();
    ::testing::InitGoogleTest(&argc, argv);
    std::string_view File;
    int Kept = 1;
    for (int Arg = 1; Arg < argc; ++Arg) {
        if (strncmp(argv[Arg], FileOption.data(), FileOption.size()) == 0)
            File = argv[Arg] + FileOption.size();
        else
            argv[Kept++] = argv[Arg];
    }
    argc = Kept;
    if (!File.empty() && !SelectTestsOfFile(File))
        return 1;
    return RUN_ALL_TESTS();
}
