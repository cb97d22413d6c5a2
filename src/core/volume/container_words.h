// The words for containers Kestrova can't read: carried as an Error of kContainerRefusedCode
// whose context is the sentence the user reads, since only the opener knows the method, the
// parent's name or the format.
#pragma once

#include <cerrno>
#include <string>

#include "base/result.h"
#include "volume/container_format.h"

namespace kestrova {

// EMEDIUMTYPE ("Wrong medium type") is no errno a read or an open of a file gives.
inline constexpr int kContainerRefusedCode = EMEDIUMTYPE;

inline bool IsContainerRefusal(const Error& error) { return error.code == kContainerRefusedCode; }

// "This image is encrypted (qcow2 LUKS): Kestrova can't read it".
Error EncryptedContainer(const std::string& method);
Error ZstdQcow();
// "disk.vhd needs its parent image base.vhd beside it".
Error MissingParent(const std::string& path, const std::string& parent);
// A container named as the disk to write an image onto: its bytes are the container's, not a
// disk's, and Kestrova opens containers read-only.
Error ContainerNotWritable(const std::string& path, ContainerFormat format);
// "image verify" of an image that keeps no hash of its data (a raw image, a VHD, an E01
// acquired without one).
Error NoStoredHash(const std::string& path, ContainerFormat format);
struct ImageCaseData;
// "case CASE-0047; evidence EV-1; examiner Ada Examiner; ...; MD5 ...; SHA-1 ...": the fields the
// image has, in that order; "" when it has none.
std::string CaseDataText(const ImageCaseData& data);
// The library refused the container (a missing or truncated segment, a damaged table).
Error UnreadableContainer(const std::string& path, ContainerFormat format, const std::string& why);

}  // namespace kestrova
