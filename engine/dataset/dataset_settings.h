// The switches a caller sets on a dataset through its numbered properties,
// kept together so that what the caller chose is one value apart from the
// dataset's own state. They change what the dataset allows and how it loads
// and saves; none of them is a record or a structure.
#pragma once

#include <cstdint>

namespace ds {

struct DatasetSettings {
  bool readOnly = false;             // PROP_READ_ONLY: changes are refused
  bool constraintsOff = false;       // PROP_NO_CONSTRAINTS: checks are not run
  bool noDeletes = false;            // PROP_NO_DELETES
  bool noInserts = false;            // PROP_NO_INSERTS
  bool noEdits = false;              // PROP_NO_EDITS
  bool keepBlanks = false;           // PROP_KEEP_BLANKS: strings keep trailing blanks
  bool reportDefinedFields = false;  // PROP_DEFINED_FIELDS: arrays described unexpanded
  bool rowsOnly = false;             // PROP_ROWS_ONLY: a save writes rows without the log
  uint32_t blobLimit = 0;            // PROP_BLOB_LIMIT: blob bytes old versions carry in a delta
  uint32_t updateMode = 0;           // PROP_UPDATE_MODE
  uint32_t loadLimitMiB = 0;         // PROP_LOAD_LIMIT_MB
};

}  // namespace ds
