// The three parties as the tests drive them: each operation with its value
// arguments spread out in the order a caller writes them.
#include "ncoa_test_support.h"

namespace domaintest {

namespace {

using N = NCOARepositoryDataAccess;
using T = Party::Texts;

// Fills in the plain data of a party; the callers add the operations. The three flags record how
// the parties differ: whether the int is clamped to 0 or 1, whether a snapshot add stores the
// CRDATE it is given, and whether a snapshot copy keeps the CRDATE of its source.
Party described(const char* name, const char* masterTable, const char* masterKey,
                const char* snapshotTable, const char* snapshotKey,
                std::vector<std::string> textColumns, const char* intColumn, bool clamps,
                bool addKeepsCrDate, bool copyKeepsCrDate) {
    Party p;
    p.name = name;
    p.masterTable = masterTable;
    p.masterKey = masterKey;
    p.snapshotTable = snapshotTable;
    p.snapshotKey = snapshotKey;
    // Taken by value and moved, so the column list built by the caller is not copied again.
    p.textColumns = std::move(textColumns);
    p.intColumn = intColumn;
    p.clamps = clamps;
    p.addKeepsCrDate = addKeepsCrDate;
    p.copyKeepsCrDate = copyKeepsCrDate;
    return p;
}

// The order of textColumns is a contract: t[i] must reach the column named by textColumns[i],
// because the tests write and check texts by that index. There are 17 texts, and the COOPDB flag
// goes between t[14] (WEBSITE) and t[15] (SIGNNM).
Party listOwner() {
    Party p = described(
        "ListOwner", "NCOALO", "LO_ID", "NCOAPO", "PAF_LO",
        {"BUSNAME", "ADDR", "CITY", "STATE", "ZIP", "TELNO", "NAICS", "MAILID", "EMAIL", "PARNAME",
         "MKTGNM", "CUSTM1", "CUSTM2", "CUSTM3", "WEBSITE", "SIGNNM", "SIGNTITL"},
        "COOPDB", true, true, false);
    // Expects one entry in t per text column. The arguments are nearly all of one type, so two
    // swapped indexes would still compile; only the column checks in the tests would notice.
    p.add = [](N* n, const T& t, int flag, const KvbDate& d, int* out) {
        return n->addListOwner(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                               t[11], t[12], t[13], t[14], flag, t[15], t[16], d, out);
    };
    // A snapshot add takes everything the master add takes, then CRDATE, the PAF id and the master
    // id. The last two are both plain ints and must stay in this order.
    p.addSnapshot = [](N* n, const T& t, int flag, const KvbDate& d, const KvbDate& cr, int paf,
                       int master, int* out) {
        return n->addPAFListOwner(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                                  t[11], t[12], t[13], t[14], flag, t[15], t[16], d, cr, paf,
                                  master, out);
    };
    // The row id comes first here and shifts the texts by one place. Null texts, a flag of -1 and
    // a null date leave their columns as they are.
    p.update = [](N* n, int id, const T& t, int flag, const KvbDate& d) {
        return n->updateListOwner(id, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                                  t[10], t[11], t[12], t[13], t[14], flag, t[15], t[16], d);
    };
    // The key is the snapshot's own PAF_LO, not the LO_ID of the list owner, which is passed last
    // as master.
    p.updateSnapshot = [](N* n, int key, const T& t, int flag, const KvbDate& d, const KvbDate& cr,
                          int paf, int master) {
        return n->updatePAFListOwner(key, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                                     t[9], t[10], t[11], t[12], t[13], t[14], flag, t[15], t[16], d,
                                     cr, paf, master);
    };
    p.get = [](N* n, int id) { return n->getListOwners(id); };
    // The three ints are snapshot key, PAF id and history id, with -1 for a filter that is not
    // wanted.
    p.getSnapshots = [](N* n, int key, int paf, int hist) {
        return n->getPAFListOwners(key, paf, hist);
    };
    p.copySnapshot = [](N* n, int key, int* out) { return n->copyPAFListOwner(key, out); };
    p.remove = [](N* n, int id) { return n->deleteListOwner(id); };
    p.removeSnapshot = [](N* n, int key) { return n->deletePAFListOwner(key); };
    return p;
}

// Has 11 texts, with LTYPE between t[3] (TIN) and t[4] (EMAIL). The int is stored unclamped, an
// add ignores the CRDATE it is given, and a copy keeps the CRDATE of its source, the reverse of
// the list owner on all three counts.
Party licensee() {
    Party p = described("Licensee", "NCOALI", "LIC_ID", "NCOAPL", "PAF_LIC",
                        {"NCOAID", "BUSNAME", "TELNO", "TIN", "EMAIL", "FAX", "CUSTM1", "CUSTM2",
                         "CUSTM3", "SIGNNM", "SIGNTITL"},
                        "LTYPE", false, false, true);
    p.add = [](N* n, const T& t, int flag, const KvbDate& d, int* out) {
        return n->addLicensee(t[0], t[1], t[2], t[3], flag, t[4], t[5], t[6], t[7], t[8], t[9],
                              t[10], d, out);
    };
    // cr is passed on like any other argument although an add stores the time of the call instead;
    // the false addKeepsCrDate above tells the tests to expect that.
    p.addSnapshot = [](N* n, const T& t, int flag, const KvbDate& d, const KvbDate& cr, int paf,
                       int master, int* out) {
        return n->addPAFLicensee(t[0], t[1], t[2], t[3], flag, t[4], t[5], t[6], t[7], t[8], t[9],
                                 t[10], d, cr, paf, master, out);
    };
    p.update = [](N* n, int id, const T& t, int flag, const KvbDate& d) {
        return n->updateLicensee(id, t[0], t[1], t[2], t[3], flag, t[4], t[5], t[6], t[7], t[8],
                                 t[9], t[10], d);
    };
    // Unlike the add, an update does store a given cr.
    p.updateSnapshot = [](N* n, int key, const T& t, int flag, const KvbDate& d, const KvbDate& cr,
                          int paf, int master) {
        return n->updatePAFLicensee(key, t[0], t[1], t[2], t[3], flag, t[4], t[5], t[6], t[7], t[8],
                                    t[9], t[10], d, cr, paf, master);
    };
    p.get = [](N* n, int id) { return n->getLicensees(id); };
    p.getSnapshots = [](N* n, int key, int paf, int hist) {
        return n->getPAFLicensees(key, paf, hist);
    };
    p.copySnapshot = [](N* n, int key, int* out) { return n->copyPAFLicensee(key, out); };
    p.remove = [](N* n, int id) { return n->deleteLicensee(id); };
    p.removeSnapshot = [](N* n, int key) { return n->deletePAFLicensee(key); };
    return p;
}

// Has 14 texts, with BRTYPE between t[11] (CUSTM3) and t[12] (SIGNNM). The texts resemble those of
// the list owner but sit elsewhere: t[6] is FAX here and NAICS there, so index lists cannot be
// carried over from one party to the other. No flag is set: the int is stored as given and both
// adds and copies stamp a new CRDATE.
Party broker() {
    Party p = described("Broker", "NCOABR", "BR_ID", "NCOAPB", "PAF_BR",
                        {"BUSNAME", "ADDR", "CITY", "STATE", "ZIP", "TELNO", "FAX", "EMAIL",
                         "NAICS", "CUSTM1", "CUSTM2", "CUSTM3", "SIGNNM", "SIGNTITL"},
                        "BRTYPE", false, false, false);
    p.add = [](N* n, const T& t, int flag, const KvbDate& d, int* out) {
        return n->addBroker(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                            t[11], flag, t[12], t[13], d, out);
    };
    // The flag follows t[11] as in the master add, and the same tail of dates, PAF id and master
    // id closes the list.
    p.addSnapshot = [](N* n, const T& t, int flag, const KvbDate& d, const KvbDate& cr, int paf,
                       int master, int* out) {
        return n->addPAFBroker(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                               t[11], flag, t[12], t[13], d, cr, paf, master, out);
    };
    p.update = [](N* n, int id, const T& t, int flag, const KvbDate& d) {
        return n->updateBroker(id, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                               t[10], t[11], flag, t[12], t[13], d);
    };
    // Takes the snapshot key PAF_BR first and the broker's BR_ID last.
    p.updateSnapshot = [](N* n, int key, const T& t, int flag, const KvbDate& d, const KvbDate& cr,
                          int paf, int master) {
        return n->updatePAFBroker(key, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                                  t[10], t[11], flag, t[12], t[13], d, cr, paf, master);
    };
    p.get = [](N* n, int id) { return n->getBrokers(id); };
    p.getSnapshots = [](N* n, int key, int paf, int hist) {
        return n->getPAFBrokers(key, paf, hist);
    };
    p.copySnapshot = [](N* n, int key, int* out) { return n->copyPAFBroker(key, out); };
    // Removes the master row by BR_ID; snapshots taken from it stay and go one at a time by PAF_BR
    // below.
    p.remove = [](N* n, int id) { return n->deleteBroker(id); };
    p.removeSnapshot = [](N* n, int key) { return n->deletePAFBroker(key); };
    return p;
}

}  // namespace

// Built once, on the first call, and alive until the program ends, so tests may hold references to
// its elements. Tests pick the list owner as [0] and the broker as [2], so a new party belongs at
// the end.
const std::vector<Party>& parties() {
    static const std::vector<Party> all{listOwner(), licensee(), broker()};
    return all;
}

}  // namespace domaintest
