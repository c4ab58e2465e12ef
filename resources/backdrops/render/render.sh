#!/usr/bin/env bash
# Draws the built-in backdrop pictures into resources/backdrops/ (run once; the pictures are committed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -fPIC "$here/RenderBackdrops.cpp" -o "$out/render" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$out/render" "$here/.."
