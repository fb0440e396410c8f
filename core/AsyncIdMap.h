// The hint name table: the names that feature configurations use for the host's hint ids. The
// configuration parser and lmhost each keep one table, built on first use and only read; other
// users build their own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class AsyncIdMap {
  public:
    // Fills the table with the 34 hint names and their ids.
    AsyncIdMap();

    // Name -> hint id. Names match exactly (case-sensitive, whole string).
    std::unordered_map<std::string, uint32_t> mIdMap;
};
