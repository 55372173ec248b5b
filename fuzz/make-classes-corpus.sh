#!/usr/bin/env bash
# Makes the committed seed inputs of the classes fuzz target (fuzz/corpus-classes) with the JDK's
# javac and jar: class files of every kind javac writes (a main method, an interface with default
# and static methods, an enum, a record, a sealed hierarchy, an annotation, nested, inner, local
# and anonymous classes, lambdas and method references, string concatenation and a switch on
# strings (invokedynamic), long and double constants, generics, a class for Java 8), a module
# descriptor with the attributes jar adds (ModulePackages, ModuleMainClass), a small modular JAR
# deflated and stored; and JARs of the module path in the parts the target reads them as (see
# ReadModuleJar in classes_fuzz.cc): a file name to derive a name from, manifests with
# Automatic-Module-Name, Main-Class and Multi-Release, service files and versioned entries.
# Usage: fuzz/make-classes-corpus.sh   (needs javac and jar on PATH; replaces the seeds)
set -euo pipefail

main() {
  local here corpus
  here=$(cd "$(dirname "$0")" && pwd)
  corpus=$here/corpus-classes
  work=$(mktemp -d)  # global: the exit trap removes it
  trap 'rm -rf "$work"' EXIT

  mkdir -p "$work/src/app" "$work/classes" "$work/unpacked"
  cat >"$work/src/module-info.java" <<'JAVA'
module app.core {
  requires java.sql;
  requires static java.desktop;
  exports app;
  uses java.sql.Driver;
  provides java.lang.Runnable with app.Main;
}
JAVA
  cat >"$work/src/app/Main.java" <<'JAVA'
package app;

public class Main implements Runnable {
  static class Inner {}

  public void run() {}

  public static void main(String[] args) {
    Runnable r = () -> System.out.println(new Inner() + java.sql.Types.class.getName());
    r.run();
  }
}
JAVA
  cat >"$work/src/app/Kinds.java" <<'JAVA'
package app;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;

interface Shape {
  double area();

  default String describe() {
    return getClass().getSimpleName() + " of " + area();
  }

  static Shape unit() {
    return new Square(1);
  }
}

record Square(double side) implements Shape {
  public double area() {
    return side * side;
  }
}

sealed interface Tree permits Leaf, Node {}

final class Leaf implements Tree {}

final class Node implements Tree {
  Tree left;
  Tree right;
}

enum Color {
  RED,
  GREEN {
    @Override
    String code() {
      return "g";
    }
  };

  String code() {
    return name().toLowerCase();
  }
}

@interface Marked {
  String value() default "x";

  Class<?>[] types() default {};
}

@Marked(types = {Shape.class})
public class Kinds<T extends Comparable<T>> {
  static final long BIG = 1L << 40;
  static final double HALF = 0.5;
  private final List<T> items = new ArrayList<>();

  class Inner {
    T first() {
      return items.get(0);
    }
  }

  static class Nested {}

  String name(String kind, int count) {
    switch (kind) {
      case "one":
        return "1";
      case "two":
        return "2";
      default:
        return kind + count + BIG + HALF;
    }
  }

  Runnable anonymous() {
    class Local implements Runnable {
      public void run() {}
    }
    return new Runnable() {
      public void run() {
        new Local().run();
      }
    };
  }

  <R> List<R> map(Function<? super T, ? extends R> f) {
    List<R> out = new ArrayList<>();
    items.forEach(item -> out.add(f.apply(item)));
    items.stream().map(String::valueOf).forEach(System.out::println);
    return out;
  }
}
JAVA
  mkdir -p "$work/src8/old" "$work/classes8"
  cat >"$work/src8/old/Legacy.java" <<'JAVA'
package old;

public class Legacy {
  public static void main(String[] args) {
    Runnable r = () -> System.out.println("legacy " + args.length);
    r.run();
  }
}
JAVA
  javac -d "$work/classes" "$work/src/module-info.java" "$work/src/app/Main.java" \
    "$work/src/app/Kinds.java"
  javac --release 8 -d "$work/classes8" "$work/src8/old/Legacy.java"
  jar --create --file "$work/app.jar" --main-class app.Main -C "$work/classes" .
  jar --create --no-compress --file "$work/stored.jar" -C "$work/classes" app/Main.class
  (cd "$work/unpacked" && jar --extract --file "$work/app.jar" module-info.class)

  mkdir -p "$corpus"
  rm -f "$corpus"/*
  cp "$work/classes/app/Main.class" "$corpus/main.class"
  cp "$work/unpacked/module-info.class" "$corpus/module-info.class"
  cp "$work/app.jar" "$corpus/app.jar"
  cp "$work/stored.jar" "$corpus/stored.jar"
  local class
  for class in "$work"/classes/app/*.class "$work/classes8/old/Legacy.class"; do
    [[ $class == */Main.class ]] && continue
    cp "$class" "$corpus/$(basename "$class")"
  done
  # JARs of the module path, in parts separated by lines "%%": file name, manifest, entries.
  printf '%s\n%%%%\n%s\n%%%%\n%s\n%%%%\n%s\n' 'my-lib_2-1.2.3' \
    'Manifest-Version: 1.0' 'org/lib/Util.class' 'org/lib/data.txt' >"$corpus/jar-derived-name"
  printf '%s\n%%%%\n%s\r\n%s\r\n %s\r\n%s\r\n\r\n%%%%\n%s\n%%%%\n%s\n%s\n%s\n' 'plugin' \
    'Manifest-Version: 1.0' 'Automatic-Module-Name: org.example.plug' 'in' \
    'Main-Class: org.example.plugin.Main' 'org/example/plugin/Main.class' \
    'META-INF/services/java.sql.Driver' '# a provider' 'org.example.plugin.Main' \
    >"$corpus/jar-manifest-services"
  printf '%s\n%%%%\n%s\n%s\n%%%%\n%s\n%%%%\n%s\n%%%%\n%s\n%%%%\n%s\n' 'multi' \
    'Manifest-Version: 1.0' 'Multi-Release: true' 'base/A.class' \
    'META-INF/versions/11/base/B.class' 'META-INF/versions/17/extra/C.class' \
    'META-INF/versions/21/late/D.class' >"$corpus/jar-multi-release"
  {
    printf '%s\n%%%%\n%s\n%%%%\n%s\n' 'app.core' 'Manifest-Version: 1.0' 'module-info.class'
    cat "$work/unpacked/module-info.class"
    printf '\n%%%%\n%s\n' 'app/Main.class'
    cat "$work/classes/app/Main.class"
  } >"$corpus/jar-module-info"
  echo "make-classes-corpus: $(find "$corpus" -type f | wc -l) seeds in $corpus"
}

main "$@"
