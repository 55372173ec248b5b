#!/usr/bin/env bash
# launcher-pack on a class-path application (--input of plain JARs, --main-jar): it runs from its
# packed directory as it runs from its class path, `java -cp`, printing the same, although each of
# its JARs holds something that Java refuses or does otherwise in a module:
#   - app.jar, the main JAR (Main-Class, a Class-Path of two JARs): a class of the unnamed package,
#     a resource that split-1.0.jar has as well (the class path's first wins), META-INF/services
#     files naming a provider of another JAR and one that no JAR holds;
#   - split-1.0.jar: classes and a resource in app.jar's package app;
#   - native.jar: a file name that gives no module name (native is a keyword);
#   - modular.jar: a module-info.class that exports m.api only, while app uses m.internal too;
#   - shadow.jar: its own javax.xml.XMLConstants, which the runtime's shadows on the class path;
#   - optional.jar: refers to a class that no JAR holds (an optional feature), which is a warning;
#   - the application reads a private field of java.lang by reflection, opened by
#     --java-options --add-opens=java.base/java.lang=ALL-UNNAMED.
# Then a named module that requires a plain JAR (an automatic module, which jlink cannot link)
# packs, started with --module MODULE/CLASS: it stays out of the runtime, beside the JAR in
# modules/. And a JAR as --input, --main-jar without --input, a main JAR without Main-Class, and
# --module MODULE without a class are refused with what to give instead.
# usage: pack_class_path.sh LAUNCHER_PACK JDK OPENJFX_LIB OPENJFX_JNI SOURCE_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pack=$1 jdk=$2 openjfx=$3 jni=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"/{app,split,native,modular/m/api,modular/m/internal,shadow/javax/xml,optional/o,missing/gone,lib} \
  "$work/in/lib" "$work/out" "$work/classes"/{app,split,native,modular,shadow,optional,missing,lib}

cat >"$src/app/Main.java" <<'JAVA'
package app;
import java.util.ServiceLoader;
public class Main {
  public static void main(String[] args) throws Exception {
    System.out.println("helper: " + Helper.name());
    System.out.println("which: " + text("/app/which.txt"));
    System.out.println("split resource: " + text("/app/data.txt"));
    System.out.println("unnamed: " + Class.forName("Top").getSimpleName());
    System.out.println("keyword: " + keyword.K.value());
    System.out.println("api: " + m.api.Api.value() + ", internal: " + m.internal.Hidden.value());
    System.out.println("xml: " + javax.xml.XMLConstants.XML_NS_PREFIX);
    for (Greeter greeter : ServiceLoader.load(Greeter.class)) {
      System.out.println("service: " + greeter.greet());
    }
    java.lang.reflect.Field value = String.class.getDeclaredField("value");
    value.setAccessible(true);
    System.out.println("opened: " + ((byte[]) value.get("ab")).length);
    System.out.println("optional: " + o.Optional.present());
  }
  static String text(String name) throws Exception {
    try (var in = Main.class.getResourceAsStream(name)) {
      return in == null ? "none" : new String(in.readAllBytes()).trim();
    }
  }
}
JAVA
printf 'package app;\npublic interface Greeter { String greet(); }\n' >"$src/app/Greeter.java"
printf 'public class Top {}\n' >"$src/app/Top.java"
printf 'package app;\npublic class Helper { public static String name() { return "split"; } }\n' \
  >"$src/split/Helper.java"
printf 'package lib;\npublic class Hello implements app.Greeter { public String greet() { return "hello"; } }\n' \
  >"$src/lib/Hello.java"
printf 'package keyword;\npublic class K { public static String value() { return "k"; } }\n' \
  >"$src/native/K.java"
printf 'module modular { exports m.api; }\n' >"$src/modular/module-info.java"
printf 'package m.api;\npublic class Api { public static String value() { return "api"; } }\n' \
  >"$src/modular/m/api/Api.java"
printf 'package m.internal;\npublic class Hidden { public static String value() { return "hidden"; } }\n' \
  >"$src/modular/m/internal/Hidden.java"
printf 'package javax.xml;\npublic class XMLConstants { public static final String XML_NS_PREFIX = "shadow"; }\n' \
  >"$src/shadow/javax/xml/XMLConstants.java"
printf 'package gone;\npublic class Gone { public static String value() { return "gone"; } }\n' \
  >"$src/missing/gone/Gone.java"
cat >"$src/optional/o/Optional.java" <<'JAVA'
package o;
public class Optional {
  public static boolean present() {
    try { return gone.Gone.value() != null; } catch (NoClassDefFoundError e) { return false; }
  }
}
JAVA

