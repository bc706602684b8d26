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

# movira_build_app <build-dir> <werror ON|OFF>: the Release application alone, as users run it.
# A user's start builds without -Werror (a newer compiler's new warning must not stop it);
# CI builds the same with -Werror, so a Release-only warning or error fails there first.
movira_build_app() {
  local dir=$1 werror=$2
  cmake -S "$MOVIRA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVIRA_WERROR="$werror" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target movira
}
