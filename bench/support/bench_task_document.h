#pragma once

// A task document as an export writes it, for the programs that import one
// of a given size: members members, each with a rule of its own, sharing 10
// dimensions and 5 thresholds.

#include <string>

#include "bench_owned.h"
#include "kvbase/kvb_string.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"

namespace benchsupport {

struct TaskDocumentShape {
    int members = 0;
    std::string tag;    // upper case, the start of every UUID: "<tag>-TASK"
    std::string words;  // lower case, the start of every description
    const char* creator = "";
    const char* weight = "1";
    bool thresholdRanges = false;  // one range ("low", 0 to 0.5) on each threshold
    bool events = false;           // a table-write event on every rule
};

// The document into *out; false with the serializer's reason in *error.
inline bool writeTaskDocument(const TaskDocumentShape& shape, KvbString* out, KvbString* error) {
    Owned<RepositoryMetadataSerializationContext> ctx(createRepositoryMetadataSerializationContext());
    RepositoryMetadataObject* root = ctx->createObject("Task", KvbString(shape.tag + "-TASK"));
    root->setAttribute("JB_DESC", KvbString(shape.words + " task"));
    root->setAttribute("JB_CRUSR", shape.creator);
    for (int i = 0; i < shape.members; ++i) {
        const KvbString id = KvbString::fromInt(1000 + i);
        RepositoryMetadataObject* rule = ctx->getKeyedObject("Rule", "RU_ID", id);
        rule->setAttribute("RU_ID", id);
        rule->setAttribute("RU_DESC", KvbString(shape.words + " rule " + std::to_string(i)));
        rule->setAttribute("RU_TYPE", "T");
        rule->setAttribute("RU_EXPR", "x > 1");
        rule->setAttribute("RU_UUID", KvbString(shape.tag + "-RULE-" + std::to_string(i)));
        const KvbString dim = KvbString::fromInt(100 + i % 10), thr = KvbString::fromInt(200 + i % 5);
        RepositoryMetadataObject* d = ctx->getKeyedObject("Dimension", "DIM_ID", dim);
        d->setUUID(KvbString(shape.tag + "-DIM-" + std::to_string(i % 10)));
        d->setAttribute("DIM_ID", dim);
        d->setAttribute("DIM_NAME", KvbString(shape.words + " dimension " + std::to_string(i % 10)));
        RepositoryMetadataObject* th = ctx->getKeyedObject("Threshold", "THR_ID", thr);
        th->setUUID(KvbString(shape.tag + "-THR-" + std::to_string(i % 5)));
        th->setAttribute("THR_ID", thr);
        th->setAttribute("THR_NAME", KvbString(shape.words + " threshold " + std::to_string(i % 5)));
        if (shape.thresholdRanges) {
            th->setAttribute("NAME_0", "low");
            th->setAttribute("START_0", "0");
            th->setAttribute("END_0", "0.5");
            th->setAttribute("COLOR_0", "1");
        }
        RepositoryMetadataObject* member = ctx->getKeyedObject("JobRuleMember", "RU_ID", id);
        member->setAttribute("RU_ID", id);
        member->setAttribute("DIM_ID", dim);
        member->setAttribute("THR_ID", thr);
        member->setAttribute("WGHT", shape.weight);
        root->addChild("JobRuleMembers", member);
        if (shape.events) {
            RepositoryMetadataObject* event = ctx->createObject("RuleEvent", KvbString("E-" + std::to_string(i)));
            event->setAttribute("EV_CODE", "tablewrite");
            event->setAttribute("EV_DATA",
                                KvbString("<tablewrite><table>t" + std::to_string(i) + "</table></tablewrite>"));
            event->addChild("Rule", rule);
            root->addChild("RuleEvents", event);
        }
    }
    return ctx->serialize(root, *out, *error, false);
}

}  // namespace benchsupport