javac=("$jdk/bin/javac" -nowarn)
"${javac[@]}" -d "$work/classes/modular" "$src/modular/module-info.java" "$src/modular/m/api/Api.java" \
  "$src/modular/m/internal/Hidden.java"
"${javac[@]}" --patch-module java.xml="$src/shadow" -d "$work/classes/shadow" \
  "$src/shadow/javax/xml/XMLConstants.java"
"${javac[@]}" -d "$work/classes/missing" "$src/missing/gone/Gone.java"
"${javac[@]}" -cp "$work/classes/missing" -d "$work/classes/optional" "$src/optional/o/Optional.java"
"${javac[@]}" -d "$work/classes/native" "$src/native/K.java"
"${javac[@]}" -cp "$work/classes/modular:$work/classes/native:$work/classes/optional" \
  -d "$work/classes/app" "$src/app/Main.java" "$src/app/Greeter.java" "$src/app/Top.java" \
  "$src/split/Helper.java"
"${javac[@]}" -cp "$work/classes/app" -d "$work/classes/lib" "$src/lib/Hello.java"
mv "$work/classes/app/app/Helper.class" "$work/classes/split/"
mkdir -p "$work/classes/split/app" && mv "$work/classes/split/Helper.class" "$work/classes/split/app/"
mkdir -p "$work/classes/app/META-INF/services"
printf 'lib.Hello\n' >"$work/classes/app/META-INF/services/app.Greeter"
# A provider that no JAR holds, of a service that the application never loads (Java refuses to
# start with a module that names it).
printf 'nowhere.Provider\n' >"$work/classes/app/META-INF/services/app.Unused"
echo first >"$work/classes/app/app/which.txt"
echo second >"$work/classes/split/app/which.txt"
echo data >"$work/classes/split/app/data.txt"
printf 'Main-Class: app.Main\nClass-Path: lib/split-1.0.jar lib/native.jar\n' >"$work/manifest"

jar=("$jdk/bin/jar")
"${jar[@]}" cfm "$work/in/app.jar" "$work/manifest" -C "$work/classes/app" .
"${jar[@]}" cf "$work/in/lib/split-1.0.jar" -C "$work/classes/split" .
"${jar[@]}" cf "$work/in/lib/native.jar" -C "$work/classes/native" .
"${jar[@]}" cf "$work/in/lib/modular.jar" -C "$work/classes/modular" .
"${jar[@]}" cf "$work/in/lib/shadow.jar" -C "$work/classes/shadow" .
"${jar[@]}" cf "$work/in/lib/optional.jar" -C "$work/classes/optional" .
"${jar[@]}" cf "$work/in/lib/hello.jar" -C "$work/classes/lib" .

opens=--add-opens=java.base/java.lang=ALL-UNNAMED
# As the class path runs it: the main JAR, its Class-Path, then the other JARs.
expected=$(cd "$work/in" && "$jdk/bin/java" "$opens" -cp \
  app.jar:lib/split-1.0.jar:lib/native.jar:lib/hello.jar:lib/modular.jar:lib/optional.jar:lib/shadow.jar \
  app.Main 2>&1) || fail "the application does not run from its class path: $expected"
[[ $expected == *"which: first"*"split resource: data"*"xml: xml"*"service: hello"*"opened: 2"*"optional: false" ]] ||
  fail "the application's class-path run printed: $expected"

out=$("$pack" --jdk "$jdk" --javafx-modules "$openjfx" --javafx-natives "$jni" --name "Class path" \
        --input "$work/in" --main-jar app.jar --java-options "$opens" --dest "$work/out" 2>&1) ||
  fail "the class-path application's pack failed: $out"
for said in "merged into the module app" "module-info.class is left out" "javax.xml (java.xml)" \
            "Top.class" "nowhere.Provider" "warning: classes that no module" \
            "gone.Gone (used by o.Optional)"; do
  grep -qF "$said" <<<"$out" || fail "the pack does not say \"$said\": $out"
done
app=$work/out/class-path
[[ $(sed -n 4p "$app/init.ini") == app.Main ]] || fail "line 4 is not Main-Class: $(cat "$app/init.ini")"
[[ -f $app/Top.class && ! -e $app/app.jar && ! -e $app/lib ]] ||
  fail "the application directory: $(find "$app" -maxdepth 2 | head -40)"
ran=$(cd "$app" && env -i PATH=/usr/bin:/bin ./launcher 2>&1) || fail "the packed application: $ran"
[[ $ran == "$expected" ]] ||
  fail "the packed application printed"$'\n'"$ran"$'\n'"where its class path printed"$'\n'"$expected"
