#!/usr/bin/env bash
# launcher-pack on the project's own examples, and its training runs that do not happen or fail:
#   - the demo (a console program: Main on the class path, its module demo.greeting), packed with a
#     training run asked for where there is no display and no xvfb-run: the pack goes on without
#     one and says so; the program runs from its directory, its desktop entry opens a terminal
#     (it has no window), launcher-check finds no problem, and its runtime holds no JavaFX, maps
#     the plain archive without a word and starts with the Java options given;
#   - the JavaFX example (hello.HelloFx on the class path), whose training run fails (a display
#     that does not exist): the pack says so and keeps the plain archive, which the runtime maps
#     without a word; the example shows its window, and its entry's StartupWMClass is its main
#     class (a successful training run: pack_app.sh and the bundle);
#   - training runs that misbehave (train.Train, a console program run under xvfb-run): one that
#     writes into its working directory, its home and its temporary directory, none of which may
#     reach the output, the packer's home or $TMPDIR; one that starts a process leaving its session
#     and whose shutdown hook never returns, ended by its timeout, by Ctrl-C, by SIGTERM and by
#     SIGHUP: the pack ends at once (within 2 s of a signal, on a busy machine) with no process
#     and no file left;
#   - an application whose library is a plain JAR (an automatic module, which jlink cannot link)
#     in a directory whose path holds a blank: the JAR goes to modules/, its module is added, and
#     the application runs; two packs of it at once into one --dest, and one that replaces the
#     earlier output while --dest is watched.
# usage: pack_examples.sh LAUNCHER_PACK JDK OPENJFX_LIB OPENJFX_JNI SOURCE_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pack=$1 jdk=$2 openjfx=$3 jni=$4 source_dir=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(--jdk "$jdk" --javafx-modules "$openjfx" --javafx-natives "$jni")

# expect_plain_archive APP: the runtime maps its archive (-Xshare:on) without a word, and the
# archive's class list is the JDK's alone (no class of JavaFX or of the application).
expect_plain_archive() {
  local out
  out=$(cd "$1" && runtime/bin/java -Xshare:on -Xlog:cds=warning -version 2>&1) ||
    fail "$1: -Xshare:on: $out"
  grep -q '\[warning\]' <<<"$out" && fail "$1: the JVM warned: $out"
  grep -qE '^(javafx|demo|hello)/' "$1/runtime/lib/classlist" &&
    fail "$1: the class list holds classes of a training run"
  true
}

# The demo, with a training run asked for, but no display and no xvfb-run on PATH.
"$jdk/bin/javac" -d "$work/demo/modules/demo.greeting" \
  "$source_dir/examples/demo/greeting/module-info.java" \
  "$source_dir/examples/demo/greeting/demo/greeting/Greeting.java"
"$jdk/bin/javac" --module-path "$work/demo/modules" --add-modules demo.greeting \
  -d "$work/demo/classes" "$source_dir/examples/demo/app/Main.java"
