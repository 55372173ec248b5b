/*
 * Tests the class-path packing functions. Each test builds JARs and class files with fixture
 * builders in a temporary directory, runs ClassPathOrder, MakeModules, ValidModuleName,
 * ManifestWith, ApplicationClass or ModulesNeedingAutomatic on them, and reads the written
 * archives back to compare entry names, order and bytes. The helpers Entries, Names, Entry and
 * Contains turn an output archive or a list of messages into values that one EXPECT can compare.
 * The ClassPathTest fixture owns a temporary directory per test, and its Jar helper returns the
 * path that the function under test is given.
 */
#include "packaging/jars/class_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/classes/module_path.h"
#include "check/classes/zip_archive.h"
#include "packaging/jars/zip_writer.h"
#include "tests/support/class_fixtures.h"
#include "tests/support/e2e.h"

namespace launcher::pack {
namespace {

using check::ZipArchive;
using class_fixtures::ZipBuilder;

// The entries of the archive `path`, name to bytes, in the archive's order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  std::string error;
  const std::optional<ZipArchive> zip = ZipArchive::Open(path, error);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return from the function and so cannot
  // be used where a value is returned; on failure the test goes on with an empty list, which then
  // fails its own comparison.
  EXPECT_TRUE(zip) << path << ": " << error;
  std::vector<std::pair<std::string, std::string>> entries;
  if (!zip) return entries;
  for (const check::ZipEntry& entry : zip->entries()) {
    const std::optional<std::string> bytes = zip->Read(entry, error);
    EXPECT_TRUE(bytes) << entry.name << ": " << error;
    // An unreadable entry is kept as "?" so that the list keeps its length and order, and only a
    // check of that entry's contents fails.
    entries.emplace_back(entry.name, bytes.value_or("?"));
  }
  return entries;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.first);
  return names;
}

std::string Entry(const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.first == name) return entry.second;
  }
  return "<none>";
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  // Matches a fragment rather than a whole message, so a test can look for "missing.Gone" among
  // warnings without fixing their wording.
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

TEST(ZipWriterTest, CopiedAndAddedEntriesReadBackTheSameAndTwoWritesAreTheSameBytes) {
  e2e::TempDir dir;
  ZipBuilder zip;
  // The 3003 repeated bytes are deflated, while the next two entries pass false and are stored, so
  // Copy is exercised with both methods.
  zip.Add("app/Main.class", std::string(3000, 'm') + "end");  // deflated
  zip.Add("app/data.txt", "stored data", false);
  zip.Add("app/", "", false);
  e2e::WriteFile(dir / "in.jar", zip.Build());
  std::string error;
  const std::optional<ZipArchive> in = ZipArchive::Open(dir / "in.jar", error);
  ASSERT_TRUE(in) << error;
  // The same sequence is written to two files; the byte comparison below shows that nothing in the
  // output differs from one write to the next.
  for (const std::string name : {"out1.jar", "out2.jar"}) {
    ZipWriter writer(dir / name, error);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(writer.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n", error))
        << error;
    for (const check::ZipEntry& entry : in->entries()) {
      ASSERT_TRUE(writer.Copy(*in, entry, error)) << error;
    }
    // A name with bytes above 0x7F checks that such names are written and read back unchanged.
    ASSERT_TRUE(writer.Add("caf\xc3\xa9/name.txt", "", error)) << error;
    ASSERT_TRUE(writer.Finish(error)) << error;
  }
  const auto entries = Entries(dir / "out1.jar");
  // Added and copied entries keep the order in which they were written, the directory entry
  // included.
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"META-INF/MANIFEST.MF", "app/Main.class", "app/data.txt",
                                      "app/", "caf\xc3\xa9/name.txt"}));
  EXPECT_EQ(Entry(entries, "app/Main.class"), std::string(3000, 'm') + "end");
  EXPECT_EQ(Entry(entries, "app/data.txt"), "stored data");
  EXPECT_EQ(e2e::ReadFile(dir / "out1.jar"), e2e::ReadFile(dir / "out2.jar"));
  // The writer makes a new file and never writes through an existing one.
  ZipWriter again(dir / "out1.jar", error);
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
}

