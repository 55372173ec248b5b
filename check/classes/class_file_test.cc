/*
 * Tests ReadClassFile, ReadModuleInfo and the name checks, mostly on class files assembled byte by
 * byte with ClassBuilder and, where javac is present, on what javac, jar and the JDK's class
 * loader produce. SampleClass feeds several tests: the expected reference list, every truncation,
 * and random byte damage. Two parameterized tables list files that must be refused:
 * BrokenClassFile holds malformed bytes, and JavaRefuses holds well-formed bytes whose constants
 * are of the wrong kind. The JavaRefuses table also runs through a small Java program, so the
 * reader and the JVM are shown to agree row by row. ModuleInfo writes a descriptor the way javac
 * and jar do; it is used both for reading and for truncation.
 */
#include "check/classes/class_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "check/classes/files.h"
#include "check/classes/zip_archive.h"
#include "tests/support/class_fixtures.h"

namespace launcher::check {
namespace {

using class_fixtures::Big;
using class_fixtures::ClassBuilder;
using Strings = std::vector<std::string>;

// ACC_PUBLIC (0x0001) plus ACC_STATIC (0x0008), the flags of a main method.
constexpr std::uint16_t kPublicStatic = 0x0009;

// app/Main naming classes every way a class file can: Class constants (an array's too), a method
// it calls, a method type, its own fields and methods; and text that only looks like a type.
std::string SampleClass() {
  ClassBuilder b;
  // Class adds the Utf8 of the name and then the Class constant, and returns the Class's index;
  // self and object become this_class and super_class in Build.
  const std::uint16_t self = b.Class("app/Main");
  const std::uint16_t object = b.Class("java/lang/Object");
  b.Class("app/Helper");
  // An array class counts through its element class only: app.Item is expected and no array name
  // is. "[I" below has a primitive element and adds nothing.
  b.Class("[[Lapp/Item;");
  b.Class("[I");
  // A Methodref adds its owner (app.Util) and the classes of its descriptor (app.Arg, app.Result);
  // the [J parameter adds nothing.
  b.Methodref("app/Util", "run", "(Lapp/Arg;[J)Lapp/Result;");
  b.MethodType("(Lapp/Handle;)V");
  // Neither this text nor the generic signature below is in the expected references: a bare Utf8
  // is not a reference.
  b.Utf8("Lapp/OnlyText;");                   // in no descriptor
  b.Utf8("Ljava/util/List<Lapp/Generic;>;");  // a generic signature: erased
  // A Long takes two pool slots, so the reader must skip the second one to keep the indexes of
  // later constants right.
  b.Long(42);
  b.fields.push_back({0x0002, "field", "Lapp/Field;"});
  b.fields.push_back({0x0002, "many", "[Lapp/FieldArray;"});
  // The String[] parameter is what brings java.lang.String into the references.
  b.methods.push_back({kPublicStatic, "main", "([Ljava/lang/String;)V"});
  b.methods.push_back({0x0001, "make", "(ILapp/Param;)Lapp/Made;"});
  return b.Build(self, object);
}

// Sorted, unique and dotted; the class's own name is absent while its superclass is present. The
// builder's default major version is 61.
TEST(ReadClassFile, NamesEveryClassItReferences) {
  const std::optional<ClassFile> file = ReadClassFile(SampleClass());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "app.Main");
  EXPECT_EQ(file->super_name, "java.lang.Object");
  EXPECT_EQ(file->major_version, 61);
  EXPECT_EQ(file->references,
            (Strings{"app.Arg", "app.Field", "app.FieldArray", "app.Handle", "app.Helper",
                     "app.Item", "app.Made", "app.Param", "app.Result", "app.Util",
                     "java.lang.Object", "java.lang.String"}));
}

// Two bytes, high first.
std::string U2(std::uint16_t value) {
  // Big-endian u2, as every index and count of a class file is written.
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// With the default kReferences, `annotations` and `mentioned` stay empty; with kAll the references
// are unchanged and the other two lists are filled.
TEST(ReadClassFile, AllNamesCountSignaturesAndAnnotations) {
  ClassBuilder b;
  const std::uint16_t self = b.Class("app/Main");
  const std::uint16_t object = b.Class("java/lang/Object");
  b.Class("app/Helper");
  b.Utf8("Lapp/OnlyText;");  // a descriptor in no attribute read here: mentioned
  b.Utf8("Ljava/util/List<Lapp/Generic;>;");
  const std::uint16_t text = b.Utf8("Lapp/NotAType;");
  // Tag 8 is a String constant whose text is `text`: it looks like a descriptor, yet app.NotAType
  // is in no list.
  b.Raw(std::string("\x08") + U2(text));  // a string constant's text names nothing
  const std::uint16_t signature = b.Utf8("Signature");
  // Type variable T is bounded by Number and app.Bound. The superclass app.Base<T>.Inner<...>
  // yields app.Base and app.Base$Inner, the inner part joined with $. Its arguments give app.Arg,
  // while * names nothing. The interface app.Face<app.Item[]> gives app.Face and app.Item. TT; is
  // a type variable and names no class.
  const std::uint16_t generic = b.Utf8(
      "<T:Ljava/lang/Number;:Lapp/Bound;>Lapp/Base<TT;>.Inner<+Lapp/Arg;*>;Lapp/Face<[Lapp/"
      "Item;>;");
  // The Signature attribute's body is only the u2 index of the signature's Utf8.
  b.attributes.push_back({signature, U2(generic)});
  const std::uint16_t visible = b.Utf8("RuntimeVisibleAnnotations");
  const std::uint16_t seen = b.Utf8("Lapp/Seen;");
  const std::uint16_t value = b.Utf8("value");
  const std::uint16_t nested = b.Utf8("Lapp/Nested;");
  const std::uint16_t klass = b.Utf8("Lapp/Value;");
  // @app.Seen(value = @app.Nested, value = app.Value.class)
  b.attributes.push_back({visible, U2(1) + U2(seen) + U2(2) + U2(value) + "@" + U2(nested) + U2(0) +
                                       U2(value) + "c" + U2(klass)});
  const std::string bytes = b.Build(self, object);

  const std::optional<ClassFile> plain = ReadClassFile(bytes);
  ASSERT_TRUE(plain);
  // Only the Class constants count here, and the class's own Class is left out.
  EXPECT_EQ(plain->references, (Strings{"app.Helper", "java.lang.Object"}));
  EXPECT_TRUE(plain->annotations.empty());
  EXPECT_TRUE(plain->mentioned.empty());

  const std::optional<ClassFile> all = ReadClassFile(bytes, ClassNames::kAll);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->references, plain->references);
  EXPECT_EQ(all->annotations, (Strings{"app.Arg", "app.Base", "app.Base$Inner", "app.Bound",
                                       "app.Face", "app.Item", "app.Seen", "java.lang.Number"}));
  // The loose descriptor Utf8s of the pool (app.OnlyText, and java.util.List with app.Generic)
  // join the annotation values; app.NotAType stays out.
  EXPECT_EQ(all->mentioned,
            (Strings{"app.Generic", "app.Nested", "app.OnlyText", "app.Value", "java.util.List"}));
}

TEST(ReadClassFile, NestedAndNonAsciiNames) {
  ClassBuilder b;
  // "é" in modified UTF-8 is its UTF-8; U+1F600 is a surrogate pair, three bytes each.
  const std::uint16_t self = b.Class("app/Outer$Inner");
  b.Class("app/caf\xC3\xA9");
  // Modified UTF-8 writes U+1F600 as two three-byte surrogate halves; the expected name shows them
  // joined into its four-byte UTF-8.
  b.Class("app/Smile\xED\xA0\xBD\xED\xB8\x80");
  // Super index 0 means no superclass and is accepted.
  const std::optional<ClassFile> file = ReadClassFile(b.Build(self, 0));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "app.Outer$Inner");
  // Sorted by byte: 'S' (0x53) comes before 'c' (0x63).
  EXPECT_EQ(file->references, (Strings{"app.Smile\xF0\x9F\x98\x80", "app.caf\xC3\xA9"}));
}

