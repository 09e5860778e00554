// The message catalogue: our own English texts, keyed by (module, number).
// Each text begins with its number in brackets so a reader can find it here.
#include <cstring>
#include <string>

#include "kvbase/kvb_message.h"

namespace {

struct MessageText {
    const char* module;
    int number;
    const char* format;
};

constexpr const char* kRepos = "Repository Library";

// Keep the table sorted by module, then number.
const MessageText kMessages[] = {
    {kRepos, 57, "[57] The text is not a big string reference: %s"},
    {kRepos, 233, "[233] The list of a table's indexes could not be read."},
    {kRepos, 288, "[288] The XML document has no root element \"korvantadocument\"."},
    {kRepos, 290, "[290] The XML document's version is not \"1.0\"."},
    {kRepos, 292, "[292] The configuration options could not be read: %s"},
    {kRepos, 530, "[530] Memory could not be allocated."},
    {kRepos, 696, "[696] A table row has no value for a primary key column."},
    {kRepos, 740, "[740] Big strings cannot be read: the maximum text length is 0 or below."},
    {kRepos, 1053, "[1053] The query returned no row."},
    {kRepos, 1062, "[1062] Column type %d is not one of the value types 1 to 5."},
    {kRepos, 1063, "[1063] An index on table %s could not be created: %s"},
    {kRepos, 1065, "[1065] A transaction was ended that had not been begun."},
    {kRepos, 1066, "[1066] The transaction could not be ended after the error \"%s\": %s"},
    {kRepos, 1067, "[1067] The transaction could not be ended: %s"},
    {kRepos, 1068, "[1068] A transaction was ended that had not been begun; the last error was: %s"},
    {kRepos, 1161, "[1161] An argument is missing or not valid."},
    {kRepos, 1284, "[1284] The repository database file could not be created: %s (file \"%s\")"},
    {kRepos, 1285, "[1285] The repository database file could not be opened: %s (file \"%s\")"},
    {kRepos, 1286, "[1286] The columns of table %s could not be read."},
    {kRepos, 1287, "[1287] The list of tables could not be read."},
    {kRepos, 1294, "[1294] The repository list file \"%s\" cannot be accessed."},
    {kRepos, 1313, "[1313] A value of type %s cannot be bound to parameter %d."},
    {kRepos, 1396, "[1396] The XML document holds an unexpected element or an invalid value: %s"},
    {kRepos, 1415, "[1415] A required attribute is missing from the XML document: %s"},
    {kRepos, 1509, "[1509] A column is given more than once."},
    {kRepos, 1584, "[1584] The repository database reported an error; the log and the last error hold the details."},
    {kRepos, 1684, "[1684] The XML document's root element is not of class \"ReposTableCreateSpec\"."},
};

}  // namespace

const char* kvbMessageFormat(const char* module, int number) {
    if (module == nullptr) return nullptr;
    for (const MessageText& m : kMessages)
        if (m.number == number && std::strcmp(m.module, module) == 0) return m.format;
    return nullptr;
}

KvbString kvbGetMessageArgs(const char* /*sourceFile*/, int /*line*/, const char* module, int number,
                            std::span<const KvbFormatArg> args) {
    if (const char* format = kvbMessageFormat(module, number)) return kvbStringFormatArgs(format, args);
    // An unknown number still tells the reader what was meant.
    std::string text = "Message " + std::to_string(number) + " of module " + (module ? module : "(null)");
    for (const KvbFormatArg& arg : args) {
        text += ' ';
        switch (arg.kind()) {
            case KvbFormatArg::Kind::Real: text += KvbString::fromDouble(arg.asReal()).str(); break;
            case KvbFormatArg::Kind::Int: text += std::to_string(arg.asInt()); break;
            case KvbFormatArg::Kind::UInt: text += std::to_string(arg.asUInt()); break;
            case KvbFormatArg::Kind::Text: text += arg.asText(); break;
            case KvbFormatArg::Kind::Null: text += "(null)"; break;
        }
    }
    return KvbString(std::move(text));
}
