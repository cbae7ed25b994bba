// The records of a dataset, read-only, for code beside the engine that reads
// stored values in place rather than through a cursor: the phone book's
// search reads every name and phone of a large book that way, on a thread of
// its own, and needs the record numbers a change gives. It is the same view
// the indexes have of their dataset (storage/record_table.h); nothing can be
// changed through it.
#pragma once

#include "dataset/ids_base.h"
#include "storage/record_table.h"

namespace ds {

// REQUIRES: `dataset` was made by the engine's class factory (every IDSBase
// is). The view lives as long as the dataset; what it shows changes with
// the dataset, so a reader on another thread must keep the dataset from
// changing meanwhile.
const RecordTable& RecordsOf(const IDSBase& dataset);

}  // namespace ds