// Every prefix of a class file is refused, and so is every single byte changed at random: never
// a crash or a read outside the bytes (the sanitizer build checks that), and what is read is
// still well formed.
TEST(ReadClassFile, TruncatedOrDamagedIsRefused) {
  const std::string bytes = SampleClass();
  // Sizes 0 up to one byte short of the whole file are refused.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ReadClassFile(bytes.substr(0, size))) << "cut at " << size;
  }
  // A fixed seed makes every failing round reproducible.
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    std::string damaged = bytes;
    // round % 3 gives 1 to 3 changed bytes per round.
    for (int flips = 0; flips < 1 + round % 3; ++flips) {
      damaged[random() % damaged.size()] = static_cast<char>(random());
    }
    // A changed byte can leave a valid class (a letter of a name, say), so damaged files are not
    // required to be refused; only what is returned must be well formed.
    if (const std::optional<ClassFile> file = ReadClassFile(damaged)) {
      EXPECT_TRUE(IsBinaryName(file->name));
      EXPECT_TRUE(std::is_sorted(file->references.begin(), file->references.end()));
      for (const std::string& reference : file->references) EXPECT_TRUE(IsBinaryName(reference));
    }
  }
}

// PrintTo makes gtest print a failing row by its name instead of its raw bytes.
struct BrokenCase {
  const char* name;
  std::string bytes;
  friend void PrintTo(const BrokenCase& row, std::ostream* out) { *out << row.name; }
};

