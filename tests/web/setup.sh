#!/usr/bin/env bash
# Installs the end-to-end tests' node packages, as package-lock.json fixes them, into
# DIR (in the build tree), unless the same lock is installed there already.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
if cmp -s "$src/package-lock.json" "$dir/package-lock.json" &&
  [ -f "$dir/node_modules/playwright-core/package.json" ] &&
  [ -f "$dir/node_modules/3dmol/package.json" ]; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dir/"
cd "$dir"
npm ci --no-audit --no-fund
