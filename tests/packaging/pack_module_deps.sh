#!/usr/bin/env bash
# launcher-pack-jars --module-deps, which launcher-pack asks in the place of the JDK's jdeps, against
# jdeps itself on the same classes: the modules (jdeps --print-module-deps) agree once both lists
# are closed over `requires` (as jlink closes them), and the classes that nothing holds (jdeps
# --missing-deps) are the same, by JAR and by the class that names them. The applications, each
# made into modules by launcher-pack-jars as launcher-pack makes them:
#   - a fixture of plain JARs whose classes use the runtime's modules in every place a class file
#     names a class: a method's descriptor only (java.sql), a field (java.logging), a runtime-visible
#     annotation (java.beans.JavaBean: java.desktop), a generic signature only (java.net.http),
#     the class value of an invisible annotation (java.scripting: jdeps does not count it,
#     launcher-pack-jars does, and its module is the one difference allowed), JavaFX
#     (javafx.graphics); a class of the unnamed package (java.rmi); a
#     multi-release JAR whose versioned class alone uses java.compiler (neither counts it, as
#     jdeps --multi-release base); classes that no JAR holds, named as a superclass, a method's
#     type and a runtime-visible annotation (missing for both), and as an invisible annotation
#     (missing for neither);
#   - the three applications of Debian's archive that pack_real_apps.sh packs (pdfsam, gpsprune,
#     jfractionlab), where they are installed.
# usage: pack_module_deps.sh LAUNCHER_PACK JDK OPENJFX_LIB OPENJFX_JNI SOURCE_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pack=$1 jdk=$2 openjfx=$3
jars_tool=$(dirname "$pack")/launcher-pack-jars
[[ -x $jars_tool ]] || fail "no launcher-pack-jars beside $pack"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The modules of the comma-separated list and those they require, transitively, one a line.
closure() {  # SEARCH_PATH MODULES
  "$jdk/bin/java" ${1:+--module-path "$1"} --limit-modules "$2" --list-modules |
    sed 's/[@ ].*//' | LC_ALL=C sort
}

