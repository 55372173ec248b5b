#include "check/classes/class_file.h"

#include <algorithm>
#include <iterator>

namespace launcher::check {
namespace {

// The tags of a class file's constant-pool entries, as the class-file format numbers them.
enum Tag : std::uint8_t {
  kUnusable = 0,  // the slot after a long or a double, and slot 0
  kUtf8 = 1,
  kInteger = 3,
  kFloat = 4,
  kLong = 5,
  kDouble = 6,
  kClass = 7,
  kString = 8,
  kFieldref = 9,
  kMethodref = 10,
  kInterfaceMethodref = 11,
  kNameAndType = 12,
  kMethodHandle = 15,
  kMethodType = 16,
  kDynamic = 17,
  kInvokeDynamic = 18,
  kModule = 19,
  kPackage = 20,
};

constexpr std::uint16_t kAccTransitive = 0x0020;   // of a requires
constexpr std::uint16_t kAccStaticPhase = 0x0040;  // of a requires

// Reads big-endian numbers from the bytes; a read past the end gives 0 and marks the reader
// failed, so a parse can read on and check `ok` where it matters.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }

  std::uint32_t Read(std::size_t width) {
    if (!ok_ || left() < width) {
      ok_ = false;
      return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
    }
    at_ += width;
    return value;
  }
  std::uint8_t U1() { return static_cast<std::uint8_t>(Read(1)); }
  std::uint16_t U2() { return static_cast<std::uint16_t>(Read(2)); }
  std::uint32_t U4() { return Read(4); }

