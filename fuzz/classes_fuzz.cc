// libFuzzer target for launcher-check's readers of what the application brings: arbitrary bytes
// read as a class file, as a module descriptor and as a JAR (ZIP archive); and the same bytes read
// as the parts of a JAR that the module path's scan reads (see ReadModuleJar): its file name, from
// which an automatic module's name is derived, its manifest (Automatic-Module-Name, Main-Class,
// Multi-Release), and entries such as service files (META-INF/services/...), versioned entries
// (META-INF/versions/N/...) and a module-info.class. None may crash, read outside its input or
// hang; and what they accept must be well formed:
//   - a class file's name and references are binary names, the references sorted and unique;
//   - a module descriptor has a name;
//   - every entry of an archive that reads gives at most as many bytes as the limit asked for,
//     and the last entry of each name is the one found;
//   - a module found on the module path has a module name, packages that are package names and
//     that lead back to it, and a release of 0 or from 9.
// The archive is read through a memory file (memfd), opened by its /proc path as the reader opens
// any JAR.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/classes/class_file.h"
#include "check/classes/module_path.h"
#include "check/classes/zip_archive.h"

namespace {

using launcher::check::IsBinaryName;
using launcher::check::IsQualifiedName;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "classes_fuzz: %s\n", what);
    std::abort();
  }
}

// Entries larger than this are not inflated, to keep each input fast; the bound itself is tested
// by the unit tests.
constexpr std::size_t kEntryLimit = 1 << 20;

int g_file = -1;
std::string g_path;
std::string g_directory;  // where ReadModuleJar writes its JAR, under a name it chooses

void ReadClass(std::string_view data) {
  if (const auto file = launcher::check::ReadClassFile(data)) {
    Check(IsBinaryName(file->name), "a class name that is no binary name");
    Check(std::is_sorted(file->references.begin(), file->references.end()), "references unsorted");
    Check(std::adjacent_find(file->references.begin(), file->references.end()) ==
              file->references.end(),
          "a reference twice");
    for (const std::string& reference : file->references) {
      Check(IsBinaryName(reference), "a reference that is no binary name");
      Check(reference != file->name, "the class refers to itself");
    }
  }
  // Every class named, signatures and annotations read too: the same class or none, and names
  // in no list twice.
  const auto all = launcher::check::ReadClassFile(data, launcher::check::ClassNames::kAll);
  const auto plain = launcher::check::ReadClassFile(data);
  Check(all.has_value() == plain.has_value(), "kAll reads another set of class files");
  if (all) {
    Check(all->references == plain->references, "kAll changes the references");
    for (const auto* names : {&all->annotations, &all->mentioned}) {
      Check(std::is_sorted(names->begin(), names->end()), "names unsorted");
      Check(std::adjacent_find(names->begin(), names->end()) == names->end(), "a name twice");
      for (const std::string& name : *names) {
        Check(IsBinaryName(name), "a name that is no binary name");
        Check(name != all->name, "the class names itself");
        Check(!std::binary_search(all->references.begin(), all->references.end(), name),
              "a name that is a reference");
      }
    }
  }
  if (const auto module = launcher::check::ReadModuleInfo(data)) {
    Check(!module->name.empty(), "a module without a name");
  }
}

void ReadArchive(std::string_view data) {
  Check(ftruncate(g_file, 0) == 0, "ftruncate");
  Check(pwrite(g_file, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()), "pwrite");
  std::string error;
  const auto archive = launcher::check::ZipArchive::Open(g_path, error);
  if (!archive) {
    Check(!error.empty(), "a refused archive without a reason");
    return;
  }
  for (const launcher::check::ZipEntry& entry : archive->entries()) {
    const launcher::check::ZipEntry* found = archive->Find(entry.name);
    Check(found != nullptr && found->name == entry.name && found >= &entry,
          "an entry that Find does not find, or not the last of its name");
    const auto bytes = archive->Read(entry, error, kEntryLimit);
    if (bytes) {
      Check(bytes->size() <= kEntryLimit, "an entry larger than the limit");
    } else {
      Check(!error.empty(), "an unreadable entry without a reason");
    }
  }
}