mkdir "$work/bin" "$work/out"
for tool in /usr/bin/* /bin/*; do
  [[ $(basename "$tool") == xvfb-run || -e $work/bin/$(basename "$tool") ]] || ln -s "$tool" "$work/bin/"
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin" "$pack" "${common[@]}" --name "Demo" \
        --main-class Main --input "$work/demo/classes" --module-path "$work/demo/modules" \
        --training-run --java-options -Dpack.first=stored --java-options=-Dpack.second=too \
        --dest "$work/out" 2>&1) || fail "the demo's pack failed: $out"
grep -qF "no training run: there is no display and no xvfb-run (Debian: xvfb)" <<<"$out" ||
  fail "the pack does not say that there is no training run: $out"
demo=$work/out/demo
[[ $(cat "$demo/init.ini") == $'runtime\nmodules\ndemo.greeting,java.base\nMain' ]] ||
  fail "the demo's init.ini: $(cat "$demo/init.ini")"
ran=$(cd "$demo" && env -i PATH=/usr/bin:/bin ./launcher 2>&1) || fail "the demo: $ran"
[[ $ran == "Hello, launcher, from module demo.greeting!"$'\n'"Class path: $demo//" ]] ||
  fail "the demo printed: $ran"
[[ $(entry_value "$demo/demo.desktop" Terminal) == true && \
   -z $(entry_value "$demo/demo.desktop" StartupWMClass) ]] ||
  fail "the demo's entry does not open a terminal: $(cat "$demo/demo.desktop")"
desktop-file-validate "$demo/demo.desktop" || fail "the demo's entry is not valid"
grep -q 'javafx\|java.desktop' "$demo/runtime/release" && fail "the demo's runtime holds windows"
check_out=$(cd "$demo" && env -i PATH=/usr/bin:/bin ./launcher-check) ||
  fail "launcher-check found a problem in the demo: $check_out"
expect_plain_archive "$demo"
settings=$("$demo/runtime/bin/java" -XshowSettings:properties -version 2>&1)
{ grep -qx ' *pack.first = stored' <<<"$settings" && grep -qx ' *pack.second = too' <<<"$settings"; } ||
  fail "the runtime does not start with the Java options given: $settings"

# Training runs that misbehave: train.Train (on the class path) does what TRAIN_MODE says.
#   write: writes a file into its working directory, its home (user.home and HOME) and its
#          temporary directory, and ends; none of them may reach the output, the packer's home or
#          $TMPDIR;
#   hang:  starts a process that leaves its session (setsid), adds a shutdown hook that never
#          returns, tells the test it is ready (the file TRAIN_READY) and waits for ever: the run
#          is ended by the timeout, or by a signal to the packer, with everything it started.
# Each pack runs with TMPDIR and HOME of the test's own, which must stay empty; no process whose
# command line names the test's directory may be left.
mkdir -p "$work/train/src/train"
cat >"$work/train/src/train/Train.java" <<'EOF'
package train;
import java.nio.file.*;
public final class Train {
  public static void main(String[] args) throws Exception {
    if ("write".equals(System.getenv("TRAIN_MODE"))) {
      for (String dir : new String[] {".", System.getProperty("user.home"), System.getenv("HOME"),
                                      System.getProperty("java.io.tmpdir")}) {
        Files.writeString(Path.of(dir, "written-by-training"), "written");
      }
      return;
    }
    new ProcessBuilder("setsid", "sh", "-c", "sleep 600; true", System.getProperty("user.dir"))
        .inheritIO().start();
    Runtime.getRuntime().addShutdownHook(new Thread(() -> {
      while (true) { try { Thread.sleep(1000); } catch (InterruptedException e) { } }
    }));
    Files.writeString(Path.of(System.getenv("TRAIN_READY")), "ready");
    Thread.sleep(Long.MAX_VALUE);
  }
}
EOF
"$jdk/bin/javac" -d "$work/train/classes" "$work/train/src/train/Train.java"
mkdir "$work/train/home" "$work/train/tmp" "$work/train/out"
# train_pack MODE [OPTION...]: launcher-pack on train.Train in the background (pid in $packer),
# in a process group of its own with SIGINT not ignored, as an interactive shell starts a command,
# without a display.
train_pack() {
  local mode=$1
  shift
  rm -f "$work/train/ready"
  setsid env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/train/home" TMPDIR="$work/train/tmp" \
    TRAIN_MODE="$mode" TRAIN_READY="$work/train/ready" "$pack" "${common[@]}" --name train \
    --main-class train.Train --input "$work/train/classes" --training-run "$@" \
    --dest "$work/train/out" >"$work/train/log" 2>&1 &
  packer=$!
}
# expect_nothing_left WHAT: no process names the test's directory, and TMPDIR, HOME and the
# output directory hold nothing but the output.
expect_nothing_left() {
  local left
  left=$(pgrep -af -- "$work/" || true)
  [[ -z $left ]] || fail "$1: processes left: $left"
  [[ -z $(find "$work/train/tmp" "$work/train/home" -mindepth 1) ]] ||
    fail "$1: left in TMPDIR or HOME: $(ls -AR "$work/train/tmp" "$work/train/home")"
  [[ -z $(find "$work/train/out" -mindepth 1 -maxdepth 1 ! -name train) ]] ||
    fail "$1: left in the output directory: $(ls -A "$work/train/out")"
}
# With a Java option that prints at every start, which is no fault of the start-up archive.
train_pack write --java-options -verbose:gc
wait "$packer" || { cat "$work/train/log" >&2; fail "the pack of the writing training run failed"; }
grep -q "start-up archive: the JDK's default classes and .* lines of the training run" \
  "$work/train/log" || { cat "$work/train/log" >&2; fail "the writing training run failed"; }
[[ -z $(find "$work/train/out/train" -name written-by-training) ]] ||
  fail "what the training run wrote is in the output: $(find "$work/train/out" -name written-by-training)"
expect_nothing_left "the writing training run"
# Ended by its timeout: the shutdown hook that never returns ends too, with the process that left
# its session; the pack succeeds and says how the run was ended.
SECONDS=0
train_pack hang --training-timeout 3
wait "$packer" || { cat "$work/train/log" >&2; fail "the pack of the hanging training run failed"; }
((SECONDS < 120)) || fail "the pack with a training run of 3 s took $SECONDS s"
grep -qx "launcher-pack: the training run was ended after 3 s (--training-timeout 3)" \
  "$work/train/log" || { cat "$work/train/log" >&2; fail "no word of the timeout"; }
[[ -f $work/train/ready ]] || { cat "$work/train/log" >&2; fail "the hanging training run never started"; }
expect_nothing_left "the training run ended by its timeout"
# Ctrl-C (SIGINT to the packer's process group, as a terminal sends it), and SIGTERM and SIGHUP to
# the packer alone, during the training run: the pack ends at once with everything it started, and
# leaves nothing, the earlier output untouched.
for signal in INT TERM HUP; do
  train_pack hang --training-timeout 60
  for _ in $(seq 600); do
    [[ -f $work/train/ready ]] && break
    kill -0 "$packer" 2>/dev/null || break
    sleep 0.1
  done
  [[ -f $work/train/ready ]] || { cat "$work/train/log" >&2; fail "the training run never started"; }
  target=$packer
  [[ $signal == INT ]] && target=-$packer
  start=$(date +%s%N)
  kill -s "$signal" -- "$target"
  status=0
  wait "$packer" || status=$?
  took=$((($(date +%s%N) - start) / 1000000))
  ((status > 128)) || { cat "$work/train/log" >&2; fail "SIG$signal: the pack ended with $status"; }
  ((took <= 2000)) || fail "SIG$signal: the pack took $took ms to end"
  expect_nothing_left "SIG$signal during the training run"
  [[ -f $work/train/out/train/.launcher-pack ]] || fail "SIG$signal: the earlier output is gone"
done

# The JavaFX example: a training run that fails.
"$jdk/bin/javac" --module-path "$openjfx" --add-modules javafx.controls -d "$work/fx/classes" \
  "$source_dir/examples/javafx/hello/HelloFx.java"
fx=(--name "Hello FX" --main-class hello.HelloFx --input "$work/fx/classes" --training-run
    --training-timeout 60 --dest "$work/out")
out=$(DISPLAY=:nowhere "$pack" "${common[@]}" "${fx[@]}" --java-options -Dpack.fx=yes 2>&1) ||
  fail "the failed training run failed the pack: $out"
grep -qE "the training run failed \(exit status [0-9]+\); the start-up archive holds the JDK's default classes only" \
  <<<"$out" || fail "the pack does not say that the training run failed: $out"
grep -qF "Unable to open DISPLAY" <<<"$out" || fail "the pack does not show what the run wrote: $out"
hello=$work/out/hello-fx
expect_plain_archive "$hello"
settings=$("$hello/runtime/bin/java" -XshowSettings:properties -version 2>&1)
{ grep -qx ' *pack.fx = yes' <<<"$settings" && grep -qx ' *java.library.path = ' <<<"$settings"; } ||
  fail "JavaFX's runtime does not start with an empty java.library.path and the option given"
[[ $(entry_value "$hello/hello-fx.desktop" StartupWMClass) == hello.HelloFx ]] ||
  fail "StartupWMClass is not hello.HelloFx"
ran=$(cd "$hello" && env -i PATH=/usr/bin:/bin xvfb-run -a ./launcher 2>&1) || fail "HelloFx: $ran"
[[ $ran == 'HelloFx showed a window with the label "Hello from JavaFX"' ]] ||
  fail "HelloFx printed: $ran"

# A plain JAR as the application's library, in a directory whose path holds a blank (which java
# names as %20).
mkdir -p "$work/plain/src/lib" "$work/plain/src/app"
echo 'package lib; public class Lib { public static String text() { return "from a plain JAR"; } }' \
  >"$work/plain/src/lib/Lib.java"
echo 'package app; public class Main { public static void main(String[] a) { System.out.println(lib.Lib.text()); } }' \
  >"$work/plain/src/app/Main.java"
"$jdk/bin/javac" -d "$work/plain/lib" "$work/plain/src/lib/Lib.java"
mkdir "$work/plain/jar dir"
"$jdk/bin/jar" --create --file "$work/plain/jar dir/text-lib.jar" -C "$work/plain/lib" .
"$jdk/bin/javac" -cp "$work/plain/jar dir/text-lib.jar" -d "$work/plain/classes" "$work/plain/src/app/Main.java"
# Packed with the fewest options that make a package, in the C locale, into a directory whose path
# holds a letter outside ASCII and the characters that a desktop entry's Exec= quotes or escapes:
# lintian finds nothing in the package (no description given, a plain JAR in modules/, the
# runtime's native code). A link in --input that leads out of it is copied as its target.
odd=$work/out/'odd "$`\ 100% café'
mkdir "$odd"
echo "read me" >"$work/plain/outside.txt"
ln -s "$work/plain/outside.txt" "$work/plain/classes/readme.txt"
before=$(ls -A "$work/out")
out=$(LC_ALL=C "$pack" "${common[@]}" --name plain --main-class app.Main --input "$work/plain/classes" \
        --module-path "$work/plain/jar dir/text-lib.jar" --deb \
        --linux-deb-maintainer "Launcher tests <tests@example.org>" --dest "$odd" 2>&1) ||
  fail "the plain JAR's pack: $out"
grep -qF "readme.txt leads out of --input, to $work/plain/outside.txt: copied as its target" <<<"$out" ||
  fail "no word of the link that leads out of --input: $out"
[[ -f $odd/plain/readme.txt && ! -L $odd/plain/readme.txt && $(cat "$odd/plain/readme.txt") == "read me" ]] ||
  fail "the link out of --input is not copied as its target: $(ls -l "$odd/plain/readme.txt")"
[[ $(ls -A "$work/out") == "$before" ]] || fail "the pack wrote beside --dest: $(ls -A "$work/out")"
[[ $(ls "$odd/plain/modules") == text-lib.jar && \
   $(sed -n 3p "$odd/plain/init.ini") == java.base,text.lib ]] ||
  fail "the plain JAR is not in modules/ and line 3: $(ls "$odd/plain/modules"), $(cat "$odd/plain/init.ini")"
# Java names its own files in the locale's encoding: a runtime whose path holds é starts in UTF-8.
ran=$(cd "$odd/plain" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 ./launcher 2>&1) ||
  fail "the plain JAR's application: $ran"
[[ $ran == "from a plain JAR" ]] || fail "the plain JAR's application printed: $ran"
entry=$odd/plain/plain.desktop
desktop-file-validate "$entry" || fail "the entry in $odd is not valid"
# Exec= read back as freedesktop.org's desktop entry standard says: the string escapes first, then the
# quoted argument's (\", \`, \$, \\) and %%.
exec_value=$(entry_value "$entry" Exec | sed 's/\\\\/\\/g')
[[ $exec_value == \"*\" ]] || fail "Exec= is not one quoted argument: $exec_value"
exec_value=${exec_value:1:-1}
exec_value=$(sed 's/\\\([`$"\\]\)/\1/g; s/%%/%/g' <<<"$exec_value")
[[ $exec_value == "$odd/plain/launcher" ]] || fail "Exec= names $exec_value, not $odd/plain/launcher"
expect_lintian_clean "$odd/plain_1.0_amd64.deb"

# Two packs of it at once into one --dest that does not exist yet, with mv made slow (a second
# before each rename of the output), so that both would find no output before either renames its
# own: both succeed, one after the other, and neither output is put into the other.
mkdir "$work/slow"
cat >"$work/slow/mv" <<'EOF'
#!/bin/sh
case "$*" in */plain | */plain\ *) sleep 1 ;; esac
exec /bin/mv "$@"
EOF
chmod +x "$work/slow/mv"
packers=()
for copy in 1 2; do
  PATH=$work/slow:$PATH "$pack" "${common[@]}" --name plain --main-class app.Main \
    --input "$work/plain/classes" --module-path "$work/plain/jar dir/text-lib.jar" \
    --dest "$work/at once" >"$work/at-once-$copy.log" 2>&1 &
  packers+=($!)