  std::string_view Bytes(std::size_t count) {
    if (!ok_ || left() < count) {
      ok_ = false;
      return {};
    }
    const std::string_view taken = bytes_.substr(at_, count);
    at_ += count;
    return taken;
  }
  void Skip(std::size_t count) { Bytes(count); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Constant {
  Tag tag = kUnusable;
  std::uint16_t first = 0;  // the index a Class, String, MethodType, Module or Package names;
                            // the class (or bootstrap method) of a reference; a NameAndType's name;
                            // the reference of a MethodHandle
  std::uint16_t second = 0;  // the NameAndType of a reference; a NameAndType's descriptor; the
                             // reference kind of a MethodHandle
  std::string_view text;     // a Utf8's bytes (modified UTF-8)
};

// Modified UTF-8 (4.4.7) as UTF-8: a surrogate pair becomes one four-byte sequence. Nullopt for
// bytes that are not modified UTF-8, and for NUL (two bytes in modified UTF-8), which no name of a
// class, package or module holds.
std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    if (lead >= 0x01 && lead <= 0x7F) {
      out += static_cast<char>(lead);
      ++i;
    } else if ((lead & 0xE0) == 0xC0 && continuation(i + 1)) {
      if (lead < 0xC2) return std::nullopt;  // NUL (C0 80) or an overlong form
      out.append(text.substr(i, 2));
      i += 2;
    } else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      const unsigned unit =
          (lead & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
      if (unit < 0x800) return std::nullopt;
      if (unit >= 0xD800 && unit <= 0xDBFF) {  // a high surrogate: a low one must follow
        if (i + 6 > text.size() || byte(i + 3) != 0xED || !continuation(i + 4) ||
            !continuation(i + 5)) {
          return std::nullopt;
        }
        const unsigned low = 0xD000u | (byte(i + 4) & 0x3Fu) << 6 | (byte(i + 5) & 0x3Fu);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        const unsigned code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
        i += 6;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::nullopt;  // a low surrogate alone
      } else {
        out.append(text.substr(i, 3));
        i += 3;
      }
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The class file's constant pool and the parts of the file after it that the readers need.
struct Parsed {
  std::uint16_t major_version = 0;
  std::vector<Constant> pool;
  std::uint16_t access_flags = 0;
  std::uint16_t this_class = 0;
  std::uint16_t super_class = 0;  // 0 for java.lang.Object and module-info
  struct Member {
    std::uint16_t access_flags = 0;
    std::uint16_t name = 0;
    std::uint16_t descriptor = 0;
  };
  std::vector<Member> members;  // fields and methods
  std::vector<Member> methods;
  struct Attribute {
    std::uint16_t name = 0;
    std::string_view bytes;
  };
  std::vector<Attribute> attributes;  // of the class
  // The RuntimeVisibleAnnotations, RuntimeVisibleParameterAnnotations and Signature attributes
  // of its fields and methods.
  std::vector<Attribute> member_attributes;

  const Constant* At(std::uint16_t index, Tag tag) const {
    return index < pool.size() && pool[index].tag == tag ? &pool[index] : nullptr;
  }
  // The text of the Utf8 at `index`, or nullopt.
  std::optional<std::string_view> Utf8(std::uint16_t index) const {
    const Constant* constant = At(index, kUtf8);
    return constant ? std::optional<std::string_view>(constant->text) : std::nullopt;
  }
  // The Utf8 that the constant of kind `tag` at `index` names (a Class's name, ...), or nullopt.
  std::optional<std::string_view> NameOf(std::uint16_t index, Tag tag) const {
    const Constant* constant = At(index, tag);
    return constant ? Utf8(constant->first) : std::nullopt;
  }
};

bool ReadPool(Reader& in, std::vector<Constant>& pool) {
  const std::uint16_t count = in.U2();
  if (!in.ok() || count == 0) return false;
  pool.emplace_back();  // slot 0 is not used
  while (pool.size() < count) {
    Constant constant;
    constant.tag = static_cast<Tag>(in.U1());
    bool wide = false;
    switch (constant.tag) {
      case kUtf8:
        constant.text = in.Bytes(in.U2());
        break;
      case kInteger:
      case kFloat:
        in.Skip(4);
        break;
      case kLong:
      case kDouble:
        in.Skip(8);
        wide = true;
        break;
      case kClass:
      case kString:
      case kMethodType:
      case kModule:
      case kPackage:
        constant.first = in.U2();
        break;
      case kFieldref:
      case kMethodref:
      case kInterfaceMethodref:
      case kNameAndType:
      case kDynamic:
      case kInvokeDynamic:
        constant.first = in.U2();
        constant.second = in.U2();
        break;
      case kMethodHandle:
        constant.second = in.U1();  // the reference kind
        constant.first = in.U2();
        break;
      default:
        return false;
    }
    if (!in.ok()) return false;
    pool.push_back(constant);
    if (wide) {
      if (pool.size() == count) return false;  // a long or a double may not end the pool
      pool.emplace_back();
    }
  }
  return true;
}

// Whether every constant of the pool is one Java loads: each index it holds leads to a constant
// of the kind it must (a Class, a String or a MethodType names a Utf8, never the unusable slot
// after a long or a double; a reference names a Class and a NameAndType; a MethodHandle a field
// or method reference of its kind), and each constant is one that the class file's version has.
// Module and Package constants belong to module descriptors alone (`module` says it is one),
// which Java never loads as classes.
bool PoolIsValid(const std::vector<Constant>& pool, std::uint16_t major_version, bool module) {
  const auto is = [&](std::uint16_t index, Tag tag) {
    return index < pool.size() && pool[index].tag == tag;
  };
  for (const Constant& constant : pool) {
    bool valid = true;
    switch (constant.tag) {
      case kUnusable:
      case kUtf8:
      case kInteger:
      case kFloat:
      case kLong:
      case kDouble:
        break;
      case kClass:
      case kString:
        valid = is(constant.first, kUtf8);
        break;
      case kMethodType:
        valid = major_version >= 51 && is(constant.first, kUtf8);
        break;
      case kModule:
      case kPackage:
        valid = module && is(constant.first, kUtf8);
        break;
      case kFieldref:
      case kMethodref:
      case kInterfaceMethodref:
        valid = is(constant.first, kClass) && is(constant.second, kNameAndType);
        break;
      case kNameAndType:
        valid = is(constant.first, kUtf8) && is(constant.second, kUtf8);
        break;
      case kDynamic:
      case kInvokeDynamic:
        valid = major_version >= (constant.tag == kDynamic ? 55 : 51) &&
                is(constant.second, kNameAndType);
        break;
      case kMethodHandle:
        // Kinds 1 to 4 get and put fields; 5 and 8 invoke a method (virtual, special for a
        // constructor), 6 and 7 a static or special method, of an interface too from version 52;
        // 9 an interface's method.
        switch (constant.second) {
          case 1:
          case 2:
          case 3:
          case 4:
            valid = is(constant.first, kFieldref);
            break;
          case 5:
          case 8:
            valid = is(constant.first, kMethodref);
            break;
          case 6:
          case 7:
            valid = is(constant.first, kMethodref) ||
                    (major_version >= 52 && is(constant.first, kInterfaceMethodref));
            break;
          case 9:
            valid = is(constant.first, kInterfaceMethodref);
            break;
          default:
            valid = false;
        }
        valid = valid && major_version >= 51;
        break;
    }
    if (!valid) return false;
  }
  return true;
}

bool IsUtf8At(const std::vector<Constant>& pool, std::uint16_t index) {
  return index < pool.size() && pool[index].tag == kUtf8;
}

// Reads `count` attributes, each named by a Utf8 of `pool`; those whose name `keep` takes are kept
// in `kept`.
bool ReadAttributes(Reader& in, const std::vector<Constant>& pool,
                    std::vector<Parsed::Attribute>& kept, bool (*keep)(std::string_view name)) {
  const std::uint16_t count = in.U2();
  for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
    Parsed::Attribute attribute;
    attribute.name = in.U2();
    attribute.bytes = in.Bytes(in.U4());
    if (!IsUtf8At(pool, attribute.name)) return false;
    if (in.ok() && keep(pool[attribute.name].text)) kept.push_back(attribute);
  }
  return in.ok();
}

bool KeepEvery(std::string_view) { return true; }

bool IsVisibleAnnotations(std::string_view name) {
  return name == "RuntimeVisibleAnnotations" || name == "RuntimeVisibleParameterAnnotations";
}

// The attributes of a member that ReadClassFile reads with ClassNames::kAll.
bool IsKeptMemberAttribute(std::string_view name) {
  return IsVisibleAnnotations(name) || name == "Signature";
}

// Reads the fields or the methods, each named and described by Utf8s of `pool`.
bool ReadMembers(Reader& in, const std::vector<Constant>& pool,
                 std::vector<Parsed::Member>& members, std::vector<Parsed::Attribute>& kept) {
  const std::uint16_t count = in.U2();
  for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
    Parsed::Member member;
    member.access_flags = in.U2();
    member.name = in.U2();
    member.descriptor = in.U2();
    // Of a member's attributes, those of its runtime-visible annotations and its Signature.
    if (!ReadAttributes(in, pool, kept, IsKeptMemberAttribute)) return false;
    if (!IsUtf8At(pool, member.name) || !IsUtf8At(pool, member.descriptor)) return false;
    members.push_back(member);
  }
  return in.ok();
}

// The class file `bytes` as far as the readers need it, or nullopt when Java would not read it:
// truncated, an index out of range or to a constant of the wrong kind (see PoolIsValid), a
// superclass or an interface that is not a Class. `module`: a module descriptor is read.
std::optional<Parsed> Parse(std::string_view bytes, bool module) {
  Reader in(bytes);
  Parsed parsed;
  if (in.U4() != 0xCAFEBABE) return std::nullopt;
  in.U2();  // minor version
  parsed.major_version = in.U2();
  if (!ReadPool(in, parsed.pool) || !PoolIsValid(parsed.pool, parsed.major_version, module)) {
    return std::nullopt;
  }
  const std::vector<Constant>& pool = parsed.pool;
  const auto is_class = [&](std::uint16_t index) {
    return index < pool.size() && pool[index].tag == kClass;
  };
  parsed.access_flags = in.U2();
  parsed.this_class = in.U2();
  parsed.super_class = in.U2();
  if (parsed.super_class != 0 && !is_class(parsed.super_class)) return std::nullopt;
  const std::uint16_t interfaces = in.U2();
  for (std::uint16_t i = 0; i < interfaces && in.ok(); ++i) {
    if (!is_class(in.U2())) return std::nullopt;
  }
  std::vector<Parsed::Member> fields;
  if (!in.ok() || !ReadMembers(in, pool, fields, parsed.member_attributes) ||
      !ReadMembers(in, pool, parsed.methods, parsed.member_attributes) ||
      !ReadAttributes(in, pool, parsed.attributes, KeepEvery)) {
    return std::nullopt;
  }
  parsed.members = std::move(fields);
  parsed.members.insert(parsed.members.end(), parsed.methods.begin(), parsed.methods.end());
  return parsed;
}

// An internal name ('/' separated, modified UTF-8) as a binary name with dots, or nullopt.
std::optional<std::string> BinaryName(std::string_view internal) {
  std::optional<std::string> name = Decode(internal);
  if (!name || name->find('.') != std::string::npos) return std::nullopt;
  std::replace(name->begin(), name->end(), '/', '.');
  if (!IsBinaryName(*name)) return std::nullopt;
  return name;
}

// Adds the classes a field or method descriptor names; stops at the first character that cannot
// be part of one.
void AddDescriptorClasses(std::string_view descriptor, std::vector<std::string>& classes) {
  for (std::size_t i = 0; i < descriptor.size(); ++i) {
    const char c = descriptor[i];
    if (c == 'L') {
      const std::size_t end = descriptor.find(';', i);
      if (end == std::string_view::npos) return;
      if (std::optional<std::string> name = BinaryName(descriptor.substr(i + 1, end - i - 1))) {
        classes.push_back(std::move(*name));
      }
      i = end;
    } else if (std::string_view("()[BCDFIJSZV").find(c) == std::string_view::npos) {
      return;
    }
  }
}

// A Class constant's name: an internal name, or an array's descriptor ("[Lapp/Item;").
void AddClassConstant(std::string_view name, std::vector<std::string>& classes) {
  if (!name.empty() && name[0] == '[') {
    AddDescriptorClasses(name, classes);
  } else if (std::optional<std::string> binary = BinaryName(name)) {
    classes.push_back(std::move(*binary));
  }
}

// The types of the annotations of a RuntimeVisibleAnnotations attribute (`parameters`: of a
// RuntimeVisibleParameterAnnotations one, a list of them per parameter), added to `types`; the
// annotations nested in their values are not counted. False when the attribute is not one.
bool SkipElementValue(Reader& in, int depth);

bool SkipAnnotation(Reader& in, int depth, std::uint16_t* type) {
  const std::uint16_t index = in.U2();
  if (type) *type = index;
  const std::uint16_t pairs = in.U2();
  for (std::uint16_t i = 0; i < pairs && in.ok(); ++i) {
    in.U2();  // the element's name
    if (!SkipElementValue(in, depth + 1)) return false;
  }
  return in.ok();
}

bool SkipElementValue(Reader& in, int depth) {
  if (depth > 32) return false;
  const char tag = static_cast<char>(in.U1());
  switch (tag) {
    case 'B':
    case 'C':
    case 'D':
    case 'F':
    case 'I':
    case 'J':
    case 'S':
    case 'Z':
    case 's':
    case 'c':
      in.U2();
      return in.ok();
    case 'e':
      in.U2();
      in.U2();
      return in.ok();
    case '@':
      return SkipAnnotation(in, depth, nullptr);
    case '[': {
      const std::uint16_t count = in.U2();
      for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
        if (!SkipElementValue(in, depth + 1)) return false;
      }
      return in.ok();
    }
    default:
      return false;
  }
}

bool ReadAnnotationTypes(std::string_view bytes, bool parameters, const Parsed& parsed,
                         std::vector<std::string>& types) {
  Reader in(bytes);
  const unsigned lists = parameters ? in.U1() : 1;
  for (unsigned list = 0; list < lists && in.ok(); ++list) {
    const std::uint16_t count = in.U2();
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
      std::uint16_t type = 0;
      if (!SkipAnnotation(in, 0, &type)) return false;
      if (const std::optional<std::string_view> text = parsed.Utf8(type)) {
        AddDescriptorClasses(*text, types);
      }
    }
  }
  return in.ok();
}

