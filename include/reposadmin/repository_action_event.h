#pragma once

// The listener of one export or import.

#include "kvbase/kvb_string.h"

// The level of one message of an export or import.
enum ActionEventLevel : int {
    ACTION_EVENT_ERROR = 0,
    ACTION_EVENT_WARNING = 1,
    ACTION_EVENT_INFO = 2,
    ACTION_EVENT_DEBUG = 3,
    ACTION_EVENT_TRACE = 4,
};

// Receives the messages of one export or import, as they happen. source is
// the repository path of the object being worked on (or a bracketed
// description when it has no path yet); message is the text.
//
// A program implements it and hands it to an operation of
// RepositoryImportExportManager; the library never deletes a listener it was
// given and never calls it after that operation has returned.
//
// The order of the virtual operations is part of the binary interface.
class RepositoryActionEvent {
  public:
    virtual ~RepositoryActionEvent() = default;
    // The result is ignored by the library.
    virtual bool handleEvent(ActionEventLevel level, const KvbString& source, const KvbString& message) = 0;
    // Deletes the listener. Call it only on listeners made with new.
    virtual void release() { delete this; }
};
