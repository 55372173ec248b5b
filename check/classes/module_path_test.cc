/*
 * Checks the module path reader and resolver against what Java does. The first part resolves
 * module paths built in memory by Described and DescribedPath. The rest scans JARs, exploded
 * modules and directories that the ModulePathTest fixture writes to a temporary directory. The
 * parameterized suites Resolution and AutomaticName run each row as its own test, named by the
 * row's `name`. Some inputs are hostile on purpose (link loops, trees deeper than the bound,
 * thousands of files, oversized entries), to show that the check's bounds land in `limits` and not
 * in `unreadable`. The last tests ask a real java, through JavaResolves, what it resolves, and
 * depend on REQUIRE_JAVAC and REQUIRE_OPENJFX.
 */
#include "check/classes/module_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/class_fixtures.h"
#include "tests/support/e2e.h"
#include "tests/support/helpers.h"

namespace launcher::check {
namespace {

using class_fixtures::ClassNaming;
using class_fixtures::ModuleDeclaration;
using class_fixtures::ModuleInfoClass;
using class_fixtures::ZipBuilder;
using Names = std::set<std::string>;
using Strings = std::vector<std::string>;

// --- Resolution, over module paths described in the test ---

Module Described(std::string name, Strings required, Strings packages, bool automatic = false) {
  Module module;
  module.descriptor.name = std::move(name);
  // An entry written "static X" is recorded twice: X goes to required_static, and it also goes to
  // required, so `required` lists every dependence and the static ones are repeated apart.
  for (std::string& entry : required) {
    if (entry.rfind("static ", 0) == 0) {
      // rfind(..., 0) == 0 is a prefix test, and erasing 7 characters drops "static ", so "static
      // app.extra" becomes "app.extra".
      entry.erase(0, 7);
      module.descriptor.required_static.push_back(entry);
    }
    module.descriptor.required.push_back(entry);
  }
  module.descriptor.packages = std::move(packages);
  module.automatic = automatic;
  return module;
}

// Thirteen modules, one for each rule of resolution: a requires chain (app.core to app.words to
// app.base), a static requirement (app.extra), names not on the path (java.base, javafx.controls),
// a used and a provided service, automatic modules, a cycle, and an unrelated module (app.lonely).
ModulePath DescribedPath() {
  ModulePath path;
  path.modules = {
      Described("app.core", {"java.base", "app.words", "static app.extra", "javafx.controls"},
                {"app.core", "app.spi"}),
      Described("app.words", {"app.base"}, {"app.words"}),
      Described("app.base", {}, {"app.base"}),
      Described("app.extra", {}, {"app.extra"}),
      Described("app.plugin", {}, {"app.plugin"}),
      Described("app.driver", {"app.driverlib"}, {"app.driver"}),
      Described("app.driverlib", {}, {"app.driverlib"}),
      Described("auto.one", {}, {"auto.one"}, true),
      Described("auto.two", {}, {"auto.two"}, true),
      Described("app.usesauto", {"auto.one"}, {"app.usesauto"}),
      Described("app.cycle.a", {"app.cycle.b"}, {"app.cycle.a"}),
      Described("app.cycle.b", {"app.cycle.a"}, {"app.cycle.b"}),
      Described("app.lonely", {}, {"app.lonely"}),
  };
  // The indices follow the list above: 0 is app.core, 4 is app.plugin and 5 is app.driver, so
  // reordering the list changes which modules get these services.
  path.modules[0].descriptor.uses = {"app.spi.Plugin"};
  path.modules[4].descriptor.provides = {"app.spi.Plugin"};   // bound when app.core is resolved
  // No module of the path holds java.sql.Driver, so app.driver counts as resolved whatever the
  // roots, and its requires brings app.driverlib.
  path.modules[5].descriptor.provides = {"java.sql.Driver"};  // a service of the runtime's
  return path;
}

struct ResolveCase {
  const char* name;
  Strings roots;
  Names resolved;  // besides app.driver and app.driverlib, which are always bound
  // gtest prints a row by its name alone, which keeps failure messages short.
  friend void PrintTo(const ResolveCase& row, std::ostream* out) { *out << row.name; }
};

class Resolution : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolution, ResolvesAsJavaDoes) {
  Names expected = GetParam().resolved;
  // These two are bound in every case through the runtime's service, so each row leaves them out
  // and they are added here.
  expected.insert({"app.driver", "app.driverlib"});
  EXPECT_EQ(ResolvedModules(DescribedPath(), GetParam().roots), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ModulePath, Resolution,
    testing::Values(
        ResolveCase{"NoRoots", {}, {}},
        ResolveCase{"RootRequiresAndServices",
                    {"app.core"},
                    {"app.core", "app.words", "app.base", "app.plugin"}},
        ResolveCase{
            "CommaSeparated", {"app.words,app.lonely"}, {"app.words", "app.base", "app.lonely"}},
        ResolveCase{"SeveralElements",
                    {"app.words", "app.lonely"},
                    {"app.words", "app.base", "app.lonely"}},
        ResolveCase{"BlankIsPartOfTheName", {"app.words, app.lonely"}, {"app.words", "app.base"}},
        ResolveCase{"AutomaticBringsEveryAutomatic",
                    {"app.usesauto"},
                    {"app.usesauto", "auto.one", "auto.two"}},
        ResolveCase{"Cycle", {"app.cycle.a"}, {"app.cycle.a", "app.cycle.b"}},
        ResolveCase{"AllModulePath",
                    {"ALL-MODULE-PATH"},
                    {"app.core", "app.words", "app.base", "app.extra", "app.plugin", "auto.one",
                     "auto.two", "app.usesauto", "app.cycle.a", "app.cycle.b", "app.lonely"}},
        ResolveCase{"AllDefaultAndAllSystemAreTheRuntimes", {"ALL-DEFAULT,ALL-SYSTEM"}, {}},
        ResolveCase{"NotOnThePath", {"javafx.controls,"}, {}}),
    [](const testing::TestParamInfo<ResolveCase>& row) { return row.param.name; });

// --- Module paths on disk ---

class ModulePathTest : public testing::Test {
 protected:
  // A JAR of `zip` at `relative` below the test's directory.
  std::string Jar(const std::string& relative, ZipBuilder zip) {
    const std::string path = dir_ / relative;
    // The parent directories are made first, so a relative path such as "mods/a.jar" can be
    // written into a fresh temporary directory.
    e2e::MakeDirs(std::filesystem::path(path).parent_path().string());
    e2e::WriteFile(path, zip.Build());
    return path;
  }
  // A JAR of the module that `declaration` declares, with classes of the given names.
  std::string ModularJar(const std::string& relative, const ModuleDeclaration& declaration,
                         const Strings& classes) {
    ZipBuilder zip;
    // The empty line ("\r\n\r\n") ends the manifest's main section.
    zip.Add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
    // A module-info.class at the JAR's root makes the module explicit rather than automatic.
    zip.Add("module-info.class", ModuleInfoClass(declaration));
    for (const std::string& name : classes) {
      zip.Add(class_fixtures::Internal(name) + ".class", ClassNaming(name, {}));
    }
    return Jar(relative, zip);
  }
  // A directory holding the module that `declaration` declares, with files of the given relative
  // paths.
  std::string Exploded(const std::string& relative, const ModuleDeclaration& declaration,
                       const Strings& files) {
    const std::string root = dir_ / relative;
    e2e::MakeDirs(root);
    // The module-info.class at the directory's root is what makes it an exploded module rather
    // than a directory of modules.
    e2e::WriteFile(root + "/module-info.class", ModuleInfoClass(declaration));
    for (const std::string& file : files) {
      e2e::MakeDirs(std::filesystem::path(root + "/" + file).parent_path().string());
      // The content is only "x": an exploded module's packages come from the paths of its files,
      // and ReadClass returns these bytes unchanged, as DirectoryOfModules checks.
      e2e::WriteFile(root + "/" + file, "x");
    }
    return root;
  }

