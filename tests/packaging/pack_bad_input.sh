#!/usr/bin/env bash
# launcher-pack with bad input: each case ends with the status it should (1 for an input that
# cannot be used, 2 for a wrong command line), says what it should, naming the input, and leaves
# nothing behind in the output directory (not even its temporary directory).
# usage: pack_bad_input.sh LAUNCHER_PACK JDK OPENJFX_LIB OPENJFX_JNI
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pack=$1 jdk=$2 openjfx=$3 jni=$4

work=$(mktemp -d)
mounted=''
finish() {
  [[ -z $mounted ]] || umount "$mounted"
  rm -rf "$work"
}
trap finish EXIT

# A tiny application: hello.Hello, which uses the module of greet.Greet, and hello.Window, which
# uses JavaFX.
mkdir -p "$work/src/greet/greet" "$work/src/hello/hello"
cat >"$work/src/greet/module-info.java" <<'EOF'
module greet { exports greet; }
EOF
cat >"$work/src/greet/greet/Greet.java" <<'EOF'
package greet;
public final class Greet { public static String text() { return "hello"; } }
EOF
cat >"$work/src/hello/hello/Hello.java" <<'EOF'
package hello;
public final class Hello { public static void main(String[] a) { System.out.println(greet.Greet.text()); } }
EOF
cat >"$work/src/hello/hello/Window.java" <<'EOF'
package hello;
public final class Window extends javafx.application.Application {
  @Override public void start(javafx.stage.Stage stage) { stage.show(); }
}
EOF
"$jdk/bin/javac" -d "$work/modules/greet" "$work/src/greet/module-info.java" \
  "$work/src/greet/greet/Greet.java"
"$jdk/bin/javac" --module-path "$work/modules:$openjfx" --add-modules greet,javafx.graphics \
  -d "$work/classes" "$work/src/hello/hello/Hello.java" "$work/src/hello/hello/Window.java"
# The same classes without the JavaFX one.
mkdir -p "$work/plain"
cp -R "$work/classes/." "$work/plain/"
rm "$work/plain/hello/Window.class"
# The classes with the JavaFX one as a JAR, and a named module that requires JavaFX.
mkdir -p "$work/fx-jars" "$work/src/fxapp/fxapp"
"$jdk/bin/jar" --create --file "$work/fx-jars/hello.jar" --main-class hello.Hello -C "$work/classes" .
cat >"$work/src/fxapp/module-info.java" <<'EOF'
module fxapp { requires javafx.graphics; }
EOF
cat >"$work/src/fxapp/fxapp/Main.java" <<'EOF'
package fxapp;
public final class Main { public static void main(String[] a) { } }
EOF
"$jdk/bin/javac" --module-path "$openjfx" -d "$work/fx-modules/fxapp" \
  "$work/src/fxapp/module-info.java" "$work/src/fxapp/fxapp/Main.java"
# A module ui.Main whose module requires the module core, which the pack is not given.
mkdir -p "$work/src/core/core" "$work/src/ui/ui"
printf 'module core { exports core; }\n' >"$work/src/core/module-info.java"
printf 'package core;\npublic final class Core { }\n' >"$work/src/core/core/Core.java"
printf 'module ui { requires core; }\n' >"$work/src/ui/module-info.java"
printf 'package ui;\npublic final class Main { public static void main(String[] a) { new core.Core(); } }\n' \
  >"$work/src/ui/ui/Main.java"
"$jdk/bin/javac" -d "$work/ui-modules/core" "$work/src/core/module-info.java" "$work/src/core/core/Core.java"
"$jdk/bin/javac" --module-path "$work/ui-modules" -d "$work/ui-only/ui" "$work/src/ui/module-info.java" \
  "$work/src/ui/ui/Main.java"

