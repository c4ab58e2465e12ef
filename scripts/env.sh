# Shared settings of the build scripts; sourced, not run.
# The compiler cache keys on paths relative to the project root, so a fresh clone in another folder
# (as CI makes) still hits the cache. Precompiled headers need the sloppiness settings.
# Sourced by hand from a shell, it finds the project root itself.
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs="$(nproc)"
