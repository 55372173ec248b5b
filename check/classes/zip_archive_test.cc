#include "check/classes/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/support/class_fixtures.h"
#include "tests/support/e2e.h"
#include "tests/support/helpers.h"

namespace launcher::check {
namespace {

using class_fixtures::Deflate;
using class_fixtures::ZipBuilder;

class ZipArchiveTest : public testing::Test {
 protected:
  // Writes `bytes` as a file of the test's directory and opens it as an archive.
  std::optional<ZipArchive> Open(const std::string& bytes, std::string& error) {
    e2e::WriteFile(path_, bytes);
    return ZipArchive::Open(path_, error);
  }
  // The bytes of the entry `name` of the archive `bytes`, or the error of opening or reading.
  std::string ReadEntry(const std::string& bytes, const std::string& name) {
    std::string error;
    const std::optional<ZipArchive> archive = Open(bytes, error);
    if (!archive) return "open: " + error;
    const ZipEntry* entry = archive->Find(name);
    if (!entry) return "no entry";
    const std::optional<std::string> read = archive->Read(*entry, error);
    return read ? *read : "read: " + error;
  }

  e2e::TempDir dir_;
  std::string path_ = dir_ / "archive.jar";
};

TEST_F(ZipArchiveTest, ReadsStoredAndDeflatedEntries) {
  ZipBuilder zip;
  zip.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
  zip.Add("app/", "", false);
  zip.Add("app/Main.class", std::string(5000, 'x') + "end");
  zip.Add("app/empty.txt", "", true);
  zip.Add("stored.txt", "kept as it is", false);
  zip.comment = "a comment";
  const std::string bytes = zip.Build();
  std::string error;
  const std::optional<ZipArchive> archive = Open(bytes, error);
  ASSERT_TRUE(archive) << error;
  ASSERT_EQ(archive->entries().size(), 5u);
  EXPECT_EQ(archive->entries()[2].name, "app/Main.class");
  EXPECT_EQ(archive->Find("app/"), &archive->entries()[1]);
  EXPECT_EQ(archive->Find("app/Missing.class"), nullptr);
  EXPECT_EQ(ReadEntry(bytes, "app/Main.class"), std::string(5000, 'x') + "end");
  EXPECT_EQ(ReadEntry(bytes, "app/empty.txt"), "");
  EXPECT_EQ(ReadEntry(bytes, "stored.txt"), "kept as it is");
}

// A start script before the archive (a self-running JAR) shifts every offset; ZIP64 records
// stand in for fields that do not fit 32 bits.
TEST_F(ZipArchiveTest, ReadsArchivesAfterAPrefixAndZip64Records) {
  ZipBuilder prefixed;
  prefixed.prefix = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n";
  prefixed.Add("a.txt", "after a script");
  EXPECT_EQ(ReadEntry(prefixed.Build(), "a.txt"), "after a script");

  ZipBuilder zip64;
  zip64.zip64_end = true;
  zip64.Add("first.txt", "one").zip64 = true;
  zip64.Add("second.txt", "two", false);
  EXPECT_EQ(ReadEntry(zip64.Build(), "first.txt"), "one");
  EXPECT_EQ(ReadEntry(zip64.Build(), "second.txt"), "two");
}

// Java's reading of an archive (java.util.zip.ZipFile, under the module path's reader), row by
// row: what it gives for the entry "a" of an archive crafted to be damaged, to lie or to bend the
// ZIP format. Each row says what Java does with it (JavaReadsEachArchiveSo runs the JDK on the
// same archives and checks that it does); the reader must do the same. `expected` is the entry's
// bytes, or, for a failure, "open: " or "read: " and a part of the reader's error.
struct JavaCase {
  const char* name;
  std::function<std::string()> bytes;
  std::string expected;
  friend void PrintTo(const JavaCase& row, std::ostream* out) { *out << row.name; }
};

// An archive of the entry "a" with `content`, changed by `change` before it is built.
std::string Archive(std::string_view content, const std::function<void(ZipBuilder&)>& change,
                    bool deflated = true) {
  ZipBuilder zip;
  zip.Add("a", content, deflated);
  change(zip);
  return zip.Build();
}

const auto kNoChange = [](ZipBuilder&) {};

// An archive whose directory says that the stored entry "a" runs on for `size` bytes: past its
// data, into the directory and the end record, which Java reads as the rest of the entry, and
// past the end of the file, where Java stops.
std::string DataRunningOn(std::uint64_t size) {
  return Archive(
      "stored data",
      [&](ZipBuilder& z) { z.entries[0].compressed_size = z.entries[0].size = size; }, false);
}

// The bytes of an archive from the data of its first entry, named "a", to the end.
std::string FromTheData(const std::string& archive) { return archive.substr(30 + 1); }

const std::vector<JavaCase>& JavaCases() {
  static const std::vector<JavaCase> cases = {
      {"Empty", [] { return std::string(); }, "open: not a ZIP archive: too short"},
      {"Text", [] { return std::string(100, 't'); }, "open: not a ZIP archive: no end"},
      // Java does not look at the disk numbers.
      {"SaysItIsSplit",
       [] {
         std::string bytes = Archive("x", kNoChange);
         bytes[bytes.size() - 18] = 1;  // number of this disk
         return bytes;
       },
       "x"},
      {"DirectoryOffsetPastItself",
       [] {
         std::string bytes = Archive("x", kNoChange);
         bytes[bytes.size() - 3] = '\x7F';  // top byte of the directory's offset
         return bytes;
       },
       "open: the central directory's recorded offset lies past where it is"},
      {"DirectoryLargerThanTheFile",
       [] {
         std::string bytes = Archive("x", kNoChange);
         bytes[bytes.size() - 7] = '\x7F';  // top byte of the directory's size
         return bytes;
       },
       "open: the central directory would start before the file"},
      // A count too small is passed over: Java counts the entries itself.
      {"FewerEntriesDeclared",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.Add("b", "y");
           z.entry_count_change = -1;
         });
       },
       "x"},
      {"NoEntriesDeclared",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.Add("b", "y");
           z.entry_count_change = -2;
         });
       },
       "x"},
      // More than 65,535 entries without ZIP64 records: the end record holds the count's lowest
      // 16 bits (70,001 - 65,536 = 4,465).
      {"MoreThan65535EntriesWithoutZip64",
       [] {
         ZipBuilder zip;
         for (int i = 0; i < 70000; ++i)
           zip.Add(std::string("f").append(std::to_string(i)), "", false);
         zip.Add("a", "the last");
         return zip.Build();
       },
       "the last"},
      // A count larger than the directory has room for (46 bytes an entry) is refused; one it
      // has room for is passed over as well.
      {"MoreEntriesDeclared",
       [] { return Archive("x", [](ZipBuilder& z) { z.entry_count_change = 1; }); },
       "open: the end record says 2 entries, more than its central directory has room for"},
      {"MoreEntriesDeclaredWithRoomForThem",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.Add(std::string(46, 'n'), "y");
           z.entry_count_change = 1;
         });
       },
       "x"},
      {"MoreEntriesDeclaredInZip64",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.zip64_end = true;
           z.entry_count_change = 1 << 20;
         });
       },
       "open: the end record says 1048577 entries, more than its central directory has room for"},
      {"Zip64LocatorPointsOutside",
       [] {
         std::string bytes = Archive("x", [](ZipBuilder& z) { z.zip64_end = true; });
         bytes[bytes.size() - 22 - 20 + 15] = '\x10';  // the locator's record offset
         return bytes;
       },
       "open: the ZIP64 end record lies outside the archive"},
      // The last of two entries of one name is the one Java finds.
      {"TwoEntriesOfOneName",
       [] {
         return Archive("first", [](ZipBuilder& z) {
           z.Add("b", "1");
           z.Add("a", "second");
         });
       },
       "second"},
      // Neither the CRC-32 nor the inflated size that the directory records is checked: Java
      // reads the data to the end of its deflate stream, or a stored entry's compressed size.
      {"WrongCrc", [] { return Archive("abc", [](ZipBuilder& z) { z.entries[0].crc ^= 1; }); },
       "abc"},
      {"InflatesToMoreThanRecorded",
       [] {
         return Archive(std::string(1 << 20, 'z'), [](ZipBuilder& z) { z.entries[0].size = 2000; });
       },
       std::string(1 << 20, 'z')},
      {"InflatesToLessThanRecorded",
       [] { return Archive("abcdef", [](ZipBuilder& z) { z.entries[0].size = 1 << 20; }); },
       "abcdef"},
      {"StoredSizesDiffer",
       [] {
         return Archive(
             "abc", [](ZipBuilder& z) { z.entries[0].size = 2; }, false);
       },
       "abc"},
      {"StoredCompressedSizeShorter",
       [] {
         return Archive(
             "abc", [](ZipBuilder& z) { z.entries[0].compressed_size = 2; }, false);
       },
       "ab"},
      // Data recorded as running on past the entry is read to the end of the file.
      // 11 bytes of data, 47 of directory entry (46 and the name), 22 of end record.
      {"DataRunsIntoTheDirectory", [] { return DataRunningOn(11 + 47); },
       FromTheData(DataRunningOn(11 + 47)).substr(0, 11 + 47)},
      {"DataRunsPastTheFile", [] { return DataRunningOn(1 << 20); },
       FromTheData(DataRunningOn(1 << 20))},
      {"CompressedDataCut",
       [] {
         return Archive(std::string(5000, 'q') + "end",
                        [](ZipBuilder& z) { z.entries[0].compressed_size -= 4; });
       },
       "read: entry a: its compressed data ends before its deflate stream does"},
      {"DamagedDeflateData",
       [] {
         return Archive("abcdef", [](ZipBuilder& z) {
           z.entries[0].data.assign(z.entries[0].data.size(), '\xFF');
         });
       },
       "read: entry a: damaged compressed data"},
      {"HeaderOffsetWrong",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.entries[0].offset = 3;
           z.entries[0].keep_offset = true;
         });
       },
       "read: entry a: no local header where the directory says"},
      {"HeaderOffsetPastTheFile",
       [] {
         return Archive("x", [](ZipBuilder& z) {
           z.entries[0].offset = 1 << 20;
           z.entries[0].keep_offset = true;
         });
       },
       "read: entry a: no local header where the directory says"},
      // One entry that Java cannot read makes it refuse the whole archive.
      {"Encrypted", [] { return Archive("abc", [](ZipBuilder& z) { z.entries[0].flags = 1; }); },
       "open: entry a is encrypted, which Java refuses in a JAR"},
      {"AnotherEntryEncrypted",
       [] { return Archive("abc", [](ZipBuilder& z) { z.Add("b", "y").flags = 1; }); },
       "open: entry b is encrypted"},
      {"OtherMethod",
       [] { return Archive("abc", [](ZipBuilder& z) { z.entries[0].method = 12; }); },
       "open: entry a is compressed by method 12, which Java refuses in a JAR"},
      {"AnotherEntryOfOtherMethod",
       [] { return Archive("abc", [](ZipBuilder& z) { z.Add("b", "y").method = 12; }); },
       "open: entry b is compressed by method 12"},
      {"NameNotUtf8", [] { return Archive("abc", [](ZipBuilder& z) { z.Add("b\xFF", "y"); }); },
       "open: entry 2 has a name or a comment that is not UTF-8"},
      {"SurrogateInAName",
       [] { return Archive("abc", [](ZipBuilder& z) { z.Add("b\xED\xA0\x80", "y"); }); },
       "open: entry 2 has a name or a comment that is not UTF-8"},
      {"CommentNotUtf8",
       [] { return Archive("abc", [](ZipBuilder& z) { z.Add("b", "y").comment = "\xC0\x80"; }); },
       "open: entry 2 has a name or a comment that is not UTF-8"},
      {"NamesInUtf8",
       [] {
         return Archive("abc", [](ZipBuilder& z) {
           z.Add("caf\xC3\xA9/\xF0\x9F\x98\x80", "y").comment = "\xE2\x82\xAC";
         });
       },
       "abc"},
  };
  return cases;
}