done
{ wait "${packers[0]}" && wait "${packers[1]}"; } ||
  { cat "$work"/at-once-*.log >&2; fail "one of two packs at once failed"; }
[[ $(ls -A "$work/at once") == plain && ! -e $work/at\ once/plain/plain && -f $work/at\ once/plain/.launcher-pack ]] ||
  fail "two packs at once: $(find "$work/at once" -maxdepth 2)"

# The earlier output replaced, with mv slow as above, while a watcher looks every 20 ms whether
# --dest holds the output: the names are exchanged in one step, so that it never lacks one (two
# renames would leave it without one for a second). Where the file system cannot exchange names
# (renameat2's RENAME_EXCHANGE refused by a seccomp filter, as such a file system refuses it): two
# renames, with a note, and the watcher sees the gap. Either way the earlier output's own file goes
# with it and the new output runs.
# replace_watched [COMMAND...]: the pack again into "$work/at once", run through COMMAND; sets
# $missing to the number of looks that found no output.
replace_watched() {
  local at=$work/at\ once/plain watcher
  echo "the earlier output's own file" >"$at/earlier.txt"
  rm -f "$work/watch-stop" "$work/missing.log"
  (
    exec {pause}<> <(:)
    while [[ ! -e $work/watch-stop ]]; do
      [[ -d $at ]] || echo missing >>"$work/missing.log"
      read -r -t 0.02 -u "$pause" _ || true
    done
  ) &
  watcher=$!
  PATH=$work/slow:$PATH "$@" "$pack" "${common[@]}" --name plain --main-class app.Main \
    --input "$work/plain/classes" --module-path "$work/plain/jar dir/text-lib.jar" \
    --dest "$work/at once" >"$work/replace.log" 2>&1 ||
    { cat "$work/replace.log" >&2; fail "the pack over the earlier output ($*) failed"; }
  touch "$work/watch-stop"
  wait "$watcher"
  missing=0
  [[ ! -f $work/missing.log ]] || missing=$(wc -l <"$work/missing.log")
  [[ ! -e $at/earlier.txt && -f $at/.launcher-pack && $(ls -A "$work/at once") == plain ]] ||
    fail "the pack over the earlier output ($*): $(find "$work/at once" -maxdepth 2)"
  ran=$(cd "$at" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 ./launcher 2>&1) ||
    fail "the replacing output ($*): $ran"
  [[ $ran == "from a plain JAR" ]] || fail "the replacing output ($*) printed: $ran"
}
replace_watched
((missing == 0)) || fail "while the earlier output was replaced, --dest lacked it $missing times"
grep -q "cannot exchange" "$work/replace.log" && fail "a note of two renames: $(cat "$work/replace.log")"
if [[ -x ${LAUNCHER_DENY_SYSTEM_CALL:-} ]]; then
  replace_watched "$LAUNCHER_DENY_SYSTEM_CALL" renameat2-exchange EINVAL
  grep -qF "launcher-pack: note: the file system of --dest cannot exchange two names in one step (Invalid argument): the earlier output is replaced by two renames" \
    "$work/replace.log" || { cat "$work/replace.log" >&2; fail "no note of the two renames"; }
  ((missing > 0)) || fail "the watcher saw no gap between two renames a second apart"
else
  echo "pack examples: deny_system_call not built: the output is not replaced where names cannot be exchanged"
fi
echo "pack examples: the demo without a training run, the JavaFX example after a failed one, a" \
  "plain JAR"
