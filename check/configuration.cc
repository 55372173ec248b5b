/*
 * Gathers what the check reports about one launcher: the launcher file as given and as resolved,
 * the java command that its settings produce and its size against Linux's execve bounds, the
 * Java-related environment, and the application (module path, roots, own module, main class file
 * and the classes it cannot find). DescribeCommand must run before DescribeApplication, which
 * reads the java path, whether java was found, and the option variables that DescribeCommand
 * records. Both skip the lookups that need the settings unless SettingsReadToAnEnd holds.
 * DryRunArguments builds its argv from the arguments DescribeCommand set.
 */
#include "check/configuration.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "check/classes/files.h"
#include "check/classes/zip_archive.h"
#include "platform/descriptor.h"
#include "platform/own_path.h"
#include "platform/process.h"
#include "platform/syscall.h"

// The process's environment, walked by SizeOf because execve copies every one of its strings too.
extern "C" char** environ;

namespace launcher::check {
namespace {

// The environment variables from which java takes options of its own.
constexpr std::array<const char*, 3> kJavaOptionVariables = {"JDK_JAVA_OPTIONS",
                                                             "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"};

// The largest class file the check reads, as the largest entry of a JAR.
constexpr std::size_t kMaxClassFileBytes = kZipMaxEntryBytes;

// How many classes below the launcher's directory are looked at for "did you mean".
constexpr std::size_t kMaxClassesListed = 20000;

// Returns nullopt for an unset variable, so that unset and set-but-empty stay apart.
std::optional<std::string> Variable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An empty string stands for any failure to resolve; DescribeLauncher then does not count the
// launcher as linked.
std::string RealPath(const char* path) {
  char real[PATH_MAX];
  return realpath(path, real) != nullptr ? std::string(real) : std::string();
}

// Linux's bounds on what one execve hands over (fs/exec.c): one argument of at most 32 pages, its
// terminating zero included; all strings and their pointers together within a quarter of the
// stack limit, but at least 32 pages and at most three quarters of 8 MiB.
std::size_t PageSize() {
  // Falls back to 4096 when sysconf fails and returns -1.
  const long page = sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(page > 0 ? page : 4096);
}

// With the usual 8 MiB stack limit: the limit is min(6 MiB, 2 MiB) = 2 MiB. With an unlimited
// stack it stays at 6 MiB. With a 256 kB stack, a quarter is 64 kB, which is raised to 32 pages
// (128 kB at 4 kB pages).
std::size_t ArgumentsLimit() {
  constexpr std::size_t kStackDefault = 8 << 20;
  rlimit stack{};
  std::size_t limit = kStackDefault / 4 * 3;
  if (Sys([&] { return ::getrlimit(RLIMIT_STACK, &stack); }).Ok() &&
      stack.rlim_cur != RLIM_INFINITY) {
    limit = std::min<std::size_t>(limit, stack.rlim_cur / 4);
  }
  return std::max(limit, PageSize() * 32);
}

CommandSize SizeOf(const Configuration& configuration) {
  CommandSize size;
  size.limit = ArgumentsLimit();
  // One argument's bound minus its terminating zero: 131071 bytes at 4 kB pages.
  size.max_argument = PageSize() * 32 - 1;
  std::size_t pointers = 1 + configuration.arguments.size();  // argument 0, then the seven
  // The path handed to execve and argument 0 are each counted with their terminating zero, as
  // every argument and environment string is below.
  size.total = configuration.java.path.view().size() + 1 +
               std::string_view(configuration.java.executable.c_str()).size() + 1;
  for (const ByteString& argument : configuration.arguments) {
    const std::size_t length = std::string_view(argument.c_str()).size();
    size.total += length + 1;
    size.longest = std::max(size.longest, length);
  }
  // Guards a null environ, which some processes have after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    size.environment += std::string_view(*entry).size() + 1;
    ++pointers;
  }
  size.total += size.environment + pointers * sizeof(char*);
  return size;
}

MainClassFile ReadMainClassFile(const Configuration& configuration, std::string_view name) {
  MainClassFile file;
  // An empty name leaves the file in its default state, with no path looked at.
  if (name.empty()) return file;
  // Java takes a/b/Main as a.b.Main; a class's file lies in its package's directories.
  file.path = ClassFilePath(configuration.launcher.directory.view(), name);
  const PathStatus status = StatusOf(file.path);
  // ENOTDIR means a component of the class's path is a regular file, so the class file cannot
  // exist there and is reported absent, not unreadable.
  if (status.kind == PathKind::kMissing ||
      (status.kind == PathKind::kUnreadable && status.error == ENOTDIR)) {
    file.state = MainClassFile::State::kAbsent;
    return file;
  }
  file.state = MainClassFile::State::kUnreadable;
  if (status.kind == PathKind::kDirectory) {
    file.directory = true;
    file.why = Describe(EISDIR);
    return file;
  }
  // On failure ReadRegularFile sets file.why, and the state stays kUnreadable.
  const std::optional<std::string> bytes = ReadRegularFile(file.path, kMaxClassFileBytes, file.why);
  if (!bytes) return file;
  std::optional<ClassFile> content = ReadClassFile(*bytes);
  file.state = content ? MainClassFile::State::kRead : MainClassFile::State::kNotAClass;
  if (content) file.content = std::move(*content);
  return file;
}

std::optional<ModuleDescriptor> ReadOwnModule(const Configuration& configuration) {
  std::string why;
  const std::optional<std::string> bytes =
      ReadRegularFile(std::string(configuration.launcher.directory.view()) + "module-info.class",
                      kMaxClassFileBytes, why);
  return bytes ? ReadModuleInfo(*bytes) : std::nullopt;
}

}  // namespace

