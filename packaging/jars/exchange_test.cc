#include "packaging/jars/exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/deny_system_call.h"
#include "tests/support/e2e.h"
#include "tests/support/emulation.h"

namespace launcher::pack {
namespace {

// Two outputs as launcher-pack makes them: a new one in its work directory, an earlier one in
// --dest, each a directory with a file of its own and a file of the same name.
struct Outputs {
  e2e::TempDir dir;
  std::string fresh = dir / "work/app";
  std::string earlier = dir / "app";
  Outputs() {
    e2e::MakeDirs(fresh + "/runtime");
    e2e::WriteFile(fresh + "/init.ini", "new\n");
    e2e::WriteFile(fresh + "/runtime/release", "the new runtime\n");
    e2e::MakeDirs(earlier);
    e2e::WriteFile(earlier + "/init.ini", "earlier\n");
    e2e::WriteFile(earlier + "/notes.txt", "the earlier output's own file\n");
  }
};

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

TEST(ExchangeNames, SwapsTwoDirectoriesWithWhatTheyHold) {
  const Outputs outputs;
  const ExchangeResult result = ExchangeNames(outputs.fresh, outputs.earlier);
  ASSERT_EQ(result.outcome, ExchangeOutcome::kExchanged) << result.error;
  EXPECT_EQ(e2e::ReadFile(outputs.earlier + "/init.ini"), "new\n");
  EXPECT_EQ(e2e::ReadFile(outputs.earlier + "/runtime/release"), "the new runtime\n");
  EXPECT_FALSE(Exists(outputs.earlier + "/notes.txt"));
  EXPECT_EQ(e2e::ReadFile(outputs.fresh + "/init.ini"), "earlier\n");
  EXPECT_EQ(e2e::ReadFile(outputs.fresh + "/notes.txt"), "the earlier output's own file\n");
  EXPECT_FALSE(Exists(outputs.fresh + "/runtime"));
}

TEST(ExchangeNames, SwapsADirectoryAndAFile) {
  const Outputs outputs;
  const std::string file = outputs.dir / "app.deb";
  e2e::WriteFile(file, "a package\n");
  ASSERT_EQ(ExchangeNames(outputs.earlier, file).outcome, ExchangeOutcome::kExchanged);
  EXPECT_EQ(e2e::ReadFile(outputs.earlier), "a package\n");
  EXPECT_EQ(e2e::ReadFile(file + "/init.ini"), "earlier\n");
}

// A missing name is a failure that changes nothing, whichever of the two it is.
TEST(ExchangeNames, FailsWithoutChangeWhenANameIsMissing) {
  const Outputs outputs;
  const std::string nowhere = outputs.dir / "nowhere";
  for (const bool missing_first : {true, false}) {
    SCOPED_TRACE(missing_first ? "the first missing" : "the second missing");
    const ExchangeResult result = missing_first ? ExchangeNames(nowhere, outputs.earlier)
                                                : ExchangeNames(outputs.earlier, nowhere);
    EXPECT_EQ(result.outcome, ExchangeOutcome::kFailed);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_EQ(e2e::ReadFile(outputs.earlier + "/init.ini"), "earlier\n");
    EXPECT_FALSE(Exists(nowhere));
  }
}

// A file system that cannot exchange names refuses the flag (EINVAL), a kernel without renameat2
// the call (ENOSYS, which the C library reports as EINVAL): the caller is told to do it otherwise,
// and nothing has changed. Made so by a seccomp filter on renameat2 with RENAME_EXCHANGE, in a
// child process.
TEST(ExchangeNames, SaysWhenTheSystemRefusesTheExchange) {
  if (e2e::kUnderEmulation) GTEST_SKIP() << "qemu-user installs no seccomp filter";
  for (const int refusal : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(refusal);
    const Outputs outputs;
    EXPECT_EXIT(
        {
          if (!launcher_tests::DenySystemCallWithFlags(__NR_renameat2, 4, RENAME_EXCHANGE,
                                                       refusal)) {
            std::_Exit(3);
          }
          const ExchangeResult result = ExchangeNames(outputs.fresh, outputs.earlier);
          std::_Exit(result.outcome == ExchangeOutcome::kRefused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(e2e::ReadFile(outputs.earlier + "/init.ini"), "earlier\n");
    EXPECT_EQ(e2e::ReadFile(outputs.fresh + "/init.ini"), "new\n");
  }
}

}  // namespace
}  // namespace launcher::pack
