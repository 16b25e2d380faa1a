// Candidate selection and the ranking order. Every file at or above the
// threshold becomes a compact (record, size) candidate; candidates are visited
// largest first (equal sizes by record number), and each gets its path, the
// drop rules and a duplicate test on its key, until `limit` files are
// accepted (0: no bound). Paths are built for no other record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "ntfs/file_table.h"

namespace qm {

struct Candidate {
  uint64_t record = 0;
  uint64_t size = 0;
  bool operator==(const Candidate&) const = default;
};

std::vector<Candidate> gather_candidates(const FileTable& table, uint64_t min_bytes);

std::vector<LargeFile> select_files(const FileTable& table, std::string_view root_prefix,
                                    const std::vector<Candidate>& candidates, uint64_t limit,
                                    bool skip_optional, const std::vector<std::string>& excludes);

// gather_candidates and select_files in one, for the scan of a root: a
// refused allocation (the candidate list, a path, the list of accepted
// files) is the error "out of memory selecting the largest files".
Result<std::vector<LargeFile>> largest_files(const FileTable& table, std::string_view root_prefix,
                                             uint64_t min_bytes, uint64_t limit,
                                             bool skip_optional,
                                             const std::vector<std::string>& excludes);

// Size descending, then path key ascending.
bool ranks_before(const LargeFile& a, const LargeFile& b);

}  // namespace qm