LauncherFile DescribeLauncher(const std::string& given, const ByteString& real_path) {
  LauncherFile launcher;
  launcher.given = given;
  launcher.path = real_path;
  launcher.directory = DirectoryPart(real_path);
  const std::size_t slash = given.rfind('/');
  // For example, "run" gives ".", "/run" gives "/", and "bin/run" gives "bin".
  launcher.given_directory = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : given.substr(0, slash);
  std::string real_directory(launcher.directory.view());
  // Drops the directory's trailing '/' so it compares with realpath's output; the root "/" is kept
  // whole.
  if (real_directory.size() > 1) real_directory.pop_back();
  const std::string given_real = RealPath(launcher.given_directory.c_str());
  launcher.linked = !given_real.empty() && given_real != real_directory;
  launcher.executable = Sys([&] { return ::access(given.c_str(), X_OK); }).Ok();
  launcher.program = IdentifyProgram(given.c_str());
  return launcher;
}

void DescribeCommand(Configuration& configuration) {
  const SettingsFile& settings = configuration.settings;
  // Slot 0 of the settings is the Java home; slots 1 to 3 feed the arguments, with the launcher's
  // directory.
  ByteString home = settings.values[0];
  JavaProgram& java = configuration.java;
  java.executable = JavaExecutableFor(home);
  configuration.arguments = JavaArgumentsFor(settings.values[1], settings.values[2],
                                             configuration.launcher.directory, settings.values[3]);
  if (SettingsReadToAnEnd(settings)) {
    // The launcher's own lookup: it finds nothing for a name that holds a NUL byte.
    java.found = FindProgram(java.executable.view(), java.path);
  }
  if (java.found) {
    java.execute_error = Sys([&] { return ::access(java.path.c_str(), X_OK); }).error;
    java.real_path = RealPath(java.path.c_str());
  }
  // Runs after the lookup, because the path that FindProgram fills in is part of what execve
  // copies.
  configuration.size = SizeOf(configuration);
  Environment& environment = configuration.environment;
  environment.path = Variable("PATH");
  environment.java_home = Variable("JAVA_HOME");
  environment.display = Variable("DISPLAY");
  environment.wayland_display = Variable("WAYLAND_DISPLAY");
  for (const char* name : kJavaOptionVariables) {
    if (std::optional<std::string> value = Variable(name)) {
      environment.java_options.emplace_back(name, std::move(*value));
    }
  }
}

void DescribeApplication(Configuration& configuration) {
  Application& application = configuration.application;
  // Without complete settings nothing is analysed, and `analysed` stays false.
  if (!SettingsReadToAnEnd(configuration.settings)) return;
  application.analysed = true;
  if (configuration.java.found) application.runtime = ReadRuntimeOf(configuration.java.path.view());
  application.module_path = ScanModulePath(configuration.Received(2), application.runtime);
  const std::string_view roots = configuration.Received(3);
  // The loop runs while `at` equals the size, so the last segment is taken too. Empty segments are
  // skipped: "a,,b," gives "a" and "b", and "" gives none.
  for (std::size_t at = 0; at <= roots.size();) {
    const std::size_t comma = std::min(roots.find(',', at), roots.size());
    if (comma > at) application.roots.emplace_back(roots.substr(at, comma - at));
    at = comma + 1;
  }
  // The resolution gets the whole comma-separated string as a single element, not the split roots.
  application.resolved = ResolvedModules(application.module_path, {std::string(roots)});
  application.own_module = ReadOwnModule(configuration);

  std::string main_class(configuration.Received(4));
  std::replace(main_class.begin(), main_class.end(), '/', '.');
  application.main_class = ReadMainClassFile(configuration, main_class);
  // A name that is no binary name still has its file looked for, but no classes are walked.
  if (!IsBinaryName(main_class)) return;
  const std::string_view class_dir = configuration.launcher.directory.view();
  WalkLimits limits;
  // Options Java takes from the environment may open what the modules' descriptors close.
  for (const auto& [name, value] : configuration.environment.java_options) {
    for (const std::string_view option :
         {"--add-exports", "--add-reads", "--add-opens", "--patch-module", "--illegal-access"}) {
      // A plain substring match anywhere in the value, so a mention of any of these options turns
      // the access checks off.
      if (value.find(option) != std::string::npos) limits.access = false;
    }
  }
  application.references = FindMissingClasses(class_dir, main_class, application.module_path,
                                              application.resolved, limits);
  if (!application.references.main_found) {
    // The "did you mean" list is gathered only when the main class was not found, bounded by
    // kMaxClassesListed.
    application.classes = ClassesBelow(class_dir, kMaxClassesListed);
  }
}

// Puts "--dry-run" just before the last argument: the arguments x, y, z give the executable, x, y,
// --dry-run, z. The pointers point into `configuration`, which must outlive the vector.
std::vector<const char*> DryRunArguments(const Configuration& configuration) {
  std::vector<const char*> argv = {configuration.java.executable.c_str()};
  for (std::size_t i = 0; i < configuration.arguments.size(); ++i) {
    if (i + 1 == configuration.arguments.size()) argv.push_back("--dry-run");
    argv.push_back(configuration.arguments[i].c_str());
  }
  return argv;
}

}  // namespace launcher::check
