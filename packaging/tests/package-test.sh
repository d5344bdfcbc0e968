#!/usr/bin/env bash
# The package test: make pindrel_<version>_amd64.deb, check it with lintian, appstreamcli and
# desktop-file-validate, then install it with apt into a fresh minimal Debian 12 root made by
# mmdebstrap from the archive this machine's apt uses, and run the programs there. The package
# is packed from the --build folder when that was configured as packaging/deb-cmake-args says
# (scripts/test's main build is), otherwise built with packaging/build-deb. Exit 77 (skip) when
# a tool is missing.
#   package-test.sh --work DIR [--build DIR] [-- extra cmake arguments for packaging/build-deb]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=""
build=""
cmakeArgs=()
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --) shift; cmakeArgs=("$@"); break ;;
    *) echo "package-test: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] || { echo "package-test: --work DIR is needed" >&2; exit 2; }

for tool in dpkg-buildflags dpkg-deb lintian appstreamcli desktop-file-validate mmdebstrap; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (scripts/install-deps --test installs it)"
    exit 77
  fi
done

# The root is made as root (CI, containers) or in a user namespace otherwise.
if [ "$(id -u)" = 0 ]; then
  mode=root
elif unshare --user --map-root-user true 2>/dev/null; then
  mode=unshare
else
  echo "SKIP: not root, and no user namespaces for mmdebstrap --mode=unshare"
  exit 77
fi

