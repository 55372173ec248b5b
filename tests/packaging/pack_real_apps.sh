#!/usr/bin/env bash
# Three desktop applications of Debian's archive, as Debian ships them (plain JARs in /usr/share,
# started by a script with a class path), packed by launcher-pack and by the JDK's packager
# (jpackage --type app-image) from the same JARs, and each started under Xvfb until it shows its
# window:
#   - PDFsam Basic (pdfsam): JavaFX, 48 JARs started with -classpath lib/*, Debian's JavaFX JARs
#     among them, packages split across JARs, modular JARs, optional features whose classes are
#     missing; its window's class is its Application subclass, not its main class;
#   - GpsPrune (gpsprune): Swing, one JAR started with -jar, a Class-Path of JARs that are not
#     installed;
#   - JFractionLab (jfractionlab): Swing, started with -jar, a Class-Path of an absolute JAR of
#     /usr/share/java and of JARs beside it that share packages, a Main-Class written with /.
# The window of each launcher-pack pack carries the class its desktop entry names
# (StartupWMClass).
# usage: pack_real_apps.sh LAUNCHER_PACK JDK OPENJFX_LIB OPENJFX_JNI SOURCE_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pack=$1 jdk=$2 openjfx=$3 jni=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packed" "$work/jpackage"

# shown DIR COMMAND...: starts COMMAND in DIR under Xvfb and waits up to 90 s for a window with a
# name; prints the window's name and its WM_CLASS, then ends the application.
shown() {
  local dir=$1
  shift
  # A named window of at least 200 x 150 pixels: not the toolkit's leader window (class Java,
  # 10 x 10) nor a splash image.
  # shellcheck disable=SC2016 # awk's program
  local frames='/^ +0x[0-9a-f]+ "[^"]+": \(/ && !/\("java" "Java"\)/ {
    if (match($0, /[0-9]+x[0-9]+\+/)) {
      split(substr($0, RSTART, RLENGTH - 1), size, "x")
      if (size[1] >= 200 && size[2] >= 150) { print $1; exit }
    }
  }'
  # shellcheck disable=SC2016 # the program run on the virtual display
  (cd "$dir" && frames=$frames timeout -k 5 120 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$@" </dev/null >app.log 2>&1 &
    app=$!
    for _ in $(seq 450); do
      sleep 0.2
      kill -0 "$app" 2>/dev/null || { echo "ended before it showed a window"; exit 1; }
      window=$(xwininfo -root -tree | awk "$frames")
      if [ -n "$window" ]; then
        xwininfo -id "$window" | sed -n "s/^xwininfo: Window id: [^ ]* //p; s/^ *-geometry //p"
        xprop -id "$window" WM_CLASS
        kill "$app"
        wait "$app" 2>/dev/null
        exit 0
      fi
    done
    echo "no window after 90 s"
    kill "$app"
    exit 1' shown "$@") || { tail -n 20 "$dir/app.log" >&2 || true; return 1; }
}

# check_app NAME ID INPUT JAVA_OPTION... -- PACK_OPTION...: packs INPUT with both tools, starts
# both, and checks the window and its class.
check_app() {
  local name=$1 id=$2 input=$3 java_options=() options=()
  shift 3
  while [[ $1 != -- ]]; do java_options+=("$1"); shift; done
  shift
  options=("$@")
  local out
  out=$("$pack" --jdk "$jdk" --javafx-modules "$openjfx" --javafx-natives "$jni" --name "$name" \
          --input "$input" "${options[@]}" --dest "$work/packed" 2>&1) ||
    fail "$name: launcher-pack failed: $out"
  local app=$work/packed/$id window class
  window=$(shown "$app" ./launcher) || fail "$name, packed by launcher-pack: $window"
  class=$(entry_value "$app/$id.desktop" StartupWMClass)
  grep -qF "WM_CLASS(STRING) = \"$class\", \"$class\"" <<<"$window" ||
    fail "$name: the window's class is not the entry's StartupWMClass $class: $window"
  echo "$name, packed by launcher-pack: $(head -n 1 <<<"$window"), class $class"

  local jpackage_options=(--type app-image --name "$id" --input "$input" --dest "$work/jpackage")
  jpackage_options+=("${options[@]}")
  local option
  for option in "${java_options[@]}"; do jpackage_options+=(--java-options "$option"); done
  out=$("$jdk/bin/jpackage" "${jpackage_options[@]}" 2>&1) || fail "$name: jpackage failed: $out"
  window=$(shown "$work/jpackage/$id" "bin/$id") || fail "$name, packed by jpackage: $window"
  echo "$name, packed by jpackage: $(head -n 1 <<<"$window")"
  rm -rf "$work/packed/$id" "$work/jpackage/$id"
}

# The JARs as Debian installs them, links resolved.
for dir in /usr/share/pdfsam/lib /usr/share/gpsprune /usr/share/jfractionlab/bin; do
  [[ -d $dir ]] || fail "$dir is missing: .ci/setup test installs pdfsam, gpsprune and jfractionlab"
done
cp -RL /usr/share/pdfsam/lib "$work/pdfsam"
mkdir "$work/gpsprune" && cp /usr/share/gpsprune/gpsprune.jar "$work/gpsprune/"
cp -RL /usr/share/jfractionlab/bin "$work/jfractionlab"

# jpackage's runtime is the JDK's, without Debian's JavaFX: the JavaFX JARs of pdfsam's class path
# find their native libraries through java.library.path.
main_jars=("$work"/pdfsam/pdfsam-basic-*.jar)
check_app "PDFsam Basic" pdfsam-basic "$work/pdfsam" "-Djava.library.path=$jni" -- \
  --main-jar "$(basename "${main_jars[0]}")" --main-class org.pdfsam.basic.App
check_app GpsPrune gpsprune "$work/gpsprune" -- --main-jar gpsprune.jar
check_app JFractionLab jfractionlab "$work/jfractionlab" -- --main-jar JFractionLab.jar
echo "pack_real_apps: passed"