  static Strings NamesOf(const std::vector<Module>& modules) {
    Strings names;
    for (const Module& module : modules) names.push_back(module.descriptor.name);
    return names;
  }

  // The test's own temporary directory; every file and link the tests make lies below it.
  e2e::TempDir dir_;
};

struct AutomaticCase {
  const char* name;
  std::string file_name;
  std::string manifest_name;  // Automatic-Module-Name, when not empty
  std::string module;         // the module's name, or empty when none can be derived
  friend void PrintTo(const AutomaticCase& row, std::ostream* out) { *out << row.name; }
};

class AutomaticName : public ModulePathTest, public testing::WithParamInterface<AutomaticCase> {};

// A JAR without module-info.class is named as Java names it, or refused as Java refuses it.
TEST_P(AutomaticName, IsDerivedAsJavaDerivesIt) {
  ZipBuilder zip;
  std::string manifest = "Manifest-Version: 1.0\r\n";
  // The attribute is written only for rows that give one, so the other rows test the name derived
  // from the file name alone.
  if (!GetParam().manifest_name.empty()) {
    manifest += "Automatic-Module-Name: " + GetParam().manifest_name + "\r\n";
  }
  zip.Add("META-INF/MANIFEST.MF", manifest + "\r\n");
  // One class in package p, so the JAR is no module of an empty package and only its name decides
  // the row.
  zip.Add("p/A.class", ClassNaming("p.A", {}));
  const std::string jar = Jar("mods/" + GetParam().file_name, zip);
  const ModulePath path = ScanModulePath(dir_ / "mods");
  // An empty expected name means Java refuses the JAR: no module, and exactly one unreadable entry
  // that starts with the JAR's path and the reason (rfind at 0 being a prefix test).
  if (GetParam().module.empty()) {
    EXPECT_TRUE(path.modules.empty());
    ASSERT_EQ(path.unreadable.size(), 1u);
    EXPECT_EQ(path.unreadable[0].rfind(jar + ": no module name can be derived from it", 0), 0u)
        << path.unreadable[0];
    return;
  }
  EXPECT_EQ(path.unreadable, Strings());
  ASSERT_EQ(path.modules.size(), 1u);
  EXPECT_EQ(path.modules[0].descriptor.name, GetParam().module);
  EXPECT_TRUE(path.modules[0].automatic);
  EXPECT_EQ(path.modules[0].location, jar);
}

// The names Java 17 gives these files (java --list-modules), and the ones it refuses.
INSTANTIATE_TEST_SUITE_P(
    ModulePath, AutomaticName,
    testing::Values(AutomaticCase{"VersionDropped", "foo-bar-1.2.3.jar", "", "foo.bar"},
                    AutomaticCase{"Snapshot", "my_lib.v2-SNAPSHOT.jar", "", "my.lib.v2.SNAPSHOT"},
                    AutomaticCase{"SingleNumber", "x-9.jar", "", "x"},
                    AutomaticCase{"DotsTrimmed", "..weird..name...jar", "", "weird.name"},
                    AutomaticCase{"Hidden", ".hidden.jar", "", "hidden"},
                    AutomaticCase{"ManifestName", "whatever-1.0.jar", "org.example.lib",
                                  "org.example.lib"},
                    AutomaticCase{"Keyword", "int-utils.jar", "", ""},
                    AutomaticCase{"DigitFirst", "lib-1a.jar", "", ""},
                    AutomaticCase{"LastVersionOnly", "abc-1-2.jar", "", ""},
                    AutomaticCase{"BadManifestName", "fine.jar", "not-a-name", ""}),
    [](const testing::TestParamInfo<AutomaticCase>& row) { return row.param.name; });

// A directory of modules: its JARs and exploded modules in name order; what Java passes over is
// passed over, and what stops Java is said.
TEST_F(ModulePathTest, DirectoryOfModules) {
  // a.jar sorts first in the directory, so its app.words is the one kept when c-duplicate.jar
  // declares the name again.
  ModularJar("mods/a.jar", {"app.words", {"app.base"}, {"app.words"}}, {"app.words.Words"});
  // No ModulePackages: the packages of every file, resources too.
  ModularJar("mods/b.jar", {"app.base"}, {"app.base.Base", "app.base.util.Text"});
  ZipBuilder automatic;
  automatic.Add("META-INF/MANIFEST.MF",
                "Manifest-Version: 1.0\r\nMain-Class: lib.tool.Run\r\nCreated-By: test\r\n\r\n");
  // The automatic module's name comes from the file name lib-1.0.jar: "lib", the version "-1.0"
  // dropped.
  automatic.Add("lib/tool/Run.class", ClassNaming("lib.tool.Run", {}, true));
  automatic.Add("lib/impl/Finder.class", ClassNaming("lib.impl.Finder", {}));
  // The expected packages are only lib.impl and lib.tool, so lib.res, which holds no class file,
  // gives this automatic module no package.
  automatic.Add("lib/res/only.txt", "not a class: no package");
  // The comment line and the blanks around the provider are dropped, leaving lib.impl.Finder;
  // `provides` then holds the service's name.
  automatic.Add("META-INF/services/java.lang.System$LoggerFinder",
                "# the finder\n  lib.impl.Finder  # this one\n");
  // This file names a provider that the JAR does not hold, and the expected `provides` holds only
  // the logger finder, so this service is not counted.
  automatic.Add("META-INF/services/app.spi.Missing", "lib.elsewhere.Gone\n");
  Jar("mods/lib-1.0.jar", automatic);
  // The expected packages are app.core, app.core.images and app.core.ui: a directory holding only
  // a hidden file (app/hidden) gives none, and META-INF/x and the top-level top.txt give none
  // either.
  Exploded("mods/core", {"app.core"},
           {"app/core/Main.class", "app/core/ui/View.class", "app/core/images/logo.png",
            "app/core/.hidden", "app/hidden/.only-hidden", "META-INF/x", "top.txt"});
  // A link from inside the module back to its own app directory: the expected packages show that
  // nothing is listed through it, so the scan neither loops nor counts a package twice.
  std::filesystem::create_directory_symlink(dir_ / "mods/core/app", dir_ / "mods/core/app/link");
  // A directory that holds a class but no module-info.class: it is neither a module nor an
  // unreadable entry.
  e2e::MakeDirs(dir_ / "mods/notamodule/p");
  e2e::WriteFile(dir_ / "mods/notamodule/p/A.class", ClassNaming("p.A", {}));
  e2e::WriteFile(dir_ / "mods/readme.txt", "not a module");
  // The upper-case ".JAR" extension is passed over as readme.txt is: it appears neither among the
  // modules nor in `unreadable`.
  Jar("mods/upper.JAR", ZipBuilder());
  // A link to a file that does not exist is passed over without a word.
  std::filesystem::create_symlink(dir_ / "nowhere.jar", dir_ / "mods/gone.jar");
  // Named like a JAR but no ZIP archive: this stops Java, and it is said with the archive reader's
  // reason.
  e2e::WriteFile(dir_ / "mods/bad.jar", "not an archive, only text named like one");
  ASSERT_EQ(mkfifo((dir_ / "mods/pipe.jar").c_str(), 0600), 0);  // passed over, as by Java
  // A second app.words in the same directory stops Java; a.jar's module stays in `modules`, and
  // `unreadable` names both files.
  ModularJar("mods/c-duplicate.jar", {"app.words"}, {});

  const ModulePath path = ScanModulePath(dir_ / "mods");
  // Modules of a directory come in file-name order: a.jar, b.jar, core, then lib-1.0.jar.
  EXPECT_EQ(NamesOf(path.modules), (Strings{"app.words", "app.base", "app.core", "lib"}));
  EXPECT_EQ(path.unreadable,
            (Strings{dir_ / "mods/bad.jar: not a ZIP archive: no end of central directory record",
                     dir_ / "mods: two modules named app.words (a.jar and c-duplicate.jar), which "
                            "stops Java"}));
  // The default Runtime knows no modules, so none of the path's can be shadowed.
  EXPECT_TRUE(path.shadowed.empty());

  const Module& words = path.modules[0];
  EXPECT_FALSE(words.automatic);
  // java.base comes first in `required`, though the declaration names only app.base.
  EXPECT_EQ(words.descriptor.required, (Strings{"java.base", "app.base"}));
  EXPECT_EQ(words.descriptor.packages, (Strings{"app.words"}));
  // b.jar was built without ModulePackages, so its packages come from its files, app.base.util
  // included.
  EXPECT_EQ(path.modules[1].descriptor.packages, (Strings{"app.base", "app.base.util"}));
  EXPECT_EQ(path.modules[2].location, dir_ / "mods/core");
  EXPECT_EQ(path.modules[2].jar, nullptr);
  EXPECT_EQ(path.modules[2].descriptor.packages,
            (Strings{"app.core", "app.core.images", "app.core.ui"}));
  const ModuleDescriptor& lib = path.modules[3].descriptor;
  EXPECT_TRUE(path.modules[3].automatic);
  EXPECT_EQ(lib.packages, (Strings{"lib.impl", "lib.tool"}));
  EXPECT_EQ(lib.provides, (Strings{"java.lang.System$LoggerFinder"}));
  EXPECT_TRUE(lib.required.empty());

  EXPECT_EQ(path.Find("app.core"), &path.modules[2]);
  EXPECT_EQ(path.Find("app.cor"), nullptr);
  EXPECT_EQ(path.OfPackage("app.base.util"), &path.modules[1]);
  // "app" is only a prefix of the packages here; a look-up matches whole package names.
  EXPECT_EQ(path.OfPackage("app"), nullptr);
  EXPECT_TRUE(path.Holds(path.modules[1], "app.base.util.Text"));
  EXPECT_FALSE(path.Holds(path.modules[1], "app.base.util.Gone"));
  EXPECT_TRUE(path.Holds(path.modules[2], "app.core.ui.View"));
  // A class of a JAR is returned as the exact bytes of its entry.
  EXPECT_EQ(path.ReadClass(path.modules[1], "app.base.Base"), ClassNaming("app.base.Base", {}));
  EXPECT_EQ(path.ReadClass(path.modules[2], "app.core.ui.View"), "x");
  EXPECT_EQ(path.ReadClass(path.modules[1], "app.base.Gone"), std::nullopt);
  // A class name that climbs out with ".." finds nothing, so ReadClass reaches no file outside the
  // module.
  EXPECT_EQ(path.ReadClass(path.modules[1], "../../etc/passwd"), std::nullopt);
}

// The entries of the path in order: the first module of a name wins; what does not exist is
// passed over; a file that is no JAR stops Java.
TEST_F(ModulePathTest, EntriesInPathOrder) {
  const std::string first = ModularJar("one/words.jar", {"app.words"}, {"app.words.First"});
  ModularJar("two/words.jar", {"app.words"}, {"app.words.Second"});
  // Declared packages and no files: the packages come from the descriptor alone.
  const std::string exploded = Exploded("core", {"app.core", {}, {}, {}, {}, {"app.core"}}, {});
  e2e::WriteFile(dir_ / "notes.txt", "text");
  // The "::" and the trailing ":" make empty entries and "missing" does not exist, and all three
  // are passed over; two/words.jar loses to the first app.words, and only notes.txt stops Java.
  const ModulePath path = ScanModulePath(first + "::" + dir_ / "missing" + ":" + dir_ / "two" +
                                         ":" + exploded + ":" + dir_ / "notes.txt" + ":");
  EXPECT_EQ(NamesOf(path.modules), (Strings{"app.words", "app.core"}));
  EXPECT_EQ(path.modules[0].location, first);
  EXPECT_EQ(path.modules[1].descriptor.packages, (Strings{"app.core"}));
  EXPECT_EQ(path.unreadable,
            (Strings{dir_ / "notes.txt: neither a JAR nor a directory (Java stops: module format "
                            "not recognized)"}));
}

// An entry named again, or reached again through a link, is read once: its modules are taken
// already, and what cannot be used in it is said once.
TEST_F(ModulePathTest, EntryNamedAgainIsReadOnce) {
  ModularJar("mods/words.jar", {"app.words"}, {"app.words.First"});
  // The broken JAR is reached three times (the same name twice, then through the link "again") but
  // must be reported once.
  e2e::WriteFile(dir_ / "mods/broken.jar", "not a zip");
  std::filesystem::create_directory_symlink(dir_ / "mods", dir_ / "again");
  const std::string mods = dir_ / "mods";
  const ModulePath path = ScanModulePath(mods + ":" + mods + ":" + dir_ / "again");
  EXPECT_EQ(NamesOf(path.modules), (Strings{"app.words"}));
  ASSERT_EQ(path.unreadable.size(), 1u) << testing::PrintToString(path.unreadable);
  EXPECT_TRUE(path.unreadable[0].starts_with(mods + "/broken.jar: ")) << path.unreadable[0];
}

// Every module that holds a package, in path order, from the index of packages.
TEST(ModulePathIndex, HoldersInPathOrder) {
  ModulePath path;
  path.modules.resize(4);
  const char* module_names[] = {"a", "b", "c", "d"};
  // b lists q twice and d lists q and p, so the index must keep path order and count one module
  // once for each package.
  const Strings packages[] = {{"p", "q"}, {"q", "q"}, {"r"}, {"q", "p"}};
  for (std::size_t i = 0; i < 4; ++i) {
    path.modules[i].descriptor.name = module_names[i];
    path.modules[i].descriptor.packages = packages[i];
  }
  const auto names_of = [](const std::vector<const Module*>& modules) {
    Strings names;
    for (const Module* module : modules) names.push_back(module->descriptor.name);
    return names;
  };
  // q is held by a, b and d, each once despite b's duplicate, in path order.
  EXPECT_EQ(names_of(path.Holders("q")), (Strings{"a", "b", "d"}));
  EXPECT_EQ(names_of(path.Holders("p")), (Strings{"a", "d"}));
  EXPECT_EQ(names_of(path.Holders("s")), Strings{});
  EXPECT_EQ(path.OfPackage("r"), &path.modules[2]);
  EXPECT_EQ(path.Find("d"), &path.modules[3]);
  // A path given other modules afterwards is indexed again.
  path.modules.pop_back();
  // pop_back changes the vector's size, so the index is built again: p is now held only by a, and
  // d is gone.
  EXPECT_EQ(names_of(path.Holders("p")), (Strings{"a"}));
  EXPECT_EQ(path.Find("d"), nullptr);
}

// Relative entries are taken from the working directory.
TEST_F(ModulePathTest, RelativeEntries) {
  ModularJar("mods/words.jar", {"app.words"}, {});
  const std::string saved = std::filesystem::current_path().string();
  // The scan runs from the test's directory so that "mods" is relative to it; the working
  // directory is restored right after, before any expectation can stop the test.
  std::filesystem::current_path(dir_.path());
  const ModulePath path = ScanModulePath("mods");
  std::filesystem::current_path(saved);
  EXPECT_EQ(NamesOf(path.modules), (Strings{"app.words"}));
  // The location keeps the entry's relative form rather than an absolute path.
  EXPECT_EQ(path.modules[0].location, "mods/words.jar");
}

// A module of the path whose name the runtime has is not used: Java takes the runtime's.
TEST_F(ModulePathTest, RuntimeModulesShadowThePath) {
  ModularJar("mods/graphics.jar", {"javafx.graphics", {"javafx.base"}}, {});
  ModularJar("mods/base.jar", {"javafx.base"}, {});
  Runtime runtime;
  // The runtime has javafx.graphics, so the path's javafx.graphics is shadowed; the path's
  // javafx.base stays because the runtime lacks it.
  runtime.modules = {"java.base", "javafx.graphics"};
  const ModulePath path = ScanModulePath(dir_ / "mods", runtime);
  EXPECT_EQ(NamesOf(path.modules), (Strings{"javafx.base"}));
  EXPECT_EQ(NamesOf(path.shadowed), (Strings{"javafx.graphics"}));
  // Nothing resolves: the root is the runtime's module, which is left out, and the shadowed
  // javafx.graphics, whose requires would bring javafx.base, is not used.
  EXPECT_EQ(ResolvedModules(path, {"javafx.graphics"}), Names());
}

// A multi-release JAR is read for the runtime's release: its module descriptor and classes from
// the newest versioned entry at or below it.
TEST_F(ModulePathTest, MultiReleaseJars) {
  const auto jar = [&](const std::string& name, bool multi_release) {
    ZipBuilder zip;
    zip.Add("META-INF/MANIFEST.MF", std::string("Manifest-Version: 1.0\r\n") +
                                        (multi_release ? "Multi-Release: true\r\n" : "") + "\r\n");
    zip.Add("app/A.class", "base");
    // The module descriptor exists only in a versioned entry, so the JAR is modular only when its
    // versioned entries are read.
    zip.Add("META-INF/versions/9/module-info.class",
            ModuleInfoClass({"app.mr", {}, {}, {}, {}, {"app"}}));
    zip.Add("META-INF/versions/11/app/A.class", "eleven");
    zip.Add("META-INF/versions/11/app/extra/B.class", "eleven only");
    return Jar(name, zip);
  };
  const std::string release = jar("mr/app.mr-1.0.jar", true);
  for (const auto& [feature, content] :
       {std::pair{17, "eleven"}, std::pair{10, "base"}, std::pair{0, "eleven"}}) {
    Runtime runtime;
    runtime.feature = feature;
    const ModulePath path = ScanModulePath(release, runtime);
    ASSERT_EQ(path.modules.size(), 1u);
    EXPECT_FALSE(path.modules[0].automatic);
    EXPECT_EQ(path.modules[0].descriptor.name, "app.mr");
    EXPECT_EQ(path.ReadClass(path.modules[0], "app.A"), content) << feature;
  }
  // Without Multi-Release the versioned entries are not read: an automatic module.
  const ModulePath plain = ScanModulePath(jar("plain/app.plain-2.0.jar", false));
  ASSERT_EQ(plain.modules.size(), 1u);
  EXPECT_TRUE(plain.modules[0].automatic);
  EXPECT_EQ(plain.modules[0].descriptor.name, "app.plain");
  EXPECT_EQ(plain.ReadClass(plain.modules[0], "app.A"), "base");
}

// What stops Java in an automatic module: a class of no package.
TEST_F(ModulePathTest, AutomaticModuleWithAClassOfNoPackage) {
  ZipBuilder zip;
  // A class at the JAR's root belongs to no package, which a module cannot hold, so the JAR gives
  // no module and is unreadable.
  zip.Add("Top.class", ClassNaming("Top", {}));
  const std::string jar = Jar("top.jar", zip);
  const ModulePath path = ScanModulePath(jar);
  EXPECT_TRUE(path.modules.empty());
  EXPECT_EQ(path.unreadable,
            (Strings{jar + ": Top.class is in the top directory, a class of no package, which a "
                           "module cannot hold"}));
}

// A hostile exploded module: a symbolic link back up (not followed), deeper than the bound.
TEST_F(ModulePathTest, ExplodedModuleWithinBounds) {
  std::string deep;
  // kMaxExplodedDepth + 2 levels of "d/", so Z.class lies past the depth bound.
  for (int level = 0; level < kMaxExplodedDepth + 2; ++level) deep += "d/";
  // The declaration lists no packages, so they come from the files: "app" from app/A.class is the
  // only one the bounds reach.
  const std::string root = Exploded("deep", {"app.deep"}, {"app/A.class", deep + "Z.class"});
  std::filesystem::create_directory_symlink(root, root + "/app/loop");
  const ModulePath path = ScanModulePath(root);
  ASSERT_EQ(path.modules.size(), 1u);
  EXPECT_EQ(path.modules[0].descriptor.packages, (Strings{"app"}));
  // `partial` says the listing stopped, so the module may hold packages beyond "app".
  EXPECT_TRUE(path.modules[0].partial);
  // The check's bound, not the application's fault: said apart, as a limit.
  EXPECT_EQ(path.unreadable, Strings());
  EXPECT_EQ(path.limits,
            (Strings{"the files of module directory " + root +
                     ": 200000 files of the module path's directories in all, at most 64 levels "
                     "deep; the packages of the rest are not known"}));
}

// Files that are no modules do not count against the modules read of a directory; modules beyond
// the bound are a limit of the check, not a module Java cannot use.
TEST_F(ModulePathTest, DirectoryWithMoreEntriesThanRead) {
  e2e::MakeDirs(dir_ / "many");
  for (std::size_t i = 0; i < kMaxDirectoryEntries + 1; ++i) {
    // open with O_CREAT and close: an empty file, not a module, which the directory bound must not
    // count.
    const int fd = ::open((dir_ / "many/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // zz.jar sorts after every numbered file and is still read, since the empty files used none of
  // the module budget.
  ModularJar("many/zz.jar", {"app.last"}, {"app.last.Last"});
  const ModulePath many = ScanModulePath(dir_ / "many");
  EXPECT_EQ(NamesOf(many.modules), Strings{"app.last"});
  EXPECT_EQ(many.unreadable, Strings());
  EXPECT_EQ(many.limits, Strings());

  ZipBuilder zip;
  zip.Add("lib/A.class", ClassNaming("lib.A", {}));
  const std::string first = Jar("jars/m0000.jar", zip);
  for (std::size_t i = 1; i < kMaxDirectoryEntries + 1; ++i) {
    char name[32];
    // Four-digit, zero-padded names make name order equal to number order, so m4096.jar is the one
    // module beyond the bound.
    std::snprintf(name, sizeof name, "m%04zu.jar", i);
    std::filesystem::copy_file(first, dir_ / ("jars/" + std::string(name)));
  }
  const ModulePath jars = ScanModulePath(dir_ / "jars");
  // Each copy is an automatic module named after its own file (m0000, m0001, ...), so the names
  // never clash, and exactly kMaxDirectoryEntries of them are read.
  EXPECT_EQ(jars.modules.size(), kMaxDirectoryEntries);
  EXPECT_EQ(jars.unreadable, Strings());
  EXPECT_EQ(jars.limits, (Strings{"the directory of modules " + dir_ / "jars" +
                                  ": its first 4096 modules, in name order"}));
}

// What is larger than the check reads, which Java reads: the check's bound, said as such (the
// module is not known to it), not an entry Java cannot use.
TEST_F(ModulePathTest, ModulesBeyondTheReadersBounds) {
  ZipBuilder many;
  many.Add("module-info.class", ModuleInfoClass({"app.many", {}, {"app.many"}}));
  // Together with module-info.class, one entry more than kZipMaxEntries.
  for (std::size_t i = 0; i < kZipMaxEntries; ++i) {
    many.Add("app/many/" + std::to_string(i), "", false);
  }
  const std::string many_jar = Jar("many.jar", many);
  ZipBuilder info;
  // An entry of kZipMaxEntryBytes + 1 zero bytes, one byte over the bound.
  info.Add("module-info.class", std::string(kZipMaxEntryBytes + 1, '\0'), false);
  const std::string info_jar = Jar("info.jar", info);
  ZipBuilder manifest;
  // 1 << 20 newlines after the header put the manifest over the 1048576-byte bound that the
  // expected message states.
  manifest.Add("META-INF/MANIFEST.MF",
               "Manifest-Version: 1.0\r\n\r\n" + std::string(1 << 20, '\n'));
  manifest.Add("module-info.class", ModuleInfoClass({"app.manifest", {}, {"app.manifest"}}));
  const std::string manifest_jar = Jar("manifest.jar", manifest);
  const std::string exploded = Exploded("exploded", {"app.exploded"}, {"app/exploded/A.class"});
  // truncate grows the file, filled with zeros, one byte past kZipMaxEntryBytes without the test
  // writing it.
  ASSERT_EQ(::truncate((exploded + "/module-info.class").c_str(), kZipMaxEntryBytes + 1), 0);
  const ModulePath path =
      ScanModulePath(many_jar + ":" + info_jar + ":" + manifest_jar + ":" + exploded);
  // Java could read all four, so none of them is unreadable; the check knows none of them as a
  // module and says each as a limit.
  EXPECT_EQ(path.unreadable, Strings());
  EXPECT_EQ(NamesOf(path.modules), Strings());
  EXPECT_EQ(path.limits,
            (Strings{"the JAR " + many_jar +
                         ": not read, launcher-check reads at most 262144 entries of an archive",
                     "the JAR " + info_jar +
                         ": not read, its entry module-info.class is larger than 16777216 bytes, "
                         "the most launcher-check reads of it",
                     "the JAR " + manifest_jar +
                         ": not read, its entry META-INF/MANIFEST.MF is larger than 1048576 "
                         "bytes, the most launcher-check reads of it",
                     "the module directory " + exploded +
                         ": not read, its module-info.class is larger than 16777216 bytes, the "
                         "most launcher-check reads of it"}));
}

TEST_F(ModulePathTest, ReadRuntime) {
  e2e::WriteFile(dir_ / "release",
                 "IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.21.1\"\n"
                 "MODULES=\"java.base java.desktop javafx.base\"\nOS_ARCH=\"x86_64\"\n");
  const Runtime runtime = ReadRuntime(dir_.path());
  EXPECT_EQ(runtime.modules, (Names{"java.base", "java.desktop", "javafx.base"}));
  EXPECT_EQ(runtime.feature, 17);
  for (const auto& [version, feature] :
       {std::pair{"\"21\"", 21}, std::pair{"\"1.8.0_392\"", 8}, std::pair{"\"x\"", 0}}) {
    e2e::WriteFile(dir_ / "release", std::string("JAVA_VERSION=") + version + "\n");
    EXPECT_EQ(ReadRuntime(dir_.path()).feature, feature) << version;
  }
  // A home with no release file leaves both the modules and the feature unknown.
  const Runtime none = ReadRuntime(dir_ / "missing");
  EXPECT_TRUE(none.modules.empty());
  EXPECT_EQ(none.feature, 0);

  // The runtime of a java found through symbolic links, as /usr/bin/java is.
  e2e::MakeDirs(dir_ / "jvm/jdk-21/bin");
  e2e::WriteFile(dir_ / "jvm/jdk-21/bin/java", "", 0755);
  e2e::WriteFile(dir_ / "jvm/jdk-21/release", "JAVA_VERSION=\"21.0.2\"\nMODULES=\"java.base\"\n");
  e2e::MakeDirs(dir_ / "bin");
  std::filesystem::create_symlink(dir_ / "jvm/jdk-21/bin/java", dir_ / "alternative");
  // Two links lead from bin/java to jvm/jdk-21/bin/java, whose real path ends in bin/java, so the
  // runtime is that of jvm/jdk-21.
  std::filesystem::create_symlink(dir_ / "alternative", dir_ / "bin/java");
  const Runtime linked = ReadRuntimeOf(dir_ / "bin/java");
  EXPECT_EQ(linked.feature, 21);
  EXPECT_EQ(linked.modules, (Names{"java.base"}));
  EXPECT_EQ(ReadRuntimeOf(dir_ / "alternative").feature, 21);
  // The release file's real path does not end in bin/java, so nothing is known.
  EXPECT_EQ(ReadRuntimeOf(dir_ / "jvm/jdk-21/release").feature, 0);  // not bin/java
  EXPECT_EQ(ReadRuntimeOf(dir_ / "nowhere/bin/java").feature, 0);
}

// The names of the modules of the module path that Java itself resolves: what
// --show-module-resolution prints for its boot layer ("root M URI", "M requires N URI", "M binds N
// URI"), the modules at file: URIs.
Names JavaResolves(const std::string& module_path, const std::string& roots) {
  e2e::RunOptions options;
  const std::string java = class_fixtures::JavaTools::Get().java;
  // --dry-run with a class path that does not exist and a main class that is not there: only the
  // boot layer's resolution is wanted, and the exit status is not looked at.
  options.argv = {java,  "--module-path", module_path, "--show-module-resolution",
                  "-cp", "/nowhere",      "--dry-run"};
  // An empty roots string adds no --add-modules, leaving Java's default roots.
  if (!roots.empty()) {
    options.argv.push_back("--add-modules");
    options.argv.push_back(roots);
  }
  options.argv.push_back("NoSuchMain");
  options.env = {"PATH=/usr/bin:/bin"};
  const e2e::RunResult result = e2e::RunProgram(java, options);
  Names names;
  for (const std::string& line : e2e::SplitLines(result.out)) {
    // Only lines whose module sits at a file: URI name a module of the path; the runtime's modules
    // have other URIs and are skipped.
    const std::size_t uri = line.rfind(" file://");
    if (uri == std::string::npos) continue;
    const std::size_t name = line.rfind(' ', uri - 1);
    names.insert(line.substr(name + 1, uri - name - 1));
  }
  return names;
}

// The modules resolved as Java 17 resolves them, asked of Java: roots, requires, bound services
// (of the runtime's and of the path's own), automatic modules that bring every other.
TEST_F(ModulePathTest, ResolvesAsJavaItself) {
  REQUIRE_JAVAC();
  ZipBuilder driver;  // an automatic JDBC driver: java.sql uses java.sql.Driver
  // The automatic module drv (version "-2.1" dropped) provides java.sql.Driver, which the
  // runtime's java.sql uses, so Java binds it whatever the roots.
  driver.Add("META-INF/services/java.sql.Driver", "org.drv.Driver\n");
  driver.Add("org/drv/Driver.class", ClassNaming("org.drv.Driver", {}));
  Jar("mods/drv-2.1.jar", driver);
  ZipBuilder other;
  // other-lib.jar becomes the automatic module other.lib, which is resolved only because drv, an
  // automatic module, is.
  other.Add("org/other/Util.class", ClassNaming("org.other.Util", {}));
  Jar("mods/other-lib.jar", other);
  // app.core requires app.words and, only statically, app.extra, and uses app.spi.Plugin, which
  // app.plugin provides.
  ModularJar("mods/app.core.jar",
             {"app.core",
              {"app.words", "static app.extra"},
              {"app.spi"},
              {"app.spi.Plugin"},
              {},
              {"app.core", "app.spi"}},
             {"app.core.Main", "app.spi.Plugin"});
  ModularJar("mods/app.words.jar", {"app.words", {}, {"app.words"}, {}, {}, {"app.words"}},
             {"app.words.Words"});
  ModularJar("mods/app.extra.jar", {"app.extra", {}, {}, {}, {}, {"app.extra"}}, {"app.extra.X"});
  ModularJar(
      "mods/app.plugin.jar",
      {"app.plugin", {"app.core"}, {}, {}, {{"app.spi.Plugin", "app.plugin.Impl"}}, {"app.plugin"}},
      {"app.plugin.Impl"});
  ModularJar("mods/app.lonely.jar", {"app.lonely", {}, {}, {}, {}, {"app.lonely"}},
             {"app.lonely.L"});
  const ModulePath path = ScanModulePath(dir_ / "mods");
  ASSERT_EQ(path.unreadable, Strings());
  // Each roots string is passed to Java and, as one element, to ResolvedModules; "" and
  // ALL-DEFAULT add no module of the path.
  for (const std::string roots :
       {"", "app.core", "app.words,app.lonely", "app.extra", "ALL-MODULE-PATH", "ALL-DEFAULT"}) {
    const Names java = JavaResolves(dir_ / "mods", roots);
    EXPECT_FALSE(java.empty()) << roots;  // the driver is bound whatever the roots
    EXPECT_EQ(ResolvedModules(path, {roots}), java) << roots;
  }
}

// Debian's JavaFX modules, as Java finds them.
TEST(ModulePathJavaFx, FindsTheModulesAndWhatTheyRequire) {
  REQUIRE_OPENJFX();
  // The directory that holds the installed OpenJFX JARs, read as a directory of modules.
  const ModulePath path = ScanModulePath(class_fixtures::JavaTools::Get().openjfx_lib);
  EXPECT_EQ(path.unreadable, Strings());
  Strings names;
  for (const Module& module : path.modules) {
    names.push_back(module.descriptor.name);
    EXPECT_FALSE(module.automatic) << module.descriptor.name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"javafx.base", "javafx.controls", "javafx.fxml", "javafx.graphics",
                            "javafx.media", "javafx.swing", "javafx.web"}));
  const Module* controls = path.Find("javafx.controls");
  ASSERT_NE(controls, nullptr);
  Strings required = controls->descriptor.required;
  std::sort(required.begin(), required.end());
  EXPECT_EQ(required, (Strings{"java.base", "javafx.base", "javafx.graphics"}));
  EXPECT_EQ(path.OfPackage("javafx.scene.control"), controls);
  EXPECT_EQ(path.OfPackage("javafx.scene"), path.Find("javafx.graphics"));
  EXPECT_TRUE(path.Holds(*controls, "javafx.scene.control.Button"));
  const std::optional<std::string> button =
      path.ReadClass(*controls, "javafx.scene.control.Button");
  ASSERT_TRUE(button);
  // Every class file starts with the class file format's magic number, so the bytes read are a
  // real class.
  EXPECT_EQ(button->substr(0, 4), "\xCA\xFE\xBA\xBE");
  const Module* swing = path.Find("javafx.swing");
  ASSERT_NE(swing, nullptr);
  // javafx.swing requires jdk.unsupported.desktop only statically, so resolving javafx.swing does
  // not need it.
  EXPECT_EQ(swing->descriptor.required_static, (Strings{"jdk.unsupported.desktop"}));

  // java.base, which javafx.controls also requires, is the runtime's and is left out.
  EXPECT_EQ(ResolvedModules(path, {"javafx.controls"}),
            (Names{"javafx.base", "javafx.controls", "javafx.graphics"}));
  EXPECT_EQ(ResolvedModules(path, {"javafx.graphics"}), (Names{"javafx.base", "javafx.graphics"}));
  // javafx.web brings javafx.controls and javafx.media, and through them javafx.graphics and
  // javafx.base.
  EXPECT_EQ(
      ResolvedModules(path, {"javafx.web"}),
      (Names{"javafx.base", "javafx.controls", "javafx.graphics", "javafx.media", "javafx.web"}));
  // These roots are compared with Java itself rather than with fixed sets.
  for (const char* roots : {"javafx.swing", "javafx.fxml,javafx.media", "ALL-MODULE-PATH"}) {
    EXPECT_EQ(ResolvedModules(path, {roots}),
              JavaResolves(class_fixtures::JavaTools::Get().openjfx_lib, roots))
        << roots;
  }
}

}  // namespace
}  // namespace launcher::check
