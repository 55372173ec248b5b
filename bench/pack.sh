#!/usr/bin/env bash
# Start-up of applications packed by launcher-pack against the same applications packed by the
# JDK's packager, jpackage: builds the launcher, launcher-check and launcher-pack as they ship (in
# build/bench), then pack_bench.py packs a hello module, the JavaFX bundle example and PDFsam
# Basic (48 plain JARs of Debian's package pdfsam) with both tools, starts them in interleaved
# pairs and reports the pack times and sizes (see pack_bench.py --help).
#
#   bench/pack.sh [--iterations N] [--fx-iterations N] [--cp-iterations N] [--pack-iterations N]
#                 [--only hello|javafx|classpath] [--keep]
#
# Needs a JDK with jlink and jpackage, Debian's openjfx, libopenjfx-jni and pdfsam, Xvfb,
# xwininfo and python3 (.ci/setup test installs them); about ten minutes.
set -euo pipefail

main() {
  local root build javac jdk
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${LAUNCHER_BENCH_BUILD:-$root/build/bench}
  for tool in cmake ninja python3 javac Xvfb; do
    command -v "$tool" >/dev/null || { echo "pack.sh: $tool is missing" >&2; exit 2; }
  done
  javac=$(readlink -f "$(command -v javac)")
  jdk=${javac%/bin/javac}
  [[ -x $jdk/bin/jpackage ]] || { echo "pack.sh: $jdk has no jpackage" >&2; exit 2; }

  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$build" --target launcher launcher-check launcher-pack-jars -j2 >/dev/null
  exec python3 "$root/bench/pack_bench.py" --source "$root" --build "$build" --jdk "$jdk" "$@"
}

main "$@"
