// The built files that tests run or load (programs, modules), named by their
// path below the build folder, and the files of the tree they read, named
// below the source folder. CMake hands the tests these paths so
// (plv_build_file_paths in the top CMakeLists.txt), which keeps a test
// object's compile command the same in every clone, so that the compiler
// cache answers a clone in another folder too.
#pragma once

// The file's full path; the text lives as long as the process.
const char* PlvTest_BuildFile(const char* Relative);
const char* PlvTest_SourceFile(const char* Relative);
