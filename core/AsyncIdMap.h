// The hint name table: the names that feature configurations use for the host's hint ids. Each
// user builds its own table, reads it and destroys it; nothing shares one.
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
