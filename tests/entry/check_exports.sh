#!/usr/bin/env bash
# The shared library's dynamic symbols are its interface: the C entry
# points under their plain names, and the member functions of the value types
# that cross the boundary. Anything else (an implementation class, the
# configuration, logging or catalogue layers, a standard-library instance)
# would let a program bind to what it must not see.
#
#   check_exports.sh <libreposadmin.so>
set -u
lib=${1:?usage: check_exports.sh <library>}
status=0

symbols=$(nm -D --defined-only "$lib") || { echo "nm failed on $lib"; exit 1; }

entries="createRepositoryAdmin getRepositoryAdminError writeRepositorySchemaInfo getTableCreationSpec"
entries+=" kvresSetRepositoryEventManager"
for entry in $entries; do
    if ! grep -Eq "^[0-9a-f]+ T ${entry}\$" <<<"$symbols"; then
        echo "missing or mangled entry point: $entry"
        status=1
    fi
done

allowed='^(createRepositoryAdmin|getRepositoryAdminError|writeRepositorySchemaInfo|getTableCreationSpec|kvresSetRepositoryEventManager)$'
allowed+='|^(KvbString|KvbDatavar|KvbDate|KvbReal)::'
allowed+='|^kvbType(To|From)String\('
while IFS= read -r line; do
    [ -z "$line" ] && continue
    name=${line#* * }
    if ! grep -Eq "$allowed" <<<"$name"; then
        echo "unexpected exported symbol: $name"
        status=1
    fi
done < <(c++filt <<<"$symbols")

[ "$status" = 0 ] && echo "exports of $(basename "$lib") are the interface only"
exit "$status"
