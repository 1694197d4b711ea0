#!/usr/bin/env bash
# Configuring a copy of the tree with one shader file missing must fail and
# name that file, instead of embedding an incomplete shader. Copies only what
# configuring reaches before the check.
# Usage: shader_files_configure.sh <source dir> <cmake>
set -u
src=$1
cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configure() {  # configure NAME FILE: copies the tree into $work/NAME without shaders/FILE and configures it
    local tree=$work/$1
    mkdir -p "$tree"
    cp "$src/CMakeLists.txt" "$tree/"
    cp -r "$src/shaders" "$tree/"
    rm "$tree/shaders/$2"
    "$cmake" -S "$tree" -B "$tree/build" >"$work/$1.log" 2>&1
}

status=0
for missing in image/3_scene.glsl display.glsl; do
    name=$(basename "$missing" .glsl)
    if configure "$name" "$missing"; then
        echo "FAIL: configured without shaders/$missing"
        status=1
    elif ! tr -s ' \n' ' ' <"$work/$name.log" | grep -q "Shader file [^ ]*/shaders/$missing is missing"; then
        echo "FAIL: without shaders/$missing, configuring failed for another reason:"
        tail -n 20 "$work/$name.log"
        status=1
    else
        echo "ok: shaders/$missing missing: configure step fails and names it"
    fi
done

exit $status