class JavaReading : public ZipArchiveTest, public testing::WithParamInterface<JavaCase> {};

TEST_P(JavaReading, IsTheReadersToo) {
  const std::string result = ReadEntry(GetParam().bytes(), "a");
  const std::string& expected = GetParam().expected;
  if (expected.starts_with("open: ") || expected.starts_with("read: ")) {
    EXPECT_NE(result.find(expected), std::string::npos) << result;
  } else {
    EXPECT_TRUE(result == expected)
        << "read " << result.size() << " bytes: " << result.substr(0, 80);
  }
}

INSTANTIATE_TEST_SUITE_P(ZipArchive, JavaReading, testing::ValuesIn(JavaCases()),
                         [](const testing::TestParamInfo<JavaCase>& row) {
                           return row.param.name;
                         });

// The JDK reads every archive of the table as its row says: a JAR of the module path is read by a
// module finder and its module reader (a JAR on the class path is read through the same
// java.util.zip.ZipFile; the launcher puts JARs only on the module path). For each archive, Java
// says "open" (the module cannot be found), "read" (the entry cannot be read), "none" (no entry
// "a") or the entry's size and CRC-32.
TEST_F(ZipArchiveTest, JavaReadsEachArchiveSo) {
  REQUIRE_JAVAC();
  const std::string dir =
      class_fixtures::Build({{{"src/Probe.java", R"(import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReader;
import java.lang.module.ModuleReference;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.Optional;
import java.util.zip.CRC32;

public class Probe {
  public static void main(String[] args) {
    for (String file : args) {
      ModuleReference module;
      try {
        module = ModuleFinder.of(Path.of(file)).findAll().iterator().next();
      } catch (RuntimeException e) {
        System.out.println("open");
        continue;
      }
      try (ModuleReader reader = module.open()) {
        Optional<ByteBuffer> bytes = reader.read("a");
        if (bytes.isEmpty()) {
          System.out.println("none");
          continue;
        }
        CRC32 crc = new CRC32();
        int size = bytes.get().remaining();
        crc.update(bytes.get());
        System.out.println(size + " " + crc.getValue());
      } catch (Exception e) {
        System.out.println("read");
      }
    }
  }
}
)"}},
                             {{"javac", "-d", "classes", "src/Probe.java"}}});
  ASSERT_FALSE(dir.empty());
  e2e::RunOptions options;
  options.argv = {class_fixtures::JavaTools::Get().java, "-cp", dir + "/classes", "Probe"};
  options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  options.timeout_seconds = 300;
  std::vector<std::string> expected;
  for (const JavaCase& row : JavaCases()) {
    // Each archive is named so that Java can derive an automatic module's name from it.
    const std::string file = dir_ / (std::string(row.name) + ".jar");
    e2e::WriteFile(file, row.bytes());
    options.argv.push_back(file);
    const std::string& bytes = row.expected;
    expected.push_back(bytes.starts_with("open: ") ? "open"
                       : bytes.starts_with("read: ")
                           ? "read"
                           : std::to_string(bytes.size()) + " " +
                                 std::to_string(class_fixtures::Crc(bytes)));
  }
  const e2e::RunResult java = e2e::RunProgram(options.argv[0], options);
  ASSERT_EQ(java.exit_code, 0) << java.err;
  std::vector<std::string> lines = e2e::SplitLines(java.out);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), expected.size()) << java.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << JavaCases()[i].name;
  }
}

