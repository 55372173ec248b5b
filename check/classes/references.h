// What the application's classes name that Java will not find: the classes a dry run never loads
// (it loads the main class alone), read from the class files themselves so that it works with a
// runtime that has no jdeps. What is named only by strings cannot be seen: reflection, service
// loading, method handles looked up by name.
//
// Bounded against a hostile tree (a launcher dropped into /, symbolic link loops, a million
// files): at most kMaxClassesRead classes and kMaxBytesRead bytes are read, only regular files are
// opened (never a FIFO or a device), and the class directory is looked at only along the packages
// the walk needs, never walked whole; ClassesBelow walks it, within its own bounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/classes/module_path.h"

namespace launcher::check {

struct MissingClass {
  enum class Kind {
    // Its package is `module`'s, a module of the module path that is not resolved: the module to
    // add on line 3.
    kNotAdded,
    // Its package is `module`'s, a resolved module of the path, which lacks it (a module of another
    // version than the one compiled against).
    kMissingInModule,
    // Its package is `module`'s, a resolved module, which lacks it, and its class file lies below
    // the class directory: the package is split between the module and the class path, and Java
    // looks for it in the module alone.
    kSplit,
    // Its package is one of the class directory's, which lacks it.
    kMissingHere,
    // No module of the path, no module of the runtime and no directory below the class directory
    // holds its package (a library missing altogether, or a module the runtime was made without).
    kNowhere,
    // `module` holds it but exports its package neither to everyone nor to `from`:
    // IllegalAccessError.
    kNotExported,
    // `from`, an explicit module, does not read `module`, which holds it: IllegalAccessError.
    kNotRead,
  };
  Kind kind = Kind::kNotAdded;
  std::string referenced;  // the class named, binary name with dots
  std::string by;          // an application class that names it
  std::string module;      // the module that holds (or lacks) its package, as `kind` says
  std::string from;        // the module of `by`; empty for the class directory's classes
  // `by` catches NoClassDefFoundError or LinkageError: the application may do without the class
  // (an optional dependency), which its class file alone cannot tell.
  bool guarded = false;
};

// A bound that stopped the walk before it had read every class it should.
enum class WalkCut { kNone, kClasses, kBytes, kTime };

struct ReferenceScan {
  // One per unresolved module (the first reference found), then one per package of the other
  // kinds (the first class found), in the order found, at most kMaxMissingClasses of those.
  std::vector<MissingClass> missing;
  // Class files the walk needed that are there but cannot be read or are not the class they
  // should be (Java fails on them as on a missing class), each with why, for a person.
  std::vector<std::string> unreadable;
  // Class files the walk needed that are larger than it reads of one (kZipMaxEntryBytes), which
  // Java reads: what they use is not known. Each "NAME (WHERE)".
  std::vector<std::string> too_large;
  // Classes Java would not find or allow beyond the kMaxMissingClasses listed in `missing`.
  std::size_t missing_unlisted = 0;
  bool main_found = false;  // the main class was found (below class_dir or in a resolved module)
  std::string main_module;  // the resolved module it was found in; empty for class_dir
  // When its file lies below class_dir but a resolved module holds its package (and lacks it):
  // that module, where Java looks for it alone.
  std::string main_split;
  // The first application class the walk met that uses JavaFX (a class of a javafx package),
  // empty when none does.
  std::string javafx_user;
  std::size_t classes_read = 0;
  std::size_t bytes_read = 0;
  WalkCut cut = WalkCut::kNone;  // the bound that stopped the walk
  std::size_t pending = 0;       // classes still to read when it stopped
};

inline constexpr std::size_t kMaxClassesRead = 50000;
inline constexpr std::size_t kMaxBytesRead = 512 << 20;
inline constexpr std::size_t kMaxMissingClasses = 100;
inline constexpr std::chrono::milliseconds kMaxWalkTime{30000};

// The walk's bounds: it stops (ReferenceScan::cut) before reading a class once one is reached.
struct WalkLimits {
  std::size_t classes = kMaxClassesRead;
  std::size_t bytes = kMaxBytesRead;
  std::chrono::milliseconds time = kMaxWalkTime;
  // Whether to check that a module exports and reads what is used (not when Java is given
  // --add-exports, --add-reads or --add-opens through the environment, which the check does not
  // follow).
  bool access = true;
};

// From the main class (found as Java finds it: in the resolved module that holds its package, else
// below class_dir), follows references transitively through the application's own classes (below
// class_dir, and in the resolved modules of the module path; never into the runtime's modules),
// and reports what Java would not find or not allow (MissingClass::Kind). Package look-ups go
// through the module path's index and the runtime's image (path.runtime): a package that neither
// holds is missing only when the runtime's packages are known. A reference from an explicit
// module to a class no resolved module holds (one it requires static, an optional dependency) is
// not a fault of line 3 and is left out.
ReferenceScan FindMissingClasses(std::string_view class_dir, std::string_view main_class,
                                 const ModulePath& path, const std::set<std::string>& resolved,
                                 const WalkLimits& limits = {});

// The binary names of the classes below class_dir (for "did you mean"), sorted, at most `limit`.
// Directories that are not package names are passed over; symbolic links are followed, each
// directory once (by the first path to it in name order).
std::vector<std::string> ClassesBelow(std::string_view class_dir, std::size_t limit);

}  // namespace launcher::check
