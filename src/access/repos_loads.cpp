/*
 * Sends bulk loads and the held-level question to a backend's ReposLoadHost when it has one,
 * looked up by dynamic_cast at each call. With a host, the begin, the rows and the end of one load
 * must carry the same key. Without one, loads take the backend's public bulk calls, the key is not
 * passed on, and no level counts as held.
 */
#include "access/repos_loads.h"

ReposLoadHost* reposLoadHost(ReposDataAccess* backend) { return dynamic_cast<ReposLoadHost*>(backend); }

bool reposBeginBulkLoad(ReposDataAccess* backend, const void* load, int batchRows, const KvbString& table,
                        const std::vector<ColumnInfo>* columns) {
    if (ReposLoadHost* host = reposLoadHost(backend)) return host->beginKeyedBulkLoad(load, batchRows, table, columns);
    return backend->beginBulkLoad(batchRows, table, columns);
}

bool reposAddBulkLoadRow(ReposDataAccess* backend, const void* load, std::span<const KvbDatavar> values) {
    if (ReposLoadHost* host = reposLoadHost(backend)) return host->addKeyedBulkLoadRow(load, values);
    // The public call takes a fixed list; the library's loads have 3 to 5 columns.
    const KvbDatavar* v = values.data();
    // The count passed must match the pointers after it; they point into the caller's span, not at
    // copies.
    switch (values.size()) {
        case 1: return backend->addBulkLoadRow(1, &v[0]);
        case 2: return backend->addBulkLoadRow(2, &v[0], &v[1]);
        case 3: return backend->addBulkLoadRow(3, &v[0], &v[1], &v[2]);
        case 4: return backend->addBulkLoadRow(4, &v[0], &v[1], &v[2], &v[3]);
        case 5: return backend->addBulkLoadRow(5, &v[0], &v[1], &v[2], &v[3], &v[4]);
        default: break;
    }
    // An empty row, or one of more than five values, goes on with a count of 0.
    return backend->addBulkLoadRow(0);
}

bool reposEndBulkLoad(ReposDataAccess* backend, const void* load, bool commit) {
    if (ReposLoadHost* host = reposLoadHost(backend)) return host->endKeyedBulkLoad(load, commit);
    return backend->endBulkLoad(commit);
}

bool reposHeldLevelOpen(ReposDataAccess* backend) {
    ReposLoadHost* host = reposLoadHost(backend);
    return host != nullptr && host->heldLevelOpen();
}
