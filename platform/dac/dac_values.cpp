// Value helpers shared by both drivers.
#include <sqlite3.h>

#include "dac/dac_support.h"

KvbString dacRealToText(double value) {
    // SQLite's own renderer, so a real sent as text to a server matches what a
    // SQLite file stores for it under text affinity.
    char* text = sqlite3_mprintf("%!.15g", value);
    if (text == nullptr) return KvbString::fromDouble(value);
    KvbString out(text);
    sqlite3_free(text);
    return out;
}

bool dacBindValue(const KvbDatavar& value, bool declared, int declaredType, DacBindValue* out,
                  KvbString* error) {
    const int valueType = value.getType();
    if (valueType == KVB_UNTYPED && !value.isNull()) {
        if (error) *error = dacMessage(10);
        return false;
    }
    int type = declared ? declaredType : valueType;
    if (type == KVB_UNTYPED) type = KVB_STRING;
    out->type = type;
    out->text.clear();
    if (value.isNull()) {
        out->kind = DacBindValue::Null;
        return true;
    }
    if (type == KVB_STRING && valueType != KVB_STRING) {
        out->kind = DacBindValue::Text;
        switch (valueType) {
            case KVB_BOOL: out->text.assign(1, value.asInt64() ? '1' : '0'); break;
            case KVB_INT: out->text = std::to_string(value.asInt64()); break;
            default: out->text = dacRealToText(value.asDouble()).str(); break;
        }
        return true;
    }
    switch (valueType) {
        case KVB_BOOL:
            out->kind = DacBindValue::Int;
            out->i = value.asInt64() ? 1 : 0;
            break;
        case KVB_INT:
            out->kind = DacBindValue::Int;
            out->i = value.asInt64();
            break;
        case KVB_REAL:
        case KVB_DATE:
            out->kind = DacBindValue::Real;
            out->d = value.asDouble();
            break;
        default:
            out->kind = DacBindValue::Text;
            // Straight into the buffer, which keeps its room from the last bind.
            if (const KvbString* text = value.stringValue())
                out->text.assign(text->view());
            else
                out->text = value.asString().str();
            break;
    }
    return true;
}
