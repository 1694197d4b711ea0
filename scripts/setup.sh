#!/usr/bin/env bash
# Installs the Debian packages vitrea needs (only those missing), then
# configures and builds it into build/ (or $VITREA_BUILD_DIR).
#
# Usage: scripts/setup.sh [--tests | --only TARGET] [extra cmake options...]
#
# Without --tests: what building and running the programs need, and only the
# programs are built (vitrea, vitrea-still, vitrea-merge, vitrea-farm), or
# with --only the one program named. A new build directory is configured
# without the tests and benchmarks.
# With --tests: also what the tests and benchmarks need (Xvfb, GoogleTest,
# OpenSSH's server, Slurm, munge...), and everything is built, the cpu engine
# for every instruction set with the choice at run time, as packaged. The tests
# start their own private daemons, so the install starts no system service and
# leaves none enabled that it enabled.
# ccache, where installed, compiles through its cache.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
targets=(vitrea vitrea-still vitrea-merge)
case "${1:-}" in
  --tests)
    tests=1
    shift
    ;;
  --only)
    targets=("${2:?setup.sh: --only needs a target}")
    shift 2
    ;;
esac

programs=(
  build-essential cmake pkg-config
  libsdl2-dev libx11-dev libfreetype-dev libfontconfig-dev libpng-dev libpci-dev pci.ids libopenexr-dev libhwy-dev
  libeigen3-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  fonts-dejavu-core fontconfig
  help2man file
  parallel
)
test_only=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xfonts-base xdotool x11-utils x11-xserver-utils glslang-tools python3
  rsync openssh-client openssh-server slurm-wlm munge
  openimageio-tools ccache
)
packages=("${programs[@]}")
# The programs need nothing that their packages only recommend: leaving it out
# saves a fresh machine about a hundred packages. The tests' tools keep theirs.
recommends=(--no-install-recommends)
if ((tests)); then
  packages+=("${test_only[@]}")
  recommends=()
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Units enabled now, one name a line (nothing where systemd is absent).
enabledUnits() {
  if command -v systemctl >/dev/null; then
    systemctl list-unit-files --state=enabled --no-legend 2>/dev/null | awk '{print $1}' | sort
  fi
}

# Installs packages so that none of their services starts: a policy-rc.d that
# denies every start for the time of the install (unless the machine has its
# own), then every unit the install enabled is disabled again.
installWithoutServices() {
  local policy=/usr/sbin/policy-rc.d ours=0 before after unit
  before=$(enabledUnits)
  if [ ! -e "$policy" ]; then
    # shellcheck disable=SC2016
    $sudo sh -c 'printf "#!/bin/sh\n# vitrea setup: no service starts during the install\nexit 101\n" > "$1" && chmod 755 "$1"' sh "$policy"
    ours=1
    trap "$sudo rm -f $policy" EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${recommends[@]}" "$@"
  if ((ours)); then
    $sudo rm -f "$policy"
    trap - EXIT
  fi
  after=$(enabledUnits)
  for unit in $(comm -13 <(echo "$before") <(echo "$after")); do
    echo "vitrea setup: disabling $unit, which the install enabled"
    $sudo systemctl disable --quiet "$unit" || true
  done
}

if ((${#missing[@]})); then
  echo "vitrea setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  installWithoutServices "${missing[@]}"
fi

build="${VITREA_BUILD_DIR:-build}"
. scripts/ccache.sh
useCcache "$PWD"
if ((tests)); then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVITREA_TESTS=ON -DVITREA_BENCHMARKS=ON \
    -DVITREA_CPU_TARGETS=ALL "${ccacheLauncher[@]}" "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)"
else
  # A build directory that already has the tests keeps them.
  options=()
  if [ ! -f "$build/CMakeCache.txt" ]; then
    options=(-DVITREA_TESTS=OFF -DVITREA_BENCHMARKS=OFF)
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" "${ccacheLauncher[@]}" "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
fi
