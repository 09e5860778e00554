#!/usr/bin/env bash
# Compiles every ```cpp block of the given Markdown files against an
# installed package, so that what the documentation shows is code that
# builds. The line before each block says how to compile it (an HTML comment,
# invisible on the rendered page); a block without one fails the check:
#
#   <!-- compile: program -->       a whole program: compiled and linked
#   <!-- compile: declarations -->  declarations at namespace scope
#   <!-- compile: function(PARAMS) --> statements: the body of
#                                   `void snippet(PARAMS)`, e.g.
#                                   function(RepositoryAdmin* admin)
#   <!-- compile: file PATH -->     the file PATH of the source tree, byte for
#                                   byte (PATH is compiled by its own test)
#
# Every block is compiled after <reposadmin/reposadmin.h> and a few standard
# headers, with the warnings as errors (unused names aside: a snippet may
# declare what it does not use further).
#
#   check_doc_blocks.sh <source dir> <work dir> <c++ compiler> <flags...> -- <markdown files...>
set -u
src=$1 work=$2 cxx=$3
shift 3
flags=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do flags+=("$1"); shift; done
shift
rm -rf "$work" && mkdir -p "$work" || exit 2

failures=0
blocks=0
for doc in "$@"; do
    rel=${doc#"$src"/}
    # One file per block, named by the line of its fence; its first line
    # holds the marker text (empty when there is none).
    awk -v out="$work/$(echo "$rel" | tr '/.' '__')" '
        /^```cpp[[:space:]]*$/ && !inside {
            inside = 1; n = FNR; file = out "_" n ".block"
            marker = ""
            if (previous ~ /^<!-- compile: .* -->[[:space:]]*$/) {
                marker = previous
                sub(/^<!-- compile: /, "", marker); sub(/ -->[[:space:]]*$/, "", marker)
            }
            print marker > file
            next
        }
        /^```[[:space:]]*$/ && inside { inside = 0; close(file); next }
        inside { print > file }
        { previous = $0 }
    ' "$doc"
    for block in "$work/$(echo "$rel" | tr '/.' '__')"_*.block; do
        [ -e "$block" ] || continue
        blocks=$((blocks + 1))
        line=${block##*_}; line=${line%.block}
        where="$rel:$line"
        marker=$(head -n 1 "$block")
        body=$(mktemp "$work/body.XXXXXX")
        tail -n +2 "$block" >"$body"
        unit="${block%.block}.cpp"
        link=0
        {
            echo "#include <cstdio>"
            echo "#include <cstdlib>"
            echo "#include <memory>"
            echo "#include <string>"
            echo "#include <vector>"
            echo "#include <reposadmin/reposadmin.h>"
        } >"$unit"
        # Messages name the line of the Markdown file.
        here="#line $((line + 1)) \"$rel\""
        case "$marker" in
            program)
                { echo "$here"; cat "$body"; } >>"$unit"; link=1 ;;
            declarations)
                { echo "$here"; cat "$body"; } >>"$unit" ;;
            "function("*")")
                { echo "void snippet${marker#function} {"; echo "$here"; cat "$body"; echo "}"; } >>"$unit" ;;
            "file "*)
                path=${marker#file }
                if ! cmp -s "$body" "$src/$path"; then
                    echo "$where: the block is not the file $path as it is" >&2
                    diff "$src/$path" "$body" | head -n 20 >&2
                    failures=$((failures + 1))
                fi
                rm -f "$body"
                continue ;;
            "")
                echo "$where: a cpp block without a compile marker (<!-- compile: ... --> on the line before)" >&2
                failures=$((failures + 1)); rm -f "$body"; continue ;;
            *)
                echo "$where: unknown compile marker \"$marker\"" >&2
                failures=$((failures + 1)); rm -f "$body"; continue ;;
        esac
        rm -f "$body"
        options=(-std=c++20 -Wall -Wextra -Werror -Wno-unused-parameter -Wno-unused-variable
                 -Wno-unused-but-set-variable)
        if [ "$link" = 1 ]; then
            "$cxx" "${options[@]}" "$unit" "${flags[@]}" -o "${unit%.cpp}" || {
                echo "$where: the program does not build" >&2; failures=$((failures + 1)); }
        else
            "$cxx" "${options[@]}" -c "$unit" "${flags[@]}" -o "${unit%.cpp}.o" || {
                echo "$where: the block does not compile" >&2; failures=$((failures + 1)); }
        fi
    done
done
echo "check_doc_blocks: $blocks blocks, $failures failed"
[ "$failures" = 0 ]
