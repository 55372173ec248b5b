/*
 * Tests FindJavaFxUse on small trees built in a fresh temporary directory, with "classes" as the
 * class directory and "mods" as the module path. Each case writes class files, JARs and module
 * descriptors made by the class fixtures, then compares the reported user and the own flag. The
 * expected user writes the test's directory as DIR, and the test puts the real path in its place
 * before comparing. A second test gives only one of the two places, with the other empty or
 * missing.
 */
#include "packaging/jars/javafx_use.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/class_fixtures.h"
#include "tests/support/e2e.h"

namespace launcher::pack {
namespace {

using class_fixtures::ClassNaming;
using class_fixtures::ModuleDeclaration;
using class_fixtures::ModuleInfoClass;
using class_fixtures::ZipBuilder;

// A JAR of `entries` (name, bytes), as bytes.
std::string Jar(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipBuilder zip;
  for (const auto& [name, bytes] : entries) zip.Add(name, bytes);
  return zip.Build();
}

// UsesScene makes a class that names javafx.scene.Scene, which the expected strings name as the
// use; Plain makes one that names only java.util.List, which must never count.
std::string UsesScene(const std::string& name) { return ClassNaming(name, {"javafx.scene.Scene"}); }
std::string Plain(const std::string& name) { return ClassNaming(name, {"java.util.List"}); }

struct Case {
  const char* name;
  // Files below the test's directory: "classes/..." is the class directory, "mods/..." the
  // module path's directory of modules; each with its bytes.
  std::vector<std::pair<std::string, std::string>> files;
  // Only the first "DIR" is replaced, so each expected string may hold it at most once.
  const char* user;  // the use found, with DIR for the test's directory; empty for none
  // Left false by every case but the last two.
  bool own = false;
};

TEST(FindJavaFxUse, TellsTheFirstUseOrJavaFxOfTheApplicationsOwn) {
  // In the two "own" cases something also uses JavaFX (a class naming Scene, a module requiring
  // javafx.graphics), yet the expected user is empty, because FindJavaFxUse returns as soon as it
  // finds JavaFX of the application's own.
  const Case kCases[] = {
      {"a class file that names a JavaFX class",
       {{"classes/app/Main.class", UsesScene("app.Main")}},
       "app.Main (DIR/classes/app/Main.class) uses javafx.scene.Scene"},
      {"class files that do not",
       {{"classes/app/Main.class", Plain("app.Main")}, {"classes/app/Fx.txt", "javafx/scene"}},
       ""},
      {"a class of a JAR below the class directory",
       {{"classes/lib/app.jar",
         Jar({{"app/Main.class", Plain("app.Main")}, {"app/View.class", UsesScene("app.View")}})}},
       "app.View in DIR/classes/lib/app.jar uses javafx.scene.Scene"},
      {"a named module that requires JavaFX",
       {{"mods/app/module-info.class",
         ModuleInfoClass(ModuleDeclaration{.name = "app", .requires_ = {"javafx.controls"}})},
        {"mods/app/app/Main.class", Plain("app.Main")}},
       "module app (DIR/mods/app) requires javafx.controls"},
      {"a named module that requires JavaFX only at compile time",
       {{"mods/app/module-info.class",
         ModuleInfoClass(
             ModuleDeclaration{.name = "app", .requires_ = {"static javafx.controls"}})},
        {"mods/app/app/Main.class", Plain("app.Main")}},
       ""},
      {"a class of an automatic module",
       {{"mods/app.jar", Jar({{"app/View.class", UsesScene("app.View")}})}},
       "app.View in DIR/mods/app.jar uses javafx.scene.Scene"},
      {"JavaFX's classes in a JAR of the application's",
       {{"classes/app/Main.class", UsesScene("app.Main")},
        {"classes/lib/javafx-graphics.jar",
         Jar({{"javafx/scene/Scene.class", Plain("javafx.scene.Scene")}})}},
       "",
       true},
      {"a JavaFX module on the application's module path",
       {{"mods/app/module-info.class",
         ModuleInfoClass(ModuleDeclaration{.name = "app", .requires_ = {"javafx.graphics"}})},
        {"mods/javafx.graphics/module-info.class",
         ModuleInfoClass(ModuleDeclaration{.name = "javafx.graphics",
                                           .exports = {"javafx.scene"},
                                           .packages = {"javafx.scene"}})},
        {"mods/javafx.graphics/javafx/scene/Scene.class", Plain("javafx.scene.Scene")}},
       "",
       true},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    // Each case gets its own directory, so the files of one case are never seen by the next.
    const e2e::TempDir dir;
    // Both places are made even when a case puts nothing in one, so the search meets an empty
    // directory rather than a missing one.
    e2e::MakeDirs(dir / "classes");
    e2e::MakeDirs(dir / "mods");
    for (const auto& [path, bytes] : test.files) {
      // Makes the file's parent first; for "classes/app/Main.class" that is DIR/classes/app.
      e2e::MakeDirs((dir / path).substr(0, (dir / path).rfind('/')));
      e2e::WriteFile(dir / path, bytes);
    }
    std::string expected = test.user;
    if (const std::size_t at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    // The module path is the single directory "mods", which holds each case's modules: "mods/app"
    // as a directory, "mods/app.jar" as an automatic module.
    const JavaFxUse use = FindJavaFxUse(dir / "classes", dir / "mods");
    EXPECT_EQ(use.user, expected);
    EXPECT_EQ(use.own, test.own);
  }
}

// Either place may be missing or empty: what the other holds is found.
TEST(FindJavaFxUse, TakesTheClassesOrTheModulesAlone) {
  const e2e::TempDir dir;
  e2e::MakeDirs(dir / "classes/app");
  e2e::WriteFile(dir / "classes/app/Main.class", UsesScene("app.Main"));
  // An empty module path: the class below the class directory is still found.
  EXPECT_EQ(FindJavaFxUse(dir / "classes", "").user,
            std::string("app.Main (")
                .append(dir.path())
                .append("/classes/app/Main.class) uses javafx.scene.Scene"));
  // An empty class directory and a module path that does not exist: no use and no failure.
  EXPECT_EQ(FindJavaFxUse("", dir / "nowhere").user, "");
  EXPECT_EQ(FindJavaFxUse(dir / "nowhere", "").user, "");
}

}  // namespace
}  // namespace launcher::pack