// Reads the signatures and descriptors of a constant pool's Utf8s (JVMS 4.7.9.1, 4.3), which may
// name classes: generic signatures, the field descriptors that name an annotation's type or an
// enum or class of its values, method descriptors. A parse over `text` from `at`, collecting the
// classes in `classes`; false when the text is not one (its classes are then not taken).
class SignatureReader {
 public:
  SignatureReader(std::string_view text, std::vector<std::string>& classes)
      : text_(text), classes_(classes) {}

  // The whole text as a sequence of formal type parameters, parentheses, '^' and types: a class
  // signature, a method signature or descriptor, or a field type.
  bool ReadAll() {
    if (Peek() == '<' && !FormalParameters()) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '(' || c == ')' || c == '^') {
        ++at_;
      } else if (!Type(0)) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 32;

  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // An identifier up to one of `stops`; false when it is empty or the text ends first.
  bool Identifier(std::string_view stops, std::string_view& name) {
    const std::size_t end = text_.find_first_of(stops, at_);
    if (end == std::string_view::npos || end == at_) return false;
    name = text_.substr(at_, end - at_);
    if (name.find_first_of("/.;[<>:") != std::string_view::npos && stops != ";<.") return false;
    at_ = end;
    return true;
  }

  bool FormalParameters() {
    ++at_;  // '<'
    while (Peek() != '>') {
      std::string_view name;
      if (!Identifier(":", name)) return false;
      while (Peek() == ':') {
        ++at_;
        const char c = Peek();
        if ((c == 'L' || c == '[' || c == 'T') && !Type(1)) return false;
      }
    }
    ++at_;
    return true;
  }

