// A row whose condition is below 100% is restored all the same (what is there may still be the
// file), and then the user is told how many of its bytes may be another file's.
#pragma once

#include <cstdint>
#include <string>

#include "rows/found_file.h"

namespace kestrova {

// The bytes of the row's file that lie in clusters other files use now, or whose order the scan
// guessed, or (a carved file) in a tail its structure claims but does not reach; 0 when the
// row's condition is 100% or unknown. Readers that assigned the clusters counted them exactly,
// and so did the carver; for other rows they are the share the condition leaves out. Bytes the
// restore writes as zeros (unreadable sectors, a run list that ends early) are told by the
// restore itself and are not counted here.
std::uint64_t UncertainBytes(const FoundFile& file);

// "N of M bytes of the file lie in clusters that other files use now; they may not be this file's."
std::u16string UncertainBytesText(std::uint64_t uncertain, std::uint64_t total);
// The same words for a file's row; a carved file's are about the tail its structure does not reach.
std::u16string UncertainBytesText(const FoundFile& file, std::uint64_t uncertain);

}  // namespace kestrova
