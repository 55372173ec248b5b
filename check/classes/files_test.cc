/*
 * Builds a temporary directory holding a regular file, a hidden file, a subdirectory, three
 * symbolic links (to the directory, to the file, and dangling) and a FIFO. Checks that
 * ListDirectoryEntries reports each with the kind a non-following StatusOf gives, that a limit
 * cuts the listing, and that a file and a missing path fail with ENOTDIR and ENOENT.
 */
#include "check/classes/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace launcher::check {
namespace {

// A directory's entries come with what each is itself, the same as a look-up of each would say:
// links are not followed, and a FIFO is not read (nor waited for).
TEST(ListDirectoryEntries, SaysWhatEachEntryIs) {
  const e2e::TempDir dir;
  e2e::WriteFile(dir / "file.class", "x");
  e2e::WriteFile(dir / ".hidden", "x");
  e2e::MakeDirs(dir / "package");
  ASSERT_EQ(symlink("package", (dir / "link-to-directory").c_str()), 0);
  ASSERT_EQ(symlink("file.class", (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Both start at values the call must overwrite, so the test sees a full listing reset `cut` to
  // false.
  bool cut = true;
  int error = -1;
  std::optional<std::vector<DirectoryEntry>> entries =
      ListDirectoryEntries(dir.path(), 100, cut, error);
  ASSERT_TRUE(entries) << error;
  EXPECT_FALSE(cut);
  // Sorted by name, since the listing comes in whatever order the system gives.
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, PathKind>> found;
  for (const DirectoryEntry& entry : *entries) {
    found.emplace_back(entry.name, entry.kind);
    // Each listed kind must agree with a separate look-up that does not follow links.
    EXPECT_EQ(entry.kind, StatusOf(dir / entry.name, false).kind) << entry.name;
  }
  EXPECT_EQ(found,
            (std::vector<std::pair<std::string, PathKind>>{{".hidden", PathKind::kRegular},
                                                           {"dangling", PathKind::kOther},
                                                           {"fifo", PathKind::kOther},
                                                           {"file.class", PathKind::kRegular},
                                                           {"link-to-directory", PathKind::kOther},
                                                           {"link-to-file", PathKind::kOther},
                                                           {"package", PathKind::kDirectory}}));

  // At most `limit` entries, and `cut` says that there were more.
  entries = ListDirectoryEntries(dir.path(), 3, cut, error);
  // Seven entries with a limit of 3: exactly three come back and `cut` is set.
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 3u);
  EXPECT_TRUE(cut);
  // O_DIRECTORY makes opening a regular file fail with ENOTDIR.
  EXPECT_FALSE(ListDirectoryEntries(dir / "file.class", 10, cut, error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(ListDirectoryEntries(dir / "missing", 10, cut, error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace launcher::check