  bool Type(int depth) {
    if (depth > kMaxDepth) return false;
    const char c = Peek();
    if (c != '\0' && std::string_view("BCDFIJSZV").find(c) != std::string_view::npos) {
      ++at_;
      return true;
    }
    if (c == '[') {
      ++at_;
      return Type(depth + 1);
    }
    std::string_view name;
    if (c == 'T') {
      ++at_;
      if (!Identifier(";", name)) return false;
      ++at_;
      return true;
    }
    if (c != 'L') return false;
    ++at_;
    if (!Identifier(";<.", name)) return false;
    std::optional<std::string> binary = BinaryName(name);
    if (!binary) return false;
    std::string outer = *binary;
    classes_.push_back(std::move(*binary));
    for (;;) {
      const char next = Peek();
      if (next == ';') {
        ++at_;
        return true;
      }
      if (next == '<') {
        ++at_;
        while (Peek() != '>') {
          const char argument = Peek();
          if (argument == '*') {
            ++at_;
            continue;
          }
          if (argument == '+' || argument == '-') ++at_;
          if (!Type(depth + 1)) return false;
        }
        ++at_;
      } else if (next == '.') {  // an inner class of a parameterized outer one
        ++at_;
        std::string_view inner;
        if (!Identifier(";<.", inner) || inner.find('/') != std::string_view::npos) return false;
        // Decoded and judged as the outer name is: modified UTF-8, a binary name.
        const std::optional<std::string> inner_name = BinaryName(inner);
        if (!inner_name) return false;
        outer.append("$").append(*inner_name);
        classes_.push_back(outer);
      } else {
        return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::string>& classes_;
};

// The package names of the Package constants at the `count` indexes that `in` reads.
bool ReadPackages(Reader& in, std::uint16_t count, const Parsed& parsed,
                  std::vector<std::string>* names) {
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> internal = parsed.NameOf(in.U2(), kPackage);
    if (!in.ok() || !internal) return false;
    std::optional<std::string> name = BinaryName(*internal);
    if (!name) return false;
    if (names) names->push_back(std::move(*name));
  }
  return true;
}

bool ReadModuleNames(Reader& in, std::uint16_t count, const Parsed& parsed,
                     std::vector<std::string>* names) {
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> name = parsed.NameOf(in.U2(), kModule);
    if (!name || !in.ok()) return false;
    if (names == nullptr) continue;
    std::optional<std::string> decoded = Decode(*name);
    if (!decoded) return false;
    names->push_back(std::move(*decoded));
  }
  return true;
}

std::optional<std::string> ClassName(std::uint16_t index, const Parsed& parsed) {
  const std::optional<std::string_view> internal = parsed.NameOf(index, kClass);
  return internal ? BinaryName(*internal) : std::nullopt;
}

bool ReadClassNames(Reader& in, std::uint16_t count, const Parsed& parsed,
                    std::vector<std::string>* names) {
  for (std::uint16_t i = 0; i < count; ++i) {
    std::optional<std::string> name = ClassName(in.U2(), parsed);
    if (!in.ok() || !name) return false;
    if (names) names->push_back(std::move(*name));
  }
  return true;
}

// The Module attribute (4.7.25).
bool ReadModuleAttribute(std::string_view bytes, const Parsed& parsed, ModuleDescriptor& module) {
  Reader in(bytes);
  const std::optional<std::string_view> name = parsed.NameOf(in.U2(), kModule);
  if (!name) return false;
  std::optional<std::string> decoded = Decode(*name);
  if (!decoded || decoded->empty()) return false;
  module.name = std::move(*decoded);
  in.U2();  // flags (an open module opens its packages to reflection, which the check leaves out)
  in.U2();  // version

  const std::uint16_t requires_count = in.U2();
  for (std::uint16_t i = 0; i < requires_count && in.ok(); ++i) {
    const std::optional<std::string_view> required = parsed.NameOf(in.U2(), kModule);
    const std::uint16_t flags = in.U2();
    in.U2();  // version
    std::optional<std::string> decoded_required = required ? Decode(*required) : std::nullopt;
    if (!decoded_required) return false;
    if (flags & kAccStaticPhase) module.required_static.push_back(*decoded_required);
    if (flags & kAccTransitive) module.required_transitive.push_back(*decoded_required);
    module.required.push_back(std::move(*decoded_required));
  }
  for (int table = 0; table < 2 && in.ok(); ++table) {  // exports, then opens
    const std::uint16_t count = in.U2();
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
      std::vector<std::string> package;
      if (!ReadPackages(in, 1, parsed, &package)) return false;
      in.U2();  // flags
      const std::uint16_t targets = in.U2();
      std::vector<std::string> names;
      if (!ReadModuleNames(in, targets, parsed, table == 0 ? &names : nullptr)) return false;
      if (table == 0 && targets == 0) module.exports.push_back(std::move(package[0]));
      if (table == 0 && targets != 0) {
        module.exports_to.emplace_back(std::move(package[0]), std::move(names));
      }
    }
  }
  if (!ReadClassNames(in, in.U2(), parsed, &module.uses)) return false;
  const std::uint16_t provides = in.U2();
  for (std::uint16_t i = 0; i < provides && in.ok(); ++i) {
    if (!ReadClassNames(in, 1, parsed, &module.provides)) return false;
    if (!ReadClassNames(in, in.U2(), parsed, nullptr)) return false;
  }
  return in.ok();
}

