/*
 * Tests the lexer through real files and the splitter through tokens made by hand. Lexer tests
 * write their input into a fresh folder and compare the tokens, the result code and, for errors,
 * the physical line number. The token cases go through readAll, which turns each line into plain
 * strings before it asks for the next; the failure tests call the lexer step by step.
 */
#include "nplex/nplex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, removed afterwards.
class LexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("REPOS_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the folder's real name.
        std::string pattern = (root / "nplex_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The flag belongs to the process: a test that stopped before using it up would make the
        // next one fail.
        np_lex_fail_next_allocation(false);
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& text) {
        const std::string p = (dir_ / "in.txt").string();
        // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
        // statement, so the text is written before the path is returned. A second call replaces
        // the first text.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir_;
};

// "W:text" for a word, "S:text" for a string, "=" for the separator.
std::vector<std::string> describe(const NpLexState& s) {
    // Holds copies, since the token texts end with the next np_lex_line.
    std::vector<std::string> out;
    for (int i = 0; i < s.tokenCount; ++i) {
        const NpLexToken& t = s.tokens[i];
        if (t.kind == NP_LEX_EQUALS)
            out.push_back("=");
        else
            out.push_back(std::string(t.kind == NP_LEX_WORD ? "W:" : "S:") + t.text);
    }
    return out;
}

using Lines = std::vector<std::vector<std::string>>;

// Reads every line; the last element of the pair is the code that ended it.
std::pair<Lines, int> readAll(const std::string& path) {
    NpLexState s;
    Lines lines;
    int rc = np_lex_init(&s, path.c_str());
    if (rc != NP_LEX_OK) return {lines, rc};
    while ((rc = np_lex_line(&s, 0)) == NP_LEX_OK) lines.push_back(describe(s));
    // rc already holds the code that ended the loop, so cleaning up does not change the result.
    np_lex_clean(&s);
    return {lines, rc};
}

TEST_F(LexTest, TokensOfEveryKind) {
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"list entry as written", "'n'='c' 'p' 'F'\r\n", {{"S:n", "=", "S:c", "S:p", "S:F"}}},
        {"default line, bare keyword", "$defaultrepos='x'\r\n", {{"W:$defaultrepos", "=", "S:x"}}},
        {"doubled quotes undone",
         "'it''s'='a''''b' \"say \"\"hi\"\"\"\n",
         {{"S:it's", "=", "S:a''b", "S:say \"hi\""}}},
        {"other quote kept inside", "'a\"b' = \"c'd\"", {{"S:a\"b", "=", "S:c'd"}}},
        {"bare words and blanks", "  My Repos\t=  dsn1  \n", {{"W:My", "W:Repos", "=", "W:dsn1"}}},
        {"empty string", "''=''\n", {{"S:", "=", "S:"}}},
        {"UTF-8 passes unchanged",
         "'r\xC3\xA9po \xE2\x82\xAC'='\xF0\x9F\x98\x80'\n",
         {{"S:r\xC3\xA9po \xE2\x82\xAC", "=", "S:\xF0\x9F\x98\x80"}}},
        {"blank lines skipped, LF and CR LF, no final line end",
         "\n\r\n   \na=b\r\n\nc=d",
         {{"W:a", "=", "W:b"}, {"W:c", "=", "W:d"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        const auto [lines, rc] = readAll(write(c.text));
        // Lines before an error are returned too, so the end code must show that the whole file
        // was read.
        EXPECT_EQ(rc, NP_LEX_EOF) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST_F(LexTest, SyntaxErrorsStopAtTheirLineAfterEarlierLines) {
    // Three lines never close their quote, the last because single quotes are plain text inside
    // double ones; the other two join a word to a quoted string.
    const char* bad[] = {"'open", "a='unclosed", "'glued'word", "word'glued'", "\"''"};
    for (const char* line : bad) {
        NpLexState s;
        ASSERT_EQ(np_lex_init(&s, write(std::string("a=b\n\n") + line + "\nc=d\n").c_str()),
                  NP_LEX_OK);
        ASSERT_EQ(np_lex_line(&s, 0), NP_LEX_OK);
        EXPECT_EQ(np_lex_line(&s, 0), NP_LEX_SYNTAX) << line;
        EXPECT_EQ(s.tokenCount, 0) << line;
        EXPECT_EQ(s.lineNumber, 3) << "the physical line, blank lines included: " << line;
    }
}

TEST_F(LexTest, OpenReadAndMemoryFailures) {
    NpLexState s;
    EXPECT_EQ(np_lex_init(&s, (dir_ / "missing").c_str()), NP_LEX_OPEN);
    EXPECT_EQ(np_lex_init(&s, nullptr), NP_LEX_OPEN);
    // Relies on both failed opens above having left the state without a file.
    EXPECT_EQ(np_lex_line(&s, 0), NP_LEX_READ) << "no file open";

    // A folder opens for reading but cannot be read.
    ASSERT_EQ(np_lex_init(&s, dir_.c_str()), NP_LEX_OK);
    EXPECT_EQ(np_lex_line(&s, 0), NP_LEX_READ);
    np_lex_clean(&s);
    // The second call finds nothing left to free and must do no harm.
    np_lex_clean(&s);

    const std::string path = write("a=b\nc=d\n");
    np_lex_fail_next_allocation(true);
    EXPECT_EQ(np_lex_init(&s, path.c_str()), NP_LEX_NOMEM);
    // Succeeds without a reset, which shows that the failed call used up the flag.
    ASSERT_EQ(np_lex_init(&s, path.c_str()), NP_LEX_OK);
    np_lex_fail_next_allocation(true);
    EXPECT_EQ(np_lex_line(&s, 0), NP_LEX_NOMEM);
}

// Needs no fixture, as the splitter reads neither a file nor a state.
TEST(LexSplit, NamesSeparatorValues) {
    auto tok = [](int kind, const char* text) { return NpLexToken{kind, text}; };
    const NpLexToken w = tok(NP_LEX_WORD, "w"), s = tok(NP_LEX_STRING, "s"),
                     eq = tok(NP_LEX_EQUALS, "=");
    struct Case {
        const char* name;
        std::vector<NpLexToken> tokens;
        int rc, names, values;
    };
    const Case cases[] = {
        {"one name, one value", {s, eq, s}, 0, 1, 1},
        {"two names, three values", {w, w, eq, s, w, s}, 0, 2, 3},
        {"no value", {s, eq}, 0, 1, 0},
        {"four values", {s, eq, s, s, s, s}, 0, 1, 4},
        {"no name", {eq, s}, NP_LEX_SYNTAX, -1, -1},
        {"no separator", {s, s}, NP_LEX_SYNTAX, -1, -1},
        {"two separators", {s, eq, s, eq, s}, NP_LEX_SYNTAX, -1, -1},
        {"one token", {s}, NP_LEX_SYNTAX, -1, -1},
    };
    for (const Case& c : cases) {
        // Failing cases expect -1 again, which proves that the counts are left alone on an error.
        int names = -1, values = -1;
        EXPECT_EQ(np_lex_split(c.tokens.data(), static_cast<int>(c.tokens.size()), &names, &values),
                  c.rc)
            << c.name;
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
    }
}

}  // namespace
