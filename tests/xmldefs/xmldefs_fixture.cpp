/*
 * Writes XML strings into a fresh temporary folder, loads that folder through XMLTableDefinitions
 * and keeps the outcome for tests to check.
 */
#include "xmldefs_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("REPOS_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string pattern = (root / "xmldefsXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern names the real folder only once
    // this succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n"
           "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\">\n" +
           body + "\n</korvantadocument>\n";
}

Loaded::Loaded(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, text] : files) dir_.write(name, text);
    // EXPECT_TRUE doesn't stop on failure, so loadAll still runs and result is filled after a
    // failed init.
    EXPECT_TRUE(defs.init(dir_.path())) << defs.getErrorMessage().str();
    result.ok = defs.loadAll(&result.count);
    result.error = defs.getErrorMessage().str();
}

const XMLTableSet& Loaded::set(int index) {
    XMLTableSet* out = nullptr;
    if (!defs.getTableSet(index, &out) || out == nullptr)
        throw std::out_of_range("no table set " + std::to_string(index));
    return *out;
}

LoadResult loadDocument(const std::string& text) {
    // The folder goes away with loaded on return; result is copied out first.
    Loaded loaded({{"doc.xml", text}});
    return loaded.result;
}