// A ZIP archive of `entries` (name, content), stored, as jar --no-compress writes one.
std::string StoredZip(const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  std::string out;
  std::string directory;
  const auto little = [](std::string& to, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) to += static_cast<char>(i < 8 ? value >> (8 * i) & 0xFF : 0);
  };
  for (const auto& [name, content] : entries) {
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    const std::uint64_t offset = out.size();
    little(out, 0x04034b50, 4);
    little(out, 10, 2);
    little(out, 0x0800, 2);  // names in UTF-8
    little(out, 0, 2);       // stored
    little(out, 0, 4);
    little(out, crc, 4);
    little(out, content.size(), 4);
    little(out, content.size(), 4);
    little(out, name.size(), 2);
    little(out, 0, 2);
    out += name;
    out += content;
    little(directory, 0x02014b50, 4);
    little(directory, 10, 2);
    little(directory, 10, 2);
    little(directory, 0x0800, 2);
    little(directory, 0, 2);
    little(directory, 0, 4);
    little(directory, crc, 4);
    little(directory, content.size(), 4);
    little(directory, content.size(), 4);
    little(directory, name.size(), 2);
    little(directory, 0, 12);  // extra, comment, disk, attributes
    little(directory, offset, 4);
    directory += name;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  little(out, 0x06054b50, 4);
  little(out, 0, 4);
  little(out, entries.size(), 2);
  little(out, entries.size(), 2);
  little(out, directory.size(), 4);
  little(out, directory_offset, 4);
  little(out, 0, 2);
  return out;
}

// The input as the parts of a JAR on the module path, separated by lines "%%": the JAR's file
// name (".jar" is added; a slash, a colon or a NUL becomes "_"), its manifest, then entries, each
// its name on a line and its content after it. The JAR is written, the module path of it scanned,
// with a runtime of an unknown version or of Java 17 (by the input's first byte), and what is found
// checked.
void ReadModuleJar(std::string_view data) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = data.find("\n%%\n", start);
    parts.push_back(data.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 4;
  }
  std::string name(parts[0].substr(0, 200));
  for (char& c : name) {
    if (c == '/' || c == '\0' || c == ':') c = '_';
  }
  const std::string path = g_directory + "/" + name + ".jar";
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  if (parts.size() > 1) entries.emplace_back("META-INF/MANIFEST.MF", parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::size_t line = parts[i].find('\n');
    entries.emplace_back(parts[i].substr(0, line), line == std::string_view::npos
                                                       ? std::string_view()
                                                       : parts[i].substr(line + 1));
  }
  const std::string jar = StoredZip(entries);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;  // a name the file system does not take (too long, ...)
  Check(std::fwrite(jar.data(), 1, jar.size(), file) == jar.size(), "fwrite");
  std::fclose(file);

  launcher::check::Runtime runtime;
  if (!data.empty() && (data[0] & 1)) runtime.feature = 17;
  const launcher::check::ModulePath found = launcher::check::ScanModulePath(path, runtime);
  std::remove(path.c_str());
  for (const launcher::check::Module& module : found.modules) {
    const launcher::check::ModuleDescriptor& descriptor = module.descriptor;
    Check(!descriptor.name.empty(), "a module without a name");
    if (module.automatic) Check(IsQualifiedName(descriptor.name), "an automatic name not a name");
    Check(found.Find(descriptor.name) == &module, "a module that Find does not find");
    Check(module.release == 0 || module.release >= 9, "a release before 9");
    for (const std::string& package : descriptor.packages) {
      Check(IsBinaryName(package), "a package that is no binary name");
      Check(found.OfPackage(package) != nullptr, "a package that leads to no module");
    }
  }
  for (const std::string& why : found.unreadable) Check(!why.empty(), "an empty reason");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = memfd_create("classes-fuzz.jar", MFD_CLOEXEC);
  Check(g_file >= 0, "memfd_create");
  g_path = "/proc/self/fd/" + std::to_string(g_file);
  const char* temporary = std::getenv("TMPDIR");
  g_directory = std::string(temporary != nullptr ? temporary : "/tmp") + "/classes-fuzz-" +
                std::to_string(getpid());
  Check(mkdir(g_directory.c_str(), 0700) == 0 || errno == EEXIST, "mkdir");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  ReadClass(data);
  ReadArchive(data);
  ReadModuleJar(data);
  return 0;
}
