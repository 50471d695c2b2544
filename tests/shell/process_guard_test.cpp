// Where the application finds the guard library it preloads into WebKit's
// processes: beside the program (the build tree), or where the install puts
// it relative to the program; and only a file no one else may change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/process_guard.hpp"
#include "zelk/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::platform::guard_library_for;
using orvanta::platform::kGuardFromProgram;
using orvanta::platform::kGuardLibrary;

fs::path make_file(const fs::path& p, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "not a real library\n";
  ::chmod(p.c_str(), mode);
  return fs::canonical(p);
}

TEST(ProcessGuardLibrary, FoundBesideTheProgramThenWhereTheInstallPutsIt) {
  zelk::testing::TempDir root("orvanta-guard-test");
  // An install's layout: the program in bin, the library where the build
  // says the install puts it.
  const fs::path program = root.path() / "prefix" / "bin" / "orvanta-ui";
  make_file(program, 0755);
  EXPECT_EQ(guard_library_for(program), std::nullopt);

  const fs::path installed = make_file(program.parent_path() / kGuardFromProgram / kGuardLibrary);
  EXPECT_EQ(guard_library_for(program), installed);

  // The build tree's copy beside the program comes first.
  const fs::path beside = make_file(program.parent_path() / kGuardLibrary);
  EXPECT_EQ(guard_library_for(program), beside);
}

TEST(ProcessGuardLibrary, AFileOthersMayChangeIsNotLoaded) {
  zelk::testing::TempDir root("orvanta-guard-test");
  const fs::path program = root.path() / "bin" / "orvanta-ui";
  make_file(program, 0755);
  make_file(program.parent_path() / kGuardLibrary, 0664);
  EXPECT_EQ(guard_library_for(program), std::nullopt);

  // Nor one in a folder others may write to, even when the file itself is closed.
  ::chmod(program.parent_path().c_str(), 0777);
  ::chmod((program.parent_path() / kGuardLibrary).c_str(), 0644);
  EXPECT_EQ(guard_library_for(program), std::nullopt);
  ::chmod(program.parent_path().c_str(), 0755);
  EXPECT_NE(guard_library_for(program), std::nullopt);
}

}  // namespace