class BrokenClassFile : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenClassFile, IsRefused) { EXPECT_FALSE(ReadClassFile(GetParam().bytes)); }

// A class whose constant pool holds `constants` (raw bytes, `slots` entries) and whose
// this_class is `self`.
std::string WithPool(std::string_view constants, std::uint16_t slots, std::uint16_t self) {
  // Magic comes first. The 4-byte 61 writes minor version 0 and major 61. The pool count is slots
  // + 1 because index 0 is unused. Access flags 0x21 follow, then this_class. The ten zero bytes
  // are super_class, interfaces_count, fields_count, methods_count and attributes_count.
  std::string out;
  Big(out, 0xCAFEBABE, 4);
  Big(out, 61, 4);
  Big(out, slots + 1u, 2);
  out += constants;
  Big(out, 0x21, 2);
  Big(out, self, 2);
  Big(out, 0, 10);  // super, interfaces, fields, methods, attributes
  return out;
}

// A Utf8 of length 4 holding "Main", which becomes #1, and a Class naming #1, which becomes #2.
// That is why the valid self below is 2.
const std::string kNameMain = std::string("\x01\x00\x04Main", 7);
const std::string kClassAt1 = std::string("\x07\x00\x01", 3);

INSTANTIATE_TEST_SUITE_P(
    ClassFile, BrokenClassFile,
    testing::Values(
        BrokenCase{"Empty", ""},
        BrokenCase{"WrongMagic", "\xCA\xFE\xBA\xBF" + WithPool(kNameMain + kClassAt1, 2, 2).substr(4)},
        BrokenCase{"PoolCountZero", std::string("\xCA\xFE\xBA\xBE\0\0\0\x3D\0\0", 10)},
        BrokenCase{"UnknownTag", WithPool(kNameMain + std::string("\x02\x00\x01", 3), 2, 2)},
        BrokenCase{"ThisClassOutOfRange", WithPool(kNameMain + kClassAt1, 2, 9)},
        BrokenCase{"ThisClassNotAClass", WithPool(kNameMain + kClassAt1, 2, 1)},
        BrokenCase{"ClassNamingAClass", WithPool(kNameMain + std::string("\x07\x00\x02", 3), 2, 2)},
        BrokenCase{"Utf8LongerThanTheFile",
                   WithPool(std::string("\x01\xFF\xFFMain", 7) + kClassAt1, 2, 2)},
        BrokenCase{"LongEndsThePool", WithPool(kNameMain + kClassAt1 + std::string(9, '\x05'), 3, 2)},
        BrokenCase{"NameWithSemicolon",
                   WithPool(std::string("\x01\x00\x04" "a;bc", 7) + kClassAt1, 2, 2)},
        BrokenCase{"NameWithEmptySegment",
                   WithPool(std::string("\x01\x00\x04" "a//b", 7) + kClassAt1, 2, 2)},
        BrokenCase{"NameWithDots", WithPool(std::string("\x01\x00\x04" "a.bc", 7) + kClassAt1, 2, 2)},
        BrokenCase{"EmptyName", WithPool(std::string("\x01\x00\x00", 3) + kClassAt1, 2, 2)},
        BrokenCase{"NameWithModifiedUtf8Nul",
                   WithPool(std::string("\x01\x00\x04" "a\xC0\x80" "b", 7) + kClassAt1, 2, 2)},
        BrokenCase{"NameWithLoneSurrogate",
                   WithPool(std::string("\x01\x00\x04" "a\xED\xA0\xBD", 7) + kClassAt1, 2, 2)},
        BrokenCase{"AttributeLongerThanTheFile",
                   [] {
                     std::string out = WithPool(kNameMain + kClassAt1, 2, 2);
                     // Drops the zero attributes_count and appends one attribute named by #1 with
                     // length 0xFFFFFFFF. The reader has to check that length against the bytes
                     // rather than trust it.
                     out.resize(out.size() - 2);
                     Big(out, 1, 2);  // one attribute
                     Big(out, 1, 2);
                     Big(out, 0xFFFFFFFF, 4);
                     return out;
                   }()},
        BrokenCase{"ManyFieldsAnnouncedNoneThere",
                   [] {
                     std::string out = WithPool(kNameMain + kClassAt1, 2, 2);
                     // The last ten bytes are five u2 counts and indexes, so size - 6 and size - 5
                     // are fields_count. Setting it to 0xFFFF with no field data after it must
                     // fail without reserving room for 65535 fields.
                     out[out.size() - 6] = '\xFF';
                     out[out.size() - 5] = '\xFF';
                     return out;
                   }()}),
    [](const testing::TestParamInfo<BrokenCase>& row) { return row.param.name; });

