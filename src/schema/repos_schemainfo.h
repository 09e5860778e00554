#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "reposadmin/table_columns.h"

// The plain-text schema description written by writeRepositorySchemaInfo.
// Split from the export so that tests can describe arrays of their own.

// Receives each piece of the text in order; returns 0 or a failure code.
using SchemaTextSink = std::function<int(std::string_view)>;
// Hands out the records of a dictionary one by one, like nextColumnSpec.
using ColumnSpecSource = std::function<const ColumnSpec*()>;

// Writes the header and one block per table of the records next hands out,
// up to the second consecutive end record. Stops at the first non-zero result
// of put and returns it; 0 when everything was put.
int describeSchema(const ColumnSpecSource& next, const SchemaTextSink& put);

// The whole description of an array closed by two end records, as one text.
std::string describeSchemaText(const ColumnSpec* columns);

// The dictionary's compound indexes, after the tables: a heading and one
// entry per index (its name as a SQLite file has it, its table, its columns
// and why it is there), wrapped as column entries are.
int describeCompoundIndexes(const SchemaTextSink& put);
