#!/usr/bin/env bash
# getTableCreationSpec is a dynamic symbol of the library under its plain name.
#   check_creation_doc_export.sh <libreposadmin.so>
lib=${1:?usage: check_creation_doc_export.sh <library>}
if nm -D --defined-only "$lib" | grep -Eq '^[0-9a-f]+ T getTableCreationSpec$'; then
    echo "getTableCreationSpec is exported"
    exit 0
fi
echo "getTableCreationSpec is not exported by $lib"
exit 1
