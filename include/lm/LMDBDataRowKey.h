// The selection key of a state-table query: the rows whose columns equal every present field.
//
// A plain value. A field takes part only when it holds a value: `appName` and `rsvdName` when not
// empty, `intcol1` when not lm::kIntcol1NotSet. A key with no present field selects every row.
#pragma once

#include <lm/LMDBDataRow.h>

#include <cstdint>
#include <string>

class LMDBDataRowKey {
  public:
    int32_t intcol1 = lm::kIntcol1NotSet;
    std::string appName;
    std::string rsvdName;
};