// The check's own bounds, which Java does not have: an entry that inflates to more than the
// limit, and an archive of more entries than the reader keeps.
TEST_F(ZipArchiveTest, TheChecksOwnLimits) {
  EXPECT_EQ(ReadEntry(Archive(std::string(kZipMaxEntryBytes + 1, '\0'), kNoChange), "a"),
            "read: entry a: larger than 16777216 bytes");
  EXPECT_EQ(ReadEntry(Archive(std::string(kZipMaxEntryBytes + 1, '\0'), kNoChange, false), "a"),
            "read: entry a: larger than 16777216 bytes");
  ZipBuilder zip;
  for (std::size_t i = 0; i <= kZipMaxEntries; ++i) zip.Add(std::to_string(i), "", false);
  EXPECT_EQ(ReadEntry(zip.Build(), "a"),
            "open: not read: launcher-check reads at most 262144 entries of an archive");
}

// Every prefix of an archive is refused (its end record is at its end) without a crash.
TEST_F(ZipArchiveTest, EveryTruncationIsRefused) {
  ZipBuilder zip;
  zip.Add("app/Main.class", "class bytes");
  zip.Add("module-info.class", "module bytes", false);
  const std::string bytes = zip.Build();
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    std::string error;
    EXPECT_FALSE(Open(bytes.substr(0, size), error)) << "cut at " << size;
    EXPECT_FALSE(error.empty());
  }
}

