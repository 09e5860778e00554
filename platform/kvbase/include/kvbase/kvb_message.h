#pragma once

#include "kvbase/kvb_format.h"

// The message catalogue: one table (module, number) -> printf format, in
// kvb_messages.cpp. A number missing from the table gives "Message N of module
// M" with the arguments appended. Texts begin with their number in brackets.
// sourceFile and line name the caller's place; they do not change the text.

// The format for (module, number), or null when the catalogue has none.
const char* kvbMessageFormat(const char* module, int number);

KvbString kvbGetMessageArgs(const char* sourceFile, int line, const char* module, int number,
                            std::span<const KvbFormatArg> args);

template <class... Args>
KvbString kvb_get_message(const char* sourceFile, int line, const char* module, int number,
                          const Args&... args) {
    const std::array<KvbFormatArg, sizeof...(Args)> packed{KvbFormatArg(args)...};
    return kvbGetMessageArgs(sourceFile, line, module, number, packed);
}

// The module most messages belong to.
inline constexpr const char* KVB_MODULE_REPOSITORY = "Repository Library";
