#pragma once

// The one reader of a PostgreSQL text (rda_sql_tokens.cpp): every judgement
// of a server text (where its statements end, its leading verb, whether it
// writes, whether it changes a setting) stands on these tokens, so that no
// two readings of one text can part. SQLite texts have a reader of their own
// (rda_sql_sqlite.h), since SQLite's lexer reads quotes and comments
// otherwise.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How a database reads the quotes and comments of a SQL text.
enum class RdaSqlDialect {
    Sqlite,  // '' "" `` [] quotes, flat comments, CREATE TRIGGER bodies
    Server,  // PostgreSQL: E'' U&'' and $tag$ quotes, nested comments, "--" ends at \n or \r
};

// A token of a server text as the server's lexer reads it.
struct RdaSqlToken {
    enum Kind {
        Word,       // a key word or an unquoted name; name: folded to lower case as the server folds it
        Name,       // a quoted name, "..." or U&"..." (with its UESCAPE clause); name: what it stands for
        Literal,    // a string constant: '...', E'...', U&'...' (with its UESCAPE clause), $tag$...$tag$,
                    // and the constants that continue it across a line break; value: what it stands for
        Number,     // a number, with whatever letters are glued to it
        Parameter,  // $1, $2, ...
        Symbol,     // one byte of punctuation or of an operator (";" too); name: that byte
    } kind = Symbol;
    std::size_t at = 0;      // its first byte in the text
    std::size_t length = 0;  // its bytes in the text
    std::string name;
    // A Literal's value as the server reads it. A plain literal of a text
    // sent through the driver stands for value where standard_conforming_strings
    // is on and for escapedValue where it is off; backslashes says the two differ.
    std::string value;
    std::string escapedValue;
    bool backslashes = false;
    bool unicode = false;  // written with U&
    // A U& name or literal whose escapes or escape character cannot be read
    // with certainty (the server refuses most such names); name and value
    // are empty.
    bool unread = false;
};

// Whose reading of a server text the tokens follow.
enum class RdaServerReading {
    // A text sent through the ODBC driver: read under both settings of
    // standard_conforming_strings (a function call may change it within the
    // session) and as psqlODBC reads it for its parameter markers (its "E"
    // takes backslashes in upper case only). Where those readings part, the
    // text turns unclear.
    Sent,
    // A text the server reads by itself (a routine body) under one setting
    // of standard_conforming_strings: on, or off (backslashes escape in
    // every literal).
    Conforming,
    Backslashes,
};

// PostgreSQL's lexer, a token at a time: blanks [ \t\n\r\f\v]; "--"
// comments to \n or \r; block comments that nest; '..' with '' inside;
// E'..' with backslash escapes; U&'..' and U&".." with their UESCAPE
// clause; "names"; $tag$..$tag$ ended by the first occurrence of its tag;
// string constants that only blanks with a line break (and "--" comments)
// separate are one constant, as the server joins them. Identifiers take "$"
// after their first character, so "a$b$" is a name, not a quote.
//
// Unclear is what the text leaves open (a quote, a name, a dollar quote or a
// comment without its end, which would swallow what rides behind the text),
// a literal whose end depends on the reading (Sent), and a "$" glued to a
// number ("1$a$"), which servers of different versions read differently.
// The tokens end where the text turns unclear.
class RdaServerLexer {
public:
    explicit RdaServerLexer(std::string_view text, RdaServerReading reading = RdaServerReading::Sent);

    // The next token; false at the end of the text or where it turns unclear.
    bool next(RdaSqlToken* token);

    // What is unclear, in words for the refusal; null while nothing is.
    const char* unclear() const { return unclear_; }
    // The byte where the unclear part begins.
    std::size_t unclearAt() const { return unclearAt_; }
    // The first byte of the token whose reading turned unclear; npos where
    // the unclear part is a comment.
    std::size_t unclearTokenAt() const { return unclearTokenAt_; }
    // Whether what is unclear is a reading servers of different versions
    // differ on, rather than an end the text lacks.
    bool unclearByVersion() const { return byVersion_; }

private:
    enum class Style { Plain, Escaped, Unicode };

    bool readRaw(RdaSqlToken* token);
    std::size_t skipCommentOrBlank(std::size_t pos);
    std::size_t readToken(std::size_t pos, RdaSqlToken* token);
    std::size_t readLiteral(std::size_t quote, Style style, bool driverEscapes, RdaSqlToken* token);
    std::size_t readPart(std::size_t quote, Style style, bool driverEscapes, bool first, RdaSqlToken* token);
    std::size_t continuation(std::size_t end) const;
    std::size_t skipNumber(std::size_t pos);
    void setUnclear(std::size_t at, const char* what);

    std::string_view s_;
    RdaServerReading reading_;
    std::size_t pos_ = 0;
    std::size_t tokenAt_ = 0;  // the first byte of the token under way
    const char* unclear_ = nullptr;
    std::size_t unclearAt_ = 0;
    std::size_t unclearTokenAt_ = std::string_view::npos;
    bool byVersion_ = false;
    // Tokens read ahead for a UESCAPE clause.
    std::vector<RdaSqlToken> ahead_;
};

// The position after the quote that closes a quoted literal or name whose
// body starts at i (a doubled quote stands for itself; with backslash, a
// backslash escapes the byte after it); npos when none does. Both readers
// close their quotes by it.
std::size_t rdaClosingQuote(std::string_view s, std::size_t i, char quote, bool backslash);

// The tokens of a server text as sent (RdaServerReading::Sent), blanks and
// comments left out, across all of its statements: up to the point where it
// turns unclear (or a NUL), whole otherwise. B'', X'' and N'' constants read
// as a name followed by a literal; which of them is which does not matter to
// a judge of names.
std::vector<RdaSqlToken> rdaServerTokens(std::string_view sql);
