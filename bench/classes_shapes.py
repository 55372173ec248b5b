#!/usr/bin/env python3
"""Makes the hostile shapes of application that bench/classes.sh times launcher-check's reading on.

  classes_shapes.py DIRECTORY

Below DIRECTORY:
  wide/     four JARs (w1.jar .. w4.jar) of 250,000 packages each, one class in each package, and
            wide/app/app/Main.class, whose constant pool names 32,000 classes of those packages;
  empty/    4,096 empty JARs (e0.jar ..), which the module path names 1,024 times;
  others/   a directory of modules that holds 5,000 files that are no modules, and one JAR;
  exploded/ an exploded module (module-info.class without its packages) of 210,000 files in
            2,100 packages.
The JARs are written stored, entry by entry, as `jar --no-compress` writes them; the class files
are put together here, byte by byte, as javac writes them (a class of Java 17).
"""

import os
import struct
import sys
import zipfile

WIDE_JARS = 4
WIDE_PACKAGES = 250_000
WIDE_REFERENCES = 32_000
EMPTY_JARS = 4_096
OTHER_FILES = 5_000
EXPLODED_PACKAGES = 2_100
EXPLODED_FILES_PER_PACKAGE = 100


def utf8(text):
    data = text.encode()
    return b"\x01" + struct.pack(">H", len(data)) + data


def class_file(name, references=(), module=None):
    """The class `name` (internal form) naming each of `references`; or, with `module`, the
    module-info.class of that module (requiring java.base alone, no ModulePackages)."""
    pool = []

    def add(entry):
        pool.append(entry)
        return len(pool)

    def class_constant(internal):
        return add(b"\x07" + struct.pack(">H", add(utf8(internal))))

    this = class_constant(name)
    if module is None:
        super_class = class_constant("java/lang/Object")
        for reference in references:
            class_constant(reference)
        attributes = b""
        access = 0x0021
    else:
        super_class = 0
        module_name = add(b"\x13" + struct.pack(">H", add(utf8(module))))
        java_base = add(b"\x13" + struct.pack(">H", add(utf8("java.base"))))
        body = struct.pack(">HHH", module_name, 0, 0)
        body += struct.pack(">HHHH", 1, java_base, 0x8000, 0)
        body += struct.pack(">HHHH", 0, 0, 0, 0)  # exports, opens, uses, provides
        attribute_name = add(utf8("Module"))
        attributes = struct.pack(">HI", attribute_name, len(body)) + body
        access = 0x8000
    out = struct.pack(">IHHH", 0xCAFEBABE, 0, 61, len(pool) + 1) + b"".join(pool)
    out += struct.pack(">HHHHHH", access, this, super_class, 0, 0, 0)
    out += struct.pack(">H", 1 if attributes else 0) + attributes
    return out


def stored_jar(path, entries):
    """A JAR of `entries` (name, bytes), stored."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as jar:
        for name, data in entries:
            jar.writestr(name, data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]

    wide = os.path.join(root, "wide")
    os.makedirs(os.path.join(wide, "app", "app"))
    for jar in range(1, WIDE_JARS + 1):
        stored_jar(
            os.path.join(wide, f"w{jar}.jar"),
            ((f"w{jar}/p{package}/C.class", b"") for package in range(WIDE_PACKAGES)),
        )
    # References spread over the four JARs' packages.
    references = [
        f"w{1 + i % WIDE_JARS}/p{i * 7 % WIDE_PACKAGES}/C" for i in range(WIDE_REFERENCES)
    ]
    with open(os.path.join(wide, "app", "app", "Main.class"), "wb") as out:
        out.write(class_file("app/Main", references))

    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    for jar in range(EMPTY_JARS):
        stored_jar(os.path.join(empty, f"e{jar}.jar"), ())

    others = os.path.join(root, "others")
    os.makedirs(others)
    for index in range(OTHER_FILES):
        open(os.path.join(others, f"notes-{index}.txt"), "wb").close()
    stored_jar(os.path.join(others, "lib.jar"), [("lib/L.class", class_file("lib/L"))])

    exploded = os.path.join(root, "exploded", "big.module")
    os.makedirs(exploded)
    with open(os.path.join(exploded, "module-info.class"), "wb") as out:
        out.write(class_file("module-info", module="big.module"))
    for package in range(EXPLODED_PACKAGES):
        directory = os.path.join(exploded, "big", f"p{package}")
        os.makedirs(directory)
        for index in range(EXPLODED_FILES_PER_PACKAGE):
            open(os.path.join(directory, f"C{index}.class"), "wb").close()


if __name__ == "__main__":
    main()
