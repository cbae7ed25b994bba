// `cdstool select`: the rows of a data packet that pass a filter.
#pragma once

#include <string>

namespace ds {

// Loads the packet at `path` into a dataset, translates `filterText` (UTF-8)
// with the filter options `options` (FilterOptions) and attaches it to a
// cursor as its filter, then prints each top-level row that passes, one per
// line as a JSON array of its values (the values as `cdstool dump --json`
// prints them). The rows come in the dataset's default order, or ordered by
// the field named `orderField` (UTF-8, matched without regard to case) when
// it is not empty. A filter that cannot be read or compiled, or an order
// field the dataset lacks, gives its message on stderr and nothing on
// stdout. Returns the exit status: 0, or 1 on failure.
int SelectRows(const std::string& path, const std::string& filterText, unsigned options,
               const std::string& orderField);

}  // namespace ds