// A file that changed after its directory was read is an error for the entry, and anything but a
// regular file is refused without waiting (a FIFO would block a plain open).
TEST_F(ZipArchiveTest, ChangedFilesAndFilesThatAreNoFiles) {
  ZipBuilder zip;
  zip.Add("a", "content");
  std::string error;
  const std::optional<ZipArchive> archive = Open(zip.Build(), error);
  ASSERT_TRUE(archive) << error;
  e2e::WriteFile(path_, zip.Build() + "more");
  EXPECT_FALSE(archive->Read(archive->entries()[0], error));
  EXPECT_EQ(error, "entry a: the file changed since its directory was read");

  const std::string fifo = dir_ / "pipe.jar";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ZipArchive::Open(fifo, error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(ZipArchive::Open(dir_.path(), error));
  EXPECT_FALSE(ZipArchive::Open(dir_ / "missing.jar", error));
  EXPECT_EQ(error, "No such file or directory");
}

// What the JDK's jar tool writes is read entry for entry.
TEST_F(ZipArchiveTest, ReadsWhatJarWrites) {
  REQUIRE_JAVAC();
  const std::string dir = class_fixtures::Build(
      {{{"src/app/Main.java", "package app;\npublic class Main {}\n"},
        {"src/app/data.txt", std::string(10000, 'd')}},
       {{"javac", "-d", "classes", "src/app/Main.java"},
        {"jar", "--create", "--file", "app.jar", "-C", "classes", ".", "-C", "src", "app/data.txt"},
        {"jar", "--create", "--no-compress", "--file", "stored.jar", "-C", "classes", "."}}});
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"app.jar", "stored.jar"}) {
    std::string error;
    const std::optional<ZipArchive> archive = ZipArchive::Open(dir + "/" + name, error);
    ASSERT_TRUE(archive) << error;
    ASSERT_NE(archive->Find("META-INF/MANIFEST.MF"), nullptr);
    const ZipEntry* main = archive->Find("app/Main.class");
    ASSERT_NE(main, nullptr);
    const std::optional<std::string> bytes = archive->Read(*main, error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(*bytes, e2e::ReadFile(dir + "/classes/app/Main.class"));
  }
  std::string error;
  const std::optional<ZipArchive> archive = ZipArchive::Open(dir + "/app.jar", error);
  ASSERT_TRUE(archive) << error;
  const ZipEntry* data = archive->Find("app/data.txt");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->method, 8);
  EXPECT_EQ(archive->Read(*data, error), std::string(10000, 'd'));
}

}  // namespace
}  // namespace launcher::check
