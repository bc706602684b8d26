# Shared by the scripts: where the project is, and how it is configured and built.
# shellcheck shell=bash

MOVIRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# ccache hits across fresh clones: paths relative to the clone, PCH-friendly.
export CCACHE_BASEDIR="$MOVIRA_ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/movira-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# movira_build <build-dir> <build-type>
movira_build() {
  local dir=$1 type=$2
  cmake -S "$MOVIRA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