// Java's reserved words and literals, which no segment of a module or package name may be.
constexpr std::string_view kKeywords[] = {
    "_",       "abstract",  "assert",       "boolean",  "break",      "byte",    "case",
    "catch",   "char",      "class",        "const",    "continue",   "default", "do",
    "double",  "else",      "enum",         "extends",  "false",      "final",   "finally",
    "float",   "for",       "goto",         "if",       "implements", "import",  "instanceof",
    "int",     "interface", "long",         "native",   "new",        "null",    "package",
    "private", "protected", "public",       "return",   "short",      "static",  "strictfp",
    "super",   "switch",    "synchronized", "this",     "throw",      "throws",  "transient",
    "true",    "try",       "void",         "volatile", "while"};

bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A Java identifier as far as the check needs to know: no digit first, letters, digits, _ and $
// (and any character beyond ASCII, which Java allows where it is a letter), not a keyword.
bool IsJavaIdentifier(std::string_view word) {
  if (word.empty() || (word[0] >= '0' && word[0] <= '9')) return false;
  for (const char c : word) {
    if (!IsAsciiAlphanumeric(c) && c != '_' && c != '$' && static_cast<unsigned char>(c) < 0x80) {
      return false;
    }
  }
  return !IsJavaKeyword(word);
}

}  // namespace

