# Sourced by the build scripts: where ccache is installed, sets the array
# `ccacheLauncher` to the CMake options that compile through it, and hashes
# paths under the tree ROOT as relative ones, so that a clone in another
# directory (a CI run) finds what an earlier one compiled. Usage:
# useCcache ROOT, then pass "${ccacheLauncher[@]}" to cmake.
useCcache() {
  ccacheLauncher=()
  command -v ccache >/dev/null || return 0
  ccacheLauncher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$1}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
}