check=$(cd "$app" && ./launcher-check 2>&1) || fail "launcher-check: $check"
# The classes of the runtime's image, to which the start-up archive's class list is kept, as
# launcher-pack-jars reads them from the image's index: those that jimage lists; a file that is
# no image is refused with its name.
jars_tool=$(dirname "$pack")/launcher-pack-jars
read_classes=$("$jars_tool" --image-classes "$app/runtime/lib/modules") ||
  fail "launcher-pack-jars --image-classes: $read_classes"
read_classes=$(sed -n 's/^class\t//p' <<<"$read_classes" | LC_ALL=C sort)
listed_classes=$("$jdk/bin/jimage" list "$app/runtime/lib/modules" |
                   awk 'NF == 1 && /\// && sub(/\.class$/, "", $1) { print $1 }' | LC_ALL=C sort)
for class in java/lang/Object javax/xml/XMLConstants; do
  grep -qx "$class" <<<"$read_classes" || fail "launcher-pack-jars --image-classes lists no $class"
done
[[ $read_classes == "$listed_classes" ]] ||
  fail "launcher-pack-jars --image-classes and jimage list differ:"$'\n'"$(diff <(echo "$read_classes") \
         <(echo "$listed_classes") | head -20)"
said=$("$jars_tool" --image-classes "$app/init.ini" 2>&1) && fail "init.ini was read as an image"
[[ $said == *"$app/init.ini: not a module image"* ]] || fail "launcher-pack-jars said: $said"

# A named module that requires a plain JAR, and the JDK's java.sql.
mkdir -p "$src/ui/ui" "$src/plainlib/plain" "$work/classes/ui" "$work/classes/plainlib" "$work/ui-modules"
printf 'package plain;\npublic class Lib { public static String value() { return "plain"; } }\n' \
  >"$src/plainlib/plain/Lib.java"
printf 'module ui { requires plainlib; requires java.sql; }\n' >"$src/ui/module-info.java"
printf 'package ui;\npublic class Main { public static void main(String[] a) { System.out.println(plain.Lib.value() + " " + java.sql.Types.INTEGER); } }\n' \
  >"$src/ui/ui/Main.java"
"${javac[@]}" -d "$work/classes/plainlib" "$src/plainlib/plain/Lib.java"
"${jar[@]}" cf "$work/ui-modules/plainlib.jar" -C "$work/classes/plainlib" .
"${javac[@]}" --module-path "$work/ui-modules" -d "$work/classes/ui" "$src/ui/module-info.java" \
  "$src/ui/ui/Main.java"
"${jar[@]}" cf "$work/ui-modules/ui.jar" -C "$work/classes/ui" .
out=$("$pack" --jdk "$jdk" --javafx-modules "$openjfx" --javafx-natives "$jni" --name "Named UI" \
        --module-path "$work/ui-modules" --module ui/ui.Main --dest "$work/out" 2>&1) ||
  fail "a named module that requires a plain JAR: the pack failed: $out"
grep -qF "module ui requires the automatic module plainlib" <<<"$out" ||
  fail "the pack does not say why ui stays out of the runtime: $out"
ran=$(cd "$work/out/named-ui" && env -i PATH=/usr/bin:/bin ./launcher 2>&1) ||
  fail "the packed named module: $ran"
[[ $ran == "plain 4" ]] || fail "the packed named module printed: $ran"

# What a user of the JDK's packager may type, and what is refused with what to give instead.
refused() {  # TEXT ARGUMENT...
  local said status=0 text=$1
  shift
  said=$("$pack" --jdk "$jdk" --javafx-modules "$openjfx" --name Refused --dest "$work/out" "$@" 2>&1) ||
    status=$?
  ((status != 0)) || fail "not refused: $*"
  grep -qF -- "$text" <<<"$said" || fail "$*: the message does not say \"$text\": $said"
  [[ $said != *"	at "* ]] || fail "$*: a Java stack trace: $said"
}
refused "--input $work/in --main-jar app.jar" --input "$work/in/app.jar"
refused "give the directory that holds it as --input" --main-jar app.jar
refused "--module MODULE/CLASS" --module app --input "$work/in"
refused "no such file in --input" --input "$work/in" --main-jar nothing.jar
cp "$work/in/lib/native.jar" "$work/nomain.jar"
mkdir "$work/nomain" && cp "$work/nomain.jar" "$work/nomain/"
refused "names no Main-Class: give the main class with --main-class" --input "$work/nomain" \
  --main-jar nomain.jar
echo "pack_class_path: passed"