bool IsJavaKeyword(std::string_view word) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

bool IsBinaryName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.find_first_of(std::string_view(";[/\0", 4)) == std::string_view::npos;
}

bool IsQualifiedName(std::string_view name) {
  if (!IsBinaryName(name)) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    if (!IsJavaIdentifier(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string_view PackageOf(std::string_view class_name) {
  const std::size_t dot = class_name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : class_name.substr(0, dot);
}

std::optional<ClassFile> ReadClassFile(std::string_view bytes, ClassNames names) {
  const std::optional<Parsed> parsed = Parse(bytes, false);
  if (!parsed) return std::nullopt;
  ClassFile file;
  std::optional<std::string> name = ClassName(parsed->this_class, *parsed);
  if (!name) return std::nullopt;
  file.name = std::move(*name);
  file.major_version = parsed->major_version;
  if (parsed->super_class != 0) {
    std::optional<std::string> super_name = ClassName(parsed->super_class, *parsed);
    if (!super_name) return std::nullopt;
    file.super_name = std::move(*super_name);
  }

  std::vector<std::string>& references = file.references;
  for (std::size_t i = 1; i < parsed->pool.size(); ++i) {
    const Constant& constant = parsed->pool[i];
    if (constant.tag == kClass && i != parsed->this_class) {
      if (const std::optional<std::string_view> text = parsed->Utf8(constant.first)) {
        AddClassConstant(*text, references);
      }
    } else if (constant.tag == kNameAndType || constant.tag == kMethodType) {
      const std::uint16_t index = constant.tag == kNameAndType ? constant.second : constant.first;
      if (const std::optional<std::string_view> text = parsed->Utf8(index)) {
        AddDescriptorClasses(*text, references);
      }
    }
  }
  for (const Parsed::Member& member : parsed->members) {
    if (const std::optional<std::string_view> text = parsed->Utf8(member.descriptor)) {
      AddDescriptorClasses(*text, references);
    }
  }
  std::sort(references.begin(), references.end());
  references.erase(std::unique(references.begin(), references.end()), references.end());
  references.erase(std::remove(references.begin(), references.end(), file.name), references.end());
  if (names == ClassNames::kAll) {
    std::vector<Parsed::Attribute> attributes = parsed->member_attributes;
    for (const Parsed::Attribute& attribute : parsed->attributes) {
      if (IsKeptMemberAttribute(parsed->pool[attribute.name].text)) {
        attributes.push_back(attribute);
      }
    }
    std::vector<std::string> types;
    for (const Parsed::Attribute& attribute : attributes) {
      const std::string_view kind = parsed->pool[attribute.name].text;
      if (kind == "Signature") {
        // A signature that cannot be read names nothing (Java reads it only for reflection).
        Reader in(attribute.bytes);
        const std::optional<std::string_view> text = parsed->Utf8(in.U2());
        std::vector<std::string> classes;
        if (in.ok() && text && SignatureReader(*text, classes).ReadAll()) {
          types.insert(types.end(), classes.begin(), classes.end());
        }
        continue;
      }
      // Java loads a class whose annotations are damaged (reflection fails on them later): the
      // types read before the damage count.
      ReadAnnotationTypes(attribute.bytes, kind == "RuntimeVisibleParameterAnnotations", *parsed,
                          types);
    }
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    for (std::string& type : types) {
      if (type != file.name && !std::binary_search(references.begin(), references.end(), type)) {
        file.annotations.push_back(std::move(type));
      }
    }
    // Every Utf8 but the text of a string constant, read as a signature or a descriptor: those
    // of Signature attributes and annotations are the pool's Utf8s that name classes outside
    // Class, NameAndType and MethodType constants.
    std::vector<bool> string_text(parsed->pool.size(), false);
    for (const Constant& constant : parsed->pool) {
      if (constant.tag == kString && constant.first < string_text.size()) {
        string_text[constant.first] = true;
      }
    }
    std::vector<std::string> found;
    for (std::size_t i = 1; i < parsed->pool.size(); ++i) {
      const Constant& constant = parsed->pool[i];
      if (constant.tag != kUtf8 || string_text[i]) continue;
      const std::string_view text = constant.text;
      if (text.find(';') == std::string_view::npos) continue;  // names no class
      std::vector<std::string> classes;
      if (SignatureReader(text, classes).ReadAll()) {
        found.insert(found.end(), classes.begin(), classes.end());
      }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (std::string& named : found) {
      if (named != file.name && !std::binary_search(references.begin(), references.end(), named) &&
          !std::binary_search(file.annotations.begin(), file.annotations.end(), named)) {
        file.mentioned.push_back(std::move(named));
      }
    }
  }
  return file;
}

std::optional<ModuleDescriptor> ReadModuleInfo(std::string_view bytes) {
  const std::optional<Parsed> parsed = Parse(bytes, true);
  if (!parsed) return std::nullopt;
  ModuleDescriptor module;
  bool found = false;
  for (const Parsed::Attribute& attribute : parsed->attributes) {
    const std::optional<std::string_view> name = parsed->Utf8(attribute.name);
    if (!name) continue;
    if (*name == "Module") {
      if (found || !ReadModuleAttribute(attribute.bytes, *parsed, module)) return std::nullopt;
      found = true;
    } else if (*name == "ModulePackages") {
      Reader in(attribute.bytes);
      module.packages.clear();
      if (!ReadPackages(in, in.U2(), *parsed, &module.packages) || !in.ok()) {
        return std::nullopt;
      }
    } else if (*name == "ModuleMainClass") {
      Reader in(attribute.bytes);
      // Java refuses a module whose main class attribute names no class.
      if (!ClassName(in.U2(), *parsed) || !in.ok()) return std::nullopt;
    }
  }
  if (!found) return std::nullopt;
  return module;
}

}  // namespace launcher::check
