#pragma once

// The serialization context: turns a tree of repository metadata objects into
// an export document and back, and passes the messages of one operation to a
// listener.
//
// Document (XML 1.0, UTF-8):
//
//     <RepositoryMetadata formatVersion="1" root="1">
//       <Object ref="1" type="Rule" uuid="...">            (keyed ones add keyName, keyValue)
//         <Attr name="RU_DESC">text</Attr>                 (empty value: empty element)
//         <Collection name="Fields"><Child ref="2"/></Collection>
//       </Object>
//       <Object ref="2" .../>
//     </RepositoryMetadata>
//
// Objects form a flat list; collections name their children by ref, so an
// object shared by several parents is written once. A value XML cannot carry
// as written (NUL and other control characters, CR, invalid UTF-8) is written
// as base64: an element text with enc="base64", an XML attribute with a
// companion "<attribute>Enc" = "base64".
//
// Reading treats the document as untrusted: no document type declaration is
// accepted and no entity is expanded, refs are resolved once every object is
// read, without recursion (a cycle cannot loop), and a wrong root, an unknown
// version, a duplicate, missing or dangling ref, a character reference to no
// XML character (&#0;) or text that is not UTF-8 as written gives null and a
// reason naming the element.
//
// Memory: a document is read in one pass straight into objects and written
// straight from them, never through a tree of the whole document; attribute
// texts are packed into blocks the context frees with its objects.
//
// Threads: a context and its objects belong to one caller at a time.

#include "kvbase/kvb_string.h"
#include "kvres/kvres.h"
#include "reposadmin/repository_action_event.h"

class RepositoryMetadataObject;

// Walks one collection in addChild order. The caller ends it with release().
class RepositoryMetadataObjectIterator {
  public:
    // Moves to the next child; the first call gives the first one. False at
    // the end.
    virtual bool next() = 0;
    // The child moved to; null before the first next() and after the end.
    virtual RepositoryMetadataObject* current() = 0;
    virtual void release() = 0;

  protected:
    ~RepositoryMetadataObjectIterator() = default;
};

// One object of a document. Owned by the context that made it; valid until
// the context's reset() or release().
class RepositoryMetadataObject {
  public:
    // Sets the attribute name to value; setting a name again replaces the
    // value in place. A null value removes the attribute. False for an empty
    // name or one holding control characters or invalid UTF-8.
    virtual bool setAttribute(const KvbString& name, const KvbString& value) = 0;
    // False only when the attribute is absent (value is then untouched).
    virtual bool getAttribute(const KvbString& name, KvbString& value) = 0;
    // False when absent, empty or not a whole integer (blanks around
    // allowed); value is then untouched.
    virtual bool getIntAttribute(const KvbString& name, int& value) = 0;
    // Locale-free decimal; false as for getIntAttribute.
    virtual bool getRealAttribute(const KvbString& name, double& value) = 0;
    // The base layer's bool texts ("true"/"false", "yes"/"no", "on"/"off",
    // "1"/"0") and "Y"/"N", letter case ignored; false for anything else.
    virtual bool getBoolAttribute(const KvbString& name, bool& value) = 0;
    // Appends child to the collection; false for a null child, an object of
    // another context or a name refused as by setAttribute.
    virtual bool addChild(const KvbString& collection, RepositoryMetadataObject* child) = 0;
    // The children in addChild order; null when the collection is absent or
    // empty. The caller releases the iterator.
    virtual RepositoryMetadataObjectIterator* getChildren(const KvbString& collection) = 0;
    virtual KvbString getUUID() = 0;
    virtual void setUUID(const KvbString& uuid) = 0;
    virtual KvbString getType() = 0;

  protected:
    ~RepositoryMetadataObject() = default;
};

// Made by createRepositoryMetadataSerializationContext (kvres.h); the caller
// ends it with release(), which frees every object it made.
class RepositoryMetadataSerializationContext {
  public:
    // A new object, not attached to anything; null on failure.
    virtual RepositoryMetadataObject* createObject(const KvbString& type, const KvbString& uuid) = 0;
    // One object per (type, keyName, keyValue) until reset(). Before a parse
    // it is made on first request, with an empty UUID, and written
    // by every later serialize even when nothing holds it. After a parse it
    // is the document's keyed object of that key, else the first object of
    // that type, in document order, whose attribute keyName equals keyValue
    // as the document gave it; null when none matches (a parse never
    // creates).
    virtual RepositoryMetadataObject* getKeyedObject(const KvbString& type, const KvbString& keyName,
                                                     const KvbString& keyValue) = 0;
    virtual void release() = 0;
    // Writes root, every object it reaches and every keyed object, each
    // once. flag true lays the document out indented, false compact.
    virtual bool serialize(RepositoryMetadataObject* root, KvbString& document, KvbString& errorText,
                           bool flag) = 0;
    // Replaces the objects of the context with those of document and returns
    // its root; null with the reason in errorText.
    virtual RepositoryMetadataObject* parse(const KvbString& document, KvbString& errorText) = 0;
    // Values kept with an object for this operation, never written. A
    // missing property leaves value untouched.
    virtual void setStringProperty(RepositoryMetadataObject* object, const KvbString& name,
                                   const KvbString& value) = 0;
    virtual void setIntProperty(RepositoryMetadataObject* object, const KvbString& name, int value) = 0;
    virtual void getStringProperty(RepositoryMetadataObject* object, const KvbString& name,
                                   KvbString& value) = 0;
    // True only when the property was read.
    virtual bool getIntProperty(RepositoryMetadataObject* object, const KvbString& name, int& value) = 0;
    // Frees the objects and forgets properties, keyed objects, path, listener
    // and the first-write marks.
    virtual void reset() = 0;
    // The source text of later messages, and the type of that object.
    virtual void setObjectPath(const KvbString& path, const KvbString& type) = 0;
    // Null removes the listener. The context never releases it.
    virtual void setListener(RepositoryActionEvent* listener) = 0;
    // Calls the listener's handleEvent (level, object path, text) when one is
    // set.
    virtual void logMessage(ActionEventLevel level, const KvbString& text) = 0;
    // Whether a listener is set: a caller need not build a message no one
    // reads.
    virtual bool listening() = 0;
    // True the first time it is asked for object since reset(), so a shared
    // object is filled once per operation.
    virtual bool isFirstWrite(RepositoryMetadataObject* object) = 0;

  protected:
    ~RepositoryMetadataSerializationContext() = default;
};

// Test seam: while set, createRepositoryMetadataSerializationContext gives null.
void kvresTestSetSerializationContextFail(bool fail);

// ---------------------------------------------------------------- names

// True when name holds a character an object name may not hold: "/", "\\"
// or a control character below 0x20.
bool isInvalidCharInName(const KvbString& name);
// normalized := name with each such character replaced by "_" and blanks
// trimmed at both ends. True when the result is not empty and differs from
// name; normalized is set in every case.
bool getNormalizedNameValue(const KvbString& name, KvbString& normalized);