TEST(ValidModuleNameTest, IsJavasDerivedNameMadeValid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"commons-io-2.11.0.jar", "commons.io"},
      {"app.jar", "app"},
      {"jna-platform_5.jar", "jna.platform.v5"},  // a part that starts with a digit
      {"native.jar", "Native"},                   // a keyword
      {"java-native-access.jar", "java.Native.access"},
      {"3d-lib.jar", "v3d.lib"},
      {"-1.0.jar", "jar"},  // nothing left
      {"a..b__c.jar", "a.b.c"},
  };
  // Each case is checked twice: the expected name, and that Java's own derivation from NAME.jar
  // gives that name back. For example, "jna-platform_5.jar" becomes the parts jna, platform and 5;
  // the last starts with a digit and so becomes v5.
  for (const auto& [file, name] : cases) {
    EXPECT_EQ(ValidModuleName(file), name) << file;
    // Java derives the same name again from NAME.jar.
    EXPECT_EQ(check::DerivedModuleName(name + ".jar"), name) << file;
  }
}

TEST(ManifestWithTest, SetsTheNameAndMultiReleaseAndKeepsTheRest) {
  const std::string manifest =
      "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\nAutomatic-Module-Name: old.name\r\n"
      "Class-Path: a.jar b.jar\r\n  c.jar\r\nMulti-Release: false\r\n\r\nName: app/Main.class\r\n"
      "SHA-256-Digest: xyz\r\n\r\n";
  // The old Automatic-Module-Name and Multi-Release lines are dropped from their places and the
  // new values come after the remaining main attributes. Class-Path keeps its continuation line,
  // and the section after the blank line is left untouched.
  EXPECT_EQ(
      ManifestWith(manifest, "new.name", true),
      "Manifest-Version: 1.0\r\nMain-Class: app.Main\r\nClass-Path: a.jar b.jar\r\n  c.jar\r\n"
      "Automatic-Module-Name: new.name\r\nMulti-Release: true\r\n\r\nName: app/Main.class\r\n"
      "SHA-256-Digest: xyz\r\n\r\n");
  // An empty manifest gets a Manifest-Version line first, and the main section ends with a blank
  // line.
  EXPECT_EQ(ManifestWith("", "m", false),
            "Manifest-Version: 1.0\r\nAutomatic-Module-Name: m\r\n\r\n");
  // A line holds at most 72 bytes.
  const std::string name(100, 'n');
  const std::string wrapped = ManifestWith("", name, false);
  // "Automatic-Module-Name: " is 23 bytes, so 49 bytes of the name fill the first line to 72. The
  // continuation line starts with one space and holds the other 51 bytes, 52 in all.
  EXPECT_EQ(wrapped, "Manifest-Version: 1.0\r\nAutomatic-Module-Name: " + name.substr(0, 49) +
                         "\r\n " + name.substr(49) + "\r\n\r\n");
}

class ClassPathTest : public testing::Test {
 protected:
  std::string Jar(const std::string& name, ZipBuilder zip) {
    const std::string path = dir_ / name;
    // Makes the parent directories of the path (everything before its last '/'), so that names
    // such as "app/lib/b.jar" can be written.
    e2e::MakeDirs(path.substr(0, path.rfind('/')));
    e2e::WriteFile(path, zip.Build());
    return path;
  }
  static ZipBuilder Manifest(const std::string& attributes) {
    ZipBuilder zip;
    // The "\r\n" added after `attributes` ends the main section with a blank line, so callers pass
    // attributes that already end in "\r\n".
    zip.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n" + attributes + "\r\n");
    return zip;
  }

  e2e::TempDir dir_;
};

TEST_F(ClassPathTest, OrderIsTheMainJarThenItsClassPathThenTheOthers) {
  const std::string main = Jar("app/app.jar", Manifest("Class-Path: lib/b.jar lib/my%20a.jar "
                                                       "missing.jar lib\r\n"));
  const std::string a = Jar("app/lib/my a.jar", Manifest("Class-Path: c.jar\r\n"));
  const std::string b = Jar("app/lib/b.jar", ZipBuilder());
  const std::string c = Jar("app/lib/c.jar", ZipBuilder());
  const std::string d = Jar("app/d.jar", ZipBuilder());
  std::vector<std::string> warnings;
  std::string error;
  // The JARs are passed as a, main, d, c, b. The expected order is main, then its Class-Path b and
  // a, then c from a's own Class-Path, then d, the only one of the rest not yet listed. main, c
  // and b come once each.
  const auto order = ClassPathOrder(main, {a, main, d, c, b}, warnings, error);
  ASSERT_TRUE(order) << error;
  EXPECT_EQ(*order, (std::vector<std::string>{main, b, a, c, d}));
  EXPECT_TRUE(Contains(warnings, "missing.jar, which does not exist")) << warnings.size();
  EXPECT_TRUE(Contains(warnings, "names the directory lib")) << warnings.size();
}