# JDKs that lack what jlink needs: one without jlink, one without its modules (jmods) whose jlink
# fails as a JDK 17's would there (a JDK 24 may link from its own image: without jmods/ the link
# is tried); and one without its release file, which names its processor.
for kind in no-jlink no-jmods no-release; do
  mkdir -p "$work/$kind/bin"
  for file in "$jdk"/*; do
    [[ $(basename "$file") == bin || ($kind == no-jmods && $(basename "$file") == jmods) ||
       ($kind == no-release && $(basename "$file") == release) ]] || ln -s "$file" "$work/$kind/"
  done
  for tool in "$jdk"/bin/*; do
    [[ ($kind == no-jlink || $kind == no-jmods) && $(basename "$tool") == jlink ]] ||
      ln -s "$tool" "$work/$kind/bin/"
  done
done
printf '#!/bin/sh\necho "Error: Module java.base not found" >&2\nexit 1\n' >"$work/no-jmods/bin/jlink"
chmod +x "$work/no-jmods/bin/jlink"
# A JDK whose tools write their names into $work/tools-started when they start.
mkdir -p "$work/recording/bin"
for file in "$jdk"/*; do
  [[ $(basename "$file") == bin ]] || ln -s "$file" "$work/recording/"
done
for tool in "$jdk"/bin/*; do
  printf '#!/bin/sh\necho %s >>"%s"\nexec "%s" "$@"\n' "$(basename "$tool")" "$work/tools-started" \
    "$tool" >"$work/recording/bin/$(basename "$tool")"
  chmod +x "$work/recording/bin/$(basename "$tool")"
done
# A PATH without dpkg-deb.
mkdir "$work/path-without-dpkg-deb"
for tool in /usr/bin/* /bin/*; do
  [[ $(basename "$tool") == dpkg-deb || -e $work/path-without-dpkg-deb/$(basename "$tool") ]] ||
    ln -s "$tool" "$work/path-without-dpkg-deb/"
done

printf 'not a picture\n' >"$work/icon.txt"
# A PNG header of 48 by 32 pixels.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x30\x00\x00\x00\x20\x08\x06\x00\x00\x00' \
  >"$work/wide.png"
mkdir -p "$work/taken/hello" "$work/empty"
echo "a file of the user's" >"$work/taken/hello/notes.txt"
: >"$work/taken/hello-file"

common=(--jdk "$jdk" --javafx-modules "$openjfx" --javafx-natives "$jni")
app=(--name hello --main-class hello.Hello --input "$work/plain" --module-path "$work/modules")
count=0
# expect STATUS PATTERN [env VARIABLE=VALUE...] -- ARGUMENT...: launcher-pack with the
# arguments (and the environment changed as env(1) changes it) ends with STATUS and says PATTERN
# (a fixed string) on standard error; its output directory (--dest, default $work/out) holds
# nothing new.
expect() {
  local status=$1 pattern=$2 environment=()
  shift 2
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  rm -rf "$work/out"
  mkdir "$work/out"
  local before actual=0 dest=$work/out argument previous=
  for argument in "$@"; do
    [[ $previous == --dest ]] && dest=$argument
    previous=$argument
  done
  before=$(ls -A "$dest" 2>&1 || true)
  (cd "$work/out" && env "${environment[@]}" "$pack" "$@") >"$work/stdout" 2>"$work/stderr" ||
    actual=$?
  ((actual == status)) ||
    { cat "$work/stdout" "$work/stderr" >&2; fail "$*: ended with $actual, not $status"; }
  grep -qF -- "$pattern" "$work/stderr" ||
    { cat "$work/stderr" >&2; fail "$*: does not say: $pattern"; }
  [[ $(ls -A "$dest" 2>&1 || true) == "$before" ]] ||
    fail "$*: left behind in $dest: $(ls -A "$dest")"
  count=$((count + 1))
}

# The command line.
expect 2 "--name is missing" -- --main-class hello.Hello --input "$work/plain"
expect 2 "--main-class is missing" -- --name hello --input "$work/plain"
expect 2 "neither --input nor --module-path" -- --name hello --main-class hello.Hello
expect 2 "unknown option: --output" -- "${app[@]}" --output x
expect 2 "--icon needs a value" -- "${app[@]}" --icon
expect 2 "--deb takes no value" -- "${app[@]}" --deb=yes

# The JDK.
expect 1 "the JDK $work/no-jlink has no bin/jlink" -- "${app[@]}" --jdk "$work/no-jlink"
expect 1 "jlink failed, and the JDK $work/no-jmods has no jmods/ (the JDK's modules), which jlink" -- \
  "${app[@]}" --jdk "$work/no-jmods"
expect 1 "--jdk $work/nowhere: no such directory" -- "${app[@]}" --jdk "$work/nowhere"
expect 1 "the JDK $work/no-release is for the processor \"\" (its release file)" -- \
  "${app[@]}" --jdk "$work/no-release"

# What is not in the application.
expect 1 "--main-class hello.Nope is not in the application: no hello/Nope.class in --input" -- \
  "${common[@]}" --name hello --main-class hello.Nope --input "$work/plain"
expect 1 "--add-modules no.such.module: no such module in the JDK, JavaFX or --module-path" -- \
  "${common[@]}" "${app[@]}" --add-modules no.such.module
expect 1 "--input $work/nowhere: no such directory" -- \
  "${common[@]}" --name hello --main-class hello.Hello --input "$work/nowhere"
expect 1 "--module-path: $work/nowhere: no such file or directory" -- \
  "${common[@]}" "${app[@]}" --module-path "$work/nowhere"
# A module that one of the application's requires, named with the module that requires it, whether
# Java resolves the modules first (JavaFX found) or jlink does.
for javafx in "$openjfx" "$work/empty"; do
  expect 1 "module core, required by ui, is on no --module-path entry: add the directory or JAR" -- \
    --jdk "$jdk" --javafx-modules "$javafx" --javafx-natives "$jni" --name ui --main-class ui.Main \
    --module-path "$work/ui-only"
done

# JavaFX asked for, or used by a class, a JAR's class or a named module, but not found: the pack
# stops before any tool of the JDK starts, with a message that names the use and --javafx-modules.
# expect_before_tools WORDS... -- ARGUMENT...: as expect (status 1, the message on where JavaFX was
# looked for), with the JDK whose tools record their start; the message says each of WORDS too,
# and none of the tools started.
expect_before_tools() {
  local words=()
  while [[ $1 != -- ]]; do words+=("$1"); shift; done
  shift
  rm -f "$work/tools-started"
  expect 1 "not found: no JavaFX modules in $work/empty (--javafx-modules; Debian's openjfx puts them in /usr/share/openjfx/lib)" \
    -- "${common[@]}" --jdk "$work/recording" --javafx-modules "$work/empty" "$@"
  local word
  for word in "${words[@]}"; do
    grep -qF -- "$word" "$work/stderr" || { cat "$work/stderr" >&2; fail "$*: does not say: $word"; }
  done
  [[ ! -e $work/tools-started ]] ||
    fail "$*: the JDK's tools started before the message: $(tr '\n' ' ' <"$work/tools-started")"
}
fx_used="the application uses JavaFX, but JavaFX was not found: no JavaFX modules in"
expect_before_tools "--add-modules javafx.controls: JavaFX was asked for but not found" -- \
  "${app[@]}" --add-modules javafx.controls
expect_before_tools "$fx_used" \
  "The first use found: hello.Window ($work/classes/hello/Window.class) uses javafx.application.Application" -- \
  --name hello --main-class hello.Window --input "$work/classes" --module-path "$work/modules"
expect_before_tools "$fx_used" \
  "The first use found: hello.Window in $work/fx-jars/hello.jar uses javafx.application.Application" -- \
  --name hello --input "$work/fx-jars" --main-jar hello.jar
expect_before_tools "$fx_used" \
  "The first use found: module fxapp ($work/fx-modules/fxapp) requires javafx.graphics" -- \
  --name fxapp --main-class fxapp.Main --module-path "$work/fx-modules"
# JavaFX's native libraries missing.
# Found only once the runtime is linked: the pack stops half-way and removes what it made.
expect 1 "JavaFX's native library libglass.so is not in $work/empty (--javafx-natives" -- \
  "${common[@]}" --name hello --main-class hello.Window --input "$work/classes" \
  --module-path "$work/modules" --javafx-natives "$work/empty"

# Names: what a desktop entry can hold is escaped (see the full pack), what no file or package
# name can be made of is refused unless one is given, what no desktop entry can hold is refused.
for bad in 'AC/DC' '100% Java' 'Café' "It's" 'say "hi"'; do
  expect 1 "--name \"$bad\": no file and package name can be made of it" -- \
    "${common[@]}" "${app[@]}" --name "$bad"
done
expect 1 "--name holds a control character, which a desktop entry cannot hold" -- \
  "${common[@]}" "${app[@]}" --name $'bell\a'
expect 1 "is not valid UTF-8" -- "${common[@]}" "${app[@]}" --name $'caf\xe9'
expect 1 "--linux-package-name \"My App\": a package name is" -- \
  "${common[@]}" "${app[@]}" --linux-package-name "My App"
expect 1 "--main-class \"hello/Hello\" is no class name" -- \
  "${common[@]}" "${app[@]}" --main-class hello/Hello
# Versions as dpkg checks them, with its words.
expect 1 "--app-version \"v1\" is no Debian version: version 'v1' has bad syntax: version number does not start with digit" -- \
  "${common[@]}" "${app[@]}" --app-version v1
expect 1 "--app-version \"1.0 beta\" is no Debian version: version '1.0 beta' has bad syntax" -- \
  "${common[@]}" "${app[@]}" --app-version "1.0 beta"
expect 1 "--training-timeout \"0\": a whole number of seconds" -- \
  "${common[@]}" "${app[@]}" --training-timeout 0
expect 1 "--install-dir \"/usr/local\": /usr/lib or /opt" -- \
  "${common[@]}" "${app[@]}" --install-dir /usr/local

# The icon.
expect 1 "--icon $work/icon.txt is not a PNG image" -- "${common[@]}" "${app[@]}" --icon "$work/icon.txt"
expect 1 "--icon $work/wide.png is 48x32 pixels: an icon is square" -- \
  "${common[@]}" "${app[@]}" --icon "$work/wide.png"
expect 1 "--icon $work/none.png: no such file" -- "${common[@]}" "${app[@]}" --icon "$work/none.png"

# Outputs in the way: a directory that no pack made, and a file; both stay as they were.
expect 1 "$work/taken/hello is in the way and is no earlier output of launcher-pack: left alone" \
  -- "${common[@]}" "${app[@]}" --dest "$work/taken"
[[ $(cat "$work/taken/hello/notes.txt") == "a file of the user's" ]] || fail "the user's file changed"
expect 1 "$work/taken/hello-file is in the way and is no earlier output of launcher-pack" -- \
  "${common[@]}" "${app[@]}" --dest "$work/taken" --linux-package-name hello-file
expect 1 "--dest $work/icon.txt/sub cannot be made: Not a directory" -- \
  "${common[@]}" "${app[@]}" --dest "$work/icon.txt/sub"
expect 1 "--dest $work/plain lies in --input $work/plain: the outputs would be copied into" -- \
  "${common[@]}" "${app[@]}" --dest "$work/plain"
# A --dest that the pack made, with the directories above it that it made, is removed again when a
# later check refuses the pack.
expect 1 "--dest $work/plain/new/out lies in --input $work/plain" -- \
  "${common[@]}" "${app[@]}" --dest "$work/plain/new/out"
[[ ! -e $work/plain/new ]] || fail "the refused pack left $work/plain/new behind"
expect 1 'SOURCE_DATE_EPOCH is not a time in seconds since 1970: "soon"' SOURCE_DATE_EPOCH=soon -- \
  "${common[@]}" "${app[@]}" --dest "$work/made/here"
[[ ! -e $work/made ]] || fail "the refused pack left $work/made behind"

# Symbolic links in --input: one to nothing, even under a name that the packer writes (it would
# write through it), loops, and a link to a directory that holds it; nothing is written where
# they lead.
mkdir "$work/outside"
for case in "init.ini>$work/outside/init.ini:holds init.ini, which launcher-pack puts" \
            "notes.txt>nowhere:notes.txt is a symbolic link to nothing (nowhere)" \
            "a>b b>a:is a loop of symbolic links" \
            "up>..:up is a symbolic link to $work, which holds it: a loop"; do
  rm -rf "$work/links"
  mkdir -p "$work/links/hello"
  cp "$work/plain/hello/Hello.class" "$work/links/hello/"
  for link in ${case%%:*}; do ln -s "${link#*>}" "$work/links/${link%%>*}"; done
  expect 1 "${case#*:}" -- "${common[@]}" --name hello --main-class hello.Hello \
    --input "$work/links" --module-path "$work/modules"
done
[[ -z $(ls -A "$work/outside") ]] || fail "a link in --input was written through: $(ls -A "$work/outside")"
# Paths that are not UTF-8, before any work.
mkdir "$work/caf"$'\xe9'
expect 1 "is not valid UTF-8, which the JDK's tools cannot name files in" -- \
  "${common[@]}" "${app[@]}" --dest "$work/caf"$'\xe9'
# A package name that makes file names too long.
expect 1 "is too long: the file names made of them would pass 255 bytes" -- \
  "${common[@]}" "${app[@]}" --linux-package-name "$(printf 'a%.0s' {1..240})"
# A full disk: the message says so and names --dest (as root, on a small tmpfs).
mkdir "$work/full"
if ((EUID == 0)) && mount -t tmpfs -o size=256k pack-bad-input "$work/full" 2>/dev/null; then
  mounted=$work/full
  expect 1 "(the file system of --dest $work/full is full)" -- "${common[@]}" "${app[@]}" --dest "$work/full"
  umount "$work/full"
  mounted=''
else
  echo "launcher-pack: no tmpfs could be mounted (not root, or refused): no case of a full disk"
fi

# The package: dpkg-deb missing, no maintainer.
expect 1 "--deb: dpkg-deb not found (Debian: dpkg)" env PATH="$work/path-without-dpkg-deb" -- \
  "${common[@]}" "${app[@]}" --deb --linux-deb-maintainer "Me <me@example.org>"
expect 1 "--deb: the package needs a maintainer" -- "${common[@]}" "${app[@]}" --deb
expect 1 "--linux-deb-maintainer \"me\": Name <address>" -- \
  "${common[@]}" "${app[@]}" --deb --linux-deb-maintainer me
expect 1 "--deb: --name holds a line break, which a package's field cannot hold" -- \
  "${common[@]}" "${app[@]}" --deb --linux-deb-maintainer "Me <me@example.org>" \
  --name $'two\nlines' --linux-package-name two-lines
# Each field of the package with a line break, which would add fields of its own to the control
# file (Essential: yes), or a carriage return.
for field in "--linux-deb-maintainer:Me <me@example.org>" --app-version:1.0 --linux-app-category:misc \
             --linux-package-name:hello --description:Hello --copyright:"2026 Me" \
             --about-url:https://example.org/; do
  for line_break in $'\n' $'\r'; do
    expect 1 "${field%%:*} holds a line break, which a package's field cannot hold" -- \
      "${common[@]}" "${app[@]}" --deb --linux-deb-maintainer "Me <me@example.org>" \
      "${field%%:*}" "${field#*:}${line_break}Essential: yes"
  done
done

# The desktop entry, judged by desktop-file-validate when it is made: the pack stops with its words.
expect 1 "the desktop entry is not valid (desktop-file-validate" -- \
  "${common[@]}" "${app[@]}" --linux-menu-group "Audio;Foo"
grep -qF '"Foo"' "$work/stderr" || { cat "$work/stderr" >&2; fail "Audio;Foo: not desktop-file-validate's words"; }

echo "launcher-pack: $count cases of bad input, each refused with its message and nothing left behind"
