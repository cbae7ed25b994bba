// `cdstool select`: the rows of a data packet that pass a filter.
#pragma once

#include <string>

namespace ds {

// Loads the packet at `path` into a dataset, translates `filterText` (UTF-8)
// with the filter options `options` (FilterOptions) and compiles it, then
// prints each top-level row that passes, in the dataset's default order, one
// per line as a JSON array of its values (the values as `cdstool dump --json`
// prints them). A filter that cannot be read or compiled gives its message on
// stderr and nothing on stdout. Returns the exit status: 0, or 1 on failure.
int SelectRows(const std::string& path, const std::string& filterText, unsigned options);

}  // namespace ds