// One class path with every change: what each JAR becomes.
TEST_F(ClassPathTest, MakesModulesThatJavaTakesAsTheClassPathRan) {
  // Main-Class is written with slashes, yet the outcome reports it as a.Main.
  ZipBuilder app = Manifest("Main-Class: a/Main\r\n");  // as Debian's JFractionLab names it
  app.Add("a/", "", false);
  app.Add("a/Main.class", "main");
  app.Add("a/Shared.class", "first");
  app.Add("Top.class", "top");                 // the unnamed package
  app.Add("module-info.class", "descriptor");  // a modular JAR on the class path
  app.Add("META-INF/versions/11/module-info.class", "descriptor");
  app.Add("META-INF/SIGNER.SF", "signature");
  app.Add("META-INF/SIGNER.RSA", "signature");
  app.Add("META-INF/services/s.Service", "a.Main # a comment\nb.B\n");
  ZipBuilder second;  // shares a with app.jar
  second.Add("a/Shared.class", "second");
  second.Add("a/Other.class", "other");
  second.Add("META-INF/services/s.Service", "a.Other\nmissing.Gone\n");
  ZipBuilder plain;  // nothing to change: copied
  plain.Add("b/B.class", "b");
  ZipBuilder shadow;  // classes of a package of the runtime
  shadow.Add("javax/xml/Foo.class", "shadowed");
  shadow.Add("javax/xml/foo.properties", "its resource");  // a copy of the runtime's, not packed
  ZipBuilder resources;  // resources in package a: Java looks in a's module
  resources.Add("a/data.txt", "data");
  ZipBuilder keyword;
  keyword.Add("n/N.class", "n");
  // app.jar, second-1.0.jar and res.jar share package a (res.jar only through a/data.txt), so they
  // become one module. shadow.jar holds only a package of java.xml, and native.jar needs no
  // change.
  const std::vector<std::string> jars = {
      Jar("in/app.jar", app),       Jar("in/second-1.0.jar", second),
      Jar("in/plain.jar", plain),   Jar("in/shadow.jar", shadow),
      Jar("in/res.jar", resources), Jar("in/native.jar", keyword)};
  e2e::MakeDirs(dir_ / "modules");
  e2e::MakeDirs(dir_ / "classes");
  RuntimeModules runtime;
  runtime.modules = {"java.base", "java.xml"};
  runtime.packages = {{"javax.xml", "java.xml"}, {"java.lang", "java.base"}};
  std::string error;
  const std::optional<Outcome> outcome =
      MakeModules(jars, jars[0], runtime, dir_ / "modules", dir_ / "classes", error);
  ASSERT_TRUE(outcome) << error;

  std::vector<std::string> names;
  for (const OutputModule& module : outcome->modules) names.push_back(module.name);
  // Three modules remain: second and res are merged into app, and shadow yields none because
  // nothing of its own is left.
  EXPECT_EQ(names, (std::vector<std::string>{"app", "plain", "Native"}));
  EXPECT_EQ(outcome->main_class, "a.Main");
  EXPECT_EQ(outcome->main_module, "app");

  const auto merged = Entries(dir_ / "modules/app.jar");
  // app's entries come first, without module-info.class, the signature files or Top.class; then
  // second's new ones, then res's. The shared services file is written once, after the other
  // entries.
  EXPECT_EQ(Names(merged), (std::vector<std::string>{"META-INF/MANIFEST.MF", "a/", "a/Main.class",
                                                     "a/Shared.class", "a/Other.class",
                                                     "a/data.txt", "META-INF/services/s.Service"}));
  EXPECT_EQ(Entry(merged, "a/Shared.class"), "first");  // the first on the class path wins
  // The providers of both files, missing.Gone (no JAR holds it) left out; b.B moved to its module.
  EXPECT_EQ(Entry(merged, "META-INF/services/s.Service"), "a.Main\na.Other\n");
  // The merged module is named after the first JAR on the class path, app.jar.
  EXPECT_NE(Entry(merged, "META-INF/MANIFEST.MF").find("Automatic-Module-Name: app\r\n"),
            std::string::npos);
  const auto plain_module = Entries(dir_ / "modules/plain.jar");
  // plain.jar gains a services file holding b.B, moved there because plain holds package b, so it
  // is rewritten rather than copied.
  EXPECT_EQ(Entry(plain_module, "META-INF/services/s.Service"), "b.B\n");
  EXPECT_EQ(Entry(plain_module, "b/B.class"), "b");
  // A JAR without changes is copied as it is.
  EXPECT_EQ(e2e::ReadFile(dir_ / "modules/Native.jar"), e2e::ReadFile(jars[5]));
  EXPECT_EQ(e2e::ReadFile(dir_ / "classes/Top.class"), "top");
  // Classes of the unnamed package are listed by their path relative to the class directory.
  EXPECT_EQ(outcome->unnamed_classes, std::vector<std::string>{"Top.class"});

  EXPECT_TRUE(Contains(outcome->warnings, "missing.Gone")) << outcome->warnings.size();
  // The merged JARs are named in class-path order.
  EXPECT_TRUE(Contains(outcome->notes, "app.jar, second-1.0.jar, res.jar"))
      << outcome->notes.size();
  EXPECT_TRUE(Contains(outcome->notes, "javax.xml (java.xml)")) << outcome->notes.size();
  EXPECT_TRUE(Contains(outcome->notes, "shadow.jar: nothing of its own is left"))
      << outcome->notes.size();
  EXPECT_TRUE(Contains(outcome->notes, "module-info.class is left out")) << outcome->notes.size();
  EXPECT_TRUE(Contains(outcome->notes, "it is not signed")) << outcome->notes.size();
}

