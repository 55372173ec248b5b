// launcher-check agrees with Java: one table of small applications (tests/check/agree, compiled by
// compile_agree.cmake; and those of tests/check/java), each run both ways, through the launcher
// with the real JDK and through launcher-check. Where Java starts the application the check says
// so (with its notes, where it saw something it cannot settle); where Java stops, the check fails
// and names the problem and its fix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/check/check_report.h"
#include "tests/support/class_fixtures.h"
#include "tests/support/e2e.h"
#include "tests/support/emulation.h"
#include "tests/support/helpers.h"
#include "tests/support/missing_tool.h"

namespace e2e {
namespace {

constexpr double kTimeout = 240;
constexpr char kJavaFxFix[] =
    "put the directory of the JavaFX modules on line 2 (with Debian's openjfx: "
    "/usr/share/openjfx/lib), and javafx.controls on line 3";

// The Java the launcher starts: the one of the processor built for, or javac's own.
std::string JavaHome() { return LaunchedJavaHome(JAVA_RUNTIME_HOME, JAVAC_BINARY); }

std::string Agree(const std::string& relative) {
  return std::string(AGREE_APP_DIR) + "/" + relative;
}
std::string App(const std::string& relative) { return std::string(CHECK_APP_DIR) + "/" + relative; }

void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// `count` empty files named PREFIXN in `directory`.
void ManyFiles(const std::string& directory, const std::string& prefix, int count) {
  MakeDirs(directory);
  for (int i = 0; i < count; ++i) {
    const std::string file = directory + "/" + prefix + std::to_string(i);
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ::close(fd);
  }
}

// The module app.greeting (tests/check/java) as the JAR DIR/mods/greeting.jar, with what `more`
// adds to it.
void GreetingJar(const std::string& dir,
                 const std::function<void(class_fixtures::ZipBuilder&)>& more) {
  class_fixtures::ZipBuilder zip;
  for (const char* file : {"module-info.class", "app/greeting/Greeting.class"}) {
    zip.Add(file, ReadFile(App("modules/app.greeting/") + file));
  }
  more(zip);
  WriteFile(dir + "/mods/greeting.jar", zip.Build());
}

// A problem as the check lists it: its head and its fix start so.
struct Expected {
  std::string head;
  std::string fix;
};

struct Application {
  const char* name;
  // init.ini: "{H}" the Java home, "{A}" the compiled applications of the table, "{C}" those of
  // tests/check/java, "{D}" the test's directory (D/app holds the launcher, D/work is the working
  // directory), "{FX}" the JavaFX modules.
  const char* settings;
  bool starts;  // Java starts the application (and the launcher ends with status 0)
  std::vector<Expected> problems;
  std::vector<std::string> notes;  // a piece of each note the check gives
  std::function<void(const std::string& dir)> prepare;
  bool javafx = false;   // needs the JavaFX modules
  bool own_jdk = false;  // runs javac's own JDK (a runtime made by its jlink)
  // The check's notes are not compared: its own reading of the files may differ from Java's
  // where the verdict does not (it rests on the dry run then).
  bool any_notes = false;
  friend void PrintTo(const Application& row, std::ostream* out) { *out << row.name; }
};

class Agreement : public testing::TestWithParam<Application> {
 protected:
  std::string Fill(const std::string& text) const {
    std::string filled = Replace(text, "{H}", java_home_);
    filled = Replace(filled, "{A}", AGREE_APP_DIR);
    filled = Replace(filled, "{C}", CHECK_APP_DIR);
    filled = Replace(filled, "{FX}", OPENJFX_LIB);
    return Replace(filled, "{D}", dir_.path());
  }
  RunResult Run(const std::string& program, const std::vector<std::string>& arguments) const {
    RunOptions options;
    options.cwd = dir_ / "work";
    // No DISPLAY: the display rule is a row of its own.
    options.env = {"PATH=" + java_home_ + "/bin:/usr/bin:/bin", "HOME=" + dir_.path(),
                   "TMPDIR=" + dir_.path()};
    options.argv = {program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.timeout_seconds = kTimeout;
    return RunProgram(program, options);
  }

  TempDir dir_;
  std::string java_home_ = JavaHome();
};

// The notes of the check's report: each "  PLACE: WHAT" line of its Notes section.
std::vector<std::string> NotesOf(const std::string& out) {
  std::vector<std::string> notes;
  bool in_notes = false;
  for (const std::string& line : SplitLines(out)) {
    if (line.starts_with("Notes: ")) {
      in_notes = true;
    } else if (line.empty()) {
      in_notes = false;
    } else if (in_notes && line.starts_with("  ") && !line.starts_with("    ")) {
      notes.push_back(line.substr(2));
    }
  }
  return notes;
}

TEST_P(Agreement, CheckSaysWhatJavaDoes) {
  const Application& row = GetParam();
  ASSERT_FALSE(java_home_.empty()) << "no Java for " << JAVAC_BINARY;
  if (row.javafx) {
    LAUNCHER_REQUIRE_TOOL(!std::string(OPENJFX_LIB).empty(), "the JavaFX modules (openjfx)");
  }
  // javac's jlink makes a runtime for javac's processor, which an emulated build does not run.
  if (row.own_jdk && kUnderEmulation) GTEST_SKIP() << "a runtime of the host's processor";
  MakeDirs(dir_ / "app");
  MakeDirs(dir_ / "work");
  MakeDirs(dir_ / "mods");
  CopyFile(LauncherBinary(), dir_ / "app/launcher");
  if (row.prepare) row.prepare(dir_.path());
  WriteFile(dir_ / "work/init.ini", Fill(row.settings));

  const RunResult launch = Run("../app/launcher", {});
  ASSERT_TRUE(launch.exited) << "ended by signal " << launch.signal;
  EXPECT_EQ(launch.exit_code == 0, row.starts)
      << "Java, through the launcher, ended with " << launch.exit_code << ":\n"
      << launch.out << launch.err;

  const RunResult check = Run(CHECK_BINARY, {"--timeout=200", "../app/launcher"});
  ASSERT_TRUE(check.exited) << "ended by signal " << check.signal;
  EXPECT_EQ(check.exit_code, row.starts ? 0 : 1) << check.out << check.err;
  const Report report = Parse(check.out);
  ASSERT_EQ(report.problems.size(), row.problems.size()) << check.out;
  for (std::size_t i = 0; i < row.problems.size(); ++i) {
    EXPECT_TRUE(report.problems[i].head.starts_with(Fill(row.problems[i].head)))
        << "expected " << Fill(row.problems[i].head) << "\n"
        << check.out;
    EXPECT_TRUE(report.problems[i].fix.starts_with(Fill(row.problems[i].fix)))
        << "expected " << Fill(row.problems[i].fix) << "\n"
        << check.out;
  }
  const std::vector<std::string> notes = NotesOf(check.out);
  if (row.any_notes) return;
  ASSERT_EQ(notes.size(), row.notes.size()) << check.out;
  for (std::size_t i = 0; i < row.notes.size(); ++i) {
    EXPECT_TRUE(Contains(notes[i], Fill(row.notes[i]))) << row.notes[i] << "\n" << check.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Check, Agreement,
    testing::Values(
        // A library missing altogether: nothing holds package opt.
        Application{"LibraryMissing",
                    "{H}\n{D}/mods\njava.base\nMain\n",
                    false,
                    {{"classes: the application's class Main uses opt.O, but neither a module of "
                      "the module path, nor the Java runtime, nor a directory below the "
                      "launcher's directory holds its package \"opt\": Java would stop with "
                      "NoClassDefFoundError when it comes to it",
                      "put the library that holds opt.O on line 2 (and its module on line 3), or "
                      "its classes below the launcher's directory"}},
                    {},
                    [](const std::string& dir) {
                      CopyFile(Agree("missing/Main.class"), dir + "/app/Main.class");
                    }},
        // The same class, used only where NoClassDefFoundError is caught: the application does
        // without it.
        Application{"OptionalDependency",
                    "{H}\n{D}/mods\njava.base\nMain\n",
                    true,
                    {},
                    {"classes: the application's class Main uses opt.O, but neither a module of "
                     "the module path, nor the Java runtime, nor a directory below the "
                     "launcher's directory holds its package \"opt\": Java would stop with "
                     "NoClassDefFoundError when it comes to it; but Main catches "
                     "NoClassDefFoundError or LinkageError, so the application may do without "
                     "it, and the dry run, which loads the main class alone, did not confirm "
                     "it"},
                    [](const std::string& dir) {
                      CopyFile(Agree("optional/Main.class"), dir + "/app/Main.class");
                    }},
        // A main class that calls a JavaFX Application, without JavaFX.
        Application{"WrapperOfJavaFxWithoutJavaFx",
                    "{H}\n{D}/mods\njava.base\nwrap.Main\n",
                    false,
                    {{"line 3: the application's class hello.Fx uses "
                      "javafx.application.Application, a class of JavaFX, whose modules neither "
                      "the module path of line 2 nor the Java runtime holds",
                      kJavaFxFix}},
                    {},
                    [](const std::string& dir) { CopyTree(Agree("fx"), dir + "/app"); },
                    true},
        // The same with JavaFX, and no display.
        Application{"WrapperOfJavaFxWithoutADisplay",
                    "{H}\n{FX}\njavafx.graphics\nwrap.Main\n",
                    false,
                    {{"environment: neither DISPLAY nor WAYLAND_DISPLAY is set, and the "
                      "application's class hello.Fx uses JavaFX, which needs a display",
                      "start the launcher in a graphical session, or give it a virtual display: "
                      "xvfb-run -a ../app/launcher"}},
                    {},
                    [](const std::string& dir) { CopyTree(Agree("fx"), dir + "/app"); },
                    true},
        // A runtime made by jlink with java.base alone, and an application that uses java.sql.
        Application{"RuntimeMadeWithoutAModule",
                    "{A}/runtime-base\n{D}/mods\njava.base\nMain\n",
                    false,
                    {{"line 1: the application's class Main uses java.sql.DriverManager, from "
                      "module \"java.sql\", which the Java runtime of line 1 was made without",
                      "make the runtime again with module java.sql (jlink --add-modules "
                      "java.base,java.sql --output DIRECTORY), or name on line 1 a Java "
                      "installation that has it"}},
                    {},
                    [](const std::string& dir) {
                      CopyFile(Agree("sql/Main.class"), dir + "/app/Main.class");
                    },
                    false,
                    true},
        // A package its module does not export, used from the class path.
        Application{"PackageNotExported",
                    "{H}\n{A}/modules-hidden\nlib.hidden\nMain\n",
                    false,
                    {{"classes: the application's class Main uses lib.impl.Impl of module "
                      "\"lib.hidden\", which does not export package \"lib.impl\" to the class "
                      "path: Java would stop with IllegalAccessError when it comes to it",
                      "use only the packages module \"lib.hidden\" exports, or export "
                      "\"lib.impl\" in its module-info.java (exports lib.impl;) and build it "
                      "again"}},
                    {},
                    [](const std::string& dir) {
                      CopyFile(Agree("usehidden/Main.class"), dir + "/app/Main.class");
                    }},
        // A package its module does not export, used from another named module that requires
        // that module.
        Application{"PackageNotExportedToAModule",
                    "{H}\n{A}/modules-hidden:{A}/modules-peek\nm.peek\nMain\n",
                    false,
                    {{"classes: the application's class m.peek.Peek (in module \"m.peek\") uses "
                      "lib.impl.Impl of module \"lib.hidden\", which does not export package "
                      "\"lib.impl\" to module \"m.peek\": Java would stop with IllegalAccessError "
                      "when it comes to it",
                      "use only the packages module \"lib.hidden\" exports, or export "
                      "\"lib.impl\" in its module-info.java"}},
                    {},
                    [](const std::string& dir) {
                      CopyFile(Agree("usepeek/Main.class"), dir + "/app/Main.class");
                    }},
        // A named module that uses a module it does not read.
        Application{"ModuleNotRead",
                    "{H}\n{A}/modules-hidden:{A}/modules-user\nm.user,lib.hidden\nm.user.Main\n",
                    false,
                    {{"classes: the application's class m.user.Main (in module \"m.user\") uses "
                      "lib.api.Api of module \"lib.hidden\", which module \"m.user\" does not "
                      "read (its module-info.class does not require it): Java would stop with "
                      "IllegalAccessError when it comes to it",
                      "add \"requires lib.hidden;\" to the module-info.java of \"m.user\" and "
                      "build it again"}},
                    {},
                    nullptr},
        // The main class's package held by a module of line 3 as well.
        Application{"PackageSplitWithAModule",
                    "{H}\n{A}/modules-split\nlib.split\napp.Main\n",
                    false,
                    {{"line 3: module \"lib.split\", which Java resolves for line 3, holds "
                      "package \"app\", the main class's",
                      "give the application's package \"app\" a name module \"lib.split\" does "
                      "not use, or leave that module off line 3 if the application does not "
                      "need it"}},
                    {},
                    [](const std::string& dir) { CopyTree(Agree("splitapp"), dir + "/app"); }},
        // A directory of modules with 5,000 other files.
        Application{"ModulesAmongManyOtherFiles",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      CopyTree(App("modules"), dir + "/mods");
                      ManyFiles(dir + "/mods", "notes-", 5000);
                    }},
        // An exploded module of 210,000 files: more than the check reads.
        Application{"ExplodedModuleOfManyFiles",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {"check: the check looked at only part of the application, as far as its "
                     "own bounds let it: the files of module directory {D}/mods/app.greeting: "
                     "200000 files"},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      CopyTree(App("modules"), dir + "/mods");
                      for (int i = 0; i < 21; ++i) {
                        ManyFiles(dir + "/mods/app.greeting/data/d" + std::to_string(i), "f",
                                  10000);
                      }
                    }},
        // A JAR whose end record counts its entries wrong, which Java reads all the same: no
        // problem and no note about it (the check reads it as Java does).
        Application{"JarWhoseEntryCountIsOff",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      GreetingJar(dir, [](class_fixtures::ZipBuilder& zip) {
                        zip.entry_count_change = -1;
                      });
                    }},
        // A JAR of more entries than the check reads of one (262,144), which Java reads: the
        // check says it left it unread, and does not ask for it to be removed.
        Application{"JarOfMoreEntriesThanTheCheckReads",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {"check: the check looked at only part of the application, as far as its "
                     "own bounds let it: the JAR {D}/mods/greeting.jar: not read, launcher-check "
                     "reads at most 262144 entries of an archive. What lies beyond is not known "
                     "to it; Java's dry run sees all of it"},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      GreetingJar(dir, [](class_fixtures::ZipBuilder& zip) {
                        for (int i = 0; i < (1 << 18); ++i) {
                          zip.Add("app/greeting/data/" + std::to_string(i), "", false);
                        }
                        zip.zip64_end = true;
                      });
                    }},
        // A JAR whose central directory is larger than the check reads (64 MB: entries with
        // long comments), which Java reads.
        Application{"JarOfALargerCentralDirectoryThanTheCheckReads",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {"check: the check looked at only part of the application, as far as its "
                     "own bounds let it: the JAR {D}/mods/greeting.jar: not read, launcher-check "
                     "reads at most 64 MiB of central directory. What lies beyond is not known "
                     "to it; Java's dry run sees all of it"},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      GreetingJar(dir, [](class_fixtures::ZipBuilder& zip) {
                        for (int i = 0; i < 1030; ++i) {
                          zip.Add("app/greeting/data/" + std::to_string(i), "", false).comment =
                              std::string(0xFFFF, 'c');
                        }
                      });
                    }},
        // A JAR whose manifest is larger than the check reads of one (1 MiB: the sections of
        // many entries, as a signed JAR's), which Java reads.
        Application{"JarOfALargerManifestThanTheCheckReads",
                    "{H}\n{D}/mods\napp.greeting\nMain\n",
                    true,
                    {},
                    {"check: the check looked at only part of the application, as far as its "
                     "own bounds let it: the JAR {D}/mods/greeting.jar: not read, its entry "
                     "META-INF/MANIFEST.MF is larger than 1048576 bytes, the most launcher-check "
                     "reads of it. What lies beyond is not known to it; Java's dry run sees all "
                     "of it"},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      GreetingJar(dir, [](class_fixtures::ZipBuilder& zip) {
                        std::string manifest = "Manifest-Version: 1.0\r\n\r\n";
                        for (int i = 0; manifest.size() <= (1 << 20); ++i) {
                          manifest += "Name: app/greeting/data/" + std::to_string(i) +
                                      "\r\nSHA-256-Digest: "
                                      "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\r\n\r\n";
                        }
                        zip.Add("META-INF/MANIFEST.MF", manifest);
                      });
                    }},
        // An entry of line 2 that does not exist, which Java passes over: Java's dry run, which
        // ends with status 0, outranks the finding, and the note says the verdict rests on it.
        Application{"ModulePathEntryThatDoesNotExist",
                    "{H}\n{D}/mods:{D}/absent\napp.greeting\nMain\n",
                    true,
                    {},
                    {"line 2: the module path names what does not exist: \"{D}/absent\" (Java "
                     "passes over it without a word); but Java's dry run set up the modules and "
                     "loaded the main class, and ended with status 0: the verdict rests on the "
                     "dry run, not on this reading of the files"},
                    [](const std::string& dir) {
                      CopyFile(App("classes/Main.class"), dir + "/app/Main.class");
                      CopyTree(App("modules"), dir + "/mods");
                    }},
        // A symbolic link in a loop as line 2: Java stops, and says so once.
        Application{"ModulePathInALoopOfLinks",
                    "{H}\n{D}/loop-a\njava.base\napp.Main\n",
                    false,
                    {{"line 2: Java cannot use an entry of the module path: {D}/loop-a: ",
                      "replace or remove it: Java stops at a module file it cannot read"}},
                    {},
                    [](const std::string& dir) {
                      CopyTree(Agree("splitapp"), dir + "/app");
                      std::filesystem::create_symlink(dir + "/loop-b", dir + "/loop-a");
                      std::filesystem::create_symlink(dir + "/loop-a", dir + "/loop-b");
                    }}),
    [](const testing::TestParamInfo<Application>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
