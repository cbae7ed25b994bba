// `cdstool select`: the rows of a data packet that pass a filter; `cdstool
// aggregate`: an aggregate's value over its rows, or per group of rows.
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
int SelectRows(const std::string& path, const std::string& filterText, unsigned options, const std::string& orderField);

// Loads the packet at `path`, translates `expressionText` (UTF-8, an
// aggregate such as sum(PRICE) or count(*)) and prints its value over all
// top-level rows on one line, as `cdstool dump --json` prints a value. With
// `groupField` (UTF-8, matched without regard to case) the rows are grouped
// by that field's value: one line per group, in the field's order, holding
// a JSON array of the group's value of the field and the aggregate's value.
// Text that cannot be read or compiled, or a group field the dataset lacks,
// gives its message on stderr and nothing on stdout. Returns the exit
// status: 0, or 1 on failure.
int AggregateRows(const std::string& path, const std::string& expressionText, const std::string& groupField);

}  // namespace ds