TEST_F(ClassPathTest, NamesAreUniqueAndNoneOfTheRuntimes) {
  ZipBuilder first;
  first.Add("p/A.class", "a");
  ZipBuilder second;
  second.Add("q/B.class", "b");
  ZipBuilder named = Manifest("Automatic-Module-Name: java.xml\r\n");
  named.Add("r/C.class", "c");
  // lib-1.0.jar and lib-2.0.jar both derive lib, so the second becomes lib2. named.jar's
  // Automatic-Module-Name is a module of the runtime, so it becomes java.xml2.
  const std::vector<std::string> jars = {Jar("x/lib-1.0.jar", first), Jar("y/lib-2.0.jar", second),
                                         Jar("named.jar", named)};
  e2e::MakeDirs(dir_ / "modules");
  e2e::MakeDirs(dir_ / "classes");
  RuntimeModules runtime;
  runtime.modules = {"java.base", "java.xml"};
  std::string error;
  const std::optional<Outcome> outcome =
      MakeModules(jars, "", runtime, dir_ / "modules", dir_ / "classes", error);
  ASSERT_TRUE(outcome) << error;
  std::vector<std::string> names;
  for (const OutputModule& module : outcome->modules) names.push_back(module.name);
  EXPECT_EQ(names, (std::vector<std::string>{"lib", "lib2", "java.xml2"}));
  // lib needs no change and is copied. java.xml2 has its manifest rewritten, since its old
  // attribute would name the runtime's module.
  EXPECT_EQ(e2e::ReadFile(dir_ / "modules/lib.jar"), e2e::ReadFile(jars[0]));
  EXPECT_NE(Entry(Entries(dir_ / "modules/java.xml2.jar"), "META-INF/MANIFEST.MF")
                .find("Automatic-Module-Name: java.xml2\r\n"),
            std::string::npos);
  // With no main JAR, no module is the main one.
  EXPECT_EQ(outcome->main_module, "");
}

TEST_F(ClassPathTest, AJarThatCannotBeReadIsAnErrorThatNamesIt) {
  e2e::WriteFile(dir_ / "broken.jar", "not a zip");
  e2e::MakeDirs(dir_ / "modules");
  std::string error;
  // A file that is no ZIP archive makes MakeModules return nullopt, with an error that begins with
  // the file's name.
  EXPECT_FALSE(MakeModules({dir_ / "broken.jar"}, "", {}, dir_ / "modules", dir_.path(), error));
  EXPECT_NE(error.find("broken.jar: not a ZIP archive"), std::string::npos) << error;
}

// A class `name` that extends `super_name` and names each of `references`.
std::string ClassExtending(const std::string& name, const std::string& super_name,
                           const std::vector<std::string>& references = {}) {
  class_fixtures::ClassBuilder b;
  // Each name becomes a class constant of the pool. The references are added only as constants,
  // which is how the class "names" another class for ApplicationClass.
  const std::uint16_t self = b.Class(class_fixtures::Internal(name));
  const std::uint16_t super_class = b.Class(class_fixtures::Internal(super_name));
  for (const std::string& reference : references) b.Class(class_fixtures::Internal(reference));
  // Build takes the pool indices of the class itself and of its superclass.
  return b.Build(self, super_class);
}

