#include "check/facts.h"

#include <sys/stat.h>

#include <algorithm>

#include "check/classes/files.h"
#include "check/classes/runtime_image.h"
#include "check/programs.h"
#include "check/suggest.h"
#include "check/text.h"
#include "platform/syscall.h"

namespace launcher::check {
namespace {

// Root names that stand for a set of modules rather than one module, so UnknownRoots never reports
// them.
constexpr std::string_view kAllNames[] = {"ALL-MODULE-PATH", "ALL-DEFAULT", "ALL-SYSTEM"};

// Only space and tab count as blank, so a CR or NUL stays in a trimmed value.
bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view value) {
  while (!value.empty() && Blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && Blank(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace

std::string InstalledJavasHint() {
  const std::vector<std::string> found = InstalledJavas();
  // With no installation the hint is "", so the fix text gets no tail.
  if (found.empty()) return "";
  std::string hint = "; Java installations on this machine: ";
  // The homes are joined with ", ", each quoted by ShellWord, so homes A and B give "; Java
  // installations on this machine: A, B".
  for (std::size_t i = 0; i < found.size(); ++i) hint += (i ? ", " : "") + ShellWord(found[i]);
  return hint;
}

bool ValuesKnown(const Configuration& configuration) {
  return SettingsReadToAnEnd(configuration.settings);
}

bool NothingRead(const Configuration& configuration) {
  const SettingsFile& settings = configuration.settings;
  // A file not read to an end gives no values to judge, so it is never reported as having nothing
  // read.
  if (!ValuesKnown(configuration)) return false;
  // There is no file to open, so the launcher reads nothing.
  if (settings.kind == FileKind::kMissing || settings.kind == FileKind::kDanglingLink ||
      settings.kind == FileKind::kUnreachable) {
    return true;
  }
  return settings.error != 0 && (settings.failed_line == 0 || settings.failed_line == 1) &&
         settings.values[0].empty();
}

std::vector<std::string> LineTopics(const Configuration& configuration, int line) {
  // The empty-line topic always comes first, so a rule that names an empty line claims everything
  // listed after it.
  std::vector<std::string> topics = {"empty line " + std::to_string(line)};
  switch (line) {
    case 1:
      topics.insert(topics.end(), {"java home", "java start", "class version", "java version"});
      break;
    case 2:
      topics.push_back("module path entries");
      [[fallthrough]];
    case 3:
      topics.push_back("boot layer");
      for (const std::string& root : configuration.application.roots)
        topics.push_back("module " + root);
      // Each missing referenced class is claimed, and so is its module when one is recorded.
      for (const MissingClass& missing : configuration.application.references.missing) {
        topics.push_back("class " + missing.referenced);
        if (!missing.module.empty()) topics.push_back("module " + missing.module);
      }
      topics.push_back("javafx");
      break;
    default:
      topics.push_back("main class");
      break;
  }
  return topics;
}

std::string MainClassName(const Configuration& configuration) {
  std::string name(configuration.Received(4));
  // Internal-form names such as app/Main become app.Main.
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

std::vector<std::string> UnknownRoots(const Configuration& configuration) {
  const Application& application = configuration.application;
  std::vector<std::string> unknown;
  // A module in what the check's bounds left unread is not known to be missing.
  if (!application.analysed || application.runtime.modules.empty() ||
      !application.module_path.limits.empty()) {
    return unknown;
  }
  for (const std::string& root : application.roots) {
    // The ALL-* names are not modules, so they are skipped.
    if (std::find(std::begin(kAllNames), std::end(kAllNames), root) != std::end(kAllNames))
      continue;
    // A root is known when either the module path or the runtime has it, compared as written,
    // untrimmed.
    if (application.module_path.Find(root) != nullptr ||
        application.runtime.modules.contains(root)) {
      continue;
    }
    unknown.push_back(root);
  }
  return unknown;
}

std::optional<std::string> ClosestModule(const Configuration& configuration,
                                         std::string_view root) {
  const Application& application = configuration.application;
  // Candidates are the runtime's modules followed by every module path descriptor, so a name found
  // in both appears twice.
  std::vector<std::string> names(application.runtime.modules.begin(),
                                 application.runtime.modules.end());
  for (const Module& module : application.module_path.modules)
    names.push_back(module.descriptor.name);
  // The root is trimmed first, so " app.x" can match app.x; Closest decides whether any candidate
  // is close enough.
  return Closest(Trimmed(root) == root ? root : Trimmed(root), names);
}

bool ModulePathEntryMissing(const Configuration& configuration) {
  std::string_view rest = configuration.Received(2);
  // Each pass takes the text up to the next colon; empty entries, as in "a::b" or after a trailing
  // colon, are skipped rather than checked.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string entry(rest.substr(0, colon));
    // After the last colon rest becomes empty and the loop ends: "a:b" yields "a" then "b".
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Only an entry whose status is kMissing counts; any other status does not.
    if (!entry.empty() && StatusOf(entry).kind == PathKind::kMissing) return true;
  }
  return false;
}

std::string PlatformModuleOf(std::string_view package) {
  // Each installation's image is read once, on the first question.
  static const std::vector<RuntimeImage> images = [] {
    std::vector<RuntimeImage> read;
    for (const std::string& home : InstalledJavas()) {
      std::string error;
      if (std::optional<RuntimeImage> image =
              ReadRuntimeImage(JoinPath(home, "lib/modules"), error)) {
        read.push_back(std::move(*image));
      }
    }
    return read;
  }();
  // Images are searched in the order InstalledJavas gave the homes, and the first that holds the
  // package wins.
  for (const RuntimeImage& image : images) {
    const auto found = image.packages.find(std::string(package));
    if (found != image.packages.end()) return found->second;
  }
  return "";
}

std::string Line3With(const Configuration& configuration, std::string_view module) {
  std::string line;
  for (const std::string& root : configuration.application.roots) {
    if (!line.empty()) line += ',';
    line += Trimmed(root);
  }
  // The module goes last, after a comma when there are roots; with no roots the line is the module
  // alone.
  if (!line.empty()) line += ',';
  line += module;
  return line;
}

std::string Line3Without(const Configuration& configuration, std::string_view module) {
  std::string line;
  for (const std::string& root : configuration.application.roots) {
    // Every root equal to the module after trimming is dropped, duplicates included.
    if (Trimmed(root) == module) continue;
    if (!line.empty()) line += ',';
    line += Trimmed(root);
  }
  return line;
}

bool IsComment(std::string_view value) {
  const std::string_view trimmed = Trimmed(value);
  // Leading blanks are ignored, so "  # x" is a comment.
  return trimmed.starts_with('#') || trimmed.starts_with(';') || trimmed.starts_with("//");
}

bool IsSectionHeader(std::string_view value) {
  const std::string_view trimmed = Trimmed(value);
  // The first "]" must be the last character: "[a]b]" is rejected, while "[]" passes.
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
         trimmed.find(']') == trimmed.size() - 1;
}

std::optional<std::string> ValueOfKey(std::string_view value) {
  const std::string_view trimmed = Trimmed(value);
  const std::size_t equals = trimmed.find('=');
  // A line with no "=", or with "=" first, has no key.
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  const std::string_view key = Trimmed(trimmed.substr(0, equals));
  if (key.empty()) return std::nullopt;
  // Any other character, a space inside the key included, rejects the line: "a b=1" gives nullopt.
  for (const char c : key) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed) return std::nullopt;
  }
  // The value is trimmed and may be empty: "key =" gives "".
  return std::string(Trimmed(trimmed.substr(equals + 1)));
}

}  // namespace launcher::check