// Class files whose every index is in range but leads to a constant of a kind Java does not take
// there: Java refuses to load them (ClassFormatError), and the reader refuses them too.
// JavaRefusesTheSame has the JDK define each; "Valid" is the control that both take.
struct JavaRefusal {
  const char* name;
  // A function, so each test builds its own bytes; `valid` marks the single row that both readers
  // accept.
  std::function<std::string()> bytes;
  bool valid = false;
  friend void PrintTo(const JavaRefusal& row, std::ostream* out) { *out << row.name; }
};

// The class app.Main, a subclass of java.lang.Object, whose pool `add` completes: it gets the
// builder and the index the next constant takes, and the class file is then built.
std::string MainWith(const std::function<void(ClassBuilder&, std::uint16_t)>& add,
                     std::uint16_t major_version = 61) {
  // The first four constants are fixed so that rows can name them by number: #1 and #3 are Utf8s,
  // #2 and #4 are Classes, and `add` starts at 5.
  ClassBuilder b;
  b.major_version = major_version;
  const std::uint16_t self = b.Class("app/Main");            // #2, its name #1
  const std::uint16_t object = b.Class("java/lang/Object");  // #4, its name #3
  add(b, 5);
  return b.Build(self, object);
}

// A raw constant: the tag byte followed by one or two u2 indexes, chosen freely so they may point
// at the wrong kind.
std::string Tagged(char tag, std::uint16_t first) {
  std::string bytes(1, tag);
  Big(bytes, first, 2);
  return bytes;
}
std::string Tagged(char tag, std::uint16_t first, std::uint16_t second) {
  std::string bytes = Tagged(tag, first);
  Big(bytes, second, 2);
  return bytes;
}

