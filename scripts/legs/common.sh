# SPDX-License-Identifier: Apache-2.0
# Sourced by every leg: where the tree and the build folders are.
set -euo pipefail
root=${VORABASE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build_root=${VORABASE_BUILD_ROOT:-$root/build}
jobs=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$root"
