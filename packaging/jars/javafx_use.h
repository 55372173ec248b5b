// Whether an application uses JavaFX, told from its own files before any of the JDK's tools runs:
// launcher-pack stops at once when it does and JavaFX's modules are not where it looks for them,
// rather than after minutes of jdeps and jlink with their words.
//
// What counts, as the pack would find it later: a class of the application (below the class
// directory, in a JAR below it, or in an automatic module of the module path) that names a class
// of a javafx package, and a named module of the module path that requires a javafx module
// (`requires static` aside) which the path does not hold. An application that holds JavaFX itself
// (a javafx module on its module path, or classes of a javafx package) needs none from elsewhere.
// Files that cannot be read are passed over: the pack's later steps report them.
#pragma once

#include <string>

namespace launcher::pack {

struct JavaFxUse {
  // The first use found, for a person: "hello.Window (DIR/hello/Window.class) uses
  // javafx.application.Application", "app.Main in JAR uses ...", "module app (LOCATION) requires
  // javafx.controls"; empty when nothing uses JavaFX or the application holds it itself.
  std::string user;
  bool own = false;  // the application holds JavaFX itself
};

// The use of JavaFX by the classes below `class_dir` (class files and JAR files, at any depth;
// may be empty) and the modules of `module_path` (':'-separated, as Java takes it; may be empty).
JavaFxUse FindJavaFxUse(const std::string& class_dir, const std::string& module_path);

}  // namespace launcher::pack