const std::vector<JavaRefusal>& JavaRefusals() {
  static const std::vector<JavaRefusal> rows = {
      {"Valid",
       [] {
         return MainWith([](ClassBuilder& b, std::uint16_t) {
           b.Methodref("app/Util", "run", "(Lapp/Arg;)V");
           b.MethodType("(Lapp/Handle;)V");
           b.Long(7);
         });
       },
       true},
      // A long takes two slots: the second is no constant, and a Class counted into it is not
      // there.
      {"MethodrefOfTheSlotAfterALong",
       [] {
         return MainWith([](ClassBuilder& b, std::uint16_t next) {
           // With next = 5 the Long takes 5 and 6, and the NameAndType is #9 with its Utf8s at 7
           // and 8. The Methodref's class index 6 is the Long's unusable second slot.
           b.Long(7);                                             // next and next + 1
           const std::uint16_t type = b.NameAndType("m", "()V");  // next + 4, its Utf8s + 2, + 3
           b.Raw(Tagged(10, static_cast<std::uint16_t>(next + 1), type));
         });
       }},
      {"SuperclassAtTheSlotAfterALong",
       [] {
         ClassBuilder b;
         const std::uint16_t self = b.Class("app/Main");
         const std::uint16_t object = b.Class("java/lang/Object");
         const std::uint16_t wide = b.Long(7);
         // Object stays in the pool but is not used as the superclass.
         static_cast<void>(object);
         return b.Build(self, static_cast<std::uint16_t>(wide + 1));
       }},
      {"MethodTypeNamingAClass",
       [] { return MainWith([](ClassBuilder& b, std::uint16_t) { b.Raw(Tagged(16, 4)); }); }},
      {"StringNamingAClass",
       [] { return MainWith([](ClassBuilder& b, std::uint16_t) { b.Raw(Tagged(8, 2)); }); }},
      {"NameAndTypeOfAClass",
       [] { return MainWith([](ClassBuilder& b, std::uint16_t) { b.Raw(Tagged(12, 1, 4)); }); }},
      {"MethodrefOfAUtf8",
       [] {
         return MainWith([](ClassBuilder& b, std::uint16_t) {
           const std::uint16_t type = b.NameAndType("m", "()V");
           // Tag 10 is a Methodref, whose class index #1 is a Utf8 instead of a Class.
           b.Raw(Tagged(10, 1, type));
         });
       }},
      {"MethodHandleGettingAMethod",
       [] {
         return MainWith([](ClassBuilder& b, std::uint16_t) {
           const std::uint16_t method = b.Methodref("app/Util", "run", "()V");
           // Tag 15 with reference kind 1 (REF_getField) has to point at a Fieldref, but it is
           // given a Methodref. The substr drops Tagged's tag byte to keep only the u2.
           b.Raw(std::string(1, 15) + std::string(1, 1) + Tagged(0, method).substr(1));
         });
       }},
      {"MethodTypeInJava6",
       [] { return MainWith([](ClassBuilder& b, std::uint16_t) { b.MethodType("()V"); }, 50); }},
      {"ModuleInAClass",
       [] { return MainWith([](ClassBuilder& b, std::uint16_t) { b.Module("m"); }); }},
      {"AttributeNamedByAClass",
       [] {
         // Attribute names must be Utf8s, and #2 is the Class app/Main.
         return MainWith([](ClassBuilder& b, std::uint16_t) { b.attributes.push_back({2, ""}); });
       }},
  };
  return rows;
}

class JavaRefuses : public testing::TestWithParam<JavaRefusal> {};