# The Debian archive this machine's apt already uses: the test needs no other network.
debianMirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $3 ~ /^bookworm$/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }')
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '/^URIs:/ { u = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm" && u != "") { print u; exit } }')
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# Whether the build folder holds what packaging/build-deb would build: the same flags, prefix
# and programs (tests and bench install nothing).
debianBuild() {
  local cache=$1/CMakeCache.txt arg name line
  [ -f "$cache" ] || return 1
  local expected
  expected=$("$root/packaging/deb-cmake-args") || return 1
  mapfile -t expected <<<"$expected"
  expected+=(-DPINDREL_WITH_GUI=ON -DPINDREL_WITH_CLI=ON -DPINDREL_WITH_LIBUSB=ON)
  for arg in "${expected[@]}"; do
    name=${arg#-D}; name=${name%%=*}
    line=$(grep -m1 "^$name:" "$cache") || return 1
    [ "${line#*=}" = "${arg#*=}" ] || return 1
  done
}

mkdir -p "$work"
declare -A took
phases=()
phase() { echo; echo "== $1"; phaseName=$1; phaseStart=$SECONDS; phases+=("$1"); }
endPhase() { took[$phaseName]=$((SECONDS - phaseStart)); }

if [ -n "$build" ] && debianBuild "$build"; then
  phase "pack the build"
  echo "$build has Debian's flags: packing it"
  cmake --build "$build" --target package >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  version=$(sed -n 's/^project(pindrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  deb=$build/package/pindrel_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { echo "FAIL: packing made no $deb"; exit 1; }
else
  phase "build the package"
  [ -z "$build" ] || echo "$build is not configured as packaging/deb-cmake-args says: building the package apart"
  deb=$("$root/packaging/build-deb" "$work/build-deb" "${cmakeArgs[@]}" 2>"$work/build.log") ||
    { tail -40 "$work/build.log"; exit 1; }
fi
echo "$deb"
dpkg-deb --field "$deb" Package Version Architecture Section Depends
dpkg-deb --contents "$deb" | awk '{ print $1, $6 }'
endPhase

phase "what the package holds"
unpacked=$work/unpacked
rm -rf "$unpacked" && dpkg-deb --extract "$deb" "$unpacked"
programs=$(cd "$unpacked/usr/bin" && ls | tr '\n' ' ')
echo "programs: $programs"
[ "$programs" = "pindrel pindrel-cli " ] || { echo "FAIL: only pindrel and pindrel-cli belong in /usr/bin"; exit 1; }
for f in usr/share/doc/pindrel/copyright usr/share/doc/pindrel/changelog.gz \
  usr/share/doc/pindrel/examples/blink.hex usr/lib/udev/rules.d/70-pindrel.rules \
  usr/share/man/man1/pindrel.1.gz usr/share/man/man1/pindrel-cli.1.gz \
  usr/share/bash-completion/completions/pindrel-cli usr/share/applications/pindrel.desktop; do
  [ -f "$unpacked/$f" ] || { echo "FAIL: /$f is missing"; exit 1; }
done
grep -q 'modalias>usb:v04D8pFF0B\*<' "$unpacked"/usr/share/metainfo/*.metainfo.xml ||
  { echo "FAIL: the metainfo does not provide the bootloader's modalias"; exit 1; }
echo "files in place"
endPhase

phase "lintian"
echo "\$ lintian --info --fail-on error,warning $(basename "$deb")"
lintian --info --fail-on error,warning "$deb"
echo "lintian: no error, no warning"
endPhase

phase "validators"
for f in "$unpacked"/usr/share/metainfo/*.metainfo.xml; do
  echo "\$ appstreamcli validate --no-net ${f#"$unpacked"}"
  appstreamcli validate --no-net "$f"
done
echo "\$ desktop-file-validate /usr/share/applications/pindrel.desktop"
desktop-file-validate "$unpacked/usr/share/applications/pindrel.desktop"
echo "desktop-file-validate: no complaint"
endPhase

phase "install into a fresh Debian 12 root"
mirror=$(debianMirror)
echo "mirror: $mirror, mode: $mode"
inside=$work/inside.sh
cat >"$inside" <<'INSIDE'
set -eu
run() { echo "(root)\$ $*"; "$@"; }
run pindrel-cli --version
echo "(root)\$ pindrel-cli --simulate flash /usr/share/doc/pindrel/examples/blink.hex"
status=0
out=$(pindrel-cli --simulate flash /usr/share/doc/pindrel/examples/blink.hex 2>&1) || status=$?
echo "$out"
echo "exit code $status"
[ "$status" = 0 ] || { echo "FAIL: flash exited $status"; exit 1; }
echo "$out" | grep -qw OK || { echo "FAIL: flash did not say OK"; exit 1; }
run man -w pindrel-cli
run man -w pindrel
echo "(root)\$ bash -c: complete 'pindrel-cli fl<TAB>'"
offered=$(bash -c '
  . /usr/share/bash-completion/bash_completion
  . /usr/share/bash-completion/completions/pindrel-cli
  registration=$(complete -p pindrel-cli)
  fn=${registration##*-F }; fn=${fn%% *}
  COMP_LINE="pindrel-cli fl"; COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(pindrel-cli fl); COMP_CWORD=1
  "$fn" pindrel-cli fl pindrel-cli
  printf "%s\n" "${COMPREPLY[@]}"')
echo "offered: $offered"
echo "$offered" | grep -qx flash || { echo "FAIL: completion does not offer flash"; exit 1; }
echo "(root) runtime libraries, all from the Debian archive:"
dpkg-query -W -f '  ${Package} ${Version}\n' 'libqt6*' 'libusb-1.0*' 'libssl3*'
INSIDE
debName=$(basename "$deb")
# dpkg without fsync, through eatmydata inside the root: minutes less on a busy disk. The
# hook directory comes last, because its own customize hook takes the wrapper out again.
speedUp=()
eatmydataHooks=/usr/share/mmdebstrap/hooks/eatmydata
[ -d "$eatmydataHooks" ] && speedUp=(--hook-directory="$eatmydataHooks")
mmdebstrap --mode="$mode" --variant=apt --include=man-db,bash-completion \
  --customize-hook="copy-in '$deb' /tmp" \
  --customize-hook="copy-in '$inside' /tmp" \
  --customize-hook="chroot \"\$1\" sh -c 'cd /tmp && apt-get install -y -q ./$debName'" \
  --customize-hook="chroot \"\$1\" bash /tmp/inside.sh" \
  "${speedUp[@]}" bookworm /dev/null "$mirror"
endPhase

echo
echo "== times"
for p in "${phases[@]}"; do
  printf '%5ss  %s\n' "${took[$p]}" "$p"
done
echo "PASS"