# compare NAME EXTRA DIR: the classes of DIR/classes and the modules of DIR/modules, with JavaFX
# and those modules as the module path, as launcher-pack gives them to either tool. EXTRA: the
# modules that launcher-pack-jars may count beyond jdeps (comma-separated).
compare() {
  local name=$1 extra=$2 dir=$3 analysed=() search=$openjfx:$3/modules
  [[ -z $(find "$dir/classes" -name '*.class' -print -quit) ]] || analysed+=("$dir/classes")
  analysed+=("$dir"/modules/*.jar)
  local mine jdeps=("$jdk/bin/jdeps" --module-path "$search" --multi-release base)
  mine=$("$jars_tool" --module-deps --runtime-image "$jdk/lib/modules" --module-path "$search" \
           "${analysed[@]}") || fail "$name: launcher-pack-jars --module-deps failed: $mine"
  local modules theirs
  modules=$(sed -n 's/^module\t//p' <<<"$mine" | paste -sd, -)
  theirs=$("${jdeps[@]}" --ignore-missing-deps --print-module-deps "${analysed[@]}" 2>&1 | tail -n 1)
  [[ -n $modules && $theirs =~ ^[a-z.,]+$ ]] ||
    fail "$name: no modules: launcher-pack-jars \"$modules\", jdeps \"$theirs\""
  local ours_closed theirs_closed
  ours_closed=$(closure "$search" "$modules")
  theirs_closed=$(closure "$search" "$theirs${extra:+,$extra}")
  [[ $ours_closed == "$theirs_closed" ]] ||
    fail "$name: the modules differ once closed over requires: launcher-pack-jars $modules," \
         "jdeps $theirs${extra:+ (and $extra)}: $(diff <(echo "$ours_closed") <(echo "$theirs_closed") | grep '^[<>]' | paste -sd' ' -)"
  if [[ -n $extra ]]; then
    [[ $ours_closed != "$(closure "$search" "$theirs")" ]] ||
      fail "$name: launcher-pack-jars does not count $extra: $modules"
  fi
  local missing their_missing
  missing=$(sed -n 's/^missing\t//p' <<<"$mine" | LC_ALL=C sort)
  # shellcheck disable=SC2016 # awk's program
  their_missing=$("${jdeps[@]}" --missing-deps "${analysed[@]}" 2>&1 |
    awk '/^[^ ].* -> not found$/ { archive = $1; next }
         /^ +[^ ]+ +-> +[^ ]+ +not found$/ { print archive "\t" $1 "\t" $3 }' | LC_ALL=C sort)
  [[ $missing == "$their_missing" ]] ||
    fail "$name: the missing classes differ (< launcher-pack-jars, > jdeps):"$'\n'"$(
      diff <(echo "$missing") <(echo "$their_missing") | grep '^[<>]' | head -n 20)"
  echo "$name: $modules (jdeps: $theirs), $(grep -c . <<<"$missing" || true) missing classes as jdeps finds them"
  printf '%s\n' "$missing"
}

# made NAME [--main-jar JAR] JAR...: the JARs made into modules as launcher-pack makes them, in
# $work/NAME/modules and $work/NAME/classes.
made() {
  local name=$1
  shift
  mkdir -p "$work/$name/modules" "$work/$name/classes"
  "$jars_tool" --modules "$work/$name/modules" --classes "$work/$name/classes" \
    --runtime-image "$jdk/lib/modules" --system-modules "$openjfx" "$@" >/dev/null ||
    fail "$name: launcher-pack-jars cannot make its JARs into modules"
}

# --- The fixture.
src=$work/src classes=$work/compiled
mkdir -p "$src"/{app/app,gone/gone,versioned/v,unnamed} "$classes"/{app,gone,versioned,v11,unnamed}
cat >"$src/gone/gone/Base.java" <<'JAVA'
package gone;
public class Base {}
JAVA
printf 'package gone;\npublic class Type {}\n' >"$src/gone/gone/Type.java"
cat >"$src/gone/gone/Seen.java" <<'JAVA'
package gone;
@java.lang.annotation.Retention(java.lang.annotation.RetentionPolicy.RUNTIME)
public @interface Seen {}
JAVA
cat >"$src/gone/gone/Unseen.java" <<'JAVA'
package gone;
@java.lang.annotation.Retention(java.lang.annotation.RetentionPolicy.CLASS)
public @interface Unseen { Class<?> value(); }
JAVA
cat >"$src/app/app/Main.java" <<'JAVA'
package app;
@java.beans.JavaBean
@gone.Seen
@gone.Unseen(javax.script.ScriptEngine.class)
public class Main extends gone.Base {
  java.util.logging.Logger log;
  java.util.List<java.net.http.HttpClient> clients;
  public static void main(String[] args) { javafx.application.Application.launch(args); }
  void connect(java.sql.Connection connection) {}
  gone.Type type() { return null; }
}
JAVA
printf 'public class Top { java.rmi.Remote remote; }\n' >"$src/unnamed/Top.java"
printf 'package v;\npublic class V { public static Object get() { return null; } }\n' \
  >"$src/versioned/v/V.java"
mkdir -p "$src/v11/v"
printf 'package v;\npublic class V { public static Object get() { return javax.tools.ToolProvider.getSystemJavaCompiler(); } }\n' \
  >"$src/v11/v/V.java"
javac=("$jdk/bin/javac" -nowarn)
"${javac[@]}" -d "$classes/gone" "$src"/gone/gone/*.java
"${javac[@]}" --module-path "$openjfx" --add-modules javafx.graphics -cp "$classes/gone" \
  -d "$classes/app" "$src/app/app/Main.java"
"${javac[@]}" -d "$classes/unnamed" "$src/unnamed/Top.java"
"${javac[@]}" --release 8 -d "$classes/versioned" "$src/versioned/v/V.java"
"${javac[@]}" --release 11 -d "$classes/v11" "$src/v11/v/V.java"
mkdir -p "$work/in"
jar=("$jdk/bin/jar")
printf 'Main-Class: app.Main\n' >"$work/manifest"
"${jar[@]}" cfm "$work/in/app.jar" "$work/manifest" -C "$classes/app" . -C "$classes/unnamed" .
"${jar[@]}" cf "$work/in/versioned.jar" -C "$classes/versioned" . --release 11 -C "$classes/v11" .
made fixture --main-jar "$work/in/app.jar" "$work/in/app.jar" "$work/in/versioned.jar"
listed=$(compare fixture java.scripting "$work/fixture")
head -n 1 <<<"$listed"
for expected in java.desktop java.net.http java.rmi java.scripting java.sql javafx.graphics; do
  grep -q "^fixture: [^ ]*\b$expected\b" <<<"$listed" ||
    fail "fixture: $expected is not among the modules: $listed"
done
for expected in $'app.jar\tapp.Main\tgone.Base' $'app.jar\tapp.Main\tgone.Type' \
                $'app.jar\tapp.Main\tgone.Seen'; do
  grep -qF "$expected" <<<"$listed" || fail "fixture: not missing: $expected: $listed"
done
! grep -q 'Unseen\|compiler' <<<"$listed" || fail "fixture: counted what Java never loads: $listed"

# --- Debian's applications: left out where one is not installed, except in CI, which installs
# every tool the tests use (.ci/setup), so that a missing one is a failure there.
not_installed() {  # TEXT
  [[ -z ${LAUNCHER_CI:-} ]] || fail "$1"
  echo "$1: left out"
}
if [[ -d /usr/share/pdfsam/lib ]]; then
  cp -RL /usr/share/pdfsam/lib "$work/pdfsam-in"
  main_jars=("$work"/pdfsam-in/pdfsam-basic-*.jar)
  made pdfsam --main-jar "${main_jars[0]}" "$work"/pdfsam-in/*.jar
  listed=$(compare "PDFsam Basic" "" "$work/pdfsam")
  head -n 1 <<<"$listed"
else
  not_installed "PDFsam Basic: not installed (.ci/setup test installs pdfsam)"
fi
if [[ -f /usr/share/gpsprune/gpsprune.jar ]]; then
  made gpsprune --main-jar /usr/share/gpsprune/gpsprune.jar /usr/share/gpsprune/gpsprune.jar
  listed=$(compare GpsPrune "" "$work/gpsprune")
  head -n 1 <<<"$listed"
else
  not_installed "GpsPrune: not installed (.ci/setup test installs gpsprune)"
fi
if [[ -f /usr/share/jfractionlab/bin/JFractionLab.jar ]]; then
  cp -RL /usr/share/jfractionlab/bin "$work/jfractionlab-in"
  mapfile -t jars < <(find "$work/jfractionlab-in" -name '*.jar' | LC_ALL=C sort)
  made jfractionlab --main-jar "$work/jfractionlab-in/JFractionLab.jar" "${jars[@]}"
  listed=$(compare JFractionLab "" "$work/jfractionlab")
  head -n 1 <<<"$listed"
else
  not_installed "JFractionLab: not installed (.ci/setup test installs jfractionlab)"
fi
echo "pack_module_deps: passed"
