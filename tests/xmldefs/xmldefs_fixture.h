#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kvbase/kvb_message.h"
#include "schema/repos_tables_xml.h"

// A fresh folder per use, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const;

  private:
    std::string path_;
};

// Wraps tableset elements in a valid root element.
std::string document(const std::string& body);

struct LoadResult {
    bool ok = false;
    int count = -1;
    std::string error;
};

// Writes the files into a fresh folder and loads it with a new object.
// Keeps the object so that tests can look at the sets.
class Loaded {
  public:
    explicit Loaded(const std::vector<std::pair<std::string, std::string>>& files);
    LoadResult result;
    XMLTableDefinitions defs;
    const XMLTableSet& set(int index);

  private:
    TempDir dir_;
};

// Loads one document and returns the outcome.
LoadResult loadDocument(const std::string& text);

template <class... Args>
std::string catalogue(int number, const Args&... args) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number, args...).str();
}
