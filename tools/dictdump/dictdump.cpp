// dictdump <dir>: writes the compiled dictionaries as plain text files into
// <dir> so that they can be read and compared line by line:
//   main.struct.txt, ncoa.struct.txt, rundetail.struct.txt
//     one line per record in array order: "-" for an end record, else
//     TABLE|COLUMN|type|size|flags|generation|category|indexNumber
//     (decimal; COLUMN empty for the metric placeholder)
//   main.desc.txt, ncoa.desc.txt
//     TABLE.COLUMN=description per column record, "\" written "\\" and TAB "\t"
// Every line ends in LF.

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "schema/repos_tables.h"

namespace {

using RecordAt = std::function<const ColumnSpec*(int)>;

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p == '\t') {
            out += "\\t";
        } else {
            out += *p;
        }
    }
    return out;
}

// Calls emit for every record up to and including the second consecutive end record.
void forEachRecord(const RecordAt& at, const std::function<void(const ColumnSpec&)>& emit) {
    bool afterEnd = false;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = at(i);
        emit(*spec);
        if (isEndRecord(spec)) {
            if (afterEnd) return;
            afterEnd = true;
        } else {
            afterEnd = false;
        }
    }
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "dictdump: cannot open %s\n", path.c_str());
        return false;
    }
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "dictdump: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string structText(const RecordAt& at) {
    std::string text;
    forEachRecord(at, [&](const ColumnSpec& s) {
        if (isEndRecord(&s)) {
            text += "-\n";
            return;
        }
        text += std::string(s.tableName) + "|" + (s.columnName ? s.columnName : "") + "|" +
                std::to_string(s.type) + "|" + std::to_string(s.size) + "|" +
                std::to_string(s.flags) + "|" + std::to_string(s.generation) + "|" +
                std::to_string(s.category) + "|" + std::to_string(s.indexNumber) + "\n";
    });
    return text;
}

std::string descText(const RecordAt& at) {
    std::string text;
    forEachRecord(at, [&](const ColumnSpec& s) {
        if (isEndRecord(&s)) return;
        text += std::string(s.tableName) + "." + (s.columnName ? s.columnName : "") + "=" +
                escaped(s.description) + "\n";
    });
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dictdump <dir>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const RecordAt mainAt = [](int i) { return getColumnSpec(i); };
    const RecordAt ncoa = [](int i) { return getNCOAColumnSpec(i, false); };
    const RecordAt run = [](int i) { return getNCOAColumnSpec(i, true); };

    bool ok = writeFile(dir + "main.struct.txt", structText(mainAt));
    ok = writeFile(dir + "main.desc.txt", descText(mainAt)) && ok;
    ok = writeFile(dir + "ncoa.struct.txt", structText(ncoa)) && ok;
    ok = writeFile(dir + "ncoa.desc.txt", descText(ncoa)) && ok;
    ok = writeFile(dir + "rundetail.struct.txt", structText(run)) && ok;
    return ok ? 0 : 1;
}