TEST_F(ClassPathTest, ApplicationClassIsTheMainClassOrTheApplicationItNames) {
  // ui.App extends ui.Base extends javafx.application.Application, in a JAR of the module path;
  // launch.Main (the class directory) names ui.App; direct.Main extends Application itself.
  ZipBuilder ui;
  ui.Add("ui/App.class", ClassExtending("ui.App", "ui.Base"));
  ui.Add("ui/Base.class", ClassExtending("ui.Base", "javafx.application.Application"));
  ui.Add("ui/Other.class", ClassExtending("ui.Other", "java.lang.Object"));
  Jar("modules/ui.jar", ui);
  e2e::MakeDirs(dir_ / "classes/launch");
  e2e::MakeDirs(dir_ / "classes/direct");
  e2e::WriteFile(dir_ / "classes/launch/Main.class",
                 ClassExtending("launch.Main", "java.lang.Object", {"ui.Other", "ui.App"}));
  e2e::WriteFile(dir_ / "classes/direct/Main.class",
                 ClassExtending("direct.Main", "javafx.application.Application"));
  e2e::WriteFile(dir_ / "classes/direct/Plain.class",
                 ClassExtending("direct.Plain", "java.lang.Object", {"ui.Other"}));
  const std::string classes = dir_ / "classes";
  const std::string modules = dir_ / "modules";
  // launch.Main names ui.Other first, but ui.Other extends Object. ui.App extends Application
  // through ui.Base, both read from modules/ui.jar.
  EXPECT_EQ(ApplicationClass("launch.Main", classes, modules), "ui.App");
  EXPECT_EQ(ApplicationClass("direct.Main", classes, modules), "direct.Main");
  // ui.App reaches Application two levels up, so as the main class it is returned itself.
  EXPECT_EQ(ApplicationClass("ui.App", classes, modules), "ui.App");
  // direct.Plain names only ui.Other, which is no Application, and does not extend Application
  // itself, so the result is empty.
  EXPECT_EQ(ApplicationClass("direct.Plain", classes, modules), "");
  // A main class found in neither the class directory nor the module path gives an empty result.
  EXPECT_EQ(ApplicationClass("no.Such", classes, modules), "");
}

TEST_F(ClassPathTest, NamedModulesThatNeedAnAutomaticOneAreNamedWithIt) {
  // Writes a modular JAR holding a module-info.class and one class in a package named as the
  // module.
  const auto modular = [&](const std::string& file, const class_fixtures::ModuleDeclaration& info) {
    ZipBuilder zip;
    zip.Add("module-info.class", class_fixtures::ModuleInfoClass(info));
    zip.Add(info.name + "/C.class", "c");
    Jar("modules/" + file, zip);
  };
  ZipBuilder plain;
  plain.Add("plain/P.class", "p");
  Jar("modules/plain-1.0.jar", plain);
  // ui needs the automatic module plain (derived from plain-1.0.jar) only through core, and core
  // needs it directly.
  modular("ui.jar", {.name = "ui", .requires_ = {"core"}});       // through core
  modular("core.jar", {.name = "core", .requires_ = {"plain"}});  // directly
  modular("alone.jar", {.name = "alone", .requires_ = {"java.sql"}});
  modular("db.jar", {.name = "db", .requires_ = {"plain", "java.sql", "static java.xml"}});
  // A static requires is not needed at run time, so tools is not reported.
  modular("tools.jar", {.name = "tools", .requires_ = {"static plain"}});  // not at run time
  std::vector<std::string> runtime_needs;
  std::vector<std::string> lines = ModulesNeedingAutomatic(dir_ / "modules", runtime_needs);
  // Sorting keeps the comparison independent of the order in which the modules are listed.
  std::sort(lines.begin(), lines.end());
  // alone requires no automatic module, and tools requires plain only statically, so neither is
  // reported.
  EXPECT_EQ(lines, (std::vector<std::string>{"core plain " + dir_ / "modules/core.jar",
                                             "db plain " + dir_ / "modules/db.jar",
                                             "ui plain " + dir_ / "modules/ui.jar"}));
  // What they need of the runtime, which jlink links for them: java.base (every module's) and
  // java.sql; not java.xml (static), nor alone's java.sql twice.
  std::sort(runtime_needs.begin(), runtime_needs.end());
  EXPECT_EQ(runtime_needs, (std::vector<std::string>{"java.base", "java.sql"}));
}

}  // namespace
}  // namespace launcher::pack
