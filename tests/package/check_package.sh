#!/usr/bin/env bash
# Installs into a scratch prefix and builds the Debian package, then checks what each
# holds: the binary and the manual page in their places, the version, the dependencies
# computed from the binary, lintian's verdict, and that the packaged binary resolves its
# libraries and starts.
# usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
# The scratch directory is the tests' library's, which says where it is.
scratch=$(cd "$(dirname "$0")/../e2e" && python3 -c 'from lib.running import scratch_dir; print(scratch_dir("dunmere-package-"))')
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for program in dunmere-drives dunmere-compare; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "install put no bin/$program"
  [ -f "$scratch/prefix/share/man/man1/$program.1.gz" ] || fail "install put no man1/$program.1.gz"
done

said=$(cd "$build" && cpack -G DEB -B "$scratch/deb" 2>&1) ||
  fail "cpack failed: $said$(cat "$scratch"/deb/_CPack_Packages/*/DEB/InstallOutput.log 2>/dev/null | tail -n 20)"
deb=$(ls "$scratch"/deb/dunmere-drives_2025.02.06_*.deb) || fail "no package built: $said"

# Debian's own checks: no error and no warning (the note that lintian runs as root aside).
said=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) ||
  fail "lintian: $(grep -v 'running with root privileges' <<<"$said")"
tags=$(grep -E '^[EW]: ' <<<"$said" || true)
[ -z "$tags" ] || fail "lintian: $tags"

info=$(dpkg-deb --info "$deb")
grep -q '^ Version: 2025.02.06$' <<<"$info" || fail "version: $info"
depends=$(grep '^ Depends:' <<<"$info") || fail "no Depends: $info"
for library in libgomp1 libstdc++6 libc6; do
  grep -q "$library" <<<"$depends" || fail "$library missing from $depends"
done

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/dunmere-drives ./usr/share/man/man1/dunmere-drives.1.gz \
            ./usr/share/doc/dunmere-drives/copyright ./usr/share/doc/dunmere-drives/changelog.gz \
            ./usr/share/dunmere-drives/prometheus/dunmere-drives.rules.yml \
            ./usr/bin/dunmere-compare ./usr/share/man/man1/dunmere-compare.1.gz \
            ./usr/lib/systemd/system/dunmere-drives@.service ./usr/lib/systemd/system/dunmere-drives@.timer \
            ./usr/libexec/dunmere-drives/scheduled-run ./usr/libexec/dunmere-drives/node-run; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package: $contents"
done

dpkg-deb -x "$deb" "$scratch/unpacked"
for program in dunmere-drives dunmere-compare; do
  binary=$scratch/unpacked/usr/bin/$program
  if ldd "$binary" | grep -q 'not found'; then fail "unresolved libraries: $(ldd "$binary")"; fi
  page=$scratch/unpacked/usr/share/man/man1/$program.1.gz
  zcat "$page" | grep -q "^\.TH ${program^^} 1" || fail "the packaged manual page is not $program(1)"
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff could not read the manual page of $program: $warnings"
  [ -z "$warnings" ] || fail "the manual page of $program has roff warnings: $warnings"
done
# The packaged service runs the packaged script, and the script the packaged programs.
grep -qx 'ExecStart=/usr/libexec/dunmere-drives/scheduled-run %f %i' \
  "$scratch/unpacked/usr/lib/systemd/system/dunmere-drives@.service" || fail "the packaged service's ExecStart"
grep -qx "bindir='/usr/bin'" "$scratch/unpacked/usr/libexec/dunmere-drives/scheduled-run" ||
  fail "the packaged script does not run /usr/bin's programs"
for script in scheduled-run node-run; do
  [ -x "$scratch/unpacked/usr/libexec/dunmere-drives/$script" ] || fail "the packaged $script is not executable"
done
version=$("$scratch/unpacked/usr/bin/dunmere-compare" --version) || fail "dunmere-compare --version failed"
[ "$version" = "dunmere-compare 2025.02.06" ] || fail "dunmere-compare --version said: $version"
binary=$scratch/unpacked/usr/bin/dunmere-drives

# The packaged binary starts: its banner comes out; the run is cut short after it.
mkdir "$scratch/run"
banner=$(cd "$scratch/run" && timeout 3 taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" "$binary" </dev/null 2>&1 | head -n 3 || true)
grep -q '^Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.$' <<<"$banner" ||
  fail "the packaged binary did not start: $banner"
echo "PASS: install and Debian package"