TEST_P(JavaRefuses, TheReaderToo) {
  // The Valid control checks acceptance too, so a reader that refused everything would fail this
  // test.
  EXPECT_EQ(ReadClassFile(GetParam().bytes()).has_value(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(ClassFile, JavaRefuses, testing::ValuesIn(JavaRefusals()),
                         [](const testing::TestParamInfo<JavaRefusal>& row) {
                           return std::string(row.param.name);
                         });

// The JDK defines each class of the table as its row says (a class loader's defineClass, which
// reads the class file as the launcher's class path does).
TEST(ReadClassFile, JavaRefusesTheSame) {
  REQUIRE_JAVAC();
  // A fresh Define for each file, since one loader cannot define app.Main twice. A null name lets
  // defineClass take the name from the bytes. ClassFormatError is a LinkageError, so every refusal
  // prints "refused".
  const std::string dir = class_fixtures::Build({{{"src/Define.java", R"(import java.nio.file.Files;
import java.nio.file.Path;

public class Define extends ClassLoader {
  public static void main(String[] args) throws Exception {
    for (String file : args) {
      byte[] bytes = Files.readAllBytes(Path.of(file));
      try {
        new Define().defineClass(null, bytes, 0, bytes.length);
        System.out.println("defined");
      } catch (LinkageError e) {
        System.out.println("refused");
      }
    }
  }
}
)"}},
                                                 {{"javac", "-d", "classes", "src/Define.java"}}});
  ASSERT_FALSE(dir.empty());
  const e2e::TempDir classes;
  e2e::RunOptions options;
  options.argv = {class_fixtures::JavaTools::Get().java, "-cp", dir + "/classes", "Define"};
  options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  options.timeout_seconds = 300;
  std::string expected;
  // One java run takes every row, and its output has one line per row in table order, so a
  // mismatch points to the row.
  for (const JavaRefusal& row : JavaRefusals()) {
    const std::string file = classes / (std::string(row.name) + ".class");
    e2e::WriteFile(file, row.bytes());
    options.argv.push_back(file);
    expected += row.valid ? "defined\n" : "refused\n";
  }
  const e2e::RunResult java = e2e::RunProgram(options.argv[0], options);
  EXPECT_EQ(java.exit_code, 0) << java.err;
  EXPECT_EQ(java.out, expected);
}

// The attributes of a module-info.class, as javac and jar write them.
std::string ModuleInfo(bool with_packages, bool with_main) {
  ClassBuilder b;
  // 0x8000 is ACC_MODULE, and super_class is left at 0, as a module-info requires.
  b.access_flags = 0x8000;
  const std::uint16_t self = b.Class("module-info");
  std::string module;
  // Module attribute: name index, flags, then version index 0 (none).
  Big(module, b.Module("app.core"), 2);
  Big(module, 0x0020, 2);  // open
  Big(module, 0, 2);
  // Each requires entry has an index, flags and version 0. 0x8000 marks java.base as mandated,
  // 0x0020 makes app.words transitive and 0x0040 makes app.extra static, as the expected lists
  // show.
  Big(module, 4, 2);  // requires
  for (const auto& [name, flags] :
       {std::pair{"java.base", 0x8000u}, std::pair{"app.words", 0x0020u},
        std::pair{"app.extra", 0x0040u}, std::pair{"javafx.controls", 0u}}) {
    Big(module, b.Module(name), 2);
    Big(module, flags, 2);
    Big(module, 0, 2);
  }
  Big(module, 2, 2);  // exports: app/api to all, app/internal to app.test only
  Big(module, b.Package("app/api"), 2);
  // Flags 0 and exports_to_count 0: exported to every module.
  Big(module, 0, 4);
  Big(module, b.Package("app/internal"), 2);
  Big(module, 0, 2);
  Big(module, 1, 2);
  Big(module, b.Module("app.test"), 2);
  // Opens has no field in ModuleDescriptor, but the reader must still step over it to reach uses
  // and provides.
  Big(module, 1, 2);  // opens
  Big(module, b.Package("app/view"), 2);
  Big(module, 0, 4);
  Big(module, 1, 2);  // uses
  Big(module, b.Class("app/spi/Plugin"), 2);
  Big(module, 1, 2);  // provides
  Big(module, b.Class("java/lang/System$LoggerFinder"), 2);
  // Two implementations follow; only the service itself reaches `provides`.
  Big(module, 2, 2);
  Big(module, b.Class("app/log/Finder"), 2);
  Big(module, b.Class("app/log/Other"), 2);
  b.attributes.push_back({b.Utf8("Module"), module});
  if (with_packages) {
    std::string packages;
    Big(packages, 3, 2);
    for (const char* name : {"app/api", "app/internal", "app/view"})
      Big(packages, b.Package(name), 2);
    b.attributes.push_back({b.Utf8("ModulePackages"), packages});
  }
  // ModuleMainClass has no field either; it is an attribute the reader has to skip.
  if (with_main) {
    std::string main;
    Big(main, b.Class("app/api/Start"), 2);
    b.attributes.push_back({b.Utf8("ModuleMainClass"), main});
  }
  return b.Build(self, 0);
}

TEST(ReadModuleInfo, ReadsWhatResolutionNeeds) {
  const std::optional<ModuleDescriptor> module = ReadModuleInfo(ModuleInfo(true, true));
  ASSERT_TRUE(module);
  EXPECT_EQ(module->name, "app.core");
  EXPECT_EQ(module->required, (Strings{"java.base", "app.words", "app.extra", "javafx.controls"}));
  EXPECT_EQ(module->required_static, (Strings{"app.extra"}));
  EXPECT_EQ(module->required_transitive, (Strings{"app.words"}));
  EXPECT_EQ(module->exports, (Strings{"app.api"}));
  ASSERT_EQ(module->exports_to.size(), 1u);
  EXPECT_EQ(module->exports_to[0].first, "app.internal");
  EXPECT_EQ(module->exports_to[0].second, (Strings{"app.test"}));
  EXPECT_EQ(module->packages, (Strings{"app.api", "app.internal", "app.view"}));
  EXPECT_EQ(module->uses, (Strings{"app.spi.Plugin"}));
  EXPECT_EQ(module->provides, (Strings{"java.lang.System$LoggerFinder"}));

  // Without ModulePackages, `packages` stays empty for the caller to fill.
  const std::optional<ModuleDescriptor> plain = ReadModuleInfo(ModuleInfo(false, false));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->packages.empty());
}

TEST(ReadModuleInfo, RefusesWhatIsNoModuleDescriptor) {
  EXPECT_FALSE(ReadModuleInfo(SampleClass()));  // a class without a Module attribute
  const std::string bytes = ModuleInfo(true, true);
  // Every prefix, down to the empty one, is refused.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ReadModuleInfo(bytes.substr(0, size))) << "cut at " << size;
  }
  // A requires that names a package where a module belongs.
  ClassBuilder b;
  const std::uint16_t self = b.Class("module-info");
  std::string module;
  Big(module, b.Module("m"), 2);
  // Module flags and version 0, then one requires entry.
  Big(module, 0, 4);
  Big(module, 1, 2);
  // A Package constant where the format wants a Module constant.
  Big(module, b.Package("java/base"), 2);
  Big(module, 0, 4);
  // Zero counts for exports, opens, uses and provides.
  Big(module, 0, 8);
  b.attributes.push_back({b.Utf8("Module"), module});
  EXPECT_FALSE(ReadModuleInfo(b.Build(self, 0)));
}

TEST(Names, BinaryAndQualifiedNames) {
  // "int" passes because IsBinaryName checks only characters and segments, while IsQualifiedName
  // below refuses a keyword.
  for (const char* name : {"Main", "app.Main", "app.Outer$Inner", "a.b.c", "caf\xC3\xA9", "int"}) {
    EXPECT_TRUE(IsBinaryName(name)) << name;
  }
  for (const char* name : {"", ".a", "a.", "a..b", "a/b", "a;b", "[a"}) {
    EXPECT_FALSE(IsBinaryName(name)) << name;
  }
  for (const char* name : {"javafx.controls", "my.lib.v2.SNAPSHOT", "a_b.$c", "x"}) {
    EXPECT_TRUE(IsQualifiedName(name)) << name;
  }
  // "int.utils" starts with a keyword, "lib.1a" has a segment with a digit first, and "_" is a
  // reserved word.
  for (const char* name : {"int.utils", "lib.1a", "a-b", "module-info", "a..b", "_", ""}) {
    EXPECT_FALSE(IsQualifiedName(name)) << name;
  }
  EXPECT_EQ(PackageOf("app.util.Text"), "app.util");
  EXPECT_EQ(PackageOf("Main"), "");
}

// What javac writes: a nested class, a lambda, a generic field and a record, read from the
// compiler's own output; and a module descriptor that jar has given its packages and main class.
TEST(ReadClassFile, ReadsWhatJavacWrites) {
  REQUIRE_JAVAC();
  // Generic appears only in the generic type of onlyGeneric, so it is expected absent. Item comes
  // from the array creation, and Point from the lambda's body compiled into Main.
  const std::string dir = class_fixtures::Build(
      {{{"src/app/Main.java",
         "package app;\n"
         "import java.util.List;\n"
         "public class Main {\n"
         "  static List<Generic> onlyGeneric;\n"
         "  static class Inner { Helper helper; }\n"
         "  public static void main(String[] args) {\n"
         "    Runnable r = () -> new Helper().run(new Point(1, 2));\n"
         "    r.run();\n"
         "    Item[] items = new Item[3];\n"
         "  }\n"
         "}\n"},
        {"src/app/Helper.java", "package app;\nclass Helper { void run(Point p) {} }\n"},
        {"src/app/Point.java", "package app;\nrecord Point(int x, int y) {}\n"},
        {"src/app/Item.java", "package app;\nclass Item {}\n"},
        {"src/app/Sub.java", "package app;\nclass Sub extends Item {}\n"},
        {"src/app/Generic.java", "package app;\nclass Generic {}\n"},
        {"msrc/module-info.java", "module app.core { requires static java.sql; exports app; }\n"},
        {"msrc/app/Start.java",
         "package app;\npublic class Start { public static void main(String[] a) {} }\n"}},
       {{"javac", "-d", "classes", "src/app/Main.java", "src/app/Helper.java", "src/app/Point.java",
         "src/app/Item.java", "src/app/Generic.java", "src/app/Sub.java"},
        {"javac", "-d", "mclasses", "msrc/module-info.java", "msrc/app/Start.java"},
        {"jar", "--create", "--file", "core.jar", "--main-class", "app.Start", "-C", "mclasses",
         "."}}});
  ASSERT_FALSE(dir.empty());
  const auto read = [&](const std::string& name) {
    std::string error;
    const std::optional<std::string> bytes =
        ReadRegularFile(dir + "/classes/" + name, 1 << 20, error);
    return bytes ? ReadClassFile(*bytes) : std::nullopt;
  };
  const std::optional<ClassFile> main = read("app/Main.class");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "app.Main");
  EXPECT_EQ(main->major_version, 61);
  for (const char* named : {"app.Helper", "app.Point", "app.Item", "app.Main$Inner"}) {
    EXPECT_NE(std::find(main->references.begin(), main->references.end(), named),
              main->references.end())
        << named;
  }
  EXPECT_EQ(std::find(main->references.begin(), main->references.end(), "app.Generic"),
            main->references.end());
  const std::optional<ClassFile> inner = read("app/Main$Inner.class");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->name, "app.Main$Inner");
  const std::optional<ClassFile> sub = read("app/Sub.class");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->super_name, "app.Item");

  std::string error;
  // The descriptor inside the jar has java.base added as mandated by javac, and its packages added
  // by jar.
  const std::optional<ZipArchive> jar = ZipArchive::Open(dir + "/core.jar", error);
  ASSERT_TRUE(jar) << error;
  const ZipEntry* entry = jar->Find("module-info.class");
  ASSERT_NE(entry, nullptr);
  const std::optional<std::string> bytes = jar->Read(*entry, error);
  ASSERT_TRUE(bytes) << error;
  const std::optional<ModuleDescriptor> module = ReadModuleInfo(*bytes);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->name, "app.core");
  EXPECT_EQ(module->required, (Strings{"java.base", "java.sql"}));
  EXPECT_EQ(module->required_static, (Strings{"java.sql"}));
  EXPECT_EQ(module->exports, (Strings{"app"}));
  EXPECT_EQ(module->packages, (Strings{"app"}));
}

}  // namespace
}  // namespace launcher::check
